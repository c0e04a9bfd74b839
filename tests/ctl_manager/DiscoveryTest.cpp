// The manager itself with the platform layers it is given: a recording inquiry and sockets
// whose service look-up or connect never answers (a paired gamepad that is switched off).
#include "CInterfaceManager.h"

#include "BtInquiry.h"
#include "BtSocket.h"
#include "CSilentService.h"
#include "linux/BtInquiryBlueZ.h"
#include "ProcessThreads.h"
#include "sim/BtSimSocket.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "padsim/CPadSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace bt = tavro::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kGoodAddress = 0x0000A0000001ULL;
constexpr uint64_t kStalledAddress = 0x0000A0000002ULL;
// Its look-up and connect take this long, as when the radio has to page the gamepad.
constexpr uint64_t kSlowAddress = 0x0000A0000005ULL;
constexpr auto kSlowConnect = 600ms;
// Its connect takes most of the connect's own bound (1.5 s), as on a loaded machine.
constexpr uint64_t kLateAddress = 0x0000A0000006ULL;
constexpr auto kLateConnect = 1200ms;

// Lists what it is told per pass and records each pass it ran, and when.
struct InquiryScript {
    std::mutex mutex;
    std::vector<bt::BtFoundDevice> cached;
    std::vector<bt::BtFoundDevice> fresh;
    std::vector<std::pair<bt::BtInquiryPass, Clock::time_point>> passes;
    // How long a fresh pass inquires, as the radio does, unless cancelled.
    std::chrono::milliseconds freshTime{0};
};

class RecordingInquiry : public bt::CBtInquiry {
public:
    explicit RecordingInquiry(std::shared_ptr<InquiryScript> pScript) : m_pScript(std::move(pScript)) {}
    bt::BtInquiryResult Lookup(bt::BtInquiryPass ePass, std::vector<bt::BtFoundDevice>& out) override
    {
        std::chrono::milliseconds inquiry{0};
        {
            std::lock_guard<std::mutex> lock(m_pScript->mutex);
            m_pScript->passes.emplace_back(ePass, Clock::now());
            out = ePass == bt::BtInquiryPass::Cached ? m_pScript->cached : m_pScript->fresh;
            if (ePass == bt::BtInquiryPass::Fresh)
                inquiry = m_pScript->freshTime;
        }
        std::unique_lock<std::mutex> lock(m_cancelMutex);
        if (m_cancelCond.wait_for(lock, inquiry, [this] { return m_bCancelled; })) {
            out.clear();
            return bt::BtInquiryResult::Cancelled;
        }
        return bt::BtInquiryResult::Ok;
    }
    void Cancel() override
    {
        {
            std::lock_guard<std::mutex> lock(m_cancelMutex);
            m_bCancelled = true;
        }
        m_cancelCond.notify_all();
    }

private:
    std::shared_ptr<InquiryScript> m_pScript;
    std::mutex m_cancelMutex;
    std::condition_variable m_cancelCond;
    bool m_bCancelled = false;
};

