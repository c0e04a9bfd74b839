#pragma once

#include <cstdint>
#include <string>

// Blocks the calling thread for iMilliseconds (nothing for 0 or less).
void SleepMs(int iMilliseconds);

// Whole seconds of the installed clock (platform/Clock.h) that never steps backwards, so a
// wall-clock change cannot stall or cut a time-out. Never 0: a start time of 0 means "not armed".
int64_t GetTimeNow();

// true when *pStart and *pDuration are both non-zero and GetTimeNow() >= *pStart + *pDuration.
// A wait of n seconds so lasts between n - 1 and n seconds.
bool IsTimeout(const int64_t* pStart, const int64_t* pDuration);

// 0..32767, from an engine seeded with the current second and the process id, so calls within
// one second return the same number. The engine is local: no process-wide rand() state is touched.
int GetRandom();
void GetRandomString(std::string& strOut);
void GetRandomWString(std::wstring& wstrOut);

// Local standard-time offset from UTC in seconds, positive east of Greenwich.
int64_t GetUTCOffset();

// Gives the processor to another ready thread; returns non-zero when the call succeeded.
int YieldThread();
