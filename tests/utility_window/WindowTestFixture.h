#pragma once

#include "CScopedUiRecorders.h"
#include "TAVRO_UtilityDlg.h"
#include "TempFolder.h"
#include "UiPump.h"
#include "padsim/CPadSim.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The main window with the messages it handled, in order.
class CRecordingUtilityDlg : public CTAVROUtilityDlg
{
public:
    std::vector<unsigned> m_Handled;
    size_t Count(unsigned uMsg) const;

protected:
    intptr_t OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam) override;
};

struct PadSetup
{
    std::string strName = "TAVRO R7 01";
    uint64_t ullAddress = 0x001122334455ULL;
    std::string strVersion = "190010";
    uint16_t usBattery = 4000;
    uint8_t ucDeviceID = 2;
    uint8_t ucFeature = 0;
    uint8_t ucMode = 2;
};

// A window against the real libraries, gamepads emulated in a private folder, and the program,
// image and data folders of its own.
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    padsim::CPadSim& AddPad(const PadSetup& setup);
    void OpenWindow();
    void CloseWindow();
    // Waits until the slots hold this many connected gamepads.
    bool WaitForConnected(int iCount, int iTimeoutMs = 20000);
    // Opens the window, waits for one gamepad and returns the slot showing this version (-1: none).
    int OpenAndFindSlot(const char* pszVersion);
    // Opens the window on a charging R7 (firmware 190010) with a newer image of nImageBody bytes at
    // hand; the slot showing it, -1 for none.
    int OpenWithR7AndImage(size_t nImageBody);
    // The slot showing this version, -1 for none.
    int SlotOf(const char* pszVersion) const;
    // The image folder the window uses (made when missing).
    std::string ImageFolder() const { return m_Program.Path() + "/Upgrade"; }
    static bool HasPacket(const padsim::CPadSim& pad, const std::vector<uint8_t>& bytes);

    TempFolder m_Sim;
    TempFolder m_Program;
    TempFolder m_Data;
    std::unique_ptr<UiTest::CScopedUiRecorders> m_pRec;
    std::vector<std::unique_ptr<padsim::CPadSim>> m_Pads;
    std::unique_ptr<CRecordingUtilityDlg> m_pDlg;
};
