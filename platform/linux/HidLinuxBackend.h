// hidraw backend. A hidraw node carries all top-level collections of one device; the layer
// parses the node's report descriptor (platform/HidReportDescriptor.h) and gives each
// collection its own path:
//     hid#vid_VVVV&pid_PPPP&colNN#hidrawN&<kernel device name>&0&<NN-1 as 4 hex digits>#hidraw
// The kernel device name (e.g. 0005:0a12:0016.0003, lower case) is the serial ID. A path is
// opened only when hidrawN still belongs to that device and its node is a character device.
#pragma once

#include "HidDevice.h"

#include <functional>
#include <memory>
#include <string>

struct HidLinuxOptions {
    std::string strSysRoot = "/sys";  // reads <root>/class/hidraw/hidrawN/device/...
    std::string strDevRoot = "/dev";  // opens <root>/hidrawN
    bool bUseUdev = true;             // hot-plug from a udev monitor; else rescans only
    int iRescanMs = 2000;             // longest wait between rescans while monitoring
    // Opens a node; returns an fd or -1. Empty: HidOpenCharDevice.
    std::function<int(const std::string& strNode, HidOpenMode mode)> fnOpenNode;
};

std::unique_ptr<IHidBackend> CreateHidLinuxBackend(const HidLinuxOptions& options);

// Opens strNode non-blocking and close-on-exec only when it is a character device.
int HidOpenCharDevice(const std::string& strNode, HidOpenMode mode);
