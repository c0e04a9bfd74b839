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

} // namespace tavro::platform
