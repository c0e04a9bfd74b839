// Firmware transfer: the image reaches the gamepad byte for byte with its percent and
// verdict events, and every host-side failure ends in UPGRADE_STATUS_FAIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>

#include "BtSocket.h"
#include "CInterfaceSPP.h"
#include "FakeSocket.h"
#include "TempFolder.h"
#include "TestSupport.h"
#include "padsim/CPadSim.h"

namespace {

using namespace std::chrono_literals;
using tavro::platform::BtError;

constexpr uint64_t kPadAddress = 0x00A1B2C3D4E5ULL;

Bytes WriteImage(const std::filesystem::path& path, size_t uiSize, unsigned uiSeed)
{
    std::mt19937 rng(uiSeed);
    Bytes image(uiSize);
    for (unsigned char& b : image)
        b = static_cast<unsigned char>(rng());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return image;
}

std::vector<int> Statuses()
{
    return EventRecorder::Values(SPP_EVENT_UPGRADE_STATUS);
}

SPPTiming FastTiming(FakeClock& clock)
{
    SPPTiming stTiming;
    stTiming.iTurnSleepMs = 2;
    stTiming.iSendRetrySleepMs = 1;
    stTiming.iPartialRetrySleepMs = 1;
    stTiming.iChunkPauseMs = 1;
    stTiming.fnNowMs = [&clock] { return clock.NowMs(); };
    return stTiming;
}

// A connection to an emulated gamepad, ready (index 1, slot 0) before each test's transfer.
class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EventRecorder::Clear();
        m_pad.SetIndex(0);
        std::string strError;
        ASSERT_TRUE(m_pad.Start(m_dir.Path(), &strError)) << strError;
        m_pConn = std::make_unique<CInterfaceSPP>("SPP_TH_UPG");
        m_pConn->SetDeviceInfo({L"TAVRO R7 01", kPadAddress});
        m_pConn->SetTiming(FastTiming(m_clock));
        m_pConn->SetSocketFactory(SimFactory(m_dir.Path()));
        m_pConn->SetNotifyReturn(&EventRecorder::Callback);
        m_pConn->RequestDeviceInfo();
        ASSERT_TRUE(m_pConn->Start());
        ASSERT_TRUE(WaitUntil([&] { return m_pConn->IsReady(); }));
        ASSERT_TRUE(m_pad.WaitForPackets(9, 10s));
        EventRecorder::Clear();
        m_pad.ClearPackets();
    }
    void TearDown() override
    {
        m_pConn->StopAndWait();
        m_pConn.reset();
        m_pad.Stop();
    }
    void SetImageSize(size_t uiSize)
    {
        padsim::UpgradeConfig stUpgrade;
        stUpgrade.imageSize = uiSize;
        stUpgrade.verdictGap = 20ms;
        m_pad.SetUpgrade(stUpgrade);
    }
    int StateOf(int* piPercent = nullptr) { return m_pConn->GetStatus(piPercent); }

    TempFolder m_dir;
    FakeClock m_clock;
    padsim::CPadSim m_pad{"TAVRO R7 01", kPadAddress};
    std::unique_ptr<CInterfaceSPP> m_pConn;
};

struct TransferCase {
    size_t uiSize;
    std::vector<int> vecPercents;
};

void PrintTo(const TransferCase& c, std::ostream* os)
{
    *os << c.uiSize << " bytes";
}

class FullTransfer : public UpgradeTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(FullTransfer, ImageArrivesByteForByteWithPercentAndVerdict)
{
    const TransferCase& c = GetParam();
    auto path = m_dir.FsPath() / "R7_GamepadImage.dat";
    Bytes image = WriteImage(path, c.uiSize, static_cast<unsigned>(c.uiSize));
    SetImageSize(c.uiSize);
    // The gamepad agrees a little later, so that the state the start leaves can be read first
    // however the threads are scheduled.
    padsim::CommandScript agreeLater;
    agreeLater.times = 1;
    agreeLater.delay = 300ms;
    m_pad.SetScript(0x8D, agreeLater);

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    int iPercent = -1;
    EXPECT_EQ(StateOf(&iPercent), SPP_STATE_UPGRADE_REQUEST);
    EXPECT_EQ(iPercent, 0);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 15s));

    EXPECT_EQ(m_pad.Image(), image);
    EXPECT_EQ(m_pad.ImagesCompleted(), 1u);
    EXPECT_EQ(EventRecorder::Values(SPP_EVENT_UPGRADE_PERCENT), c.vecPercents);
    // The lone one-byte verdict messages are each handled as they come.
    EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_SUCCESS}));
    EXPECT_EQ(StateOf(&iPercent), SPP_STATE_UPGRADE_SENT);
    EXPECT_EQ(iPercent, 100);
    for (const RecordedEvent& e : EventRecorder::Take())
        EXPECT_EQ(e.ucSlot, 0);

    // An answer to a start nobody asked for changes nothing; the link carries commands again.
    EventRecorder::Clear();
    m_pad.SendRaw({0x8D, 0x00, 0x00, 0x95});
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 5s));
    m_pConn->PushCommand(0x93);
    ASSERT_TRUE(m_pad.WaitForCommand(0x93, 1, 5s));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, m_pad.State().battery, 5s));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_SUCCESS});
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_SENT);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FullTransfer,
                         ::testing::Values(TransferCase{1000, {51, 100}}, TransferCase{1024, {50, 100}},
                                           TransferCase{1, {100}}, TransferCase{2000, {25, 51, 76, 100}}));

