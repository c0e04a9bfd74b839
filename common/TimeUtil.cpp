/*
 * Thin wrappers over POSIX calls and the platform clock for sleeping, second-based time-outs, a
 * pseudo-random number, the local UTC offset and yielding.
 */
#include "TimeUtil.h"

#include "Clock.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

void SleepMs(int iMilliseconds)
{
    if (iMilliseconds <= 0)
        return;
    timespec ts{};
    ts.tv_sec = iMilliseconds / 1000;
    ts.tv_nsec = static_cast<long>(iMilliseconds % 1000) * 1000000L;
    // nanosleep writes the remaining time back into ts, so after a signal the sleep resumes with
    // only what is left; any other error ends it.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int64_t GetTimeNow() { return tavro::platform::GetClock().MonotonicSeconds(); }

bool IsTimeout(const int64_t* pStart, const int64_t* pDuration)
{
    if (pStart == nullptr || pDuration == nullptr || *pStart == 0 || *pDuration == 0)
        return false;
    return GetTimeNow() >= *pStart + *pDuration;
}

int GetRandom()
{
    auto seed = static_cast<std::minstd_rand::result_type>(
        static_cast<uint64_t>(tavro::platform::GetClock().WallSeconds()) + static_cast<uint64_t>(::getpid()));
    std::minstd_rand engine(seed);
    // Only the first output of a fresh engine is used, reduced to 0..32767.
    return static_cast<int>(engine() % 32768u);
}

void GetRandomString(std::string& strOut) { strOut = std::to_string(GetRandom()); }

void GetRandomWString(std::wstring& wstrOut) { wstrOut = std::to_wstring(GetRandom()); }

int64_t GetUTCOffset()
{
    time_t now = ::time(nullptr);
    struct tm tmUtc {};
    ::gmtime_r(&now, &tmUtc);
    // mktime reads the UTC fields as local standard time. E.g. at UTC+2, 12:00 UTC read as local
    // 12:00 is 10:00 UTC, so the result is +7200.
    tmUtc.tm_isdst = 0;
    return static_cast<int64_t>(now) - static_cast<int64_t>(::mktime(&tmUtc));
}

// sched_yield returns 0 on success.
int YieldThread() { return ::sched_yield() == 0 ? 1 : 0; }
