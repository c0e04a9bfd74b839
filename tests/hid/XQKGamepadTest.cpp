/*
 * Tests the slot-based gamepad API against simulated devices in a temp folder. Callers open a
 * gamepad into a slot with Init_TAVROHID and get its input reports through a per-slot callback set
 * beforehand with SetGamepadDataReturn. They can then send command reports, look slots up by path
 * and close slots with Release_TAVROHID or Release_All_TAVROHID. The callback is a plain function,
 * so it reports into the global g_received; SetUp resets that, and TearDown releases the slots,
 * clears the callbacks and detaches the notify window and trace so no test leaks state into the
 * next. The tests cover report order, length checks, status text, out-of-range slots, removal
 * notices and lookups from another thread.
 */
#include "XQK_Gamepad.h"

#include "HidNotify.h"
#include "HidSim.h"
#include "HidTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a gamepad whose collection 1 has an input report of usInputLength bytes and, when
// bCommand is set, a collection 2 with a 4-byte output report. The paths depend on the serial and
// not on the lengths, so Device("x") can rebuild a path for a lookup without being added.
HidSimDevice Device(const std::string& strSerial, uint16_t usInputLength = 14, bool bCommand = true)
{
    HidSimDevice device;
    device.strSerial = strSerial;
    device.usVendorID = 0x0A12;
    device.usProductID = 0x0016;
    device.vecCollections = {{0xFF52, 0x41, usInputLength, 0, 0}};
    if (bCommand)
        device.vecCollections.push_back({0xFF56, 0x45, 0, 4, 0});
    return device;
}

struct Delivery {
    unsigned char slot;
    Bytes report;
};

// What the data callbacks saw; the callbacks are plain functions.
struct Received {
    std::mutex mutex;
    std::vector<Delivery> deliveries;
    // iBlockMs makes OnData sleep after recording so a callback stays running, bInCallback is true
    // while OnData runs, and bReleaseOwnSlot makes OnData release its own slot from inside the
    // callback.
    std::atomic<int> iBlockMs{0};
    std::atomic<bool> bInCallback{false};
    std::atomic<bool> bReleaseOwnSlot{false};

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return deliveries.size();
    }
} g_received;

// Copies the slot and report under the mutex and drops the lock before any sleep, so Count() never
// waits on a blocked callback; the flags let tests observe and steer a callback while it is
// running.
int OnData(unsigned char slot, unsigned char* report, unsigned short length)
{
    g_received.bInCallback = true;
    {
        std::lock_guard<std::mutex> lock(g_received.mutex);
        g_received.deliveries.push_back({slot, Bytes(report, report + length)});
    }
    if (g_received.iBlockMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(g_received.iBlockMs.load()));
    if (g_received.bReleaseOwnSlot)
        Release_TAVROHID(slot);
    g_received.bInCallback = false;
    return 0;
}

class XQKGamepadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TAVRO_HID_SIM", m_folder.Path().c_str(), 1);
        std::lock_guard<std::mutex> lock(g_received.mutex);
        g_received.deliveries.clear();
        g_received.iBlockMs = 0;
        g_received.bReleaseOwnSlot = false;
    }
    void TearDown() override
    {
        // Slots are released before their callbacks are cleared, so no open slot is left
        // delivering to OnData. Every slot's callback is reset because the library's slot state
        // lasts for the whole process, not for one test.
        Release_All_TAVROHID();
        for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot)
            SetGamepadDataReturn(slot, nullptr);
        SetWindowsNotifyHandle(nullptr);
        TAVRO_ReleaseTraceInterface();
        unsetenv("TAVRO_HID_SIM");
    }
    void Add(const HidSimDevice& device) { ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), device)); }
    // Waits until at least nAtLeast reports reach collection 2 and then reads them once more; if
    // the wait runs out, it returns whatever is there and the caller's comparison shows the
    // shortfall.
    std::vector<Bytes> Written(const std::string& strSerial, size_t nAtLeast)
    {
        WaitFor([&] { return HidSimReadOutput(m_folder.Path(), strSerial, 2).size() >= nAtLeast; });
        return HidSimReadOutput(m_folder.Path(), strSerial, 2);
    }
    TempFolder m_folder;
};