struct VerdictCase {
    const char* szName;
    std::vector<Bytes> vecVerdict; // the gamepad's messages once the whole image came
    std::vector<int> vecStatuses;
};

void PrintTo(const VerdictCase& c, std::ostream* os)
{
    *os << c.szName;
}

class FailingVerdict : public UpgradeTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(FailingVerdict, IsReportedToTheCallerAndTheTransferStaysSent)
{
    const VerdictCase& c = GetParam();
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, 600, 1);
    padsim::UpgradeConfig stUpgrade;
    stUpgrade.imageSize = 600;
    stUpgrade.verdict = c.vecVerdict;
    // Behind the verdict: once its event is in, every message before it has been handled.
    stUpgrade.verdict.push_back(Frame(0x93, 0x00, {0x0F, 0xA0}));
    m_pad.SetUpgrade(stUpgrade);
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, 4000, 15s));
    EXPECT_EQ(Statuses(), c.vecStatuses);
    int iPercent = 0;
    EXPECT_EQ(StateOf(&iPercent), SPP_STATE_UPGRADE_SENT);
    EXPECT_EQ(iPercent, 100);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, FailingVerdict,
    ::testing::Values(
        VerdictCase{"verify_fail", {{0x96, 0x02, 0xFF, 0xFF}, {0x94}},
                    {UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_FAIL}},
        VerdictCase{"error_header", {{0x98}}, {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}},
        VerdictCase{"end_tag_then_error_header", {{0x97}, {0x98}},
                    {UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_FAIL}},
        // A refused image is not made a success by what the gamepad says after.
        VerdictCase{"error_header_then_end_tag_and_success", {{0x98}, {0x97}, {0x95}, {0x96, 0x02, 0xFF, 0xFF}},
                    {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.szName); });

struct RefusalCase {
    const char* szName;
    std::vector<Bytes> vecAnswer; // sent once 1 KiB of the image came; the gamepad reads on
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.szName;
}

class RefusedWhileSending : public UpgradeTest, public ::testing::WithParamInterface<RefusalCase> {};

// An error the gamepad answers while its image is still coming ends the transfer as a failed one
// ends: no more chunks, one failure, and a new link, on which commands go out again.
TEST_P(RefusedWhileSending, EndsTheTransferAndRenewsTheLink)
{
    const RefusalCase& c = GetParam();
    constexpr size_t kImageSize = 256 * 1024;
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, kImageSize, 12);
    padsim::UpgradeConfig stUpgrade;
    stUpgrade.imageSize = kImageSize;
    stUpgrade.interjectAfter = 1024;
    stUpgrade.interjection = c.vecAnswer;
    m_pad.SetUpgrade(stUpgrade);
    const size_t nConnections = m_pad.Connections();

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 15s));
    ASSERT_TRUE(m_pad.WaitForConnections(nConnections + 1, 10s)) << "the link was kept";
    m_pConn->PushCommand(0x93);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, m_pad.State().battery, 10s));

    EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
    int iPercent = 0;
    EXPECT_EQ(StateOf(&iPercent), SPP_STATE_UPGRADE_FAIL);
    EXPECT_LT(iPercent, 100);
    EXPECT_EQ(m_pad.ImagesCompleted(), 0u);
    EXPECT_LT(m_pad.Image().size(), kImageSize / 2) << "chunks went on after the gamepad's answer";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedWhileSending,
    ::testing::Values(RefusalCase{"error_header", {{0x98}}}, RefusalCase{"partition_verify_fail", {{0x94}}},
                      RefusalCase{"error_header_then_end_tag_and_success", {{0x98}, {0x97}, {0x95}}},
                      RefusalCase{"error_header_then_write_size_done", {{0x98, 0x96, 0x02, 0xFF, 0xFF}}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.szName); });

// A gamepad that keeps its link but stops reading: once the host's socket has backed up, nothing
// is sent and so no send can fail; the transfer still ends when it has made no progress for the
// send time-out.
TEST_F(UpgradeTest, AGamepadThatStopsReadingFailsTheTransferOnce)
{
    constexpr size_t kImageSize = 512 * 1024; // more than the socket can hold
    constexpr size_t kReadBeforeStall = 4096;
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, kImageSize, 8);
    padsim::UpgradeConfig stUpgrade;
    stUpgrade.imageSize = kImageSize;
    stUpgrade.stallAfter = kReadBeforeStall;
    m_pad.SetUpgrade(stUpgrade);
    const size_t nConnections = m_pad.Connections();

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_START, 10s));
    // A second at a time: each chunk the socket still takes counts as progress.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 20ms) &&
           std::chrono::steady_clock::now() < deadline)
        m_clock.Advance(1);

    EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
    int iPercent = 0;
    EXPECT_EQ(StateOf(&iPercent), SPP_STATE_UPGRADE_FAIL);
    EXPECT_LT(iPercent, 100);
    EXPECT_EQ(m_pad.Image().size(), kReadBeforeStall);
    EXPECT_EQ(m_pad.ImagesCompleted(), 0u);
    // The cut image's stream is given up: nothing more reaches the gamepad as part of it.
    EXPECT_TRUE(m_pad.WaitForConnections(nConnections + 1, 10s)) << "the stalled link was kept";
    EXPECT_TRUE(m_pConn->IsRunning());
}

