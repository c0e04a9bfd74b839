/*
 * Tests the Linux backend against a fake sysfs tree built in a temporary folder, with udev turned
 * off. An open hook stands in for opening a node: each call makes a socket pair, gives one end to
 * the backend, and stores the other end, the kernel side, under the node's path in order of
 * opening. This lets a test write reports in and read commands out. The tests cover enumeration by
 * top-level collection, which reports each opened collection may read or write, which paths Open
 * refuses, and that HidOpenCharDevice opens only character devices.
 */
#include "linux/HidLinuxBackend.h"
#include "HidTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Input collection (ID 1, 13 bytes), command collection (ID 3, 3 bytes out), standard pad (ID 2).
const Bytes kGamepad = {
    0x06, 0x52, 0xFF, 0x09, 0x41, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0x75, 0x08, 0x95, 0x0D, 0x81, 0x02, 0xC0,
    0x06, 0x56, 0xFF, 0x09, 0x45, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02, 0xC0,
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x30, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0,
};
// A mouse without report IDs: 3 button bits, 5 padding bits and the X and Y bytes make 3 data
// bytes, listed as input length 4 with the ID byte.
const Bytes kMouse = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02,
    0x75, 0x05, 0x95, 0x01, 0x81, 0x03, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0,
};

class HidLinuxBackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, writing after the peer end is closed would end the process with SIGPIPE,
        // and the read/write test does exactly that at its end.
        signal(SIGPIPE, SIG_IGN);  // the fake node is a socket; a real one never raises it
        m_strSys = m_root.Path() + "/sys";
        AddNode("hidraw3", "0005:0A12:0016.0003", "HID_ID=0005:00000A12:00000016\nHID_NAME=TAVRO\n", kGamepad);
        AddNode("hidraw1", "0003:046D:C077.0001", "HID_ID=0003:0000046D:0000C077\n", kMouse);
        // Ten bytes stop inside the first collection, so this node's descriptor fails to parse.
        AddNode("hidraw7", "0003:1234:5678.0009", "HID_ID=0003:00001234:00005678\n",
                Bytes(kGamepad.begin(), kGamepad.begin() + 10));  // cut descriptor: left out
        // A class entry with no device link and a name that is not hidraw; enumeration must skip
        // it.
        mkdir((m_strSys + "/class/hidraw/card0").c_str(), 0755);  // not a hidraw node

        m_options.strSysRoot = m_strSys;
        m_options.strDevRoot = m_root.Path() + "/dev";
        m_options.bUseUdev = false;
        // SOCK_SEQPACKET keeps each write a separate message, so one read on either side gets
        // exactly one report. A failed socketpair returns -1, the same as a failed open.
        m_options.fnOpenNode = [this](const std::string& strNode, HidOpenMode) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
                return -1;
            m_mapKernelSide[strNode].push_back(sv[1]);
            return sv[0];
        };
        m_pBackend = CreateHidLinuxBackend(m_options);
    }

    void TearDown() override
    {
        // The backend is destroyed first, before the kernel-side ends it is paired with are
        // closed.
        m_pBackend.reset();
        for (auto& entry : m_mapKernelSide)
            for (int fd : entry.second)
                close(fd);
    }

    void AddNode(const std::string& strNode, const std::string& strKernelName, const std::string& strUevent,
                 const Bytes& descriptor)
    {
        // Builds the tree the backend reads: devices/virtual/hid/<kernel name> holding uevent and
        // report_descriptor, and class/hidraw/<node>/device as a relative link three levels up to
        // the sys root and down to that folder. mkdir on a folder made by an earlier call just
        // fails, so nodes can be added one after another.
        const std::string strDevice = m_strSys + "/devices/virtual/hid/" + strKernelName;
        for (const std::string& dir : {m_strSys, m_strSys + "/devices", m_strSys + "/devices/virtual",
                                       m_strSys + "/devices/virtual/hid", strDevice, m_strSys + "/class",
                                       m_strSys + "/class/hidraw", m_strSys + "/class/hidraw/" + strNode})
            mkdir(dir.c_str(), 0755);
        std::ofstream(strDevice + "/uevent") << strUevent;
        std::ofstream(strDevice + "/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
        ASSERT_EQ(symlink(("../../../devices/virtual/hid/" + strKernelName).c_str(),
                          (m_strSys + "/class/hidraw/" + strNode + "/device").c_str()),
                  0);
    }

    TempFolder m_root;
    std::string m_strSys;
    HidLinuxOptions m_options;
    std::unique_ptr<IHidBackend> m_pBackend;
    std::map<std::string, std::vector<int>> m_mapKernelSide;
};

