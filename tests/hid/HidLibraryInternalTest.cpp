/*
 * Exercises the HID library's internals. ParseHidDevicePath pulls the serial out of a device path.
 * FindHidDevice and OpenHidDevice run against simulated devices written into a temporary folder
 * that TAVRO_HID_SIM points to, and CloseHidDeviceRecord releases what OpenHidDevice set up.
 */
#include "HidDeviceRecord.h"
#include "HidSim.h"
#include "HidTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseHidDevicePath, TakesTheTextBetweenTheFirstTwoAmpersandsOfTheInstancePart)
{
    struct Case {
        const char* path;
        bool ok;
        const char* serial;
    };
    // The serial is the text after the second '#' up to the instance part's second '&', returned
    // lower-cased. The path needs hid#, a third '#' and two '&' in the instance part; an empty
    // serial between '&&' is accepted.
    const Case cases[] = {
        {"hid#vid_0a12&pid_0016&col01#8&2b4a1c3&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, "2b4a1c3"},
        {"hid#vid_0a12&pid_0016&col02#8&2b4a1c3&0&0001#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, "2b4a1c3"},
        {"\\\\?\\HID#VID_0A12&PID_0016&COL01#8&2B4A1C3&0&0000#{GUID}", true, "2b4a1c3"},
        {"hid#vid_0a12&pid_0016&col01#hidraw3&0005:0a12:0016.0003&0&0000#hidraw", true, "0005:0a12:0016.0003"},
        {"hid#hw#8&&0#x", true, ""},
        {"hid#hw#8&2b4a1c3#x", false, nullptr},      // one "&" in the instance part
        {"hid#hw#82b4a1c3&0#x", false, nullptr},
        {"hid#hw#8&2b4a1c3&0", false, nullptr},      // no third "#"
        {"hid#8&2b4a1c3&0", false, nullptr},
        {"usb#vid_0a12#8&2b4a1c3&0#x", false, nullptr},  // no "hid#"
        {"", false, nullptr},
    };
    for (const Case& c : cases) {
        // Preset so that the empty-serial case shows the function writes its result instead of
        // leaving the string as it was.
        std::string strSerial = "unchanged";
        EXPECT_EQ(ParseHidDevicePath(c.path, strSerial), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(strSerial, c.serial) << c.path;
        }
    }
}

class HidFinderTest : public ::testing::Test {
protected:
    // Each test's simulated devices live in its own folder; TearDown removes the variable so it
    // does not reach later tests.
    void SetUp() override { setenv("TAVRO_HID_SIM", m_folder.Path().c_str(), 1); }
    void TearDown() override { unsetenv("TAVRO_HID_SIM"); }
    // Writes one simulated device; the third figure of each collection is its input length, as the
    // record test below shows with 14.
    void Add(const std::string& strSerial, uint16_t usVendor, uint16_t usProduct, std::vector<HidSimCollection> cols)
    {
        HidSimDevice device;
        device.strSerial = strSerial;
        device.usVendorID = usVendor;
        device.usProductID = usProduct;
        device.vecCollections = std::move(cols);
        ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), device));
    }
    TempFolder m_folder;
};

TEST_F(HidFinderTest, MatchesIdentityLengthAndSerialInListOrder)
{
    Add("a", 0x0A12, 0x0016, {{0xFF52, 0x41, 20, 0, 0}, {0xFF56, 0x45, 0, 4, 0}});
    Add("b", 0x0A12, 0x0016, {{0xFF52, 0x41, 14, 0, 0}, {0xFF56, 0x45, 0, 4, 0}});
    HidDeviceList list;
    std::string strStatus;
    const std::string strA1 = "hid#vid_0a12&pid_0016&col01#sim&a&0&0000#sim";
    const std::string strB1 = "hid#vid_0a12&pid_0016&col01#sim&b&0&0000#sim";
    const std::string strB2 = "hid#vid_0a12&pid_0016&col02#sim&b&0&0001#sim";

    // A null serial matches any device and a length of 0 matches any input length, so the first
    // call takes device a. Asking for length 14 skips a, whose length is 20, and takes b. Page
    // 0xFFFF with usage 0 matches any collection and gives b's first one.
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFF52, 0x41, nullptr, 0), strA1);
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFF52, 0x41, nullptr, 14), strB1);
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFF56, 0x45, "b", 0), strB2);
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFFFF, 0, "b", 0), strB1);  // any usage
    // Four entries: two collections on each of the two devices.
    EXPECT_EQ(list.size(), 4u);  // the last enumeration stays with the caller
    EXPECT_TRUE(strStatus.empty());

    // Serials compare case-sensitively; with no match the function returns an empty path and sets
    // the status text.
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFF52, 0x41, "B", 0), "");  // exact comparison
    EXPECT_EQ(strStatus, "Device find fail!");
    ClearHidDevices(list);

    // A folder that does not exist makes the enumeration itself fail, with its own status text and
    // an empty list.
    setenv("TAVRO_HID_SIM", (m_folder.Path() + "/missing").c_str(), 1);
    strStatus.clear();
    EXPECT_EQ(FindHidDevice(list, strStatus, 0x0A12, 0x0016, 0xFF52, 0x41, nullptr, 0), "");
    EXPECT_EQ(strStatus, "SetupDiGetClassDevs fail!");
    EXPECT_TRUE(list.empty());
}

TEST_F(HidFinderTest, RecordsReleaseWhatTheyOpened)
{
    Add("a", 0x0A12, 0x0016, {{0xFF52, 0x41, 14, 0, 0}});
    HidDeviceRecord record;
    // The flags after the path ask for reading and overlapped I/O without writing, as the record's
    // flags confirm; the input buffer takes the collection's 14-byte length.
    ASSERT_TRUE(OpenHidDevice("hid#vid_0a12&pid_0016&col01#sim&a&0&0000#sim", true, false, true, false, &record));
    EXPECT_TRUE(record.bOpenedForRead && record.bOpenedOverlapped && !record.bOpenedForWrite);
    EXPECT_EQ(record.pInputReportBuffer.size(), 14u);
    // Closing drops the handle and the buffer but keeps the path.
    CloseHidDeviceRecord(&record);
    EXPECT_FALSE(record.hDevice);
    EXPECT_TRUE(record.pInputReportBuffer.empty());
    EXPECT_EQ(record.strDevicePath, "hid#vid_0a12&pid_0016&col01#sim&a&0&0000#sim");

    // An empty path, a malformed path and a second collection the device lacks all fail without
    // leaving a handle.
    for (const char* sz : {"", "h", "hid#vid_0a12&pid_0016&col02#sim&a&0&0001#sim"}) {
        HidDeviceRecord other;
        EXPECT_FALSE(OpenHidDevice(sz, false, false, false, false, &other)) << sz;
        EXPECT_FALSE(other.hDevice);
    }
}

}  // namespace
