/*
 * Tests the simulated HID backend, which reads its devices from the folder named by the
 * TAVRO_HID_SIM environment variable. Each test points that variable at a fresh temp folder and
 * adds or removes simulated gamepads with the HidSim helpers. It then checks what HidBackend()
 * enumerates, reads and writes, and what arrival subscriptions and handle registrations hear.
 * Other tests check that a FIFO or a cut-off record in the folder makes a call fail instead of
 * blocking or reading out of step. Waits go through WaitFor, so a slow machine delays a test
 * instead of failing it.
 */
#include "Backends.h"
#include "HidNotify.h"
#include "HidSim.h"
#include "HidTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a two-collection test gamepad: collection 1 has a 14-byte input report and no output, and
// collection 2 has a 4-byte output report and no input. The reads below are padded to 14 bytes and
// the command writes are 4 bytes because of these lengths.
HidSimDevice Gamepad(const std::string& strSerial)
{
    HidSimDevice device;
    device.strSerial = strSerial;
    device.usVendorID = 0x0A12;
    device.usProductID = 0x0016;
    device.usVersionNumber = 0x0100;
    device.vecCollections = {{0xFF52, 0x41, 14, 0, 0}, {0xFF56, 0x45, 0, 4, 0}};
    return device;
}

class HidSimTest : public ::testing::Test {
protected:
    // The variable is set before each test so the backend serves the devices of this test's own
    // folder; TearDown unsets it so no later test sees a folder that has been deleted.
    void SetUp() override { setenv("TAVRO_HID_SIM", m_folder.Path().c_str(), 1); }
    void TearDown() override { unsetenv("TAVRO_HID_SIM"); }
    TempFolder m_folder;
};

TEST_F(HidSimTest, DevicesOfTheFolderEnumerateReadAndWrite)
{
    const HidSimDevice pad = Gamepad("pad1");
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), pad));
    IHidBackend& backend = HidBackend();
    std::vector<HidInterfaceInfo> vec;
    std::string strError;
    ASSERT_TRUE(backend.Enumerate(vec, strError));
    // One entry per collection of the single device, in collection order; the first path is
    // spelled out to pin the format once, and the rest are built with HidSimCollectionPath.
    ASSERT_EQ(vec.size(), 2u);
    EXPECT_EQ(vec[0].strPath, "hid#vid_0a12&pid_0016&col01#sim&pad1&0&0000#sim");
    EXPECT_EQ(vec[1].strPath, HidSimCollectionPath(pad, 2));
    EXPECT_EQ(vec[0].usInputReportByteLength, 14);
    EXPECT_EQ(vec[1].usOutputReportByteLength, 4);

    auto pInput = backend.Open(vec[0].strPath, HidOpenMode{true, false});
    auto pCommand = backend.Open(vec[1].strPath, HidOpenMode{false, true});
    ASSERT_TRUE(pInput && pCommand);
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, Bytes(15, 1)));  // too long: not this collection's
    ASSERT_TRUE(HidSimPushInput(m_folder.Path(), "pad1", 1, {0x01, 0x02}));
    uint8_t buffer[14];
    size_t n = 0;
    // The read returns the two pushed bytes padded with zeros to the collection's 14-byte length,
    // and the overlong record pushed first is never delivered; the following 10 ms read times out
    // because nothing is left.
    ASSERT_EQ(pInput->Read(buffer, sizeof(buffer), n, 5000), HidIoStatus::Ok);
    EXPECT_EQ(Bytes(buffer, buffer + n), Bytes({1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 10), HidIoStatus::Timeout);

    const uint8_t report[] = {0x03, 0x91, 0x10, 0x20};
    EXPECT_EQ(pCommand->Write(report, 4), HidIoStatus::Ok);
    // The output record file of collection 2 of pad1 holds exactly the one report written, byte
    // for byte.
    EXPECT_EQ(HidSimReadOutput(m_folder.Path(), "pad1", 2), std::vector<Bytes>({Bytes(report, report + 4)}));

    // After removal the handles opened earlier fail instead of waiting out their timeout, a fresh
    // Open fails, and enumeration is empty because pad1 was the only device.
    ASSERT_TRUE(HidSimRemoveDevice(m_folder.Path(), "pad1"));
    EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 1000), HidIoStatus::Failed);
    EXPECT_EQ(pCommand->Write(report, 4), HidIoStatus::Failed);
    EXPECT_FALSE(backend.Open(vec[0].strPath, HidOpenMode{}));
    ASSERT_TRUE(backend.Enumerate(vec, strError));
    EXPECT_TRUE(vec.empty());
}

