// The connection's worker on the wire: query burst, re-query, connect outcomes, link
// loss and the packet queue, against an emulated gamepad or a scripted socket.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <cstdlib>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Backends.h"
#include "linux/BtAddress.h"
#include "linux/BtFdSocket.h"
#include "CInterfaceSPP.h"
#include "FakeSocket.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "padsim/CPadSim.h"

namespace {

using namespace std::chrono_literals;
using tavro::platform::BtError;

constexpr uint64_t kPadAddress = 0x00A1B2C3D4E5ULL;
constexpr int kTurnMs = 15;
constexpr int kConnectTimeoutMs = 600;
// A connect window that no load reaches, for outcomes that the window must not decide.
constexpr int kUnreachedConnectMs = 20000;

std::vector<Bytes> WireBytes(const padsim::CPadSim& pad)
{
    std::vector<Bytes> out;
    for (const padsim::PadPacket& p : pad.Packets())
        out.emplace_back(p.bytes.begin(), p.bytes.end());
    return out;
}

class ThreadEnds : public CThreadCallbackInterface {
public:
    void OnThreadEnd(const std::string&) override { ++m_iEnds; }
    void OnThreadStartFail(const std::string&) override { ++m_iStartFails; }
    std::atomic<int> m_iEnds{0};
    std::atomic<int> m_iStartFails{0};
};

// One connection with test pacing and a hand-driven clock; stopped and joined at the end.
class Connection {
public:
    explicit Connection(const std::wstring& wstrName = L"TAVRO R7 01", uint64_t ullAddress = kPadAddress,
                        int iConnectTimeoutMs = kConnectTimeoutMs)
    {
        m_pConn = std::make_unique<CInterfaceSPP>("SPP_TH_TEST");
        m_pConn->SetDeviceInfo({wstrName, ullAddress});
        SPPTiming stTiming;
        stTiming.iTurnSleepMs = kTurnMs;
        stTiming.iSendRetrySleepMs = 1;
        stTiming.iPartialRetrySleepMs = 1;
        stTiming.iChunkPauseMs = 1;
        stTiming.iConnectTimeoutMs = iConnectTimeoutMs;
        stTiming.fnNowMs = [this] { return m_clock.NowMs(); };
        m_pConn->SetTiming(stTiming);
        m_pConn->SetThreadCallback(&m_ends);
        m_pConn->SetNotifyReturn(&EventRecorder::Callback);
        EventRecorder::Clear();
    }
    ~Connection() { Stop(); }
    void Stop() { m_pConn->StopAndWait(); }
    bool WaitEnded() { return WaitUntil([&] { return m_pConn->IsFinished() && !m_pConn->IsRunning(); }); }
    CInterfaceSPP* operator->() { return m_pConn.get(); }
    FakeClock m_clock;
    ThreadEnds m_ends;

private:
    std::unique_ptr<CInterfaceSPP> m_pConn;
};

class PadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_pad.SetIndex(0); // the gamepad reports DeviceIndex 1 when asked
        std::string strError;
        ASSERT_TRUE(m_pad.Start(m_dir.Path(), &strError)) << strError;
    }
    void TearDown() override { m_pad.Stop(); }

    void UseSimFolder(Connection& conn)
    {
        conn->SetSocketFactory(SimFactory(m_dir.Path()));
    }
    // A host-assigned connection to the emulated gamepad, connected.
    void StartHostAssigned(Connection& conn)
    {
        UseSimFolder(conn);
        conn->SetIndexAssigned(1);
        ASSERT_TRUE(conn->Start());
        ASSERT_TRUE(m_pad.WaitForConnections(1, 5s));
    }
    // A connection that has asked its initial queries, until the last settings block came.
    void StartWithSettings(Connection& conn)
    {
        UseSimFolder(conn);
        conn->RequestDeviceInfo();
        ASSERT_TRUE(conn->Start());
        ASSERT_TRUE(WaitUntil([&] { return EventRecorder::Values(SPP_EVENT_BTN_SWAP).size() == 1; }));
    }

    TempFolder m_dir;
    padsim::CPadSim m_pad{"TAVRO R7 01", kPadAddress};
};

// ---------------------------------------------------------------- queries on the wire

