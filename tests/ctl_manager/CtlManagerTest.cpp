// The library through its exports, against emulated gamepads in a simulation folder.
#include "XQK_Gamepad_ctl.h"

#include "EventRecorder.h"
#include "ProcessThreads.h"
#include "padsim/CPadSim.h"
#include "TempFolder.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <csignal>
#include <poll.h>
#include <sys/inotify.h>
#include <sched.h>
#include <malloc.h>
#include <cstdio>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 15s; // generous: discoveries take over a second, CI machines are slow

std::string PadName(int i) { return "TAVRO R7 " + std::to_string(1000 + i); }

// The slot of the connected gamepad that reports this version; -1 when none does.
int SlotOfVersion(const std::string& strVersion)
{
    for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot) {
        const char* szText = SPP_GetVersion(slot);
        if (szText != nullptr && strVersion == szText)
            return slot;
    }
    return -1;
}

class CtlManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        ASSERT_EQ(setenv("TAVRO_BT_SIM", m_dir.Path().c_str(), 1), 0);
        EventRecorder::Clear();
        // Unguarded set-up calls come before the manager thread starts.
        std::wstring corvane = L"Corvane Gamepad";
        std::wstring empty;
        SPP_AddFilterName(corvane);
        SPP_AddFilterName(empty);
        SPP_SetNotifyReturn(&EventRecorder::Callback);
        ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
        // Records an earlier test left queued (deletions after its close) run first; a
        // marker behind them tells when they are done.
        EventRecorder::SetHook([this](const RecordedEvent& e) {
            if (e.ucSlot == kMarkerSlot && e.ucEvent == SPP_EVENT_DISCONNECTED)
                m_bDrained = true;
        });
        SPP_AddDeleteCmd(kMarkerSlot);
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!m_bDrained && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(m_bDrained);
        EventRecorder::Clear();
    }

    void TearDown() override
    {
        for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot)
            SPP_AddDeleteCmd(slot);
        EXPECT_TRUE(SPP_ClsoeManager());
        SPP_StopTrace();
        SPP_SetNotifyReturn(nullptr);
        m_pads.clear();
        unsetenv("TAVRO_BT_SIM");
    }

    padsim::CPadSim& AddPad(const std::string& name, uint64_t address)
    {
        m_pads.push_back(std::make_unique<padsim::CPadSim>(name, address));
        std::string error;
        EXPECT_TRUE(m_pads.back()->Start(m_dir.Path(), &error)) << error;
        return *m_pads.back();
    }
    padsim::CPadSim& AddPad(int i) { return AddPad(PadName(i), 0x0000A0000000ULL + static_cast<uint64_t>(i)); }

    // Discovers and waits until count more gamepads are connected and have sent every
    // settings block of the initial queries.
    void DiscoverConnected(size_t count)
    {
        size_t before = EventRecorder::Of(SPP_EVENT_CONNECTED).size();
        SPP_DiscoverTAVRO();
        ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, before + count));
    }

    // One gamepad for each version, each taking an image its own way, discovered together: their
    // slots in the same order (m_pads holds them in it too).
    std::vector<int> DiscoverUpgradePads(const std::vector<std::pair<std::string, padsim::UpgradeConfig>>& vecPads)
    {
        for (const auto& [strVersion, stUpgrade] : vecPads) {
            padsim::CPadSim& pad = AddPad(static_cast<int>(m_pads.size()) + 1);
            pad.SetVersion(strVersion);
            pad.SetUpgrade(stUpgrade);
        }
        DiscoverConnected(vecPads.size());
        std::vector<int> slots;
        for (const auto& stPad : vecPads) {
            slots.push_back(SlotOfVersion(stPad.first));
            EXPECT_GE(slots.back(), 0) << stPad.first;
        }
        return slots;
    }

    static constexpr unsigned char kMarkerSlot = 199;
    std::atomic<bool> m_bDrained{false};
    TempFolder m_dir;
    std::vector<std::unique_ptr<padsim::CPadSim>> m_pads;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The initial replies arrive before the discovery hands the callback over, so they are
// seen in the cache, not as events.
bool WaitCached(unsigned char slot)
{
    return WaitUntil([slot] {
        unsigned char buf[32];
        return SPP_GetBtnSwap(slot, buf, sizeof buf) != 0 && SPP_GetOptions(slot, buf, sizeof buf) != 0 &&
               SPP_GetBtnVibration(slot, buf, sizeof buf) != 0;
    });
}

std::vector<padsim::Bytes> PacketsAfter(padsim::CPadSim& pad, size_t from)
{
    std::vector<padsim::Bytes> out;
    auto packets = pad.Packets();
    for (size_t i = from; i < packets.size(); ++i)
        out.push_back(packets[i].bytes);
    return out;
}

// The library's trace (at its default level unless TAVRO_CTL_TRACE_DETAIL is set), in a folder of
// the test's own.
fs::path StartLibraryTrace(const fs::path& dir)
{
    const fs::path traceRoot = dir / "prog";
    fs::create_directories(traceRoot / "Trace");
    SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0");
    return traceRoot;
}

std::vector<unsigned char> UpgradeImage(size_t size)
{
    std::vector<unsigned char> image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = static_cast<unsigned char>(i * 13 + 1);
    return image;
}

std::string StopLibraryTrace(const fs::path& traceRoot)
{
    SPP_StopTrace(); // writes out what is buffered
    std::ifstream logFile(traceRoot / "Trace" / "TAVRO_ctl_log.txt", std::ios::binary);
    return {std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>()};
}

} // namespace

// The stack is chosen when the manager starts: a process that points the variable elsewhere
// afterwards (another test's fixture, a second library user) does not move a running manager.
TEST_F(CtlManager, ARunKeepsTheStackItStartedWith)
{
    AddPad(1);
    TempFolder other;
    ASSERT_EQ(setenv("TAVRO_BT_SIM", other.Path().c_str(), 1), 0);
    DiscoverConnected(1);
}

TEST_F(CtlManager, OneGamepadIsDiscoveredAndItsCachedStateRead)
{
    padsim::CPadSim& pad = AddPad(1);
    pad.SetVersion("210");
    pad.SetBattery(5100);
    pad.SetModel(5, 1);
    pad.SetOptions({30, 3, 0x81, 5, 0x12, 7});
    pad.SetBtnSwap({1, 0, 2, 3, 4, 5, 6, 7, 9, 8});
    DiscoverConnected(1);
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED), (std::vector<RecordedEvent>{{0, SPP_EVENT_CONNECTED, 0}}));
    ASSERT_TRUE(WaitCached(0));

    EXPECT_EQ(SPP_GetBattery(0), 5100);
    ASSERT_NE(SPP_GetVersion(0), nullptr);
    EXPECT_STREQ(SPP_GetVersion(0), "210");
    EXPECT_EQ(SPP_GetDeviceID(0), 5);
    EXPECT_EQ(SPP_GetFeature(0), 1);
    EXPECT_EQ(SPP_GetMode(0), PAD_MODE_WINDOWS);
    int percent = -7;
    EXPECT_EQ(SPP_GetStatus(0, &percent), SPP_STATE_IDLE);
    EXPECT_EQ(percent, 0);
    EXPECT_EQ(SPP_GetStatus(0, nullptr), SPP_STATE_IDLE);

    unsigned char buf[16];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    EXPECT_EQ(SPP_GetOptions(0, buf, 5), 0) << "too small a buffer gets nothing";
    EXPECT_EQ(buf[0], 0xEE);
    ASSERT_EQ(SPP_GetOptions(0, buf, 6), 6);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 6), (std::vector<unsigned char>{30, 3, 0x81, 5, 0x12, 7}));
    ASSERT_EQ(SPP_GetBtnSwap(0, buf, sizeof buf), 10);
    EXPECT_EQ(std::vector<unsigned char>(buf, buf + 10), (std::vector<unsigned char>{1, 0, 2, 3, 4, 5, 6, 7, 9, 8}));
    EXPECT_EQ(SPP_GetBtnVibration(0, buf, sizeof buf), 8);
    EXPECT_EQ(SPP_GetBtnVibration(0, nullptr, 16), 0);
    EXPECT_EQ(SPP_GetOptions(0, nullptr, 16), 0);
    EXPECT_EQ(SPP_GetBtnSwap(0, nullptr, 16), 0);

    // Replies after the acceptance are events of the slot the discovery assigned.
    SPP_AddCmd(0, CMD_GET_OPTIONS);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_OPTIONS, 1));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_OPTIONS).front(), (RecordedEvent{0, SPP_EVENT_OPTIONS, 0}));
    // The gamepad was told its slot.
    EXPECT_TRUE(pad.WaitForCommand(CMD_SET_INDEX, 1, kWait));
    bool told = false;
    for (const auto& p : pad.Packets())
        told = told || (p.bytes == padsim::Bytes{CMD_SET_INDEX, 0});
    EXPECT_TRUE(told);
}

TEST_F(CtlManager, GettersOfSlotsWithoutGamepad)
{
    AddPad(1);
    DiscoverConnected(1);
    for (unsigned char slot : {1, 3, 4, 200, 255}) {
        SCOPED_TRACE(int(slot));
        EXPECT_EQ(SPP_GetBattery(slot), 0);
        EXPECT_EQ(SPP_GetVersion(slot), nullptr);
        EXPECT_EQ(SPP_GetDeviceID(slot), 0);
        EXPECT_EQ(SPP_GetFeature(slot), 0);
        EXPECT_EQ(SPP_GetMode(slot), 0);
        unsigned char buf[32] = {0xAA};
        EXPECT_EQ(SPP_GetOptions(slot, buf, sizeof buf), 0);
        EXPECT_EQ(SPP_GetBtnVibration(slot, buf, sizeof buf), 0);
        EXPECT_EQ(SPP_GetBtnSwap(slot, buf, sizeof buf), 0);
        EXPECT_EQ(buf[0], 0xAA);
        int percent = 77;
        EXPECT_EQ(SPP_GetStatus(slot, &percent), SPP_STATE_NO_DEVICE);
        EXPECT_EQ(percent, 77);
        EXPECT_EQ(SPP_GetStatus(slot, nullptr), SPP_STATE_NO_DEVICE);
    }
    // An empty slot's nullptr also replaces the text an earlier call returned.
    ASSERT_TRUE(WaitUntil([] { return SPP_GetVersion(0) != nullptr; }));
    EXPECT_EQ(SPP_GetVersion(1), nullptr);
    EXPECT_STREQ(SPP_GetLastModeErrorName(), L"");
}

