// The gamepad's replies as the connection receives them: byte chunks -> cached state, readiness
// bits, events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CInterfaceSPP.h"
#include "TestSupport.h"

namespace {

constexpr unsigned char kSlotIndex = 2; // DeviceIndex 2: events carry slot 1

// The cached state a row expects after all its chunks: ready flags, stored values, and the lengths
// the three block getters return.
struct Expect {
    unsigned short usFlags;
    std::string strVersion;
    unsigned short usBattery;
    unsigned char ucIndex;
    unsigned char ucMode;
    unsigned char ucDeviceID;
    unsigned char ucFeature;
    unsigned char ucOptions; // lengths of the three settings blocks held
    unsigned char ucBtnVibration;
    unsigned char ucBtnSwap;
};

struct ReplyCase {
    const char* szName;
    bool bIndexKnown;   // the host assigned DeviceIndex 2 before the bytes came
    std::vector<Bytes> vecChunks;
    Expect stExpect;
    std::vector<RecordedEvent> vecEvents;
};

// Appended after frames that must raise nothing. READY_CHECK then shows that the parser reached
// the end of the earlier frame in the right place.
const Bytes kReadyCheck = Frame(0x8F, 0, {});
const Bytes kVersion210 = Frame(0x84, 0, {'2', '1', '0'});

// Builds the expected event for kSlotIndex, whose events carry slot kSlotIndex - 1 = 1.
RecordedEvent Ev(XQK_SPP_EVENT eEvent, int iValue)
{
    return {kSlotIndex - 1, static_cast<unsigned char>(eEvent), iValue};
}

// Rows without bIndexKnown expect no events at all. A reply to the host's own index query with
// 0x02 gives index 3, the reported slot plus one, while a host-assigned 2 stays 2 whatever the
// reply says.
std::vector<ReplyCase> Cases()
{
    // Expect: flags, version, battery, index, mode, device id, feature, block lengths.
    const unsigned char kIdx = kSlotIndex;
    // In the mode row, the cache keeps the last value (1), but only the first (2) raises an event.
    // Options of 4 bytes are ignored, while 6 are stored with one event. Header 0xFF needs 258
    // bytes, so the 256 that come are dropped and the battery still arrives. In the coalesced row,
    // 0x10, 0x00 reads as 4096, and model 0x02, 0x00 gives device 2, feature 0.
    return {
        {"version frame stores text and raises its value", true, {kVersion210},
         {READY_VERSION, "210", 0, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_VERSION, 210)}},
        {"version split over three chunks", true, {{0x84}, {0x00, 0x03, '2'}, {'1', '0'}},
         {READY_VERSION, "210", 0, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_VERSION, 210)}},
        {"version text not starting with digits raises 0", true, {Frame(0x84, 0, {'v', '1'})},
         {READY_VERSION, "v1", 0, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_VERSION, 0)}},
        {"version before any index is stored silently", false, {kVersion210},
         {READY_VERSION, "210", 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {"battery most significant byte first", true, {Frame(0x93, 0, {0x0F, 0xA0})},
         {READY_BATTERY, "", 4000, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_BATTERY, 4000)}},
        {"battery with three data bytes is consumed whole and ignored", true,
         {Cat({Frame(0x93, 0, {0x0F, 0xA0, 0x01}), kReadyCheck})},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"battery with a non-zero status is ignored", true, {Cat({Frame(0x93, 1, {0x0F, 0xA0}), kReadyCheck})},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"write-size frame has a two-byte header", true, {{0x96, 0x02, 0xFF, 0xFF, 0x8F, 0x00, 0x00}},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_DOWNLOADED)}},
        {"write-size with one data byte carries no size", true, {{0x96, 0x01, 0xFF, 0x8F, 0x00, 0x00}},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"write-size below 0xFFFF raises nothing", true, {{0x96, 0x02, 0x02, 0x00}},
         {0, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"one-byte messages outside a transfer only trace", true, {Cat({{0x95, 0x97, 0x94, 0x98}, kReadyCheck})},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"index reply sets the index the gamepad reports", false, {Frame(0x9E, 0, {0x02})},
         {READY_INDEX, "", 0, 3, 0, 0, 0, 0, 0, 0}, {}},
        {"index reply keeps a host-assigned index", true, {Frame(0x9E, 0, {0x00})},
         {READY_INDEX, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"mode is reported once per connection", true,
         {Cat({Frame(0x9F, 0, {0x02}), Frame(0x9F, 0, {0x01})})},
         {READY_MODE, "", 0, kIdx, 1, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_MODE, 2)}},
        {"mode before any index raises nothing", false, {Frame(0x9F, 0, {0x01})},
         {READY_MODE, "", 0, 0, 1, 0, 0, 0, 0, 0}, {}},
        {"options shorter than five bytes are ignored", true,
         {Cat({Frame(0xA2, 0, Filler(4)), Frame(0xA2, 0, Filler(6))})},
         {0, "", 0, kIdx, 0, 0, 0, 6, 0, 0}, {Ev(SPP_EVENT_OPTIONS, 0)}},
        {"button tables are stored", true, {Cat({Frame(0xB2, 0, Filler(8)), Frame(0xB3, 0, Filler(10))})},
         {0, "", 0, kIdx, 0, 0, 0, 0, 8, 10}, {Ev(SPP_EVENT_BTN_VIBRATION, 0), Ev(SPP_EVENT_BTN_SWAP, 0)}},
        {"settings block with a non-zero status is ignored", true, {Frame(0xB3, 1, Filler(10))},
         {0, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"model reply", true, {Frame(0xFF, 0, {0x05, 0x04})},
         {READY_DEVICE_ID, "", 0, kIdx, 0, 5, 4, 0, 0, 0}, {}},
        {"calibration acknowledged only with status 0", true, {Cat({Frame(0xAB, 0, {}), Frame(0xAB, 1, {})})},
         {0, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_CALIBRATION, 0)}},
        {"codes below 0x80 are consumed by their length", true, {Cat({Frame(0x10, 0, {0xAA, 0xBB}), kReadyCheck})},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"data of an unknown frame is never read as frames", true,
         {Cat({Frame(0xC0, 0, {0x84, 0x00, 0x00}), kReadyCheck})},
         {READY_CHECK, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"upgrade answer without a pending start is ignored", true, {Frame(0x8D, 0, {})},
         {0, "", 0, kIdx, 0, 0, 0, 0, 0, 0}, {}},
        {"frame too long for the buffer is dropped and reception goes on", true,
         {Cat({{0x84, 0x00, 0xFF}, Filler(253)}), Frame(0x93, 0, {0x0F, 0xA0})},
         {READY_BATTERY, "", 4000, kIdx, 0, 0, 0, 0, 0, 0}, {Ev(SPP_EVENT_BATTERY, 4000)}},
        {"all six replies coalesced make the connection ready", true,
         {Cat({kVersion210, kReadyCheck, Frame(0x9E, 0, {0x01}), Frame(0x93, 0, {0x10, 0x00}),
               Frame(0x9F, 0, {0x02}), Frame(0xFF, 0, {0x02, 0x00})})},
         {READY_ALL, "210", 4096, kIdx, 2, 2, 0, 0, 0, 0},
         {Ev(SPP_EVENT_VERSION, 210), Ev(SPP_EVENT_BATTERY, 4096), Ev(SPP_EVENT_MODE, 2)}},
    };
}

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.szName;
}

