/*
 * Makes the FIFO at construction and unlinks it at destruction only if this object made it.
 * ReleaseAfter starts at most one thread, which after the delay opens and closes the writing end
 * every 20 ms. The destructor sets m_bQuit and joins that thread.
 */
#include "CStuckFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

CStuckFifo::CStuckFifo(std::string strPath) : m_strPath(std::move(strPath))
{
    m_bMade = mkfifo(m_strPath.c_str(), 0600) == 0;
}

CStuckFifo::~CStuckFifo()
{
    m_bQuit = true;
    if (m_clsReleaser.joinable())
        m_clsReleaser.join();
    if (m_bMade)
        unlink(m_strPath.c_str());
}

void CStuckFifo::ReleaseAfter(std::chrono::milliseconds clsDelay)
{
    if (m_clsReleaser.joinable())
        return;
    m_clsReleaser = std::thread([this, clsDelay] {
        const auto start = std::chrono::steady_clock::now();
        while (!m_bQuit && std::chrono::steady_clock::now() - start < clsDelay)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!m_bQuit) {
            // Opening the writing end lets the readers' open() return; closing it gives them the end.
            const int fd = open(m_strPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0)
                close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}