TEST_F(XQKGamepadTest, OpenSlotWritesEnableReportFirstThenQueuedReportsInOrder)
{
    const HidSimDevice pad = Device("pad1");
    Add(pad);
    ASSERT_TRUE(Init_TAVROHID(2, ""));
    EXPECT_TRUE(IsCommandOn(2));
    EXPECT_TRUE(SendVibrationData(2, 10, 250));
    EXPECT_TRUE(Send_Custom3_BtnData(2, 0x55, 1, 2));
    // Init_TAVROHID writes the enable report itself, ahead of the two reports sent after it, and
    // those keep their order. The vibration arguments land in bytes 2 and 3, and the three custom
    // arguments in bytes 1 to 3.
    const std::vector<Bytes> expected = {{0x03, 0x83, 0x03, 0x00}, {0x03, 0x91, 10, 250}, {0x03, 0x55, 1, 2}};
    EXPECT_EQ(Written("pad1", 3), expected);

    const std::string strInput = HidSimCollectionPath(pad, 1);
    ASSERT_NE(GetConnectedHIDPath(2), nullptr);
    EXPECT_EQ(std::string(GetConnectedHIDPath(2)), strInput);
    // pNotify is preset to a non-null value so the test sees GetConnectedDevInfo overwrite it with
    // null.
    void* pNotify = reinterpret_cast<void*>(1);
    EXPECT_EQ(std::string(GetConnectedDevInfo(2, &pNotify)), strInput);
    EXPECT_EQ(pNotify, nullptr);  // no window was set

    // any collection of the gamepad, in any letter case, names the slot
    std::string strUpper = HidSimCollectionPath(pad, 2);
    for (char& c : strUpper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(FindGamepadFromPath(strUpper.c_str()), 2);
    EXPECT_EQ(FindGamepadFromPath(HidSimCollectionPath(Device("other"), 1).c_str()), INVALID_SLOT);

    // After release the slot refuses sends, shows the command channel off and has no path.
    Release_TAVROHID(2);
    EXPECT_FALSE(SendVibrationData(2, 1, 1));
    EXPECT_FALSE(IsCommandOn(2));
    EXPECT_EQ(GetConnectedHIDPath(2), nullptr);
}

TEST_F(XQKGamepadTest, InputReportsReachTheSlotCallbackWholeWithTheCollectionLength)
{
    const HidSimDevice pad = Device("pad1");
    const HidSimDevice wide = Device("wide", 20);
    Add(pad);
    Add(wide);
    // Slot 3's callback is set before its open, and slot 1's callback is cleared only after its
    // open.
    SetGamepadDataReturn(1, OnData);
    SetGamepadDataReturn(3, OnData);
    // opened by the path of its command collection: the serial ID finds the input collection
    ASSERT_TRUE(Init_TAVROHID(1, HidSimCollectionPath(pad, 2).c_str()));
    ASSERT_TRUE(Init_TAVROHID(3, HidSimCollectionPath(wide, 1).c_str()));
    SetGamepadDataReturn(1, nullptr);  // an open slot keeps the callback it got

    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x00, 0x77}));  // byte 1 is 0: dropped
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x05, 0x06}));
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "wide", 1, {0x01, 0x09}));
    // Two deliveries are expected, the second pad1 report and wide's report; the 50 ms pause lets
    // any unexpected third one, such as the dropped report, arrive before the count is checked.
    ASSERT_TRUE(WaitFor([] { return g_received.Count() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    std::lock_guard<std::mutex> lock(g_received.mutex);
    ASSERT_EQ(g_received.deliveries.size(), 2u);
    for (const Delivery& d : g_received.deliveries) {
        if (d.slot == 1) {
            // Each report arrives padded with zeros to its input collection's length: 14 bytes for
            // pad1, 20 for wide.
            EXPECT_EQ(d.report, Bytes({0x01, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        } else {
            EXPECT_EQ(d.slot, 3);
            EXPECT_EQ(d.report.size(), 20u);
            EXPECT_EQ(d.report[1], 0x09);
        }
    }
}

TEST_F(XQKGamepadTest, FailedOpenKeepsTheSlotAndSaysWhy)
{
    Add(Device("wide", 20));  // without a path only a 14-byte input collection is taken
    EXPECT_FALSE(Init_TAVROHID(0, ""));
    // The status is the fixed prefix followed by the path given, which here is empty.
    EXPECT_STREQ(GetStatus(0), "Fail to parse from ");
    EXPECT_FALSE(Init_TAVROHID(0, ""));  // filled until released
    Add(Device("pad1"));
    EXPECT_TRUE(Init_TAVROHID(2, ""));  // slot 0 holds no path, so it does not stand in the way
    Release_TAVROHID(2);
    EXPECT_STREQ(GetStatus(7), "Fail to parse from ");  // no slot: the previous text
    EXPECT_FALSE(IsCommandOn(0));
    EXPECT_FALSE(SendVibrationData(0, 1, 2));
    Release_TAVROHID(0);
    // Release clears the slot's status text as well.
    EXPECT_STREQ(GetStatus(0), "");

    // a caller's long path is cut to the status buffer, never past it
    const std::string strLong = "no-serial-" + std::string(5000, 'x');
    EXPECT_FALSE(Init_TAVROHID(0, strLong.c_str()));
    const char* szStatus = GetStatus(0);
    // The status stops at 399 characters, the prefix followed by the start of the long path.
    EXPECT_EQ(std::strlen(szStatus), 399u);
    EXPECT_EQ(std::string(szStatus), ("Fail to parse from " + strLong).substr(0, 399));

    // an input collection too short to carry byte 1 is refused, not opened
    Add(Device("tiny", 1));
    EXPECT_FALSE(Init_TAVROHID(1, HidSimCollectionPath(Device("tiny", 1), 1).c_str()));
    EXPECT_STREQ(GetStatus(1), "Open input channel fail!");
    // Even after the refused open, slot 1 still holds tiny's gamepad, since tiny's
    // command-collection path finds it.
    EXPECT_EQ(FindGamepadFromPath(HidSimCollectionPath(Device("tiny", 1), 2).c_str()), 1);
}

TEST_F(XQKGamepadTest, SlotArgumentsOutOfRangeAndEmptySlotsAreHarmless)
{
    Add(Device("pad1"));
    // Slot 4 is refused even though pad1 is present; releasing slot 4 or setting a callback on
    // slot 9 must simply do nothing.
    EXPECT_FALSE(Init_TAVROHID(4, ""));
    Release_TAVROHID(4);
    SetGamepadDataReturn(9, OnData);
    // Slot 0 is in range but empty, while 4 and 255 are out of range; every call must fail or
    // return null.
    for (unsigned char slot : {0, 4, 255}) {
        EXPECT_FALSE(EnableCommand(slot)) << int(slot);
        EXPECT_FALSE(IsCommandOn(slot)) << int(slot);
        EXPECT_FALSE(SendVibrationData(slot, 1, 1)) << int(slot);
        EXPECT_FALSE(Send_Custom3_BtnData(slot, 1, 1, 1)) << int(slot);
        EXPECT_EQ(GetConnectedHIDPath(slot), nullptr) << int(slot);
        // pNotify points at itself so the test can see that a failed call leaves it untouched.
        void* pNotify = &pNotify;
        EXPECT_EQ(GetConnectedDevInfo(slot, &pNotify), nullptr) << int(slot);
        EXPECT_EQ(pNotify, &pNotify) << int(slot);
    }
    EXPECT_EQ(FindGamepadFromPath(nullptr), INVALID_SLOT);
    EXPECT_EQ(FindGamepadFromPath("no serial"), INVALID_SLOT);
    EXPECT_FALSE(IsTAVROHidDevice(nullptr));
    EXPECT_FALSE(IsXInputHidDevice(nullptr));
    EXPECT_EQ(GetTAVROHidDevices(nullptr), 0);
    // A list whose first entry is null gets no path written and a count of 0.
    char* noEntries[] = {nullptr};
    EXPECT_EQ(GetTAVROHidDevices(noEntries), 0);
}

TEST_F(XQKGamepadTest, TheSamePathOpensOnceButAnotherCollectionOfThePadOpensAgain)
{
    const HidSimDevice pad = Device("pad1");
    Add(pad);
    ASSERT_TRUE(Init_TAVROHID(0, HidSimCollectionPath(pad, 1).c_str()));
    // The input path already open in slot 0 cannot fill slot 1, and the refused slot shows no
    // path.
    EXPECT_FALSE(Init_TAVROHID(1, HidSimCollectionPath(pad, 1).c_str()));
    EXPECT_EQ(GetConnectedHIDPath(1), nullptr);
    // Collection 2's path opens slot 1 anew, and slot 1 reports the input collection's path, the
    // same one slot 0 has.
    EXPECT_TRUE(Init_TAVROHID(1, HidSimCollectionPath(pad, 2).c_str()));
    EXPECT_STREQ(GetConnectedHIDPath(1), HidSimCollectionPath(pad, 1).c_str());
}

TEST_F(XQKGamepadTest, CommandCollectionArrivingLaterIsOpenedByEnableCommand)
{
    Add(Device("pad1", 14, false));
    // The open succeeds without a command collection and only the status tells why commands are
    // missing.
    ASSERT_TRUE(Init_TAVROHID(0, ""));
    EXPECT_STREQ(GetStatus(0), "Device find fail!");
    EXPECT_FALSE(IsCommandOn(0));
    EXPECT_FALSE(SendVibrationData(0, 1, 2));
    EXPECT_FALSE(EnableCommand(0));  // still none

    // Adding pad1 again, this time with its command collection, lets EnableCommand open the
    // channel.
    Add(Device("pad1"));
    EXPECT_TRUE(EnableCommand(0));
    EXPECT_TRUE(IsCommandOn(0));
    EXPECT_FALSE(EnableCommand(0));  // already on
    EXPECT_TRUE(SendVibrationData(0, 7, 8));
    // Only two reports are written, EnableCommand's enable report and the vibration; the attempts
    // that failed earlier wrote nothing.
    const std::vector<Bytes> expected = {{0x03, 0x83, 0x01, 0x00}, {0x03, 0x91, 7, 8}};
    EXPECT_EQ(Written("pad1", 2), expected);
}

TEST_F(XQKGamepadTest, CommandChannelThatCannotOpenIsReportedOff)
{
    HidSimDevice pad = Device("pad1");
    pad.vecCollections[1].usOutputReportByteLength = 2;  // too short for a command report
    Add(pad);
    ASSERT_TRUE(Init_TAVROHID(0, ""));  // the input side works
    EXPECT_STREQ(GetStatus(0), "Open command channel fail!");
    EXPECT_FALSE(IsCommandOn(0));
    EXPECT_FALSE(SendVibrationData(0, 1, 2));
    EXPECT_FALSE(Send_Custom3_BtnData(0, 3, 4, 5));
    // Not even the enable report reached the device, because the command channel never opened.
    EXPECT_TRUE(HidSimReadOutput(m_folder.Path(), "pad1", 2).empty());

    Add(Device("pad1"));  // the gamepad comes back right: the command side can be tried again
    EXPECT_TRUE(EnableCommand(0));
    EXPECT_TRUE(SendVibrationData(0, 1, 2));
    // The enable report followed by the vibration.
    EXPECT_EQ(Written("pad1", 2).size(), 2u);
}

TEST_F(XQKGamepadTest, ReleaseWaitsForARunningCallback)
{
    Add(Device("pad1"));
    SetGamepadDataReturn(0, OnData);
    ASSERT_TRUE(Init_TAVROHID(0, ""));
    // The callback will sleep 300 ms, and the test waits until it is inside that sleep before
    // releasing.
    g_received.iBlockMs = 300;
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x01}));
    ASSERT_TRUE(WaitFor([] { return g_received.bInCallback.load(); }));
    // Release_TAVROHID returns only after the running callback has finished, so bInCallback is
    // already false when it returns.
    Release_TAVROHID(0);
    EXPECT_FALSE(g_received.bInCallback);
    g_received.iBlockMs = 0;
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x02}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The report pushed after the release is never delivered, so the count stays at the single
    // delivery from before.
    EXPECT_EQ(g_received.Count(), 1u);
}

TEST_F(XQKGamepadTest, ReleaseFromTheSlotsOwnCallbackDoesNotDeadlock)
{
    Add(Device("pad1"));
    SetGamepadDataReturn(3, OnData);
    ASSERT_TRUE(Init_TAVROHID(3, ""));
    // OnData will call Release_TAVROHID(3) on the slot's own callback; the test passes when the
    // slot empties and the callback returns instead of each waiting on the other.
    g_received.bReleaseOwnSlot = true;
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x01}));
    ASSERT_TRUE(WaitFor([] { return GetConnectedHIDPath(3) == nullptr; }));
    ASSERT_TRUE(WaitFor([] { return !g_received.bInCallback; }));
    g_received.bReleaseOwnSlot = false;
    ASSERT_TRUE(Init_TAVROHID(3, ""));  // the slot is usable again
}

