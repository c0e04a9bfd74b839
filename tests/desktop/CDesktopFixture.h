// What every desktop test stands on: a private X desktop, folders of the program's own, emulated
// gamepads, an update service that takes connections and never answers them, and the real program
// started on them.
#pragma once

#include "CChildProcess.h"
#include "CDesktopSession.h"
#include "CSilentService.h"
#include "DialogLayout.h"
#include "GamepadSettingTable.h"
#include "TempFolder.h"
#include "padsim/CPadSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A point of a window given in the units of its template, as a fraction of its client area. The
// controls' places come from the layouts the program builds its windows from.
struct DialogPoint
{
    double x, y;
};
DialogPoint InDialog(double dDluX, double dDluY, const DlgRect& client);
DialogPoint CentreOf(const DlgRect& control, const DlgRect& client);
// The box of a check box or radio button: a click right of its text does not reach the control.
DialogPoint BoxOf(const DlgRect& control, const DlgRect& client);
// The centre of slot s's picture.
DialogPoint SlotPicture(int s);
// A control's rectangle on the screen, in a window whose client area lies at window.
WindowRect OnScreen(const WindowRect& window, const DlgRect& control, const DlgRect& client);

class CDesktopFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A gamepad, started; the model is DeviceID and Feature.
    padsim::CPadSim& AddPad(const std::string& strName, uint64_t ullAddress, const std::string& strVersion,
                            uint8_t ucMode = padsim::kModeWindows, uint8_t ucDeviceID = 2, uint8_t ucFeature = 0);
    // The program, in English; variables of env replace the fixture's own.
    CChildProcess& StartProgram(const CChildProcess::Environment& env = {});

    // The slot (0 to 3) the program showed its first gamepad in; -1 when none came.
    static int ShownSlot(CChildProcess& program);
    // How often the program showed a gamepad in a slot.
    static int ShownCount(CChildProcess& program);
    // The packets the gamepad received whose command byte is one of codes.
    static size_t CountFirstBytes(const padsim::CPadSim& pad, std::initializer_list<uint8_t> codes);

    void Click(unsigned long ulWindow, DialogPoint point) const { m_Desktop.ClickAt(ulWindow, point.x, point.y); }
    // Waits until a click at the point would reach the window; false when that did not come in 30 s.
    bool WaitForInput(unsigned long ulWindow, DialogPoint point) const
    {
        return m_Desktop.WaitForInput(ulWindow, point.x, point.y, std::chrono::seconds(30));
    }

    // Later starts run the program from strFolder (a link to it, or a copy), whose "Upgrade" and
    // "Trace" folders are then the test's own.
    bool UseProgramIn(const std::string& strFolder);

    TempFolder m_Sim, m_Hid, m_Runtime, m_Data;
    CDesktopSession m_Desktop;
    CSilentService m_Service;
    std::vector<std::unique_ptr<padsim::CPadSim>> m_Pads;
    std::vector<std::unique_ptr<CChildProcess>> m_Programs;
    std::string m_strProgram = TAVRO_UTILITY_EXE;
};
