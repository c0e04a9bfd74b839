/*
 * Checks CUpgradeProgress, the dialog's state without widgets: whether Start and Exit are enabled,
 * the status text, the bar's percent and the state number it keeps as upgrade events arrive. Start
 * works only once. End turns a transfer that has not yet succeeded into a failure, and after that
 * later events change nothing.
 */
#include "CUpgradeProgress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using S = CUpgradeProgress;

TEST(UpgradeProgress, StartOnlyOnceAndLocksTheButtons)
{
    CUpgradeProgress p;
    EXPECT_TRUE(p.IsStartEnabled());
    EXPECT_TRUE(p.IsExitEnabled());
    // Only the first Start is taken. It sets the ready text and disables both buttons.
    EXPECT_TRUE(p.Start());
    EXPECT_FALSE(p.Start());
    EXPECT_EQ(p.GetStatus(), S::STATUS_READY);
    EXPECT_FALSE(p.IsStartEnabled());
    EXPECT_FALSE(p.IsExitEnabled());
}

// A transfer as the library reports it: each event, then the bar, status and Exit it leaves.
TEST(UpgradeProgress, EventsDriveTextBarAndExit)
{
    // Each row is one call, a percent when percent is set and a state otherwise, followed by the
    // bar, text, state number and Exit setting that the call must leave.
    struct Step {
        bool percent;
        int value;
        int bar;
        S::StatusText status;
        int state;
        bool exit;
    };
    // Percents outside 0 to 100 (101 and -1) leave the bar at 50. Percent 1 moves the state from 1
    // to 2 and the text to downloading, and 100 moves it to 3 and upgrading. The unknown state 7
    // is stored but keeps the success text.
    const std::vector<Step> steps = {
        {false, UPGRADE_STATUS_START, 0, S::STATUS_START, 1, false},
        {true, 0, 0, S::STATUS_START, 1, false},
        {true, 1, 1, S::STATUS_DOWNLOADING, 2, false},
        {true, 50, 50, S::STATUS_DOWNLOADING, 2, false},
        {true, 101, 50, S::STATUS_DOWNLOADING, 2, false},
        {true, -1, 50, S::STATUS_DOWNLOADING, 2, false},
        {true, 99, 99, S::STATUS_DOWNLOADING, 2, false},
        {true, 100, 100, S::STATUS_UPGRADING, 3, false},
        {false, UPGRADE_STATUS_DOWNLOADED, 100, S::STATUS_DOWNLOADED, 4, true},
        {false, UPGRADE_STATUS_SUCCESS, 100, S::STATUS_SUCCESS, 5, true},
        {false, 7, 100, S::STATUS_SUCCESS, 7, true},
    };
    CUpgradeProgress p;
    p.Start();
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        if (s.percent)
            p.SetUpgradePercent(s.value);
        else
            p.SetUpgradeState(s.value);
        EXPECT_EQ(p.GetPercent(), s.bar);
        EXPECT_EQ(p.GetStatus(), s.status);
        EXPECT_EQ(p.GetState(), s.state);
        EXPECT_EQ(p.IsExitEnabled(), s.exit);
    }
}

TEST(UpgradeProgress, FailureAlwaysLetsTheUserLeave)
{
    for (int before : {0, 1, 50, 100}) {
        CUpgradeProgress p;
        p.Start();
        p.SetUpgradeState(UPGRADE_STATUS_START);
        if (before)
            p.SetUpgradePercent(before);
        p.SetUpgradeState(UPGRADE_STATUS_FAIL);
        EXPECT_EQ(p.GetStatus(), S::STATUS_FAIL);
        EXPECT_TRUE(p.IsExitEnabled());
    }
    // Success alone does not enable Exit. In the table above, Exit was already enabled by the
    // downloaded state.
    CUpgradeProgress success;
    success.Start();
    success.SetUpgradeState(UPGRADE_STATUS_SUCCESS);
    EXPECT_FALSE(success.IsExitEnabled());
}

// A start the library would refuse, or a gamepad that left: the dialog shows the failure and no
// later event (another transfer's) turns it into a success.
TEST(UpgradeProgress, AnEndedUpgradeFailsAndFollowsNoOtherTransfer)
{
    for (bool bStarted : {false, true}) {
        SCOPED_TRACE(bStarted);
        CUpgradeProgress p;
        if (bStarted) {
            p.Start();
            p.SetUpgradePercent(40);
        }
        // End, whether before any Start or in the middle at 40%, fails the upgrade. The start, the
        // 100% and the success that follow all leave it failed.
        p.End();
        p.SetUpgradeState(UPGRADE_STATUS_START);
        p.SetUpgradePercent(100);
        p.SetUpgradeState(UPGRADE_STATUS_SUCCESS);
        EXPECT_EQ(p.GetStatus(), S::STATUS_FAIL);
        EXPECT_EQ(p.GetState(), UPGRADE_STATUS_FAIL);
        EXPECT_TRUE(p.IsExitEnabled());
        EXPECT_FALSE(p.IsStartEnabled());
        EXPECT_FALSE(p.Start());
    }
    // A gamepad that restarts after its success leaves the success shown.
    CUpgradeProgress done;
    done.Start();
    done.SetUpgradeState(UPGRADE_STATUS_SUCCESS);
    // End after a success keeps the success.
    done.End();
    EXPECT_EQ(done.GetStatus(), S::STATUS_SUCCESS);
    EXPECT_TRUE(done.IsExitEnabled());
}

} // namespace
