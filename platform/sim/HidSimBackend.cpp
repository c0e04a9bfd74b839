/*
 * Simulates HID devices with files: each device is a subfolder named by its serial, holding a text
 * device file of vendor, product, version and collection lines, plus per-collection colNN.in and
 * colNN.out files of length-prefixed records. CHidSimBackend lists and opens devices by loading
 * those files, and CHidSimDevice reads input records from the .in file and appends output reports
 * to the .out file. The HidSim* functions at the end are the other side: they write the device
 * file, push input, remove a device and read the output back. A device counts as present only
 * while its device file exists, so removing it makes open handles fail their next read or write.
 */
#include "HidSim.h"

#include "FdIo.h"
#include "HidPath.h"
#include "UniqueFd.h"
#include "Waker.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using tavro::platform::CUniqueFd;
using tavro::platform::CWaker;
using tavro::platform::OpenRegularFile;
using tavro::platform::ReadUpTo;
using tavro::platform::WriteAll;

namespace {

// Largest device file ReadSmallFile accepts.
constexpr size_t kMaxDescriptionSize = 4096;
// Collections are numbered from 1; HidSimAddDevice clears the .in and .out files of collections 1
// up to this count.
constexpr size_t kMaxCollections = 16;
// Read checks the .in file at this interval, and a short record still short after this long ends
// the input.
constexpr int kPollStepMs = 2;

std::string DeviceFolder(const std::string& strFolder, const std::string& strSerial)
{
    return strFolder + "/" + strSerial;
}

// Collection 3 with suffix "in" gives <folder>/<serial>/col03.in.
std::string CollectionFile(const std::string& strFolder, const std::string& strSerial, int iCollection,
                           const char* szSuffix)
{
    char szName[32];
    std::snprintf(szName, sizeof(szName), "/col%02d.%s", iCollection, szSuffix);
    return DeviceFolder(strFolder, strSerial) + szName;
}

// Fails for a file over kMaxDescriptionSize bytes, or one that yields fewer bytes than the size
// reported when it was opened.
bool ReadSmallFile(const std::string& strPath, std::string& strOut)
{
    off_t size = 0;
    CUniqueFd fd(OpenRegularFile(strPath, O_RDONLY, 0, &size));
    if (fd.Get() < 0 || size > static_cast<off_t>(kMaxDescriptionSize))
        return false;
    strOut.assign(static_cast<size_t>(size), '\0');
    return ReadUpTo(fd.Get(), strOut.data(), strOut.size()) == strOut.size();
}

// At most four hex digits of either case, so the value fits 16 bits and stoul cannot throw; "ffff"
// gives 65535.
bool ParseHex16(const std::string& s, uint16_t& value)
{
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    value = static_cast<uint16_t>(std::stoul(s, nullptr, 16));
    return true;
}

// Five digits can reach 99999, so the parsed value is checked against 65535 before it is narrowed.
bool ParseDec16(const std::string& s, uint16_t& value)
{
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long v = std::stoul(s);
    if (v > 0xFFFF)
        return false;
    value = static_cast<uint16_t>(v);
    return true;
}

// Reads the device file line by line, the first word picking the field; blank lines are skipped,
// while an unknown key, a key missing its values or a bad value fails the whole device. Vendor,
// product and at least one collection are required; version stays as in a default HidSimDevice
// when absent.
bool LoadDevice(const std::string& strFolder, const std::string& strSerial, HidSimDevice& device)
{
    std::string strText;
    if (!HidIsPathToken(strSerial) || !ReadSmallFile(DeviceFolder(strFolder, strSerial) + "/device", strText))
        return false;
    // Reset only after the file has been read, so a failed token check or an unreadable file
    // leaves the caller's device untouched.
    device = HidSimDevice();
    device.strSerial = strSerial;
    bool bVendor = false, bProduct = false;
    std::istringstream lines(strText);
    std::string strLine;
    while (std::getline(lines, strLine)) {
        std::istringstream words(strLine);
        std::string key;
        if (!(words >> key))
            continue;
        std::string a, b, c, d, e;
        if (key == "vendor" && words >> a) {
            bVendor = ParseHex16(a, device.usVendorID);
            if (!bVendor)
                return false;
        } else if (key == "product" && words >> a) {
            bProduct = ParseHex16(a, device.usProductID);
            if (!bProduct)
                return false;
        } else if (key == "version" && words >> a) {
            if (!ParseHex16(a, device.usVersionNumber))
                return false;
        } else if (key == "collection" && words >> a >> b >> c >> d >> e) {
            HidSimCollection col;
            if (!ParseHex16(a, col.usUsagePage) || !ParseHex16(b, col.usUsage) ||
                !ParseDec16(c, col.usInputReportByteLength) || !ParseDec16(d, col.usOutputReportByteLength) ||
                !ParseDec16(e, col.usFeatureReportByteLength) || device.vecCollections.size() >= kMaxCollections)
                return false;
            device.vecCollections.push_back(col);
        } else {
            return false;
        }
    }
    return bVendor && bProduct && !device.vecCollections.empty();
}

// All sim devices use "sim" as node and backend, which is what Open checks in a parsed path.
HidPathParts CollectionParts(const HidSimDevice& device, int iCollection)
{
    HidPathParts parts;
    parts.usVendorID = device.usVendorID;
    parts.usProductID = device.usProductID;
    parts.iCollection = iCollection;
    parts.strNode = "sim";
    parts.strSerial = device.strSerial;
    parts.strBackend = "sim";
    return parts;
}

// iCollection is 1-based: collection 1 is vecCollections[0], so callers keep it within 1 to the
// collection count.
HidInterfaceInfo MakeInfo(const HidSimDevice& device, int iCollection)
{
    return HidCollectionInfo(CollectionParts(device, iCollection), device.usVersionNumber,
                             device.vecCollections[static_cast<size_t>(iCollection - 1)]);
}

// One record is a two-byte little-endian length followed by the bytes: a 300-byte report gets the
// header 2C 01. Anything over 65535 bytes cannot be encoded and fails.
bool AppendRecord(const std::string& strFile, const uint8_t* pData, size_t nLength)
{
    if (nLength > 0xFFFF)
        return false;
    // O_APPEND puts each write at the current end of the file, and O_CREAT lets the first record
    // create it.
    CUniqueFd fd(OpenRegularFile(strFile, O_WRONLY | O_APPEND | O_CREAT, 0644));
    if (fd.Get() < 0)
        return false;
    std::vector<uint8_t> record(2 + nLength);
    record[0] = static_cast<uint8_t>(nLength & 0xFF);
    record[1] = static_cast<uint8_t>(nLength >> 8);
    if (nLength > 0)
        std::memcpy(record.data() + 2, pData, nLength);
    return WriteAll(fd.Get(), record.data(), record.size());
}

enum class RecordRead { None, Short, Whole };

// The record at offset of a .in or .out file: None when not a byte of it is there, Short when it
// promises more bytes than follow.
RecordRead ReadRecordAt(int fd, off_t offset, std::vector<uint8_t>& record)
{
    uint8_t header[2];
    const ssize_t nHeader = pread(fd, header, 2, offset);
    // pread returns 0 at end of file, so a reader at the end sees None; an error is treated the
    // same.
    if (nHeader <= 0)
        return RecordRead::None;
    if (nHeader != 2)
        return RecordRead::Short;
    // Little-endian: header bytes 2C 01 give n = 0x012C = 300.
    const size_t n = header[0] | (static_cast<size_t>(header[1]) << 8);
    record.resize(n);
    if (n > 0 && pread(fd, record.data(), n, offset + 2) != static_cast<ssize_t>(n))
        return RecordRead::Short;
    return RecordRead::Whole;
}

// One open collection of a sim device; it keeps its own offset into the .in file and a CWaker that
// Cancel signals to break a waiting Read.
class CHidSimDevice : public IHidDevice {
public:
    CHidSimDevice(std::string strFolder, std::string strSerial, int iCollection, HidInterfaceInfo info,
                  HidOpenMode mode)
        : m_strFolder(std::move(strFolder)), m_strSerial(std::move(strSerial)), m_iCollection(iCollection),
          m_info(std::move(info)), m_mode(mode)
    {
        // Reading starts at the .in file's current end, so input pushed before the open is not
        // replayed; a missing file starts at 0.
        if (mode.bRead) {
            struct stat st;
            const std::string strIn = CollectionFile(m_strFolder, m_strSerial, m_iCollection, "in");
            m_offset = stat(strIn.c_str(), &st) == 0 ? st.st_size : 0;
        }
    }

