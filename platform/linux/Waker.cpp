#include "Waker.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace tavro::platform {

CWaker::CWaker() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CWaker::Signal()
{
    if (!Valid())
        return;
    const uint64_t one = 1;
    // A full counter already wakes the waiter; nothing else can fail here.
    while (::write(m_fd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CWaker::Drain()
{
    if (!Valid())
        return;
    uint64_t value = 0;
    while (::read(m_fd.Get(), &value, sizeof value) > 0) {
    }
}

bool CWaker::IsSignalled() const
{
    pollfd pfd{m_fd.Get(), POLLIN, 0};
    return Valid() && ::poll(&pfd, 1, 0) > 0;
}

} // namespace tavro::platform
