// Firmware image reception after 0x8D and the verdict the gamepad sends.

#include <gtest/gtest.h>

#include "PadSimFixture.h"

namespace padsim_test {
namespace {

// Image bytes that would be answered if they were taken for commands.
Bytes MakeImage(size_t size)
{
    // Fills the buffer from a fixed-seed linear congruential sequence and takes bits 16 to 23 of
    // each state. Every run therefore sends the same bytes, spread over the whole byte range with
    // command values included; the uint32_t arithmetic wraps modulo 2^32.
    Bytes image(size);
    uint32_t x = 12345;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    // Images longer than 8 bytes start with the 8 characters of the literal; its terminating zero
    // is not copied.
    if (size > 8)
        std::copy_n("HV190010", 8, image.begin());
    return image;
}

// Tells the gamepad how long the image will be and makes one of that length.
Bytes ExpectImageOf(padsim::CPadSim& pad, size_t size)
{
    // Only imageSize is set, so the verdict stays at UpgradeConfig's default, which the first test
    // shows to be 0x97 0x95.
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = size;
    pad.SetUpgrade(upgrade);
    return MakeImage(size);
}

using UpgradeTest = PadSimFixture;

TEST_F(UpgradeTest, ImageOfKnownSizeIsTakenWholeThenVerdictThenCommandsAgain)
{
    const Bytes image = ExpectImageOf(pad, 1000);

    PadClient host = Connect();
    // 0x8D 0x00 0x00 answers the start, and from here on the pad counts incoming bytes as image
    // until 1000 have come.
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x00, 0x00}));
    host.Send(Bytes(image.begin(), image.begin() + 512));
    // Half the image has arrived and nothing may come back, which shows no image byte was parsed
    // as a command.
    EXPECT_TRUE(host.ReadFor(50ms).empty()) << "image bytes were answered";
    host.Send(Bytes(image.begin() + 512, image.end()));
    // The 1000th byte completes the image, and the verdict follows without any request.
    EXPECT_EQ(host.Read(2), (Bytes{0x97, 0x95}));
    ASSERT_TRUE(pad.WaitForImages(1, kWait));
    EXPECT_EQ(pad.Image(), image);

    EXPECT_EQ(host.Ask({0x84}, 6), (Bytes{0x84, 0x00, 0x03, '2', '1', '0'}));
    std::vector<Bytes> packets;
    for (const auto& p : pad.Packets())
        packets.push_back(p.bytes);
    // Image bytes are not logged as packets, so only the two commands appear.
    EXPECT_EQ(packets, (std::vector<Bytes>{{0x8D}, {0x84}}));
}

TEST_F(UpgradeTest, CommandBehindTheLastImageByteInOneWriteIsAnswered)
{
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 16;
    upgrade.verdict = {{0x98}};
    pad.SetUpgrade(upgrade);
    // One write holds the start, the 16 image bytes and a command, so the pad must split a single
    // read at the image's end.
    Bytes stream = {0x8D};
    const Bytes image = MakeImage(16);
    stream.insert(stream.end(), image.begin(), image.end());
    stream.push_back(0x8F);

    PadClient host = Connect();
    host.Send(stream);
    // The replies come in this order: the start reply, then the configured verdict 0x98, then the
    // answer to the 0x8F that sat behind the image.
    EXPECT_EQ(host.Read(7), (Bytes{0x8D, 0x00, 0x00, 0x98, 0x8F, 0x00, 0x00}));
    EXPECT_EQ(pad.Image(), image);
}

TEST_F(UpgradeTest, ImageOfUnknownSizeEndsWhenBytesStopAndReportsWriteSizes)
{
    padsim::UpgradeConfig upgrade;
    // With no imageSize, the image ends after 100 ms without bytes, and a report goes out for each
    // 100 bytes received.
    upgrade.idleGap = 100ms;
    upgrade.writeSizeEvery = 100;
    upgrade.verdict = {{0x97}, {0x94}};
    pad.SetUpgrade(upgrade);
    const Bytes image = MakeImage(300);

    PadClient host = Connect();
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x00, 0x00}));
    host.Send(image);
    // Each report carries the count so far in two bytes, high byte first. 100 and 200 fit the low
    // byte, and 300 is 0x01 0x2C; the verdict 0x97 0x94 follows once the idle gap ends the image.
    const Bytes expected = {0x96, 0x02, 0x00, 100, 0x96, 0x02, 0x00, 200, 0x96, 0x02, 0x01, 0x2C, 0x97, 0x94};
    EXPECT_EQ(host.Read(expected.size()), expected);
    EXPECT_EQ(pad.ImagesCompleted(), 1u);
    EXPECT_EQ(pad.Image(), image);
}

TEST_F(UpgradeTest, RefusedStartLeavesTheGamepadTakingCommands)
{
    padsim::CommandScript refuse;
    // Status 1 in the script turns the start reply into a refusal, and no image reception begins.
    refuse.status = 1;
    pad.SetScript(0x8D, refuse);
    PadClient host = Connect();
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x01, 0x00}));
    EXPECT_EQ(host.Ask({0x8F}, 3), (Bytes{0x8F, 0x00, 0x00}));
    EXPECT_TRUE(pad.Image().empty());
    EXPECT_EQ(pad.ImagesCompleted(), 0u);
}