    const HidInterfaceInfo& Info() const override { return m_info; }

    // Takes the next record, waiting in steps of at most kPollStepMs until there is one or until
    // the deadline, a cancel, the device's removal or the end of input; a negative iTimeoutMs
    // waits without limit. Each report is returned as exactly usInputReportByteLength bytes, a
    // shorter record zero-padded.
    HidIoStatus Read(uint8_t* pBuffer, size_t nBuffer, size_t& nTransferred, int iTimeoutMs) override
    {
        nTransferred = 0;
        const size_t nLength = m_info.usInputReportByteLength;
        if (!m_mode.bRead || nLength == 0 || nBuffer < nLength)
            return HidIoStatus::Failed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        for (;;) {
            // The waker is tested here but not drained in this file, so after Cancel every later
            // Read also returns Cancelled.
            if (m_waker.IsSignalled())
                return HidIoStatus::Cancelled;
            if (!Present())
                return HidIoStatus::Failed;
            std::vector<uint8_t> record;
            const NextInput next = NextRecord(record);
            if (next == NextInput::End)
                return HidIoStatus::Failed;
            if (next == NextInput::Record) {
                // An empty record, or one longer than the input report, is skipped and the next
                // one is taken without waiting.
                if (record.size() > nLength || record.empty())
                    continue;  // not a report of this collection
                std::memset(pBuffer, 0, nLength);
                std::memcpy(pBuffer, record.data(), record.size());
                nTransferred = nLength;
                return HidIoStatus::Ok;
            }
            // Waits on the waker's descriptor instead of sleeping, so Cancel ends the wait at
            // once; with 1 ms left the wait is 1 ms, with 30 ms left it is kPollStepMs.
            int iWait = kPollStepMs;
            if (iTimeoutMs >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    return HidIoStatus::Timeout;
                iWait = static_cast<int>(std::min<long long>(left, kPollStepMs));
            }
            pollfd pfd{m_waker.Fd(), POLLIN, 0};
            poll(&pfd, 1, iWait);
        }
    }

