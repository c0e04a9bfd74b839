// Over a real Bluetooth stack: runs only where TAVRO_TEST_RFCOMM_PEER names the address
// of a gamepad (or the emulator's RFCOMM mode) that offers the serial-port service.
// TAVRO_TEST_RFCOMM_IMAGE, when set, is an image the peer expects and acknowledges.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "Backends.h"
#include "linux/BtAddress.h"
#include "CInterfaceSPP.h"
#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

TEST(RfcommPeer, QueriesAndFirmwareOverTheRealStack)
{
    const char* szPeer = std::getenv("TAVRO_TEST_RFCOMM_PEER");
    if (szPeer == nullptr)
        GTEST_SKIP() << "no Bluetooth peer named in TAVRO_TEST_RFCOMM_PEER";
    uint64_t ullAddress = 0;
    ASSERT_TRUE(tavro::platform::BtAddressFromString(szPeer, ullAddress)) << szPeer;
    ASSERT_TRUE(tavro::platform::BtSimFolder().empty()) << "TAVRO_BT_SIM would select the simulation";

    EventRecorder::Clear();
    CInterfaceSPP conn("SPP_TH_RFCOMM");
    conn.SetDeviceInfo({L"TAVRO R7 01", ullAddress});
    conn.SetNotifyReturn(&EventRecorder::Callback);
    conn.RequestDeviceInfo();
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] { return conn.IsConnected() || conn.IsFinished(); }, 60s));
    ASSERT_TRUE(conn.IsConnected()) << "no RFCOMM connection to " << szPeer;
    ASSERT_TRUE(WaitUntil([&] { return conn.IsReady(); }, 60s)) << "flags " << conn.GetReadyFlags();
    EXPECT_FALSE(conn.GetVersion().empty());
    EXPECT_NE(conn.GetBattery(), 0);
    EXPECT_NE(conn.GetDeviceIndex(), 0);

    if (const char* szImage = std::getenv("TAVRO_TEST_RFCOMM_IMAGE")) {
        std::string strImage(szImage);
        ASSERT_TRUE(conn.StartUpgrade(std::wstring(strImage.begin(), strImage.end())));
        EXPECT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 120s));
        int iPercent = 0;
        EXPECT_EQ(conn.GetStatus(&iPercent), SPP_STATE_UPGRADE_SENT);
        EXPECT_EQ(iPercent, 100);
    }
    conn.StopAndWait();
}

} // namespace