// SetUp clears the shared recorder, so events of an earlier row never show up in this one.
class ReplyTable : public ::testing::TestWithParam<ReplyCase> {
protected:
    void SetUp() override { EventRecorder::Clear(); }
};

TEST_P(ReplyTable, ChunksUpdateCacheFlagsAndEvents)
{
    const ReplyCase& c = GetParam();
    CInterfaceSPP conn("SPP_TH_TEST");
    // The callback is set before any bytes arrive, so every event the chunks raise is recorded.
    conn.SetNotifyReturn(&EventRecorder::Callback);
    // The index is marked as host-assigned before it is set to 2; rows without this keep device
    // index 0.
    if (c.bIndexKnown) {
        conn.SetIndexAssigned(1);
        conn.SetIndex(kSlotIndex);
    }
    // Chunks go through OnBytesReceived in order, as the link would hand them over.
    for (const Bytes& chunk : c.vecChunks)
        conn.OnBytesReceived(chunk.data(), chunk.size());

    const Expect& e = c.stExpect;
    EXPECT_EQ(conn.GetReadyFlags(), e.usFlags);
    EXPECT_EQ(conn.GetVersion(), e.strVersion);
    EXPECT_EQ(conn.GetBattery(), e.usBattery);
    EXPECT_EQ(conn.GetDeviceIndex(), e.ucIndex);
    EXPECT_EQ(conn.GetMode(), e.ucMode);
    EXPECT_EQ(conn.GetDeviceID(), e.ucDeviceID);
    EXPECT_EQ(conn.GetFeature(), e.ucFeature);
    // 255 bytes is more than any standard frame's data can be, so the buffer is never too small
    // for a stored block.
    unsigned char aucBuf[255];
    EXPECT_EQ(conn.GetOptions(aucBuf, sizeof(aucBuf)), e.ucOptions);
    EXPECT_EQ(conn.GetBtnVibration(aucBuf, sizeof(aucBuf)), e.ucBtnVibration);
    EXPECT_EQ(conn.GetBtnSwap(aucBuf, sizeof(aucBuf)), e.ucBtnSwap);
    // Readiness must match the flags being exactly READY_ALL.
    EXPECT_EQ(conn.IsReady(), e.usFlags == READY_ALL);
    // Reply bytes alone must leave the connection idle.
    EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_IDLE);
    EXPECT_EQ(EventRecorder::Take(), c.vecEvents);
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return CaseName(info.param.szName); });

