// The gamepad's answers to every query and setting, byte for byte, and how it cuts the host's stream.

#include <gtest/gtest.h>

#include "PadSimFixture.h"

namespace padsim_test {
namespace {

using padsim::CPadSim;

// A query, the exact frame the gamepad answers with, and a label for failure messages.
struct QueryCase {
    const char* what;
    Bytes query;
    Bytes answer;
};

// Answers are the code, a status byte of 0x00, a length byte, then the payload, all taken from
// KnownState. For example, battery 4000 is 0x0FA0, sent high byte first as 0x0F 0xA0 with length
// 2.
const QueryCase kQueries[] = {
    {"version", {0x84}, {0x84, 0x00, 0x03, '2', '1', '0'}},
    {"readiness", {0x8F}, {0x8F, 0x00, 0x00}},
    {"index", {0x9E}, {0x9E, 0x00, 0x01, 0x02}},
    {"battery", {0x93}, {0x93, 0x00, 0x02, 0x0F, 0xA0}},
    {"mode", {0x9F}, {0x9F, 0x00, 0x01, 0x02}},
    {"model", {0xFF}, {0xFF, 0x00, 0x02, 0x05, 0x04}},
    {"options", {0xA2}, {0xA2, 0x00, 0x06, 5, 3, 1, 5, 2, 15}},
    {"button vibration", {0xB2}, {0xB2, 0x00, 0x08, 0, 75, 150, 254, 0, 0, 0, 0}},
    {"button swap", {0xB3}, {0xB3, 0x00, 0x0A, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

using ProtocolTest = PadSimFixture;

// All queries go over one connection in turn. Ask reads exactly the expected length, so an answer
// that was too long would show up in the empty read at the end.
TEST_F(ProtocolTest, EachQueryGetsItsFrame)
{
    PadClient host = Connect();
    for (const auto& c : kQueries) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host.Ask(c.query, c.answer.size()), c.answer);
    }
    // Checks that no answer carried stray bytes that would have been left over after the reads.
    EXPECT_TRUE(host.ReadFor(50ms).empty());
}

// Eighteen one-byte packets, then 0xA3 with its value and 0x91 with two values, make 20 packets.
// The 0x00 packets are recorded but get no answer.
TEST_F(ProtocolTest, CoalescedBurstIsCutByKnownLengthsAndRecorded)
{
    // The host's opening burst, zero packets included, arriving in one read.
    const Bytes burst = {0x84, 0x00, 0x8F, 0x00, 0x9E, 0x00, 0x93, 0x00, 0x9F, 0x00, 0xFF,
                         0x00, 0xA2, 0x00, 0x00, 0xB2, 0x00, 0xB3, 0xA3, 0x07, 0x91, 0x01, 0x02};
    Bytes expected;
    for (const auto& c : kQueries)
        expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    // The two settings in the burst are each acknowledged with status 0 and length 0.
    expected.insert(expected.end(), {0xA3, 0x00, 0x00, 0x91, 0x00, 0x00});

    PadClient host = Connect();
    host.Send(burst);
    EXPECT_EQ(host.Read(expected.size()), expected);

    // Waits until all 20 packets are recorded, because the recording can trail behind the answers
    // on the socket.
    ASSERT_TRUE(pad.WaitForPackets(20, kWait));
    std::vector<Bytes> got;
    for (const auto& p : pad.Packets())
        got.push_back(p.bytes);
    const std::vector<Bytes> want = {{0x84}, {0x00}, {0x8F}, {0x00}, {0x9E}, {0x00}, {0x93},
                                     {0x00}, {0x9F}, {0x00}, {0xFF}, {0x00}, {0xA2}, {0x00},
                                     {0x00}, {0xB2}, {0x00}, {0xB3}, {0xA3, 0x07}, {0x91, 0x01, 0x02}};
    EXPECT_EQ(got, want);
    // The time stamps of the recorded packets must never go backwards.
    const auto packets = pad.Packets();
    for (size_t i = 1; i < packets.size(); ++i)
        EXPECT_LE(packets[i - 1].time, packets[i].time);
}

// 0xAD takes a count byte and that many values, so the packet is whole only after 0x02 0x03
// arrive. The later 0xB2 query then shows those three values as the new button-vibration block.
TEST_F(ProtocolTest, PacketSplitAcrossWritesIsAnsweredOnceWhole)
{
    PadClient host = Connect();
    host.Send({0xAD});
    host.Send({0x03, 0x01});
    // An answer sent at this point would mean the gamepad framed 0xAD 0x03 0x01 as a complete
    // packet.
    EXPECT_TRUE(host.ReadFor(80ms).empty()) << "answered an incomplete packet";
    host.Send({0x02, 0x03, 0xB2});
    const Bytes expected = {0xAD, 0x00, 0x00, 0xB2, 0x00, 0x03, 0x01, 0x02, 0x03};
    EXPECT_EQ(host.Read(expected.size()), expected);
    ASSERT_TRUE(pad.WaitForPackets(2, kWait));
    EXPECT_EQ(pad.Packets()[0].bytes, (Bytes{0xAD, 0x03, 0x01, 0x02, 0x03}));
}

// An unknown code is framed as a single byte, so the 0x84 right after it is still parsed as a
// query and answered.
TEST_F(ProtocolTest, UnknownCommandIsRecordedButUnanswered)
{
    PadClient host = Connect();
    host.Send({0x42, 0x84});
    EXPECT_EQ(host.Read(6), (Bytes{0x84, 0x00, 0x03, '2', '1', '0'}));
    ASSERT_TRUE(pad.WaitForPackets(2, kWait));
    EXPECT_EQ(pad.Packets()[0].bytes, Bytes{0x42});
}

// A one-byte command the gamepad was taught takes its value byte with it, is acknowledged, and sets
// its byte of the options block, which grows to reach it.
TEST_F(ProtocolTest, ATaughtOneByteCommandSetsItsOptionsByte)
{
    // Teaches 0xC5 to set options byte 8. The block holds only six bytes before this, so bytes 6
    // and 7 become zero and the length rises to 9.
    pad.SetOptionCommand(0xC5, 8);
    PadClient host = Connect();
    // Framed as one byte, the value would be taken for the version query.
    host.Send({0xC5, 0x84, 0xA2});
    // The ack for 0xC5, then the options answer with 0x84 stored in byte 8.
    const Bytes expected = {0xC5, 0x00, 0x00, 0xA2, 0x00, 0x09, 5, 3, 1, 5, 2, 15, 0, 0, 0x84};
    EXPECT_EQ(host.Read(expected.size()), expected);
    EXPECT_TRUE(host.ReadFor(50ms).empty());
}

// One setting with its expected acknowledgement, and a query whose answer shows the effect.
struct SettingCase {
    const char* what;
    Bytes setting;
    Bytes ack;
    Bytes query;
    Bytes answer;  // to the query afterwards
};

TEST(ProtocolSettings, EverySettingIsAcknowledgedAndShowsInTheNextQuery)
{
    // Setting codes take different numbers of value bytes, and the calibration step is
    // acknowledged with a two-byte echo of its values. The 0xB1 case with selector 0x00 gets
    // status 0x01 and leaves the options unchanged.
    const SettingCase cases[] = {
        {"function button 1", {0x9C, 0x03, 0x11}, {0x9C, 0x00, 0x00}, {0xA2}, {0xA2, 0x00, 0x06, 5, 3, 0x11, 5, 2, 15}},
        {"function button 2", {0xB1, 0x01, 0x0C, 0x07}, {0xB1, 0x00, 0x00}, {0xA2},
         {0xA2, 0x00, 0x06, 5, 3, 1, 0x0C, 0x07, 15}},
        {"function button selector other than 2 is refused", {0xB1, 0x00, 0x0C, 0x07}, {0xB1, 0x01, 0x00}, {0xA2},
         {0xA2, 0x00, 0x06, 5, 3, 1, 5, 2, 15}},
        {"power-off time", {0xA1, 30}, {0xA1, 0x00, 0x00}, {0xA2}, {0xA2, 0x00, 0x06, 30, 3, 1, 5, 2, 15}},
        {"LED brightness", {0xA3, 7}, {0xA3, 0x00, 0x00}, {0xA2}, {0xA2, 0x00, 0x06, 5, 3, 1, 5, 2, 7}},
        {"button vibration", {0xAD, 8, 254, 150, 75, 0, 1, 2, 3, 4}, {0xAD, 0x00, 0x00}, {0xB2},
         {0xB2, 0x00, 0x08, 254, 150, 75, 0, 1, 2, 3, 4}},
        {"button swap", {0xAF, 10, 1, 0, 2, 3, 4, 5, 7, 6, 8, 9}, {0xAF, 0x00, 0x00}, {0xB3},
         {0xB3, 0x00, 0x0A, 1, 0, 2, 3, 4, 5, 7, 6, 8, 9}},
        {"index", {0x83, 0x03}, {0x83, 0x00, 0x00}, {0x9E}, {0x9E, 0x00, 0x01, 0x03}},
        {"calibration step", {0xAB, 0x02, 0x01}, {0xAB, 0x00, 0x02, 0x02, 0x01}, {0x84},
         {0x84, 0x00, 0x03, '2', '1', '0'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh gamepad and folder, so every query answer is measured against
        // KnownState changed by that one setting only.
        TempFolder dir;
        CPadSim pad;
        pad.SetState(PadSimFixture::KnownState());
        ASSERT_TRUE(pad.Start(dir.Path()));
        PadClient host(pad.SocketPath());
        ASSERT_TRUE(host.Connected());
        EXPECT_EQ(host.Ask(c.setting, c.ack.size()), c.ack);
        EXPECT_EQ(host.Ask(c.query, c.answer.size()), c.answer);
    }
}

TEST_F(ProtocolTest, VibrationAndCalibrationAreKept)
{
    PadClient host = Connect();
    // Vibration strengths are acknowledged without payload and kept in the state as left and
    // right.
    EXPECT_EQ(host.Ask({0x91, 4, 2}, 3), (Bytes{0x91, 0x00, 0x00}));
    EXPECT_EQ(host.Ask({0xAB, 6, 2}, 5), (Bytes{0xAB, 0x00, 0x02, 6, 2}));
    const auto s = pad.State();
    EXPECT_EQ(s.vibrationLeft, 4);
    EXPECT_EQ(s.vibrationRight, 2);
    EXPECT_EQ(s.calibrationTarget, 6);
    EXPECT_EQ(s.calibrationAction, 2);
    // Each calibration command counts one step, and its target and action are kept.
    EXPECT_EQ(s.calibrationSteps, 1u);
}

// Setters change the state before the host connects. The new version length (6), battery 5100
// (0x13 0xEC) and seven-byte options block all appear in the frames.
TEST_F(ProtocolTest, StateSettersShowInAnswers)
{
    pad.SetVersion("190010");
    pad.SetBattery(5100);
    pad.SetMode(padsim::kModeAndroid);
    pad.SetModel(2, 0);
    pad.SetIndex(0);
    pad.SetOptions({10, 0, 0, 0, 0, 15, 9});
    PadClient host = Connect();
    EXPECT_EQ(host.Ask({0x84}, 9), (Bytes{0x84, 0x00, 0x06, '1', '9', '0', '0', '1', '0'}));
    EXPECT_EQ(host.Ask({0x93}, 5), (Bytes{0x93, 0x00, 0x02, 0x13, 0xEC}));
    EXPECT_EQ(host.Ask({0x9F}, 4), (Bytes{0x9F, 0x00, 0x01, 0x01}));
    EXPECT_EQ(host.Ask({0xFF}, 5), (Bytes{0xFF, 0x00, 0x02, 0x02, 0x00}));
    EXPECT_EQ(host.Ask({0x9E}, 4), (Bytes{0x9E, 0x00, 0x01, 0x00}));
    EXPECT_EQ(host.Ask({0xA2}, 10), (Bytes{0xA2, 0x00, 0x07, 10, 0, 0, 0, 0, 15, 9}));
}

}  // namespace
}  // namespace padsim_test
