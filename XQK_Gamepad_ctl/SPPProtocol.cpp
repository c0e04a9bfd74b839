/*
 * Turns codes into packets and frames into replies through the single table kCodes, and keeps no
 * state of its own. FindCode searches that table, and FrameForm and Build rely on it. FrameForm
 * treats unknown codes as standard. Build picks the packet layout from the entry's command form.
 * DecodeReply checks a fixed-length reply for status 0 and an exact length before DecodeFixed
 * reads it. Replies of any length are decoded by their kind.
 */
#include "SPPProtocol.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "VersionText.h"

namespace {

// The gamepad knows six vibration levels.
constexpr unsigned char kVibrationStep = 50;
// Settings blocks shorter than this are not taken.
constexpr size_t kMinSettingsBlock = 5;
// A write-size reply carrying 0xFFFF marks the transfer as done rather than giving a size to send.
constexpr unsigned short kWriteSizeDone = 0xFFFF;
// A reply decoded by its kind, not by a fixed length.
constexpr int kAnyLength = -1;

using Frame = SPPFrameForm;
using Reply = SPPReplyKind;
using Command = SPPCommandForm;

unsigned char VibrationLevel(unsigned char ucValue)
{
    // Integer division maps 0 to 255 onto 0 to 5: 0 to 49 give 0, 120 gives 2 and 250 to 255 give
    // 5.
    return static_cast<unsigned char>(ucValue / kVibrationStep);
}

// Only the table bytes given are shown, at most the first two.
std::string FirstTableBytes(const SPPCommandArgs& stArgs)
{
    std::string strBytes;
    // Stops at the table's length, at two bytes, or at once when no table was given, so a 5-byte
    // table shows only its first two bytes.
    for (unsigned char i = 0; i < stArgs.ucTableLength && i < 2 && stArgs.pucTable != nullptr; ++i) {
        char sz[8];
        // At most " 0xff" and a terminator, six bytes, are written, so the eight-byte buffer
        // always holds one entry.
        std::snprintf(sz, sizeof sz, "%s0x%02x", i ? " " : "", stArgs.pucTable[i]);
        strBytes += sz;
    }
    return strBytes;
}

// The compiler holds each trace line's format to the values it is given: a line whose
// directives do not fit them does not build.
__attribute__((format(printf, 1, 2))) std::string TraceLine(const char* pszFormat, ...)
{
    // Text past 127 characters is cut off by vsnprintf rather than overflowing the buffer.
    char szText[128];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    return szText;
}

using Args = SPPCommandArgs;

// Every code the host sends or the gamepad answers with. A code not here is framed as standard
// and its frames are not acted on.
constexpr SPPCode kCodes[] = {
    {CMD_SET_INDEX, Frame::Standard, Reply::None, kAnyLength, Command::Slot, nullptr, nullptr},
    {CMD_GET_VERSION, Frame::Standard, Reply::Version, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_UPGRADE_START, Frame::Standard, Reply::UpgradeStartAnswer, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_READY_CHECK, Frame::Standard, Reply::ReadyCheck, kAnyLength, Command::None, nullptr, nullptr},
    // The levels as the gamepad gets them.
    {CMD_VIBRATION, Frame::Standard, Reply::None, kAnyLength, Command::Levels, "AddVibrationCmd",
     [](unsigned char ucIndex, const Args& a) {
         // Shows the levels that Build puts in the packet, not the raw values that were given.
         return TraceLine("Add vibration Command-1 %d [0x%02x:0x%02x]", ucIndex, VibrationLevel(a.ucFirst),
                          VibrationLevel(a.ucSecond));
     }},
    {CMD_GET_BATTERY, Frame::Standard, Reply::Battery, 2, Command::None, nullptr, nullptr},
    {CMD_PARTITION_VERIFY_FAIL, Frame::OneByte, Reply::PartitionVerifyFail, kAnyLength, Command::None, nullptr,
     nullptr},
    {CMD_UPGRADE_SUCCESS, Frame::OneByte, Reply::UpgradeSuccess, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_UPGRADE_WRITE_SIZE, Frame::WriteSize, Reply::WriteSize, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_UPGRADE_ENDTAG, Frame::OneByte, Reply::UpgradeEndTag, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_ERROR_HEADER, Frame::OneByte, Reply::ErrorHeader, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_SET_OPTION, Frame::Standard, Reply::None, kAnyLength, Command::TwoValues, "AddOptionCmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Option Command-1 %d [Type: 0x%02x]", ucIndex, a.ucFirst);
     }},
    {CMD_GET_INDEX, Frame::Standard, Reply::Index, 1, Command::None, nullptr, nullptr},
    {CMD_GET_MODE, Frame::Standard, Reply::Mode, 1, Command::None, nullptr, nullptr},
    {CMD_SET_SLEEP_GUARD_TIME, Frame::Standard, Reply::None, kAnyLength, Command::OneValue, "AddSleepGuardTimeCmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Sleep Command-1 %d [Value: 0x%02x]", ucIndex, a.ucFirst);
     }},
    {CMD_GET_OPTIONS, Frame::Standard, Reply::SettingsBlock, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_SET_LED_BRIGHTNESS, Frame::Standard, Reply::None, kAnyLength, Command::OneValue, "AddLEDBrightnessCmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Brignthness Command-1 %d [Value: 0x%02x]", ucIndex, a.ucFirst);
     }},
    {CMD_CALIBRATION, Frame::Standard, Reply::CalibrationAck, kAnyLength, Command::TwoValues, "AddCalibrationCmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Calibration Command-1 %d [Target: 0x%02x]", ucIndex, a.ucFirst);
     }},
    {CMD_SET_BTN_VIBRATION, Frame::Standard, Reply::None, kAnyLength, Command::Table, "AddButtonVibrationCmd",
     [](unsigned char ucIndex, const Args& a) {
         // Only the first two table bytes appear, while Len shows the table's full length.
         return TraceLine("Add Button Vibration %d [Value: %s, Len:%d]", ucIndex, FirstTableBytes(a).c_str(),
                          a.ucTableLength);
     }},
    {CMD_SET_BTN_SWAP, Frame::Standard, Reply::None, kAnyLength, Command::Table, "AddButtonSwapCmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Button swap %d [Value: %s, Len:%d]", ucIndex, FirstTableBytes(a).c_str(),
                          a.ucTableLength);
     }},
    {CMD_SET_OPTION2, Frame::Standard, Reply::None, kAnyLength, Command::SecondButton, "AddOption2Cmd",
     [](unsigned char ucIndex, const Args& a) {
         return TraceLine("Add Option 2 Command-1 %d [Type: 0x%02x]", ucIndex, a.ucFirst);
     }},
    {CMD_GET_BTN_VIBRATION, Frame::Standard, Reply::SettingsBlock, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_GET_BTN_SWAP, Frame::Standard, Reply::SettingsBlock, kAnyLength, Command::None, nullptr, nullptr},
    {CMD_GET_DEVICE_ID, Frame::Standard, Reply::Model, 2, Command::None, nullptr, nullptr},
};

