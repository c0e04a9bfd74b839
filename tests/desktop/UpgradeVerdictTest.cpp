// An upgrade the gamepad gives up on ends in the upgrade dialog's failure text with Exit usable,
// never in a frozen bar. The real binary on an X server with a window manager, real mouse clicks,
// an emulated gamepad.
#include "CDesktopFixture.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

class UpgradeVerdictTest : public CDesktopFixture
{
protected:
    TempFolder m_Program;   // the program's own folder, which holds its image

    // Waits until the rectangle looks other than before and keeps that look for half a second, so
    // that a paint still under way on a loaded machine is not taken for it; returns it.
    std::vector<uint32_t> ChangedFrom(const WindowRect& r, const std::vector<uint32_t>& before,
                                      std::chrono::milliseconds timeout) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::vector<uint32_t> look;
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<uint32_t> now = m_Desktop.Grab(r);
            if (now != look) {
                look = std::move(now);
                since = std::chrono::steady_clock::now();
            } else if (look != before && std::chrono::steady_clock::now() - since >= 500ms) {
                return look;
            }
            std::this_thread::sleep_for(20ms);
        }
        return {};
    }
};

// The same gamepad first refuses a start, which the dialog has always shown as its failure text;
// then it agrees to the next, takes the image's first bytes and reads no more, its link kept open.
// The second dialog must come to the same text, and Exit must end it.
TEST_F(UpgradeVerdictTest, AGamepadThatStopsReadingEndsInTheFailureTextAndExitEndsTheDialog)
{
    ASSERT_TRUE(UseProgramIn(m_Program.Path()));
    ASSERT_EQ(mkdir((m_Program / "Upgrade").c_str(), 0755), 0);
    // Larger than the program's socket holds, so that its sends back up.
    std::ofstream(m_Program / "Upgrade/R7_GamepadImage.dat", std::ios::binary)
        << "HV190020" << std::string(512 * 1024, 'x');
    padsim::CPadSim& pad = AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    pad.SetBattery(5200);   // charging: the upgrade is offered and may start
    padsim::CommandScript refuseLater;
    refuseLater.times = 1;
    refuseLater.status = 1;
    refuseLater.delay = 5s;   // the dialog shows its ready text in between
    pad.SetScript(0x8D, refuseLater);
    padsim::UpgradeConfig stall;
    stall.stallAfter = 2048;
    pad.SetUpgrade(stall);

    CChildProcess& process = StartProgram();
    const unsigned long ulMain = m_Desktop.WaitForWindow("^TAVRO Utility [0-9]", 30s);
    ASSERT_NE(ulMain, 0u);
    const int slot = ShownSlot(process);
    ASSERT_GE(slot, 0);
    const DialogPoint upgradeButton = CentreOf(MainLayout::SlotUpgrade(slot), MainLayout::kClient);

    std::vector<uint32_t> failText;
    for (int iRound = 0; iRound < 2; ++iRound) {
        SCOPED_TRACE(iRound == 0 ? "refused start" : "gamepad stops reading");
        Click(ulMain, upgradeButton);
        const unsigned long ulUpgrade = m_Desktop.WaitForWindow("^Upgrade Gamepad$", 10s);
        ASSERT_NE(ulUpgrade, 0u) << "no upgrade dialog";
        const WindowRect window = m_Desktop.Geometry(ulUpgrade);
        const WindowRect status = OnScreen(window, UpgradeLayout::kStatus, UpgradeLayout::kClient);
        const std::vector<uint32_t> empty = ChangedFrom(status, {}, 10s);
        ASSERT_FALSE(empty.empty()) << "the dialog never settled";
        Click(ulUpgrade, CentreOf(UpgradeLayout::kStart, UpgradeLayout::kClient));
        ASSERT_TRUE(pad.WaitForCommand(0x8D, static_cast<size_t>(iRound) + 1, 10s)) << "no start reached the gamepad";
        if (iRound == 0) {
            const std::vector<uint32_t> ready = ChangedFrom(status, empty, 10s);
            ASSERT_FALSE(ready.empty()) << "no ready text";
            failText = ChangedFrom(status, ready, 20s);
            ASSERT_FALSE(failText.empty()) << "the refusal changed nothing";
        } else {
            // The program fills its socket in a few seconds of chunks, then waits out its send time-out.
            EXPECT_TRUE(PollUntil([&] { return m_Desktop.Grab(status) == failText; }, 60s))
                << "the dialog never showed its failure text";
            EXPECT_EQ(pad.Image().size(), stall.stallAfter);
        }
        Click(ulUpgrade, CentreOf(UpgradeLayout::kExit, UpgradeLayout::kClient));
        ASSERT_TRUE(m_Desktop.WaitUntilGone("^Upgrade Gamepad$", 10s)) << "Exit did not end the dialog";
    }
    EXPECT_TRUE(process.IsRunning());
}

}  // namespace
