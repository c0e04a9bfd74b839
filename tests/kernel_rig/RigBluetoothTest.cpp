// Runs inside the guest with two virtual controllers: the emulator listens on controller B over
// a real RFCOMM socket, the manager library on A finds it with its real backends (BlueZ over
// D-Bus, SDP, RFCOMM). The guest job names B, adds its serial-port record and passes:
//   RIG_PAD_ADAPTER  B's address, RIG_PAD_NAME  B's name, RIG_PAD_CHANNEL  the record's channel,
//   RIG_PAD_PAIRED   1 when B was paired with A before (found by the cached pass), else 0,
//   RIG_TRACE_DIR    where the library's detail trace is kept (the job's folder),
//   RIG_BLUETOOTHD_PID  bluetoothd's process, which one test stops for a while.
#include "XQK_Gamepad_ctl.h"

#include "Backends.h"
#include "linux/BtAddress.h"
#include "linux/BtInquiryBlueZ.h"

#include "EventRecorder.h"
#include "CStopwatch.h"
#include "padsim/CPadSim.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Discovery alone (cached pass, fresh pass, SDP, connect, six answers) takes 10-20 s in the
// emulated guest; a loaded CI machine may take several times that.
constexpr auto kDiscoverWait = 120s;
// A paired gamepad is listed by the cached pass at once: no inquiry, only SDP and the connect.
constexpr auto kPairedConnectWait = 3s;
constexpr auto kWait = 60s;
constexpr size_t kImageSize = 5000;  // not a whole number of chunks: the tail goes out too
constexpr unsigned char kMarkerSlot = 200; // a deletion of no gamepad, queued behind a discovery

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

class RigBluetooth : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_adapter = Env("RIG_PAD_ADAPTER");
        m_name = Env("RIG_PAD_NAME");
        if (m_adapter.empty() || m_name.empty() || Env("RIG_PAD_CHANNEL").empty())
            GTEST_SKIP() << "runs in the guest job only";
        m_channel = static_cast<uint8_t>(std::atoi(Env("RIG_PAD_CHANNEL").c_str()));
        m_paired = Env("RIG_PAD_PAIRED") == "1";
        ASSERT_TRUE(getenv("TAVRO_BT_SIM") == nullptr) << "the real backends are under test";
    }

    // The library's own trace tells where a failed run stopped; the job keeps it.
    void TearDown() override
    {
        if (m_traceFolder.empty())
            return;
        SPP_ClsoeManager();
        SPP_StopTrace();
        SPP_SetNotifyReturn(nullptr);
        if (m_bOwnTraceFolder) {
            if (HasFailure())
                std::system(("cat " + m_traceFolder + "/Trace/*").c_str());
            std::system(("rm -rf " + m_traceFolder).c_str());
        }
    }

    // The detail trace goes to the job's folder, a test's own sub-folder in it; elsewhere a
    // temporary folder, shown on failure.
    void StartTrace()
    {
        const std::string jobFolder = Env("RIG_TRACE_DIR");
        if (!jobFolder.empty()) {
            m_traceFolder = jobFolder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::system(("mkdir -p '" + m_traceFolder + "'").c_str());
        } else {
            char traceFolder[] = "/tmp/rigtrace.XXXXXX";
            ASSERT_NE(mkdtemp(traceFolder), nullptr);
            m_traceFolder = traceFolder;
            m_bOwnTraceFolder = true;
        }
        SPP_SetTraceInterface(true, m_traceFolder.c_str(), "Trace", "1.0");
    }

    std::string TraceLog() const { return m_traceFolder + "/Trace/TAVRO_ctl_log.txt"; }

    std::string m_traceFolder;
    bool m_bOwnTraceFolder = false;
    std::string m_adapter;
    std::string m_name;
    uint8_t m_channel = 0;
    bool m_paired = false;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// First, while A knows nothing of B: the cached pass lists no gamepad, so a fresh inquiry runs.
