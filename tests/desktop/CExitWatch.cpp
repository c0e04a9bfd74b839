/*
 * Opens a pidfd for each process and starts a thread that polls them, together with a pipe's read
 * end, stamping each process's end time under the lock that EndOf reads through. Closing the
 * pipe's write end in the destructor wakes the thread so it can be joined.
 */
#include "CExitWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

using tavro::platform::CUniqueFd;

CExitWatch::CExitWatch(const std::vector<pid_t>& pids)
{
    for (const pid_t pid : pids)
        m_vecWatched.push_back({pid, CUniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))), std::nullopt});
    int fds[2];
    // Without the pipe no thread starts, so no end is ever noted.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    m_fdStopRead.Reset(fds[0]);
    m_fdStopWrite.Reset(fds[1]);
    m_clsThread = std::thread([this] { Run(); });
}

CExitWatch::~CExitWatch()
{
    m_fdStopWrite.Reset();
    if (m_clsThread.joinable())
        m_clsThread.join();
}

std::optional<CExitWatch::TimePoint> CExitWatch::EndOf(pid_t pid) const
{
    std::lock_guard<std::mutex> guard(m_clsLock);
    for (const Watched& w : m_vecWatched)
        if (w.pid == pid)
            return w.end;
    return std::nullopt;
}

void CExitWatch::Run()
{
    for (;;) {
        std::vector<pollfd> pfds{{m_fdStopRead.Get(), POLLIN, 0}};
        std::vector<size_t> indices;
        {
            std::lock_guard<std::mutex> guard(m_clsLock);
            for (size_t i = 0; i < m_vecWatched.size(); ++i)
                if (m_vecWatched[i].fdPid.Valid() && !m_vecWatched[i].end) {
                    pfds.push_back({m_vecWatched[i].fdPid.Get(), POLLIN, 0});
                    indices.push_back(i);
                }
        }
        // Every process has ended or cannot be watched, so the thread ends.
        if (indices.empty())
            return;
        if (::poll(pfds.data(), pfds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Ends woken by the same poll share this time.
        const TimePoint now = std::chrono::steady_clock::now();
        // Ends seen in the same wake as the stop are dropped.
        if (pfds[0].revents != 0)
            return;
        std::lock_guard<std::mutex> guard(m_clsLock);
        for (size_t k = 0; k < indices.size(); ++k)
            if (pfds[k + 1].revents != 0)
                m_vecWatched[indices[k]].end = now;
    }
}