SPPPacket Packet(std::initializer_list<unsigned char> bytes)
{
    return SPPPacket{std::vector<unsigned char>(bytes)};
}

std::optional<SPPPacket> ButtonTable(unsigned char ucCommand, const unsigned char* pucData, unsigned char ucLen)
{
    // Rejects a table of MAX_BUTTON_TABLE_LEN bytes or more, and table data that is missing while
    // a length is claimed. A zero length with no data still builds the two-byte packet {code, 0}.
    if (ucLen >= MAX_BUTTON_TABLE_LEN || (pucData == nullptr && ucLen != 0))
        return std::nullopt;
    // The length byte follows the code so the gamepad knows how many table bytes come next.
    SPPPacket stPacket = Packet({ucCommand, ucLen});
    if (ucLen != 0)
        stPacket.vecBytes.insert(stPacket.vecBytes.end(), pucData, pucData + ucLen);
    return stPacket;
}

unsigned short BigEndian16(const unsigned char* pucData)
{
    // The first byte is the high one: 0x12 then 0x34 give 0x1234, 4660. Callers pass it only data
    // of at least two bytes.
    return static_cast<unsigned short>((pucData[0] << 8) | pucData[1]);
}

// Fills a reply of a fixed length whose status and length have passed.
void DecodeFixed(SPPReplyKind eKind, const unsigned char* pucData, SPPReply& stReply)
{
    stReply.eKind = eKind;
    switch (eKind) {
    case SPPReplyKind::Battery:
        stReply.usBattery = BigEndian16(pucData);
        break;
    case SPPReplyKind::Index:
        stReply.ucReportedSlot = pucData[0];
        break;
    case SPPReplyKind::Mode:
        stReply.ucMode = pucData[0];
        break;
    case SPPReplyKind::Model:
        // Model replies are taken only with exactly two data bytes, so both reads stay inside the
        // frame.
        stReply.ucDeviceID = pucData[0];
        stReply.ucFeature = pucData[1];
        break;
    default:
        break;
    }
}

void DecodeSettingsBlock(const SPPFrame& stFrame, SPPReply& stReply)
{
    stReply.eKind = SPPReplyKind::SettingsBlock;
    // Only the three settings queries reply with a block, so whatever is not options or button
    // vibration is the button-swap query.
    if (stFrame.ucCode == CMD_GET_OPTIONS)
        stReply.eBlock = SPPSettingsBlock::Options;
    else if (stFrame.ucCode == CMD_GET_BTN_VIBRATION)
        stReply.eBlock = SPPSettingsBlock::BtnVibration;
    else
        stReply.eBlock = SPPSettingsBlock::BtnSwap;
    // A refused or short block still counts as an answer of kind SettingsBlock. A 4-byte block
    // gives bOk false and leaves pucBlock null.
    stReply.bOk = stFrame.ucStatus == 0 && stFrame.uiLength >= kMinSettingsBlock;
    if (stReply.bOk) {
        stReply.pucBlock = stFrame.pucData;
        stReply.uiBlockLength = stFrame.uiLength;
    }
}

} // namespace

