// Bluetooth inquiry: the devices the local stack knows (cached pass) or finds by a
// short discovery (fresh pass), each with its name and address. Backends.h chooses the backend:
// BlueZ over D-Bus (linux/BtInquiryBlueZ.h) or a simulation folder (sim/BtInquirySim.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro::platform {

struct BtFoundDevice {
    std::wstring wstrName;
    // 48-bit Bluetooth device address, most significant byte first as written
    // "00:11:22:33:44:55" -> 0x001122334455.
    uint64_t ullAddress = 0;
};

enum class BtInquiryPass {
    Cached, // devices already known to the stack (paired)
    Fresh,  // run a discovery first, then list what the stack knows
};

enum class BtInquiryResult {
    Ok,
    NoAdapter,   // no Bluetooth adapter, or no device folder
    BusError,    // the stack could not be reached or answered with an error
    Cancelled,   // Cancel ended the pass; out is empty
};

class CBtInquiry {
public:
    virtual ~CBtInquiry() = default;
    // Fills out with the devices of the pass (out is emptied first). A device
    // without a name is not listed.
    virtual BtInquiryResult Lookup(BtInquiryPass ePass, std::vector<BtFoundDevice>& out) = 0;
    // From another thread: a Lookup in progress ends as soon as it can (a call already sent to the
    // stack still waits out its own time-out), and later ones return Cancelled at once. Never blocks.
    virtual void Cancel() {}
};

// Makes an inquiry of one backend.
using BtInquiryFactory = std::function<std::unique_ptr<CBtInquiry>()>;

const char* BtInquiryResultName(BtInquiryResult eResult);

// Device names arrive as UTF-8, decoded strictly: each maximal ill-formed part (an overlong form,
// a surrogate, a value above U+10FFFF, a stray or missing continuation byte) becomes one U+FFFD,
// so a damaged name still shows, and never passes for a name it spells only when read loosely.
std::wstring BtNameFromUtf8(const std::string& strUtf8);

} // namespace tavro::platform