// The gamepad never answers the start: the caller learns of it once the send time-out has passed,
// an agreement that comes later starts nothing, and a new start is taken.
TEST_F(UpgradeTest, AStartNeverAnsweredFailsAndANewStartIsTaken)
{
    auto path = m_dir.FsPath() / "image.dat";
    Bytes image = WriteImage(path, 700, 9);
    SetImageSize(image.size());
    padsim::CommandScript silent;
    silent.silent = true;
    silent.times = 1;
    m_pad.SetScript(0x8D, silent);

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(m_pad.WaitForCommand(0x8D, 1, 10s));
    m_clock.Advance(5);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 10s));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL});
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);

    m_pad.SendRaw(Cat({Frame(0x8D, 0x00, {}), Frame(0x93, 0x00, {0x0F, 0xA0})}));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, 4000, 10s));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL}) << "a late agreement started a transfer";
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);

    EventRecorder::Clear();
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 15s));
    EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_SUCCESS}));
    EXPECT_EQ(m_pad.Image(), image);
}

TEST_F(UpgradeTest, UnusableImageIsRefusedAndReportedWithoutTouchingTheGamepad)
{
    auto empty = m_dir.FsPath() / "empty.dat";
    std::ofstream(empty).close();
    for (const std::filesystem::path& path : {m_dir.FsPath() / "missing.dat", empty, m_dir.FsPath()}) {
        EventRecorder::Clear();
        EXPECT_FALSE(m_pConn->StartUpgrade(path.wstring())) << path;
        EXPECT_EQ(StateOf(), SPP_STATE_IDLE);
        EXPECT_TRUE(Statuses().empty()) << "no event while the caller may hold its lock";
        m_pConn->RaiseDeferredEvents();
        EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL}) << path;
        m_pConn->RaiseDeferredEvents();
        EXPECT_EQ(Statuses().size(), 1u) << "reported once";
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(m_pad.WaitForCommand(0x8D, 1, 0ms));
}

TEST_F(UpgradeTest, GamepadThatRefusesLeavesTheStartPendingAndCanBeAskedAgain)
{
    auto path = m_dir.FsPath() / "image.dat";
    Bytes image = WriteImage(path, 700, 2);
    padsim::CommandScript refuse;
    refuse.status = 1;
    refuse.times = 1;
    m_pad.SetScript(0x8D, refuse);
    SetImageSize(700);

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 10s));
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_REQUEST);
    EXPECT_FALSE(m_pConn->RequestDeviceInfo()) << "no queries while a start is pending";

    // The refusal ended the start: an agreement the gamepad sends after it starts nothing.
    m_pad.SendRaw(Cat({Frame(0x8D, 0x00, {}), Frame(0x93, 0x00, {0x0F, 0xA0})}));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_BATTERY, 4000, 10s));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL}) << "an agreement after the refusal started a transfer";
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_REQUEST);
    EXPECT_TRUE(m_pad.Image().empty());

    EventRecorder::Clear();
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 15s));
    EXPECT_EQ(m_pad.Image(), image);
}

TEST_F(UpgradeTest, ImageGoneWhenTheGamepadAgreesFails)
{
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, 700, 3);
    padsim::CommandScript slow;
    slow.delay = 300ms;
    m_pad.SetScript(0x8D, slow);
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    std::filesystem::remove(path);
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 10s));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL});
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_REQUEST);
}

TEST_F(UpgradeTest, SecondStartDuringTheTransferIsRefused)
{
    auto path = m_dir.FsPath() / "image.dat";
    Bytes image = WriteImage(path, 60000, 4); // long enough to still be sending when asked again
    SetImageSize(image.size());
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_START, 10s));
    ASSERT_TRUE(WaitUntil([&] { return StateOf() == SPP_STATE_UPGRADING || StateOf() == SPP_STATE_UPGRADE_SENT; }));
    if (StateOf() == SPP_STATE_UPGRADING) {
        EXPECT_FALSE(m_pConn->StartUpgrade(path.wstring()));
    }
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 15s));
    EXPECT_EQ(m_pad.Image(), image);
    size_t uiStarts = 0;
    for (const padsim::PadPacket& p : m_pad.Packets())
        uiStarts += p.bytes.size() == 1 && p.bytes[0] == 0x8D;
    EXPECT_EQ(uiStarts, 1u);
}