// Closing while the discovery's fresh inquiry runs (the user closes the window while the program
// looks for gamepads): the inquiry is cancelled, and the close with the trace's stop takes well
// under a second instead of the rest of the 10 s inquiry.
TEST_F(RigBluetooth, CloseDuringTheFreshInquiryIsPrompt)
{
    if (m_paired)
        GTEST_SKIP() << "the paired gamepad is found without a fresh inquiry";
    StartTrace();
    ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
    SPP_DiscoverTAVRO();
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (ReadFile(TraceLog()).find("*INFO* | Inquiring device ...") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(ReadFile(TraceLog()).find("*INFO* | Inquiring device ..."), std::string::npos) << "no fresh inquiry began";
    std::this_thread::sleep_for(1500ms); // well into the inquiry
    rig::CStopwatch clock;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(SPP_ClsoeManager());
    SPP_StopTrace();
    const auto took = std::chrono::steady_clock::now() - start;
    clock.Lap("close during the fresh inquiry");
    EXPECT_LT(took, 1s);
    EXPECT_NE(ReadFile(TraceLog()).find("Bluetooth lookup ended by the close"), std::string::npos);
}

// Keeps bluetoothd stopped while it lives, whatever the test does.
class CStoppedProcess {
public:
    explicit CStoppedProcess(pid_t pid) : m_pid(pid) { m_bStopped = pid > 0 && kill(pid, SIGSTOP) == 0; }
    ~CStoppedProcess()
    {
        if (m_bStopped)
            kill(m_pid, SIGCONT);
    }
    CStoppedProcess(const CStoppedProcess&) = delete;
    CStoppedProcess& operator=(const CStoppedProcess&) = delete;
    bool Stopped() const { return m_bStopped; }

private:
    pid_t m_pid;
    bool m_bStopped = false;
};

// bluetoothd not answering D-Bus: a close waits for the call in hand at most its own time-out,
// not sd-bus's 25 s default for each of two calls.
TEST_F(RigBluetooth, CloseWithBluetoothdStoppedIsBoundedByTheCallTimeout)
{
    const pid_t bluetoothd = static_cast<pid_t>(std::atoi(Env("RIG_BLUETOOTHD_PID").c_str()));
    if (bluetoothd <= 0)
        GTEST_SKIP() << "bluetoothd's process is not known";
    StartTrace();
    ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
    rig::CStopwatch clock;
    std::chrono::steady_clock::duration took{};
    {
        CStoppedProcess stopped(bluetoothd);
        ASSERT_TRUE(stopped.Stopped());
        SPP_DiscoverTAVRO();
        std::this_thread::sleep_for(500ms); // the cached pass's call hangs on bluetoothd
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(SPP_ClsoeManager());
        SPP_StopTrace();
        took = std::chrono::steady_clock::now() - start;
    }
    clock.Lap("close with bluetoothd stopped");
    EXPECT_LT(took, tavro::platform::kBtBusCallTimeout + 1s);
    // bluetoothd serves again, for the tests after this one.
    namespace bt = tavro::platform;
    std::vector<bt::BtFoundDevice> devices;
    EXPECT_EQ(bt::CreateBtInquiry()->Lookup(bt::BtInquiryPass::Cached, devices), bt::BtInquiryResult::Ok);
}

TEST_F(RigBluetooth, GamepadOnControllerBIsServedEndToEnd)
{
    uint64_t address = 0;
    ASSERT_TRUE(tavro::platform::BtAddressFromString(m_adapter, address)) << m_adapter;
    padsim::CPadSim pad(m_name, address);
    pad.SetVersion("215");
    pad.SetBattery(3900);
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = kImageSize;
    pad.SetUpgrade(upgrade);
    pad.SetLog([](const std::string& line) { std::printf("pad: %s\n", line.c_str()); });
    std::string error;
    ASSERT_TRUE(pad.StartRfcomm(m_channel, m_adapter, &error)) << error;

    StartTrace();

    rig::CStopwatch clock;
    if (m_paired) {
        namespace bt = tavro::platform;
        std::vector<bt::BtFoundDevice> cached;
        ASSERT_EQ(bt::CreateBtInquiry()->Lookup(bt::BtInquiryPass::Cached, cached), bt::BtInquiryResult::Ok);
        bool listed = false;
        for (const auto& device : cached) {
            std::printf("cached: %s %ls\n", bt::BtAddressToString(device.ullAddress).c_str(), device.wstrName.c_str());
            listed |= device.ullAddress == address;
        }
        ASSERT_TRUE(listed) << "the paired gamepad is not among the stack's paired devices";
        clock.Lap("cached pass lists the paired gamepad");
    }
    // Every event goes to the guest's log as well.
    EventRecorder::SetHook([](const RecordedEvent& e) {
        std::printf("event %u slot %u value %d\n", e.ucEvent, e.ucSlot, e.iValue);
    });
    SPP_SetNotifyReturn(&EventRecorder::Callback);
    ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
    const auto discoverStart = std::chrono::steady_clock::now();
    SPP_DiscoverTAVRO();
    size_t markers = 0;
    size_t discoveries = 1;
    if (m_paired) {
        ASSERT_TRUE(pad.WaitForConnections(1, kPairedConnectWait)) << "not connected within 3 s";
        const auto connectTime = std::chrono::steady_clock::now() - discoverStart;
        std::printf("timing: %-50s %7.2f s\n", "paired gamepad connected after",
                    std::chrono::duration<double>(connectTime).count());
        ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, 1, kWait)) << "no gamepad reported";
    } else {
        // The unpaired gamepad is paired by the first connect, which the stack may refuse for
        // security while it pairs; the connection then connects once more at once (the trace
        // says so). Should that fail too, the program's next discovery, as its re-discovery or
        // Refresh makes, connects.
        for (int attempt = 1; attempt <= 3 && EventRecorder::Of(SPP_EVENT_CONNECTED).empty(); ++attempt) {
            if (attempt > 1) {
                std::printf("discovery %d: the one before connected nothing\n", attempt);
                SPP_DiscoverTAVRO();
                ++discoveries;
            }
            SPP_AddDeleteCmd(kMarkerSlot); // reported once the discovery before it has ended
            ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, ++markers, kDiscoverWait));
        }
        ASSERT_FALSE(EventRecorder::Of(SPP_EVENT_CONNECTED).empty()) << "no gamepad reported";
    }
    clock.Lap("discovery, SDP, RFCOMM connect and acceptance");
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).front().ucSlot, 0);
    EXPECT_GE(pad.Connections(), 1u);
    EXPECT_LE(pad.Connections(), discoveries) << "at most one connection per discovery";

    const char* version = SPP_GetVersion(0);
    EXPECT_STREQ(version ? version : "", "215");
    EXPECT_EQ(SPP_GetBattery(0), 3900);
    EXPECT_EQ(SPP_GetMode(0), PAD_MODE_WINDOWS);
    // A query on the live link answers with an event, not only from the cache.
    pad.SetBattery(3700);
    SPP_AddCmd(0, CMD_GET_BATTERY);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, 3700, kWait));
    EXPECT_EQ(SPP_GetBattery(0), 3700);
    clock.Lap("battery query answered");

    SPP_AddLEDBrightnessCmd(0, 42);
    ASSERT_TRUE(pad.WaitForCommand(CMD_SET_LED_BRIGHTNESS, 1, kWait));
    EXPECT_EQ(pad.State().options.at(padsim::kOptLed), 42);
    clock.Lap("setting reached the gamepad");

    std::vector<unsigned char> image(kImageSize);
    std::mt19937 random(7);
    for (auto& byte : image)
        byte = static_cast<unsigned char>(random());
    char folder[] = "/tmp/rigbt.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/R7_GamepadImage.dat";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    std::wstring path(file.begin(), file.end());
    SPP_AddUpgradeCmd(0, path);
    ASSERT_TRUE(pad.WaitForImages(1, kWait));
    EXPECT_EQ(pad.Image(), padsim::Bytes(image.begin(), image.end()));
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_UPGRADE_STATUS, 3, kWait));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_UPGRADE_STATUS).back().iValue, UPGRADE_STATUS_SUCCESS);
    std::remove(file.c_str());
    rmdir(folder);
    clock.Lap("firmware image transferred");

    // The gamepad side goes away: the library must notice on its own.
    pad.Stop();
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, markers + 1, kWait));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_DISCONNECTED).back().ucSlot, 0);
    EXPECT_EQ(SPP_GetStatus(0, nullptr), SPP_STATE_NO_DEVICE);
    clock.Lap("link loss reported");

    // Which inquiry passes ran: the trace writes its detail lines to the log.
    SPP_ClsoeManager();
    SPP_StopTrace();
    const std::string log = ReadFile(TraceLog());
    EXPECT_NE(log.find("*INFO* | Inquiring device from cache..."), std::string::npos) << log;
    const bool fresh = log.find("*INFO* | Inquiring device ...") != std::string::npos;
    EXPECT_EQ(fresh, !m_paired) << (m_paired ? "the paired gamepad needed no fresh inquiry"
                                             : "the unpaired gamepad is found only by the fresh inquiry");

}

