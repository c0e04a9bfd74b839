// Enter on a push button that Tab gave the focus presses that button, in every window; only where no
// push button has the focus does a window's default button answer. The real binary on an X server
// with a window manager, real key presses, an emulated gamepad.
#include "CDesktopFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

const char kMainTitle[] = "^TAVRO Utility [0-9]";

// A control of a window, in the units of the window's template.
struct Control
{
    DlgRect rect;
    DlgRect client;   // the window's
};

class EnterKeyTest : public CDesktopFixture
{
protected:
    TempFolder m_Program;   // the program's own folder, which holds its images; gone after TearDown
    static WindowRect On(const WindowRect& w, const Control& c) { return OnScreen(w, c.rect, c.client); }

    // Waits until two pictures of the window in a row are the same.
    std::vector<uint32_t> Settled(const WindowRect& r) const
    {
        std::vector<uint32_t> last = m_Desktop.Grab(r), now;
        PollUntil([&] { return (now = m_Desktop.Grab(r)) == std::exchange(last, now); }, 3s);
        return now;
    }

    // Presses Tab until the control looks other than it did without the focus: its focus frame shows.
    bool TabTo(unsigned long ulWindow, const Control& control) const
    {
        const WindowRect window = m_Desktop.Geometry(ulWindow);
        const WindowRect rect = On(window, control);
        Settled(window);
        const std::vector<uint32_t> unfocused = m_Desktop.Grab(rect);
        for (int i = 0; i < 80; ++i) {
            const std::vector<uint32_t> before = m_Desktop.Grab(window);
            m_Desktop.Key("Tab");
            PollUntil([&] { return m_Desktop.Grab(window) != before; }, 10s);
            if (Settled(rect) != unfocused)
                return true;
        }
        return false;
    }
};

// One program start serves the table: the settings dialog's rows first (its Cancel must leave the
// gamepad as it was), then the main window's upgrade button and the upgrade dialog it opens.
TEST_F(EnterKeyTest, EnterPressesTheFocusedButtonAndCancelSendsNothing)
{
    ASSERT_TRUE(UseProgramIn(m_Program.Path()));
    ASSERT_EQ(mkdir((m_Program / "Upgrade").c_str(), 0755), 0);
    std::ofstream(m_Program / "Upgrade/R7_GamepadImage.dat", std::ios::binary) << "HV190020" << std::string(600, 'x');
    padsim::CPadSim& pad = AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    pad.SetBattery(5200);   // charging: the upgrade is offered and may start
    CChildProcess& process = StartProgram();
    const unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
    ASSERT_NE(ulMain, 0u);
    const int slot = ShownSlot(process);
    ASSERT_GE(slot, 0);

    auto sentSettings = [&] { return CountFirstBytes(pad, {0x9C, 0xB1, 0xA1, 0xA3, 0xAD, 0xAF}); };
    auto openOnce = [&](const char* pszTitle, DialogPoint from) {
        return [&, pszTitle, from] {
            if (m_Desktop.Windows(pszTitle).empty())
                Click(ulMain, from);
        };
    };
    struct Row
    {
        const char* pszButton;
        const char* pszWindow;   // the window the button is in
        Control button;
        std::function<void()> fnOpen;    // opens that window where it is not open
        std::function<void()> fnCheck;   // what the press must have done
    };
    const Row rows[] = {
        {"Left Stick", "^Gamepad$", {SettingsLayout::CalibrationButton(0), SettingsLayout::kClient},
         openOnce("^Gamepad$", SlotPicture(slot)),
         [&] {
             const unsigned long ulCalibration = m_Desktop.WaitForWindow("^Left Stick Calibration$", 30s);
             EXPECT_NE(ulCalibration, 0u) << "no calibration";
             EXPECT_EQ(m_Desktop.Windows("^Gamepad$").size(), 1u) << "the settings dialog closed";
             EXPECT_EQ(sentSettings(), 0u);
             if (ulCalibration != 0) {
                 EXPECT_TRUE(m_Desktop.KeyTo(ulCalibration, "Escape"));
                 EXPECT_TRUE(m_Desktop.WaitUntilGone("^Left Stick Calibration$", 10s));
             }
         }},
        {"Cancel", "^Gamepad$", {SettingsLayout::kCancel, SettingsLayout::kClient}, openOnce("^Gamepad$", SlotPicture(slot)),
         [&] {
             EXPECT_TRUE(m_Desktop.WaitUntilGone("^Gamepad$", 10s)) << "the settings dialog stayed";
             // What Apply would send goes out at once; two seconds tell it from a busy machine.
             std::this_thread::sleep_for(2s);
             EXPECT_EQ(sentSettings(), 0u) << "Cancel sent the settings";
         }},
        {"upgrade", kMainTitle, {MainLayout::SlotUpgrade(slot), MainLayout::kClient}, nullptr,
         [&] {
             EXPECT_NE(m_Desktop.WaitForWindow("^Upgrade Gamepad$", 30s), 0u) << "no upgrade dialog";
             if (const unsigned long ulQuestion = m_Desktop.WaitForWindow("^Warning$", 0ms)) {
                 ADD_FAILURE() << "Enter asked to close the program";
                 EXPECT_TRUE(m_Desktop.KeyTo(ulQuestion, "Escape"));   // No
                 EXPECT_TRUE(m_Desktop.WaitUntilGone("^Warning$", 10s));
             }
         }},
        {"Start Upgrading!", "^Upgrade Gamepad$", {UpgradeLayout::kStart, UpgradeLayout::kClient},
         openOnce("^Upgrade Gamepad$", CentreOf(MainLayout::SlotUpgrade(slot), MainLayout::kClient)),
         [&] {
             EXPECT_TRUE(pad.WaitForImages(1, 30s)) << "no upgrade started";
             EXPECT_EQ(m_Desktop.Windows("^Upgrade Gamepad$").size(), 1u) << "the upgrade dialog closed";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszButton);
        if (row.fnOpen)
            row.fnOpen();
        const unsigned long ulWindow = m_Desktop.WaitForWindow(row.pszWindow, 30s);
        ASSERT_NE(ulWindow, 0u);
        m_Desktop.Activate(ulWindow);
        ASSERT_TRUE(TabTo(ulWindow, row.button)) << "Tab never reached the button";
        pad.ClearPackets();
        ASSERT_TRUE(m_Desktop.KeyTo(ulWindow, "Return"));
        row.fnCheck();
    }
    EXPECT_TRUE(process.IsRunning());
}

}  // namespace
