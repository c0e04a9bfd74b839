// Owner of one file descriptor: closes it when replaced or destroyed.
#pragma once

#include <unistd.h>

#include <utility>

namespace tavro::platform {

class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_fd(fd) {}
    CUniqueFd(CUniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    CUniqueFd(const CUniqueFd&) = delete;
    CUniqueFd& operator=(const CUniqueFd&) = delete;
    ~CUniqueFd() { Reset(); }

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }
    // Hands the descriptor to the caller, who closes it.
    int Release() { return std::exchange(m_fd, -1); }
    // False when close reports an error: data written may not have reached the file.
    bool Close()
    {
        const bool bOk = m_fd < 0 || ::close(m_fd) == 0;
        m_fd = -1;
        return bOk;
    }

private:
    int m_fd = -1;
};

} // namespace tavro::platform
