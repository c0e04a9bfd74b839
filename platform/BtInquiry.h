// Bluetooth inquiry: the devices the local stack knows (cached pass) or finds by a
// short discovery (fresh pass), each with its name and address.
#pragma once

#include <chrono>
#include <cstdint>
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
    NoAdapter,   // no Bluetooth adapter / no simulation folder
    BusError,    // the stack could not be reached or answered with an error
};

class CBtInquiry {
public:
    virtual ~CBtInquiry() = default;
    // Fills out with the devices of the pass (out is emptied first). A device
    // without a name is not listed.
    virtual BtInquiryResult Lookup(BtInquiryPass ePass, std::vector<BtFoundDevice>& out) = 0;
};

// The backend for this process: the simulated one when TAVRO_BT_SIM names a
// folder, else BlueZ on the system bus.
std::unique_ptr<CBtInquiry> CreateBtInquiry();

// BlueZ over D-Bus. An empty bus address means the system bus (which honours
// DBUS_SYSTEM_BUS_ADDRESS). The fresh pass discovers for the given time.
std::unique_ptr<CBtInquiry> CreateBtInquiryBlueZ(const std::string& strBusAddress,
                                                 std::chrono::milliseconds discoveryTime);

// Devices of a simulation folder: each <ADDR>.sock with its <ADDR>.name.
std::unique_ptr<CBtInquiry> CreateBtInquirySim(const std::string& strFolder);

// How long the fresh pass of the default BlueZ backend discovers: one standard inquiry
// (10.24 s) so that devices answering late, and their names, are in.
inline constexpr std::chrono::milliseconds kBtFreshDiscoveryTime{10240};

const char* BtInquiryResultName(BtInquiryResult eResult);

// Device names arrive as UTF-8; invalid sequences become U+FFFD so a damaged name
// still shows (and still fails to match a prefix) instead of hiding the device.
std::wstring BtNameFromUtf8(const std::string& strUtf8);

} // namespace tavro::platform
