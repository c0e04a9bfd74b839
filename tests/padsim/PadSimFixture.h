#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PadClient.h"
#include "TempFolder.h"
#include "padsim/CPadSim.h"

namespace padsim_test {

// One emulated gamepad with a known state, served in a private folder.
class PadSimFixture : public ::testing::Test {
public:
    static padsim::PadState KnownState()
    {
        padsim::PadState s;
        s.version = "210";
        s.battery = 4000;
        s.index = 2;
        s.mode = padsim::kModeWindows;
        s.deviceId = 5;
        s.feature = 4;
        s.options = {5, 3, 1, 5, 2, 15};
        s.btnVibration = {0, 75, 150, 254, 0, 0, 0, 0};
        s.btnSwap = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        return s;
    }

protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        pad.SetState(KnownState());
        std::string error;
        ASSERT_TRUE(pad.Start(m_dir.Path(), &error)) << error;
    }

    // Connects and waits until the gamepad has taken this connection.
    PadClient Connect()
    {
        const size_t before = pad.Connections();
        PadClient client(pad.SocketPath());
        EXPECT_TRUE(client.Connected());
        EXPECT_TRUE(pad.WaitForConnections(before + 1, kWait));
        return client;
    }

    const std::string& Dir() const { return m_dir.Path(); }

    TempFolder m_dir;  // declared first: the gamepad stops before its folder goes
    padsim::CPadSim pad{"TAVRO R7 01", 0x001122334455ULL};
};

}  // namespace padsim_test