TEST_F(XQKGamepadTest, IdentifiesGamepadCollectionsAndNothingNearThem)
{
    // Collection 1 of xinput is the one IsXInputHidDevice must accept; collection 2 differs from
    // it only in the second collection field and must not pass.
    HidSimDevice xinput;
    xinput.strSerial = "xbox";
    xinput.usVendorID = 0x045E;
    xinput.usProductID = 0x02E0;
    xinput.vecCollections = {{0x0001, 0x0005, 16, 0, 0}, {0x0001, 0x0004, 16, 0, 0}};
    // otherVendor and otherProduct each differ from the gamepad by one in the vendor or the
    // product ID. nearUsages swaps the first two fields between its input and command collections
    // and adds a collection that is one off in its first field.
    HidSimDevice otherVendor = Device("vendor");
    otherVendor.usVendorID = 0x0A13;
    HidSimDevice otherProduct = Device("product");
    otherProduct.usProductID = 0x0017;
    HidSimDevice nearUsages = Device("usages");
    nearUsages.vecCollections = {{0xFF52, 0x45, 14, 0, 0}, {0xFF56, 0x41, 0, 4, 0}, {0xFF53, 0x41, 14, 0, 0}};
    for (const HidSimDevice* p : {&xinput, &otherVendor, &otherProduct, &nearUsages})
        Add(*p);
    const HidSimDevice pad = Device("pad");
    Add(pad);

    struct Case {
        std::string path;
        bool tavro, xinput;
    };
    const Case cases[] = {
        {HidSimCollectionPath(pad, 1), true, false},
        {HidSimCollectionPath(pad, 2), true, false},
        {HidSimCollectionPath(xinput, 1), false, true},
        {HidSimCollectionPath(xinput, 2), false, false},
        {HidSimCollectionPath(otherVendor, 1), false, false},
        {HidSimCollectionPath(otherProduct, 2), false, false},
        {HidSimCollectionPath(nearUsages, 1), false, false},
        {HidSimCollectionPath(nearUsages, 2), false, false},
        {HidSimCollectionPath(nearUsages, 3), false, false},
        {HidSimCollectionPath(Device("absent"), 1), false, false},
        {"", false, false},
        {"x", false, false},
        {m_folder.Path() + "/pad/device", false, false},  // a plain file is never opened
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTAVROHidDevice(c.path.c_str()), c.tavro) << c.path;
        EXPECT_EQ(IsXInputHidDevice(c.path.c_str()), c.xinput) << c.path;
    }
}

