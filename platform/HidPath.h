// The collection path form shared by the HID backends (see HidDevice.h).
#pragma once

#include "HidDevice.h"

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
// The description of collection parts.iCollection, listed under the path parts make.
HidInterfaceInfo HidCollectionInfo(const HidPathParts& parts, uint16_t usVersionNumber, const HidCollectionUsage& usage);
// Whether parsed parts name a collection of the device with this serial, vendor and product
// that has nCollections collections: a path made earlier may name a device gone since.
bool HidPathNamesCollection(const HidPathParts& parts, const std::string& strSerial, uint16_t usVendorID,
                            uint16_t usProductID, size_t nCollections);
bool HidIsPathToken(const std::string& str);
// The text with its letters in lower case: paths compare so, whatever case they were given in.
std::string HidLowerCase(std::string str);