    // A shorter report is zero-padded to usOutputReportByteLength, so every .out record has the
    // collection's full output length; a collection with output length 0 fails every write.
    HidIoStatus Write(const uint8_t* pData, size_t nLength) override
    {
        const size_t nReport = m_info.usOutputReportByteLength;
        if (!m_mode.bWrite || pData == nullptr || nLength == 0 || nLength > nReport || !Present())
            return HidIoStatus::Failed;
        std::vector<uint8_t> report(nReport, 0);
        std::memcpy(report.data(), pData, nLength);
        return AppendRecord(CollectionFile(m_strFolder, m_strSerial, m_iCollection, "out"), report.data(),
                            report.size())
                   ? HidIoStatus::Ok
                   : HidIoStatus::Failed;
    }

    void Cancel() override { m_waker.Signal(); }

private:
    // Presence is the existence of the device file: HidSimRemoveDevice unlinks only that file, so
    // open handles fail on their next Read or Write.
    bool Present() const
    {
        struct stat st;
        return stat((DeviceFolder(m_strFolder, m_strSerial) + "/device").c_str(), &st) == 0;
    }

    enum class NextInput { Record, Nothing, End };

    // Takes the next complete record of the .in file, if one is there. A .in that is not a
    // regular file, and a record that promises more bytes than follow, end the input.
    NextInput NextRecord(std::vector<uint8_t>& record)
    {
        // Once ended, input stays ended for this handle.
        if (m_bInputEnded)
            return NextInput::End;
        // Opened on first use, as the .in file may not exist until the first HidSimPushInput.
        if (m_in.Get() < 0) {
            const std::string strIn = CollectionFile(m_strFolder, m_strSerial, m_iCollection, "in");
            m_in = OpenRegularFile(strIn, O_RDONLY);
            if (m_in.Get() < 0) {
                struct stat st;
                // Nothing at the path means no input yet; anything there that OpenRegularFile
                // refused ends the input. lstat does not follow a symlink, so a symlink counts as
                // something there.
                m_bInputEnded = lstat(strIn.c_str(), &st) == 0;
                return m_bInputEnded ? NextInput::End : NextInput::Nothing;
            }
        }
        const RecordRead read = ReadRecordAt(m_in.Get(), m_offset, record);
        if (read == RecordRead::None)
            return NextInput::Nothing;
        if (read == RecordRead::Short) {
            // An append still under way is complete a poll step later; a record still short
            // then never will be.
            const auto now = std::chrono::steady_clock::now();
            // A short record first seen at offset 40 records the time; if a later call, at least
            // kPollStepMs on, still finds it short at 40, the input ends.
            if (m_offShort != m_offset) {
                m_offShort = m_offset;
                m_shortSince = now;
            } else if (now - m_shortSince >= std::chrono::milliseconds(kPollStepMs)) {
                m_bInputEnded = true;
                return NextInput::End;
            }
            return NextInput::Nothing;
        }
        // Moves past the two-byte header and the payload, and only for a whole record.
        m_offset += static_cast<off_t>(2 + record.size());
        return NextInput::Record;
    }