// The pauses are part of the sequence: each zero packet holds the next query back one turn.
TEST(ConnectionQueue, InitialQueriesAreQueuedExactlyWithTheirPauses)
{
    CInterfaceSPP conn("SPP_TH_QUEUE");
    ASSERT_TRUE(conn.RequestDeviceInfo());
    Bytes queued;
    SPPPacket stData;
    while (conn.PopPacket(stData)) {
        ASSERT_EQ(stData.vecBytes.size(), 1u);
        queued.push_back(stData.vecBytes[0]);
    }
    EXPECT_EQ(queued, (Bytes{0x84, 0, 0x8F, 0, 0x9E, 0, 0x93, 0, 0x9F, 0, 0xFF, 0, 0xA2, 0, 0, 0xB2, 0, 0xB3}));
}

TEST_F(PadTest, InitialQueriesGoOutOnePerTwoTurnsWithoutZeroPackets)
{
    Connection conn;
    UseSimFolder(conn);
    ASSERT_TRUE(conn->RequestDeviceInfo());
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(m_pad.WaitForPackets(9, 10s));

    std::vector<padsim::PadPacket> packets = m_pad.Packets();
    std::vector<Bytes> expected{{0x84}, {0x8F}, {0x9E}, {0x93}, {0x9F}, {0xFF}, {0xA2}, {0xB2}, {0xB3}};
    EXPECT_EQ(WireBytes(m_pad), expected);
    // A zero packet holds the next query back by one turn (two stand between 0xA2 and
    // 0xB2), so the burst spans 17 turns; without the pauses it would span 8. The emulator
    // stamps packets when it reads them, which a loaded machine may delay: some slack.
    ASSERT_EQ(packets.size(), expected.size());
    EXPECT_GE(packets.back().time - packets.front().time, std::chrono::milliseconds(13 * kTurnMs));

    ASSERT_TRUE(WaitUntil([&] { return conn->IsReady(); }));
    padsim::PadState stPad = m_pad.State();
    EXPECT_EQ(conn->GetVersion(), stPad.version);
    EXPECT_EQ(conn->GetBattery(), stPad.battery);
    EXPECT_EQ(conn->GetDeviceIndex(), 1);
    EXPECT_EQ(conn->GetMode(), stPad.mode);
    EXPECT_EQ(conn->GetDeviceID(), stPad.deviceId);
    ASSERT_TRUE(WaitUntil([&] { return EventRecorder::Values(SPP_EVENT_BTN_SWAP).size() == 1; }));
    unsigned char aucBuf[32];
    ASSERT_EQ(conn->GetBtnSwap(aucBuf, sizeof(aucBuf)), stPad.btnSwap.size());
    EXPECT_EQ(Bytes(aucBuf, aucBuf + stPad.btnSwap.size()), Bytes(stPad.btnSwap.begin(), stPad.btnSwap.end()));
    EXPECT_TRUE(conn->IsConnected());

    // Ready: the clock may turn as it likes, nothing is asked again.
    m_pad.ClearPackets();
    conn.m_clock.Advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kTurnMs));
    EXPECT_TRUE(m_pad.Packets().empty());
}

TEST_F(PadTest, ReQueryAsksOncePerSecondForExactlyWhatIsMissing)
{
    padsim::CommandScript silent;
    silent.silent = true;
    m_pad.SetScript(0x8F, silent); // never answers the readiness check
    padsim::CommandScript once = silent;
    once.times = 1;
    m_pad.SetScript(0x93, once);   // misses the first battery query only

    Connection conn;
    UseSimFolder(conn);
    conn->RequestDeviceInfo();
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(m_pad.WaitForPackets(9, 10s));
    ASSERT_TRUE(WaitUntil([&] { return conn->GetReadyFlags() == (READY_ALL & ~READY_CHECK & ~READY_BATTERY); }));
    // The clock has not turned: nothing is asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTurnMs));
    EXPECT_EQ(m_pad.Packets().size(), 9u);

    m_pad.ClearPackets();
    conn.m_clock.Advance(1);
    ASSERT_TRUE(m_pad.WaitForPackets(2, 5s));
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTurnMs));
    EXPECT_EQ(WireBytes(m_pad), (std::vector<Bytes>{{0x93}, {0x8F}}));
    ASSERT_TRUE(WaitUntil([&] { return (conn->GetReadyFlags() & READY_BATTERY) != 0; }));

    m_pad.ClearPackets();
    conn.m_clock.Advance(1);
    ASSERT_TRUE(m_pad.WaitForPackets(1, 5s));
    std::this_thread::sleep_for(std::chrono::milliseconds(6 * kTurnMs));
    EXPECT_EQ(WireBytes(m_pad), (std::vector<Bytes>{{0x8F}}));
    EXPECT_FALSE(conn->IsReady());
}

