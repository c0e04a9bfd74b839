/*
 * Opens a nonblocking listening socket on a loopback port. Accept takes every queued connection
 * and keeps it open without reading, and Spoken polls the held connections for pending data.
 */
#include "CSilentService.h"

#include "LoopbackSocket.h"

#include <poll.h>
#include <sys/socket.h>

CSilentService::CSilentService()
{
    int iPort = 0;
    m_fd = BindLoopback(SOCK_STREAM | SOCK_NONBLOCK, &iPort);
    if (m_fd.Valid() && ::listen(m_fd.Get(), 64) == 0)
        m_iPort = iPort;
}

bool CSilentService::HasWaitingConnection() const
{
    pollfd pfd{m_fd.Get(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

std::size_t CSilentService::Accept()
{
    // accept4 on the nonblocking socket fails once the queue is empty, which ends the loop.
    for (int fd; m_fd.Valid() && (fd = ::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        m_Peers.emplace_back(fd);
    return m_Peers.size();
}

std::size_t CSilentService::Spoken() const
{
    std::size_t nSpoken = 0;
    for (const tavro::platform::CUniqueFd& peer : m_Peers) {
        pollfd pfd{peer.Get(), POLLIN, 0};
        if (::poll(&pfd, 1, 0) == 1)
            ++nSpoken;
    }
    return nSpoken;
}
