/*
 * Parses a HID report descriptor into one capabilities entry per top-level collection, walking the
 * bytes item by item in a single pass. Global items update a state that push and pop save and
 * restore, and a local Usage names the next collection. Each Input, Output or Feature item adds
 * bits to a total kept per kind and report ID and binds that ID to the enclosing top-level
 * collection. After the walk, the report-ID rules are checked and each total becomes a byte
 * length. Any malformed item ends the parse with a short reason in strError.
 */
#include "HidReportDescriptor.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// Limits how deeply collections nest, so a hostile descriptor cannot nest without bound.
constexpr int kMaxCollectionDepth = 32;
// Limits the Push stack, so repeated Push items cannot grow the vector without bound.
constexpr int kMaxGlobalStack = 16;
constexpr uint32_t kMaxReportBits = 4095u * 8u;  // keeps every length, ID byte included, in 16 bits

// The values are the first half of the mapBits key and select which ID list and which length field
// a report feeds.
enum ReportKind { kInput = 0, kOutput = 1, kFeature = 2 };

// The global items that later main items depend on; Push copies the whole struct and Pop restores
// it, report ID included.
struct Globals {
    uint32_t uUsagePage = 0;
    uint32_t uReportSize = 0;
    uint32_t uReportCount = 0;
    uint32_t uReportID = 0;
};

// Lets each failure site set the reason and return false in a single statement.
bool Fail(std::string& strError, const char* szWhy)
{
    strError = szWhy;
    return false;
}

}  // namespace