// Two owners start at once, one of them again and again with another image each time until a
// start is refused: the image that goes out is always that of a start that was taken, whole,
// never that of a refused one. Every start taken before the agreement sends its start byte too,
// which the gamepad, agreed already, takes as the image's first bytes.
TEST_F(UpgradeTest, RacingStartsSendTheImageOfATakenStart)
{
    constexpr size_t kImageSize = 40000; // more chunks than starts can be queued: none is left after
    constexpr unsigned char kImages = 40; // image 0 is the single start's
    constexpr unsigned char kFirstByte = 0x49;
    static constexpr int kVerdicts[] = {UPGRADE_STATUS_SUCCESS, UPGRADE_STATUS_FAIL};
    std::vector<std::wstring> vecPaths;
    std::vector<Bytes> vecImages;
    for (unsigned char i = 0; i < kImages; ++i) {
        // Paths of different lengths: a path torn while it is read names no file.
        auto path = m_dir.FsPath() / ("image" + std::string(i + 1u, '-') + ".dat");
        Bytes image = WriteImage(path, kImageSize, 100u + i);
        image[0] = kFirstByte;
        image[1] = i;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
        vecPaths.push_back(path.wstring());
        vecImages.push_back(std::move(image));
    }
    padsim::UpgradeConfig stUpgrade;
    stUpgrade.idleGap = 500ms; // the image ends when its bytes stop
    m_pad.SetUpgrade(stUpgrade);

    for (int iRound = 0; iRound < 5; ++iRound) {
        SCOPED_TRACE(iRound);
        EventRecorder::Clear();
        std::vector<char> vecTaken(kImages, 0);
        std::atomic<bool> bGo{false};
        std::thread single([&] {
            while (!bGo.load())
                std::this_thread::yield();
            vecTaken[0] = m_pConn->StartUpgrade(vecPaths[0]);
        });
        std::thread repeated([&] {
            while (!bGo.load())
                std::this_thread::yield();
            for (unsigned char i = 1; i < kImages; ++i) {
                vecTaken[i] = m_pConn->StartUpgrade(vecPaths[i]);
                if (!vecTaken[i])
                    break;
                std::this_thread::sleep_for(100us);
            }
        });
        bGo.store(true);
        single.join();
        repeated.join();
        ASSERT_TRUE(WaitUntil(
            [] {
                std::vector<int> vecStatuses = Statuses();
                return std::find_first_of(vecStatuses.begin(), vecStatuses.end(), std::begin(kVerdicts),
                                          std::end(kVerdicts)) != vecStatuses.end();
            },
            30s));
        ASSERT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_SUCCESS}))
            << "the image of the pending start could not be opened";

        Bytes wire = m_pad.Image();
        wire.erase(wire.begin(), std::find_if(wire.begin(), wire.end(), [](unsigned char b) { return b != 0x8D; }));
        ASSERT_EQ(wire.size(), kImageSize);
        ASSERT_EQ(wire[0], kFirstByte);
        const unsigned char ucSent = wire[1];
        ASSERT_LT(ucSent, kImages);
        EXPECT_TRUE(vecTaken[ucSent]) << "image " << int(ucSent) << " went out for a refused start";
        if (ucSent != 0 && ucSent + 1 < kImages) {
            EXPECT_FALSE(vecTaken[ucSent + 1])
                << "start " << ucSent + 1 << " was taken after image " << int(ucSent) << " was opened";
        }
        EXPECT_EQ(wire, vecImages[ucSent]);
        EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_SENT);
    }
    EXPECT_EQ(m_pad.ImagesCompleted(), 5u);
}

TEST_F(UpgradeTest, LinkLostWhileSendingFailsTheTransferAndReconnects)
{
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, 5000, 5);
    SetImageSize(5000);
    m_pad.DropLinkAfterReceived(700); // the start byte and part of the second chunk
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 15s));
    EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);
    EXPECT_TRUE(m_pad.WaitForConnections(2, 10s)) << "the gamepad-indexed connection reconnects";
    EXPECT_EQ(m_pad.ImagesCompleted(), 0u);
}

TEST_F(UpgradeTest, TransferStoppedByTheOwnerIsReportedAsFailed)
{
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, 200000, 6); // takes over a second: still sending when stopped
    SetImageSize(200000);
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_START, 10s));
    m_pConn->Stop();
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);
    EXPECT_EQ(Statuses().back(), UPGRADE_STATUS_FAIL);
}

// A start waiting for its answer when the worker ends, or when the worker started again for it
// cannot reach the gamepad, gets no answer any more: its caller hears of it at once.
TEST_F(UpgradeTest, AStartLeftWithoutAWorkerIsReportedAsFailed)
{
    auto path = m_dir.FsPath() / "image.dat";
    WriteImage(path, 700, 10);
    padsim::CommandScript silent;
    silent.silent = true;
    m_pad.SetScript(0x8D, silent);

    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(m_pad.WaitForCommand(0x8D, 1, 10s));
    m_pConn->StopAndWait();
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL});
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);

    EventRecorder::Clear();
    m_pad.Stop();
    ASSERT_TRUE(m_pConn->StartUpgrade(path.wstring()));
    ASSERT_TRUE(m_pConn->Restart());
    ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 10s));
    ASSERT_TRUE(WaitUntil([&] { return m_pConn->IsFinished(); }));
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_FAIL});
    EXPECT_EQ(StateOf(), SPP_STATE_UPGRADE_FAIL);
}