TEST_F(PadTest, ExportPacketsReachTheGamepadWholeAndInOrder)
{
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(StartHostAssigned(conn));
    conn->SetIndex(3);
    const unsigned char aucSwap[] = {0xAF, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    conn->PushPacket(aucSwap, sizeof(aucSwap));
    conn->PushCommand(0); // a pause, never written
    const unsigned char aucVibration[] = {0x91, 4, 4};
    conn->PushPacket(aucVibration, sizeof(aucVibration));
    conn->PushPacket(nullptr, 3);
    ASSERT_TRUE(m_pad.WaitForPackets(3, 5s));
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTurnMs));
    EXPECT_EQ(WireBytes(m_pad), (std::vector<Bytes>{{0x83, 0x02}, Bytes(std::begin(aucSwap), std::end(aucSwap)),
                                                    {0x91, 4, 4}}));
    EXPECT_EQ(m_pad.State().index, 2);
    padsim::PadState stPad = m_pad.State();
    EXPECT_EQ(stPad.vibrationLeft, 4);
}

// ---------------------------------------------------------------- connect outcomes

// The backends chosen while the variable names a folder keep it after it is gone.
TEST_F(PadTest, SimFolderFromTheEnvironmentIsUsed)
{
    ASSERT_EQ(setenv(tavro::platform::kBtSimEnv, m_dir.Path().c_str(), 1), 0);
    tavro::platform::BtBackends stBackends = tavro::platform::ChooseBtBackends();
    unsetenv(tavro::platform::kBtSimEnv);
    Connection conn;
    conn->SetSocketFactory(stBackends.fnSocket);
    ASSERT_TRUE(conn->Start());
    EXPECT_TRUE(WaitUntil([&] { return conn->IsConnected(); }));
    EXPECT_TRUE(m_pad.WaitForConnections(1, 5s));
}

// A connection is given its stack by its manager; without one it does not reach for another.
TEST_F(PadTest, AConnectionWithoutABackendDoesNotConnect)
{
    ASSERT_EQ(setenv(tavro::platform::kBtSimEnv, m_dir.Path().c_str(), 1), 0);
    Connection conn;
    ASSERT_TRUE(conn->Start());
    EXPECT_FALSE(m_pad.WaitForConnections(1, 1s));
    EXPECT_FALSE(conn->IsConnected());
    unsetenv(tavro::platform::kBtSimEnv);
}

TEST_F(PadTest, NoListenerMeansTheWorkerNeverRuns)
{
    Connection conn(L"TAVRO R7 02", 0x112233445566ULL); // nobody serves this address
    UseSimFolder(conn);
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(conn.WaitEnded());
    EXPECT_FALSE(conn->IsConnected());
    EXPECT_EQ(conn.m_ends.m_iStartFails.load(), 1);
    EXPECT_EQ(conn.m_ends.m_iEnds.load(), 1);
}

struct ConnectCase {
    const char* szName;
    std::wstring wstrName;
    BtError eConnect;
    int iUnwritablePolls;
    BtError ePending;
    bool bConnected;
    int iSockets;
    int iPolls; // -1: as many as the deadline allows
    std::deque<BtError> dqPendingPlan = {}; // the first sockets' pending errors, before ePending
    int iConnectWindowMs = kUnreachedConnectMs;
};

void PrintTo(const ConnectCase& c, std::ostream* os)
{
    *os << c.szName;
}

