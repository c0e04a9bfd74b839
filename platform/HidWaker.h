// An eventfd that, once signalled, stays readable: wakes poll() for cancels and shutdowns.
#pragma once

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

class CHidWaker {
public:
    CHidWaker() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CHidWaker()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    CHidWaker(const CHidWaker&) = delete;
    CHidWaker& operator=(const CHidWaker&) = delete;

    bool Valid() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Signal()
    {
        const uint64_t one = 1;
        ssize_t n;
        do {
            n = write(m_fd, &one, sizeof(one));
        } while (n < 0 && errno == EINTR);
    }
    // Clears a signal, for wakers that are reused (monitor rescans).
    void Drain()
    {
        uint64_t value;
        while (read(m_fd, &value, sizeof(value)) > 0) {
        }
    }
    bool IsSignalled() const
    {
        pollfd pfd{m_fd, POLLIN, 0};
        return poll(&pfd, 1, 0) > 0;
    }

private:
    int m_fd;
};
