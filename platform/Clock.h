#pragma once

#include <cstdint>

namespace tavro::platform {

// Broken-down local time, field for field what the trace stamps and the date check read.
struct LocalTime {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;      // 1..12
    uint16_t wDayOfWeek = 0;  // 0 = Sunday
    uint16_t wDay = 0;        // 1..31
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;
};

// Source of time for the whole deliverable. Tests install their own to step dates and seconds.
class IClock {
public:
    virtual ~IClock() = default;
    // Whole seconds of a clock that never steps backwards; never 0, so 0 can mean "not armed".
    virtual int64_t MonotonicSeconds() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual int64_t WallSeconds() = 0;
    virtual LocalTime LocalNow() = 0;
};

// The clock in force: the system's unless a test installed another.
IClock& GetClock();

// Installs pClock (not owned) for every caller; nullptr restores the system clock.
// The clock must outlive its installation.
void SetClock(IClock* pClock);

// The system's clocks, whatever is installed.
IClock& SystemClock();

} // namespace tavro::platform
