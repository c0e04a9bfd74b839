// The byte protocol alone: the command packets the host writes, and what each reply frame,
// taken out of a byte stream by the frame parser, decodes to.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "SPPProtocol.h"
#include "TestSupport.h"

namespace {

// ---------------------------------------------------------------- command packets

struct EncodeCase {
    // The text gtest shows as the test's name.
    const char* szName;
    // Builds the packet only when the test runs, so a Table lambda allocates its exact-size copy
    // inside the test under the sanitizers.
    std::function<std::optional<SPPPacket>()> fnEncode;
    std::optional<Bytes> wire; // nullopt: the encoder refuses
};

void PrintTo(const EncodeCase& c, std::ostream* os)
{
    *os << c.szName;
}

// Returns n bytes counting up from ucFirst. The cast wraps past 255, so Count(0, 255) gives 0
// through 254 and Count(9, 8) gives 9 through 16.
Bytes Count(unsigned char ucFirst, size_t n)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(ucFirst + i);
    return bytes;
}

// The table lies in a heap block of exactly its size, so a read past it shows under the
// address sanitizer; an empty table is passed as it is given, null or not.
std::function<std::optional<SPPPacket>()> Table(unsigned char ucCode, Bytes table, int iLen = -1)
{
    // The lambda captures table and iLen by value, so each call rebuilds its own block and the row
    // can run more than once.
    return [=] {
        std::vector<unsigned char> vecExact(table.begin(), table.end());
        // shrink_to_fit asks the library to drop spare capacity, so the allocation ends where the
        // table ends and a read one past it lands outside the block.
        vecExact.shrink_to_fit();
        // A negative iLen uses the real size. A given iLen claims a length the bytes need not
        // have, as in the row that claims 4 bytes with none. The cast keeps only the low byte,
        // which still passes 255 unchanged for the 255-byte row.
        const unsigned char ucLen = static_cast<unsigned char>(iLen < 0 ? table.size() : static_cast<size_t>(iLen));
        SPPCommandArgs stArgs;
        // An empty table is passed as null, even when the length claims bytes behind it.
        stArgs.pucTable = vecExact.empty() ? nullptr : vecExact.data();
        stArgs.ucTableLength = ucLen;
        // Build gets the code and the argument struct; a nullopt result is the refusal the rows
        // test for.
        return SPPProtocol::Build(ucCode, stArgs);
    };
}

// Each row builds its packet on its own through a lambda, so a refusal in one row never affects
// another.
std::vector<EncodeCase> EncodeCases()
{
    using namespace SPPProtocol;
    // The vibration rows agree with each value divided by 50: 49 gives 0, 99 gives 1, 249 gives 4,
    // 250 and 255 give 5. Set index sends the index less one. A table packet is code, length, then
    // the bytes, so 17 bytes make 19. 18 or more are refused, as is a length with no bytes behind
    // it.
    return {
        {"vibration levels 0 and 49 are both off", [] { return Build(CMD_VIBRATION, {0, 49}); }, Bytes{0x91, 0, 0}},
        {"vibration 50 is the first level", [] { return Build(CMD_VIBRATION, {50, 99}); }, Bytes{0x91, 1, 1}},
        {"vibration 100 and 249", [] { return Build(CMD_VIBRATION, {100, 249}); }, Bytes{0x91, 2, 4}},
        {"vibration 250 and 255 are the top level", [] { return Build(CMD_VIBRATION, {250, 255}); }, Bytes{0x91, 5, 5}},
        {"vibration keeps left and right apart", [] { return Build(CMD_VIBRATION, {255, 0}); }, Bytes{0x91, 5, 0}},
        {"option", [] { return Build(CMD_SET_OPTION, {FUNC_TURBO, 0x81}); }, Bytes{0x9C, 0x03, 0x81}},
        {"option 2 names the second button", [] { return Build(CMD_SET_OPTION2, {FUNC_SNIPER, 0x12}); }, Bytes{0xB1, 0x01, 0x05, 0x12}},
        {"sleep guard time", [] { return Build(CMD_SET_SLEEP_GUARD_TIME, {30}); }, Bytes{0xA1, 30}},
        {"LED brightness", [] { return Build(CMD_SET_LED_BRIGHTNESS, {0xFF}); }, Bytes{0xA3, 0xFF}},
        {"calibration", [] { return Build(CMD_CALIBRATION, {CALIB_RIGHT_TRIGGER + 1, CALIB_ACTION_SAVE}); }, Bytes{0xAB, 7, 2}},
        {"set index 1 tells slot 0", [] { return Build(CMD_SET_INDEX, {1}); }, Bytes{0x83, 0}},
        {"set index 4 tells slot 3", [] { return Build(CMD_SET_INDEX, {4}); }, Bytes{0x83, 3}},
        {"single command", [] { return std::optional<SPPPacket>(Single(CMD_GET_OPTIONS)); }, Bytes{0xA2}},
        {"a zero byte is a packet of its own", [] { return std::optional<SPPPacket>(Single(0)); }, Bytes{0x00}},
        {"button vibration table", Table(CMD_SET_BTN_VIBRATION, {0, 75, 150, 254, 0, 75, 150, 254}),
         Bytes{0xAD, 8, 0, 75, 150, 254, 0, 75, 150, 254}},
        {"button table of one byte", Table(CMD_SET_BTN_SWAP, {7}), Bytes{0xAF, 1, 7}},
        {"button table of 17 bytes fills 19", Table(CMD_SET_BTN_SWAP, Count(1, 17)), Cat({{0xAF, 17}, Count(1, 17)})},
        {"button table of 18 bytes is refused", Table(CMD_SET_BTN_SWAP, Count(1, 18)), std::nullopt},
        {"button vibration table of 18 bytes is refused", Table(CMD_SET_BTN_VIBRATION, Count(1, 18)), std::nullopt},
        {"button table of 255 bytes is refused", Table(CMD_SET_BTN_VIBRATION, Count(0, 255)), std::nullopt},
        {"button table without its bytes is refused", Table(CMD_SET_BTN_VIBRATION, {}, 4), std::nullopt},
        {"empty button table without bytes", Table(CMD_SET_BTN_SWAP, {}), Bytes{0xAF, 0}},
    };
}