    const std::string m_strFolder;
    const std::string m_strSerial;
    const int m_iCollection;
    const HidInterfaceInfo m_info;
    const HidOpenMode m_mode;
    // The .in file, opened by the first NextRecord that finds it.
    CUniqueFd m_in;
    // Byte offset of the next unread record in the .in file.
    off_t m_offset = 0;
    off_t m_offShort = -1;  // where a short record was first seen
    // When the short record at m_offShort was first seen.
    std::chrono::steady_clock::time_point m_shortSince;
    // Set once input can never go on; every later NextRecord returns End.
    bool m_bInputEnded = false;
    // Signalled by Cancel and polled by Read.
    CWaker m_waker;
};

// Lists and opens sim devices from the folder; WaitForChange waits only for a short timer or a
// Wake and does not watch the folder.
class CHidSimBackend : public IHidBackend {
public:
    explicit CHidSimBackend(std::string strFolder) : m_strFolder(std::move(strFolder)) {}

    // Each entry whose name is a path token is tried as a device, in sorted name order; one whose
    // device file does not load is skipped, and each collection of a loaded device becomes one
    // interface. Only a folder that cannot be opened fails.
    bool Enumerate(std::vector<HidInterfaceInfo>& vecOut, std::string& strError) override
    {
        vecOut.clear();
        DIR* pDir = opendir(m_strFolder.c_str());
        if (pDir == nullptr) {
            strError = "cannot open the simulated device folder " + m_strFolder;
            return false;
        }
        std::vector<std::string> vecNames;
        while (dirent* pEntry = readdir(pDir)) {
            if (HidIsPathToken(pEntry->d_name))
                vecNames.emplace_back(pEntry->d_name);
        }
        closedir(pDir);
        std::sort(vecNames.begin(), vecNames.end());
        for (const std::string& strSerial : vecNames) {
            HidSimDevice device;
            if (!LoadDevice(m_strFolder, strSerial, device))
                continue;
            for (size_t i = 1; i <= device.vecCollections.size(); ++i)
                vecOut.push_back(MakeInfo(device, static_cast<int>(i)));
        }
        return true;
    }

    std::unique_ptr<IHidDevice> Open(const std::string& strPath, HidOpenMode mode) override
    {
        HidPathParts parts;
        HidSimDevice device;
        // The path must name the sim backend and node, and its device must load now;
        // HidPathNamesCollection then checks the path against the loaded device's serial, IDs and
        // collection count.
        if (!HidParsePath(strPath, parts) || parts.strBackend != "sim" || parts.strNode != "sim" ||
            !LoadDevice(m_strFolder, parts.strSerial, device))
            return nullptr;
        if (!HidPathNamesCollection(parts, device.strSerial, device.usVendorID, device.usProductID,
                                    device.vecCollections.size()))
            return nullptr;
        return std::make_unique<CHidSimDevice>(m_strFolder, parts.strSerial, parts.iCollection,
                                               MakeInfo(device, parts.iCollection), mode);
    }

    // Waits at most 20 ms whatever the timeout, so callers come back often enough to re-enumerate.
    // A Wake that comes before the wait is kept in m_bWake and ends the next wait at once.
    void WaitForChange(int iTimeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait_for(lock, std::chrono::milliseconds(std::min(iTimeoutMs, 20)), [this] { return m_bWake; });
        // Cleared after each wait, so one Wake ends one wait.
        m_bWake = false;
    }