TEST_F(CtlManager, VersionTextBelongsToTheCallingThread)
{
    padsim::CPadSim& a = AddPad(1);
    padsim::CPadSim& b = AddPad(2);
    a.SetVersion("111");
    b.SetVersion("222");
    DiscoverConnected(2);
    ASSERT_TRUE(WaitUntil([] { return SPP_GetVersion(0) != nullptr && SPP_GetVersion(1) != nullptr; }));
    // Each thread keeps reading its own slot while the other one does the same.
    auto reader = [](unsigned char slot, const char* expect, bool* ok) {
        *ok = true;
        for (int i = 0; i < 2000 && *ok; ++i) {
            const char* text = SPP_GetVersion(slot);
            *ok = text != nullptr && std::string(text) == expect;
            SPP_GetLastModeErrorName();
        }
    };
    bool ok0 = false, ok1 = false;
    std::thread t0(reader, 0, "111", &ok0);
    std::thread t1(reader, 1, "222", &ok1);
    t0.join();
    t1.join();
    EXPECT_TRUE(ok0);
    EXPECT_TRUE(ok1);
}

TEST_F(CtlManager, FourGamepadsFillTheTableAndAFifthIsRefused)
{
    for (int i = 1; i <= 5; ++i)
        AddPad(i);
    SPP_DiscoverTAVRO();
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, 4));
    // The refused candidate's link is closed once the discovery ends.
    size_t open = 0;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    do {
        open = static_cast<size_t>(std::count_if(m_pads.begin(), m_pads.end(), [](auto& p) { return p->IsConnected(); }));
        if (open == 4)
            break;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(open, 4u);
    std::vector<RecordedEvent> connected = EventRecorder::Of(SPP_EVENT_CONNECTED);
    std::vector<unsigned char> slots;
    for (const RecordedEvent& e : connected)
        slots.push_back(e.ucSlot);
    EXPECT_EQ(slots, (std::vector<unsigned char>{0, 1, 2, 3}));
    for (unsigned char slot = 0; slot < 4; ++slot)
        EXPECT_EQ(SPP_GetMode(slot), PAD_MODE_WINDOWS);

    // With every slot taken a discovery makes no connection at all.
    std::vector<size_t> connections;
    for (auto& p : m_pads)
        connections.push_back(p->Connections());
    SPP_DiscoverTAVRO();
    SPP_AddDeleteCmd(200); // a marker behind the discovery
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    for (size_t i = 0; i < m_pads.size(); ++i)
        EXPECT_EQ(m_pads[i]->Connections(), connections[i]);
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).size(), 4u);
}

TEST_F(CtlManager, AndroidModeGamepadIsRefusedWithItsName)
{
    padsim::CPadSim& android = AddPad("TAVRO R9x \xed\x95\x9c", 0x0000A0000002ULL);
    android.SetMode(PAD_MODE_ANDROID);
    AddPad(1); // takes slot 0 first
    SPP_DiscoverTAVRO();
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_INVALID_MODE, 1));
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, 1));
    // The refusal carries slot 0 although the gamepad would have had slot 1.
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_INVALID_MODE), (std::vector<RecordedEvent>{{0, SPP_EVENT_INVALID_MODE, 0}}));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED), (std::vector<RecordedEvent>{{0, SPP_EVENT_CONNECTED, 0}}));
    EXPECT_STREQ(SPP_GetLastModeErrorName(), L"TAVRO R9x \uD55C");
    EXPECT_TRUE(android.WaitForDisconnect(kWait));
    EXPECT_EQ(SPP_GetBattery(1), 0);
}

TEST_F(CtlManager, OnlyNamesBeginningWithAFilterPrefixAreCandidates)
{
    padsim::CPadSim& headset = AddPad("Headset TAVRO R7", 0x0000B0000001ULL);
    padsim::CPadSim& shortName = AddPad("TAVRO R", 0x0000B0000002ULL);
    padsim::CPadSim& partner = AddPad("Corvane Gamepad X", 0x0000B0000003ULL);
    DiscoverConnected(1);
    SPP_AddDeleteCmd(200);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    EXPECT_EQ(headset.Connections(), 0u);
    EXPECT_EQ(shortName.Connections(), 0u);
    EXPECT_EQ(partner.Connections(), 1u);
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).size(), 1u);
}

TEST_F(CtlManager, ACandidateWhoseLinkDroppedIsNotAccepted)
{
    // Ready after its status replies, then gone before the discovery decides.
    padsim::CPadSim& lost = AddPad(1);
    padsim::CommandScript drop;
    drop.dropAfter = 0;
    lost.SetScript(CMD_GET_OPTIONS, drop);
    AddPad(2);
    DiscoverConnected(1);
    SPP_AddDeleteCmd(200); // a marker behind the discovery
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED), (std::vector<RecordedEvent>{{0, SPP_EVENT_CONNECTED, 0}}));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_DISCONNECTED), (std::vector<RecordedEvent>{{200, SPP_EVENT_DISCONNECTED, 0}}));
    EXPECT_TRUE(m_pads[1]->IsConnected()) << "the second gamepad holds slot 0";
    EXPECT_EQ(SPP_GetBattery(1), 0);
}

TEST_F(CtlManager, RefusedCandidatesAreLoggedInTheDiscoverysNameWithTheirReadiness)
{
    fs::path traceRoot = m_dir / "prog";
    fs::create_directories(traceRoot / "Trace");
    SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0"); // error lines only
    AddPad(1);
    // Connects but never answers the readiness query.
    padsim::CommandScript silent;
    silent.silent = true;
    AddPad(2).SetScript(CMD_READY_CHECK, silent);
    // Listed by the inquiry, but nothing listens behind its socket file.
    std::ofstream(m_dir / "0000A0000003.sock").put('x');
    std::ofstream(m_dir / "0000A0000003.name") << PadName(3);

    DiscoverConnected(1);
    SPP_AddDeleteCmd(200); // a marker behind the discovery
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED), (std::vector<RecordedEvent>{{0, SPP_EVENT_CONNECTED, 0}}));
    SPP_StopTrace(); // writes out what is buffered

    std::ifstream logFile(traceRoot / "Trace" / "TAVRO_ctl_log.txt", std::ios::binary);
    std::stringstream log;
    log << logFile.rdbuf();
    const std::string text = log.str();
    const std::string discovery = "CInterfaceManager::DiscoverInterfaceSPP:[0-9]+: ";
    EXPECT_TRUE(std::regex_search(text, std::regex(discovery + "Connection Fail interface \\[" + PadName(3) +
                                                   "\\] \\[B:0x0000\\]\r\n")))
        << text;
    // The connection's own lines name its class and the protocol's operation.
    EXPECT_TRUE(std::regex_search(text, std::regex("CInterfaceSPP::ConnectServer:[0-9]+: Error=> " + PadName(3) +
                                                   " connect\\(\\) call failed\\. WSAGetLastError=\\[[0-9]+\\]\r\n")))
        << text;
    // Every reply but the readiness one came in.
    EXPECT_TRUE(std::regex_search(text, std::regex(discovery + "Fail to get control interface \\[" + PadName(2) +
                                                   "\\] \\[B:0x00[0-9A-F]F\\]\r\n")))
        << text;
}

TEST_F(CtlManager, BuildersPutTheirExactBytesOnTheWire)
{
    padsim::CPadSim& pad = AddPad(1);
    DiscoverConnected(1);
    ASSERT_TRUE(WaitCached(0));
    ASSERT_TRUE(pad.WaitForCommand(CMD_SET_INDEX, 1, kWait)); // the last packet of the acceptance
    size_t start = pad.Packets().size();

    unsigned char vib[8] = {0, 75, 150, 254, 0, 75, 150, 254};
    unsigned char swap17[17] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 11, 12, 13, 14, 15, 16};
    unsigned char swap18[18] = {};
    struct Case {
        std::function<void()> call;
        padsim::Bytes wire; // empty: nothing may reach the gamepad
    };
    const std::vector<Case> cases = {
        {[] { SPP_AddVibrationCmd(0, 230, 230); }, {0x91, 4, 4}},
        {[] { SPP_AddVibrationCmd(0, 255, 49); }, {0x91, 5, 0}},
        {[] { SPP_AddOptionCmd(0, FUNC_TURBO, 0x81); }, {0x9C, 3, 0x81}},
        {[] { SPP_AddOption2Cmd(0, FUNC_SNIPER, 0x12); }, {0xB1, 1, 5, 0x12}},
        {[] { SPP_AddSleepGuardTimeCmd(0, 30); }, {0xA1, 30}},
        {[] { SPP_AddLEDBrightnessCmd(0, 7); }, {0xA3, 7}},
        {[&] { SPP_AddButtonVibrationCmd(0, vib, 8); }, {0xAD, 8, 0, 75, 150, 254, 0, 75, 150, 254}},
        {[&] { SPP_AddButtonSwapCmd(0, swap17, 17); },
         {0xAF, 17, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 11, 12, 13, 14, 15, 16}},
        {[&] { SPP_AddButtonSwapCmd(0, swap18, 18); }, {}},
        {[] { SPP_AddButtonVibrationCmd(0, nullptr, 4); }, {}},
        {[] { SPP_AddButtonSwapCmd(0, nullptr, 0); }, {0xAF, 0}},
        {[] { SPP_AddCalibrationCmd(0, CALIB_RIGHT_TRIGGER + 1, CALIB_ACTION_SAVE); }, {0xAB, 7, 2}},
        {[] { SPP_AddCmd(0, 0); }, {}}, // a pause, never written
        {[] { SPP_AddCmd(0, CMD_GET_OPTIONS); }, {0xA2}},
        {[] { SPP_AddVibrationCmd(1, 100, 100); }, {}}, // no gamepad in slot 1
    };
    std::vector<padsim::Bytes> expected;
    for (const Case& c : cases) {
        c.call();
        if (!c.wire.empty())
            expected.push_back(c.wire);
    }
    ASSERT_TRUE(pad.WaitForPackets(start + expected.size(), kWait));
    std::this_thread::sleep_for(200ms); // anything that should not have come would be here by now
    EXPECT_EQ(PacketsAfter(pad, start), expected);
    // Settings reach the gamepad's state and come back through the next query.
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_OPTIONS, 1));
    unsigned char options[16] = {};
    ASSERT_GE(SPP_GetOptions(0, options, sizeof options), 6);
    EXPECT_EQ(options[0], 30);
    EXPECT_EQ(options[1], FUNC_TURBO);
    EXPECT_EQ(options[2], 0x81);
    EXPECT_EQ(options[5], 7);
}

TEST_F(CtlManager, TracedTableBuildersReadOnlyTheBytesGiven)
{
    // Under AddressSanitizer a trace line that showed two bytes of a one-byte table
    // would read past this exact-size buffer.
    fs::path traceRoot = m_dir / "prog";
    fs::create_directories(traceRoot / "Trace");
    SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0");
    padsim::CPadSim& pad = AddPad(1);
    DiscoverConnected(1);
    ASSERT_TRUE(WaitCached(0));
    ASSERT_TRUE(pad.WaitForCommand(CMD_SET_INDEX, 1, kWait)); // the last packet of the acceptance
    size_t start = pad.Packets().size();
    auto one = std::make_unique<unsigned char[]>(1);
    one[0] = 7;
    SPP_AddButtonSwapCmd(0, one.get(), 1);
    SPP_AddButtonVibrationCmd(0, one.get(), 1);
    ASSERT_TRUE(pad.WaitForPackets(start + 2, kWait));
    EXPECT_EQ(PacketsAfter(pad, start), (std::vector<padsim::Bytes>{{0xAF, 1, 7}, {0xAD, 1, 7}}));
}

