// Runs inside the guest as root: a uhid device with the gamepad's collections stands in for the
// gamepad, and the gamepad library meets it through the real hidraw backend and udev.
// Outside the guest (no /dev/uhid) every test skips.
#include "XQK_Gamepad.h"

#include "Backends.h"
#include "HidNotify.h"
#include "CStopwatch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

// The shared time limit for enumeration, output reports, input delivery and removal. It is
// generous because udev and the kernel may be slow inside the guest; only waits that fail should
// ever use all of it.
constexpr auto kWait = 20s;
// The bus number written into the created device, so the kernel and the library see the gamepad as
// a Bluetooth HID device.
constexpr uint16_t kBusBluetooth = 0x05;

// The gamepad's input collection (report 1, 13 bytes) and command collection (report 3,
// 3 bytes out), followed by a standard joystick collection the library must ignore.
const Bytes kDescriptor = {
    0x06, 0x52, 0xFF, 0x09, 0x41, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x0D, 0x81, 0x02, 0xC0,
    0x06, 0x56, 0xFF, 0x09, 0x45, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x03, 0x91, 0x02, 0xC0,
    0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,
    0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0,
};

// Polls done every 20 ms until it returns true or the timeout passes. It checks done once more
// after the last sleep, so a condition that comes true just before the deadline still counts. It
// returns false only when the deadline was reached with done still false.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One uhid device: what the kernel sees as a HID gamepad on Bluetooth.
class CUhidPad {
public:
    // If /dev/uhid cannot be opened, the object is left with m_fd at -1 and Created() false, and
    // callers must check Created(). Otherwise one UHID_CREATE2 event carries the name, a
    // per-process uniq string, the bus, the IDs and the descriptor, and creation counts as done
    // only if the whole event was written.
    CUhidPad(uint16_t vendor, uint16_t product, const char* name)
    {
        m_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            return;
        uhid_event ev{};
        ev.type = UHID_CREATE2;
        // snprintf truncates a long name to the field and always terminates it.
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof ev.u.create2.name, "%s", name);
        // Putting the process id into uniq keeps devices from different rig runs apart.
        std::snprintf(reinterpret_cast<char*>(ev.u.create2.uniq), sizeof ev.u.create2.uniq, "rig-%d", getpid());
        ev.u.create2.rd_size = static_cast<uint16_t>(kDescriptor.size());
        ev.u.create2.bus = kBusBluetooth;
        ev.u.create2.vendor = vendor;
        ev.u.create2.product = product;
        ev.u.create2.version = 0x0100;
        std::memcpy(ev.u.create2.rd_data, kDescriptor.data(), kDescriptor.size());
        m_bCreated = Write(ev);
    }
    // The device is destroyed before the descriptor is closed. Destroy does nothing when the
    // device was never created or was already destroyed.
    ~CUhidPad()
    {
        Destroy();
        if (m_fd >= 0)
            close(m_fd);
    }
    CUhidPad(const CUhidPad&) = delete;
    CUhidPad& operator=(const CUhidPad&) = delete;

    bool Created() const { return m_bCreated; }

    // Sends one input report exactly as given, report ID first, so the caller picks which
    // collection the bytes belong to.
    bool Input(const Bytes& report)
    {
        uhid_event ev{};
        ev.type = UHID_INPUT2;
        ev.u.input2.size = static_cast<uint16_t>(report.size());
        std::memcpy(ev.u.input2.data, report.data(), report.size());
        return Write(ev);
    }

    // This can be called early by a test to provoke removal. m_bCreated is cleared, so the
    // destructor's call after it does nothing.
    void Destroy()
    {
        if (!m_bCreated)
            return;
        uhid_event ev{};
        ev.type = UHID_DESTROY;
        Write(ev);
        m_bCreated = false;
    }

    // The next output report the host wrote, skipping start/open/close events.
    bool NextOutput(Bytes& report, std::chrono::milliseconds timeout = kWait)
    {
        // The time left is worked out again on every pass, so poll time-outs, signals and skipped
        // events all count against one deadline.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd pfd{m_fd, POLLIN, 0};
            // poll returning 0 or -1 just goes round again; the check on time left above ends the
            // loop.
            if (poll(&pfd, 1, static_cast<int>(left)) <= 0)
                continue;
            uhid_event ev{};
            // A failed or empty read ends the wait at once, because the device file can give
            // nothing more.
            if (read(m_fd, &ev, sizeof ev) <= 0)
                return false;
            // Events other than output (start, open, close and the like) are read and thrown away.
            if (ev.type == UHID_OUTPUT) {
                report.assign(ev.u.output.data, ev.u.output.data + ev.u.output.size);
                return true;
            }
        }
    }