// True when fn returns within the limit. A call that blocks on the FIFO fails the test instead
// of hanging it: both ends are then opened, which frees it.
bool ReturnsDespiteFifo(const std::string& strFifo, const std::function<void()>& fn)
{
    // bDone is set only after fn returns; the caller polls it for up to 5000 ms before it starts
    // freeing the FIFO.
    std::atomic<bool> bDone{false};
    std::thread call([&] {
        fn();
        bDone = true;
    });
    const bool bInTime = WaitFor([&] { return bDone.load(); }, 5000);
    int iReader = -1, iWriter = -1;
    // Each end is retried every 10 ms until it opens, because a non-blocking write-only open of a
    // FIFO fails while no reader has it open; the read end is opened first for that reason.
    while (!bDone) {
        if (iReader < 0)
            iReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (iWriter < 0)
            iWriter = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The join happens only after fn has returned, so the thread never outlives the references it
    // captured.
    call.join();
    // Only ends that actually opened are closed; -1 means that end was never opened.
    for (int fd : {iReader, iWriter})
        if (fd >= 0)
            close(fd);
    return bInTime;
}

TEST_F(HidSimTest, FifoInAFilesPlaceIsRefusedWithoutBlocking)
{
    const HidSimDevice pad = Gamepad("pad1");
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), pad));
    IHidBackend& backend = HidBackend();
    auto pInput = backend.Open(HidSimCollectionPath(pad, 1), HidOpenMode{true, false});
    auto pCommand = backend.Open(HidSimCollectionPath(pad, 2), HidOpenMode{false, true});
    ASSERT_TRUE(pInput && pCommand);
    const HidSimDevice fake = Gamepad("fifo");
    // The fifo folder stands for a device whose description is a FIFO, and Gamepad("fifo") yields
    // the paths such a device would have.
    ASSERT_EQ(mkdir((m_folder / "fifo").c_str(), 0755), 0);

    struct Case {
        std::string strFile;
        std::function<void()> fnCall;
    };
    // Each case puts a FIFO where a file is expected: a device's description, the input file of
    // collection 1 or the output file of collection 2. It then runs the call that would have to
    // open that file.
    const Case cases[] = {
        {"fifo/device",
         [&] {
             std::vector<HidInterfaceInfo> vec;
             std::string strError;
             EXPECT_TRUE(backend.Enumerate(vec, strError));
             // An ASSERT inside the lambda only returns from the lambda, so the indexing below is
             // skipped when the count is wrong.
             ASSERT_EQ(vec.size(), 2u) << "only the device with a real description";
             EXPECT_EQ(vec[0].strPath, HidSimCollectionPath(pad, 1));
             EXPECT_FALSE(backend.Open(HidSimCollectionPath(fake, 1), HidOpenMode{true, false}));
         }},
        {"pad1/col01.in",
         [&] {
             uint8_t buffer[14];
             size_t n = 0;
             // The 200 ms limit bounds the read; Failed rather than Timeout shows that the FIFO is
             // refused rather than waited on.
             EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 200), HidIoStatus::Failed);
         }},
        {"pad1/col02.out",
         [&] {
             const uint8_t report[] = {0x03, 0x91, 0x10, 0x20};
             EXPECT_EQ(pCommand->Write(report, 4), HidIoStatus::Failed);
         }},
    };
    for (const Case& c : cases) {
        const std::string strFifo = m_folder / c.strFile;
        // Removes any regular file already at that place so mkfifo can succeed; when there is
        // none, unlink just fails and that is ignored.
        unlink(strFifo.c_str());
        ASSERT_EQ(mkfifo(strFifo.c_str(), 0644), 0) << c.strFile;
        EXPECT_TRUE(ReturnsDespiteFifo(strFifo, c.fnCall)) << c.strFile;
    }
}

