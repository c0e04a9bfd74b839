#include "HidDevice.h"
#include "HidLinux.h"
#include "HidSim.h"

#include <cstdlib>
#include <map>
#include <mutex>

IHidBackend& HidBackend()
{
    static std::mutex s_mutex;
    // Kept until exit on purpose: monitor threads and open collections may use them to the end.
    static auto* s_pBackends = new std::map<std::string, IHidBackend*>();

    const char* szSim = std::getenv("TAVRO_HID_SIM");
    const std::string strKey = (szSim != nullptr && *szSim != '\0') ? std::string("sim:") + szSim : "hidraw";
    std::lock_guard<std::mutex> lock(s_mutex);
    IHidBackend*& pBackend = (*s_pBackends)[strKey];
    if (pBackend == nullptr) {
        pBackend = strKey == "hidraw" ? CreateHidLinuxBackend(HidLinuxOptions()).release()
                                      : CreateHidSimBackend(szSim).release();
    }
    return *pBackend;
}