private:
    // A uhid event counts as sent only when the kernel took the whole fixed-size structure.
    bool Write(const uhid_event& ev) { return write(m_fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev); }

    int m_fd = -1;
    bool m_bCreated = false;
};

// Gives the library one 400-byte buffer per slot. The pointer array has one more entry than
// buffers and stays null after them. The returned count says how many buffers were filled, and the
// strings are copied out before the buffers are freed.
std::vector<std::string> GamepadInputPaths()
{
    std::vector<std::vector<char>> buffers(MAX_GAMEPADS, std::vector<char>(400));
    char* paths[MAX_GAMEPADS + 1] = {};
    for (size_t i = 0; i < buffers.size(); ++i)
        paths[i] = buffers[i].data();
    const unsigned char count = GetTAVROHidDevices(paths);
    return std::vector<std::string>(paths, paths + count);
}

// Looks up a collection of the 0x0A12 device by its usage page, using the hidraw backend directly
// rather than the gamepad library. Any enumeration error is ignored, and no match gives an empty
// path.
std::string CollectionPath(uint16_t usagePage)
{
    std::vector<HidInterfaceInfo> infos;
    std::string error;
    HidBackend().Enumerate(infos, error);
    for (const auto& info : infos)
        if (info.usVendorID == 0x0A12 && info.usUsagePage == usagePage)
            return info.strPath;
    return "";
}

class CRemovalWindow : public CHidNotifyWindow {
public:
    // Counts only RemoveComplete, one per registered handle that went away.
    void OnDeviceHandleEvent(HidDeviceEvent eEvent, CHidHandleRegistration*) override
    {
        if (eEvent == HidDeviceEvent::RemoveComplete)
            ++m_removals;
    }
    // Atomic so the test thread can poll it while the library's notification path may be calling
    // the handler.
    std::atomic<int> m_removals{0};
};

// The data callback is a plain function pointer with no context argument, so received reports go
// to a function-local static record guarded by its mutex.
struct InputRecord {
    std::mutex mutex;
    std::vector<Bytes> reports;
    static InputRecord& Get()
    {
        static InputRecord record;
        return record;
    }
    static int Callback(unsigned char slot, unsigned char* report, unsigned short length)
    {
        std::lock_guard<std::mutex> lock(Get().mutex);
        Get().reports.emplace_back(report, report + length);
        return slot;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports.size();
    }
};

class RigHid : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Needs write access to /dev/uhid, which in practice means root inside the guest.
        if (access("/dev/uhid", W_OK) != 0)
            GTEST_SKIP() << "no /dev/uhid: runs in the guest job only";
    }
};

