// The frame parser alone: byte chunks from the gamepad in, frames out.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "CSPPFrameParser.h"
#include "TestSupport.h"

namespace {

// One frame as the test saw it handed out: its code, its status and a copy of its data. Comparing
// field by field lets a whole vector of frames be checked with one EXPECT_EQ.
struct Taken {
    unsigned char ucCode = 0;
    unsigned char ucStatus = 0;
    Bytes vecData;
    bool operator==(const Taken& o) const
    {
        return ucCode == o.ucCode && ucStatus == o.ucStatus && vecData == o.vecData;
    }
};

// Prints the code in hex and the data only as a byte count, so a mismatch report on a long stream
// of frames stays readable.
std::ostream& operator<<(std::ostream& os, const Taken& t)
{
    os << "{0x" << std::hex << int(t.ucCode) << ", status " << int(t.ucStatus) << ", " << std::dec
       << t.vecData.size() << " bytes}";
    return os;
}

// One overlong frame the parser gave up on: its code and how many bytes were thrown away with it.
struct Dropped {
    unsigned char ucCode = 0;
    size_t uiBytes = 0;
    bool operator==(const Dropped& o) const { return ucCode == o.ucCode && uiBytes == o.uiBytes; }
};

std::ostream& operator<<(std::ostream& os, const Dropped& d)
{
    return os << "{dropped 0x" << std::hex << int(d.ucCode) << std::dec << ", " << d.uiBytes << " bytes}";
}

// A parser with what it handed out.
struct Recorder {
    CSPPFrameParser parser;
    std::vector<Taken> vecFrames;
    std::vector<Dropped> vecDropped;

