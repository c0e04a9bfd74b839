// Bluetooth device addresses as text, as the stack's properties and file names carry them.
#pragma once

#include <cstdint>
#include <string>

namespace tavro::platform {

// "001122334455": 12 upper-case hex digits.
std::string BtAddressToHex(uint64_t ullAddress);
// "00:11:22:33:44:55"
std::string BtAddressToString(uint64_t ullAddress);
// Accepts "00:11:22:33:44:55" or "001122334455" (either case).
bool BtAddressFromString(const std::string& strText, uint64_t& ullAddress);

} // namespace tavro::platform