// One instance per EncodeCases row.
class ProtocolEncoders : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(ProtocolEncoders, GiveTheExactPacket)
{
    const EncodeCase& c = GetParam();
    std::optional<SPPPacket> packet = c.fnEncode();
    // Whether a packet was built must match before any bytes are compared; a refused row stops
    // here.
    ASSERT_EQ(packet.has_value(), c.wire.has_value());
    if (!packet)
        return;
    // The size bound is checked apart from the exact bytes, so an oversized packet is reported as
    // such even when the expected bytes are wrong too.
    ASSERT_LE(packet->vecBytes.size(), SPP_MAX_PACKET);
    EXPECT_EQ(packet->vecBytes, *c.wire);
}

INSTANTIATE_TEST_SUITE_P(Packets, ProtocolEncoders, ::testing::ValuesIn(EncodeCases()),
                         [](const ::testing::TestParamInfo<EncodeCase>& info) { return CaseName(info.param.szName); });

// ---------------------------------------------------------------- replies

// Every field of a decoded reply, the block as its bytes; built from the kind with only the
// fields a case cares about changed.
struct Want {
    // None is the kind the decoder gives for a frame it does not act on. A default Want, with bOk
    // true, every value zero and an empty Options block, is exactly what those rows expect.
    SPPReplyKind eKind = SPPReplyKind::None;
    bool bOk = true;
    std::string strVersion;
    int iVersion = 0;
    unsigned short usBattery = 0;
    unsigned short usWriteSize = 0;
    bool bWriteDone = false;
    unsigned char ucReportedSlot = 0;
    unsigned char ucMode = 0;
    unsigned char ucDeviceID = 0;
    unsigned char ucFeature = 0;
    SPPSettingsBlock eBlock = SPPSettingsBlock::Options;
    Bytes vecBlock;

    // explicit, so a bare SPPReplyKind is never turned into a Want by accident.
    explicit Want(SPPReplyKind eKindIn = SPPReplyKind::None) : eKind(eKindIn) {}
    // Each setter returns *this so a row reads as one chain, such as
    // Want(K::SettingsBlock).Refused().Block(B::Options).
    Want& Refused()
    {
        bOk = false;
        return *this;
    }
    Want& Version(std::string strText, int iValue)
    {
        strVersion = std::move(strText);
        iVersion = iValue;
        return *this;
    }
    Want& Battery(unsigned short usMillivolts)
    {
        usBattery = usMillivolts;
        return *this;
    }
    Want& WriteSize(unsigned short usSize, bool bDone)
    {
        usWriteSize = usSize;
        bWriteDone = bDone;
        return *this;
    }
    Want& Slot(unsigned char ucSlot)
    {
        ucReportedSlot = ucSlot;
        return *this;
    }
    Want& Mode(unsigned char ucValue)
    {
        ucMode = ucValue;
        return *this;
    }
    Want& Model(unsigned char ucID, unsigned char ucFeat)
    {
        ucDeviceID = ucID;
        ucFeature = ucFeat;
        return *this;
    }
    Want& Block(SPPSettingsBlock eWhich, Bytes vecBytes = {})
    {
        eBlock = eWhich;
        vecBlock = std::move(vecBytes);
        return *this;
    }

