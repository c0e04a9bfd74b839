// Waits shared by the HID tests, and the shared temp folder.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "TempFolder.h"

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