// The simulated backend, except that the stalled address never answers its look-up (every
// wait runs out its time until the socket is shut down) and the slow one connects late.
class StallingSocket : public bt::CBtSocket {
public:
    explicit StallingSocket(std::unique_ptr<bt::CBtSocket> pInner) : m_pInner(std::move(pInner)) {}
    bt::BtError Connect(uint64_t ullAddress) override
    {
        if (ullAddress == kSlowAddress || ullAddress == kLateAddress) {
            m_ullSlow = ullAddress;
            m_slowUntil = Clock::now() + (ullAddress == kSlowAddress ? kSlowConnect : kLateConnect);
            return bt::BtError::WouldBlock;
        }
        if (ullAddress != kStalledAddress)
            return m_pInner->Connect(ullAddress);
        m_bStalled = true;
        return bt::BtError::WouldBlock;
    }
    bt::BtError PendingError() override
    {
        if (m_bSlowDone)
            return m_eSlow;
        return m_bStalled ? bt::BtError::Closed : m_pInner->PendingError();
    }
    bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable, bool& bWritable) override
    {
        if (m_slowUntil != Clock::time_point() && !m_bSlowDone) {
            bReadable = bWritable = false;
            const auto now = Clock::now();
            if (now < m_slowUntil) {
                std::this_thread::sleep_for(std::min<Clock::duration>(m_slowUntil - now, std::chrono::milliseconds(iTimeoutMs)));
                return true;
            }
            m_eSlow = m_pInner->Connect(m_ullSlow);
            m_bSlowDone = true;
            bWritable = bWantWrite;
            return true;
        }
        if (!m_bStalled)
            return m_pInner->Wait(bWantRead, bWantWrite, iTimeoutMs, bReadable, bWritable);
        bReadable = false;
        bWritable = m_bShut.load();
        if (!bWritable)
            std::this_thread::sleep_for(std::chrono::milliseconds(iTimeoutMs));
        return true;
    }
    long Send(const void* pData, size_t uiLength) override { return m_pInner->Send(pData, uiLength); }
    long Recv(void* pData, size_t uiLength) override { return m_pInner->Recv(pData, uiLength); }
    void Shutdown() override
    {
        m_bShut = true;
        m_pInner->Shutdown();
    }
    void Close() override { m_pInner->Close(); }
    bool IsOpen() const override { return m_pInner->IsOpen(); }
    bt::BtError LastError() const override { return m_bStalled ? bt::BtError::WouldBlock : m_pInner->LastError(); }
    int LastSystemError() const override { return m_pInner->LastSystemError(); }
    int Descriptor() const override { return m_bStalled ? -1 : m_pInner->Descriptor(); }

private:
    std::unique_ptr<bt::CBtSocket> m_pInner;
    bool m_bStalled = false;
    Clock::time_point m_slowUntil;
    uint64_t m_ullSlow = 0;
    bool m_bSlowDone = false;
    bt::BtError m_eSlow = bt::BtError::None;
    std::atomic<bool> m_bShut{false};
};

bt::BtFoundDevice Device(const std::wstring& wstrName, uint64_t ullAddress)
{
    bt::BtFoundDevice device;
    device.wstrName = wstrName;
    device.ullAddress = ullAddress;
    return device;
}

class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        EventRecorder::Clear();
        const std::string strFolder = m_dir.Path();
        m_manager.SetNotifyReturn(&EventRecorder::Callback);
        m_manager.SetInquiryFactory([pScript = m_pScript] { return std::make_unique<RecordingInquiry>(pScript); });
        m_manager.SetSocketFactory([strFolder](bt::BtError* peError, int* piErrno) -> std::unique_ptr<bt::CBtSocket> {
            auto pInner = bt::CreateBtSocketSim(strFolder, peError, piErrno);
            if (!pInner)
                return nullptr;
            return std::make_unique<StallingSocket>(std::move(pInner));
        });
        ASSERT_TRUE(m_manager.InitManager(Brand_TAVRO));
    }
    void TearDown() override { m_manager.CloseManager(); }

    // Waits until the records queued so far are carried out: a deletion of an empty slot
    // behind them is reported when they are.
    bool Drain(std::chrono::milliseconds timeout = 15s)
    {
        m_manager.AddDeleteCmd(kMarkerIndex);
        return EventRecorder::WaitForEvent({kMarkerIndex - 1, SPP_EVENT_DISCONNECTED, 0}, timeout);
    }

    static constexpr unsigned char kMarkerIndex = 201;
    TempFolder m_dir;
    std::shared_ptr<InquiryScript> m_pScript = std::make_shared<InquiryScript>();
    CInterfaceManager m_manager;
};

int WorkerThreads()
{
    return ThreadsBeginning("SPP_TH_");
}

TEST_F(Discovery, AStalledLookUpHoldsNeitherTheDiscoveryNorAQueuedCommand)
{
    padsim::CPadSim pad("TAVRO R7 1001", kGoodAddress);
    ASSERT_TRUE(pad.Start(m_dir.Path()));
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->cached = {Device(L"TAVRO R7 1002", kStalledAddress), Device(L"TAVRO R7 1001", kGoodAddress)};
    }
    const auto start = Clock::now();
    m_manager.Discover(0);
    std::this_thread::sleep_for(1600ms);
    const auto queued = Clock::now();
    m_manager.AddSettingCmd(1, CMD_VIBRATION, {100, 100});
    ASSERT_TRUE(pad.WaitForCommand(CMD_VIBRATION, 1, 10s));
    // The stalled candidate had the discovery's whole answer window (1 s + 500 ms), no more.
    EXPECT_LT(Clock::now() - queued, 1000ms) << "the command waited behind the stalled look-up";
    EXPECT_EQ(EventRecorder::Take().front(), (RecordedEvent{0, SPP_EVENT_CONNECTED, 0}));
    EXPECT_LT(Clock::now() - start, 3000ms);
    EXPECT_TRUE(WaitUntil([] { return WorkerThreads() == 1; })) << "the stalled candidate's worker ended";
}

