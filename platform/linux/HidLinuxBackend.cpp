/*
 * Finds and opens HID collections on Linux hidraw nodes. Enumerate lists the hidraw nodes under
 * the sysfs root in numeric order, Describe reads each node's device name, vendor and product ids
 * and report descriptor, and MakeInfo turns each top-level collection into one interface with its
 * own path. Open parses such a path, describes the node again and checks that the path still
 * matches. It then wraps the node in CHidrawDevice, which reads and writes only its own
 * collection's reports. The device and the backend each own a CWaker, so a blocked Read or
 * WaitForChange can be woken from another thread.
 */
#include "linux/HidLinuxBackend.h"

#include "FdIo.h"
#include "HidPath.h"
#include "HidReportDescriptor.h"
#include "UniqueFd.h"
#include "Waker.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

using tavro::platform::CUniqueFd;
using tavro::platform::CWaker;

namespace {

constexpr size_t kMaxRawReport = 4096;
constexpr size_t kMaxUeventSize = 8192;

bool ReadBounded(const std::string& strPath, size_t nMax, std::vector<uint8_t>& out)
{
    CUniqueFd fd(open(strPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return false;
    // Asks for one byte more than allowed, so an oversized file shows as got > nMax: with nMax
    // 8192, a full 8193-byte read is rejected.
    out.assign(nMax + 1, 0);
    size_t got = 0;
    if (!tavro::platform::ReadUpTo(fd.Get(), out.data(), out.size(), got) || got > nMax)
        return false;  // a read failed, or larger than anything we accept
    out.resize(got);
    return true;
}

bool IsHidrawName(const char* sz)
{
    // Accepts "hidraw" followed by 1 to 6 digits: "hidraw0" passes, "hidraw" and "hidraw1a" do
    // not.
    if (std::strncmp(sz, "hidraw", 6) != 0 || sz[6] == '\0' || std::strlen(sz) > 12)
        return false;
    for (const char* p = sz + 6; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
    }
    return true;
}

// What sysfs tells of one hidraw node.
struct NodeDescription {
    std::string strNode;    // hidrawN
    std::string strSerial;  // kernel device name, lower case
    uint16_t usVendorID = 0;
    uint16_t usProductID = 0;
    HidReportDescriptorInfo descriptor;
};

class CHidrawDevice : public IHidDevice {
public:
    // fd is -1 when the collection was opened with neither read nor write.
    CHidrawDevice(int fd, HidInterfaceInfo info, HidCollectionCaps caps, bool bUsesIDs, HidOpenMode mode)
        : m_fd(fd), m_info(std::move(info)), m_caps(std::move(caps)), m_bUsesIDs(bUsesIDs), m_mode(mode)
    {
    }

    const HidInterfaceInfo& Info() const override { return m_info; }

    HidIoStatus Read(uint8_t* pBuffer, size_t nBuffer, size_t& nTransferred, int iTimeoutMs) override
    {
        nTransferred = 0;
        const size_t nLength = m_info.usInputReportByteLength;
        // The buffer must hold a whole input report, and a collection with no input reports cannot
        // be read.
        if (!m_mode.bRead || m_fd.Get() < 0 || nLength == 0 || nBuffer < nLength)
            return HidIoStatus::Failed;
        // A negative timeout waits without limit; otherwise each poll gets the time left before
        // the deadline, clamped to 0..INT_MAX.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        uint8_t raw[kMaxRawReport + 1];
        for (;;) {
            int iWait = -1;
            if (iTimeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                iWait = static_cast<int>(std::max<long long>(0, std::min<long long>(left, INT_MAX)));
            }
            pollfd pfds[2] = {{m_waker.Fd(), POLLIN, 0}, {m_fd.Get(), POLLIN, 0}};
            const int rc = poll(pfds, 2, iWait);
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0)
                return HidIoStatus::Failed;
            // Checked before the timeout and the data, so a Cancel wins even when a report is
            // ready.
            if (pfds[0].revents & POLLIN)
                return HidIoStatus::Cancelled;
            if (rc == 0)
                return HidIoStatus::Timeout;
            if (pfds[1].revents & (POLLERR | POLLHUP | POLLNVAL))
                return HidIoStatus::Failed;
            // Each read gives one whole report: reads are never joined.
            const ssize_t n = read(m_fd.Get(), raw, sizeof(raw));
            // HidOpenCharDevice leaves the node non-blocking, so EAGAIN after poll just sends the
            // loop back to poll.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return HidIoStatus::Failed;
            // A report of another collection is dropped, and the loop keeps waiting under the same
            // deadline.
            if (TakeReport(raw, static_cast<size_t>(n), pBuffer, nLength)) {
                nTransferred = nLength;
                return HidIoStatus::Ok;
            }
        }
    }

    HidIoStatus Write(const uint8_t* pData, size_t nLength) override
    {
        const size_t nReport = m_info.usOutputReportByteLength;
        // A write may be shorter than the output report, but never empty or longer.
        if (!m_mode.bWrite || m_fd.Get() < 0 || pData == nullptr || nLength == 0 || nLength > nReport)
            return HidIoStatus::Failed;
        // The first byte is the report ID: one of this collection's output IDs, or 0 when the
        // device uses no IDs.
        if (m_bUsesIDs) {
            const auto& ids = m_caps.vecOutputReportIDs;
            if (std::find(ids.begin(), ids.end(), pData[0]) == ids.end())
                return HidIoStatus::Failed;  // another collection's report
        } else if (pData[0] != 0) {
            return HidIoStatus::Failed;
        }
        // Padded with zeros to the full output length: with a length of 9, a 3-byte write sends
        // those 3 bytes and 6 zeros.
        std::vector<uint8_t> report(nReport, 0);
        std::memcpy(report.data(), pData, nLength);
        // hidraw takes a report in one write; a part of one sent again would reach the device as
        // another report, so a short write fails.
        ssize_t n;
        do {
            n = write(m_fd.Get(), report.data(), report.size());
        } while (n < 0 && errno == EINTR);
        return n == static_cast<ssize_t>(report.size()) ? HidIoStatus::Ok : HidIoStatus::Failed;
    }

    // Wakes a Read blocked in another thread, which then returns Cancelled.
    void Cancel() override { m_waker.Signal(); }

private:
    // hidraw hands over every report of the node; this collection keeps its own.
    bool TakeReport(const uint8_t* raw, size_t n, uint8_t* pOut, size_t nLength) const
    {
        // With report IDs the raw report starts with its ID. It is kept only when that ID is one
        // of this collection's and the report fits.
        if (m_bUsesIDs) {
            const auto& ids = m_caps.vecInputReportIDs;
            if (n == 0 || n > nLength || std::find(ids.begin(), ids.end(), raw[0]) == ids.end())
                return false;
            std::memset(pOut, 0, nLength);
            std::memcpy(pOut, raw, n);
            return true;
        }
        // Without IDs a 0 byte goes in front, so the caller always finds an ID at pOut[0]. With
        // nLength 9, an 8-byte report fits and a 9-byte one does not.
        if (n + 1 > nLength)
            return false;
        std::memset(pOut, 0, nLength);
        std::memcpy(pOut + 1, raw, n);
        return true;
    }

    CUniqueFd m_fd;
    const HidInterfaceInfo m_info;
    const HidCollectionCaps m_caps;
    const bool m_bUsesIDs;
    const HidOpenMode m_mode;
    CWaker m_waker;
};

class CHidLinuxBackend : public IHidBackend {
public:
    explicit CHidLinuxBackend(HidLinuxOptions options) : m_options(std::move(options))
    {
        // Without a custom opener, nodes are opened through HidOpenCharDevice.
        if (!m_options.fnOpenNode)
            m_options.fnOpenNode = HidOpenCharDevice;
        if (m_options.bUseUdev)
            StartUdev();
    }

    ~CHidLinuxBackend() override
    {
        // The monitor is released before the udev context it came from.
        if (m_pMonitor != nullptr)
            udev_monitor_unref(m_pMonitor);
        if (m_pUdev != nullptr)
            udev_unref(m_pUdev);
    }

    bool Enumerate(std::vector<HidInterfaceInfo>& vecOut, std::string& strError) override
    {
        vecOut.clear();
        const std::string strClass = m_options.strSysRoot + "/class/hidraw";
        DIR* pDir = opendir(strClass.c_str());
        if (pDir == nullptr) {
            strError = "cannot open " + strClass;
            return false;
        }
        // Sorted by the number after "hidraw", so hidraw2 comes before hidraw10.
        std::vector<std::pair<long, std::string>> vecNodes;
        while (dirent* pEntry = readdir(pDir)) {
            if (IsHidrawName(pEntry->d_name))
                vecNodes.emplace_back(std::strtol(pEntry->d_name + 6, nullptr, 10), pEntry->d_name);
        }
        closedir(pDir);
        std::sort(vecNodes.begin(), vecNodes.end());
        for (const auto& node : vecNodes) {
            NodeDescription desc;
            // A node that cannot be fully described is skipped rather than failing the whole list.
            if (!Describe(node.second, desc))
                continue;
            // Collections are numbered from 1 in descriptor order.
            for (size_t i = 0; i < desc.descriptor.vecCollections.size(); ++i)
                vecOut.push_back(MakeInfo(desc, static_cast<int>(i + 1)));
        }
        return true;
    }

    std::unique_ptr<IHidDevice> Open(const std::string& strPath, HidOpenMode mode) override
    {
        HidPathParts parts;
        NodeDescription desc;
        if (!HidParsePath(strPath, parts) || parts.strBackend != "hidraw" || !IsHidrawName(parts.strNode.c_str()) ||
            !Describe(parts.strNode, desc))
            return nullptr;
        // hidrawN may have been handed to another device since the path was made
        if (!HidPathNamesCollection(parts, desc.strSerial, desc.usVendorID, desc.usProductID,
                                    desc.descriptor.vecCollections.size()))
            return nullptr;
        int fd = -1;
        // Without read or write no descriptor is opened, but Info still works.
        if (mode.bRead || mode.bWrite) {
            fd = m_options.fnOpenNode(m_options.strDevRoot + "/" + parts.strNode, mode);
            if (fd < 0)
                return nullptr;
        }
        return std::make_unique<CHidrawDevice>(
            fd, MakeInfo(desc, parts.iCollection),
            desc.descriptor.vecCollections[static_cast<size_t>(parts.iCollection - 1)], desc.descriptor.bUsesReportIDs,
            mode);
    }

    void WaitForChange(int iTimeoutMs) override
    {
        // poll ignores a negative fd, so without a monitor only the waker or the time ends the
        // wait.
        pollfd pfds[2] = {{m_waker.Fd(), POLLIN, 0}, {-1, POLLIN, 0}};
        if (m_pMonitor != nullptr)
            pfds[1].fd = udev_monitor_get_fd(m_pMonitor);
        // Waits for the shorter of the timeout and iRescanMs, so a caller that rescans after each
        // return notices changes even without udev. A negative value wins the min and waits
        // without limit.
        poll(pfds, 2, std::min(iTimeoutMs, m_options.iRescanMs));
        // Drained on every return, so an old Wake does not cut the next wait short.
        m_waker.Drain();
        if (m_pMonitor != nullptr && (pfds[1].revents & POLLIN)) {
            // Events only wake the caller; they are read and dropped until the non-blocking
            // monitor is empty.
            while (udev_device* pDevice = udev_monitor_receive_device(m_pMonitor))
                udev_device_unref(pDevice);
        }
    }

    void Wake() override { m_waker.Signal(); }

private:
    void StartUdev()
    {
        // Any failure here leaves m_pMonitor null, and WaitForChange then relies on the rescan
        // interval alone.
        m_pUdev = udev_new();
        if (m_pUdev == nullptr)
            return;
        m_pMonitor = udev_monitor_new_from_netlink(m_pUdev, "udev");
        if (m_pMonitor == nullptr)
            return;
        if (udev_monitor_filter_add_match_subsystem_devtype(m_pMonitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_pMonitor) < 0) {
            udev_monitor_unref(m_pMonitor);
            m_pMonitor = nullptr;
            return;
        }
        const int fd = udev_monitor_get_fd(m_pMonitor);
        // Non-blocking, so the drain loop in WaitForChange stops once no event is left.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    bool Describe(const std::string& strNode, NodeDescription& desc) const
    {
        const std::string strDevice = m_options.strSysRoot + "/class/hidraw/" + strNode + "/device";
        char szReal[PATH_MAX];
        // The device link resolves to the kernel device's directory. Its last path component, in
        // lower case, becomes the serial and must be a valid path token.
        if (realpath(strDevice.c_str(), szReal) == nullptr)
            return false;
        const char* pSlash = std::strrchr(szReal, '/');
        desc.strNode = strNode;
        desc.strSerial = HidLowerCase(pSlash != nullptr ? pSlash + 1 : szReal);
        if (!HidIsPathToken(desc.strSerial))
            return false;

        std::vector<uint8_t> vecUevent;
        if (!ReadBounded(strDevice + "/uevent", kMaxUeventSize, vecUevent))
            return false;
        const std::string strUevent(vecUevent.begin(), vecUevent.end());
        const size_t pos = strUevent.find("HID_ID=");
        unsigned bus = 0, vendor = 0, product = 0;
        // The bus field is read and dropped: "HID_ID=0003:00001234:00005678" gives vendor 0x1234
        // and product 0x5678. Values above 16 bits are rejected.
        if (pos == std::string::npos ||
            std::sscanf(strUevent.c_str() + pos, "HID_ID=%x:%x:%x", &bus, &vendor, &product) != 3 ||
            vendor > 0xFFFF || product > 0xFFFF)
            return false;
        desc.usVendorID = static_cast<uint16_t>(vendor);
        desc.usProductID = static_cast<uint16_t>(product);

        std::vector<uint8_t> vecDescriptor;
        std::string strError;
        // The descriptor is read up to kHidMaxDescriptorSize and parsed, and a node with more than
        // 99 collections is refused.
        return ReadBounded(strDevice + "/report_descriptor", kHidMaxDescriptorSize, vecDescriptor) &&
               ParseHidReportDescriptor(vecDescriptor.data(), vecDescriptor.size(), desc.descriptor, strError) &&
               desc.descriptor.vecCollections.size() <= 99;
    }

    static HidInterfaceInfo MakeInfo(const NodeDescription& desc, int iCollection)
    {
        HidPathParts parts;
        parts.usVendorID = desc.usVendorID;
        parts.usProductID = desc.usProductID;
        parts.iCollection = iCollection;
        parts.strNode = desc.strNode;
        parts.strSerial = desc.strSerial;
        parts.strBackend = "hidraw";
        // iCollection counts from 1, so collection 1 is element 0.
        return HidCollectionInfo(parts, 0, desc.descriptor.vecCollections[static_cast<size_t>(iCollection - 1)]);
    }

    HidLinuxOptions m_options;
    udev* m_pUdev = nullptr;
    udev_monitor* m_pMonitor = nullptr;
    CWaker m_waker;
};

}  // namespace

int HidOpenCharDevice(const std::string& strNode, HidOpenMode mode)
{
    // Read and write gives O_RDWR, write alone O_WRONLY, and anything else O_RDONLY.
    const int flags = (mode.bRead && mode.bWrite) ? O_RDWR : (mode.bWrite ? O_WRONLY : O_RDONLY);
    struct stat st;
    // lstat does not follow links, so a symbolic link or any node that is not a character device
    // is refused before opening.
    if (lstat(strNode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return -1;
    // O_NONBLOCK: a node swapped for a FIFO after the check must not block the open
    const int fd = open(strNode.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return -1;
    // The opened descriptor is checked again, since the path may have changed between lstat and
    // open.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        close(fd);
        return -1;
    }
    // The descriptor stays non-blocking, which is why Read handles EAGAIN.
    return fd;
}

std::unique_ptr<IHidBackend> CreateHidLinuxBackend(const HidLinuxOptions& options)
{
    return std::make_unique<CHidLinuxBackend>(options);
}
