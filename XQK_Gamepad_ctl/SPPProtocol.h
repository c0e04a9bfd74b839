// The gamepad's byte protocol, with no state of its own: the command packets the host writes,
// the queries that make a connection ready, and what one reply frame says. The manager queues
// the packets, the connection writes them and applies the decoded replies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "CSPPFrameParser.h"
#include "SPPTypes.h"

// Longest command packet: a button table of MAX_BUTTON_TABLE_LEN - 1 bytes takes 19.
inline constexpr size_t SPP_MAX_PACKET = 20;

// One command packet, command byte first.
struct SPPPacket {
    unsigned char aucData[SPP_MAX_PACKET] = {};
    unsigned char ucLength = 0;
};

// A bit and the query whose reply sets or clears it.
struct SPPQueryOfFlag {
    unsigned short usFlag;
    unsigned char ucCommand;
};

enum class SPPReplyKind : unsigned char {
    None, // not acted on: a code below 0x80, an unknown code, or a reply failing its check
    Version,
    UpgradeStartAnswer,
    ReadyCheck,
    Battery,
    PartitionVerifyFail,
    UpgradeSuccess,
    WriteSize,
    UpgradeEndTag,
    ErrorHeader,
    Index,
    Mode,
    SettingsBlock,
    CalibrationAck,
    Model,
};

// What one frame says. Only the fields of its kind are set.
struct SPPReply {
    SPPReplyKind eKind = SPPReplyKind::None;
    // False for a reply that still counts as an answer: an upgrade start the gamepad refused,
    // a settings block refused or too short, a write-size frame without a size.
    bool bOk = true;
    std::string strVersion;
    int iVersion = 0; // the version text's leading decimal number
    unsigned short usBattery = 0; // millivolts
    unsigned short usWriteSize = 0;
    bool bWriteDone = false; // the write size that ends a transfer
    unsigned char ucReportedSlot = 0; // the index reply: the gamepad's own slot, DeviceIndex - 1
    unsigned char ucMode = 0;
    unsigned char ucDeviceID = 0;
    unsigned char ucFeature = 0;
    SPPSettingsBlock eBlock = SPPSettingsBlock::Options;
    const unsigned char* pucBlock = nullptr; // into the frame, valid while the frame is handled
    size_t uiBlockLength = 0;
};

namespace SPPProtocol {

// ---- Command packets ----
SPPPacket Single(unsigned char ucCommand);
// Levels 0 to 255 become the gamepad's 0 to 5.
SPPPacket Vibration(unsigned char ucLeft, unsigned char ucRight);
SPPPacket Option(unsigned char ucFunction, unsigned char ucParam);
SPPPacket Option2(unsigned char ucFunction, unsigned char ucParam);
SPPPacket SleepGuardTime(unsigned char ucMinutes);
SPPPacket LEDBrightness(unsigned char ucValue);
SPPPacket Calibration(unsigned char ucTarget, unsigned char ucAction);
// Tells the gamepad its DeviceIndex (1 to 4) as the slot it shows.
SPPPacket SetIndex(unsigned char ucDeviceIndex);
// Nothing for MAX_BUTTON_TABLE_LEN bytes or more, or for bytes that are not there. The table
// is read only during the call.
std::optional<SPPPacket> ButtonVibration(const unsigned char* pucData, unsigned char ucLen);
std::optional<SPPPacket> ButtonSwap(const unsigned char* pucData, unsigned char ucLen);

// ---- Queries; a zero byte is a pause of one worker turn ----
inline constexpr unsigned char kInitialQueries[] = {
    CMD_GET_VERSION, 0, CMD_READY_CHECK, 0, CMD_GET_INDEX, 0, CMD_GET_BATTERY, 0, CMD_GET_MODE, 0,
    CMD_GET_DEVICE_ID, 0, CMD_GET_OPTIONS, 0, 0, CMD_GET_BTN_VIBRATION, 0, CMD_GET_BTN_SWAP,
};

// Re-query command of each readiness bit, in the order they are asked again.
inline constexpr SPPQueryOfFlag kRequery[] = {
    {READY_VERSION, CMD_GET_VERSION}, {READY_BATTERY, CMD_GET_BATTERY},     {READY_INDEX, CMD_GET_INDEX},
    {READY_MODE, CMD_GET_MODE},       {READY_DEVICE_ID, CMD_GET_DEVICE_ID}, {READY_CHECK, CMD_READY_CHECK},
};

// The settings query of each pending bit, in the order they are asked again.
inline constexpr SPPQueryOfFlag kPendingQueries[] = {
    {PENDING_OPTIONS, CMD_GET_OPTIONS},
    {PENDING_BTN_VIBRATION, CMD_GET_BTN_VIBRATION},
    {PENDING_BTN_SWAP, CMD_GET_BTN_SWAP},
};

// ---- Replies ----
SPPReply DecodeReply(const SPPFrame& stFrame);
// The leading decimal number of a version text, as a C text-to-integer conversion reads it.
int VersionValue(const std::string& strVersion);

} // namespace SPPProtocol
