/*
 * Builds and searches lists of open HID collection records through the HID backend.
 * EnumerateHidDevices opens every interface with no read or write access, only to read its IDs,
 * usage and report lengths. FindHidDevice re-enumerates into the caller's list and returns the
 * first path that passes its filters, leaving the list for the caller to clear. Serial IDs are cut
 * from the instance part of a lowercased path, and the same parse is used both to pick a device
 * and to compare against it.
 */
#include "HidDeviceRecord.h"

#include "Backends.h"
#include "HidPath.h"

#include <algorithm>

// Returns true even when nothing is found; only a failed backend enumeration returns false.
bool EnumerateHidDevices(HidDeviceList& listHIDDevices, std::string& szStatus)
{
    // Earlier records are closed first, so the list holds only this enumeration.
    ClearHidDevices(listHIDDevices);
    std::vector<HidInterfaceInfo> vecInterfaces;
    std::string strError;
    if (!HidBackend().Enumerate(vecInterfaces, strError)) {
        szStatus = "SetupDiGetClassDevs fail!";
        return false;
    }
    for (const HidInterfaceInfo& info : vecInterfaces) {
        auto pRecord = std::make_unique<HidDeviceRecord>();
        // Interfaces that fail to open are left out without any status.
        if (OpenHidDevice(info.strPath, false, false, false, false, pRecord.get()))
            listHIDDevices.push_back(std::move(pRecord));
    }
    return true;
}

void ClearHidDevices(HidDeviceList& listHIDDevices)
{
    for (auto& pRecord : listHIDDevices)
        CloseHidDeviceRecord(pRecord.get());
    listHIDDevices.clear();
}

// Resets every field except the path; assigning a fresh record also releases any open device.
void InitHidDeviceRecord(HidDeviceRecord* pRecord)
{
    std::string strPath = std::move(pRecord->strDevicePath);
    *pRecord = HidDeviceRecord();
    pRecord->strDevicePath = std::move(strPath);
}

bool OpenHidDevice(const std::string& szDevPath, bool bRead, bool bWrite, bool bOverlapped, bool bExclusive,
                   HidDeviceRecord* pRecord)
{
    // Empty and one-character paths fail here, so an empty find result can never be opened.
    if (szDevPath.size() < 2)
        return false;
    pRecord->strDevicePath = szDevPath;
    HidOpenMode mode;
    mode.bRead = bRead;
    mode.bWrite = bWrite;
    // Only read and write access reach the backend; the overlapped and exclusive flags are only
    // recorded.
    pRecord->hDevice = HidBackend().Open(szDevPath, mode);
    if (!pRecord->hDevice) {
        // On failure the record is closed but keeps the path.
        CloseHidDeviceRecord(pRecord);
        return false;
    }
    pRecord->bOpenedForRead = bRead;
    pRecord->bOpenedForWrite = bWrite;
    pRecord->bOpenedOverlapped = bOverlapped;
    pRecord->bOpenedExclusive = bExclusive;
    const HidInterfaceInfo& info = pRecord->hDevice->Info();
    pRecord->stAttributes.VendorID = info.usVendorID;
    pRecord->stAttributes.ProductID = info.usProductID;
    pRecord->stAttributes.VersionNumber = info.usVersionNumber;
    pRecord->stCaps = info;
    if (!LoadHidDeviceCaps(pRecord)) {
        CloseHidDeviceRecord(pRecord);
        return false;
    }
    return true;
}

// Sizes each buffer to its report length and fills it with zeros; a length of 0 gives an empty
// buffer. It never fails.
bool LoadHidDeviceCaps(HidDeviceRecord* pRecord)
{
    pRecord->pInputReportBuffer.assign(pRecord->stCaps.usInputReportByteLength, 0);
    pRecord->pOutputReportBuffer.assign(pRecord->stCaps.usOutputReportByteLength, 0);
    pRecord->pFeatureReportBuffer.assign(pRecord->stCaps.usFeatureReportByteLength, 0);
    return true;
}

// Swapping with empty vectors frees the buffers' memory, which clear would keep. The path, caps
// and attributes stay as they were.
void CloseHidDeviceRecord(HidDeviceRecord* pRecord)
{
    pRecord->hDevice.reset();
    std::vector<uint8_t>().swap(pRecord->pInputReportBuffer);
    std::vector<uint8_t>().swap(pRecord->pOutputReportBuffer);
    std::vector<uint8_t>().swap(pRecord->pFeatureReportBuffer);
}