    // Feeds one chunk to the parser and records both callbacks in the order the parser makes them.
    // A frame's data is copied out during the callback, so the record does not rely on f.pucData
    // once the callback has returned.
    void Push(const Bytes& chunk)
    {
        parser.Push(
            chunk.data(), chunk.size(),
            [this](const SPPFrame& f) {
                EXPECT_LE(f.uiLength, f.uiHeld) << "a frame lies within the bytes held";
                vecFrames.push_back({f.ucCode, f.ucStatus, Bytes(f.pucData, f.pucData + f.uiLength)});
            },
            [this](unsigned char ucCode, size_t uiBytes) { vecDropped.push_back({ucCode, uiBytes}); });
    }
};

// The ready-check reply is the three bytes {0x8F, 0x00, 0x00}, as the write-size rows spell out.
// Rows append it after another frame: it is taken only if the parser found that frame's end in the
// right place.
const Bytes kReadyCheck = Frame(0x8F, 0, {});
const Taken kReadyCheckTaken{0x8F, 0, {}};

// One table row: the chunks pushed in order, then the frames and drops they must give and the
// bytes left waiting.
struct FramingCase {
    const char* szName;
    std::vector<Bytes> vecChunks;
    std::vector<Taken> vecFrames;
    size_t uiHeld; // bytes still held at the end
    std::vector<Dropped> vecDropped;
};

// Names the row in gtest output instead of dumping its byte vectors.
void PrintTo(const FramingCase& c, std::ostream* os)
{
    *os << c.szName;
}

// As the rows spell it, a standard frame is code, status, one length byte, then the data, so 3
// header bytes. Code 0x96 has only code and length. 0x94, 0x95, 0x97 and 0x98 are lone bytes, and
// codes below 0x80 are framed like any standard code.
std::vector<FramingCase> Cases()
{
    // The buffer rows turn on 3 + 253 = 256 bytes. Length 0xFD fits exactly. Length 0xFE needs
    // 257, so the 256 bytes pushed are dropped whole and the battery frame after them is still
    // read. Length 0xFF with only 252 data bytes leaves 255 held and waiting.
    return {
        {"standard frame whole", {Frame(0x84, 0, {'2', '1', '0'})}, {{0x84, 0, {'2', '1', '0'}}}, 0, {}},
        {"standard frame split over three chunks", {{0x84}, {0x00, 0x03, '2'}, {'1', '0'}},
         {{0x84, 0, {'2', '1', '0'}}}, 0, {}},
        {"status byte is carried", {Frame(0x93, 1, {0x0F, 0xA0})}, {{0x93, 1, {0x0F, 0xA0}}}, 0, {}},
        {"header without its data waits", {{0x84, 0x00, 0x03, '2'}}, {}, 4, {}},
        {"two bytes of a standard header wait", {{0xA2, 0x00}}, {}, 2, {}},
        {"write-size frame has a two-byte header", {{0x96, 0x02, 0xFF, 0xFF, 0x8F, 0x00, 0x00}},
         {{0x96, 0, {0xFF, 0xFF}}, kReadyCheckTaken}, 0, {}},
        {"write-size with one data byte", {{0x96, 0x01, 0xFF, 0x8F, 0x00, 0x00}},
         {{0x96, 0, {0xFF}}, kReadyCheckTaken}, 0, {}},
        {"write-size announcing more than came waits", {{0x96, 0x03, 0x01}}, {}, 3, {}},
        {"one-byte messages have no header", {Cat({{0x95, 0x97, 0x94, 0x98}, kReadyCheck})},
         {{0x95, 0, {}}, {0x97, 0, {}}, {0x94, 0, {}}, {0x98, 0, {}}, kReadyCheckTaken}, 0, {}},
        {"a one-byte message alone is taken at once", {{0x95}}, {{0x95, 0, {}}}, 0, {}},
        {"codes below 0x80 are framed by their length", {Cat({Frame(0x10, 0, {0xAA, 0xBB}), kReadyCheck})},
         {{0x10, 0, {0xAA, 0xBB}}, kReadyCheckTaken}, 0, {}},
        {"data of a frame is never read as frames", {Cat({Frame(0xC0, 0, {0x84, 0x00, 0x00}), kReadyCheck})},
         {{0xC0, 0, {0x84, 0x00, 0x00}}, kReadyCheckTaken}, 0, {}},
        {"a frame that fills the buffer exactly is taken", {Cat({{0x84, 0x00, 0xFD}, Filler(253)})},
         {{0x84, 0, Filler(253)}}, 0, {}},
        {"a frame too long for the buffer is dropped and reception goes on",
         {Cat({{0x84, 0x00, 0xFE}, Filler(253)}), Frame(0x93, 0, {0x0F, 0xA0})}, {{0x93, 0, {0x0F, 0xA0}}}, 0,
         {{0x84, SPP_RECV_BUFFER_SIZE}}},
        {"an overlong frame waits until it fills the buffer", {Cat({{0x84, 0x00, 0xFF}, Filler(252)})}, {}, 255, {}},
        {"coalesced replies come out in order",
         {Cat({Frame(0x84, 0, {'2'}), kReadyCheck, Frame(0x9E, 0, {0x01}), Frame(0x93, 0, {0x10, 0x00}),
               Frame(0x9F, 0, {0x02}), Frame(0xFF, 0, {0x02, 0x00})})},
         {{0x84, 0, {'2'}}, kReadyCheckTaken, {0x9E, 0, {0x01}}, {0x93, 0, {0x10, 0x00}}, {0x9F, 0, {0x02}},
          {0xFF, 0, {0x02, 0x00}}},
         0,
         {}},
    };
}

// Parameterized over Cases(); each row runs with its own fresh Recorder.
class FramingTable : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FramingTable, ChunksGiveTheirFrames)
{
    const FramingCase& c = GetParam();
    Recorder rec;
    // Chunks are pushed in order. A frame split across chunks must come out once, when its last
    // byte arrives.
    for (const Bytes& chunk : c.vecChunks)
        rec.Push(chunk);
    EXPECT_EQ(rec.vecFrames, c.vecFrames);
    EXPECT_EQ(rec.vecDropped, c.vecDropped);
    // Held and Space together must always add up to SPP_RECV_BUFFER_SIZE.
    EXPECT_EQ(rec.parser.Held(), c.uiHeld);
    EXPECT_EQ(rec.parser.Space(), SPP_RECV_BUFFER_SIZE - c.uiHeld);
}

// The last argument names each instance from the row's szName through CaseName.
INSTANTIATE_TEST_SUITE_P(Frames, FramingTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return CaseName(info.param.szName); });

TEST(FramingReset, APartialFrameOfTheOldLinkIsForgotten)
{
    Recorder rec;
    // Leaves a 0x84 header that announces 3 data bytes with only one of them there, so 4 bytes are
    // held.
    rec.Push({0x84, 0x00, 0x03, '2'});
    // Without the reset, the three ready-check bytes would complete the old frame: '2', 0x8F and
    // 0x00 would become its data, a lone 0x00 would stay held, and no ready check would appear.
    rec.parser.Reset();
    EXPECT_EQ(rec.parser.Held(), 0u);
    rec.Push(kReadyCheck);
    EXPECT_EQ(rec.vecFrames, (std::vector<Taken>{kReadyCheckTaken}));
}

// ---------------------------------------------------------------- randomized streams