class ConnectOutcome : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectOutcome, ConnectsOnlyWhenWritableWithoutPendingError)
{
    const ConnectCase& c = GetParam();
    auto pLink = std::make_shared<FakeLink>();
    pLink->eConnect = c.eConnect;
    pLink->iUnwritablePolls = c.iUnwritablePolls;
    pLink->ePending = c.ePending;
    pLink->dqPendingPlan = c.dqPendingPlan;
    Connection conn(c.wstrName, kPadAddress, c.iConnectWindowMs);
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->SetIndexAssigned(1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn->Start());
    if (c.bConnected)
        ASSERT_TRUE(WaitUntil([&] { return conn->IsConnected(); }));
    else
        ASSERT_TRUE(conn.WaitEnded());
    auto took = std::chrono::steady_clock::now() - start;
    conn.Stop();
    EXPECT_EQ(conn->IsConnected(), c.bConnected);
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->iSockets, c.iSockets);
    if (c.iPolls >= 0) {
        EXPECT_EQ(pLink->iConnectPolls, c.iPolls);
    } else {
        // Given up at the deadline, not before it and not long after.
        EXPECT_GE(took, std::chrono::milliseconds(c.iConnectWindowMs));
        EXPECT_LT(took, std::chrono::milliseconds(c.iConnectWindowMs + 1000));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectOutcome,
    ::testing::Values(
        ConnectCase{"name_too_short_makes_no_socket", L"R7", BtError::None, 0, BtError::None, false, 0, 0},
        ConnectCase{"connected_at_once", L"TAVRO R7", BtError::None, 0, BtError::None, true, 1, 0},
        ConnectCase{"refused_at_once", L"TAVRO R7", BtError::Refused, 0, BtError::None, false, 1, 0},
        ConnectCase{"pending_then_writable", L"TAVRO R7", BtError::WouldBlock, 3, BtError::None, true, 1, 4},
        // A radio paging the gamepad: writable after 20 steps of 20 ms, well past 200 ms.
        ConnectCase{"pending_for_400_ms", L"TAVRO R7", BtError::WouldBlock, 20, BtError::None, true, 1, 21},
        // No pending error is not enough: the socket never became writable.
        ConnectCase{"pending_never_writable", L"TAVRO R7", BtError::WouldBlock, 1000, BtError::None, false, 1, -1, {},
                    kConnectTimeoutMs},
        // Refused twice (nothing listens): the one retry is spent.
        ConnectCase{"pending_then_refused", L"TAVRO R7", BtError::WouldBlock, 2, BtError::Refused, false, 2, 4},
        // Refused for security twice: the one retry is spent (the second socket is writable at once).
        ConnectCase{"pending_then_refused_for_security", L"TAVRO R7", BtError::WouldBlock, 2, BtError::Security,
                    false, 2, 4},
        // The stack paired during the connect and refused it: the next connect goes through.
        ConnectCase{"refused_for_security_while_pairing_then_connected", L"TAVRO R7", BtError::WouldBlock, 0,
                    BtError::None, true, 2, 2, {BtError::Security}},
        // The peer refused the channel while it set up the link's encryption.
        ConnectCase{"refused_by_the_peer_once_then_connected", L"TAVRO R7", BtError::WouldBlock, 0, BtError::None,
                    true, 2, 2, {BtError::Refused}},
        ConnectCase{"timed_out_is_not_retried", L"TAVRO R7", BtError::WouldBlock, 0, BtError::None, false, 1, 1,
                    {BtError::TimedOut}},
        ConnectCase{"pending_then_other_error", L"TAVRO R7", BtError::WouldBlock, 0, BtError::Other, false, 1, 1}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.szName); });

// ---------------------------------------------------------------- link loss

TEST_F(PadTest, HostAssignedConnectionEndsAtItsFirstFailure)
{
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(StartHostAssigned(conn));
    m_pad.DropLink();
    ASSERT_TRUE(conn.WaitEnded());
    EXPECT_EQ(m_pad.Connections(), 1u) << "no reconnect";
}

TEST_F(PadTest, GamepadIndexedConnectionReconnectsAndForgetsItsSettings)
{
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(StartWithSettings(conn));
    unsigned char aucBuf[32];
    ASSERT_GT(conn->GetOptions(aucBuf, sizeof(aucBuf)), 0);

    m_pad.DropLink();
    ASSERT_TRUE(m_pad.WaitForConnections(2, 5s));
    EXPECT_EQ(conn->GetOptions(aucBuf, sizeof(aucBuf)), 0) << "blocks are freed by the reconnect";
    EXPECT_TRUE(conn->IsReady()) << "readiness bits are never cleared";

    m_pad.ClearPackets();
    conn->PushCommand(0xA2);
    ASSERT_TRUE(m_pad.WaitForCommand(0xA2, 1, 5s));
    ASSERT_TRUE(WaitUntil([&] { return conn->GetOptions(aucBuf, sizeof(aucBuf)) > 0; }));
    EXPECT_TRUE(conn->IsRunning());
}