TEST_F(XQKGamepadTest, ListsAtMostFourGamepadInputsAndStopsAtANullEntry)
{
    for (const char* sz : {"p1", "p2", "p3", "p4", "p5"})
        Add(Device(sz, 20));  // any input length counts here
    HidSimDevice mouse;
    mouse.strSerial = "mouse";
    mouse.usVendorID = 0x046D;
    mouse.usProductID = 0xC077;
    mouse.vecCollections = {{0x0001, 0x0002, 4, 0, 0}};
    Add(mouse);

    // Each 400-byte buffer is filled with '#' so an untouched buffer can be told from one that was
    // written.
    char buffers[5][400];
    std::memset(buffers, '#', sizeof(buffers));
    char* paths[] = {buffers[0], buffers[1], buffers[2], buffers[3], buffers[4]};
    // All five pads match and the mouse does not, yet only four paths are listed, in the order the
    // pads were added.
    ASSERT_EQ(GetTAVROHidDevices(paths), 4);
    EXPECT_STREQ(buffers[0], HidSimCollectionPath(Device("p1"), 1).c_str());
    EXPECT_STREQ(buffers[3], HidSimCollectionPath(Device("p4"), 1).c_str());
    EXPECT_EQ(buffers[4][0], '#');  // never a fifth

    // The list ends at the null entry, so only buffers[0] gets a path and buffers[2] keeps its
    // '#'.
    char* twoSlots[] = {buffers[0], nullptr, buffers[2]};
    std::memset(buffers, '#', sizeof(buffers));
    EXPECT_EQ(GetTAVROHidDevices(twoSlots), 1);
    EXPECT_EQ(buffers[2][0], '#');
}