// A stream of frames of all three forms, cut at random places, gives exactly those frames,
// whatever the cuts.
TEST(FramingRandom, RandomlyCutStreamsGiveTheirFrames)
{
    // A fixed seed makes every round reproducible; a failing round prints it.
    const unsigned uiSeed = 20261214;
    std::mt19937 rng(uiSeed);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const unsigned char aucOneByte[] = {0x94, 0x95, 0x97, 0x98};

    // 40 rounds of 400 frames each; every round builds a fresh stream and a fresh parser.
    for (int iRound = 0; iRound < 40; ++iRound) {
        Bytes stream;
        std::vector<Taken> expected;
        for (int iFrame = 0; iFrame < 400; ++iFrame) {
            Taken t;
            switch (rnd(0, 2)) {
            case 0: { // standard frame of any code but the other forms'
                // Codes 0x94 through 0x98 are drawn again because they have their own framing and
                // would be read with another header length.
                do {
                    t.ucCode = static_cast<unsigned char>(rnd(0, 255));
                } while (t.ucCode >= 0x94 && t.ucCode <= 0x98);
                t.ucStatus = static_cast<unsigned char>(rnd(0, 255));
                // With at most 60 data bytes every frame fits well inside the buffer, so no drop
                // may occur.
                t.vecData = Filler(static_cast<size_t>(rnd(0, 60)));
                Bytes f = Frame(t.ucCode, t.ucStatus, t.vecData);
                stream.insert(stream.end(), f.begin(), f.end());
                break;
            }
            case 1: { // write-size frame of any length
                t.ucCode = 0x96;
                // Write-size and one-byte entries keep status 0 in the expectation, so the parser
                // must report status 0 for forms that carry no status byte.
                t.vecData = Filler(static_cast<size_t>(rnd(0, 4)));
                stream.push_back(0x96);
                stream.push_back(static_cast<unsigned char>(t.vecData.size()));
                stream.insert(stream.end(), t.vecData.begin(), t.vecData.end());
                break;
            }
            default: // one-byte message
                t.ucCode = aucOneByte[rnd(0, 3)];
                stream.push_back(t.ucCode);
                break;
            }
            expected.push_back(t);
        }

        Recorder rec;
        for (size_t uiPos = 0; uiPos < stream.size();) {
            // Cuts of 1 to 300 bytes, clipped to what remains. 300 is more than the buffer holds,
            // so one chunk may carry several frames while others are split anywhere.
            size_t uiCut = std::min<size_t>(stream.size() - uiPos, static_cast<size_t>(rnd(1, 300)));
            rec.Push(Bytes(stream.begin() + static_cast<long>(uiPos), stream.begin() + static_cast<long>(uiPos + uiCut)));
            uiPos += uiCut;
        }
        ASSERT_EQ(rec.vecFrames, expected) << "seed " << uiSeed << ", round " << iRound;
        ASSERT_TRUE(rec.vecDropped.empty());
        // After the whole stream every frame is complete, so nothing may stay held.
        ASSERT_EQ(rec.parser.Held(), 0u);
    }
}

// Arbitrary bytes in arbitrary pieces: never a read outside the buffer (the sanitizers watch),
// and every byte comes out in one frame, is dropped with an overlong frame, or is still held.
TEST(FramingRandom, ArbitraryBytesAreAllAccountedFor)
{
    // Seed 7 with 20000 chunks of 1 to 400 random bytes each.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> cut(1, 400);
    Recorder rec;
    size_t uiPushed = 0;
    Bytes chunk;
    for (int i = 0; i < 20000; ++i) {
        chunk.resize(static_cast<size_t>(cut(rng)));
        for (unsigned char& b : chunk)
            b = static_cast<unsigned char>(byte(rng));
        rec.Push(chunk);
        uiPushed += chunk.size();
        // After every push the held bytes must stay below the buffer size: a full buffer has to be
        // emptied by a frame or dropped within that push.
        ASSERT_LT(rec.parser.Held(), SPP_RECV_BUFFER_SIZE);
    }
    // Every pushed byte must be in exactly one place: still held, in a taken frame (header length
    // by code plus its data), or in a drop.
    size_t uiAccounted = rec.parser.Held();
    for (const Taken& t : rec.vecFrames)
        uiAccounted += FrameHeaderLength(t.ucCode) + t.vecData.size();
    for (const Dropped& d : rec.vecDropped) {
        // Each drop must discard exactly one full buffer.
        EXPECT_EQ(d.uiBytes, SPP_RECV_BUFFER_SIZE);
        uiAccounted += d.uiBytes;
    }
    EXPECT_EQ(uiAccounted, uiPushed);
    // Random length bytes now and then announce more than fits, so this run is expected to see at
    // least one drop; with another seed or buffer size it could see none.
    EXPECT_FALSE(rec.vecDropped.empty()) << "random length bytes overflow the buffer now and then";
}

} // namespace
