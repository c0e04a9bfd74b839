// The gamepad's byte protocol, with no state of its own: the command packets the host writes,
// the queries that make a connection ready, and what one reply frame says. One table of codes
// (SPPCode) holds each code's frame form, reply, packet form and trace line: the frame parser,
// the manager and its trace read it. The manager queues the packets, the connection writes them
// and applies the decoded replies.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "CSPPFrameParser.h"
#include "SPPTypes.h"

// Longest command packet: a button table of MAX_BUTTON_TABLE_LEN - 1 bytes takes 19.
inline constexpr size_t SPP_MAX_PACKET = 20;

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

// How the gamepad frames what it sends under a code.
enum class SPPFrameForm : unsigned char {
    Standard,  // code, status, n, then n data bytes; also every code not in the table
    WriteSize, // code, n, then n data bytes
    OneByte,   // the code alone
};

// How the host's packet of a code is built from the values it is given.
enum class SPPCommandForm : unsigned char {
    None,         // not built from values: a query, a reply or the code alone
    OneValue,     // code, first value
    TwoValues,    // code, first value, second value
    Levels,       // code, both values as vibration levels
    SecondButton, // code, 0x01, first value, second value
    Slot,         // code, the first value (a DeviceIndex) less one
    Table,        // code, length, the bytes of the table
};

// What a command packet is built from: values, or a table of bytes read only while it is built.
struct SPPCommandArgs {
    unsigned char ucFirst = 0;
    unsigned char ucSecond = 0;
    const unsigned char* pucTable = nullptr;
    unsigned char ucTableLength = 0;
};

// The text of a queued packet's trace line: the DeviceIndex, then what the packet was built from.
// A function per code, so that each line's format is checked against the values it is given.
using SPPTraceText = std::string (*)(unsigned char ucIndex, const SPPCommandArgs& stArgs);

// One code of the protocol: the form of its frames, what its reply says, how its packet is built
// and the manager's trace line when it queues one.
struct SPPCode {
    unsigned char ucCode;
    SPPFrameForm eFrame;
    SPPReplyKind eReply;
    // 0 or more: the reply is taken only with status 0 and exactly this many data bytes.
    int iReplyLength;
    SPPCommandForm eCommand;
    const char* szTraceFunc;   // the manager operation that traces the queued packet
    SPPTraceText pfnTraceText; // nullptr: the packet leaves no line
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

// ---- Codes and command packets ----
// The table's entry of a code; nullptr for a code it does not hold.
const SPPCode* FindCode(unsigned char ucCode);
SPPFrameForm FrameForm(unsigned char ucCode);
// The code alone: a query, a pause (0) or any byte a caller sends as it is.
SPPPacket Single(unsigned char ucCommand);
// The packet of a code of the table; nothing for a code not in it, for a button table of
// MAX_BUTTON_TABLE_LEN bytes or more, or for table bytes that are not there. Levels 0 to 255
// become the gamepad's 0 to 5.
std::optional<SPPPacket> Build(unsigned char ucCode, const SPPCommandArgs& stArgs = {});
// The manager's trace line of a packet built from stArgs for DeviceIndex ucIndex.
std::string TraceText(const SPPCode& stCode, unsigned char ucIndex, const SPPCommandArgs& stArgs);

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
