// Which backends this process uses, decided here alone: the simulated ones when the environment
// names a folder (TAVRO_BT_SIM for the Bluetooth sockets and inquiry, TAVRO_HID_SIM for the HID
// collections), else the system's (RFCOMM, BlueZ over D-Bus, hidraw). The Bluetooth pair is
// chosen once per manager run (ChooseBtBackends) and handed down to the discovery and its
// connections; a process which changes the variable between runs (a test) gets the backend of
// the folder then in force.
//
// Defined here, inline, so that each deliverable carries only the backends it creates: the HID
// library no Bluetooth, the manager library no HID.
#pragma once

#include "BtInquiry.h"
#include "BtSocket.h"
#include "HidDevice.h"
#include "HidSim.h"
#include "linux/BtInquiryBlueZ.h"
#include "linux/BtRfcommSocket.h"
#include "linux/HidLinuxBackend.h"
#include "sim/BtInquirySim.h"
#include "sim/BtSimSocket.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tavro::platform {

inline constexpr const char* kBtSimEnv = "TAVRO_BT_SIM";
inline constexpr const char* kHidSimEnv = "TAVRO_HID_SIM";

// The folder a simulation variable names, or "" when the real stack is used.
inline std::string SimFolder(const char* szVariable)
{
    const char* szFolder = std::getenv(szVariable);
    return szFolder != nullptr ? std::string(szFolder) : std::string();
}

inline std::string BtSimFolder()
{
    return SimFolder(kBtSimEnv);
}

// The Bluetooth backends of one manager run: where its connections' sockets and its inquiries
// come from.
struct BtBackends {
    BtSocketFactory fnSocket;
    BtInquiryFactory fnInquiry;
};

inline BtBackends ChooseBtBackends()
{
    const std::string strFolder = BtSimFolder();
    if (!strFolder.empty()) {
        return {[strFolder](BtError* peError, int* piErrno) { return CreateBtSocketSim(strFolder, peError, piErrno); },
                [strFolder] { return CreateBtInquirySim(strFolder); }};
    }
    return {[](BtError* peError, int* piErrno) { return CreateBtSocketRfcomm(peError, piErrno); },
            [] { return CreateBtInquiryBlueZ(std::string(), kBtFreshDiscoveryTime); }};
}

// One socket or inquiry of the backend in force, for a caller without a manager run.
inline std::unique_ptr<CBtSocket> CreateBtSocket(BtError* peError = nullptr, int* piErrno = nullptr)
{
    return ChooseBtBackends().fnSocket(peError, piErrno);
}

inline std::unique_ptr<CBtInquiry> CreateBtInquiry()
{
    return ChooseBtBackends().fnInquiry();
}

} // namespace tavro::platform

// The HID backend in force. Each backend is made once per folder and lives until exit on
// purpose: monitor threads and open collections may use it to the end.
inline IHidBackend& HidBackend()
{
    static std::mutex s_mutex;
    static auto* s_pBackends = new std::map<std::string, IHidBackend*>();

    const std::string strFolder = tavro::platform::SimFolder(tavro::platform::kHidSimEnv);
    const std::string strKey = strFolder.empty() ? std::string("hidraw") : "sim:" + strFolder;
    std::lock_guard<std::mutex> lock(s_mutex);
    IHidBackend*& pBackend = (*s_pBackends)[strKey];
    if (pBackend == nullptr) {
        pBackend = strFolder.empty() ? CreateHidLinuxBackend(HidLinuxOptions()).release()
                                     : CreateHidSimBackend(strFolder).release();
    }
    return *pBackend;
}