TEST(ReplyBlocks, GetterCopiesWholeBlockOrNothing)
{
    // No callback and no index here; only the cached block is checked.
    CInterfaceSPP conn("SPP_TH_TEST");
    const Bytes swap{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    Bytes frame = Frame(0xB3, 0, swap);
    conn.OnBytesReceived(frame.data(), frame.size());

    unsigned char aucBuf[10];
    std::fill(std::begin(aucBuf), std::end(aucBuf), 0xEE);
    // A 9-byte buffer cannot hold the 10-byte block, so the getter returns 0 and copies nothing
    // rather than a truncated part.
    EXPECT_EQ(conn.GetBtnSwap(aucBuf, 9), 0);
    EXPECT_EQ(aucBuf[0], 0xEE) << "a buffer that is too small stays untouched";
    // A null buffer also returns 0, even though it claims room for the whole block.
    EXPECT_EQ(conn.GetBtnSwap(nullptr, 10), 0);
    EXPECT_EQ(conn.GetBtnSwap(aucBuf, 10), 10);
    EXPECT_EQ(Bytes(aucBuf, aucBuf + 10), swap);

    // A later reply replaces the block whole.
    Bytes shorter = Frame(0xB3, 0, {1, 1, 1, 1, 1, 1});
    conn.OnBytesReceived(shorter.data(), shorter.size());
    // 6, not 10: none of the old block's tail is kept.
    EXPECT_EQ(conn.GetBtnSwap(aucBuf, 10), 6);
}

TEST(ReplyBlocks, LaterModeReplyIsReportedOnceTheCallbackIsSet)
{
    EventRecorder::Clear();
    CInterfaceSPP conn("SPP_TH_TEST");
    conn.SetIndexAssigned(1);
    conn.SetIndex(1);
    Bytes mode = Frame(0x9F, 0, {0x01});
    // The first mode reply comes with no callback set, so nothing is recorded.
    conn.OnBytesReceived(mode.data(), mode.size());
    EXPECT_TRUE(EventRecorder::Take().empty());
    // Once the callback is set, two more replies raise exactly one event, for slot 0 (index 1 less
    // one). The reply that came with no callback did not use up the once-per-connection report.
    conn.SetNotifyReturn(&EventRecorder::Callback);
    conn.OnBytesReceived(mode.data(), mode.size());
    conn.OnBytesReceived(mode.data(), mode.size());
    EXPECT_EQ(EventRecorder::Take(), (std::vector<RecordedEvent>{{0, SPP_EVENT_MODE, 1}}));
}

// ---------------------------------------------------------------- randomized streams

// A stream of frames of known meaning, cut at random places, must give exactly the
// events the frames stand for, whatever the cuts.
TEST(ReplyRandom, RandomlyCutStreamsGiveTheEventsOfTheirFrames)
{
    // A fixed seed makes the rounds reproducible; a failure prints it.
    const unsigned uiSeed = 20261213;
    std::mt19937 rng(uiSeed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    for (int iRound = 0; iRound < 40; ++iRound) {
        Bytes stream;
        std::vector<RecordedEvent> expected;
        for (int iFrame = 0; iFrame < 400; ++iFrame) {
            // Eight kinds of entry, each built together with the events it must raise. Only frames
            // whose meaning is certain are used, so the expected list is exact.
            switch (rnd(0, 7)) {
            case 0: { // battery
                int mv = rnd(0, 0xFFFF);
                // Millivolts are sent with the most significant byte first, as the decoder reads
                // them.
                Bytes f = Frame(0x93, 0, {static_cast<unsigned char>(mv >> 8), static_cast<unsigned char>(mv)});
                stream.insert(stream.end(), f.begin(), f.end());
                expected.push_back(Ev(SPP_EVENT_BATTERY, mv));
                break;
            }
            case 1: { // version of up to six digits
                // Six digits stay well inside int, so the raised value equals the number written.
                int value = rnd(0, 999999);
                std::string text = std::to_string(value);
                Bytes f = Frame(0x84, 0, Bytes(text.begin(), text.end()));
                stream.insert(stream.end(), f.begin(), f.end());
                expected.push_back(Ev(SPP_EVENT_VERSION, value));
                break;
            }
            case 2: { // frame the host does not act on, of any length
                // Codes 0 through 0x7F are framed by their length but not acted on. Their data, up
                // to 60 bytes, must be skipped whole.
                Bytes f = Frame(static_cast<unsigned char>(rnd(0, 0x7F)), static_cast<unsigned char>(rnd(0, 255)),
                                Filler(rnd(0, 60)));
                stream.insert(stream.end(), f.begin(), f.end());
                break;
            }
            case 3: { // options block, valid or not
                int n = rnd(0, 30);
                // One frame in four has status 1. Like fewer than five data bytes, that raises
                // nothing.
                int status = rnd(0, 3) == 0 ? 1 : 0;
                Bytes f = Frame(0xA2, static_cast<unsigned char>(status), Filler(n));
                stream.insert(stream.end(), f.begin(), f.end());
                if (status == 0 && n >= 5)
                    expected.push_back(Ev(SPP_EVENT_OPTIONS, 0));
                break;
            }
            case 4: { // write-size of any length
                int n = rnd(0, 4);
                Bytes f{0x96, static_cast<unsigned char>(n)};
                // Done entries are all 0xFF. Otherwise each byte is at most 0xFE, so the first two
                // can never read as 0xFFFF, and fewer than two bytes carry no size.
                bool bDone = rnd(0, 1) == 0;
                for (int i = 0; i < n; ++i)
                    f.push_back(bDone ? 0xFF : static_cast<unsigned char>(rnd(0, 0xFE)));
                stream.insert(stream.end(), f.begin(), f.end());
                if (n >= 2 && bDone)
                    expected.push_back(Ev(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_DOWNLOADED));
                break;
            }
            case 5: // one-byte messages, meaningless outside a transfer
                // Gives 0x94 or 0x98, lone bytes that raise nothing outside a transfer.
                stream.push_back(static_cast<unsigned char>(0x94 + rnd(0, 1) * 4));
                break;
            case 6: { // calibration acknowledgement
                int status = rnd(0, 1);
                // Status 0 raises the acknowledgement whatever the 0 to 3 data bytes are.
                Bytes f = Frame(0xAB, static_cast<unsigned char>(status), Filler(rnd(0, 3)));
                stream.insert(stream.end(), f.begin(), f.end());
                if (status == 0)
                    expected.push_back(Ev(SPP_EVENT_CALIBRATION, 0));
                break;
            }
            default: { // button swap
                // 5 to 17 bytes, always with status 0, so each entry raises one swap event.
                int n = rnd(5, 17);
                Bytes f = Frame(0xB3, 0, Filler(n));
                stream.insert(stream.end(), f.begin(), f.end());
                expected.push_back(Ev(SPP_EVENT_BTN_SWAP, 0));
                break;
            }
            }
        }

        EventRecorder::Clear();
        CInterfaceSPP conn("SPP_TH_TEST");
        conn.SetNotifyReturn(&EventRecorder::Callback);
        // The index is known before any bytes arrive, so every event carries slot 1.
        conn.SetIndexAssigned(1);
        conn.SetIndex(kSlotIndex);
        for (size_t uiPos = 0; uiPos < stream.size();) {
            // Cuts of 1 to 300 bytes, clipped to the bytes that remain.
            size_t uiCut = std::min<size_t>(stream.size() - uiPos, static_cast<size_t>(rnd(1, 300)));
            conn.OnBytesReceived(stream.data() + uiPos, uiCut);
            uiPos += uiCut;
        }
        ASSERT_EQ(EventRecorder::Take(), expected) << "seed " << uiSeed << ", round " << iRound;
    }
}

// Arbitrary bytes in arbitrary pieces: never a read outside the buffer (the sanitizers
// watch), and the cached values only ever come from whole frames.
TEST(ReplyRandom, ArbitraryBytesNeverBreakTheParser)
{
    // Seed 7 with 20000 chunks of 1 to 400 random bytes each.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> cut(1, 400);
    EventRecorder::Clear();
    CInterfaceSPP conn("SPP_TH_TEST");
    conn.SetNotifyReturn(&EventRecorder::Callback);
    conn.SetIndexAssigned(1);
    conn.SetIndex(kSlotIndex);
    Bytes chunk;
    for (int i = 0; i < 20000; ++i) {
        chunk.resize(static_cast<size_t>(cut(rng)));
        for (unsigned char& b : chunk)
            b = static_cast<unsigned char>(byte(rng));
        conn.OnBytesReceived(chunk.data(), chunk.size());
    }
    // Whatever the random frames decode to, every event must carry the connection's slot and an
    // event value no higher than SPP_EVENT_BTN_SWAP.
    for (const RecordedEvent& e : EventRecorder::Take()) {
        EXPECT_EQ(e.ucSlot, kSlotIndex - 1);
        EXPECT_LE(e.ucEvent, SPP_EVENT_BTN_SWAP);
    }
    unsigned char aucBuf[255];
    // A standard frame can carry at most 253 data bytes, the 256-byte buffer less its 3-byte
    // header. A larger stored options block could only come from bytes outside a single frame.
    EXPECT_LE(conn.GetOptions(aucBuf, sizeof(aucBuf)), 253);
    EXPECT_EQ(conn.GetStatus(nullptr), SPP_STATE_IDLE) << "bytes alone never start a transfer";
}

// ---------------------------------------------------------------- settings queries asked again

// A connection on a hand-driven clock whose queue each test reads for itself.
class PendingQueries : public ::testing::Test {
protected:
    // The connection's clock reads the fixture's fake clock. m_clock is declared before m_conn, so
    // it is built first and destroyed last and outlives the connection that calls it.
    void SetUp() override
    {
        SPPTiming stTiming;
        stTiming.fnNowMs = [this] { return m_clock.NowMs(); };
        m_conn.SetTiming(stTiming);
        m_conn.SetIndexAssigned(1);
        m_conn.SetIndex(kSlotIndex);
        // Discards anything queued during setup, so each test's Drain sees only its own packets.
        Drain();
    }
    void MakeReady()
    {
        // The six replies that set every readiness flag, the same as in the coalesced table row.
        Bytes replies = Cat({kVersion210, kReadyCheck, Frame(0x9E, 0, {0x01}), Frame(0x93, 0, {0x10, 0x00}),
                             Frame(0x9F, 0, {0x02}), Frame(0xFF, 0, {0x02, 0x00})});
        m_conn.OnBytesReceived(replies.data(), replies.size());
        // A fatal assertion in a helper only returns from the helper, so callers wrap MakeReady in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(m_conn.IsReady());
    }
    // What was queued since the last call.
    std::vector<Bytes> Drain()
    {
        std::vector<Bytes> vecQueued;
        SPPPacket stData;
        // Pops until the queue is empty and keeps only each packet's raw bytes.
        while (m_conn.PopPacket(stData))
            vecQueued.push_back(stData.vecBytes);
        return vecQueued;
    }
    // One re-query turn, a given number of seconds on.
    std::vector<Bytes> RequeryAfter(int64_t i64Seconds)
    {
        m_clock.Advance(i64Seconds);
        // One CheckDeviceInfo turn at the advanced time; whatever it queued is drained and
        // returned.
        m_conn.CheckDeviceInfo();
        return Drain();
    }

    FakeClock m_clock;
    CInterfaceSPP m_conn{"SPP_TH_TEST"};
};

// A re-sent query shows up as two packets, the options command and a single zero byte, matched as
// an exact pair.
const std::vector<Bytes> kOptionsAgain{{CMD_GET_OPTIONS}, {0}};

TEST_F(PendingQueries, AnUnansweredOptionsQueryIsAskedOnceASecondUntilAnyReply)
{
    ASSERT_NO_FATAL_FAILURE(MakeReady());
    m_conn.MarkOptionsPending(CMD_GET_OPTIONS);
    EXPECT_TRUE(RequeryAfter(0).empty()) << "not within the second";
    // One second on, the query is sent again. The next zero-second turn sends nothing, and one
    // more second sends it again, so the interval counts from the last send.
    EXPECT_EQ(RequeryAfter(1), kOptionsAgain);
    EXPECT_TRUE(RequeryAfter(0).empty()) << "once a second";
    EXPECT_EQ(RequeryAfter(1), kOptionsAgain);
    // A refused reply answers the query all the same.
    Bytes refused = Frame(0xA2, 1, {});
    m_conn.OnBytesReceived(refused.data(), refused.size());
    // Five seconds on nothing is sent, so the refused reply cleared the pending mark.
    EXPECT_TRUE(RequeryAfter(5).empty());
    EXPECT_EQ(m_conn.GetOptions(nullptr, 0), 0) << "the refusal stores no block";
}

TEST_F(PendingQueries, OnlyTheOptionsQueryOfAReadyConnectionIsMarked)
{
    // Marked before the connection is ready, so the mark must not hold once the replies make it
    // ready.
    m_conn.MarkOptionsPending(CMD_GET_OPTIONS); // not ready yet
    ASSERT_NO_FATAL_FAILURE(MakeReady());
    EXPECT_TRUE(RequeryAfter(1).empty());
    // The button table queries, the version query and a zero code are never marked, so a second
    // later nothing is sent.
    const unsigned char aucOthers[] = {CMD_GET_BTN_VIBRATION, CMD_GET_BTN_SWAP, CMD_GET_VERSION, 0};
    for (unsigned char ucCommand : aucOthers)
        m_conn.MarkOptionsPending(ucCommand);
    EXPECT_TRUE(RequeryAfter(1).empty());
}

} // namespace