// On a removal it records the registration it was given, and on any event it releases the slot
// that m_strPath finds. m_pRemoved is atomic because the event arrives on another thread than the
// one the test reads it from. m_strPath is set before the window is handed to the library.
class CWindow : public CHidNotifyWindow {
public:
    void OnDeviceHandleEvent(HidDeviceEvent eEvent, CHidHandleRegistration* hNotify) override
    {
        if (eEvent == HidDeviceEvent::RemoveComplete)
            m_pRemoved = hNotify;
        // the window's owner releases the slot of a removed gamepad from here
        const unsigned char slot = FindGamepadFromPath(m_strPath.c_str());
        if (slot != INVALID_SLOT)
            Release_TAVROHID(slot);
    }
    std::atomic<CHidHandleRegistration*> m_pRemoved{nullptr};
    std::string m_strPath;
};

TEST_F(XQKGamepadTest, RemovalOfAnOpenGamepadReachesTheNotifyWindow)
{
    const HidSimDevice pad = Device("pad1");
    Add(pad);
    CWindow window;
    window.m_strPath = HidSimCollectionPath(pad, 1);
    // The window is set before the open, so the slot gets a registration that GetConnectedDevInfo
    // hands back through pNotify.
    SetWindowsNotifyHandle(&window);
    ASSERT_TRUE(Init_TAVROHID(0, ""));
    void* pNotify = nullptr;
    ASSERT_NE(GetConnectedDevInfo(0, &pNotify), nullptr);
    ASSERT_NE(pNotify, nullptr);

    ASSERT_TRUE(HidSimRemoveDevice(m_folder.Path(), "pad1"));
    ASSERT_TRUE(WaitFor([&] { return window.m_pRemoved.load() != nullptr; }));
    // The registration given with RemoveComplete is the same object GetConnectedDevInfo returned
    // for slot 0.
    EXPECT_EQ(static_cast<void*>(window.m_pRemoved.load()), pNotify);
    // The window's own Release_TAVROHID empties slot 0.
    ASSERT_TRUE(WaitFor([] { return GetConnectedHIDPath(0) == nullptr; }));
}

