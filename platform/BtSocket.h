// Bluetooth stream socket to a gamepad's serial-port service.
//
// Addresses are 48-bit Bluetooth device addresses in a uint64_t, most significant
// byte first as written: "00:11:22:33:44:55" is 0x001122334455.
//
// Backends.h chooses the backend: RFCOMM (linux/BtRfcommSocket.h) or the simulated devices of a
// folder (sim/BtSimSocket.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tavro::platform {

enum class BtError {
    None,
    WouldBlock, // nothing yet; try again (also a connect in progress)
    NoBuffers,
    Refused,
    TimedOut,
    Security,   // the link's authentication or pairing was refused or failed
    Closed,     // the peer or our own shutdown ended the stream
    Other,
};

const char* BtErrorName(BtError eError);

class CBtSocket {
public:
    virtual ~CBtSocket() = default;

    // Starts a non-blocking connect, looking the service up first where the backend has to.
    // None: connected at once; WouldBlock: in progress (Wait for writable, then read
    // PendingError); else failed. Nothing here or in Wait blocks beyond the time given.
    virtual BtError Connect(uint64_t ullAddress) = 0;
    // The pending error of a connect in progress (SO_ERROR): None when it is 0.
    virtual BtError PendingError() = 0;
    // Waits up to iTimeoutMs for the wanted conditions; false when the wait
    // itself failed. A shut-down socket reads as readable.
    virtual bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable,
                      bool& bWritable) = 0;
    // Bytes sent (> 0), or -1 with LastError. Never raises SIGPIPE.
    virtual long Send(const void* pData, size_t uiLength) = 0;
    // Bytes received (> 0), 0 when the stream has ended, or -1 with LastError
    // (WouldBlock: nothing yet).
    virtual long Recv(void* pData, size_t uiLength) = 0;
    // Ends both directions, a connect or look-up in progress included; safe from another
    // thread while the owner uses the socket. The owner still closes it.
    virtual void Shutdown() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual BtError LastError() const = 0;
    // The system's error number behind LastError, for trace lines.
    virtual int LastSystemError() const = 0;
    // The descriptor to poll together with others while the owner has nothing to send;
    // -1 when the socket has none (the owner then keeps its timed turns).
    virtual int Descriptor() const { return -1; }
    // Bytes sent that the peer has not taken yet, as the kernel counts them (with what its buffers
    // cost, so only 0 and a change are exact); -1 when the socket cannot tell.
    virtual long QueuedOutput() { return -1; }
};

// Makes a socket of one backend; nullptr when none can be created, *peError and *piErrno
// telling why.
using BtSocketFactory = std::function<std::unique_ptr<CBtSocket>(BtError* peError, int* piErrno)>;

} // namespace tavro::platform
