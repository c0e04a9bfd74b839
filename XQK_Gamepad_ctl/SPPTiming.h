// Pacing and clock of a gamepad connection's worker. The defaults are the product's; tests
// shorten them and drive the whole-second clock by hand.
#pragma once

#include <cstdint>
#include <functional>

#include "TimeUtil.h"

struct SPPTiming {
    int iTurnSleepMs = 20;        // end of every worker turn
    int iSelectWaitMs = 1;        // wait for readable / writable per turn
    int iSendRetrySleepMs = 20;   // after a send that would block
    int iPartialRetrySleepMs = 10;// after a send that took part of a packet
    int iChunkPauseMs = 50;       // after each firmware chunk
    // Service look-up and connect together: the whole time a discovery gives its candidates
    // to connect and answer (1 s, then 500 ms more for a slow one).
    int iConnectTimeoutMs = 1500;
    int iConnectPollMs = 20;      // each step of that wait, between tests of a close or stop
    int64_t i64SendTimeoutSec = 5;// firmware transfer without progress
    // Whole seconds; empty means the system clock.
    std::function<int64_t()> fnNow;

    int64_t Now() const { return fnNow ? fnNow() : GetTimeNow(); }
    // i64Duration whole seconds have passed since i64Start; never while either is 0.
    bool IsTimeout(int64_t i64Start, int64_t i64Duration) const
    {
        return i64Start != 0 && i64Duration != 0 && Now() >= i64Start + i64Duration;
    }
};
