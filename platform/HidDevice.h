// HID collections: enumeration, opening, reading and writing reports.
//
// Every top-level collection of a HID device is an interface of its own with its own path.
// Paths look like
//     hid#vid_0a12&pid_0016&col02#<node>&<serial>&0&0001#<backend>
// where <serial> is shared by all collections of one physical device and the last field
// names the backend ("hidraw" or "sim"). Only paths of the active backend's own form are
// opened; anything else (a plain file, a FIFO, another backend's path) is refused.
//
// Report lengths count the report-ID byte, also for a collection without report IDs
// (whose byte 0 is then 0). A collection reads only its own input reports, each padded to
// its input report length.
//
// Backends.h chooses the backend: hidraw (linux/HidLinuxBackend.h) or a simulation folder (HidSim.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a top-level collection is for and how long its reports are.
struct HidCollectionUsage {
    uint16_t usUsagePage = 0;
    uint16_t usUsage = 0;
    uint16_t usInputReportByteLength = 0;
    uint16_t usOutputReportByteLength = 0;
    uint16_t usFeatureReportByteLength = 0;
};

// One collection as a backend lists it: its path, its device's identity and its usage.
struct HidInterfaceInfo : HidCollectionUsage {
    std::string strPath;
    uint16_t usVendorID = 0;
    uint16_t usProductID = 0;
    uint16_t usVersionNumber = 0;
};

enum class HidIoStatus {
    Ok,
    Timeout,
    Cancelled,  // Cancel() was called
    Failed,     // the device is gone or the transfer was refused
};

// One open collection. Read and Write may run on different threads at once; Cancel may be
// called from any thread and makes every pending and later Read return Cancelled.
class IHidDevice {
public:
    virtual ~IHidDevice() = default;
    virtual const HidInterfaceInfo& Info() const = 0;
    // Waits up to iTimeoutMs (negative: no limit) for one input report of this collection and
    // copies it, usInputReportByteLength bytes, into pBuffer. A buffer shorter than that fails.
    virtual HidIoStatus Read(uint8_t* pBuffer, size_t nBuffer, size_t& nTransferred, int iTimeoutMs) = 0;
    // Writes one output report, report ID first.
    virtual HidIoStatus Write(const uint8_t* pData, size_t nLength) = 0;
    virtual void Cancel() = 0;
};

struct HidOpenMode {
    bool bRead = false;
    bool bWrite = false;
};

class IHidBackend {
public:
    virtual ~IHidBackend() = default;
    // Every present collection, in a stable order. False when the walk itself failed
    // (strError then tells why and the list is empty); collections that cannot be described
    // are left out.
    virtual bool Enumerate(std::vector<HidInterfaceInfo>& vecOut, std::string& strError) = 0;
    // nullptr when the path is not of this backend's form, the collection is not present or
    // cannot be opened. A query open (neither read nor write) only describes the collection.
    virtual std::unique_ptr<IHidDevice> Open(const std::string& strPath, HidOpenMode mode) = 0;
    // Blocks until the set of collections may have changed, iTimeoutMs passed or Wake().
    virtual void WaitForChange(int iTimeoutMs) = 0;
    virtual void Wake() = 0;
};
