// The BlueZ backend of the Bluetooth inquiry, over D-Bus.
#pragma once

#include "BtInquiry.h"

#include <chrono>
#include <memory>
#include <string>

namespace tavro::platform {

// An empty bus address means the system bus (which honours DBUS_SYSTEM_BUS_ADDRESS). The fresh
// pass discovers for the given time.
std::unique_ptr<CBtInquiry> CreateBtInquiryBlueZ(const std::string& strBusAddress,
                                                 std::chrono::milliseconds discoveryTime);

// How long the fresh pass of the default BlueZ backend discovers: one standard inquiry
// (10.24 s) so that devices answering late, and their names, are in.
inline constexpr std::chrono::milliseconds kBtFreshDiscoveryTime{10240};

// The longest any one D-Bus call of the inquiry waits for bluetoothd, in place of sd-bus's 25 s
// default. bluetoothd answers these calls from its main loop within milliseconds, also in the
// emulated guest under load; one that has not answered in 2 s is stuck (stopped, or wedged on its
// controller), and a close that must wait for the call in hand is bounded by this.
inline constexpr std::chrono::milliseconds kBtBusCallTimeout{2000};

} // namespace tavro::platform