// The line each builder leaves in the detailed trace, named after its operation, with the
// values as the gamepad gets them and no more of a table than was given.
TEST_F(CtlManager, BuildersTraceTheirLinesInTheDetailedTrace)
{
    ASSERT_EQ(setenv("TAVRO_CTL_TRACE_DETAIL", "1", 1), 0);
    const fs::path traceRoot = StartLibraryTrace(m_dir.FsPath());
    unsetenv("TAVRO_CTL_TRACE_DETAIL");
    unsigned char aucVibration[] = {9, 8, 7};
    unsigned char aucSwap[] = {7};
    SPP_AddVibrationCmd(0, 100, 255);
    SPP_AddOptionCmd(0, FUNC_TURBO, 0x81);
    SPP_AddOption2Cmd(0, FUNC_SNIPER, 0x12);
    SPP_AddSleepGuardTimeCmd(0, 30);
    SPP_AddLEDBrightnessCmd(0, 0xA0);
    SPP_AddCalibrationCmd(0, CALIB_RIGHT_TRIGGER, CALIB_ACTION_SAVE);
    SPP_AddButtonVibrationCmd(0, aucVibration, sizeof aucVibration);
    SPP_AddButtonSwapCmd(0, aucSwap, sizeof aucSwap);
    SPP_AddButtonSwapCmd(0, aucSwap, MAX_BUTTON_TABLE_LEN); // refused: no line
    SPP_AddCmd(0, CMD_GET_OPTIONS);
    const std::string text = StopLibraryTrace(traceRoot);

    const std::pair<const char*, const char*> lines[] = {
        {"AddVibrationCmd", "Add vibration Command-1 1 [0x02:0x05]"},
        {"AddOptionCmd", "Add Option Command-1 1 [Type: 0x03]"},
        {"AddOption2Cmd", "Add Option 2 Command-1 1 [Type: 0x05]"},
        {"AddSleepGuardTimeCmd", "Add Sleep Command-1 1 [Value: 0x1e]"},
        {"AddLEDBrightnessCmd", "Add Brignthness Command-1 1 [Value: 0xa0]"},
        {"AddCalibrationCmd", "Add Calibration Command-1 1 [Target: 0x06]"},
        {"AddButtonVibrationCmd", "Add Button Vibration 1 [Value: 0x09 0x08, Len:3]"},
        {"AddButtonSwapCmd", "Add Button swap 1 [Value: 0x07, Len:1]"},
        {"AddCmd", "Add custom Command-1 1 [a2]"},
    };
    for (const auto& [szFunc, szText] : lines) {
        // "CInterfaceManager::<operation>:<source line>: <text>"
        const std::string strFunc = std::string("CInterfaceManager::") + szFunc + ":";
        const size_t uiAt = text.find(strFunc);
        ASSERT_NE(uiAt, std::string::npos) << szFunc << "\n" << text;
        const std::string strLine = text.substr(uiAt, text.find_first_of("\r\n", uiAt) - uiAt);
        const size_t uiText = strLine.find(": ");
        ASSERT_NE(uiText, std::string::npos) << strLine;
        EXPECT_EQ(strLine.substr(uiText + 2), szText) << strLine;
        EXPECT_EQ(text.find(strFunc, uiAt + 1), std::string::npos) << szFunc << " traced twice\n" << text;
    }
}

TEST_F(CtlManager, DeletingAnEmptySlotStillReportsIt)
{
    SPP_AddDeleteCmd(2);
    SPP_AddDeleteCmd(255);
    SPP_AddDeleteCmd(2);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 3));
    EXPECT_EQ(EventRecorder::Take(), (std::vector<RecordedEvent>{{2, SPP_EVENT_DISCONNECTED, 0},
                                                             {255, SPP_EVENT_DISCONNECTED, 0},
                                                             {2, SPP_EVENT_DISCONNECTED, 0}}));
}

TEST_F(CtlManager, LinkDropIsReportedAsDisconnectedWithoutACall)
{
    padsim::CPadSim& a = AddPad(1);
    AddPad(2);
    DiscoverConnected(2);
    ASSERT_TRUE(WaitCached(0));
    a.Stop(); // the gamepad is switched off: no listener to reconnect to either
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_DISCONNECTED), (std::vector<RecordedEvent>{{0, SPP_EVENT_DISCONNECTED, 0}}));
    EXPECT_EQ(SPP_GetBattery(0), 0);
    EXPECT_EQ(SPP_GetStatus(0, nullptr), SPP_STATE_NO_DEVICE);
    EXPECT_EQ(SPP_GetMode(1), PAD_MODE_WINDOWS);

    // The freed slot is the one the next discovery fills.
    a.Start(m_dir.Path());
    DiscoverConnected(1);
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).back().ucSlot, 0);
}


// A gamepad leaves and another takes its slot before the caller has heard of the leave: what
// the caller queued for the slot meanwhile was meant for the one that left. A leave in one slot
// keeps nothing from reaching the gamepads of the others.
struct SlotLeaveCase {
    const char* szName;
    unsigned char ucLeaving;   // the slot whose gamepad leaves
    unsigned char ucAddressed; // the slot the caller's commands are for
};

void PrintTo(const SlotLeaveCase& c, std::ostream* os)
{
    *os << c.szName;
}

class CtlSlotLeave : public CtlManager, public ::testing::WithParamInterface<SlotLeaveCase> {};

TEST_P(CtlSlotLeave, ACommandQueuedAsAGamepadLeavesReachesOnlyTheGamepadItWasQueuedFor)
{
    const SlotLeaveCase& c = GetParam();
    const fs::path traceRoot = StartLibraryTrace(m_dir.FsPath());
    const int iPads = std::max(c.ucLeaving, c.ucAddressed) + 1;
    for (int i = 1; i <= iPads; ++i)
        AddPad(i);
    DiscoverConnected(static_cast<size_t>(iPads));
    // Which pad the discovery put where: each was told its slot.
    std::vector<padsim::CPadSim*> bySlot(MAX_GAMEPADS, nullptr);
    for (auto& pad : m_pads) {
        ASSERT_TRUE(pad->WaitForCommand(CMD_SET_INDEX, 1, kWait));
        for (const auto& p : pad->Packets()) {
            if (p.bytes.size() == 2 && p.bytes[0] == CMD_SET_INDEX && p.bytes[1] < MAX_GAMEPADS)
                bySlot[p.bytes[1]] = pad.get();
        }
    }
    for (int slot = 0; slot < iPads; ++slot) {
        ASSERT_NE(bySlot[slot], nullptr) << "slot " << slot;
        ASSERT_TRUE(WaitCached(static_cast<unsigned char>(slot)));
    }

    // The manager is held inside an event while the gamepad leaves and the caller queues, so
    // the leave's deletion and the caller's records wait in the queue together.
    constexpr unsigned char kHoldSlot = 197;
    std::mutex mutex;
    std::condition_variable cond;
    bool bHeld = false;
    bool bReleased = false;
    EventRecorder::SetHook([&](const RecordedEvent& e) {
        if (e.ucSlot != kHoldSlot || e.ucEvent != SPP_EVENT_DISCONNECTED)
            return;
        std::unique_lock<std::mutex> lock(mutex);
        bHeld = true;
        cond.notify_all();
        cond.wait(lock, [&] { return bReleased; });
    });
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        bReleased = true;
        cond.notify_all();
    };
    SPP_AddDeleteCmd(kHoldSlot);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(cond.wait_for(lock, kWait, [&] { return bHeld; }));
    }
    bySlot[c.ucLeaving]->Stop();
    // Its worker has ended, and so has queued the slot's deletion.
    if (!WaitUntil([&] { return ThreadsBeginning("SPP_TH_") == iPads - 1; })) {
        release();
        FAIL() << "the worker of the gamepad that left did not end";
    }
    padsim::CPadSim& newcomer = AddPad(iPads + 1);
    SPP_DiscoverTAVRO();
    SPP_AddLEDBrightnessCmd(c.ucAddressed, 9);
    release();
    EventRecorder::SetHook(nullptr);

    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, static_cast<size_t>(iPads) + 1));
    std::vector<RecordedEvent> slotEvents;
    for (const RecordedEvent& e : EventRecorder::Take()) {
        if (e.ucSlot == c.ucLeaving && (e.ucEvent == SPP_EVENT_CONNECTED || e.ucEvent == SPP_EVENT_DISCONNECTED))
            slotEvents.push_back(e);
    }
    EXPECT_EQ(slotEvents, (std::vector<RecordedEvent>{{c.ucLeaving, SPP_EVENT_CONNECTED, 0},
                                                      {c.ucLeaving, SPP_EVENT_DISCONNECTED, 0},
                                                      {c.ucLeaving, SPP_EVENT_CONNECTED, 0}}))
        << "the newcomer took the slot that was left";
    ASSERT_TRUE(newcomer.IsConnected());
    bySlot[c.ucLeaving] = &newcomer;
    // What the caller queues once it knows the slot's new gamepad reaches it, and in queue order
    // after anything the first record could have put before it.
    SPP_AddLEDBrightnessCmd(c.ucAddressed, 4);
    const bool bStale = c.ucLeaving == c.ucAddressed;
    const std::vector<padsim::Bytes> expected =
        bStale ? std::vector<padsim::Bytes>{{CMD_SET_LED_BRIGHTNESS, 4}}
               : std::vector<padsim::Bytes>{{CMD_SET_LED_BRIGHTNESS, 9}, {CMD_SET_LED_BRIGHTNESS, 4}};
    padsim::CPadSim& target = *bySlot[c.ucAddressed];
    ASSERT_TRUE(target.WaitForCommand(CMD_SET_LED_BRIGHTNESS, expected.size(), kWait));
    std::vector<padsim::Bytes> leds;
    for (const auto& p : target.Packets()) {
        if (p.bytes.front() == CMD_SET_LED_BRIGHTNESS)
            leds.push_back(p.bytes);
    }
    EXPECT_EQ(leds, expected);
    const std::string text = StopLibraryTrace(traceRoot);
    if (bStale) {
        const std::string line = "Command dropped: queued for " + std::to_string(c.ucAddressed + 1) + " before its gamepad left";
        EXPECT_NE(text.find(line), std::string::npos) << text;
    } else {
        EXPECT_EQ(text.find("Command dropped"), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CtlSlotLeave,
    ::testing::Values(SlotLeaveCase{"own_slot_0", 0, 0}, SlotLeaveCase{"own_slot_1", 1, 1},
                      SlotLeaveCase{"own_slot_2", 2, 2}, SlotLeaveCase{"own_slot_3", 3, 3},
                      SlotLeaveCase{"slot_0_left_command_for_slot_2", 0, 2}),
    [](const ::testing::TestParamInfo<SlotLeaveCase>& info) { return std::string(info.param.szName); });

TEST_F(CtlManager, FirmwareUpgradeThroughTheQueue)
{
    padsim::CPadSim& pad = AddPad(1);
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 1000;
    upgrade.verdict = {{CMD_UPGRADE_ENDTAG}, {CMD_UPGRADE_SUCCESS}};
    pad.SetUpgrade(upgrade);
    DiscoverConnected(1);

    std::vector<unsigned char> image(1000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<unsigned char>(i * 7 + 3);
    fs::path file = m_dir / "R7_GamepadImage.dat";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

    std::wstring missing = (m_dir.FsPath() / "missing.dat").wstring();
    SPP_AddUpgradeCmd(0, missing); // refused at once: nothing is queued for the gamepad
    std::wstring path = file.wstring();
    SPP_AddUpgradeCmd(0, path);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_UPGRADE_STATUS, 4));
    ASSERT_TRUE(pad.WaitForImages(1, kWait));
    EXPECT_EQ(pad.Image(), padsim::Bytes(image.begin(), image.end()));

    std::vector<int> statuses, percents;
    for (const RecordedEvent& e : EventRecorder::Take()) {
        if (e.ucEvent == SPP_EVENT_UPGRADE_STATUS)
            statuses.push_back(e.iValue);
        if (e.ucEvent == SPP_EVENT_UPGRADE_PERCENT)
            percents.push_back(e.iValue);
        if (e.ucEvent == SPP_EVENT_UPGRADE_STATUS || e.ucEvent == SPP_EVENT_UPGRADE_PERCENT) {
            EXPECT_EQ(e.ucSlot, 0);
        }
    }
    EXPECT_EQ(statuses, (std::vector<int>{UPGRADE_STATUS_FAIL, UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED,
                                          UPGRADE_STATUS_SUCCESS}));
    EXPECT_EQ(percents, (std::vector<int>{51, 100}));
    int percent = 0;
    EXPECT_EQ(SPP_GetStatus(0, &percent), SPP_STATE_UPGRADE_SENT);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(pad.ImagesCompleted(), 1u);
    size_t starts = 0;
    for (const auto& p : pad.Packets())
        starts += p.bytes == padsim::Bytes{CMD_UPGRADE_START};
    EXPECT_EQ(starts, 1u);
}