    void Wake() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bWake = true;
        m_cv.notify_all();
    }

private:
    const std::string m_strFolder;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bWake = false;
};

}  // namespace

std::unique_ptr<IHidBackend> CreateHidSimBackend(const std::string& strFolder)
{
    return std::make_unique<CHidSimBackend>(strFolder);
}

// The path Open accepts for this collection, built from the same parts as MakeInfo.
std::string HidSimCollectionPath(const HidSimDevice& device, int iCollection)
{
    return HidFormatPath(CollectionParts(device, iCollection));
}

// Writes the device file, creating the device folder if needed. The .in and .out files of every
// possible collection are removed first, so a re-added device starts with no old input or output.
bool HidSimAddDevice(const std::string& strFolder, const HidSimDevice& device)
{
    if (!HidIsPathToken(device.strSerial) || device.vecCollections.empty() ||
        device.vecCollections.size() > kMaxCollections)
        return false;
    const std::string strDir = DeviceFolder(strFolder, device.strSerial);
    if (mkdir(strDir.c_str(), 0755) != 0 && errno != EEXIST)
        return false;
    for (size_t i = 1; i <= kMaxCollections; ++i) {
        unlink(CollectionFile(strFolder, device.strSerial, static_cast<int>(i), "in").c_str());
        unlink(CollectionFile(strFolder, device.strSerial, static_cast<int>(i), "out").c_str());
    }
    char szLine[96];
    std::string strText;
    // Hex fields are written as four lower-case digits, which ParseHex16 reads back.
    std::snprintf(szLine, sizeof(szLine), "vendor %04x\nproduct %04x\nversion %04x\n", device.usVendorID,
                  device.usProductID, device.usVersionNumber);
    strText += szLine;
    for (const HidSimCollection& col : device.vecCollections) {
        std::snprintf(szLine, sizeof(szLine), "collection %04x %04x %u %u %u\n", col.usUsagePage, col.usUsage,
                      col.usInputReportByteLength, col.usOutputReportByteLength, col.usFeatureReportByteLength);
        strText += szLine;
    }
    // The text is written to device.new and renamed over device, so a reader sees either the old
    // file or the whole new one.
    const std::string strTemp = strDir + "/device.new";
    {
        CUniqueFd fd(OpenRegularFile(strTemp, O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (fd.Get() < 0 || !WriteAll(fd.Get(), strText.data(), strText.size()))
            return false;
    }
    return rename(strTemp.c_str(), (strDir + "/device").c_str()) == 0;
}

// Only the device file is removed, which makes the device absent while its folder and record files
// stay; an already absent device fails.
bool HidSimRemoveDevice(const std::string& strFolder, const std::string& strSerial)
{
    return HidIsPathToken(strSerial) && unlink((DeviceFolder(strFolder, strSerial) + "/device").c_str()) == 0;
}

bool HidSimPushInput(const std::string& strFolder, const std::string& strSerial, int iCollection,
                     const std::vector<uint8_t>& vecReport)
{
    return HidIsPathToken(strSerial) && iCollection >= 1 && iCollection <= 99 &&
           AppendRecord(CollectionFile(strFolder, strSerial, iCollection, "in"), vecReport.data(), vecReport.size());
}

// Every whole record of the .out file from its start, in order; a missing file gives an empty list
// and a trailing short record is left out.
std::vector<std::vector<uint8_t>> HidSimReadOutput(const std::string& strFolder, const std::string& strSerial,
                                                   int iCollection)
{
    std::vector<std::vector<uint8_t>> out;
    if (!HidIsPathToken(strSerial) || iCollection < 1 || iCollection > 99)
        return out;
    CUniqueFd fd(OpenRegularFile(CollectionFile(strFolder, strSerial, iCollection, "out"), O_RDONLY));
    if (fd.Get() < 0)
        return out;
    off_t offset = 0;
    std::vector<uint8_t> record;
    while (ReadRecordAt(fd.Get(), offset, record) == RecordRead::Whole) {
        offset += static_cast<off_t>(2 + record.size());
        out.push_back(record);
    }
    return out;
}
