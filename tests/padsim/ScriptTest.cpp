// Scripted misbehaviour: what the host's tests rely on to provoke its failure paths.

#include <gtest/gtest.h>

#include "PadSimFixture.h"

namespace padsim_test {
namespace {

using padsim::CommandScript;

// The normal answers under KnownState: version "210" and battery 4000.
const Bytes kVersion = {0x84, 0x00, 0x03, '2', '1', '0'};
const Bytes kBattery = {0x93, 0x00, 0x02, 0x0F, 0xA0};

// Makes a script apply to a single command and then lapse.
CommandScript Once(CommandScript s)
{
    s.times = 1;
    return s;
}

struct ShapeCase {
    const char* what;
    uint8_t code;
    CommandScript script;
    Bytes scripted;  // what the first query gets
    Bytes normal;    // what the second one gets
};

using ScriptTest = PadSimFixture;

// All cases share one connection, so each script must be used up by its first query and leave
// nothing unread for the next case.
TEST_F(ScriptTest, OneShotScriptsChangeOneAnswerThenTheGamepadAnswersNormally)
{
    CommandScript silent;
    silent.silent = true;
    CommandScript status;
    status.status = 1;
    CommandScript shorter;
    shorter.length = 1;
    CommandScript longer;
    longer.length = 3;
    CommandScript raw;
    raw.raw = Bytes{0x95};
    // Status and length overrides change only the header bytes. A shorter length cuts the payload,
    // and a longer one pads it with zeros. Raw bytes replace the whole answer, and they even
    // answer a code that is otherwise left unanswered.
    const ShapeCase cases[] = {
        {"silence", 0x84, Once(silent), {}, kVersion},
        {"wrong status", 0x93, Once(status), {0x93, 0x01, 0x02, 0x0F, 0xA0}, kBattery},
        {"length cut", 0x93, Once(shorter), {0x93, 0x00, 0x01, 0x0F}, kBattery},
        {"length padded", 0x93, Once(longer), {0x93, 0x00, 0x03, 0x0F, 0xA0, 0x00}, kBattery},
        {"raw bytes", 0x84, Once(raw), {0x95}, kVersion},
        {"raw answer to an unknown command", 0x42, Once(raw), {0x95}, {}},
    };
    PadClient host = Connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pad.SetScript(c.code, c.script);
        host.Send({c.code});
        // For a silent case the test waits 100 ms to show that nothing is sent.
        if (c.scripted.empty())
            EXPECT_TRUE(host.ReadFor(100ms).empty());
        else
            EXPECT_EQ(host.Read(c.scripted.size()), c.scripted);
        host.Send({c.code});
        if (c.normal.empty())
            EXPECT_TRUE(host.ReadFor(100ms).empty());
        else
            EXPECT_EQ(host.Read(c.normal.size()), c.normal);
    }
}

TEST_F(ScriptTest, ScriptsLastForTheirCountAndClear)
{
    CommandScript twice;
    twice.silent = true;
    twice.times = 2;
    // Silent for two commands; the third 0x84 is answered normally.
    pad.SetScript(0x84, twice);
    CommandScript always;
    always.status = 7;
    // With times left unset, the status override stays in force for all three queries below until
    // ClearScripts.
    pad.SetScript(0x93, always);
    PadClient host = Connect();
    host.Send({0x84});
    host.Send({0x84});
    EXPECT_TRUE(host.ReadFor(100ms).empty());
    EXPECT_EQ(host.Ask({0x84}, kVersion.size()), kVersion);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.Ask({0x93}, 5)[1], 7);
    pad.ClearScripts();
    EXPECT_EQ(host.Ask({0x93}, 5), kBattery);
}

// The answer is held back by delay and then cut at offsets 1 and 3 into three writes spaced by
// splitGap. The total is at least 100 + 2 × 60 = 220 ms.
TEST_F(ScriptTest, DelayAndSplitHoldBytesBackAtLeastTheirTime)
{
    CommandScript split;
    split.delay = 100ms;
    split.splitAt = {1, 3};
    split.splitGap = 60ms;
    pad.SetScript(0x84, split);
    PadClient host = Connect();
    const auto start = std::chrono::steady_clock::now();
    host.Send({0x84});
    EXPECT_EQ(host.Read(1), Bytes{0x84});
    // Only the first byte, before the first split, is released after the delay.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(host.Read(5), (Bytes{0x00, 0x03, '2', '1', '0'}));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 220ms);
}

// The held version answer is sent only together with the next answer and ahead of it, so one read
// returns both frames in order.
TEST_F(ScriptTest, HeldAnswerGoesOutWithTheNextOne)
{
    CommandScript hold;
    hold.holdForNext = true;
    hold.times = 1;
    pad.SetScript(0x84, hold);
    PadClient host = Connect();
    host.Send({0x84});
    EXPECT_TRUE(host.ReadFor(100ms).empty());
    Bytes both = kVersion;
    both.insert(both.end(), kBattery.begin(), kBattery.end());
    EXPECT_EQ(host.Ask({0x93}, both.size()), both);
}

TEST_F(ScriptTest, LinkDropAfterPartOfAnAnswer)
{
    CommandScript drop;
    // Two bytes of the version frame go out, then the gamepad closes the link.
    drop.dropAfter = 2;
    drop.times = 1;
    pad.SetScript(0x84, drop);
    {
        PadClient host = Connect();
        host.Send({0x84});
        EXPECT_EQ(host.Read(10), (Bytes{0x84, 0x00}));
        EXPECT_TRUE(host.WaitClosed());
    }
    // The gamepad must see the disconnect before a new host is accepted. The new connection is
    // served normally, and the connection count reaches 2.
    ASSERT_TRUE(pad.WaitForDisconnect(kWait));
    PadClient again = Connect();
    EXPECT_EQ(again.Ask({0x84}, kVersion.size()), kVersion);
    EXPECT_EQ(pad.Connections(), 2u);
}

TEST_F(ScriptTest, UnsolicitedBytesAndDropOnRequest)
{
    PadClient host = Connect();
    // SendRaw pushes bytes to the connected host with no query; DropLink then closes the link from
    // the gamepad's side.
    pad.SendRaw({0x97, 0x95});
    EXPECT_EQ(host.Read(2), (Bytes{0x97, 0x95}));
    pad.DropLink();
    EXPECT_TRUE(host.WaitClosed());
    EXPECT_TRUE(pad.WaitForDisconnect(kWait));
}

}  // namespace
}  // namespace padsim_test
