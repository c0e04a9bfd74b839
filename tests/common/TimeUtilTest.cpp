/*
 * Checks the time helpers against a fake clock installed for one scope, and against the real
 * system. It covers timeouts, monotonic readings, the random value that stays fixed for a second,
 * sleeping, yielding and the local UTC offset.
 */
#include "FakeClock.h"
#include "TimeUtil.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(TimeUtil, IsTimeoutFollowsTheInstalledClock)
{
    CFakeClock clock;
    CScopedClock scoped(clock);
    struct Case {
        int64_t start;
        int64_t duration;
        int64_t now;
        bool expired;
    };
    // Expiry starts once now reaches start plus duration: 100+5 is still running at 104 and
    // expired at 105.
    const Case cases[] = {
        {0, 1, 1000000, false}, // not armed
        {100, 0, 1000000, false}, // never expires
        {100, 1, 100, false},
        {100, 1, 101, true},
        {100, 5, 104, false},
        {100, 5, 105, true},
    };
    for (const Case& c : cases) {
        clock.SetMonotonic(c.now);
        EXPECT_EQ(GetTimeNow(), c.now);
        EXPECT_EQ(IsTimeout(&c.start, &c.duration), c.expired) << c.start << "+" << c.duration << " at " << c.now;
    }
    int64_t one = 1;
    // A null start gives false.
    EXPECT_FALSE(IsTimeout(nullptr, &one));
}

TEST(TimeUtil, SystemSecondsAreNeverZeroAndDoNotGoBack)
{
    // No fake clock is installed here, so these are real readings.
    int64_t a = GetTimeNow();
    int64_t b = GetTimeNow();
    EXPECT_GT(a, 0);
    EXPECT_GE(b, a);
}

TEST(TimeUtil, RandomIsStableWithinASecondAndInRange)
{
    CFakeClock clock;
    CScopedClock scoped(clock);
    // With the wall clock held still, the random value must repeat, and both string forms must be
    // its decimal text.
    clock.SetWall(1700000000);
    int a = GetRandom();
    EXPECT_EQ(GetRandom(), a);
    EXPECT_GE(a, 0);
    EXPECT_LE(a, 32767);
    std::string s;
    GetRandomString(s);
    EXPECT_EQ(s, std::to_string(a));
    std::wstring w;
    GetRandomWString(w);
    EXPECT_EQ(w, std::to_wstring(a));
}

TEST(TimeUtil, SleepAndYield)
{
    auto start = std::chrono::steady_clock::now();
    SleepMs(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
    // Zero and negative waits must simply return.
    SleepMs(0);
    SleepMs(-5);
    EXPECT_EQ(YieldThread(), 1);
}

TEST(TimeUtil, UtcOffsetOfTheConfiguredZone)
{
    // Debian's zone data may be absent on a bare machine; a fixed POSIX rule needs none.
    const char* prev = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string saved = prev ? prev : "";
    ::setenv("TZ", "KST-9", 1);
    ::tzset();
    // In a POSIX TZ rule, KST-9 lies nine hours east of UTC, so the offset is +32400 seconds,
    // positive to the east.
    EXPECT_EQ(GetUTCOffset(), 9 * 3600);
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    EXPECT_EQ(GetUTCOffset(), 0);
    // The original zone is restored, and tzset reloads it so that later tests see it.
    if (prev)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
