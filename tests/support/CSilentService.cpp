#include "CSilentService.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

CSilentService::CSilentService() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0))
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_fd.Valid() && ::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(m_fd.Get(), 64) == 0 && ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        m_iPort = ntohs(addr.sin_port);
}

bool CSilentService::HasWaitingConnection() const
{
    pollfd pfd{m_fd.Get(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) == 1;
}

std::size_t CSilentService::Accept()
{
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