TEST_F(HidSimTest, RecordPromisingMoreThanFollowsEndsTheInput)
{
    // Each case is appended raw after a well-formed record. Per the case comments, a record starts
    // with a two-byte length with the low byte first. {100, 0} promises 100 bytes but only 3
    // follow, and {4} stops after one byte of the length.
    const Bytes cases[] = {
        {100, 0, 0x01, 0x03, 0x04},  // 100 bytes promised, 3 follow
        {4},                         // half a length
    };
    int iPad = 0;
    for (const Bytes& cut : cases) {
        // Each case gets its own serial and device, so the input ended by the previous case plays
        // no part.
        const HidSimDevice pad = Gamepad("pad" + std::to_string(++iPad));
        ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), pad));
        auto pInput = HidBackend().Open(HidSimCollectionPath(pad, 1), HidOpenMode{true, false});
        ASSERT_TRUE(pInput);
        ASSERT_TRUE(HidSimPushInput(m_folder.Path(), pad.strSerial, 1, {0x01, 0x02}));
        // Appends straight to collection 1's input file, so the cut record lands right after the
        // good one pushed above.
        const int fd = open((m_folder / pad.strSerial + "/col01.in").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, cut.data(), cut.size()), static_cast<ssize_t>(cut.size()));
        close(fd);
        uint8_t buffer[14];
        size_t n = 0;
        // The good record still comes through first, padded to 14 bytes, with the pushed 0x02 in
        // byte 1.
        ASSERT_EQ(pInput->Read(buffer, sizeof(buffer), n, 5000), HidIoStatus::Ok);
        EXPECT_EQ(buffer[1], 0x02);
        EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 5000), HidIoStatus::Failed) << cut.size() << " bytes cut";
        // What comes later would only be read out of step.
        ASSERT_TRUE(HidSimPushInput(m_folder.Path(), pad.strSerial, 1, Bytes(100, 0x01)));
        // A timeout of 0 makes this a check that does not wait: Failed comes at once even though a
        // well-formed record was pushed after the cut one.
        EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 0), HidIoStatus::Failed) << "the input stays ended";
    }
}

TEST_F(HidSimTest, ArrivalAndRemovalAreReportedByPath)
{
    // old is added before the subscription exists, so any event for it would show that devices
    // already present get reported.
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), Gamepad("old")));
    std::mutex mutex;
    std::vector<std::pair<HidDeviceEvent, std::string>> events;
    // The callback may run on another thread, so events is only touched under the mutex, both here
    // and in count().
    CHidArrivalSubscription subscription([&](HidDeviceEvent e, const std::string& strPath) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(e, strPath);
    });
    const HidSimDevice pad = Gamepad("new");
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), pad));
    auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    };
    // Adding the two-collection device gives one Arrival per collection path; the removal then
    // adds one RemoveComplete per path, for four events in all.
    ASSERT_TRUE(WaitFor([&] { return count() >= 2; }));
    ASSERT_TRUE(HidSimRemoveDevice(m_folder.Path(), "new"));
    ASSERT_TRUE(WaitFor([&] { return count() >= 4; }));

    // Holding the lock to the end keeps the callback from appending while events is compared.
    std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::pair<HidDeviceEvent, std::string>> expected = {
        {HidDeviceEvent::Arrival, HidSimCollectionPath(pad, 1)},
        {HidDeviceEvent::Arrival, HidSimCollectionPath(pad, 2)},
        {HidDeviceEvent::RemoveComplete, HidSimCollectionPath(pad, 1)},
        {HidDeviceEvent::RemoveComplete, HidSimCollectionPath(pad, 2)},
    };
    EXPECT_EQ(events, expected);  // "old" was present before and is never reported
}

// Records each handle event together with the registration it came for, under a mutex because
// events may arrive on another thread; Events returns a copy, so readers never hold the lock while
// they inspect the events.
class CRecordingWindow : public CHidNotifyWindow {
public:
    void OnDeviceHandleEvent(HidDeviceEvent eEvent, CHidHandleRegistration* hNotify) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_vecEvents.emplace_back(eEvent, hNotify);
    }
    std::vector<std::pair<HidDeviceEvent, CHidHandleRegistration*>> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_vecEvents;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<HidDeviceEvent, CHidHandleRegistration*>> m_vecEvents;
};

TEST_F(HidSimTest, HandleRegistrationHearsTheRemovalOfItsCollectionOnly)
{
    const HidSimDevice a = Gamepad("a");
    const HidSimDevice b = Gamepad("b");
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), a));
    ASSERT_TRUE(HidSimAddDevice(m_folder.Path(), b));
    CRecordingWindow window;
    // regA watches collection 1 of a, while the registration for b is destroyed right after it is
    // made.
    CHidHandleRegistration regA(HidSimCollectionPath(a, 1), &window);
    auto pRegB = std::make_unique<CHidHandleRegistration>(HidSimCollectionPath(b, 1), &window);
    pRegB.reset();  // unregistered: hears nothing

    // b is removed first, so if its destroyed registration still heard anything, that event would
    // show up alongside a's.
    ASSERT_TRUE(HidSimRemoveDevice(m_folder.Path(), "b"));
    ASSERT_TRUE(HidSimRemoveDevice(m_folder.Path(), "a"));
    ASSERT_TRUE(WaitFor([&] { return !window.Events().empty(); }));
    // a later rescan would have shown a second event by now if any were due
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto events = window.Events();
    // Exactly one event is expected, RemoveComplete for regA; collection 2 of a was never
    // registered and gives nothing.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, HidDeviceEvent::RemoveComplete);
    EXPECT_EQ(events[0].second, &regA);
}

}  // namespace