// An idle worker still comes to its re-query while a settings query is pending.
TEST_F(PadTest, APendingOptionsQueryIsAskedAgainUntilTheGamepadAnswers)
{
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(StartWithSettings(conn));
    ASSERT_TRUE(conn->IsReady());

    padsim::CommandScript once;
    once.times = 1;
    once.silent = true;
    m_pad.SetScript(CMD_GET_OPTIONS, once);
    m_pad.ClearPackets();
    conn->MarkOptionsPending(CMD_GET_OPTIONS);
    conn.m_clock.Advance(1);
    ASSERT_TRUE(m_pad.WaitForCommand(CMD_GET_OPTIONS, 1, 5s)) << "asked again, and not answered";
    conn.m_clock.Advance(1);
    ASSERT_TRUE(m_pad.WaitForCommand(CMD_GET_OPTIONS, 2, 5s)) << "asked once more, and answered";
    ASSERT_TRUE(WaitUntil([&] { return EventRecorder::Values(SPP_EVENT_OPTIONS).size() == 2; }));
    conn.m_clock.Advance(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * kTurnMs));
    EXPECT_EQ(WireBytes(m_pad), (std::vector<Bytes>{{CMD_GET_OPTIONS}, {CMD_GET_OPTIONS}})) << "no more once answered";
}

TEST_F(PadTest, PartOfAFrameFromALostLinkIsNotGluedToTheNextStream)
{
    padsim::CommandScript cut;
    cut.times = 1;
    cut.dropAfter = 2; // "84 00", then the link closes
    m_pad.SetScript(0x84, cut);
    Connection conn;
    UseSimFolder(conn);
    ASSERT_TRUE(conn->Start());
    conn->PushCommand(0x84);
    ASSERT_TRUE(m_pad.WaitForConnections(2, 5s));
    conn->PushCommand(0x93);
    EXPECT_TRUE(WaitUntil([&] { return conn->GetBattery() == m_pad.State().battery; }, 5s));
    EXPECT_EQ(conn->GetReadyFlags(), READY_BATTERY);
}

TEST_F(PadTest, SecondFailedReconnectEndsTheWorker)
{
    Connection conn;
    UseSimFolder(conn);
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(m_pad.WaitForConnections(1, 5s));
    m_pad.Stop(); // link and listener gone
    ASSERT_TRUE(conn.WaitEnded());
    EXPECT_EQ(conn.m_ends.m_iEnds.load(), 1);
}

// A connect the radio pages for and the gamepad never answers: it runs until the connect's own
// bound, as a reconnect does while the gamepad is out of range.
class UnansweredConnectSocket : public tavro::platform::CBtSocket {
public:
    BtError Connect(uint64_t) override { return BtError::WouldBlock; }
    BtError PendingError() override { return m_bShut.load() ? BtError::Closed : BtError::TimedOut; }
    bool Wait(bool, bool, int iTimeoutMs, bool& bReadable, bool& bWritable) override
    {
        bReadable = false;
        bWritable = m_bShut.load();
        if (!bWritable)
            std::this_thread::sleep_for(std::chrono::milliseconds(iTimeoutMs));
        return true;
    }
    long Send(const void*, size_t) override { return -1; }
    long Recv(void*, size_t) override { return -1; }
    void Shutdown() override { m_bShut.store(true); }
    void Close() override {}
    bool IsOpen() const override { return true; }
    BtError LastError() const override { return BtError::WouldBlock; }
    int LastSystemError() const override { return 0; }

private:
    std::atomic<bool> m_bShut{false};
};

struct ReconnectCase {
    const char* szName;
    std::vector<bool> vecAnswered; // per connect, the first included; later ones are answered
    bool bWorkerGoesOn;
};

void PrintTo(const ReconnectCase& c, std::ostream* os)
{
    *os << c.szName;
}

class ReconnectAfterADrop : public PadTest, public ::testing::WithParamInterface<ReconnectCase> {};