bool ParseHidReportDescriptor(const uint8_t* pData, size_t nLength, HidReportDescriptorInfo& info,
                              std::string& strError)
{
    // Reset first, so a failed parse leaves info empty rather than half filled.
    info = HidReportDescriptorInfo();
    if (pData == nullptr || nLength == 0)
        return Fail(strError, "empty descriptor");
    if (nLength > kHidMaxDescriptorSize)
        return Fail(strError, "descriptor too long");

    Globals g;
    std::vector<Globals> stack;
    bool bHaveUsage = false;
    uint32_t uFirstUsage = 0;  // 32-bit: page in the upper half when the item gave one
    bool bFirstUsageExtended = false;
    int iDepth = 0;
    int iTopLevel = -1;
    bool bDataWithoutID = false;
    // bits per (kind, report ID), and which top-level collection owns each report ID
    std::map<std::pair<int, uint32_t>, uint32_t> mapBits;
    std::map<uint32_t, int> mapOwner;
    std::vector<HidCollectionCaps> vecCollections;

    size_t pos = 0;
    while (pos < nLength) {
        const uint8_t prefix = pData[pos++];
        // A long item is followed by a data size byte and a tag byte, then that many data bytes,
        // all of which are skipped.
        if (prefix == 0xFE) {  // long item: skipped, but must fit
            if (pos + 2 > nLength)
                return Fail(strError, "truncated long item");
            const size_t n = pData[pos];
            pos += 2;
            if (n > nLength - pos)
                return Fail(strError, "truncated long item");
            pos += n;
            continue;
        }
        // The prefix packs a size code in bits 0-1 (code 3 means 4 bytes), the type in bits 2-3
        // and the tag in bits 4-7; 0x85 gives size 1, type 1 (global) and tag 8 (report ID).
        static const size_t kSizes[4] = {0, 1, 2, 4};
        const size_t nSize = kSizes[prefix & 3];
        const int iType = (prefix >> 2) & 3;
        const int iTag = prefix >> 4;
        if (nSize > nLength - pos)
            return Fail(strError, "truncated item");
        uint32_t uValue = 0;
        // Item data is little-endian, so the bytes 0x34 0x12 give 0x1234.
        for (size_t i = 0; i < nSize; ++i)
            uValue |= static_cast<uint32_t>(pData[pos + i]) << (8 * i);
        pos += nSize;

        if (iType == 0) {  // main
            switch (iTag) {
            case 0x8:    // input
            case 0x9:    // output
            case 0xB: {  // feature
                if (iDepth == 0)
                    return Fail(strError, "report item outside a collection");
                const int kind = iTag == 0x8 ? kInput : (iTag == 0x9 ? kOutput : kFeature);
                // The product is taken in 64 bits, so two large 32-bit values cannot wrap; size 8
                // with count 64 adds 512 bits.
                const uint64_t ullBits = static_cast<uint64_t>(g.uReportSize) * g.uReportCount;
                // A new key starts at zero, and totals add up across items that share a kind and
                // ID.
                uint32_t& bits = mapBits[{kind, g.uReportID}];
                if (ullBits + bits > kMaxReportBits)
                    return Fail(strError, "report too long");
                bits += static_cast<uint32_t>(ullBits);
                if (g.uReportID == 0)
                    bDataWithoutID = true;
                // Report ID 0 stands for reports without an ID and is bound to a collection like
                // any other ID.
                auto it = mapOwner.find(g.uReportID);
                if (it == mapOwner.end())
                    mapOwner[g.uReportID] = iTopLevel;
                else if (it->second != iTopLevel)
                    return Fail(strError, "report ID shared by two top-level collections");
                // iTopLevel is valid here, because depth above zero means a top-level collection
                // was already pushed.
                auto& caps = vecCollections[static_cast<size_t>(iTopLevel)];
                auto& ids = kind == kInput ? caps.vecInputReportIDs
                          : kind == kOutput ? caps.vecOutputReportIDs : caps.vecFeatureReportIDs;
                if (std::find(ids.begin(), ids.end(), static_cast<uint8_t>(g.uReportID)) == ids.end())
                    ids.push_back(static_cast<uint8_t>(g.uReportID));
                break;
            }
            case 0xA:  // collection
                if (iDepth >= kMaxCollectionDepth)
                    return Fail(strError, "collections nested too deeply");
                // Only depth-0 collections get an entry; a 4-byte Usage carries its own page in
                // the upper half, so 0x00050002 gives page 5 and usage 2.
                if (iDepth == 0) {
                    HidCollectionCaps caps;
                    if (bHaveUsage) {
                        caps.usUsage = static_cast<uint16_t>(uFirstUsage & 0xFFFF);
                        caps.usUsagePage = static_cast<uint16_t>(bFirstUsageExtended ? (uFirstUsage >> 16)
                                                                                     : g.uUsagePage);
                    } else {
                        caps.usUsagePage = static_cast<uint16_t>(g.uUsagePage);
                    }
                    vecCollections.push_back(std::move(caps));
                    iTopLevel = static_cast<int>(vecCollections.size()) - 1;
                }
                ++iDepth;
                break;
            case 0xC:  // end collection
                if (iDepth == 0)
                    return Fail(strError, "end collection without collection");
                --iDepth;
                break;
            default:
                return Fail(strError, "unknown main item");
            }
            // Clearing this after every main item, End Collection included, means a later
            // collection only uses a Usage that came after it.
            bHaveUsage = false;  // locals end with each main item
            continue;
        }
        if (iType == 1) {  // global
            switch (iTag) {
            case 0x0:
                g.uUsagePage = uValue;
                if (uValue > 0xFFFF)
                    return Fail(strError, "usage page out of range");
                break;
            case 0x7:
                g.uReportSize = uValue;
                break;
            case 0x8:
                // A report ID must fall between 1 and 255; 0 is kept for reports that carry no ID.
                if (uValue == 0 || uValue > 0xFF)
                    return Fail(strError, "report ID out of range");
                g.uReportID = uValue;
                break;
            case 0x9:
                g.uReportCount = uValue;
                break;
            case 0xA:
                if (stack.size() >= kMaxGlobalStack)
                    return Fail(strError, "push stack overflow");
                stack.push_back(g);
                break;
            case 0xB:
                if (stack.empty())
                    return Fail(strError, "pop without push");
                g = stack.back();
                stack.pop_back();
                break;
            // These are accepted but have no effect on the parsed result.
            case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6:
                break;  // logical and physical extents, unit exponent, unit
            default:
                return Fail(strError, "unknown global item");
            }
            continue;
        }
        if (iType == 2) {  // local
            // Only the first Usage before a main item is kept; later usages and other local items
            // are skipped.
            if (iTag == 0x0 && !bHaveUsage) {
                bHaveUsage = true;
                uFirstUsage = uValue;
                bFirstUsageExtended = nSize == 4;
            }
            continue;
        }
        // Type 3 is reserved; the long-item prefix was already handled above.
        return Fail(strError, "reserved item type");
    }
    if (iDepth != 0)
        return Fail(strError, "unterminated collection");
    if (vecCollections.empty())
        return Fail(strError, "no top-level collection");

    // IDs count as used when any report carried a nonzero report ID.
    bool bUsesIDs = false;
    for (const auto& entry : mapOwner)
        bUsesIDs = bUsesIDs || entry.first != 0;
    if (bUsesIDs && bDataWithoutID)
        return Fail(strError, "reports with and without report IDs");
    // Without report IDs, reports from two top-level collections could not be told apart.
    if (!bUsesIDs && vecCollections.size() > 1)
        return Fail(strError, "several top-level collections without report IDs");

    for (const auto& entry : mapBits) {
        const int kind = entry.first.first;
        const uint32_t uID = entry.first.second;
        // Every key in mapBits had its ID bound in mapOwner when it was added, so this lookup
        // never inserts.
        auto& caps = vecCollections[static_cast<size_t>(mapOwner[uID])];
        // Bytes are the bits rounded up plus one for the report ID byte, which is added even when
        // IDs are unused; 64 bits give 9 bytes, and kMaxReportBits caps the result at 4096.
        const uint16_t usBytes = static_cast<uint16_t>((entry.second + 7) / 8 + 1);
        uint16_t& usLength = kind == kInput ? caps.usInputReportByteLength
                           : kind == kOutput ? caps.usOutputReportByteLength : caps.usFeatureReportByteLength;
        // Each field keeps the longest report of that kind among the collection's IDs.
        usLength = std::max(usLength, usBytes);
    }
    info.bUsesReportIDs = bUsesIDs;
    info.vecCollections = std::move(vecCollections);
    strError.clear();
    return true;
}