// ---------------------------------------------------------------- scripted sends

struct ChunkSendCase {
    const char* szName;
    std::deque<long> dqPlan;   // per send call after the start byte
    BtError eError;
    bool bAdvanceOnFailure;    // the clock jumps past the send time-out at the first failure
    bool bCompletes;
    size_t uiFailedCalls;      // send calls that failed
    int64_t i64AdvanceOnSend = 0; // the clock moves this many seconds at each send that takes bytes
    int iUnwritableTurns = 0;     // from the first turn, each moving the clock by the step
    int64_t i64UnwritableStepMs = 1000;
};

void PrintTo(const ChunkSendCase& c, std::ostream* os)
{
    *os << c.szName;
}

// A host-indexed connection on a scripted socket whose gamepad has already agreed to
// the start: its answer waits to be read in the worker's first turn.
void PrepareAgreedUpgrade(CInterfaceSPP& conn, const SPPTiming& stTiming, const std::shared_ptr<FakeLink>& pLink,
                          const std::filesystem::path& path, bool bHostAssigned = true)
{
    conn.SetDeviceInfo({L"TAVRO R7 01", kPadAddress});
    conn.SetTiming(stTiming);
    conn.SetSocketFactory(FakeFactory(pLink));
    conn.SetNotifyReturn(&EventRecorder::Callback);
    conn.SetIndexAssigned(bHostAssigned ? 1 : 0);
    conn.SetIndex(1);
    ASSERT_TRUE(conn.StartUpgrade(path.wstring()));
    std::lock_guard<std::mutex> lock(pLink->mutex);
    for (unsigned char b : {0x8D, 0x00, 0x00})
        pLink->dqRx.push_back(b);
}

class ChunkSending : public ::testing::TestWithParam<ChunkSendCase> {};

TEST_P(ChunkSending, RetriesTimeOutsAndPartialChunks)
{
    const ChunkSendCase& c = GetParam();
    EventRecorder::Clear();
    TempFolder dir;
    auto path = dir.FsPath() / "image.dat";
    Bytes image = WriteImage(path, 1024, 7);

    FakeClock clock;
    auto pLink = std::make_shared<FakeLink>();
    CInterfaceSPP conn("SPP_TH_FAKE");
    PrepareAgreedUpgrade(conn, FastTiming(clock), pLink, path);
    {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        // 83 00 (the index) goes out whole; the answer makes the queued 8D moot.
        pLink->dqSendPlan = {100};
        pLink->dqSendPlan.insert(pLink->dqSendPlan.end(), c.dqPlan.begin(), c.dqPlan.end());
        pLink->eSendError = c.eError;
        if (c.bAdvanceOnFailure)
            pLink->fnOnSendFailure = [&clock] { clock.Advance(5); };
        if (c.i64AdvanceOnSend != 0)
            pLink->fnOnSend = [&clock, &c] { clock.Advance(c.i64AdvanceOnSend); };
        pLink->iUnwritableTurns = c.iUnwritableTurns;
        pLink->fnOnUnwritable = [&clock, &c] { clock.AdvanceMs(c.i64UnwritableStepMs); };
    }
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] {
        int s = conn.GetStatus(nullptr);
        return s == SPP_STATE_UPGRADE_SENT || s == SPP_STATE_UPGRADE_FAIL;
    }));
    // The stream of a cut image is given up with its link; this host-indexed worker then ends.
    if (!c.bCompletes)
        EXPECT_TRUE(WaitUntil([&] { return conn.IsFinished(); })) << "the link of the failed transfer was kept";
    conn.StopAndWait();

    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->uiFailedSends, c.uiFailedCalls);
    if (c.bCompletes) {
        EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_UPGRADE_SENT);
        EXPECT_EQ(EventRecorder::Values(SPP_EVENT_UPGRADE_PERCENT), (std::vector<int>{50, 100}));
        ASSERT_GE(pLink->vecSent.size(), image.size());
        EXPECT_EQ(Bytes(pLink->vecSent.end() - image.size(), pLink->vecSent.end()), image);
        EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_START});
    } else {
        EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_UPGRADE_FAIL);
        EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, ChunkSending,
    ::testing::Values(
        ChunkSendCase{"whole_chunks", {}, BtError::WouldBlock, false, true, 0},
        ChunkSendCase{"chunk_in_parts_counts_once", {100, 100, 100, 100, 100, 12}, BtError::WouldBlock, false, true, 0},
        ChunkSendCase{"would_block_twice_then_whole", {-1, -1}, BtError::WouldBlock, false, true, 2},
        ChunkSendCase{"no_buffers_three_times_fails", {-1, -1, -1}, BtError::NoBuffers, false, false, 3},
        ChunkSendCase{"part_then_would_block_three_times_fails", {200, -1, -1, -1}, BtError::WouldBlock, false,
                      false, 3},
        ChunkSendCase{"time_out_fails_at_the_first_failure", {512, -1, -1, -1}, BtError::WouldBlock, true, false, 1},
        // Over 5 s since the transfer began, but the last chunk went out just now.
        ChunkSendCase{"time_out_counts_from_the_last_progress", {512, -1}, BtError::WouldBlock, false, true, 1, 6},
        ChunkSendCase{"other_error_fails_at_once", {-1}, BtError::Closed, false, false, 1},
        // The answer is read in the first of these turns; the transfer's clock starts there.
        ChunkSendCase{"unwritable_under_the_time_out_then_whole", {}, BtError::WouldBlock, false, true, 0, 0, 5},
        ChunkSendCase{"unwritable_for_the_time_out_fails", {}, BtError::WouldBlock, false, false, 0, 0, 6},
        // Counted in milliseconds from the last progress, not in whole seconds of the clock.
        ChunkSendCase{"unwritable_4900_ms_then_whole", {}, BtError::WouldBlock, false, true, 0, 0, 2, 4900},
        ChunkSendCase{"unwritable_5000_ms_fails", {}, BtError::WouldBlock, false, false, 0, 0, 2, 5000}),
    [](const ::testing::TestParamInfo<ChunkSendCase>& info) { return std::string(info.param.szName); });

