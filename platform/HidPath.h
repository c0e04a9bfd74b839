// The collection path form shared by the HID backends (see HidDevice.h).
#pragma once

#include <cstdint>
#include <string>

struct HidPathParts {
    uint16_t usVendorID = 0;
    uint16_t usProductID = 0;
    int iCollection = 0;  // 1 to 99
    std::string strNode;     // backend's node name: letters, digits, '.', '_', '-', ':'
    std::string strSerial;   // the same characters, not empty
    std::string strBackend;  // "hidraw" or "sim"
};

std::string HidFormatPath(const HidPathParts& parts);
// Strict: the path must be exactly of the form HidFormatPath makes (letter case aside).
bool HidParsePath(const std::string& strPath, HidPathParts& parts);
bool HidIsPathToken(const std::string& str);
