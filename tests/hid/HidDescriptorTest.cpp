/*
 * Checks the report-descriptor parser against hand-built descriptors, and the HID path formatter
 * and parser against each other. Parsed collections are compared field by field through UsageOf,
 * and every report length counts one byte for the report ID. Every refused input must leave an
 * error text, and a refused cut descriptor must leave no collections behind. The path tests format
 * one set of parts, parse the result back in lower and upper case, then give the parser strings
 * that each differ from that form in one place.
 */
#include "HidPath.h"
#include "HidReportDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// Usage page, usage, input, output and feature report lengths.
using Usage = std::tuple<uint16_t, uint16_t, uint16_t, uint16_t, uint16_t>;

// Packs the five fields into one tuple, so a single EXPECT_EQ checks them all and prints every
// value on a mismatch.
Usage UsageOf(const HidCollectionUsage& c)
{
    return {c.usUsagePage, c.usUsage, c.usInputReportByteLength, c.usOutputReportByteLength,
            c.usFeatureReportByteLength};
}

// The gamepad's shape: a vendor input collection (ID 1, 13 data bytes), a vendor command
// collection (ID 3, 3 data bytes out) and a standard game pad (ID 2, 16 buttons and 4 axes).
const Bytes kGamepad = {
    0x06, 0x52, 0xFF,  // usage page 0xFF52
    0x09, 0x41,        // usage 0x41
    0xA1, 0x01,        // application collection
    0x85, 0x01,        //   report ID 1
    0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0D,
    0x81, 0x02,        //   input: 13 bytes
    0xC0,
    0x06, 0x56, 0xFF, 0x09, 0x45, 0xA1, 0x01,
    0x85, 0x03, 0x09, 0x02, 0x75, 0x08, 0x95, 0x03,
    0x91, 0x02,        //   output: 3 bytes
    0xC0,
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
    0x85, 0x02,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x10,
    0x81, 0x02,        //   16 buttons
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35,
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04,
    0x81, 0x02,        //   4 axes
    0xA1, 0x00,        //   physical sub-collection, not top level
    0x09, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x03,
    0xC0,
    0xC0,
};

// A boot mouse: one collection, no report IDs, 3 input bytes.
const Bytes kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x03,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0,
};

// A boot keyboard with push/pop around its LED output and a 4-byte usage with its page.
const Bytes kKeyboard = {
    0x05, 0x01, 0x0B, 0x06, 0x00, 0x01, 0x00, 0xA1, 0x01,
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,
    0xA4, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x95, 0x05, 0x75, 0x01, 0x91, 0x02,
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0xB4,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
    0xFE, 0x02, 0x10, 0xAA, 0xBB,  // long item, skipped
    0xC0,
};

TEST(HidDescriptor, CountsCollectionsAndReportLengthsWithTheIdByte)
{
    HidReportDescriptorInfo info;
    std::string strError;
    ASSERT_TRUE(ParseHidReportDescriptor(kGamepad.data(), kGamepad.size(), info, strError)) << strError;
    EXPECT_TRUE(info.bUsesReportIDs);
    ASSERT_EQ(info.vecCollections.size(), 3u);

    EXPECT_EQ(UsageOf(info.vecCollections[0]), Usage(0xFF52, 0x41, 14, 0, 0));
    EXPECT_EQ(info.vecCollections[0].vecInputReportIDs, Bytes({1}));
    EXPECT_EQ(UsageOf(info.vecCollections[1]), Usage(0xFF56, 0x45, 0, 4, 0));
    EXPECT_EQ(info.vecCollections[1].vecOutputReportIDs, Bytes({3}));
    // The game pad's length is 1 ID byte, 2 bytes for 16 one-bit buttons, 4 axis bytes and 1 byte
    // from the physical sub-collection. That byte counts toward its top-level collection, and the
    // sub-collection is not listed as a fourth collection.
    EXPECT_EQ(UsageOf(info.vecCollections[2]), Usage(0x0001, 0x0005, 1 + 2 + 4 + 1, 0, 0));
}