// A gamepad-indexed connection whose link drops connects again; one reconnect that times out is
// tried once more, and only the second failure in a row ends the worker.
TEST_P(ReconnectAfterADrop, OneFailedReconnectIsTriedAgain)
{
    const ReconnectCase& c = GetParam();
    Connection conn;
    auto pConnects = std::make_shared<std::atomic<size_t>>(0);
    conn->SetSocketFactory([strFolder = m_dir.Path(), pConnects, c](BtError* peError, int* piErrno)
                               -> std::unique_ptr<tavro::platform::CBtSocket> {
        const size_t uiConnect = pConnects->fetch_add(1);
        if (uiConnect < c.vecAnswered.size() && !c.vecAnswered[uiConnect])
            return std::make_unique<UnansweredConnectSocket>();
        return tavro::platform::CreateBtSocketSim(strFolder, peError, piErrno);
    });
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(m_pad.WaitForConnections(1, 5s));
    m_pad.DropLink();
    if (!c.bWorkerGoesOn) {
        ASSERT_TRUE(conn.WaitEnded());
        EXPECT_EQ(conn.m_ends.m_iEnds.load(), 1);
        EXPECT_EQ(pConnects->load(), c.vecAnswered.size());
        EXPECT_EQ(m_pad.Connections(), 1u);
        return;
    }
    ASSERT_TRUE(m_pad.WaitForConnections(2, 10s)) << "the worker gave up";
    conn->PushCommand(0x93);
    ASSERT_TRUE(m_pad.WaitForCommand(0x93, 1, 5s));
    EXPECT_TRUE(conn->IsRunning());
    EXPECT_EQ(conn.m_ends.m_iEnds.load(), 0);
    EXPECT_EQ(pConnects->load(), c.vecAnswered.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReconnectAfterADrop,
    ::testing::Values(ReconnectCase{"first_reconnect_times_out_the_second_connects", {true, false, true}, true},
                      ReconnectCase{"two_reconnects_time_out", {true, false, false}, false}),
    [](const ::testing::TestParamInfo<ReconnectCase>& info) { return std::string(info.param.szName); });

TEST_F(PadTest, CloseFromAnotherThreadEndsTheWorkerWithoutReconnect)
{
    Connection conn;
    UseSimFolder(conn);
    ASSERT_TRUE(conn->Start()); // not host-assigned: would reconnect after a plain failure
    ASSERT_TRUE(m_pad.WaitForConnections(1, 5s));
    conn->CloseConnection();
    ASSERT_TRUE(conn.WaitEnded());
    EXPECT_EQ(m_pad.Connections(), 1u);
    EXPECT_TRUE(m_pad.WaitForDisconnect(5s));

    // A restart after the end connects anew.
    ASSERT_TRUE(conn->Restart());
    EXPECT_TRUE(m_pad.WaitForConnections(2, 5s));
}

// A close during the look-up or the connect ends the worker long before the connect's window,
// also where shutting the socket down does not end the connect (the radio pages on).
TEST(ConnectionConnect, CloseDuringABlockedLookUpOrConnectEndsTheWorkerPromptly)
{
    constexpr int kLongConnectMs = 20000;
    for (bool bShutEndsConnect : {true, false}) {
        SCOPED_TRACE(bShutEndsConnect ? "shutdown ends the connect" : "the connect goes on after the shutdown");
        auto pLink = std::make_shared<FakeLink>();
        pLink->eConnect = BtError::WouldBlock;
        pLink->iUnwritablePolls = 1000000; // a switched-off gamepad: no answer to the page
        pLink->bShutEndsConnect = bShutEndsConnect;
        Connection conn(L"TAVRO R7 01", kPadAddress, kLongConnectMs);
        conn->SetSocketFactory(FakeFactory(pLink));
        conn->SetIndexAssigned(1);
        ASSERT_TRUE(conn->Start());
        ASSERT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> lock(pLink->mutex);
            return pLink->iConnectPolls > 0;
        }));
        EXPECT_TRUE(conn->IsConnecting());
        auto start = std::chrono::steady_clock::now();
        conn->CloseConnection();
        ASSERT_TRUE(conn.WaitEnded());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongConnectMs / 4))
            << "the close waited for the connect's window";
        EXPECT_FALSE(conn->IsConnected());
        EXPECT_FALSE(conn->IsConnecting());
    }
}

