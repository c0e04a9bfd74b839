// A socket that is a file descriptor: everything but Connect, which each kind of socket (RFCOMM
// here) makes its own way.
#pragma once

#include "BtSocket.h"
#include "UniqueFd.h"

#include <cstddef>

namespace tavro::platform {

// Maps a system error number (errno) to the socket layer's error classes.
BtError BtErrorFromErrno(int iErrno);
// Tells a socket's creator why it failed (iErrno 0: it did not), through whichever it asked for.
void SetCreateError(BtError* peError, int* piErrno, int iErrno);

class CBtFdSocket : public CBtSocket {
public:
    explicit CBtFdSocket(int iFd) : m_fd(iFd) {}
    CBtFdSocket(const CBtFdSocket&) = delete;
    CBtFdSocket& operator=(const CBtFdSocket&) = delete;

    BtError PendingError() override;
    bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable,
              bool& bWritable) override;
    long Send(const void* pData, size_t uiLength) override;
    long Recv(void* pData, size_t uiLength) override;
    void Shutdown() override;
    void Close() override;
    bool IsOpen() const override { return m_fd.Valid(); }
    BtError LastError() const override { return m_eLastError; }
    int LastSystemError() const override { return m_iLastErrno; }
    int Descriptor() const override { return m_fd.Get(); }
    // The kernel's count of the output queue (SIOCOUTQ), as a local or TCP socket gives it.
    long QueuedOutput() override;

protected:
    BtError Fail(int iErrno);
    // Connects the descriptor to a socket address, non-blocking; the backends' common step.
    BtError ConnectAddress(const void* pAddress, size_t uiAddressLength);

    CUniqueFd m_fd;
    BtError m_eLastError = BtError::None;
    int m_iLastErrno = 0;
};

} // namespace tavro::platform
