// libFuzzer entry for the report-descriptor parser (built with clang only): any bytes, as a
// device would hand them over, must be refused with a reason or described consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "HidReportDescriptor.h"

namespace {

void Require(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// A collection has a report of a kind exactly when it lists an ID for it.
void CheckKind(uint16_t usLength, const std::vector<uint8_t>& vecIDs, bool bUsesIDs, std::set<uint8_t>& setSeen)
{
    Require((usLength != 0) == !vecIDs.empty());
    for (uint8_t ucID : vecIDs) {
        Require((ucID != 0) == bUsesIDs);
        setSeen.insert(ucID);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    HidReportDescriptorInfo info;
    std::string strError;
    if (!ParseHidReportDescriptor(pData, uiSize, info, strError)) {
        Require(!strError.empty() && info.vecCollections.empty());
        return 0;
    }
    Require(strError.empty() && !info.vecCollections.empty());
    // A report ID belongs to one top-level collection.
    std::set<uint8_t> setOwned;
    for (const HidCollectionCaps& caps : info.vecCollections) {
        std::set<uint8_t> setSeen;
        CheckKind(caps.usInputReportByteLength, caps.vecInputReportIDs, info.bUsesReportIDs, setSeen);
        CheckKind(caps.usOutputReportByteLength, caps.vecOutputReportIDs, info.bUsesReportIDs, setSeen);
        CheckKind(caps.usFeatureReportByteLength, caps.vecFeatureReportIDs, info.bUsesReportIDs, setSeen);
        for (uint8_t ucID : setSeen)
            Require(ucID == 0 || setOwned.insert(ucID).second);
    }
    return 0;
}