namespace SPPProtocol {

const SPPCode* FindCode(unsigned char ucCode)
{
    // The search is linear and the first entry with a matching code wins.
    for (const SPPCode& stCode : kCodes) {
        if (stCode.ucCode == ucCode)
            return &stCode;
    }
    return nullptr;
}

SPPFrameForm FrameForm(unsigned char ucCode)
{
    const SPPCode* pCode = FindCode(ucCode);
    return pCode != nullptr ? pCode->eFrame : SPPFrameForm::Standard;
}

SPPPacket Single(unsigned char ucCommand)
{
    return Packet({ucCommand});
}

std::optional<SPPPacket> Build(unsigned char ucCode, const SPPCommandArgs& stArgs)
{
    const SPPCode* pCode = FindCode(ucCode);
    if (pCode == nullptr)
        return std::nullopt;
    switch (pCode->eCommand) {
    case SPPCommandForm::None:
        return Single(ucCode);
    case SPPCommandForm::OneValue:
        return Packet({ucCode, stArgs.ucFirst});
    case SPPCommandForm::TwoValues:
        return Packet({ucCode, stArgs.ucFirst, stArgs.ucSecond});
    case SPPCommandForm::Levels:
        return Packet({ucCode, VibrationLevel(stArgs.ucFirst), VibrationLevel(stArgs.ucSecond)});
    case SPPCommandForm::SecondButton:
        return Packet({ucCode, 0x01, stArgs.ucFirst, stArgs.ucSecond});
    case SPPCommandForm::Slot:
        // The packet carries the slot counted from 0: a DeviceIndex of 1 is sent as 0.
        return Packet({ucCode, static_cast<unsigned char>(stArgs.ucFirst - 1)});
    case SPPCommandForm::Table:
        // Gives nothing when ButtonTable rejects the length or the missing data.
        return ButtonTable(ucCode, stArgs.pucTable, stArgs.ucTableLength);
    }
    // Reached only when eCommand holds a value outside the listed forms.
    return std::nullopt;
}

std::string TraceText(const SPPCode& stCode, unsigned char ucIndex, const SPPCommandArgs& stArgs)
{
    // A code without a trace function leaves an empty line.
    return stCode.pfnTraceText != nullptr ? stCode.pfnTraceText(ucIndex, stArgs) : std::string();
}

int VersionValue(const std::string& strVersion)
{
    // Clamping first keeps the cast to int in range however large the leading number is.
    return static_cast<int>(std::clamp<long long>(LeadingVersionNumber(strVersion.c_str()), INT_MIN, INT_MAX));
}

SPPReply DecodeReply(const SPPFrame& stFrame)
{
    SPPReply stReply;
    const SPPCode* pCode = FindCode(stFrame.ucCode);
    // Codes that are unknown or whose entry gives no reply, such as a slot set, come back as kind
    // None.
    if (pCode == nullptr || pCode->eReply == SPPReplyKind::None)
        return stReply;
    // A fixed-length reply that fails its check stays None: a battery reply with three data bytes,
    // or with a nonzero status, is not acted on.
    if (pCode->iReplyLength >= 0) {
        if (stFrame.ucStatus == 0 && stFrame.uiLength == static_cast<size_t>(pCode->iReplyLength))
            DecodeFixed(pCode->eReply, stFrame.pucData, stReply);
        return stReply;
    }
    switch (pCode->eReply) {
    case SPPReplyKind::Version:
        stReply.eKind = SPPReplyKind::Version;
        // The text is taken by its frame length, so it needs no terminator and may hold any bytes.
        stReply.strVersion.assign(reinterpret_cast<const char*>(stFrame.pucData), stFrame.uiLength);
        stReply.iVersion = VersionValue(stReply.strVersion);
        break;
    case SPPReplyKind::UpgradeStartAnswer:
        stReply.eKind = SPPReplyKind::UpgradeStartAnswer;
        // A refusal is still an answer: the kind is set and only bOk reports the nonzero status.
        stReply.bOk = stFrame.ucStatus == 0;
        break;
    case SPPReplyKind::WriteSize:
        stReply.eKind = SPPReplyKind::WriteSize;
        // Write-size frames carry no status, so the only check is that a two-byte size is there.
        stReply.bOk = stFrame.uiLength >= 2;
        if (stReply.bOk) {
            stReply.usWriteSize = BigEndian16(stFrame.pucData);
            stReply.bWriteDone = stReply.usWriteSize == kWriteSizeDone;
        }
        break;
    case SPPReplyKind::SettingsBlock:
        DecodeSettingsBlock(stFrame, stReply);
        break;
    case SPPReplyKind::CalibrationAck:
        // A calibration answer with a nonzero status is left as None and not acted on.
        if (stFrame.ucStatus == 0)
            stReply.eKind = SPPReplyKind::CalibrationAck;
        break;
    default:
        // Its code says all, whatever its status and data.
        stReply.eKind = pCode->eReply;
        break;
    }
    return stReply;
}

} // namespace SPPProtocol
