#include "FdIo.h"

#include <unistd.h>

#include <cerrno>

namespace tavro::platform {

bool WriteAll(int fd, const void* pData, std::size_t nSize)
{
    auto p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = ::write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        nSize -= static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReadUpTo(int fd, void* pBuffer, std::size_t nSize)
{
    auto p = static_cast<char*>(pBuffer);
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t n = ::read(fd, p + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    return nDone;
}

} // namespace tavro::platform