// A gamepad that finds the image bad midway says so once the bytes asked for came, and reads on.
TEST_F(UpgradeTest, InterjectionGoesOutOnceMidImageAndTheImageIsReadOn)
{
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 1000;
    upgrade.interjectAfter = 300;
    upgrade.interjection = {{0x98}, {0x97}};
    upgrade.verdict = {{0x95}};
    pad.SetUpgrade(upgrade);
    const Bytes image = MakeImage(1000);

    PadClient host = Connect();
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x00, 0x00}));
    // 299 bytes is one short of interjectAfter, so nothing may be sent yet.
    host.Send(Bytes(image.begin(), image.begin() + 299));
    EXPECT_TRUE(host.ReadFor(50ms).empty()) << "said before its bytes came";
    host.Send(Bytes(image.begin() + 299, image.begin() + 600));
    // Crossing byte 300 sends both interjection bytes, in order, while the image keeps arriving.
    EXPECT_EQ(host.Read(2), (Bytes{0x98, 0x97}));
    host.Send(Bytes(image.begin() + 600, image.end()));
    EXPECT_EQ(host.Read(1), (Bytes{0x95})) << "said once only, then the verdict";
    ASSERT_TRUE(pad.WaitForImages(1, kWait));
    EXPECT_EQ(pad.Image(), image);
}

// A gamepad that refuses a start and changes its mind: its agreement comes unasked, and the
// bytes that follow are its image. A new start cancels an agreement still to come.
TEST_F(UpgradeTest, AgreementAfterARefusalComesUnaskedAndTakesAnImage)
{
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = 600;
    upgrade.startStatus = 1;
    upgrade.agreeAfterRefusal = 200ms;
    pad.SetUpgrade(upgrade);
    const Bytes image = MakeImage(600);

    PadClient host = Connect();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x01, 0x00}));
    // The agreement is read without sending anything, and it arrives at least agreeAfterRefusal
    // after the request.
    EXPECT_EQ(host.Read(3), (Bytes{0x8D, 0x00, 0x00}));
    EXPECT_GE(std::chrono::steady_clock::now() - asked, upgrade.agreeAfterRefusal);
    EXPECT_TRUE(pad.WaitForUnaskedAgreements(1, kWait));
    host.Send(image);
    EXPECT_EQ(host.Read(2), (Bytes{0x97, 0x95}));
    EXPECT_EQ(pad.Image(), image);

    // These are two refusals back to back. The second start cancels the agreement the first would
    // have sent, so exactly one agreement arrives.
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x01, 0x00}));
    EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x01, 0x00}));
    EXPECT_EQ(host.Read(3), (Bytes{0x8D, 0x00, 0x00}));
    // Twice the delay leaves room for a second agreement, which must not come.
    EXPECT_TRUE(host.ReadFor(upgrade.agreeAfterRefusal * 2).empty()) << "one agreement per refusal left standing";
}

// A hung firmware: the image's first bytes are taken, the rest is left unread on an open link, so
// the host's sends back up; the image never ends by itself. A host that gives up is let go.
TEST_F(UpgradeTest, AStalledGamepadStopsReadingButKeepsItsLink)
{
    padsim::UpgradeConfig upgrade;
    upgrade.stallAfter = 1000;
    upgrade.idleGap = 100ms;
    pad.SetUpgrade(upgrade);
    // One mebibyte is more than the link will take once the pad stops reading, so the sends must
    // back up.
    const Bytes image = MakeImage(1024 * 1024);
    {
        PadClient host = Connect();
        EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x00, 0x00}));
        const size_t taken = host.SendWhatFits(image);
        EXPECT_LT(taken, image.size()) << "the host's sends never backed up";
        EXPECT_GT(taken, upgrade.stallAfter);
        ASSERT_TRUE(pad.WaitForImageBytes(upgrade.stallAfter, kWait));
        // Three idle gaps pass without a verdict, so a stall is not taken for the end of the
        // image.
        EXPECT_TRUE(host.ReadFor(upgrade.idleGap * 3).empty()) << "the image was ended";
        EXPECT_EQ(pad.Image(), Bytes(image.begin(), image.begin() + 1000));
        EXPECT_EQ(pad.ImagesCompleted(), 0u);
        EXPECT_TRUE(pad.IsConnected());
        // A single byte still does not fit, which shows the pad did not resume reading.
        EXPECT_EQ(host.SendWhatFits({0x84}), 0u) << "the gamepad read on";
        host.Close();
    }
    // Closing the host end lets the pad see the link go, and the next connection gets ordinary
    // command answers.
    ASSERT_TRUE(pad.WaitForDisconnect(kWait));

    PadClient again = Connect();
    EXPECT_EQ(again.Ask({0x84}, 6), (Bytes{0x84, 0x00, 0x03, '2', '1', '0'}));
}

TEST_F(UpgradeTest, LinkDroppedInsideTheImageKeepsWhatCameAndServesTheNextLink)
{
    const Bytes image = ExpectImageOf(pad, 1000);
    {
        PadClient host = Connect();
        EXPECT_EQ(host.Ask({0x8D}, 3), (Bytes{0x8D, 0x00, 0x00}));
        // This is armed after the start reply. The pad keeps exactly the first 600 image bytes,
        // and the partial image is not counted as completed.
        pad.DropLinkAfterReceived(600);
        host.Send(image);
        EXPECT_TRUE(host.WaitClosed());
    }
    ASSERT_TRUE(pad.WaitForDisconnect(kWait));
    EXPECT_EQ(pad.Image(), Bytes(image.begin(), image.begin() + 600));
    EXPECT_EQ(pad.ImagesCompleted(), 0u);

    PadClient again = Connect();
    EXPECT_EQ(again.Ask({0x84}, 6), (Bytes{0x84, 0x00, 0x03, '2', '1', '0'}));
}

}  // namespace
}  // namespace padsim_test
