#include "HttpStop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace platform {

HttpStop::HttpStop() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

HttpStop::~HttpStop()
{
    if (m_fd >= 0)
        close(m_fd);
}

void HttpStop::Raise()
{
    // The flag first: a transfer woken by the descriptor must find it set.
    m_bRaised = true;
    if (m_fd < 0)
        return;
    const std::uint64_t one = 1;
    while (write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void HttpStop::Reset()
{
    m_bRaised = false;
    if (m_fd < 0)
        return;
    std::uint64_t value = 0;
    while (read(m_fd, &value, sizeof value) > 0) {
    }
}

} // namespace platform
