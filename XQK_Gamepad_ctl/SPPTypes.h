// Types shared by a gamepad connection and the manager that owns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The public enums (events, states, upgrade statuses, command bytes) are the
// export header's, so that the library and its callers can never disagree.
#include "XQK_Gamepad_ctl.h"

// One Bluetooth device as a discovery found it.
struct BTDevInfo {
    std::wstring wstrName;
    // 48-bit Bluetooth device address, most significant byte first as written:
    // "00:11:22:33:44:55" is 0x001122334455.
    uint64_t ullAddress = 0;
};

// One command packet, command byte first: built by SPPProtocol, queued by the manager and in a
// connection's packet queue.
struct SPPPacket {
    std::vector<unsigned char> vecBytes;
};

// Readiness bits: a connection is ready when all six replies have come.
enum SPP_READY_FLAG : unsigned short {
    READY_VERSION = 0x01,
    READY_BATTERY = 0x02,
    READY_INDEX = 0x04,
    READY_MODE = 0x08,
    READY_DEVICE_ID = 0x10,
    READY_CHECK = 0x20,
    READY_ALL = 0x3F,
};

// Settings queries asked again until their reply comes (CInterfaceSPP::MarkOptionsPending).
enum SPP_PENDING_FLAG : unsigned short {
    PENDING_OPTIONS = 0x100,
    PENDING_BTN_VIBRATION = 0x200,
    PENDING_BTN_SWAP = 0x400,
};

// The three settings blocks a gamepad keeps and reports.
enum class SPPSettingsBlock { Options, BtnVibration, BtnSwap };

// Why a firmware upgrade ended as UPGRADE_STATUS_FAIL; the event is the same for all of them.
enum class SPPUpgradeFailure {
    ImageUnusable,       // the image cannot be read or is empty when the start is asked for
    StartRefused,        // the gamepad answered the start with a refusal
    ImageNotOpened,      // the gamepad agreed, but the image could not be opened
    ChunkNotSent,        // a chunk could not be read from the image or sent whole
    LinkLost,            // the link or the worker ended while chunks went out or a start was pending
    PartitionVerifyFail, // the gamepad found the written image bad
    SendTimeout,         // the gamepad took no image bytes for the send time-out
    StartTimeout,        // the gamepad did not answer the start within the send time-out
    ErrorHeader,         // the gamepad answered the image with an error header
};

inline const char* SPPUpgradeFailureText(SPPUpgradeFailure eCause)
{
    switch (eCause) {
    case SPPUpgradeFailure::ImageUnusable:
        return "image unusable";
    case SPPUpgradeFailure::StartRefused:
        return "start refused by the gamepad";
    case SPPUpgradeFailure::ImageNotOpened:
        return "image not opened";
    case SPPUpgradeFailure::ChunkNotSent:
        return "chunk not sent";
    case SPPUpgradeFailure::LinkLost:
        return "link lost";
    case SPPUpgradeFailure::PartitionVerifyFail:
        return "partition verify fail";
    case SPPUpgradeFailure::SendTimeout:
        return "send time-out, the gamepad stopped taking the image";
    case SPPUpgradeFailure::StartTimeout:
        return "time-out, the gamepad did not answer the start";
    case SPPUpgradeFailure::ErrorHeader:
        return "error header from the gamepad";
    }
    return "unknown";
}

// Size of a connection's receive buffer; no frame can be longer.
inline constexpr size_t SPP_RECV_BUFFER_SIZE = 256;
// Size of one firmware image chunk.
inline constexpr size_t SPP_UPGRADE_CHUNK_SIZE = 512;
