#include "SPPProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <initializer_list>

namespace {

// The gamepad knows six vibration levels.
constexpr unsigned char kVibrationStep = 50;
// Settings blocks shorter than this are not taken.
constexpr size_t kMinSettingsBlock = 5;
constexpr unsigned short kWriteSizeDone = 0xFFFF;

SPPPacket Packet(std::initializer_list<unsigned char> bytes)
{
    SPPPacket stPacket;
    std::copy(bytes.begin(), bytes.end(), stPacket.aucData);
    stPacket.ucLength = static_cast<unsigned char>(bytes.size());
    return stPacket;
}

std::optional<SPPPacket> ButtonTable(unsigned char ucCommand, const unsigned char* pucData, unsigned char ucLen)
{
    if (ucLen >= MAX_BUTTON_TABLE_LEN || (pucData == nullptr && ucLen != 0))
        return std::nullopt;
    SPPPacket stPacket = Packet({ucCommand, ucLen});
    if (ucLen != 0)
        std::copy(pucData, pucData + ucLen, stPacket.aucData + 2);
    stPacket.ucLength = static_cast<unsigned char>(ucLen + 2);
    return stPacket;
}

unsigned short BigEndian16(const unsigned char* pucData)
{
    return static_cast<unsigned short>((pucData[0] << 8) | pucData[1]);
}

// Replies taken only with status 0 and exactly their length; any other is not acted on.
struct FixedReply {
    unsigned char ucCode;
    size_t uiLength;
    SPPReplyKind eKind;
};

constexpr FixedReply kFixedReplies[] = {
    {CMD_GET_BATTERY, 2, SPPReplyKind::Battery},
    {CMD_GET_INDEX, 1, SPPReplyKind::Index},
    {CMD_GET_MODE, 1, SPPReplyKind::Mode},
    {CMD_GET_DEVICE_ID, 2, SPPReplyKind::Model},
};

// Replies whose code says all, whatever their status and data.
struct SignalReply {
    unsigned char ucCode;
    SPPReplyKind eKind;
};

constexpr SignalReply kSignalReplies[] = {
    {CMD_READY_CHECK, SPPReplyKind::ReadyCheck},
    {CMD_PARTITION_VERIFY_FAIL, SPPReplyKind::PartitionVerifyFail},
    {CMD_UPGRADE_SUCCESS, SPPReplyKind::UpgradeSuccess},
    {CMD_UPGRADE_ENDTAG, SPPReplyKind::UpgradeEndTag},
    {CMD_ERROR_HEADER, SPPReplyKind::ErrorHeader},
};

template <typename T, size_t N>
const T* FindCode(const T (&astTable)[N], unsigned char ucCode)
{
    for (const T& stEntry : astTable) {
        if (stEntry.ucCode == ucCode)
            return &stEntry;
    }
    return nullptr;
}

// Fills a reply of kFixedReplies whose status and length have passed.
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
    if (stFrame.ucCode == CMD_GET_OPTIONS)
        stReply.eBlock = SPPSettingsBlock::Options;
    else if (stFrame.ucCode == CMD_GET_BTN_VIBRATION)
        stReply.eBlock = SPPSettingsBlock::BtnVibration;
    else
        stReply.eBlock = SPPSettingsBlock::BtnSwap;
    stReply.bOk = stFrame.ucStatus == 0 && stFrame.uiLength >= kMinSettingsBlock;
    if (stReply.bOk) {
        stReply.pucBlock = stFrame.pucData;
        stReply.uiBlockLength = stFrame.uiLength;
    }
}

} // namespace

namespace SPPProtocol {

SPPPacket Single(unsigned char ucCommand)
{
    return Packet({ucCommand});
}

SPPPacket Vibration(unsigned char ucLeft, unsigned char ucRight)
{
    return Packet({CMD_VIBRATION, static_cast<unsigned char>(ucLeft / kVibrationStep),
                   static_cast<unsigned char>(ucRight / kVibrationStep)});
}

SPPPacket Option(unsigned char ucFunction, unsigned char ucParam)
{
    return Packet({CMD_SET_OPTION, ucFunction, ucParam});
}

SPPPacket Option2(unsigned char ucFunction, unsigned char ucParam)
{
    // 0x01: the second function button.
    return Packet({CMD_SET_OPTION2, 0x01, ucFunction, ucParam});
}

SPPPacket SleepGuardTime(unsigned char ucMinutes)
{
    return Packet({CMD_SET_SLEEP_GUARD_TIME, ucMinutes});
}

SPPPacket LEDBrightness(unsigned char ucValue)
{
    return Packet({CMD_SET_LED_BRIGHTNESS, ucValue});
}

SPPPacket Calibration(unsigned char ucTarget, unsigned char ucAction)
{
    return Packet({CMD_CALIBRATION, ucTarget, ucAction});
}

SPPPacket SetIndex(unsigned char ucDeviceIndex)
{
    return Packet({CMD_SET_INDEX, static_cast<unsigned char>(ucDeviceIndex - 1)});
}

std::optional<SPPPacket> ButtonVibration(const unsigned char* pucData, unsigned char ucLen)
{
    return ButtonTable(CMD_SET_BTN_VIBRATION, pucData, ucLen);
}

std::optional<SPPPacket> ButtonSwap(const unsigned char* pucData, unsigned char ucLen)
{
    return ButtonTable(CMD_SET_BTN_SWAP, pucData, ucLen);
}

int VersionValue(const std::string& strVersion)
{
    errno = 0;
    long lValue = std::strtol(strVersion.c_str(), nullptr, 10);
    if (lValue > INT_MAX)
        return INT_MAX;
    if (lValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(lValue);
}

SPPReply DecodeReply(const SPPFrame& stFrame)
{
    SPPReply stReply;
    if (const FixedReply* pFixed = FindCode(kFixedReplies, stFrame.ucCode)) {
        if (stFrame.ucStatus == 0 && stFrame.uiLength == pFixed->uiLength)
            DecodeFixed(pFixed->eKind, stFrame.pucData, stReply);
        return stReply;
    }
    if (const SignalReply* pSignal = FindCode(kSignalReplies, stFrame.ucCode)) {
        stReply.eKind = pSignal->eKind;
        return stReply;
    }
    switch (stFrame.ucCode) {
    case CMD_GET_VERSION:
        stReply.eKind = SPPReplyKind::Version;
        stReply.strVersion.assign(reinterpret_cast<const char*>(stFrame.pucData), stFrame.uiLength);
        stReply.iVersion = VersionValue(stReply.strVersion);
        break;
    case CMD_UPGRADE_START:
        stReply.eKind = SPPReplyKind::UpgradeStartAnswer;
        stReply.bOk = stFrame.ucStatus == 0;
        break;
    case CMD_UPGRADE_WRITE_SIZE:
        stReply.eKind = SPPReplyKind::WriteSize;
        stReply.bOk = stFrame.uiLength >= 2;
        if (stReply.bOk) {
            stReply.usWriteSize = BigEndian16(stFrame.pucData);
            stReply.bWriteDone = stReply.usWriteSize == kWriteSizeDone;
        }
        break;
    case CMD_GET_OPTIONS:
    case CMD_GET_BTN_VIBRATION:
    case CMD_GET_BTN_SWAP:
        DecodeSettingsBlock(stFrame, stReply);
        break;
    case CMD_CALIBRATION:
        if (stFrame.ucStatus == 0)
            stReply.eKind = SPPReplyKind::CalibrationAck;
        break;
    default:
        break;
    }
    return stReply;
}

} // namespace SPPProtocol