const char* const kInputPath = "hid#vid_0a12&pid_0016&col01#hidraw3&0005:0a12:0016.0003&0&0000#hidraw";
const char* const kCommandPath = "hid#vid_0a12&pid_0016&col02#hidraw3&0005:0a12:0016.0003&0&0001#hidraw";

TEST_F(HidLinuxBackendTest, EnumeratesEachTopLevelCollectionOfTheFakeTree)
{
    std::vector<HidInterfaceInfo> vec;
    std::string strError;
    ASSERT_TRUE(m_pBackend->Enumerate(vec, strError)) << strError;
    ASSERT_EQ(vec.size(), 4u);  // mouse, then the gamepad's three; the cut descriptor is left out

    // The kernel name's upper-case bus, vendor and product appear lower-cased in the path; the
    // mouse's 3 data bytes plus the ID byte give 4.
    EXPECT_EQ(vec[0].strPath, "hid#vid_046d&pid_c077&col01#hidraw1&0003:046d:c077.0001&0&0000#hidraw");
    EXPECT_EQ(vec[0].usInputReportByteLength, 4);
    struct Expect {
        const char* path;
        uint16_t page, usage, in, out;
    };
    // The standard pad collection here holds 2 axis bytes, so its length is 3 with the ID byte;
    // its col03 path carries index 0002.
    const Expect expected[] = {
        {kInputPath, 0xFF52, 0x41, 14, 0},
        {kCommandPath, 0xFF56, 0x45, 0, 4},
        {"hid#vid_0a12&pid_0016&col03#hidraw3&0005:0a12:0016.0003&0&0002#hidraw", 0x0001, 0x0005, 3, 0},
    };
    for (size_t i = 0; i < 3; ++i) {
        const HidInterfaceInfo& info = vec[i + 1];
        EXPECT_EQ(info.strPath, expected[i].path);
        EXPECT_EQ(info.usVendorID, 0x0A12);
        EXPECT_EQ(info.usProductID, 0x0016);
        EXPECT_EQ(info.usUsagePage, expected[i].page);
        EXPECT_EQ(info.usUsage, expected[i].usage);
        EXPECT_EQ(info.usInputReportByteLength, expected[i].in);
        EXPECT_EQ(info.usOutputReportByteLength, expected[i].out);
    }

    // A missing sys root makes Enumerate fail, empty the vector that held four entries, and leave
    // an error text.
    HidLinuxOptions missing = m_options;
    missing.strSysRoot = m_root.Path() + "/nowhere";
    EXPECT_FALSE(CreateHidLinuxBackend(missing)->Enumerate(vec, strError));
    EXPECT_TRUE(vec.empty());
    EXPECT_FALSE(strError.empty());
}

TEST_F(HidLinuxBackendTest, EachCollectionReadsAndWritesOnlyItsOwnReports)
{
    auto pInput = m_pBackend->Open(kInputPath, HidOpenMode{true, false});
    auto pCommand = m_pBackend->Open(kCommandPath, HidOpenMode{false, true});
    ASSERT_TRUE(pInput && pCommand);
    const std::string strNode = m_options.strDevRoot + "/hidraw3";
    // Each Open called the hook once, in order, so index 0 is the input collection's kernel side
    // and index 1 the command collection's.
    ASSERT_EQ(m_mapKernelSide[strNode].size(), 2u);
    const int kernelIn = m_mapKernelSide[strNode][0];
    const int kernelOut = m_mapKernelSide[strNode][1];

    const uint8_t padReport[] = {0x02, 0x11, 0x22};
    const uint8_t gamepadReport[] = {0x01, 0x05, 0x06, 0x07};  // shorter than the collection's 14
    // Report ID 2 belongs to the standard pad collection, not the input collection; it is written
    // first and must not come back from the input collection's read.
    ASSERT_EQ(write(kernelIn, padReport, sizeof(padReport)), 3);
    ASSERT_EQ(write(kernelIn, gamepadReport, sizeof(gamepadReport)), 4);

    uint8_t buffer[32];
    size_t n = 0;
    ASSERT_EQ(pInput->Read(buffer, sizeof(buffer), n, 5000), HidIoStatus::Ok);
    // The ID 1 report comes back padded with zeros to the collection's 14 bytes, and the next read
    // times out, so the ID 2 report was consumed without being delivered.
    ASSERT_EQ(n, 14u);
    EXPECT_EQ(Bytes(buffer, buffer + n), Bytes({0x01, 0x05, 0x06, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, 20), HidIoStatus::Timeout);
    // A buffer one byte shorter than the 14-byte report makes the read fail.
    EXPECT_EQ(pInput->Read(buffer, 13, n, 20), HidIoStatus::Failed);  // buffer shorter than a report

    const uint8_t command[] = {0x03, 0x83, 0x01, 0x00};
    // Report ID 3 with 3 data bytes matches the command collection's output length of 4, and the
    // bytes reach the kernel side unchanged.
    EXPECT_EQ(pCommand->Write(command, sizeof(command)), HidIoStatus::Ok);
    uint8_t received[16];
    ASSERT_EQ(read(kernelOut, received, sizeof(received)), 4);
    EXPECT_EQ(Bytes(received, received + 4), Bytes(command, command + 4));

    const uint8_t foreign[] = {0x01, 0x83, 0x01, 0x00};
    const uint8_t tooLong[] = {0x03, 1, 2, 3, 4};
    // ID 1 is not this collection's output report, and 5 bytes exceed its length of 4.
    EXPECT_EQ(pCommand->Write(foreign, sizeof(foreign)), HidIoStatus::Failed);
    EXPECT_EQ(pCommand->Write(tooLong, sizeof(tooLong)), HidIoStatus::Failed);
    EXPECT_EQ(pInput->Write(command, sizeof(command)), HidIoStatus::Failed);  // opened for reading only

    // a blocked read ends on Cancel, and a vanished node fails the read
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pInput->Cancel();
    });
    // A timeout of -1 sets no limit, so only the Cancel from the other thread, after 20 ms, ends
    // this read.
    EXPECT_EQ(pInput->Read(buffer, sizeof(buffer), n, -1), HidIoStatus::Cancelled);
    canceller.join();
    // Closing the command collection's kernel side makes the next write fail; popping it keeps
    // TearDown from closing it a second time.
    close(kernelOut);
    m_mapKernelSide[strNode].pop_back();
    EXPECT_EQ(pCommand->Write(command, sizeof(command)), HidIoStatus::Failed);
}

