// The desktop the other tests stand on: when it ends under a test, it says which of the X server
// and the window manager ended first, and what each wrote.
#include "CDesktopSession.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(DesktopSessionTest, AnEndedDesktopNamesWhatEndedFirstAndShowsWhatEachWrote)
{
    struct Row
    {
        const char* pszName;
        bool bServer;          // the X server is killed; else openbox is asked to end
        std::vector<const char*> verdicts;   // any one of them
    };
    const Row rows[] = {
        // On a loaded machine the watch may only wake once both have gone; it then says so rather
        // than guess an order.
        {"the X server killed", true,
         {"the X server (status 137) ended first, openbox (status ", "the X server (status 137) and openbox (status 1) ended together"}},
        {"openbox ended", false, {"openbox (status 0) ended while the X server still runs"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pszName);
        CDesktopSession desktop;
        std::string strError;
        ASSERT_TRUE(desktop.Start(&strError)) << strError;
        EXPECT_EQ(desktop.WhatEnded(), "");

        if (row.bServer)
            desktop.SignalServer(SIGKILL);
        else
            desktop.SignalWindowManager(SIGTERM);
        std::string strEnded;
        // Once the server has gone, openbox goes too.
        PollUntil([&] {
            strEnded = desktop.WhatEnded();
            return strEnded.find(row.bServer ? "openbox (status " : "still runs") != std::string::npos;
        }, 30s);
        EXPECT_TRUE(std::any_of(row.verdicts.begin(), row.verdicts.end(),
                                [&](const char* pszVerdict) { return strEnded.find(pszVerdict) != std::string::npos; }))
            << strEnded;
        EXPECT_NE(strEnded.find("--- Xvfb.log ---\n"), std::string::npos) << strEnded;
        EXPECT_NE(strEnded.find("--- openbox.log ---\n"), std::string::npos) << strEnded;
    }
}

}  // namespace