struct SlowCase {
    const char* szName;
    uint64_t ullAddress;
    std::chrono::milliseconds versionDelay; // how late the gamepad answers the version query
};

void PrintTo(const SlowCase& c, std::ostream* os)
{
    *os << c.szName;
}

class SlowCandidate : public Discovery, public ::testing::WithParamInterface<SlowCase> {};

// A connect that takes long within its own bound is waited for, and the gamepad's answers get
// their whole window once the link is up.
TEST_P(SlowCandidate, IsAcceptedWhenItAnswersWithinTheWindowFromItsLink)
{
    const SlowCase& c = GetParam();
    padsim::CPadSim pad("TAVRO R7 1005", c.ullAddress);
    padsim::CommandScript late;
    late.delay = c.versionDelay;
    pad.SetScript(CMD_GET_VERSION, late);
    ASSERT_TRUE(pad.Start(m_dir.Path()));
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->cached = {Device(L"TAVRO R7 1005", c.ullAddress)};
    }
    m_manager.Discover(0);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(EventRecorder::Take().front(), (RecordedEvent{0, SPP_EVENT_CONNECTED, 0}));
    EXPECT_TRUE(pad.IsConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlowCandidate,
    ::testing::Values(SlowCase{"connect_slower_than_200_ms", kSlowAddress, 0ms},
                      // Connected after 1.2 s, answered half a second later: past 1 s + 500 ms
                      // from the discovery's start, well within them from the link.
                      SlowCase{"connect_taking_most_of_its_bound", kLateAddress, 500ms},
                      // Answered 1.25 s after a quick link: past the first second, within the
                      // half second a slow answer gets on top.
                      SlowCase{"answer_in_the_extra_half_second", kGoodAddress, 1250ms}),
    [](const ::testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.szName); });

// The candidates' windows run side by side, each from its own link: one whose turn comes only
// once a silent one before it has been refused gets no fresh window then, so an answer 2.5 s
// after its link is too late (from its turn, 1 s + 500 ms would still cover it).
TEST_F(Discovery, ACandidateWhoseTurnComesLateKeepsTheWindowFromItsOwnLink)
{
    padsim::CPadSim silent("TAVRO R7 1001", kGoodAddress);
    padsim::CommandScript mute;
    mute.silent = true;
    silent.SetScript(CMD_READY_CHECK, mute);
    constexpr uint64_t kLaterAddress = 0x0000A0000003ULL;
    padsim::CPadSim late("TAVRO R7 1003", kLaterAddress);
    padsim::CommandScript slow;
    slow.delay = 2500ms;
    late.SetScript(CMD_GET_VERSION, slow);
    ASSERT_TRUE(silent.Start(m_dir.Path()));
    ASSERT_TRUE(late.Start(m_dir.Path()));
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->cached = {Device(L"TAVRO R7 1001", kGoodAddress), Device(L"TAVRO R7 1003", kLaterAddress)};
    }
    m_manager.Discover(0);
    ASSERT_TRUE(Drain());
    EXPECT_EQ(EventRecorder::Take(), (std::vector<RecordedEvent>{{kMarkerIndex - 1, SPP_EVENT_DISCONNECTED, 0}}))
        << "an answer past the window from its link was taken";
    EXPECT_TRUE(late.WaitForDisconnect(5s));
}

TEST_F(Discovery, CloseDuringAStalledLookUpReturnsPromptly)
{
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->cached = {Device(L"TAVRO R7 1002", kStalledAddress)};
    }
    m_manager.Discover(0);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(WorkerThreads(), 1);
    const auto start = Clock::now();
    EXPECT_TRUE(m_manager.CloseManager());
    // The record in hand ends first: the answer window, not the stalled look-up.
    EXPECT_LT(Clock::now() - start, 2500ms);
    EXPECT_EQ(WorkerThreads(), 0);
    EXPECT_TRUE(EventRecorder::Take().empty());
}