// The event says only that an upgrade failed; the trace, at its default level, says why.
TEST_F(CtlManager, UpgradeFailuresLeaveTheirCauseInTheDefaultTrace)
{
    const fs::path traceRoot = StartLibraryTrace(m_dir.FsPath());
    padsim::CPadSim& pad = AddPad(1);
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 600;
    upgrade.verdict = {{CMD_PARTITION_VERIFY_FAIL}};
    pad.SetUpgrade(upgrade);
    DiscoverConnected(1);

    fs::path file = m_dir / "R7_GamepadImage.dat";
    std::ofstream(file, std::ios::binary) << std::string(600, '\x5A');
    std::wstring missing = (m_dir.FsPath() / "missing.dat").wstring();
    SPP_AddUpgradeCmd(0, missing);
    std::wstring path = file.wstring();
    SPP_AddUpgradeCmd(0, path);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_UPGRADE_STATUS, 3));
    std::vector<int> statuses;
    for (const RecordedEvent& e : EventRecorder::Take()) {
        if (e.ucEvent == SPP_EVENT_UPGRADE_STATUS)
            statuses.push_back(e.iValue);
    }
    EXPECT_EQ(statuses, (std::vector<int>{UPGRADE_STATUS_FAIL, UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));

    const std::string text = StopLibraryTrace(traceRoot);
    for (const char* szCause : {"Upgrade failed: image unusable", "Upgrade failed: partition verify fail"})
        EXPECT_NE(text.find(szCause), std::string::npos) << szCause << "\n" << text;
}

// Every road of an upgrade ends in a verdict the caller sees, on the library's own clock: a gamepad
// that stops reading inside the image but keeps its link, one that answers the whole image with an
// error header, one that never answers the start. All three at once, so that the send time-out is
// waited for once.
TEST_F(CtlManager, EveryUpgradeEndsInAVerdictTheCallerSees)
{
    const fs::path traceRoot = StartLibraryTrace(m_dir.FsPath());
    struct Road {
        const char* szVersion;
        padsim::UpgradeConfig stUpgrade;
        bool bSilentStart;
        std::vector<int> vecStatuses;
        XQK_SPP_STATE eState;
        const char* szCause;
        const char* szWhere; // the code that printed the cause
        size_t uiImageSize;
    };
    padsim::UpgradeConfig stalling;
    stalling.imageSize = 512 * 1024; // more than the host's socket holds
    stalling.stallAfter = 2048;
    padsim::UpgradeConfig errorHeader;
    errorHeader.imageSize = 600;
    errorHeader.verdict = {{CMD_ERROR_HEADER}};
    padsim::UpgradeConfig healthy;
    healthy.imageSize = 700;
    const Road roads[] = {
        // The cut image's link is given up, and with it the slot.
        {"190011", stalling, false, {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}, SPP_STATE_NO_DEVICE,
         "Upgrade failed: send time-out", "CInterfaceSPP::Run:", stalling.imageSize},
        {"190012", errorHeader, false, {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}, SPP_STATE_UPGRADE_SENT,
         "Upgrade failed: error header", "CInterfaceSPP::ProcessRecvData:", errorHeader.imageSize},
        {"190013", healthy, true, {UPGRADE_STATUS_FAIL}, SPP_STATE_UPGRADE_FAIL,
         "Upgrade failed: time-out, the gamepad did not answer the start", "CInterfaceSPP::Run:", healthy.imageSize},
    };
    std::vector<padsim::CPadSim*> pads;
    for (const Road& road : roads) {
        padsim::CPadSim& pad = AddPad(static_cast<int>(pads.size()) + 1);
        pad.SetVersion(road.szVersion);
        pad.SetUpgrade(road.stUpgrade);
        if (road.bSilentStart) {
            padsim::CommandScript silent;
            silent.silent = true;
            silent.times = 1;
            pad.SetScript(CMD_UPGRADE_START, silent);
        }
        pads.push_back(&pad);
    }
    DiscoverConnected(std::size(roads));

    auto slotOf = [](const char* szVersion) {
        for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot) {
            const char* szText = SPP_GetVersion(slot);
            if (szText != nullptr && std::string(szText) == szVersion)
                return static_cast<int>(slot);
        }
        return -1;
    };
    auto statusesOf = [](int slot) {
        std::vector<int> statuses;
        for (const RecordedEvent& e : EventRecorder::Of(SPP_EVENT_UPGRADE_STATUS))
            if (e.ucSlot == slot)
                statuses.push_back(e.iValue);
        return statuses;
    };
    std::vector<int> slots;
    std::vector<std::wstring> paths;
    for (size_t i = 0; i < std::size(roads); ++i) {
        slots.push_back(slotOf(roads[i].szVersion));
        ASSERT_GE(slots.back(), 0) << roads[i].szVersion;
        fs::path file = m_dir / ("image" + std::to_string(i) + ".dat");
        std::vector<unsigned char> image = UpgradeImage(roads[i].uiImageSize);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        paths.push_back(file.wstring());
    }
    EventRecorder::Clear();
    for (size_t i = 0; i < std::size(roads); ++i)
        SPP_AddUpgradeCmd(static_cast<unsigned char>(slots[i]), paths[i]);
    // The socket backs up within a few seconds of chunks, then the send time-out runs.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(slots.begin(), slots.end(), [&](int slot) {
                std::vector<int> statuses = statusesOf(slot);
                return std::find(statuses.begin(), statuses.end(), UPGRADE_STATUS_FAIL) != statuses.end();
            });
        },
        60s));
    for (size_t i = 0; i < std::size(roads); ++i) {
        SCOPED_TRACE(roads[i].szCause);
        if (roads[i].eState == SPP_STATE_NO_DEVICE) {
            EXPECT_TRUE(EventRecorder::WaitForEvent(
                {static_cast<unsigned char>(slots[i]), SPP_EVENT_DISCONNECTED, 0}, kWait));
        }
        EXPECT_EQ(statusesOf(slots[i]), roads[i].vecStatuses);
        EXPECT_EQ(SPP_GetStatus(static_cast<unsigned char>(slots[i]), nullptr), roads[i].eState);
    }

    // After a start that was never answered a new one is taken, and this time it is answered.
    const size_t last = std::size(roads) - 1;
    SPP_AddUpgradeCmd(static_cast<unsigned char>(slots[last]), paths[last]);
    ASSERT_TRUE(EventRecorder::WaitForEvent({static_cast<unsigned char>(slots[last]), SPP_EVENT_UPGRADE_STATUS,
                                             UPGRADE_STATUS_SUCCESS},
                                            kWait));
    EXPECT_EQ(pads[last]->ImagesCompleted(), 1u);
    for (size_t i = 0; i < last; ++i)
        EXPECT_EQ(statusesOf(slots[i]), roads[i].vecStatuses) << "a failure was reported again";

    // Each line names the code that printed it, so that a reader of the log is sent to it.
    const std::string text = StopLibraryTrace(traceRoot);
    auto lineWith = [&text](const std::string& strPart) {
        const size_t at = text.find(strPart);
        if (at == std::string::npos)
            return std::string();
        const size_t begin = text.rfind('\n', at);
        return text.substr(begin == std::string::npos ? 0 : begin + 1, text.find('\n', at) - begin);
    };
    for (const Road& road : roads)
        EXPECT_NE(lineWith(road.szCause).find(road.szWhere), std::string::npos) << road.szCause << "\n" << text;
    EXPECT_NE(lineWith("Link closed after the failed transfer").find("CInterfaceSPP::Run:"), std::string::npos) << text;
}

std::vector<int> EventValuesOf(unsigned char ucEvent, int iSlot)
{
    std::vector<int> values;
    for (const RecordedEvent& e : EventRecorder::Of(ucEvent))
        if (e.ucSlot == iSlot)
            values.push_back(e.iValue);
    return values;
}

std::wstring WriteUpgradeImage(const fs::path& file, size_t size)
{
    std::vector<unsigned char> image = UpgradeImage(size);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return file.wstring();
}