TEST_F(HidLinuxBackendTest, OpensOnlyPresentCollectionsOfItsOwnForm)
{
    // A mode that asks neither to read nor to write still opens the collection, and the check at
    // the end shows it did so without calling the hook.
    EXPECT_TRUE(m_pBackend->Open(kInputPath, HidOpenMode{}));
    // Refused: a serial that no longer matches hidraw3, another product ID, a fourth collection
    // the device lacks, an absent node, a node or backend that is not hidraw, and a raw device
    // path.
    const char* refused[] = {
        // hidraw3 now belongs to another device than the path says
        "hid#vid_0a12&pid_0016&col01#hidraw3&0005:0a12:0016.0004&0&0000#hidraw",
        "hid#vid_0a12&pid_0017&col01#hidraw3&0005:0a12:0016.0003&0&0000#hidraw",
        "hid#vid_0a12&pid_0016&col04#hidraw3&0005:0a12:0016.0003&0&0003#hidraw",
        "hid#vid_0a12&pid_0016&col01#hidraw9&0005:0a12:0016.0003&0&0000#hidraw",
        "hid#vid_0a12&pid_0016&col01#sim&0005:0a12:0016.0003&0&0000#hidraw",
        "hid#vid_0a12&pid_0016&col01#sim&serial&0&0000#sim",
        "/dev/hidraw3",
    };
    for (const char* sz : refused)
        EXPECT_FALSE(m_pBackend->Open(sz, HidOpenMode{true, false})) << sz;
    // Only the hook fills the map, so an empty map shows that no refused path got as far as
    // opening a node.
    EXPECT_TRUE(m_mapKernelSide.empty());  // no node was opened for any of them
}

TEST(HidOpenCharDevice, OpensCharacterDevicesOnly)
{
    TempFolder folder;
    const std::string strFifo = folder.Path() + "/fifo";
    const std::string strFile = folder.Path() + "/file";
    const std::string strLink = folder.Path() + "/link";
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    std::ofstream(strFile) << "report";
    ASSERT_EQ(symlink("/dev/null", strLink.c_str()), 0);
    // A fifo, a regular file, a symbolic link even to a character device, a directory and a
    // missing path are all refused.
    for (const std::string& s : {strFifo, strFile, strLink, folder.Path(), folder.Path() + "/missing"}) {
        const int fd = HidOpenCharDevice(s, HidOpenMode{true, false});
        EXPECT_LT(fd, 0) << s;
        if (fd >= 0)
            close(fd);
    }
    const int fd = HidOpenCharDevice("/dev/null", HidOpenMode{true, true});
    EXPECT_GE(fd, 0);
    if (fd >= 0) {
        // The descriptor opened on /dev/null must have close-on-exec set.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
}

}  // namespace