    // Builds a Want from every field of a decoded reply. The block bytes are copied, so two
    // results compare by content rather than by pointer.
    static Want Of(const SPPReply& r)
    {
        Want w(r.eKind);
        w.bOk = r.bOk;
        w.Version(r.strVersion, r.iVersion).Battery(r.usBattery).WriteSize(r.usWriteSize, r.bWriteDone);
        w.Slot(r.ucReportedSlot).Mode(r.ucMode).Model(r.ucDeviceID, r.ucFeature);
        w.Block(r.eBlock, r.pucBlock == nullptr ? Bytes() : Bytes(r.pucBlock, r.pucBlock + r.uiBlockLength));
        if (r.pucBlock == nullptr && r.uiBlockLength != 0)
            w.vecBlock.assign(1, 0xEE); // a length without its bytes shows as a mismatch
        return w;
    }

    // Compares every field, so a decoder that sets any value the row did not name fails the row.
    bool operator==(const Want& o) const
    {
        return eKind == o.eKind && bOk == o.bOk && strVersion == o.strVersion && iVersion == o.iVersion &&
               usBattery == o.usBattery && usWriteSize == o.usWriteSize && bWriteDone == o.bWriteDone &&
               ucReportedSlot == o.ucReportedSlot && ucMode == o.ucMode && ucDeviceID == o.ucDeviceID &&
               ucFeature == o.ucFeature && eBlock == o.eBlock && vecBlock == o.vecBlock;
    }
};

// Prints every field, but the block only by its kind and size.
std::ostream& operator<<(std::ostream& os, const Want& w)
{
    os << "{kind " << static_cast<int>(w.eKind) << (w.bOk ? " ok" : " refused") << ", version \"" << w.strVersion
       << "\"=" << w.iVersion << ", battery " << w.usBattery << ", write size " << w.usWriteSize
       << (w.bWriteDone ? " done" : "") << ", slot " << int(w.ucReportedSlot) << ", mode " << int(w.ucMode)
       << ", model " << int(w.ucDeviceID) << "/" << int(w.ucFeature) << ", block " << static_cast<int>(w.eBlock)
       << " of " << w.vecBlock.size() << " bytes}";
    return os;
}

struct DecodeCase {
    const char* szName;
    Bytes frame; // exactly one frame
    Want want;
};

void PrintTo(const DecodeCase& c, std::ostream* os)
{
    *os << c.szName;
}