// The two platform backends on their own, so that a failure above shows which layer broke.
TEST_F(RigBluetooth, BackendsFindControllerBAndConnectToItsChannel)
{
    namespace bt = tavro::platform;
    uint64_t address = 0;
    ASSERT_TRUE(bt::BtAddressFromString(m_adapter, address)) << m_adapter;
    padsim::CPadSim pad(m_name, address);
    std::string error;
    ASSERT_TRUE(pad.StartRfcomm(m_channel, m_adapter, &error)) << error;

    rig::CStopwatch clock;
    std::vector<bt::BtFoundDevice> devices;
    ASSERT_EQ(bt::CreateBtInquiry()->Lookup(bt::BtInquiryPass::Fresh, devices), bt::BtInquiryResult::Ok);
    clock.Lap("fresh inquiry");
    bool found = false;
    for (const auto& device : devices) {
        std::printf("inquiry: %s %ls\n", bt::BtAddressToString(device.ullAddress).c_str(), device.wstrName.c_str());
        found |= device.ullAddress == address && device.wstrName == std::wstring(m_name.begin(), m_name.end());
    }
    EXPECT_TRUE(found) << "controller B not listed with its name";

    // B was paired, without a bond, by the connect of the test before; this connect pairs again,
    // which the stack may refuse for security now and then: that refusal is retried.
    std::unique_ptr<bt::CBtSocket> socket;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        bt::BtError eError = bt::BtError::None;
        int iErrno = 0;
        socket = bt::CreateBtSocket(&eError, &iErrno);
        ASSERT_NE(socket, nullptr) << bt::BtErrorName(eError) << " " << iErrno;
        eError = socket->Connect(address);
        clock.Lap("SDP lookup and connect started");
        ASSERT_TRUE(eError == bt::BtError::None || eError == bt::BtError::WouldBlock)
            << bt::BtErrorName(eError) << " errno " << socket->LastSystemError();
        bool readable = false, writable = eError == bt::BtError::None;
        for (int i = 0; i < 300 && !writable; ++i)
            ASSERT_TRUE(socket->Wait(false, true, 100, readable, writable));
        ASSERT_TRUE(writable) << "connect still pending after 30 s";
        eError = socket->PendingError();
        if (eError == bt::BtError::Security && attempt < 3) {
            std::printf("connect %d refused for security (errno %d) while the stack paired\n", attempt,
                        socket->LastSystemError());
            continue;
        }
        ASSERT_EQ(eError, bt::BtError::None) << "errno " << socket->LastSystemError();
        break;
    }
    clock.Lap("RFCOMM connected");
    ASSERT_TRUE(pad.WaitForConnections(1, kWait));

    const unsigned char query = CMD_GET_VERSION;
    ASSERT_EQ(socket->Send(&query, 1), 1);
    unsigned char answer[64] = {};
    long received = 0;
    bool readable = false, writable = false;
    for (int i = 0; i < 100 && received <= 0; ++i) {
        socket->Wait(true, false, 100, readable, writable);
        received = socket->Recv(answer, sizeof answer);
    }
    ASSERT_GT(received, 0);
    EXPECT_EQ(answer[0], CMD_GET_VERSION);
    clock.Lap("version query answered");
}