// Tests elsewhere set their own pacing, so the product's own figures are held here: the gamepad
// writes each chunk to flash in the pause after it, and a discovery counts on the connect's bound.
TEST(ConnectionTiming, TheProductsOwnChunkPauseAndConnectDeadline)
{
    const SPPTiming stProduct;
    EXPECT_EQ(stProduct.iChunkPauseMs, 50);
    EXPECT_EQ(stProduct.iConnectTimeoutMs, 1500);

    // A connection given no figures of its own uses them: a connect that never answers is
    // waited for the product's whole bound.
    auto pLink = std::make_shared<FakeLink>();
    pLink->eConnect = BtError::WouldBlock;
    pLink->iUnwritablePolls = 1000000;
    CInterfaceSPP conn("SPP_TH_PRODUCT");
    conn.SetDeviceInfo({L"TAVRO R7 01", kPadAddress});
    conn.SetSocketFactory(FakeFactory(pLink));
    conn.SetIndexAssigned(1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] { return conn.IsFinished() && !conn.IsRunning(); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(stProduct.iConnectTimeoutMs));
    conn.StopAndWait();
    EXPECT_FALSE(conn.IsConnected());
}

// ---------------------------------------------------------------- sending

TEST(ConnectionSend, PacketThatFindsNoRoomWaitsForTheNextTurn)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->iUnwritableTurns = 5;
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->PushPacket(std::vector<unsigned char>{0x91, 1, 2}.data(), 3);
    conn->PushCommand(0x84);
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        return pLink->vecSendCalls.size() >= 2;
    }));
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->vecSendCalls, (std::vector<Bytes>{{0x91, 1, 2}, {0x84}}));
}

TEST(ConnectionSend, WouldBlockThreeTimesKeepsThePacket)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->dqSendPlan = {-1, -1, -1};
    pLink->eSendError = BtError::NoBuffers;
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->SetIndexAssigned(1);
    conn->PushCommand(0x93);
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        return !pLink->vecSent.empty();
    }));
    EXPECT_TRUE(conn->IsRunning()) << "a full send buffer is not a broken link";
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->vecSent, Bytes{0x93});
}

TEST(ConnectionSend, ReadableWithNothingToReadIsNotABrokenLink)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->bSpuriousReadable = true;
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->SetIndexAssigned(1); // would end at its first failure
    ASSERT_TRUE(conn->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTurnMs));
    conn->PushCommand(0x84);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        return !pLink->vecSent.empty();
    }));
    EXPECT_TRUE(conn->IsRunning());
}

TEST(ConnectionSend, PacketSentOnlyInPartIsALinkFailure)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->dqSendPlan = {1, 1, 1};
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->SetIndexAssigned(1);
    const unsigned char aucPacket[] = {0xB1, 0x01, 0x03, 0x02};
    conn->PushPacket(aucPacket, sizeof(aucPacket));
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(conn.WaitEnded()) << "the gamepad's parser is out of step: the link is given up";
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->vecSent, (Bytes{0xB1, 0x01, 0x03}));
}

TEST(ConnectionSend, PacketSentInPartsThatCompletesIsSent)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->dqSendPlan = {2, 2};
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    conn->SetIndexAssigned(1);
    const unsigned char aucPacket[] = {0xB1, 0x01, 0x03, 0x02};
    conn->PushPacket(aucPacket, sizeof(aucPacket));
    conn->PushCommand(0x84);
    ASSERT_TRUE(conn->Start());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        return pLink->vecSent.size() == 5;
    }));
    EXPECT_TRUE(conn->IsRunning());
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->vecSent, (Bytes{0xB1, 0x01, 0x03, 0x02, 0x84}));
}

TEST(ConnectionSend, PacketsLeftWhenTheWorkerEndsAreNeverSent)
{
    auto pLink = std::make_shared<FakeLink>();
    pLink->iUnwritableTurns = 1000000;
    Connection conn;
    conn->SetSocketFactory(FakeFactory(pLink));
    for (int i = 0; i < 5; ++i)
        conn->PushCommand(0x84);
    ASSERT_TRUE(conn->Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kTurnMs));
    conn.Stop();
    EXPECT_EQ(conn->GetQueueLength(), 0u);
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_TRUE(pLink->vecSent.empty());
}

