// Lap times of the guest programs.
#pragma once

#include <chrono>
#include <cstdio>

namespace rig {

// Prints how long each step took, for the suite's own timing record.
class CStopwatch {
public:
    void Lap(const char* what)
    {
        const auto now = std::chrono::steady_clock::now();
        std::printf("timing: %-50s %7.2f s (total %7.2f s)\n", what,
                    std::chrono::duration<double>(now - m_lap).count(),
                    std::chrono::duration<double>(now - m_start).count());
        std::fflush(stdout);
        m_lap = now;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point m_lap = m_start;
};

}  // namespace rig