// A gamepad that answers an error while its image is still coming in has refused that image:
// the transfer ends there, as a failure, whatever the gamepad says after it on that link.
TEST_F(CtlManager, AnErrorAnswerDuringTheImageEndsTheTransferAsAFailure)
{
    const fs::path traceRoot = StartLibraryTrace(m_dir.FsPath());
    constexpr size_t kImageSize = 16 * 1024;
    struct Row {
        const char* szVersion;
        size_t uiAfter;                   // image bytes the gamepad has read when it answers
        std::vector<padsim::Bytes> answer; // then the gamepad reads on, and ends with 97 95
        const char* szCause;
    };
    const Row rows[] = {
        {"190021", 1024, {{CMD_ERROR_HEADER}}, "Upgrade failed: error header"},
        {"190022", kImageSize / 2, {{CMD_ERROR_HEADER}}, "Upgrade failed: error header"},
        {"190023", kImageSize / 2, {{CMD_PARTITION_VERIFY_FAIL}}, "Upgrade failed: partition verify fail"},
        {"190024", kImageSize / 2, {{CMD_ERROR_HEADER}, {CMD_UPGRADE_ENDTAG}, {CMD_UPGRADE_SUCCESS}},
         "Upgrade failed: error header"},
    };
    std::vector<std::pair<std::string, padsim::UpgradeConfig>> vecPads;
    for (const Row& row : rows) {
        padsim::UpgradeConfig upgrade;
        upgrade.imageSize = kImageSize;
        upgrade.interjectAfter = row.uiAfter;
        upgrade.interjection = row.answer;
        vecPads.emplace_back(row.szVersion, upgrade);
    }
    const std::vector<int> slots = DiscoverUpgradePads(vecPads);
    ASSERT_TRUE(std::none_of(slots.begin(), slots.end(), [](int slot) { return slot < 0; }));
    std::wstring path = WriteUpgradeImage(m_dir / "image.dat", kImageSize);
    EventRecorder::Clear();
    for (int slot : slots)
        SPP_AddUpgradeCmd(static_cast<unsigned char>(slot), path);
    // The link given up ends the slot of a gamepad the discovery found: it comes back with the next.
    for (int slot : slots)
        ASSERT_TRUE(EventRecorder::WaitForEvent({static_cast<unsigned char>(slot), SPP_EVENT_DISCONNECTED, 0}, kWait))
            << "slot " << slot;

    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].szVersion);
        EXPECT_EQ(EventValuesOf(SPP_EVENT_UPGRADE_STATUS, slots[i]),
                  (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
        std::vector<int> percents = EventValuesOf(SPP_EVENT_UPGRADE_PERCENT, slots[i]);
        EXPECT_TRUE(percents.empty() || percents.back() < 100) << "the whole image was reported sent";
        EXPECT_EQ(SPP_GetStatus(static_cast<unsigned char>(slots[i]), nullptr), SPP_STATE_NO_DEVICE);
        EXPECT_TRUE(m_pads[i]->WaitForDisconnect(kWait));
        EXPECT_EQ(m_pads[i]->ImagesCompleted(), 0u) << "chunks went on after the gamepad's answer";
        EXPECT_LT(m_pads[i]->Image().size(), kImageSize);
    }
    const std::string text = StopLibraryTrace(traceRoot);
    for (const Row& row : rows)
        EXPECT_NE(text.find(row.szCause), std::string::npos) << row.szCause << "\n" << text;
}

// Bytes the socket has taken have not reached the gamepad yet: a gamepad that stops reading when
// less is left than the socket holds fails the transfer the send time-out after it stopped, and
// the whole image is not reported sent before it was read. A gamepad that reads to the end
// succeeds beside them.
TEST_F(CtlManager, AStallNearTheImagesEndFailsTheSendTimeOutAfterTheLastByteRead)
{
    constexpr size_t kImageSize = 32 * 1024;
    struct Row {
        const char* szVersion;
        size_t uiLeft; // unread when the gamepad stops; 0 reads it all
    };
    const Row rows[] = {{"190031", 300}, {"190032", 12 * 1024}, {"190033", 21 * 1024}, {"190034", 0}};
    std::vector<std::pair<std::string, padsim::UpgradeConfig>> vecPads;
    for (const Row& row : rows) {
        padsim::UpgradeConfig upgrade;
        upgrade.imageSize = kImageSize;
        upgrade.stallAfter = row.uiLeft == 0 ? 0 : kImageSize - row.uiLeft;
        vecPads.emplace_back(row.szVersion, upgrade);
    }
    const std::vector<int> slots = DiscoverUpgradePads(vecPads);
    ASSERT_TRUE(std::none_of(slots.begin(), slots.end(), [](int slot) { return slot < 0; }));
    std::wstring path = WriteUpgradeImage(m_dir / "image.dat", kImageSize);
    using Clock = std::chrono::steady_clock;
    std::mutex timesMutex;
    std::vector<Clock::time_point> failed(MAX_GAMEPADS);
    EventRecorder::Clear();
    EventRecorder::SetHook([&](const RecordedEvent& e) {
        if (e.ucEvent == SPP_EVENT_UPGRADE_STATUS && e.iValue == UPGRADE_STATUS_FAIL && e.ucSlot < MAX_GAMEPADS) {
            std::lock_guard<std::mutex> lock(timesMutex);
            failed[e.ucSlot] = Clock::now();
        }
    });
    for (int slot : slots)
        SPP_AddUpgradeCmd(static_cast<unsigned char>(slot), path);

    // When each gamepad read its last byte, seen from here a little late at most.
    std::vector<Clock::time_point> stopped(std::size(rows));
    const auto deadline = Clock::now() + 60s;
    for (size_t done = 0; done < std::size(rows) && Clock::now() < deadline;) {
        done = 0;
        for (size_t i = 0; i < std::size(rows); ++i) {
            if (stopped[i] == Clock::time_point() && m_pads[i]->Image().size() >= kImageSize - rows[i].uiLeft)
                stopped[i] = Clock::now();
            done += stopped[i] != Clock::time_point();
        }
        std::this_thread::sleep_for(2ms);
    }
    for (size_t i = 0; i + 1 < std::size(rows); ++i)
        EXPECT_TRUE(EventRecorder::WaitForEvent(
            {static_cast<unsigned char>(slots[i]), SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL}, 30s))
            << rows[i].szVersion;
    const size_t healthy = std::size(rows) - 1;
    ASSERT_TRUE(EventRecorder::WaitForEvent(
        {static_cast<unsigned char>(slots[healthy]), SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS}, kWait));

    for (size_t i = 0; i < healthy; ++i) {
        SCOPED_TRACE(rows[i].szVersion);
        ASSERT_NE(stopped[i], Clock::time_point());
        Clock::time_point failedAt;
        {
            std::lock_guard<std::mutex> lock(timesMutex);
            failedAt = failed[static_cast<size_t>(slots[i])];
        }
        ASSERT_NE(failedAt, Clock::time_point());
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(failedAt - stopped[i]);
        std::printf("%zu B left: failed %lld ms after the last byte read\n", rows[i].uiLeft,
                    static_cast<long long>(after.count()));
        EXPECT_GE(after, 4500ms) << "failed before the send time-out had passed";
        EXPECT_LT(after, 15s);
        EXPECT_EQ(EventValuesOf(SPP_EVENT_UPGRADE_STATUS, slots[i]),
                  (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
        std::vector<int> percents = EventValuesOf(SPP_EVENT_UPGRADE_PERCENT, slots[i]);
        EXPECT_TRUE(percents.empty() || percents.back() < 100) << "the whole image was reported sent";
        EXPECT_TRUE(EventRecorder::WaitForEvent({static_cast<unsigned char>(slots[i]), SPP_EVENT_DISCONNECTED, 0},
                                                kWait));
        EXPECT_EQ(m_pads[i]->Image().size(), kImageSize - rows[i].uiLeft);
    }
    EXPECT_EQ(EventValuesOf(SPP_EVENT_UPGRADE_STATUS, slots[healthy]),
              (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_SUCCESS}));
    EXPECT_EQ(EventValuesOf(SPP_EVENT_UPGRADE_PERCENT, slots[healthy]).back(), 100);
    int percent = 0;
    EXPECT_EQ(SPP_GetStatus(static_cast<unsigned char>(slots[healthy]), &percent), SPP_STATE_UPGRADE_SENT);
    EXPECT_EQ(percent, 100);
    const std::vector<unsigned char> image = UpgradeImage(kImageSize);
    EXPECT_EQ(m_pads[healthy]->Image(), padsim::Bytes(image.begin(), image.end()));
}

// A gamepad that refused the start and then agrees unasked starts nothing: the caller was told
// the upgrade failed, and no image goes out.
TEST_F(CtlManager, AnAgreementAfterARefusalStartsNoTransfer)
{
    padsim::CPadSim& pad = AddPad(1);
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 2048;
    upgrade.startStatus = 1;
    upgrade.agreeAfterRefusal = 1500ms;
    pad.SetUpgrade(upgrade);
    DiscoverConnected(1);
    std::wstring path = WriteUpgradeImage(m_dir / "image.dat", upgrade.imageSize);
    EventRecorder::Clear();
    SPP_AddUpgradeCmd(0, path);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, kWait));
    ASSERT_TRUE(pad.WaitForUnaskedAgreements(1, kWait));
    // A transfer it started would be under way within a few of the worker's turns.
    const auto window = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < window && pad.Image().empty() && EventRecorder::Of(SPP_EVENT_UPGRADE_PERCENT).empty())
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(EventValuesOf(SPP_EVENT_UPGRADE_STATUS, 0), std::vector<int>{UPGRADE_STATUS_FAIL});
    EXPECT_TRUE(EventRecorder::Of(SPP_EVENT_UPGRADE_PERCENT).empty());
    EXPECT_TRUE(pad.Image().empty()) << pad.Image().size() << " image bytes went out";
    EXPECT_EQ(SPP_GetStatus(0, nullptr), SPP_STATE_UPGRADE_REQUEST);
}

// Watches the simulation folder for the inquiry's reads of it: each pass lists the folder once.
class FolderReads {
public:
    explicit FolderReads(const std::string& strFolder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_iWatch(m_fd.Valid() ? inotify_add_watch(m_fd.Get(), strFolder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) : -1)
    {
    }
    bool Valid() const { return m_iWatch >= 0; }
    // Waits until the folder has been listed and closed uiCount times in all.
    bool WaitListed(size_t uiCount, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Drain(), m_uiClosed < uiCount) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd stPoll{m_fd.Get(), POLLIN, 0};
            ::poll(&stPoll, 1, static_cast<int>(left.count()));
        }
        return true;
    }
    size_t Opened()
    {
        Drain();
        return m_uiOpened;
    }

private:
    void Drain()
    {
        alignas(inotify_event) char acBuffer[4096];
        for (;;) {
            const ssize_t iRead = ::read(m_fd.Get(), acBuffer, sizeof acBuffer);
            if (iRead <= 0)
                return;
            for (ssize_t i = 0; i < iRead;) {
                const auto* pEvent = reinterpret_cast<const inotify_event*>(acBuffer + i);
                // The folder itself, not a file in it.
                if (pEvent->len == 0 && (pEvent->mask & IN_ISDIR) != 0) {
                    m_uiOpened += (pEvent->mask & IN_OPEN) != 0;
                    m_uiClosed += (pEvent->mask & IN_CLOSE_NOWRITE) != 0;
                }
                i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
            }
        }
    }

    tavro::platform::CUniqueFd m_fd;
    int m_iWatch;
    size_t m_uiOpened = 0;
    size_t m_uiClosed = 0;
};

