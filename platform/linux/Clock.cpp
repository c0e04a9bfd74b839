/*
 * Supplies the system clock and a process-wide switch for it. GetClock returns the clock installed
 * with SetClock, or the system clock when none is installed, so time can be replaced without
 * touching callers.
 */
#include "Clock.h"

#include <atomic>
#include <ctime>

namespace tavro::platform {
namespace {

class CSystemClock final : public IClock {
public:
    int64_t MonotonicSeconds() override
    {
        timespec ts{};
        ::clock_gettime(CLOCK_MONOTONIC, &ts);
        // Shifted by one so that a freshly booted machine never yields 0.
        return static_cast<int64_t>(ts.tv_sec) + 1;
    }

    int64_t WallSeconds() override { return static_cast<int64_t>(::time(nullptr)); }

    LocalTime LocalNow() override
    {
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        time_t now = ts.tv_sec;
        struct tm tmLocal {};
        ::localtime_r(&now, &tmLocal);
        LocalTime lt;
        // struct tm counts years from 1900 and months from 0.
        lt.wYear = static_cast<uint16_t>(tmLocal.tm_year + 1900);
        lt.wMonth = static_cast<uint16_t>(tmLocal.tm_mon + 1);
        lt.wDayOfWeek = static_cast<uint16_t>(tmLocal.tm_wday);
        lt.wDay = static_cast<uint16_t>(tmLocal.tm_mday);
        lt.wHour = static_cast<uint16_t>(tmLocal.tm_hour);
        lt.wMinute = static_cast<uint16_t>(tmLocal.tm_min);
        lt.wSecond = static_cast<uint16_t>(tmLocal.tm_sec);
        // Milliseconds are the truncated nanoseconds: 123456789 ns gives 123.
        lt.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
        return lt;
    }
};

CSystemClock g_systemClock;
// Null means the system clock, so SetClock(nullptr) returns to it. The release store pairs with
// the acquire load in GetClock.
std::atomic<IClock*> g_pClock{nullptr};

} // namespace

IClock& SystemClock() { return g_systemClock; }

IClock& GetClock()
{
    IClock* p = g_pClock.load(std::memory_order_acquire);
    return p ? *p : g_systemClock;
}

void SetClock(IClock* pClock) { g_pClock.store(pClock, std::memory_order_release); }

} // namespace tavro::platform