// A connected descriptor, as either backend holds it after its connect.
class ConnectedFdSocket : public tavro::platform::CBtFdSocket {
public:
    using CBtFdSocket::CBtFdSocket;
    BtError Connect(uint64_t) override { return BtError::None; }
};

// A dead peer must give an error, never a SIGPIPE that ends the process.
TEST(BtSocketLayer, SendToAClosedPeerIsAnErrorNotASignal)
{
    int aiFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
    ConnectedFdSocket sock(aiFds[0]);
    close(aiFds[1]);
    const unsigned char ucByte = 0x84;
    EXPECT_EQ(sock.Send(&ucByte, 1), -1);
    EXPECT_EQ(sock.LastError(), BtError::Closed);
    unsigned char ucIn;
    EXPECT_EQ(sock.Recv(&ucIn, 1), 0);
}

TEST(BtSocketLayer, ReceiveWithNothingThereIsWouldBlock)
{
    int aiFds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, aiFds), 0);
    ConnectedFdSocket sock(aiFds[0]);
    unsigned char ucIn;
    EXPECT_EQ(sock.Recv(&ucIn, 1), -1);
    EXPECT_EQ(sock.LastError(), BtError::WouldBlock);
    bool bReadable = true, bWritable = false;
    ASSERT_TRUE(sock.Wait(true, true, 1, bReadable, bWritable));
    EXPECT_FALSE(bReadable);
    EXPECT_TRUE(bWritable);
    sock.Shutdown();
    ASSERT_TRUE(sock.Wait(true, false, 100, bReadable, bWritable));
    EXPECT_TRUE(bReadable) << "a shut-down socket wakes its reader";
    EXPECT_EQ(sock.Recv(&ucIn, 1), 0);
    close(aiFds[1]);
}

TEST(BtSocketLayer, AddressesAndErrorClasses)
{
    uint64_t ullAddress = 0;
    EXPECT_TRUE(tavro::platform::BtAddressFromString("00:1a:B2:c3:D4:e5", ullAddress));
    EXPECT_EQ(ullAddress, 0x001AB2C3D4E5ULL);
    EXPECT_EQ(tavro::platform::BtAddressToHex(ullAddress), "001AB2C3D4E5");
    EXPECT_EQ(tavro::platform::BtAddressToString(ullAddress), "00:1A:B2:C3:D4:E5");
    EXPECT_TRUE(tavro::platform::BtAddressFromString("001AB2C3D4E5", ullAddress));
    for (const char* szBad : {"", "00:1A:B2:C3:D4", "00-1A-B2-C3-D4-E5", "001AB2C3D4EG", "00:1A:B2:C3:D4:E5:"})
        EXPECT_FALSE(tavro::platform::BtAddressFromString(szBad, ullAddress)) << szBad;

    struct {
        int iErrno;
        BtError eError;
    } const kMap[] = {{EAGAIN, BtError::WouldBlock}, {EINPROGRESS, BtError::WouldBlock}, {EINTR, BtError::WouldBlock},
                      {ENOBUFS, BtError::NoBuffers}, {ECONNREFUSED, BtError::Refused},     {ENOENT, BtError::Refused},
                      {ETIMEDOUT, BtError::TimedOut}, {EPIPE, BtError::Closed},           {ECONNRESET, BtError::Closed},
                      {EACCES, BtError::Security},   {EAFNOSUPPORT, BtError::Other}};
    for (const auto& m : kMap)
        EXPECT_EQ(tavro::platform::BtErrorFromErrno(m.iErrno), m.eError) << m.iErrno;
}

// Here there is no Bluetooth in the kernel, or no adapter: both must fail cleanly.
TEST(BtSocketLayer, RfcommWithoutBluetoothFailsClearly)
{
    BtError eError = BtError::None;
    int iErrno = 0;
    auto pSocket = tavro::platform::CreateBtSocketRfcomm(&eError, &iErrno);
    if (!pSocket) {
        EXPECT_NE(iErrno, 0);
        EXPECT_EQ(eError, BtError::Other);
        return;
    }
    EXPECT_NE(pSocket->Connect(0x001122334455ULL), BtError::None);
    EXPECT_NE(pSocket->LastSystemError(), 0);
}

} // namespace