// Removal notices arrive on the monitor thread, so a window's lookup runs while the program's
// thread opens and closes other slots.
TEST_F(XQKGamepadTest, LookupsFromAnotherThreadWhileSlotsOpenAndClose)
{
    const HidSimDevice pad = Device("pad-with-a-serial-long-enough-for-the-heap");
    const HidSimDevice other = Device("other-pad-with-a-long-serial-as-well");
    Add(pad);
    Add(other);
    const std::string strPad = HidSimCollectionPath(pad, 2);
    std::atomic<bool> bDone{false};
    std::atomic<int> iFound{0};
    // The lookup thread spins on FindGamepadFromPath with the command-collection path while this
    // thread opens and releases slots 0 and 1 eight times.
    std::thread lookup([&] {
        while (!bDone) {
            if (FindGamepadFromPath(strPad.c_str()) == 0)
                ++iFound;
        }
    });
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(Init_TAVROHID(0, strPad.c_str()));
        EXPECT_TRUE(Init_TAVROHID(1, HidSimCollectionPath(other, 1).c_str()));
        Release_TAVROHID(0);
        Release_TAVROHID(1);
    }
    bDone = true;
    lookup.join();
    // The count only shows that some lookup ran while slot 0 was open; the test's point is that
    // lookups and slot changes run at the same time.
    EXPECT_GT(iFound.load(), 0);
}

TEST_F(XQKGamepadTest, TraceAtErrorLevelLeavesTheSlotsDebugLinesOut)
{
    TAVRO_SetTraceInterface(false, m_folder.Path().c_str(), "Trace", nullptr);  // no version: no trace
    TAVRO_ReleaseTraceInterface();
    // A second release with no trace set must do nothing.
    TAVRO_ReleaseTraceInterface();

    TAVRO_SetTraceInterface(false, m_folder.Path().c_str(), "Trace", "0.1.0");
    Add(Device("pad1"));
    ASSERT_TRUE(Init_TAVROHID(0, ""));
    EXPECT_TRUE(SendVibrationData(0, 1, 2));
    // Waits until the enable report and first vibration have reached the device, so the slot has
    // done that writing before the trace is released.
    Written("pad1", 2);
    // released while the slot is open: the slot stops printing instead of using a stale writer
    TAVRO_ReleaseTraceInterface();
    EXPECT_TRUE(SendVibrationData(0, 3, 4));
    Written("pad1", 3);
    Release_TAVROHID(0);

    // The trace writes its log under the Trace folder inside the folder given to
    // TAVRO_SetTraceInterface.
    std::ifstream log(m_folder.Path() + "/Trace/TAVRO_ctl_log.txt");
    ASSERT_TRUE(log.is_open());
    std::stringstream text;
    text << log.rdbuf();
    // The log exists but holds neither the command-write lines nor the device-open lines, the
    // debug lines this test expects to be left out.
    EXPECT_EQ(text.str().find("Write HID Command"), std::string::npos);
    EXPECT_EQ(text.str().find("Init HID Device"), std::string::npos);
}

}  // namespace
