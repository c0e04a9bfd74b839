/*
 * Provides descriptor helpers: opening a path only when it is a regular file, and read and write
 * loops that retry interrupted calls and carry on after partial transfers. The open runs
 * non-blocking, checks the file type on the opened descriptor, and only then clears O_NONBLOCK.
 */
#include "FdIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavro::platform {

CUniqueFd OpenRegularFileAt(int iDirFd, const std::string& strName, int iFlags, mode_t mode, struct stat* pStat,
                            LinkAtPath eLink)
{
    // Without O_NONBLOCK a FIFO planted at the path would hold the open until a peer came.
    const int iLinkFlag = eLink == LinkAtPath::Follow ? 0 : O_NOFOLLOW;
    // O_CLOEXEC is always added, and O_NOFOLLOW unless Follow is asked for.
    CUniqueFd clsFile(::openat(iDirFd, strName.c_str(), iFlags | O_NONBLOCK | iLinkFlag | O_CLOEXEC, mode));
    if (!clsFile.Valid())
        return clsFile;
    const int fd = clsFile.Get();
    struct stat st {};
    int iStatus = -1;
    int iError = 0;
    // On any failure the descriptor is closed and errno keeps the failing step's error; a file
    // that is not regular gives EINVAL.
    if (::fstat(fd, &st) != 0)
        iError = errno;
    else if (!S_ISREG(st.st_mode))
        iError = EINVAL;
    // A located file has no status flags to change, nor reads that could block.
    else if ((iFlags & O_PATH) == 0 &&
             ((iStatus = ::fcntl(fd, F_GETFL)) < 0 || ::fcntl(fd, F_SETFL, iStatus & ~O_NONBLOCK) != 0))
        iError = errno;
    if (iError != 0) {
        clsFile.Reset();
        // Set after Reset, since closing the descriptor may change errno.
        errno = iError;
        return clsFile;
    }
    if (pStat != nullptr)
        *pStat = st;
    return clsFile;
}

CUniqueFd OpenRegularFile(const std::string& strPath, int iFlags, mode_t mode, off_t* pSize, LinkAtPath eLink)
{
    struct stat st {};
    CUniqueFd clsFile = OpenRegularFileAt(AT_FDCWD, strPath, iFlags, mode, &st, eLink);
    // The size is filled in only when the open succeeded.
    if (clsFile.Valid() && pSize != nullptr)
        *pSize = st.st_size;
    return clsFile;
}

bool WriteAll(int fd, const void* pData, std::size_t nSize)
{
    auto p = static_cast<const char*>(pData);
    while (nSize > 0) {
        const ssize_t n = ::write(fd, p, nSize);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write would loop forever, so it fails like an error.
        if (n <= 0)
            return false;
        p += n;
        nSize -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadUpTo(int fd, void* pBuffer, std::size_t nSize, std::size_t& nRead)
{
    auto p = static_cast<char*>(pBuffer);
    nRead = 0;
    // Stops early only at end of file. nRead holds the bytes read so far even when false is
    // returned.
    while (nRead < nSize) {
        const ssize_t n = ::read(fd, p + nRead, nSize - nRead);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        nRead += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t ReadUpTo(int fd, void* pBuffer, std::size_t nSize)
{
    std::size_t nRead = 0;
    // The failure flag is dropped; the result is only the bytes read before it.
    ReadUpTo(fd, pBuffer, nSize, nRead);
    return nRead;
}

} // namespace tavro::platform