// Closing the window while the radio inquires: the inquiry is cancelled, not waited out.
TEST_F(Discovery, CloseDuringAFreshInquiryCancelsIt)
{
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->fresh = {Device(L"TAVRO R7 1003", 0x0000A0000003ULL)};
        m_pScript->freshTime = 10s;
    }
    m_manager.Discover(0);
    ASSERT_TRUE(WaitUntil([this] {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        return m_pScript->passes.size() == 2;
    }));
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    EXPECT_TRUE(m_manager.CloseManager());
    EXPECT_LT(Clock::now() - start, 300ms);
    EXPECT_EQ(WorkerThreads(), 0) << "nothing found by the cancelled inquiry was connected";
    EXPECT_TRUE(EventRecorder::Take().empty());
}

// The message bus stopped (it takes connections and never answers): closing the window during a
// discovery does not wait out sd-bus's 90 s for the bus's greeting.
TEST_F(Discovery, CloseWhileTheMessageBusNeverAnswersEndsWithinTheCallBound)
{
    CSilentService bus;
    ASSERT_TRUE(bus.IsListening());
    const std::string strAddress =
        "tcp:host=127.0.0.1,port=" + bus.HostAndPort().substr(bus.HostAndPort().find(':') + 1);
    ASSERT_TRUE(m_manager.CloseManager());
    m_manager.SetInquiryFactory([strAddress] { return bt::CreateBtInquiryBlueZ(strAddress, 10s); });
    ASSERT_TRUE(m_manager.InitManager(Brand_TAVRO));
    m_manager.Discover(0);
    ASSERT_TRUE(WaitUntil([&] { return bus.HasWaitingConnection(); }));
    const auto start = Clock::now();
    EXPECT_TRUE(m_manager.CloseManager());
    EXPECT_LT(Clock::now() - start, 5 * bt::kBtBusCallTimeout) << "against the 90 s of the bus set-up";
    EXPECT_TRUE(EventRecorder::Take().empty());
}

struct PassCase {
    const char* szName;
    std::vector<bt::BtFoundDevice> cached;
    std::vector<bt::BtFoundDevice> fresh;
    std::vector<bt::BtInquiryPass> passes;
};

void PrintTo(const PassCase& c, std::ostream* os)
{
    *os << c.szName;
}

class InquiryPasses : public Discovery, public ::testing::WithParamInterface<PassCase> {};

TEST_P(InquiryPasses, AFreshPassFollowsOnlyACacheWithoutAMatchingName)
{
    const PassCase& c = GetParam();
    {
        std::lock_guard<std::mutex> lock(m_pScript->mutex);
        m_pScript->cached = c.cached;
        m_pScript->fresh = c.fresh;
    }
    m_manager.Discover(0);
    ASSERT_TRUE(Drain());
    std::lock_guard<std::mutex> lock(m_pScript->mutex);
    std::vector<bt::BtInquiryPass> passes;
    for (const auto& pass : m_pScript->passes)
        passes.push_back(pass.first);
    EXPECT_EQ(passes, c.passes);
    if (passes.size() == 2) {
        EXPECT_GE(m_pScript->passes[1].second - m_pScript->passes[0].second, 480ms) << "the pause before re-inquiry";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InquiryPasses,
    ::testing::Values(
        PassCase{"nothing_anywhere", {}, {}, {bt::BtInquiryPass::Cached, bt::BtInquiryPass::Fresh}},
        PassCase{"only_a_headset_cached",
                 {Device(L"Headset TAVRO R7", 0x0000B0000001ULL)},
                 {Device(L"TAVRO R7 1003", 0x0000A0000003ULL)},
                 {bt::BtInquiryPass::Cached, bt::BtInquiryPass::Fresh}},
        PassCase{"a_gamepad_cached",
                 {Device(L"Headset", 0x0000B0000001ULL), Device(L"TAVRO R8x 77", 0x0000A0000003ULL)},
                 {Device(L"TAVRO R7 1004", 0x0000A0000004ULL)},
                 {bt::BtInquiryPass::Cached}},
        PassCase{"no_match_in_either_pass",
                 {},
                 {Device(L"Headset", 0x0000B0000001ULL)},
                 {bt::BtInquiryPass::Cached, bt::BtInquiryPass::Fresh}}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.szName); });

} // namespace
