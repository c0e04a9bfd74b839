// The desktop the other tests stand on: when it ends under a test, it says which of the X server
// and the window manager ended first, and what each wrote.
#include "CDesktopSession.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <vector>

using namespace std::chrono_literals;

namespace {

bool ServerAnswers(const std::string& strDisplay)
{
    return CChildProcess::Run({"xprop", "-display", strDisplay, "-root", "_NET_SUPPORTED"}, {}, nullptr) == 0;
}

TEST(DesktopSessionTest, AnEndedDesktopNamesWhatEndedFirstAndShowsWhatEachWrote)
{
    struct Row
    {
        const char* pszName;
        bool bServer;   // the X server is killed; else openbox is asked to end
        // The verdict's first line is one of these; a first group is the time between the two ends.
        std::vector<const char*> verdicts;
    };
    const Row rows[] = {
        // The kernel tells the X server's end only after it has closed the server's connections, and
        // openbox may have ended on the lost connection (status 1) or died of it (a signal) by then:
        // either may be seen first, or both at once. The X server still always shows as killed.
        {"the X server killed",
         true,
         {R"(the X server \(status 137\) ended first, openbox \(status \d+\) (\d+) ms after it)",
          R"(openbox \(status \d+\) ended first, the X server \(status 137\) (\d+) ms after it)",
          R"(the X server \(status 137\) and openbox \(status \d+\) ended together)"}},
        {"openbox ended", false, {R"(openbox \(status 0\) ended while the X server still runs)"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        CDesktopSession desktop;
        std::string strError;
        ASSERT_TRUE(desktop.Start(&strError)) << strError;
        EXPECT_EQ(desktop.WhatEnded(), "");

        const auto signalled = std::chrono::steady_clock::now();
        if (row.bServer)
            desktop.SignalServer(SIGKILL);
        else
            desktop.SignalWindowManager(SIGTERM);
        std::string strEnded;
        // Once the server has gone, openbox goes too.
        ASSERT_TRUE(PollUntil([&] {
            strEnded = desktop.WhatEnded();
            return row.bServer ? strEnded.find("the X server (status ") != std::string::npos &&
                                     strEnded.find("openbox (status ") != std::string::npos
                               : strEnded.find("still runs") != std::string::npos;
        }, 30s)) << strEnded;
        const auto seen = std::chrono::steady_clock::now() - signalled;

        const std::string strFirstLine = strEnded.substr(0, strEnded.find('\n'));
        std::smatch match;
        bool bKnown = false;
        for (const char* pszVerdict : row.verdicts)
            bKnown = bKnown || std::regex_match(strFirstLine, match, std::regex(pszVerdict));
        ASSERT_TRUE(bKnown) << strEnded;
        // Both ends came between the signal and the moment they were seen.
        if (match.size() > 1) {
            EXPECT_LE(std::chrono::milliseconds(std::stoll(match[1].str())), seen) << strEnded;
        }
        EXPECT_EQ(ServerAnswers(desktop.Display()), !row.bServer) << strEnded;

        const size_t posServerLog = strEnded.find("\n--- Xvfb.log ---\n");
        const size_t posManagerLog = strEnded.find("\n--- openbox.log ---\n");
        ASSERT_NE(posServerLog, std::string::npos) << strEnded;
        ASSERT_NE(posManagerLog, std::string::npos) << strEnded;
        EXPECT_LT(posServerLog, posManagerLog) << strEnded;
        // Status 1 is Xlib's end of a client whose server went, after a line that names the display.
        if (strFirstLine.find("openbox (status 1)") != std::string::npos) {
            EXPECT_NE(strEnded.find(desktop.Display(), posManagerLog), std::string::npos) << strEnded;
        }
    }
}

}  // namespace