// Filters in this order: an open handle; vendor and product; usage page and usage unless
// usUsagePage is HID_ANY_USAGE_PAGE; input report length unless usInputReportLength is 0; serial
// unless szSerialID is null. The first match in enumeration order wins.
std::string FindHidDevice(HidDeviceList& list, std::string& szStatus, unsigned short usVendorID,
                          unsigned short usProductID, unsigned short usUsagePage, unsigned short usUsage,
                          const char* szSerialID, unsigned short usInputReportLength)
{
    if (!EnumerateHidDevices(list, szStatus))
        return "";
    for (const auto& pRecord : list) {
        if (!pRecord->hDevice || pRecord->stAttributes.VendorID != usVendorID ||
            pRecord->stAttributes.ProductID != usProductID)
            continue;
        if (usUsagePage != HID_ANY_USAGE_PAGE &&
            (pRecord->stCaps.usUsagePage != usUsagePage || pRecord->stCaps.usUsage != usUsage))
            continue;
        if (usInputReportLength != 0 && pRecord->stCaps.usInputReportByteLength != usInputReportLength)
            continue;
        if (szSerialID != nullptr) {
            std::string strSerial;
            if (!ParseHidDevicePath(pRecord->strDevicePath, strSerial) || strSerial != szSerialID)
                continue;
        }
        return pRecord->strDevicePath;
    }
    // Overwrites any earlier status; an enumeration failure keeps its own message instead.
    szStatus = "Device find fail!";
    return "";
}

// Example: for the path hid#aaa#1&xyz&0#bbb, the text after hid# up to the next # is skipped,
// 1&xyz&0 is taken as the instance, and its serial is xyz. Lowercasing first makes both the marker
// search and the serial case-insensitive.
bool ParseHidDevicePath(const std::string& szDevicePath, std::string& szSerialID)
{
    const std::string strPath = HidLowerCase(szDevicePath);
    const size_t posHid = strPath.find("hid#");
    if (posHid == std::string::npos)
        return false;
    const size_t posFirst = strPath.find('#', posHid + 4);
    if (posFirst == std::string::npos)
        return false;
    const size_t posSecond = strPath.find('#', posFirst + 1);
    if (posSecond == std::string::npos)
        return false;
    return ExtractSerialID(strPath.substr(posFirst + 1, posSecond - posFirst - 1), szSerialID);
}

// Takes the text between the first two '&'. With fewer than two it fails and leaves szSerialID
// unchanged.
bool ExtractSerialID(const std::string& szInstance, std::string& szSerialID)
{
    const size_t posFirst = szInstance.find('&');
    if (posFirst == std::string::npos)
        return false;
    const size_t posSecond = szInstance.find('&', posFirst + 1);
    if (posSecond == std::string::npos)
        return false;
    szSerialID = szInstance.substr(posFirst + 1, posSecond - posFirst - 1);
    return true;
}

namespace {

// A null path is refused before any open. The opened record is released when the caller's local
// record goes out of scope.
bool QueryCollection(const char* szPath, HidDeviceRecord& record)
{
    return szPath != nullptr && OpenHidDevice(szPath, false, false, false, false, &record);
}

bool IsGamepadInput(const HidDeviceRecord& record)
{
    return record.stCaps.usUsagePage == TAVRO_INPUT_USAGE_PAGE && record.stCaps.usUsage == TAVRO_INPUT_USAGE;
}

bool IsGamepad(const HidDeviceRecord& record)
{
    return record.hDevice && record.stAttributes.VendorID == TAVRO_VENDOR_ID &&
           record.stAttributes.ProductID == TAVRO_PRODUCT_ID;
}

}  // namespace

// True for either the gamepad's input collection or its command collection.
bool IsTAVROHidCollection(const char* szPath)
{
    HidDeviceRecord record;
    if (!QueryCollection(szPath, record) || !IsGamepad(record))
        return false;
    return IsGamepadInput(record) ||
           (record.stCaps.usUsagePage == TAVRO_COMMAND_USAGE_PAGE && record.stCaps.usUsage == TAVRO_COMMAND_USAGE);
}

bool IsXInputHidCollection(const char* szPath)
{
    HidDeviceRecord record;
    return QueryCollection(szPath, record) && record.stAttributes.VendorID == XINPUT_VENDOR_ID &&
           record.stAttributes.ProductID == XINPUT_PRODUCT_ID && record.stCaps.usUsagePage == XINPUT_USAGE_PAGE &&
           record.stCaps.usUsage == XINPUT_USAGE;
}

// Unlike the search behind an empty Init path, any input report length is accepted here.
std::vector<std::string> ListTAVROInputCollections()
{
    std::vector<std::string> vecPaths;
    HidDeviceList list;
    std::string strStatus;
    if (!EnumerateHidDevices(list, strStatus))
        return vecPaths;
    for (const auto& pRecord : list) {
        if (IsGamepad(*pRecord) && IsGamepadInput(*pRecord))
            vecPaths.push_back(pRecord->strDevicePath);
    }
    ClearHidDevices(list);
    return vecPaths;
}
