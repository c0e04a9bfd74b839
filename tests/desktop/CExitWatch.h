// When each of a few processes ended, noted by a thread of its own as it happens: of two that ended
// close together, the one that went first can still be named afterwards. The processes are only
// watched; their owners reap them.
#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CExitWatch
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Watches the processes, which must not have been reaped yet, until each has ended or the watch goes.
    explicit CExitWatch(const std::vector<pid_t>& pids);
    ~CExitWatch();
    CExitWatch(const CExitWatch&) = delete;
    CExitWatch& operator=(const CExitWatch&) = delete;

    // When the process was seen to end; nothing while it runs or when it cannot be watched.
    std::optional<TimePoint> EndOf(pid_t pid) const;

private:
    struct Watched
    {
        pid_t pid;
        tavro::platform::CUniqueFd fdPid;
        std::optional<TimePoint> end;
    };
    void Run();

    mutable std::mutex m_clsLock;
    std::vector<Watched> m_vecWatched;
    tavro::platform::CUniqueFd m_fdStopRead, m_fdStopWrite;   // closing the write end ends the thread
    std::thread m_clsThread;
};