// What a connect to no listener and to no device ends with, as the manager sees it.
TEST_F(RigBluetooth, ConnectFailuresAreClassified)
{
    namespace bt = tavro::platform;
    uint64_t padAddress = 0;
    ASSERT_TRUE(bt::BtAddressFromString(m_adapter, padAddress)) << m_adapter;
    const struct {
        const char* what;
        uint64_t address;
        bt::BtError expected;
    } cases[] = {
        {"B has the record but nothing listens", padAddress, bt::BtError::Refused},
        {"no device answers the page", 0x00AA010F000FULL, bt::BtError::TimedOut},
    };
    for (const auto& c : cases) {
        rig::CStopwatch clock;
        auto socket = bt::CreateBtSocket();
        ASSERT_NE(socket, nullptr);
        const auto connectStart = std::chrono::steady_clock::now();
        bt::BtError eError = socket->Connect(c.address);
        // The service look-up only starts here: no page of the radio is waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - connectStart, 500ms) << c.what;
        bool readable = false, writable = false;
        for (int i = 0; i < 300 && eError == bt::BtError::WouldBlock; ++i) {
            ASSERT_TRUE(socket->Wait(false, true, 100, readable, writable));
            if (writable)
                eError = socket->PendingError();
        }
        std::printf("%s: %s, errno %d (%s)\n", c.what, bt::BtErrorName(eError), socket->LastSystemError(),
                    std::strerror(socket->LastSystemError()));
        EXPECT_EQ(eError, c.expected) << c.what;
        clock.Lap(c.what);
    }
}

// A look-up in progress is ended by a shutdown from another thread, as a refused discovery
// candidate's close does: the next wait reports the end and the pending error tells it.
TEST_F(RigBluetooth, ShutdownEndsALookUpInProgress)
{
    namespace bt = tavro::platform;
    uint64_t address = 0;
    ASSERT_TRUE(bt::BtAddressFromString(m_adapter, address)) << m_adapter;
    auto socket = bt::CreateBtSocket();
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(socket->Connect(address), bt::BtError::WouldBlock);
    std::thread closer([&] { socket->Shutdown(); });
    closer.join();
    bool readable = false, writable = false;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(socket->Wait(false, true, 1000, readable, writable));
    EXPECT_TRUE(writable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_NE(socket->PendingError(), bt::BtError::None);
}

}  // namespace