TEST(HidDescriptor, DevicesWithoutReportIdsStillCountTheIdByte)
{
    struct Case {
        const char* name;
        const Bytes* descriptor;
        uint16_t usPage, usUsage, usIn, usOut;
    };
    // Mouse: 3 button bits and 5 padding bits make 1 byte, and X and Y add 2, so with the ID byte
    // the length is 4. Keyboard: modifiers 1, reserved 1 and six keys 6 make 8, plus 1 is 9. Its
    // LED output of 5 bits and 3 padding bits is 1 byte, plus 1 is 2. Its usage 0x06 and page 0x01
    // both come from the 4-byte usage item.
    const Case cases[] = {
        {"mouse", &kMouse, 0x01, 0x02, 4, 0},
        {"keyboard", &kKeyboard, 0x01, 0x06, 9, 2},
    };
    for (const Case& c : cases) {
        HidReportDescriptorInfo info;
        std::string strError;
        ASSERT_TRUE(ParseHidReportDescriptor(c.descriptor->data(), c.descriptor->size(), info, strError))
            << c.name << ": " << strError;
        EXPECT_FALSE(info.bUsesReportIDs) << c.name;
        ASSERT_EQ(info.vecCollections.size(), 1u) << c.name;
        EXPECT_EQ(UsageOf(info.vecCollections[0]), Usage(c.usPage, c.usUsage, c.usIn, c.usOut, 0)) << c.name;
    }
}

TEST(HidDescriptor, RefusesMalformedDescriptors)
{
    // A descriptor cut inside a top-level collection, or before the first one ends, is refused;
    // cut right after one it holds the collections that ended before the cut.
    std::vector<std::pair<size_t, size_t>> vecTop;  // [application collection item, its end item]
    // Finds each application collection item (0xA1 0x01); the assertion below catches a pair of
    // data bytes that happens to match.
    for (size_t i = 0; i + 1 < kGamepad.size(); ++i) {
        if (kGamepad[i] == 0xA1 && kGamepad[i + 1] == 0x01)
            vecTop.emplace_back(i, 0);
    }
    ASSERT_EQ(vecTop.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const size_t limit = k + 1 < 3 ? vecTop[k + 1].first : kGamepad.size();
        // Walks back from the next collection's start, or from the end, to the last 0xC0 in range,
        // which is that collection's end item; for the first collection that is index 22.
        for (size_t i = limit; i-- > vecTop[k].first;) {
            if (kGamepad[i] == 0xC0) {
                vecTop[k].second = i;
                break;
            }
        }
    }
    // Every proper prefix length n is tried, from the empty prefix up.
    for (size_t n = 0; n < kGamepad.size(); ++n) {
        HidReportDescriptorInfo info;
        std::string strError;
        size_t nComplete = 0;
        // A prefix of length n holds the indices below n, so an end item at index e is inside it
        // only when n > e. With the first end item at 22, cuts 0 to 22 come before any collection
        // is complete and must be refused.
        bool bInside = n <= vecTop[0].second;
        bool bAtEnd = false;
        for (const auto& top : vecTop) {
            nComplete += n > top.second ? 1 : 0;
            bInside = bInside || (n > top.first && n <= top.second);
            // A cut just past an end item, such as n = 23, must parse and keep exactly the
            // collections finished by then, here 1; other cuts between collections have no
            // expected outcome.
            bAtEnd = bAtEnd || n == top.second + 1;
        }
        const bool bParsed = ParseHidReportDescriptor(kGamepad.data(), n, info, strError);
        if (bInside) {
            EXPECT_FALSE(bParsed) << "cut at " << n;
        }
        if (bAtEnd) {
            EXPECT_TRUE(bParsed) << "cut at " << n << ": " << strError;
            EXPECT_EQ(info.vecCollections.size(), nComplete) << "cut at " << n;
        }
        // Whatever the cut, a refusal leaves no partial collections.
        if (!bParsed) {
            EXPECT_TRUE(info.vecCollections.empty());
        }
    }

    // Forty nested collections with matching ends, well formed except for their depth, must be
    // refused.
    const Bytes deep = [] {
        Bytes b;
        for (int i = 0; i < 40; ++i)
            b.insert(b.end(), {0xA1, 0x00});
        for (int i = 0; i < 40; ++i)
            b.push_back(0xC0);
        return b;
    }();
    // Twenty pushes with no pop inside one collection must overflow the push stack.
    const Bytes pushes = [] {
        Bytes b = {0xA1, 0x01};
        for (int i = 0; i < 20; ++i)
            b.push_back(0xA4);
        b.push_back(0xC0);
        return b;
    }();
    // One byte past the size limit, refused on length alone.
    const Bytes tooLong(kHidMaxDescriptorSize + 1, 0x00);
    struct Case {
        const char* name;
        Bytes descriptor;
    };
    // 'report beyond 16 bits' gives 255 bits times 65535 reports, about 2 million bytes, too big
    // for a 16-bit length. 'huge count times size' sets 4-byte size and count to 0xFFFFFFFF, so
    // their product overflows 32 bits. 'truncated long item' announces 5 data bytes where only 2
    // remain. 0x0C has item type 3, which is reserved. In 'one ID in two collections', ID 1 set in
    // the first collection still applies to the second collection's input.
    const Case cases[] = {
        {"end without collection", {0xC0}},
        {"input outside a collection", {0x75, 0x08, 0x95, 0x01, 0x81, 0x02}},
        {"report ID 0", {0xA1, 0x01, 0x85, 0x00, 0xC0}},
        {"IDs mixed with unnumbered reports",
         {0xA1, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0x85, 0x01, 0x81, 0x02, 0xC0}},
        {"two collections without IDs", {0xA1, 0x01, 0xC0, 0xA1, 0x01, 0xC0}},
        {"one ID in two collections",
         {0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x01, 0x81, 0x02, 0xC0, 0xA1, 0x01, 0x81, 0x02, 0xC0}},
        {"pop without push", {0xA1, 0x01, 0xB4, 0xC0}},
        {"push overflow", pushes},
        {"nesting too deep", deep},
        {"truncated long item", {0xA1, 0x01, 0xFE, 0x05, 0x10, 0x01, 0xC0}},
        {"report beyond 16 bits", {0xA1, 0x01, 0x75, 0xFF, 0x96, 0xFF, 0xFF, 0x81, 0x02, 0xC0}},
        {"huge count times size", {0xA1, 0x01, 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0xC0}},
        {"reserved item type", {0xA1, 0x01, 0x0C, 0xC0}},
        {"no collection at all", {0x05, 0x01}},
        {"longer than accepted", tooLong},
    };
    for (const Case& c : cases) {
        HidReportDescriptorInfo info;
        std::string strError;
        EXPECT_FALSE(ParseHidReportDescriptor(c.descriptor.data(), c.descriptor.size(), info, strError)) << c.name;
        EXPECT_FALSE(strError.empty()) << c.name;
    }
}

