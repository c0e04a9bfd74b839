/*
 * Implements the descriptor-backed socket operations. Each one checks the owned descriptor first
 * and runs its system call without blocking. A failure is stored through Fail, as both the errno
 * and its mapped BtError, so LastError and LastSystemError describe the most recent failure.
 * ConnectAddress starts a non-blocking connect; Wait for writability and PendingError then report
 * how it ended.
 */
#include "linux/BtFdSocket.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <sys/socket.h>

namespace tavro::platform {

BtError BtErrorFromErrno(int iErrno)
{
    // Conditions that only mean "not yet" (a connect under way, a full buffer, an interrupted
    // call) map to WouldBlock, so a caller waits and retries rather than failing.
    switch (iErrno) {
    // SetCreateError relies on 0 mapping to None: an iErrno of 0 means the creation succeeded.
    case 0: return BtError::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
    case EINTR: return BtError::WouldBlock;
    case ENOBUFS:
    case ENOMEM: return BtError::NoBuffers;
    case ECONNREFUSED:
    case ENOENT: // a local socket address whose file is missing: nobody listens there
        return BtError::Refused;
    case ETIMEDOUT:
    case EHOSTDOWN: return BtError::TimedOut;
    case EACCES: // the kernel's answer to a failed authentication, pairing or encryption
    case EPERM: return BtError::Security;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN: return BtError::Closed;
    default: return BtError::Other;
    }
}

void SetCreateError(BtError* peError, int* piErrno, int iErrno)
{
    // Either pointer may be null, and only the ones the caller passed are filled.
    if (peError)
        *peError = BtErrorFromErrno(iErrno);
    if (piErrno)
        *piErrno = iErrno;
}

BtError CBtFdSocket::Fail(int iErrno)
{
    m_iLastErrno = iErrno;
    m_eLastError = BtErrorFromErrno(iErrno);
    return m_eLastError;
}

BtError CBtFdSocket::ConnectAddress(const void* pAddress, size_t uiAddressLength)
{
    if (!m_fd.Valid())
        return Fail(EBADF);
    int iFlags = fcntl(m_fd.Get(), F_GETFL, 0);
    // With O_NONBLOCK set, connect returns EINPROGRESS at once instead of blocking, and Fail maps
    // that to WouldBlock.
    if (iFlags < 0 || fcntl(m_fd.Get(), F_SETFL, iFlags | O_NONBLOCK) < 0)
        return Fail(errno);
    if (connect(m_fd.Get(), static_cast<const sockaddr*>(pAddress), static_cast<socklen_t>(uiAddressLength)) == 0) {
        // An immediate success clears any error recorded earlier.
        m_iLastErrno = 0;
        m_eLastError = BtError::None;
        return BtError::None;
    }
    return Fail(errno);
}

BtError CBtFdSocket::PendingError()
{
    if (!m_fd.Valid())
        return Fail(EBADF);
    int iError = 0;
    socklen_t uiLength = sizeof(iError);
    // SO_ERROR hands over the socket's pending error. A value of 0 means the connect completed.
    if (getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &iError, &uiLength) != 0)
        return Fail(errno);
    if (iError == 0) {
        m_iLastErrno = 0;
        m_eLastError = BtError::None;
        return BtError::None;
    }
    return Fail(iError);
}

bool CBtFdSocket::Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable, bool& bWritable)
{
    bReadable = bWritable = false;
    if (!m_fd.Valid()) {
        Fail(EBADF);
        return false;
    }
    pollfd stPoll{};
    stPoll.fd = m_fd.Get();
    stPoll.events = static_cast<short>((bWantRead ? POLLIN : 0) | (bWantWrite ? POLLOUT : 0));
    // A negative iTimeoutMs waits with no limit, and 0 only checks the current state.
    int iResult = poll(&stPoll, 1, iTimeoutMs);
    if (iResult < 0) {
        // An interrupted poll returns true with both flags false, the same as a timeout, so the
        // caller simply waits again.
        if (errno == EINTR)
            return true;
        Fail(errno);
        return false;
    }
    if (iResult == 0)
        return true;
    // An error or hang-up is reported as readable: the receive then tells what happened.
    if (bWantRead && (stPoll.revents & (POLLIN | POLLHUP | POLLERR)))
        bReadable = true;
    // A failed connect shows as an error, which the pending-error read then tells.
    if (bWantWrite && (stPoll.revents & (POLLOUT | POLLERR | POLLHUP)))
        bWritable = true;
    // POLLNVAL means the descriptor is not open. The flags set above may still be true, but the
    // false return takes precedence.
    if (stPoll.revents & POLLNVAL) {
        Fail(EBADF);
        return false;
    }
    return true;
}

long CBtFdSocket::Send(const void* pData, size_t uiLength)
{
    if (!m_fd.Valid()) {
        Fail(EBADF);
        return -1;
    }
    ssize_t iSent;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE (mapped to Closed) instead of
        // SIGPIPE. MSG_DONTWAIT turns a full buffer into WouldBlock.
        iSent = send(m_fd.Get(), pData, uiLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (iSent < 0 && errno == EINTR);
    if (iSent < 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(iSent);
}

long CBtFdSocket::Recv(void* pData, size_t uiLength)
{
    if (!m_fd.Valid()) {
        Fail(EBADF);
        return -1;
    }
    ssize_t iReceived;
    do {
        // A return of 0 is passed through unchanged. Only a negative result is recorded as an
        // error.
        iReceived = recv(m_fd.Get(), pData, uiLength, MSG_DONTWAIT);
    } while (iReceived < 0 && errno == EINTR);
    if (iReceived < 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(iReceived);
}

long CBtFdSocket::QueuedOutput()
{
    int iQueued = 0;
    // Returns -1 for a closed descriptor or a failed ioctl without calling Fail, so LastError is
    // left as it was.
    if (!m_fd.Valid() || ioctl(m_fd.Get(), SIOCOUTQ, &iQueued) != 0)
        return -1;
    return iQueued;
}

void CBtFdSocket::Shutdown()
{
    // Ends both directions of the connection but keeps the descriptor; only Close releases it.
    if (m_fd.Valid())
        shutdown(m_fd.Get(), SHUT_RDWR);
}

void CBtFdSocket::Close()
{
    // After the reset the descriptor is -1, so IsOpen returns false and every later call fails
    // with EBADF.
    m_fd.Reset();
}

} // namespace tavro::platform
