// Owner of a file descriptor.
#pragma once

#include <unistd.h>

class CHidFd {
public:
    explicit CHidFd(int fd = -1) : m_fd(fd) {}
    ~CHidFd() { Reset(); }
    // A copy would give two owners of one descriptor, each closing it.
    CHidFd(const CHidFd&) = delete;
    CHidFd& operator=(const CHidFd&) = delete;
    int Get() const { return m_fd; }
    // Only a non-negative descriptor is closed, so -1 marks an empty owner.
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};