TEST(HidPath, FormatsAndParsesOnlyItsOwnForm)
{
    HidPathParts parts;
    parts.usVendorID = 0x0A12;
    parts.usProductID = 0x0016;
    parts.iCollection = 2;
    parts.strNode = "hidraw3";
    parts.strSerial = "0005:0a12:0016.0003";
    parts.strBackend = "hidraw";
    const std::string strPath = HidFormatPath(parts);
    // The output uses lower-case hex. The collection appears as colNN counted from 1, and the
    // fourth instance field holds the same collection counted from 0, so col02 goes with 0001.
    EXPECT_EQ(strPath, "hid#vid_0a12&pid_0016&col02#hidraw3&0005:0a12:0016.0003&0&0001#hidraw");

    std::string strUpper(strPath);
    for (char& ch : strUpper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    // Parsing also accepts the upper-cased string, and both passes must yield the same lower-case
    // node, serial and backend.
    for (const std::string& s : {strPath, strUpper}) {
        HidPathParts back;
        ASSERT_TRUE(HidParsePath(s, back)) << s;
        EXPECT_EQ(back.usVendorID, 0x0A12);
        EXPECT_EQ(back.usProductID, 0x0016);
        EXPECT_EQ(back.iCollection, 2);
        EXPECT_EQ(back.strNode, "hidraw3");
        EXPECT_EQ(back.strSerial, "0005:0a12:0016.0003");
        EXPECT_EQ(back.strBackend, "hidraw");
    }

    // Each string leaves the formatted form in one place: a raw device path, text after the
    // backend name, an index that disagrees with colNN, collection 0, a node or serial with a
    // slash or dot-dot, an empty serial, a three-digit vendor ID, an unknown backend, or a prefix
    // before hid#.
    const char* refused[] = {
        "",
        "/dev/hidraw3",
        "/tmp/fifo",
        "hid#vid_0a12&pid_0016&col02#hidraw3&0005:0a12:0016.0003&0&0001#hidraw/../../etc/passwd",
        "hid#vid_0a12&pid_0016&col02#hidraw3&0005:0a12:0016.0003&0&0002#hidraw",  // index disagrees
        "hid#vid_0a12&pid_0016&col00#hidraw3&x&0&ffff#hidraw",
        "hid#vid_0a12&pid_0016&col02#../x&y&0&0001#hidraw",
        "hid#vid_0a12&pid_0016&col02#hidraw3&&0&0001#hidraw",
        "hid#vid_0a12&pid_0016&col02#hidraw3&a/b&0&0001#hidraw",
        "hid#vid_0a1&pid_0016&col02#hidraw3&x&0&0001#hidraw",
        "hid#vid_0a12&pid_0016&col02#hidraw3&x&0&0001#other",
        "xhid#vid_0a12&pid_0016&col02#hidraw3&x&0&0001#hidraw",
    };
    for (const char* sz : refused) {
        HidPathParts back;
        EXPECT_FALSE(HidParsePath(sz, back)) << sz;
    }
}

}  // namespace