class CtlPauseClose : public CtlManager, public ::testing::WithParamInterface<int> {};

// With no gamepad in range the discovery pauses half a second before it inquires afresh; a close
// in that pause ends it at once, and no fresh inquiry follows.
TEST_P(CtlPauseClose, ACloseInTheDiscoverysPauseEndsItAtOnce)
{
    const auto intoPause = std::chrono::milliseconds(GetParam());
    FolderReads reads(m_dir.Path());
    ASSERT_TRUE(reads.Valid());
    SPP_DiscoverTAVRO();
    ASSERT_TRUE(reads.WaitListed(1, kWait)) << "the first pass never read the folder";
    const auto listed = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(listed + intoPause);
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(SPP_ClsoeManager());
    const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closing);
    std::printf("close %lld ms into the pause took %lld ms\n", static_cast<long long>(intoPause.count()),
                static_cast<long long>(latency.count()));
    EXPECT_EQ(reads.Opened(), 1u) << "a fresh inquiry ran after the close";
    // The rest of the pause is 200 ms or more.
    EXPECT_LT(latency, 150ms) << "the close waited out the pause";
}

INSTANTIATE_TEST_SUITE_P(Moments, CtlPauseClose, ::testing::Values(100, 300),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_ms_into_the_pause";
                         });

TEST_F(CtlManager, UpdateConnectsTheGamepadReportingThatSlotOnly)
{
    padsim::CPadSim& pad = AddPad(1);
    pad.SetIndex(2); // the gamepad remembers slot 2
    SPP_AddUpdateCmd(5);  // beyond the table: nothing
    SPP_AddUpdateCmd(1);  // slot 1: the gamepad reports another one
    SPP_AddUpdateCmd(2);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, 1));
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED), (std::vector<RecordedEvent>{{2, SPP_EVENT_CONNECTED, 0}}));
    EXPECT_EQ(SPP_GetDeviceID(2), 2);
    EXPECT_EQ(SPP_GetDeviceID(5), 0);
    // Not host-assigned: the gamepad is not told a slot.
    for (const auto& p : pad.Packets()) {
        EXPECT_NE(p.bytes.front(), CMD_SET_INDEX);
    }
}

// A gamepad asked for by its slot and refused for Android mode is reported under that slot,
// each of the four.
class CtlUpdateRefusal : public CtlManager, public ::testing::WithParamInterface<int> {};

TEST_P(CtlUpdateRefusal, AnAndroidModeGamepadIsReportedInTheSlotAskedFor)
{
    const auto slot = static_cast<unsigned char>(GetParam());
    padsim::CPadSim& pad = AddPad(1);
    pad.SetIndex(slot);
    pad.SetMode(PAD_MODE_ANDROID);
    SPP_AddUpdateCmd(slot);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_INVALID_MODE, 1));
    EXPECT_EQ(EventRecorder::Take(), (std::vector<RecordedEvent>{{slot, SPP_EVENT_INVALID_MODE, 0}}));
    EXPECT_TRUE(pad.WaitForDisconnect(kWait));
}

INSTANTIATE_TEST_SUITE_P(Slots, CtlUpdateRefusal, ::testing::Range(0, MAX_GAMEPADS),
                         [](const ::testing::TestParamInfo<int>& info) { return "slot_" + std::to_string(info.param); });

TEST_F(CtlManager, SecondInitStartsNoSecondThread)
{
    EXPECT_TRUE(SPP_InitManager(Brand_TAVRO));
    EXPECT_EQ(ThreadsNamed("SPPInterfaceManger"), 1);
}

// The brand's type is part of the ABI: programs built against the earlier header pass it as this.
static_assert(std::is_same_v<std::underlying_type_t<Target_Brand>, unsigned int>);

// Any brand value is taken: one the library does not know adds no built-in names.
TEST_F(CtlManager, AnUnknownBrandIsTakenAsAnyOther)
{
    EXPECT_TRUE(SPP_ClsoeManager());
    EXPECT_TRUE(SPP_InitManager(static_cast<Target_Brand>(7)));
    EXPECT_EQ(ThreadsNamed("SPPInterfaceManger"), 1);
    EXPECT_TRUE(SPP_InitManager(static_cast<Target_Brand>(0xFFFFFFFFu)));
    AddPad(1);
    DiscoverConnected(1);
}

TEST_F(CtlManager, ADiscoveryConnectsABoundedNumberOfCandidates)
{
    for (int i = 1; i <= 10; ++i)
        AddPad(i);
    SPP_DiscoverTAVRO();
    SPP_AddDeleteCmd(200); // a marker behind the discovery
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 1));
    size_t tried = 0;
    for (auto& pad : m_pads)
        tried += pad->Connections() != 0;
    EXPECT_EQ(tried, 8u);
    EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).size(), 4u);
}

TEST_F(CtlManager, ShutdownCarriesOutQueuedDeletionsAndFreesTheRest)
{
    fs::path traceRoot = m_dir / "prog";
    fs::create_directories(traceRoot / "Trace");
    SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0");
    SPP_SetTraceInterface(true, traceRoot.c_str(), "Trace", "0.1.0"); // a second writer is not made
    ASSERT_TRUE(WaitUntil([] { return ThreadsNamed("TAVRO_ctl") != 0; }));
    std::this_thread::sleep_for(50ms); // a second thread, had one started, has named itself by now
    EXPECT_EQ(ThreadsNamed("TAVRO_ctl"), 1);
    AddPad(1);
    AddPad(2);
    AddPad(3);
    DiscoverConnected(3);
    // The program's order: deletions for what it shows, close, stop the trace.
    SPP_AddDeleteCmd(0);
    SPP_AddDeleteCmd(1);
    EXPECT_TRUE(SPP_ClsoeManager());
    SPP_StopTrace();
    std::vector<RecordedEvent> disconnected = EventRecorder::Of(SPP_EVENT_DISCONNECTED);
    EXPECT_EQ(disconnected, (std::vector<RecordedEvent>{{0, SPP_EVENT_DISCONNECTED, 0}, {1, SPP_EVENT_DISCONNECTED, 0}}));
    // Slot 2 was not deleted by the program, yet its connection is closed as well.
    for (auto& pad : m_pads)
        EXPECT_TRUE(pad->WaitForDisconnect(kWait));
    EXPECT_EQ(SPP_GetBattery(2), 0);
    EXPECT_TRUE(fs::exists(traceRoot / "Trace" / "TAVRO_ctl_log.txt"));
    EXPECT_EQ(ThreadsNamed("TAVRO_ctl"), 0);
    // Nothing more arrives once closed.
    size_t events = EventRecorder::Take().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(EventRecorder::Take().size(), events);
}

TEST_F(CtlManager, CloseFromTheManagersOwnEventDoesNotWaitForItself)
{
    AddPad(1);
    DiscoverConnected(1);
    std::atomic<bool> closed{false};
    EventRecorder::SetHook([&](const RecordedEvent& e) {
        if (e.ucEvent == SPP_EVENT_DISCONNECTED && !closed.exchange(true))
            SPP_ClsoeManager();
    });
    SPP_AddDeleteCmd(3);
    SPP_AddDeleteCmd(0);
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 2));
    EXPECT_TRUE(closed.load());
    EXPECT_TRUE(m_pads[0]->WaitForDisconnect(kWait));
    EventRecorder::SetHook(nullptr);
    // The manager can be started again afterwards.
    EXPECT_TRUE(SPP_InitManager(Brand_TAVRO));
    DiscoverConnected(1);
}

TEST_F(CtlManager, CommandsQueuedBeforeTheStartRunInOrder)
{
    EXPECT_TRUE(SPP_ClsoeManager());
    SPP_AddDeleteCmd(3);
    SPP_AddDeleteCmd(1);
    SPP_AddDeleteCmd(2);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(EventRecorder::Of(SPP_EVENT_DISCONNECTED).empty()) << "nothing runs while closed";
    // Closing carried the deletions out only when they were queued before it; these
    // wait for the next start.
    ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
    ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_DISCONNECTED, 3));
    std::vector<unsigned char> slots;
    for (const RecordedEvent& e : EventRecorder::Of(SPP_EVENT_DISCONNECTED))
        slots.push_back(e.ucSlot);
    EXPECT_EQ(slots, (std::vector<unsigned char>{3, 1, 2}));
}

