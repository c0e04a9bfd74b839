// HID collections as the library sees them: records, enumeration, the finder, the serial ID
// and the identities of the gamepad's collections.
#pragma once

#include "HidDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr uint16_t TAVRO_VENDOR_ID = 0x0A12;
constexpr uint16_t TAVRO_PRODUCT_ID = 0x0016;
constexpr uint16_t TAVRO_INPUT_USAGE_PAGE = 0xFF52;
constexpr uint16_t TAVRO_INPUT_USAGE = 0x41;
constexpr uint16_t TAVRO_COMMAND_USAGE_PAGE = 0xFF56;
constexpr uint16_t TAVRO_COMMAND_USAGE = 0x45;
constexpr uint16_t TAVRO_INPUT_REPORT_LENGTH = 14;
constexpr uint16_t XINPUT_VENDOR_ID = 0x045E;
constexpr uint16_t XINPUT_PRODUCT_ID = 0x02E0;
constexpr uint16_t XINPUT_USAGE_PAGE = 0x0001;
constexpr uint16_t XINPUT_USAGE = 0x0005;
constexpr uint16_t HID_ANY_USAGE_PAGE = 0xFFFF;

struct HidAttributes {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    uint16_t VersionNumber = 0;
};

// One collection. The open collection and the buffers are released by CloseHidDeviceRecord
// and, at the latest, with the record.
struct HidDeviceRecord {
    std::string strDevicePath;
    std::unique_ptr<IHidDevice> hDevice;
    bool bOpenedForRead = false;
    bool bOpenedForWrite = false;
    bool bOpenedOverlapped = false;
    bool bOpenedExclusive = false;
    HidCollectionUsage stCaps;
    HidAttributes stAttributes;
    std::vector<uint8_t> pInputReportBuffer;
    std::vector<uint8_t> pOutputReportBuffer;
    std::vector<uint8_t> pFeatureReportBuffer;
};

using HidDeviceList = std::vector<std::unique_ptr<HidDeviceRecord>>;

bool EnumerateHidDevices(HidDeviceList& listHIDDevices, std::string& szStatus);
void ClearHidDevices(HidDeviceList& listHIDDevices);
void InitHidDeviceRecord(HidDeviceRecord* pRecord);
bool OpenHidDevice(const std::string& szDevPath, bool bRead, bool bWrite, bool bOverlapped, bool bExclusive,
                   HidDeviceRecord* pRecord);
bool LoadHidDeviceCaps(HidDeviceRecord* pRecord);
void CloseHidDeviceRecord(HidDeviceRecord* pRecord);
std::string FindHidDevice(HidDeviceList& list, std::string& szStatus, unsigned short usVendorID,
                          unsigned short usProductID, unsigned short usUsagePage, unsigned short usUsage,
                          const char* szSerialID, unsigned short usInputReportLength);
bool ParseHidDevicePath(const std::string& szDevicePath, std::string& szSerialID);
bool ExtractSerialID(const std::string& szInstance, std::string& szSerialID);

bool IsTAVROHidCollection(const char* szPath);
bool IsXInputHidCollection(const char* szPath);
// Paths of the present gamepad input collections, in enumeration order.
std::vector<std::string> ListTAVROInputCollections();