// An image, a scripted link and a hand-driven clock for a connection whose gamepad has agreed.
struct FakeLinkUpgrade {
    FakeLinkUpgrade(size_t uiImageSize, unsigned uiSeed)
    {
        EventRecorder::Clear();
        image = WriteImage(path, uiImageSize, uiSeed);
    }
    TempFolder dir;
    std::filesystem::path path = dir.FsPath() / "image.dat";
    Bytes image;
    FakeClock clock;
    std::shared_ptr<FakeLink> pLink = std::make_shared<FakeLink>();
};

// Stops the worker on every road out of a test, a failed assertion's included.
struct StopAtEnd {
    CInterfaceSPP& conn;
    ~StopAtEnd() { conn.StopAndWait(); }
};

// A chunk that cannot be sent cuts the image: the gamepad would take whatever follows on that
// stream as more of it, so the link is given up. A host-indexed worker ends; a gamepad-indexed one
// connects anew, and the next command goes out on the new link only.
TEST(FailedChunk, GivesUpItsLink)
{
    for (bool bHostAssigned : {true, false}) {
        SCOPED_TRACE(bHostAssigned ? "host-indexed" : "gamepad-indexed");
        FakeLinkUpgrade up(4 * 512, 14);
        const std::shared_ptr<FakeLink>& pLink = up.pLink;
        {
            std::lock_guard<std::mutex> lock(pLink->mutex);
            pLink->dqSendPlan = {100, 512, -1}; // 83 00, the first chunk, then the link refuses
            pLink->eSendError = BtError::Other;
        }
        CInterfaceSPP conn("SPP_TH_CUT");
        StopAtEnd stop{conn};
        PrepareAgreedUpgrade(conn, FastTiming(up.clock), pLink, up.path, bHostAssigned);
        ASSERT_TRUE(conn.Start());
        ASSERT_TRUE(EventRecorder::WaitFor(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL, 10s));
        if (bHostAssigned) {
            EXPECT_TRUE(WaitUntil([&] { return conn.IsFinished(); })) << "the link was kept";
        } else {
            ASSERT_TRUE(WaitUntil([&] {
                std::lock_guard<std::mutex> lock(pLink->mutex);
                return pLink->iSockets == 2;
            })) << "the link was kept";
            conn.PushCommand(CMD_GET_BATTERY);
            ASSERT_TRUE(WaitUntil([&] {
                std::lock_guard<std::mutex> lock(pLink->mutex);
                return !pLink->vecSent.empty() && pLink->vecSent.back() == CMD_GET_BATTERY;
            }));
        }
        conn.StopAndWait();
        EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_UPGRADE_FAIL);
        EXPECT_EQ(Statuses(), (std::vector<int>{UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}));
        std::lock_guard<std::mutex> lock(pLink->mutex);
        EXPECT_EQ(pLink->iSockets, bHostAssigned ? 1 : 2);
        // The cut link carried 83 00 and the first chunk, nothing after.
        EXPECT_EQ(std::count(pLink->vecSendSockets.begin(), pLink->vecSendSockets.end(), 1), 2);
    }
}

struct DrainCase {
    const char* szName;
    std::deque<long> dqQueued;  // the link's queue at each ask after the last chunk
    int64_t i64StepMs;          // the clock moves this much at each ask
    size_t uiVerdictAfterAsk;   // after this ask the queue is empty and 97 95 wait to be read; 0: never
    std::vector<int> vecStatuses;
    std::vector<int> vecPercents;
    XQK_SPP_STATE eState;
};

void PrintTo(const DrainCase& c, std::ostream* os)
{
    *os << c.szName;
}

class LastChunksInTheQueue : public ::testing::TestWithParam<DrainCase> {};