// A program that ends without closing: unloading the library ends and frees what is left.
TEST(CtlManagerUnload, ExitWithoutCloseEndsTheConnections)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [] {
        alarm(60); // a hang at exit fails the test instead of stalling it
        static TempFolder folder; // std::exit skips locals; made before the gamepad, so removed after it
        if (folder.Path().empty())
            std::_Exit(3);
        const std::string& tmpl = folder.Path();
        setenv("TAVRO_BT_SIM", tmpl.c_str(), 1);
        static padsim::CPadSim pad(PadName(1), 0x0000A0000001ULL); // outlives the library's exit work
        if (!pad.Start(tmpl))
            std::_Exit(4);
        static std::atomic<int> connected{0};
        SPP_SetNotifyReturn([](unsigned char, unsigned char event, int) {
            if (event == SPP_EVENT_CONNECTED)
                ++connected;
            return 0;
        });
        fs::create_directories(fs::path(tmpl) / "Trace");
        SPP_SetTraceInterface(false, tmpl.c_str(), "Trace", "0.1.0");
        if (!SPP_InitManager(Brand_TAVRO))
            std::_Exit(5);
        SPP_DiscoverTAVRO();
        for (int i = 0; i < 1500 && connected == 0; ++i)
            std::this_thread::sleep_for(10ms);
        if (connected == 0)
            std::_Exit(6);
        std::exit(0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

// The trace switched off on the manager thread and on again on a gamepad's worker, at the same
// time, again and again: no freed writer is used and nothing hangs.
TEST_F(CtlManager, TraceStoppedAndStartedFromEventsOnTwoThreads)
{
    const std::string traceRoot = m_dir / "prog";
    fs::create_directories(fs::path(traceRoot) / "Trace");
    AddPad(1);
    DiscoverConnected(1);
    ASSERT_TRUE(WaitCached(0));
    std::atomic<int> starts{0}, stops{0};
    // Each round the two callbacks meet before they call, so that the calls overlap.
    std::mutex meetMutex;
    std::condition_variable meetCond;
    int arrived = 0;
    auto meet = [&] {
        std::unique_lock<std::mutex> lock(meetMutex);
        const int round = (++arrived + 1) / 2;
        meetCond.notify_all();
        meetCond.wait_for(lock, 500ms, [&] { return arrived >= 2 * round; });
    };
    EventRecorder::SetHook([&](const RecordedEvent& e) {
        if (e.ucEvent == SPP_EVENT_BATTERY && e.ucSlot == 0) {
            meet();
            std::this_thread::sleep_for(2ms); // while the stop is under way
            SPP_SetTraceInterface(true, traceRoot.c_str(), "Trace", "0.1.0");
            ++starts;
        } else if (e.ucEvent == SPP_EVENT_DISCONNECTED && e.ucSlot == kMarkerSlot) {
            // Lines still to write make the stop take a while, as in a busy session.
            for (int k = 0; k < 900; ++k)
                SPP_GetStatus(static_cast<unsigned char>(k), nullptr);
            meet();
            SPP_StopTrace();
            ++stops;
        }
    });
    constexpr int kRounds = 40;
    for (int i = 1; i <= kRounds; ++i) {
        SPP_AddCmd(0, CMD_GET_BATTERY);
        SPP_AddDeleteCmd(kMarkerSlot);
        ASSERT_TRUE(WaitUntil([&] { return starts.load() >= i && stops.load() >= i; })) << "round " << i << " hung";
    }
    EventRecorder::SetHook(nullptr);
    SPP_StopTrace();
    EXPECT_EQ(ThreadsNamed("TAVRO_ctl"), 0);
    EXPECT_TRUE(fs::exists(fs::path(traceRoot) / "Trace" / "TAVRO_ctl_log.txt"));
}

int EntriesOf(const char* folder)
{
    int count = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++count;
    return count;
}

// Bytes the program holds on the heap; what a sanitizer keeps of freed blocks is not counted.
long long LiveHeapBytes()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    return static_cast<long long>(mallinfo2().uordblks);
#endif
}

// A caller that traces each session (set the trace, start, use, close, stop) keeps descriptors,
// threads and memory flat: the stopped writer's log file, socket and thread go with it. Most
// sessions skip the manager's start, whose settle time would make a thousand take minutes; the
// writer lives the same life either way.
TEST(CtlTraceSessions, AThousandTracedSessionsKeepDescriptorsThreadsAndMemoryFlat)
{
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_EQ(setenv("TAVRO_BT_SIM", dir.Path().c_str(), 1), 0);
    const std::string traceRoot = dir / "prog";
    fs::create_directories(fs::path(traceRoot) / "Trace");
    auto session = [&](bool bRemote, bool bStartManager) {
        SPP_SetTraceInterface(bRemote, traceRoot.c_str(), "Trace", "0.1.0");
        if (bStartManager) {
            EXPECT_TRUE(SPP_InitManager(Brand_TAVRO));
        }
        SPP_GetStatus(0, nullptr); // a line from the caller's thread
        EXPECT_TRUE(SPP_ClsoeManager());
        SPP_StopTrace();
    };
    session(true, true); // the library's first use makes what it keeps for good
    const int iDescriptors = EntriesOf("/proc/self/fd");
    const int iThreads = EntriesOf("/proc/self/task");
    const long long llHeap = LiveHeapBytes();
    for (int i = 0; i < 1000; ++i)
        session(i % 2 == 0, i % 250 == 0);
    EXPECT_EQ(EntriesOf("/proc/self/fd"), iDescriptors);
    EXPECT_EQ(EntriesOf("/proc/self/task"), iThreads);
    // A writer kept per session would hold over a megabyte by now.
    EXPECT_LT(LiveHeapBytes() - llHeap, 256 * 1024);
    std::ifstream logFile(fs::path(traceRoot) / "Trace" / "TAVRO_ctl_log.txt", std::ios::binary);
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(log.str().find("Get Statis command"), std::string::npos);
    unsetenv("TAVRO_BT_SIM");
}

namespace {

// Keeps every thread that the calling thread makes from now on, and the calling thread itself,
// on one processor, so that a thread is often suspended in the middle of whatever it does while
// another runs; the threads' former processors are given back at the end.
class COneProcessor {
public:
    COneProcessor()
    {
        cpu_set_t stOne;
        if (::sched_getaffinity(0, sizeof m_stSaved, &m_stSaved) != 0)
            return;
        CPU_ZERO(&stOne);
        for (int i = 0; i < CPU_SETSIZE; ++i) {
            if (CPU_ISSET(i, &m_stSaved)) {
                CPU_SET(i, &stOne);
                break;
            }
        }
        m_bPinned = ::sched_setaffinity(0, sizeof stOne, &stOne) == 0;
    }
    ~COneProcessor()
    {
        if (m_bPinned)
            ::sched_setaffinity(0, sizeof m_stSaved, &m_stSaved);
    }
    COneProcessor(const COneProcessor&) = delete;
    COneProcessor& operator=(const COneProcessor&) = delete;

    bool Pinned() const { return m_bPinned; }

private:
    cpu_set_t m_stSaved{};
    bool m_bPinned = false;
};

} // namespace

// The trace stopped, and the manager closed, while other program threads are inside exports
// that print: a stopped writer is freed only once no export that may still hold it runs, which
// the sanitizer would see as a use after free. The threads share one processor, so the stop
// often comes while a print is half done.
TEST(CtlTraceSessions, AStopWhileOtherThreadsAreInsideExportsFreesNoWriterInUse)
{
    TempFolder dir;
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_EQ(setenv("TAVRO_BT_SIM", dir.Path().c_str(), 1), 0);
    // Every print is formatted and queued, not dropped by the level at its start.
    ASSERT_EQ(setenv("TAVRO_CTL_TRACE_DETAIL", "1", 1), 0);
    const std::string traceRoot = dir / "prog";
    fs::create_directories(fs::path(traceRoot) / "Trace");
    std::atomic<bool> bDone{false};
    {
        COneProcessor pin;
        ASSERT_TRUE(pin.Pinned());
        std::vector<std::thread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&, i] {
                const auto ucSlot = static_cast<unsigned char>(i);
                while (!bDone.load()) {
                    int iPercent = 0;
                    SPP_GetStatus(ucSlot, &iPercent); // a line from this thread
                    SPP_GetVersion(ucSlot);
                }
            });
        }
        for (int iRound = 0; iRound < 200; ++iRound) {
            SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0");
            std::this_thread::sleep_for(2ms); // the callers print to the new writer
            EXPECT_TRUE(SPP_ClsoeManager());
            SPP_StopTrace();
        }
        bDone = true;
        for (std::thread& t : callers)
            t.join();
    }
    SPP_StopTrace(); // no export runs now: the writers stopped under the callers go
    EXPECT_EQ(ThreadsNamed("TAVRO_ctl"), 0);
    std::ifstream logFile(fs::path(traceRoot) / "Trace" / "TAVRO_ctl_log.txt", std::ios::binary);
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(log.str().find("Get Statis command"), std::string::npos) << "the callers printed to the writers";
    unsetenv("TAVRO_CTL_TRACE_DETAIL");
    unsetenv("TAVRO_BT_SIM");
}

// Init and close on two program threads at once: each returns, and the manager ends up either
// running or closed, never joined by the wrong caller.
TEST_F(CtlManager, InitAndCloseOnTwoProgramThreadsDoNotInterleave)
{
    const auto until = std::chrono::steady_clock::now() + 2s;
    std::atomic<int> done{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!finished && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        if (!finished) {
            std::fprintf(stderr, "init and close still running after 60 s (%d of 2 loops done)\n", done.load());
            std::_Exit(1);
        }
    });
    std::thread closer([&] {
        while (std::chrono::steady_clock::now() < until)
            SPP_ClsoeManager();
        ++done;
    });
    std::thread opener([&] {
        while (std::chrono::steady_clock::now() < until)
            SPP_InitManager(Brand_TAVRO);
        ++done;
    });
    closer.join();
    opener.join();
    finished = true;
    watchdog.join();
    EXPECT_LE(ThreadsNamed("SPPInterfaceManger"), 1);
    EXPECT_TRUE(SPP_ClsoeManager());
    EXPECT_EQ(ThreadsNamed("SPPInterfaceManger"), 0);
    ASSERT_TRUE(SPP_InitManager(Brand_TAVRO));
    AddPad(1);
    DiscoverConnected(1);
}

// ---------------------------------------------------------------- exports from events

