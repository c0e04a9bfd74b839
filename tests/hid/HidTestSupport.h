// Temporary folders and waits shared by the HID tests.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <ftw.h>
#include <unistd.h>

class CTempFolder {
public:
    CTempFolder()
    {
        char szTemplate[] = "/tmp/tavro-hid-XXXXXX";
        const char* sz = mkdtemp(szTemplate);
        m_strPath = sz != nullptr ? sz : "";
    }
    ~CTempFolder()
    {
        if (!m_strPath.empty())
            nftw(m_strPath.c_str(), [](const char* p, const struct stat*, int, FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
};

// Polls fn until it holds or a generous limit passes (the machine may be loaded).
inline bool WaitFor(const std::function<bool()>& fn, int iLimitMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iLimitMs);
    while (!fn()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
