// A bounded parser of HID report descriptors: the top-level collections with their usage and
// report lengths counted as the HID class counts them (report-ID byte included).
#pragma once

#include "HidDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct HidCollectionCaps : HidCollectionUsage {
    std::vector<uint8_t> vecInputReportIDs;   // report IDs of its input reports (0: no IDs)
    std::vector<uint8_t> vecOutputReportIDs;
    std::vector<uint8_t> vecFeatureReportIDs;
};

struct HidReportDescriptorInfo {
    bool bUsesReportIDs = false;
    std::vector<HidCollectionCaps> vecCollections;
};

constexpr size_t kHidMaxDescriptorSize = 4096;

// False, with the reason, for a malformed or unsupported descriptor.
bool ParseHidReportDescriptor(const uint8_t* pData, size_t nLength, HidReportDescriptorInfo& info,
                              std::string& strError);