// Bytes the link has taken have not reached the gamepad: the whole image is sent once the link's
// queue is empty, the queue shrinking counts as progress, and a queue that does not shrink for the
// send time-out fails the transfer as a stall does.
TEST_P(LastChunksInTheQueue, DecideWhenTheImageIsSent)
{
    const DrainCase& c = GetParam();
    FakeLinkUpgrade up(1024, 15);
    FakeLink* pLink = up.pLink.get();
    {
        std::lock_guard<std::mutex> lock(pLink->mutex);
        pLink->dqQueued = c.dqQueued;
        pLink->fnOnQueued = [&up, &c, pLink](size_t uiAsk) {
            up.clock.AdvanceMs(c.i64StepMs);
            if (uiAsk == c.uiVerdictAfterAsk) {
                pLink->dqQueued = {0};
                pLink->dqRx.insert(pLink->dqRx.end(), {0x97, 0x95});
            }
        };
    }
    CInterfaceSPP conn("SPP_TH_DRAIN");
    StopAtEnd stop{conn};
    PrepareAgreedUpgrade(conn, FastTiming(up.clock), up.pLink, up.path);
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<int> vecStatuses = Statuses();
        return vecStatuses.size() >= c.vecStatuses.size() && conn.GetStatus(nullptr) != SPP_STATE_UPGRADING;
    }));
    conn.StopAndWait();
    EXPECT_EQ(Statuses(), c.vecStatuses);
    EXPECT_EQ(EventRecorder::Values(SPP_EVENT_UPGRADE_PERCENT), c.vecPercents);
    EXPECT_EQ(conn.GetStatus(nullptr), c.eState);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, LastChunksInTheQueue,
    ::testing::Values(
        DrainCase{"drains_in_steps", {3000, 3000, 2000, 0}, 0, 0, {UPGRADE_STATUS_START}, {50, 100},
                  SPP_STATE_UPGRADE_SENT},
        DrainCase{"shrinks_every_4900_ms", {3000, 2000, 1000, 0}, 4900, 0, {UPGRADE_STATUS_START}, {50, 100},
                  SPP_STATE_UPGRADE_SENT},
        DrainCase{"stuck_for_the_send_time_out", {3000}, 1000, 0, {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}, {50},
                  SPP_STATE_UPGRADE_FAIL},
        DrainCase{"stuck_after_shrinking", {3000, 2000}, 1000, 0, {UPGRADE_STATUS_START, UPGRADE_STATUS_FAIL}, {50},
                  SPP_STATE_UPGRADE_FAIL},
        // The socket cannot tell: the image counts as sent once handed over.
        DrainCase{"queue_unknown", {}, 0, 0, {UPGRADE_STATUS_START}, {50, 100}, SPP_STATE_UPGRADE_SENT},
        // The gamepad read the last bytes and answered between two of the worker's looks.
        DrainCase{"verdict_read_in_the_turn_the_queue_drains", {3000}, 0, 2,
                  {UPGRADE_STATUS_START, UPGRADE_STATUS_DOWNLOADED, UPGRADE_STATUS_SUCCESS}, {50, 100},
                  SPP_STATE_UPGRADE_SENT}),
    [](const ::testing::TestParamInfo<DrainCase>& info) { return std::string(info.param.szName); });

// Commands would corrupt the image stream: the worker takes one per turn and frees it unsent.
TEST(ChunkSendingQueue, PacketsTakenWhileUpgradingAreDropped)
{
    EventRecorder::Clear();
    TempFolder dir;
    auto path = dir.FsPath() / "image.dat";
    Bytes image = WriteImage(path, 4 * 512, 11); // four turns of chunks
    FakeClock clock;
    auto pLink = std::make_shared<FakeLink>();
    CInterfaceSPP conn("SPP_TH_DROP");
    PrepareAgreedUpgrade(conn, FastTiming(clock), pLink, path);
    // Behind 83 00 and 8D: taken in the 2nd to 4th turns, while chunks go out.
    conn.PushCommand(CMD_GET_OPTIONS);
    const unsigned char aucVibration[] = {CMD_VIBRATION, 4, 4};
    conn.PushPacket(aucVibration, sizeof aucVibration);
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] { return conn.GetStatus(nullptr) == SPP_STATE_UPGRADE_SENT; }));
    conn.StopAndWait();
    std::lock_guard<std::mutex> lock(pLink->mutex);
    Bytes expected{CMD_SET_INDEX, 0};
    expected.insert(expected.end(), image.begin(), image.end());
    ASSERT_GE(pLink->vecSent.size(), expected.size());
    EXPECT_EQ(Bytes(pLink->vecSent.begin(), pLink->vecSent.begin() + expected.size()), expected);
    for (size_t i = expected.size(); i < pLink->vecSent.size(); ++i) {
        EXPECT_NE(pLink->vecSent[i], CMD_GET_OPTIONS) << "sent after the transfer";
        EXPECT_NE(pLink->vecSent[i], CMD_VIBRATION) << "sent after the transfer";
    }
}