TEST_F(RigHid, UhidGamepadThroughHidraw)
{
    rig::CStopwatch clock;
    CUhidPad pad(0x0A12, 0x0016, "TAVRO R7 Rig HID");
    ASSERT_TRUE(pad.Created());

    std::vector<std::string> found;
    // found is assigned inside the predicate, so after success it holds the list that was not
    // empty.
    ASSERT_TRUE(WaitUntil([&] { return !(found = GamepadInputPaths()).empty(); })) << "not enumerated";
    ASSERT_EQ(found.size(), 1u);
    const std::string input = found.front();
    // The command collection is found by usage page because GamepadInputPaths lists only input
    // collections.
    const std::string command = CollectionPath(0xFF56);
    std::printf("input collection %s\ncommand collection %s\n", input.c_str(), command.c_str());
    EXPECT_TRUE(IsTAVROHidDevice(input.c_str()));
    EXPECT_TRUE(IsTAVROHidDevice(command.c_str()));
    // The joystick collection shares the device's vendor and product IDs, so it has to be told
    // apart by its collection rather than by its IDs.
    EXPECT_FALSE(IsTAVROHidDevice(CollectionPath(0x0001).c_str())) << "the joystick collection is no gamepad";
    EXPECT_FALSE(IsXInputHidDevice(input.c_str()));
    clock.Lap("uhid device enumerated");

    CRemovalWindow window;
    SetWindowsNotifyHandle(&window);
    // The callback is set before Init, so the first input report cannot arrive before it is in
    // place.
    SetGamepadDataReturn(0, &InputRecord::Callback);
    ASSERT_TRUE(Init_TAVROHID(0, input.c_str())) << GetStatus(0);
    EXPECT_TRUE(IsCommandOn(0));
    EXPECT_EQ(FindGamepadFromPath(input.c_str()), 0);

    Bytes output;
    // Init is expected to write the enable report on the command collection. The leading 0x03 is
    // the command report's ID.
    ASSERT_TRUE(pad.NextOutput(output));
    EXPECT_EQ(output, (Bytes{0x03, 0x83, 0x01, 0x00})) << "enable report for slot 0";
    ASSERT_TRUE(SendVibrationData(0, 0x20, 0x40));
    ASSERT_TRUE(pad.NextOutput(output));
    EXPECT_EQ(output, (Bytes{0x03, 0x91, 0x20, 0x40}));
    clock.Lap("slot opened, reports written");

    // Report ID 1 followed by 13 payload bytes, the size of the input collection's report.
    const Bytes report = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD};
    // Sent first so that the exact count of one below shows the joystick's report never reached
    // the slot's callback.
    ASSERT_TRUE(pad.Input({0x02, 0x10, 0x20}));  // the joystick's report: not the slot's
    ASSERT_TRUE(pad.Input(report));
    ASSERT_TRUE(WaitUntil([] { return InputRecord::Get().Count() >= 1; })) << "no input report";
    {
        // The lock is held while the vector is read, because the callback may still append to it.
        std::lock_guard<std::mutex> lock(InputRecord::Get().mutex);
        ASSERT_EQ(InputRecord::Get().reports.size(), 1u);
        EXPECT_EQ(InputRecord::Get().reports.front(), report);
    }
    clock.Lap("input report delivered");

    // Destroying the uhid device must lead to both a RemoveComplete notification and an empty
    // enumeration.
    pad.Destroy();
    EXPECT_TRUE(WaitUntil([&] { return window.m_removals.load() > 0; })) << "removal not noticed";
    EXPECT_TRUE(WaitUntil([] { return GamepadInputPaths().empty(); }));
    clock.Lap("removal noticed");
    // The slot is released, then the callback and the window are cleared, so the library holds no
    // pointer to the stack-allocated window after the test returns.
    Release_TAVROHID(0);
    SetGamepadDataReturn(0, nullptr);
    SetWindowsNotifyHandle(nullptr);
}

// With systemd-udevd running, the arrival comes from udev's event rather than a rescan.
TEST_F(RigHid, ArrivalNotificationAsksTheLibrary)
{
    // Filled by the subscription callback on whatever thread it uses; every access takes mutex,
    // and changed wakes the test thread.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> arrivedGamepads;
    std::vector<std::string> removed;
    CHidArrivalSubscription subscription([&](HidDeviceEvent eEvent, const std::string& strPath) {
        // The library is asked about the path before the lock is taken, so a slow lookup does not
        // hold the mutex.
        const bool bGamepad = eEvent == HidDeviceEvent::Arrival && IsTAVROHidDevice(strPath.c_str());
        std::lock_guard<std::mutex> lock(mutex);
        if (bGamepad)
            arrivedGamepads.push_back(strPath);
        // Removals are recorded for every path, the joystick collection included.
        if (eEvent == HidDeviceEvent::RemoveComplete)
            removed.push_back(strPath);
        changed.notify_all();
    });

    rig::CStopwatch clock;
    // Held through unique_ptr so the device can be destroyed at a chosen point, after the arrival
    // wait and while the subscription still lives.
    auto pad = std::make_unique<CUhidPad>(0x0A12, 0x0016, "TAVRO R7 Rig Hotplug");
    ASSERT_TRUE(pad->Created());
    std::unique_lock<std::mutex> lock(mutex);
    // Input and command collections; the joystick collection is no gamepad.
    ASSERT_TRUE(changed.wait_for(lock, kWait, [&] { return arrivedGamepads.size() >= 2; }));
    clock.Lap("arrival notified and identified");
    // The lock is released while the device is destroyed so the callback can record removals as
    // they come.
    lock.unlock();
    pad.reset();
    lock.lock();
    // Three removals: the input, command and joystick collections.
    EXPECT_TRUE(changed.wait_for(lock, kWait, [&] { return removed.size() >= 3; }));
    clock.Lap("removal notified");
    // Checked after removal so that no extra arrival identified as a gamepad slipped in during the
    // test.
    EXPECT_EQ(arrivedGamepads.size(), 2u);
}

}  // namespace
