// The ending signals as calls on the event loop, in this very process: one that reaches the loop
// asks the program to end; one that the program was started with ignored must neither end it nor
// be answered (nohup keeps a program alive when its terminal closes).
#include "CTerminationSignal.h"
#include "UiPump.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ostream>
#include <string>

namespace {

struct SignalRow
{
    int iSignal;
    bool bIgnoredAtStart;
    bool bEnds;
};

void PrintTo(const SignalRow& row, std::ostream* pOut)
{
    *pOut << sigabbrev_np(row.iSignal) << (row.bIgnoredAtStart ? " ignored at start" : "");
}

class TerminationSignalTest : public ::testing::TestWithParam<SignalRow>
{
};

TEST_P(TerminationSignalTest, AsksTheLoopToEndUnlessIgnoredAtStart)
{
    const SignalRow row = GetParam();
    struct sigaction before = {};
    struct sigaction start = {};
    start.sa_handler = row.bIgnoredAtStart ? SIG_IGN : SIG_DFL;
    sigemptyset(&start.sa_mask);
    ASSERT_EQ(::sigaction(row.iSignal, &start, &before), 0);
    {
        int iCalls = 0;
        const CTerminationSignal termination([&iCalls] { ++iCalls; });
        ASSERT_TRUE(termination.IsInstalled());
        ASSERT_EQ(::raise(row.iSignal), 0);
        if (row.bEnds) {
            EXPECT_TRUE(UiTest::PumpUntil([&] { return iCalls > 0; }, 10000));
        } else {
            UiTest::PumpEvents(200);
            EXPECT_EQ(iCalls, 0);
        }
    }
    // The action the program was started with is back.
    struct sigaction after = {};
    ASSERT_EQ(::sigaction(row.iSignal, &before, &after), 0);
    EXPECT_EQ(after.sa_handler, start.sa_handler);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignalTest,
                         ::testing::Values(SignalRow{SIGTERM, false, true}, SignalRow{SIGINT, false, true},
                                           SignalRow{SIGHUP, false, true}, SignalRow{SIGINT, true, false},
                                           SignalRow{SIGHUP, true, false}),
                         [](const ::testing::TestParamInfo<SignalRow>& info) {
                             return std::string(sigabbrev_np(info.param.iSignal)) +
                                    (info.param.bIgnoredAtStart ? "IgnoredAtStart" : "");
                         });

}  // namespace