// The gamepad writes each chunk to flash before it can take the next: chunks leave the host
// the pause apart, never back to back.
TEST(ChunkSendingPace, ConsecutiveChunksAreThePauseApart)
{
    EventRecorder::Clear();
    TempFolder dir;
    auto path = dir.FsPath() / "image.dat";
    WriteImage(path, 4 * 512, 13);
    FakeClock clock;
    auto pLink = std::make_shared<FakeLink>();
    CInterfaceSPP conn("SPP_TH_PACE");
    SPPTiming stTiming = FastTiming(clock);
    stTiming.iTurnSleepMs = 1; // the pause alone must keep the chunks apart
    stTiming.iChunkPauseMs = 60;
    PrepareAgreedUpgrade(conn, stTiming, pLink, path);
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] { return conn.GetStatus(nullptr) == SPP_STATE_UPGRADE_SENT; }));
    conn.StopAndWait();
    std::lock_guard<std::mutex> lock(pLink->mutex);
    std::vector<std::chrono::steady_clock::time_point> chunks;
    for (size_t i = 0; i < pLink->vecSendCalls.size(); ++i)
        if (pLink->vecSendCalls[i].size() == 512)
            chunks.push_back(pLink->vecSendTimes[i]);
    ASSERT_EQ(chunks.size(), 4u);
    for (size_t i = 1; i < chunks.size(); ++i)
        EXPECT_GE(chunks[i] - chunks[i - 1], std::chrono::milliseconds(stTiming.iChunkPauseMs)) << "before chunk " << i;
}

// A second owner starts while the worker opens the image of the start the gamepad has just agreed
// to: the start is not held up by the opening (the manager asks under its table lock), and it is
// not told it started while its start byte and image are dropped: the agreement answers it, and
// its own image is the one that goes out.
TEST(StartWhileTheImageOpens, IsTakenAtOnceAndItsImageIsSent)
{
    EventRecorder::Clear();
    TempFolder dir;
    auto firstPath = dir.FsPath() / "first.dat";
    auto secondPath = dir.FsPath() / "second.dat";
    WriteImage(firstPath, 1024, 21);
    Bytes secondImage = WriteImage(secondPath, 1024, 22);
    FakeClock clock;
    auto pLink = std::make_shared<FakeLink>();
    std::atomic<bool> bArmed{true};
    std::future<bool> secondStart;
    std::future_status eSecondStart = std::future_status::deferred;
    CInterfaceSPP conn("SPP_TH_REOPEN");
    SPPTiming stTiming = FastTiming(clock);
    // The worker reads the clock first when it opens the agreed image.
    stTiming.fnNowMs = [&] {
        if (CInterfaceSPP::IsWorkerThread() && bArmed.exchange(false)) {
            secondStart = std::async(std::launch::async, [&] { return conn.StartUpgrade(secondPath.wstring()); });
            eSecondStart = secondStart.wait_for(10s);
        }
        return clock.NowMs();
    };
    PrepareAgreedUpgrade(conn, stTiming, pLink, firstPath);
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] {
        int s = conn.GetStatus(nullptr);
        return s == SPP_STATE_UPGRADE_SENT || s == SPP_STATE_UPGRADE_FAIL;
    }));
    conn.StopAndWait();

    ASSERT_FALSE(bArmed.load()) << "no image was opened";
    EXPECT_EQ(eSecondStart, std::future_status::ready) << "the start waited for the opening of the image";
    EXPECT_TRUE(secondStart.get()) << "the start was refused";
    EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_UPGRADE_SENT);
    EXPECT_EQ(Statuses(), std::vector<int>{UPGRADE_STATUS_START});
    EXPECT_EQ(EventRecorder::Values(SPP_EVENT_UPGRADE_PERCENT), (std::vector<int>{50, 100}));
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->vecSent, Cat({{CMD_SET_INDEX, 0}, secondImage})) << "the image of the first start went out";
}

// An image past 42,949,673 bytes overflows a 32-bit sent-size x 100.
TEST(ChunkSendingLarge, PercentNeverWrapsOnLargeImages)
{
    EventRecorder::Clear();
    TempFolder dir;
    auto path = dir.FsPath() / "large.dat";
    const off_t kSize = 44 * 1000 * 1000;
    {
        std::ofstream(path).close();
        ASSERT_EQ(truncate(path.c_str(), kSize), 0); // sparse: reads as zeros
    }
    FakeClock clock;
    auto pLink = std::make_shared<FakeLink>();
    pLink->bRecord = false;
    CInterfaceSPP conn("SPP_TH_LARGE");
    SPPTiming stTiming = FastTiming(clock);
    stTiming.iTurnSleepMs = 0;
    stTiming.iChunkPauseMs = 0;
    stTiming.iSelectWaitMs = 0;
    PrepareAgreedUpgrade(conn, stTiming, pLink, path);
    ASSERT_TRUE(conn.Start());
    ASSERT_TRUE(WaitUntil([&] { return conn.GetStatus(nullptr) != SPP_STATE_UPGRADING &&
                                       conn.GetStatus(nullptr) != SPP_STATE_UPGRADE_REQUEST; },
                          120s));
    conn.StopAndWait();
    EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_UPGRADE_SENT);
    std::vector<int> percents = EventRecorder::Values(SPP_EVENT_UPGRADE_PERCENT);
    ASSERT_EQ(percents.size(), static_cast<size_t>((kSize + 511) / 512));
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100);
    std::lock_guard<std::mutex> lock(pLink->mutex);
    EXPECT_EQ(pLink->uiSentTotal, static_cast<size_t>(kSize) + 2) << "83 00, then the image";
}

} // namespace