// Each row holds one whole frame and the complete decoded reply it must give. Fields a row does
// not set must stay at the default Want values.
std::vector<DecodeCase> DecodeCases()
{
    using K = SPPReplyKind;
    using B = SPPSettingsBlock;
    // Battery 0x0F, 0xA0 reads as 0x0FA0 = 4000, and eleven nines exceed int and clamp to INT_MAX.
    // Write-size rows are raw bytes because Frame would insert a status byte the 0x96 form lacks.
    // There 0x02, 0x00 reads as 512, 0xFFFF marks the transfer done, and a third byte is ignored.
    return {
        {"version text and its value", Frame(0x84, 0, {'2', '1', '0'}), Want(K::Version).Version("210", 210)},
        {"version with any status", Frame(0x84, 7, {'9'}), Want(K::Version).Version("9", 9)},
        {"version not starting with digits is 0", Frame(0x84, 0, {'v', '1'}), Want(K::Version).Version("v1", 0)},
        {"version reads only the leading number", Frame(0x84, 0, {'1', '2', 'b'}), Want(K::Version).Version("12b", 12)},
        {"empty version", Frame(0x84, 0, {}), Want(K::Version).Version("", 0)},
        {"version beyond int is clamped", Frame(0x84, 0, {'9', '9', '9', '9', '9', '9', '9', '9', '9', '9', '9'}),
         Want(K::Version).Version("99999999999", INT_MAX)},
        {"battery most significant byte first", Frame(0x93, 0, {0x0F, 0xA0}), Want(K::Battery).Battery(4000)},
        {"battery at its top", Frame(0x93, 0, {0xFF, 0xFF}), Want(K::Battery).Battery(0xFFFF)},
        {"battery with three bytes is not acted on", Frame(0x93, 0, {0x0F, 0xA0, 0x01}), Want()},
        {"battery with one byte is not acted on", Frame(0x93, 0, {0x0F}), Want()},
        {"battery with a status is not acted on", Frame(0x93, 1, {0x0F, 0xA0}), Want()},
        {"index is the gamepad's slot", Frame(0x9E, 0, {0x02}), Want(K::Index).Slot(2)},
        {"index with two bytes is not acted on", Frame(0x9E, 0, {0x02, 0x00}), Want()},
        {"index with a status is not acted on", Frame(0x9E, 1, {0x02}), Want()},
        {"mode", Frame(0x9F, 0, {PAD_MODE_WINDOWS}), Want(K::Mode).Mode(PAD_MODE_WINDOWS)},
        {"mode without its byte is not acted on", Frame(0x9F, 0, {}), Want()},
        {"mode with a status is not acted on", Frame(0x9F, 2, {PAD_MODE_WINDOWS}), Want()},
        {"model is device id then feature", Frame(0xFF, 0, {0x05, 0x04}), Want(K::Model).Model(5, 4)},
        {"model with one byte is not acted on", Frame(0xFF, 0, {0x05}), Want()},
        {"model with three bytes is not acted on", Frame(0xFF, 0, {0x05, 0x04, 0x00}), Want()},
        {"model with a status is not acted on", Frame(0xFF, 1, {0x05, 0x04}), Want()},
        {"options of five bytes are taken", Frame(0xA2, 0, Count(1, 5)),
         Want(K::SettingsBlock).Block(B::Options, Count(1, 5))},
        {"options of four bytes answer without a block", Frame(0xA2, 0, Count(1, 4)),
         Want(K::SettingsBlock).Refused().Block(B::Options)},
        {"button vibration table", Frame(0xB2, 0, Count(9, 8)),
         Want(K::SettingsBlock).Block(B::BtnVibration, Count(9, 8))},
        {"button swap table", Frame(0xB3, 0, Count(0, 10)), Want(K::SettingsBlock).Block(B::BtnSwap, Count(0, 10))},
        {"refused button swap answers without a block", Frame(0xB3, 1, Count(0, 10)),
         Want(K::SettingsBlock).Refused().Block(B::BtnSwap)},
        {"write size that ends the transfer", {0x96, 0x02, 0xFF, 0xFF}, Want(K::WriteSize).WriteSize(0xFFFF, true)},
        {"write size most significant byte first", {0x96, 0x02, 0x02, 0x00}, Want(K::WriteSize).WriteSize(512, false)},
        {"write size reads its first two bytes", {0x96, 0x03, 0xFF, 0xFF, 0x00},
         Want(K::WriteSize).WriteSize(0xFFFF, true)},
        {"write size of one byte carries no size", {0x96, 0x01, 0xFF}, Want(K::WriteSize).Refused()},
        {"upgrade start agreed", Frame(0x8D, 0, {}), Want(K::UpgradeStartAnswer)},
        {"upgrade start refused", Frame(0x8D, 1, {}), Want(K::UpgradeStartAnswer).Refused()},
        {"readiness answer with any status and data", Frame(0x8F, 3, {0x01}), Want(K::ReadyCheck)},
        {"calibration acknowledged", Frame(0xAB, 0, {}), Want(K::CalibrationAck)},
        {"calibration with a status is not acted on", Frame(0xAB, 1, {}), Want()},
        {"partition verify fail", {0x94}, Want(K::PartitionVerifyFail)},
        {"upgrade success", {0x95}, Want(K::UpgradeSuccess)},
        {"upgrade end tag", {0x97}, Want(K::UpgradeEndTag)},
        {"error header", {0x98}, Want(K::ErrorHeader)},
        {"codes below 0x80 are not acted on", Frame(0x10, 0, {0xAA, 0xBB}), Want()},
        {"a code that answers nothing", Frame(0x82, 0, {}), Want()},
        {"the host's own set-index code", Frame(0x83, 0, {0x01}), Want()},
        {"an unknown high code", Frame(0xC0, 0, {0x84, 0x00, 0x00}), Want()},
    };
}

class ProtocolDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ProtocolDecoder, GivesTheReplyOfItsFrame)
{
    const DecodeCase& c = GetParam();
    // A fresh parser turns the row's bytes into an SPPFrame as the parser really builds it, so the
    // decoder sees the same struct it gets in the connection.
    CSPPFrameParser parser;
    std::vector<Want> vecDecoded;
    parser.Push(
        c.frame.data(), c.frame.size(),
        [&](const SPPFrame& stFrame) { vecDecoded.push_back(Want::Of(SPPProtocol::DecodeReply(stFrame))); },
        [](unsigned char, size_t) { ADD_FAILURE() << "the case's frame was dropped"; });
    ASSERT_EQ(vecDecoded.size(), 1u) << "the case holds one whole frame";
    // Compared as whole Want values, so any stray field shows in the printed mismatch.
    EXPECT_EQ(vecDecoded[0], c.want);
}

INSTANTIATE_TEST_SUITE_P(Replies, ProtocolDecoder, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return CaseName(info.param.szName); });

} // namespace
