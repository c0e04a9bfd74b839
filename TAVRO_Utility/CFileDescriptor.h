#pragma once

#include <unistd.h>

// Owner of an open file descriptor (-1: none).
class CFileDescriptor
{
public:
    explicit CFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    // False when close reports an error: data written may not have reached the file.
    bool Close()
    {
        const bool bOk = m_fd < 0 || close(m_fd) == 0;
        m_fd = -1;
        return bOk;
    }

private:
    int m_fd;
};