namespace {

// What a callback does on one event, on the thread that raised it.
struct ExportFromEvent {
    const char* name;
    unsigned char event;
    bool closes;                // the manager is closed from the callback
    std::function<void()> arm;  // makes the event come once the gamepad is in slot 0
    std::function<void()> call; // the exports called from the callback
    int value = -1;             // only the event with this value; -1: the first of its kind
    bool refusesImage = false;  // the gamepad answers CMD_ERROR_HEADER halfway through the image
};

void PrintTo(const ExportFromEvent& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

namespace {

void Getters()
{
    unsigned char buf[64];
    int percent = 0;
    SPP_GetBattery(0);
    SPP_GetVersion(0);
    SPP_GetDeviceID(0);
    SPP_GetFeature(0);
    SPP_GetMode(0);
    SPP_GetOptions(0, buf, sizeof buf);
    SPP_GetBtnVibration(0, buf, sizeof buf);
    SPP_GetBtnSwap(0, buf, sizeof buf);
    SPP_GetStatus(0, &percent);
    SPP_GetLastModeErrorName();
}

fs::path g_image;

void UpgradeSlot0()
{
    std::wstring path = g_image.wstring();
    SPP_AddUpgradeCmd(0, path);
}

} // namespace

class CtlExportFromEvent : public CtlManager, public ::testing::WithParamInterface<ExportFromEvent> {};

// The callback runs with no lock of the library held, on the manager thread or a gamepad's
// worker, so any export called from it returns; a close asked there completes once the
// callback has returned, with every thread of the library ended.
TEST_P(CtlExportFromEvent, ReturnsAndAskedCloseCompletes)
{
    const ExportFromEvent& c = GetParam();
    padsim::CPadSim& pad = AddPad(1);
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 16 * 1024; // 32 chunks: the close comes mid-transfer
    if (c.refusesImage) {
        upgrade.interjectAfter = upgrade.imageSize / 2;
        upgrade.interjection = {{CMD_ERROR_HEADER}};
    }
    pad.SetUpgrade(upgrade);
    DiscoverConnected(1);
    ASSERT_TRUE(WaitCached(0));
    g_image = m_dir / "R7_GamepadImage.dat";
    std::vector<unsigned char> image = UpgradeImage(upgrade.imageSize);
    std::ofstream(g_image, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

    std::atomic<bool> done{false};
    std::atomic<long long> callMs{-1};
    EventRecorder::SetHook([&](const RecordedEvent& e) {
        if (e.ucEvent != c.event || e.ucSlot != 0 || (c.value >= 0 && e.iValue != c.value) || done.exchange(true))
            return;
        auto start = std::chrono::steady_clock::now();
        c.call();
        callMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    });
    c.arm();
    ASSERT_TRUE(WaitUntil([&] { return callMs.load() >= 0; })) << "the exports called from the event never returned";
    EXPECT_LT(callMs.load(), 2000);
    EventRecorder::SetHook(nullptr);
    if (c.closes) {
        // Everything ends without a further call: the manager, every worker, the link.
        EXPECT_TRUE(WaitUntil([] { return ThreadsNamed("SPPInterfaceManger") == 0 && ThreadsBeginning("SPP_TH_") == 0; }));
        EXPECT_TRUE(pad.WaitForDisconnect(kWait));
        EXPECT_EQ(SPP_GetStatus(0, nullptr), SPP_STATE_NO_DEVICE);
        EXPECT_TRUE(SPP_ClsoeManager());
        EXPECT_TRUE(SPP_InitManager(Brand_TAVRO)) << "the manager starts again";
    } else {
        // The own slot was deleted and reported, and the discovery asked for found it again.
        ASSERT_TRUE(WaitUntil([] {
            auto d = EventRecorder::Of(SPP_EVENT_DISCONNECTED);
            return std::any_of(d.begin(), d.end(), [](const RecordedEvent& e) { return e.ucSlot == 0; });
        }));
        ASSERT_TRUE(EventRecorder::WaitForCount(SPP_EVENT_CONNECTED, 1));
        EXPECT_EQ(EventRecorder::Of(SPP_EVENT_CONNECTED).back().ucSlot, 0);
        EXPECT_EQ(ThreadsBeginning("SPP_TH_"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Events, CtlExportFromEvent,
    ::testing::Values(
        ExportFromEvent{"close_from_battery", SPP_EVENT_BATTERY, true, [] { SPP_AddCmd(0, CMD_GET_BATTERY); },
                        [] { SPP_ClsoeManager(); }},
        ExportFromEvent{"close_mid_transfer_from_upgrade_percent", SPP_EVENT_UPGRADE_PERCENT, true,
                        UpgradeSlot0, [] { SPP_ClsoeManager(); }},
        // The whole image is reported sent once the link's queue has drained, from the worker's
        // check of its progress.
        ExportFromEvent{"close_from_the_whole_image_sent", SPP_EVENT_UPGRADE_PERCENT, true, UpgradeSlot0,
                        [] { SPP_ClsoeManager(); }, 100},
        // The failure of an image the gamepad refused is raised while its answer is handled,
        // before the worker gives the link up.
        ExportFromEvent{"close_from_the_failure_of_a_refused_image", SPP_EVENT_UPGRADE_STATUS, true,
                        UpgradeSlot0, [] { SPP_ClsoeManager(); },
                        UPGRADE_STATUS_FAIL, true},
        ExportFromEvent{"upgrade_delete_and_discovery_from_the_failure_of_a_refused_image", SPP_EVENT_UPGRADE_STATUS,
                        false, UpgradeSlot0,
                        [] {
                            Getters();
                            UpgradeSlot0();
                            SPP_AddDeleteCmd(0);
                            EventRecorder::Clear();
                            SPP_DiscoverTAVRO();
                        },
                        UPGRADE_STATUS_FAIL, true},
        ExportFromEvent{"delete_and_close_from_options", SPP_EVENT_OPTIONS, true, [] { SPP_AddCmd(0, CMD_GET_OPTIONS); },
                        [] {
                            SPP_AddDeleteCmd(0);
                            SPP_ClsoeManager();
                            SPP_StopTrace();
                            SPP_InitManager(Brand_TAVRO); // refused while the manager ends
                        }},
        ExportFromEvent{"getters_delete_and_discovery_from_version", SPP_EVENT_VERSION, false,
                        [] { SPP_AddCmd(0, CMD_GET_VERSION); },
                        [] {
                            Getters();
                            SPP_AddDeleteCmd(0);
                            EventRecorder::Clear();
                            SPP_DiscoverTAVRO();
                            SPP_InitManager(Brand_TAVRO);
                        }},
        ExportFromEvent{"getters_delete_and_discovery_from_disconnected", SPP_EVENT_DISCONNECTED, false,
                        [] { SPP_AddDeleteCmd(0); },
                        [] {
                            Getters();
                            SPP_AddDeleteCmd(0);
                            EventRecorder::Clear();
                            SPP_DiscoverTAVRO();
                        }}),
    [](const ::testing::TestParamInfo<ExportFromEvent>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- hostile gamepads

namespace {

// Peer text that would forge or disguise log lines: ESC sequences, CR/LF, BEL, NEL, the line
// separator and a right-to-left override.
const std::string kHostileText = "\x1b[31m\r\nFAKE\a\xc2\x85\xe2\x80\xa8\xe2\x80\xae";

// A character that may not stand inside a logged line, at the start of text; 0 when none.
size_t UnsafeAt(const std::string& text, size_t i)
{
    auto u = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
    if ((u(0) < 0x20 && u(0) != '\t') || u(0) == 0x7F)
        return 1;
    if (u(0) == 0xC2 && u(1) >= 0x80 && u(1) <= 0x9F)
        return 2; // C1 controls, NEL among them
    if (u(0) == 0xE2 && u(1) == 0x80 && (u(2) == 0x8E || u(2) == 0x8F || (u(2) >= 0xA8 && u(2) <= 0xAE)))
        return 3; // marks, separators, embeddings and overrides
    if (u(0) == 0xE2 && u(1) == 0x81 && u(2) >= 0xA6 && u(2) <= 0xA9)
        return 3; // isolates
    return 0;
}

// The lines of a log that carry an unsafe character, besides their CR LF ends.
std::vector<std::string> UnsafeLines(const std::string& log)
{
    std::vector<std::string> bad;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find("\r\n", start);
        std::string line = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        for (size_t i = 0; i < line.size(); ++i) {
            if (UnsafeAt(line, i) != 0) {
                bad.push_back(line);
                break;
            }
        }
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return bad;
}

padsim::Bytes Repeat(padsim::Bytes unit, size_t times)
{
    padsim::Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

padsim::Bytes RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    padsim::Bytes out(count);
    for (auto& b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

// One-byte messages realign any stream: a frame left waiting takes them as its data, and
// what follows is taken one byte at a time.
const padsim::Bytes kResync = Repeat({CMD_UPGRADE_SUCCESS}, 260);

struct HostileCase {
    const char* name;
    std::function<void(padsim::CPadSim&)> act; // what the gamepad does once connected in slot 0
    bool dropped;                              // the link ends and the slot is reported gone
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace

class CtlHostileGamepad : public CtlManager, public ::testing::WithParamInterface<HostileCase> {};

// What the library promises whatever a gamepad sends: no crash and no read outside a buffer
// (the sanitizers watch), cached state within the frame limits, the connection kept unless its
// stream ends, and peer text in the log with its unsafe characters replaced.
TEST_P(CtlHostileGamepad, CachedStateStaysSaneAndTheLogClean)
{
    const HostileCase& c = GetParam();
    fs::path traceRoot = m_dir / "prog";
    fs::create_directories(traceRoot / "Trace");
    SPP_SetTraceInterface(false, traceRoot.c_str(), "Trace", "0.1.0");
    padsim::CPadSim& pad = AddPad(1);
    pad.SetVersion("2" + kHostileText + "10");
    // Refused for never answering the readiness query: its name goes into an error line.
    padsim::CommandScript silent;
    silent.silent = true;
    AddPad("TAVRO R7 " + kHostileText, 0x0000A0000009ULL).SetScript(CMD_READY_CHECK, silent);
    DiscoverConnected(1);
    ASSERT_TRUE(WaitCached(0));
    const char* version = SPP_GetVersion(0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version), "2" + kHostileText + "10") << "kept as the gamepad sent it";

    c.act(pad);
    if (c.dropped) {
        ASSERT_TRUE(WaitUntil([] { return SPP_GetStatus(0, nullptr) == SPP_STATE_NO_DEVICE; }));
        // The slot empties before its event is raised.
        EXPECT_TRUE(EventRecorder::WaitForEvent({0, SPP_EVENT_DISCONNECTED, 0}, kWait));
    } else {
        // Still served: a query after a realigned stream is answered.
        pad.SendRaw(kResync);
        pad.SetBattery(4321);
        SPP_AddCmd(0, CMD_GET_BATTERY);
        EXPECT_TRUE(WaitUntil([] { return SPP_GetBattery(0) == 4321; }));
    }
    // The size parameter is one byte: a 256-byte buffer would be passed as size 0.
    unsigned char buf[255];
    for (auto get : {&SPP_GetOptions, &SPP_GetBtnVibration, &SPP_GetBtnSwap}) {
        EXPECT_LE(get(0, buf, sizeof buf), 253);
    }
    version = SPP_GetVersion(0);
    EXPECT_LE(version ? std::strlen(version) : 0, 253u);

    SPP_StopTrace();
    std::ifstream logFile(traceRoot / "Trace" / "TAVRO_ctl_log.txt", std::ios::binary);
    std::stringstream log;
    log << logFile.rdbuf();
    EXPECT_NE(log.str().find("FAKE"), std::string::npos) << "the refused gamepad's name is logged";
    EXPECT_EQ(UnsafeLines(log.str()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, CtlHostileGamepad,
    ::testing::Values(
        HostileCase{"random_bytes", [](padsim::CPadSim& pad) { pad.SendRaw(RandomBytes(4096, 17)); }, false},
        HostileCase{"length_promising_more_than_comes",
                    [](padsim::CPadSim& pad) { pad.SendRaw({CMD_GET_VERSION, 0, 253, '9', '9'}); }, false},
        HostileCase{"length_that_never_fits_the_buffer",
                    [](padsim::CPadSim& pad) {
                        padsim::Bytes frame{CMD_GET_OPTIONS, 0, 255};
                        frame.resize(300, 0x41);
                        pad.SendRaw(frame);
                    },
                    false},
        HostileCase{"largest_settings_blocks",
                    [](padsim::CPadSim& pad) {
                        for (unsigned char code : {CMD_GET_OPTIONS, CMD_GET_BTN_VIBRATION, CMD_GET_BTN_SWAP}) {
                            padsim::Bytes frame{code, 0, 253};
                            frame.resize(256, code);
                            pad.SendRaw(frame);
                        }
                    },
                    false},
        HostileCase{"write_size_frames_of_every_length",
                    [](padsim::CPadSim& pad) {
                        for (int n = 0; n < 256; n += 51) {
                            padsim::Bytes frame{CMD_UPGRADE_WRITE_SIZE, static_cast<unsigned char>(n)};
                            frame.resize(2 + n, 0xFF);
                            pad.SendRaw(frame);
                        }
                    },
                    false},
        HostileCase{"flood_of_battery_replies",
                    [](padsim::CPadSim& pad) { pad.SendRaw(Repeat({CMD_GET_BATTERY, 0, 2, 0x0F, 0xA0}, 3000)); },
                    false},
        HostileCase{"flood_of_one_byte_messages",
                    [](padsim::CPadSim& pad) { pad.SendRaw(Repeat({CMD_ERROR_HEADER}, 20000)); }, false},
        HostileCase{"truncated_frame_then_the_link_ends",
                    [](padsim::CPadSim& pad) {
                        pad.SendRaw({CMD_GET_BATTERY, 0, 2, 0x0F});
                        pad.DropLink();
                    },
                    true}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });
