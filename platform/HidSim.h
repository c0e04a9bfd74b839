// Simulated HID devices, used by the tests and the demo: selected by TAVRO_HID_SIM=<folder>.
//
// Folder layout, one sub-folder per physical device, named by its serial ID
// (1 to 64 characters of a-z, 0-9, '.', '_', '-'):
//     <folder>/<serial>/device      description; the device is present while this file exists
//     <folder>/<serial>/colNN.in    input reports of collection NN (01, 02, ...), appended by the feeder
//     <folder>/<serial>/colNN.out   output reports written to collection NN, appended by the layer
// Each report in a .in or .out file is one record: its length as 2 bytes little-endian, then
// its bytes (report ID first). A reader delivers each .in record of its collection once,
// padded to the collection's input report length; longer records are skipped. A record that
// promises more bytes than follow ends the input: reads fail from then on, as after removal.
// Only regular files are read and written; a FIFO or anything else in a file's place is refused.
// The description is text, one item per line:
//     vendor 0a12
//     product 0016
//     version 0100
//     collection ff52 0041 14 0 0     usage page, usage (hex), input, output, feature lengths
// Arrival: write the description under another name and rename it to "device".
// Removal: delete "device" (open collections then fail their reads and writes).
// Collection paths: hid#vid_VVVV&pid_PPPP&colNN#sim&<serial>&0&<NN-1 as 4 hex digits>#sim
#pragma once

#include "HidDevice.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Usage page, usage, then the input, output and feature report lengths.
using HidSimCollection = HidCollectionUsage;

struct HidSimDevice {
    std::string strSerial;
    uint16_t usVendorID = 0;
    uint16_t usProductID = 0;
    uint16_t usVersionNumber = 0;
    std::vector<HidSimCollection> vecCollections;
};

std::unique_ptr<IHidBackend> CreateHidSimBackend(const std::string& strFolder);

// Feeder helpers (tests, demo). iCollection counts from 1.
bool HidSimAddDevice(const std::string& strFolder, const HidSimDevice& device);
bool HidSimRemoveDevice(const std::string& strFolder, const std::string& strSerial);
bool HidSimPushInput(const std::string& strFolder, const std::string& strSerial, int iCollection,
                     const std::vector<uint8_t>& vecReport);
std::vector<std::vector<uint8_t>> HidSimReadOutput(const std::string& strFolder, const std::string& strSerial,
                                                   int iCollection);
std::string HidSimCollectionPath(const HidSimDevice& device, int iCollection);
