// Pacing and clock of a gamepad connection's worker, and the waits of the manager and its
// discovery. The worker's defaults are the product's; tests shorten them and drive the
// whole-second clock by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "TimeUtil.h"

// Service look-up and connect together, a retry included. A discovery gives each candidate
// the same window to answer, counted from the moment its link is up.
inline constexpr std::chrono::milliseconds kSPPConnectWindow{1500};

struct SPPTiming {
    int iTurnSleepMs = 20;        // end of every worker turn
    int iSelectWaitMs = 1;        // wait for readable / writable per turn
    int iSendRetrySleepMs = 20;   // after a send that would block
    int iPartialRetrySleepMs = 10;// after a send that took part of a packet
    int iChunkPauseMs = 50;       // after each firmware chunk
    int iConnectTimeoutMs = static_cast<int>(kSPPConnectWindow.count());
    int iConnectPollMs = 20;      // each step of that wait, between tests of a close or stop
    // A firmware transfer without progress, a start without its answer: counted in milliseconds
    // from the last progress, so that a gamepad just inside it is never cut off early.
    int64_t i64SendTimeoutMs = 5000;
    // Milliseconds; empty means the system's clocks: the wall clock's whole seconds for the
    // re-query, the monotonic clock for the send time-out.
    std::function<int64_t()> fnNowMs;

    int64_t Now() const { return fnNowMs ? fnNowMs() / 1000 : GetTimeNow(); }
    int64_t NowMs() const
    {
        if (fnNowMs)
            return fnNowMs();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // i64Duration whole seconds have passed since i64Start (Now); never while either is 0.
    bool IsTimeout(int64_t i64Start, int64_t i64Duration) const
    {
        return i64Start != 0 && i64Duration != 0 && Now() >= i64Start + i64Duration;
    }
    // The same in milliseconds (NowMs).
    bool IsTimeoutMs(int64_t i64StartMs, int64_t i64DurationMs) const
    {
        return i64StartMs != 0 && i64DurationMs != 0 && NowMs() - i64StartMs >= i64DurationMs;
    }
};

// Fixed waits of a connection's worker, which tests do not shorten.
namespace SPPWorkerWait {
inline constexpr int kRestartWaitMs = 2000; // Restart waits this long for the previous thread to leave
inline constexpr int kRestartPollMs = 1;    // each step of that wait
inline constexpr int kDropPollMs = 1;       // after each packet dropped as the worker ends
inline constexpr int64_t kRequerySec = 1;   // whole seconds before an unanswered query is sent again
} // namespace SPPWorkerWait

// Waits of the manager and its discovery. Bluetooth connects on Linux take longer than
// the original stack's, so these are kept in one place to be tuned.
namespace SPPManagerWait {
inline constexpr std::chrono::milliseconds kTurn{10};               // manager loop pacing
inline constexpr std::chrono::milliseconds kStartSettle{100};       // after starting the thread
inline constexpr std::chrono::milliseconds kConnectAnswer{1000};    // a candidate answers, from its link up
inline constexpr std::chrono::milliseconds kFreshInquiryDelay{500}; // before the fresh inquiry pass
inline constexpr std::chrono::milliseconds kFinishPoll{10};         // polling an ending thread
inline constexpr std::chrono::milliseconds kDeletePoll{100};        // polling a deleted gamepad's worker
inline constexpr std::chrono::milliseconds kTracePoll{100};         // polling the stopped trace

inline int Ms(std::chrono::milliseconds duration) { return static_cast<int>(duration.count()); }
inline void SleepFor(std::chrono::milliseconds duration) { SleepMs(Ms(duration)); }
} // namespace SPPManagerWait
