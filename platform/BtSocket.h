// Bluetooth stream socket to a gamepad's serial-port service.
//
// Addresses are 48-bit Bluetooth device addresses in a uint64_t, most significant
// byte first as written: "00:11:22:33:44:55" is 0x001122334455.
//
// Two backends behind one interface, chosen at run time:
//  - RFCOMM (AF_BLUETOOTH / BTPROTO_RFCOMM); the channel is the one that the
//    device's SDP record of the serial-port service (UUID 0x1101) names.
//  - Simulated, when the environment variable TAVRO_BT_SIM names a folder: the
//    device with address ADDR is the Unix-domain stream socket <folder>/<ADDR>.sock,
//    ADDR being the 12 upper-case hex digits of the address, and its Bluetooth
//    name is in <folder>/<ADDR>.name (UTF-8, no newline). No listener: refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tavro::platform {

inline constexpr const char* kBtSimEnv = "TAVRO_BT_SIM";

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
// Maps a system error number (errno) to the socket layer's error classes.
BtError BtErrorFromErrno(int iErrno);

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
};

// A socket of the backend this process uses (simulated when TAVRO_BT_SIM is set).
// nullptr when no socket can be created; *peError and *piErrno tell why.
std::unique_ptr<CBtSocket> CreateBtSocket(BtError* peError = nullptr, int* piErrno = nullptr);
std::unique_ptr<CBtSocket> CreateBtSocketRfcomm(BtError* peError = nullptr, int* piErrno = nullptr);
std::unique_ptr<CBtSocket> CreateBtSocketSim(const std::string& strFolder, BtError* peError = nullptr,
                                             int* piErrno = nullptr);

// The TAVRO_BT_SIM folder, or "" when the real stack is used.
std::string BtSimFolder();
// "001122334455": the simulated device's file stem.
std::string BtAddressToHex(uint64_t ullAddress);
// "00:11:22:33:44:55"
std::string BtAddressToString(uint64_t ullAddress);
// Accepts "00:11:22:33:44:55" or "001122334455" (either case).
bool BtAddressFromString(const std::string& strText, uint64_t& ullAddress);

// The file-descriptor socket both backends share; only Connect differs.
class CBtFdSocket : public CBtSocket {
public:
    explicit CBtFdSocket(int iFd) : m_iFd(iFd) {}
    ~CBtFdSocket() override;
    CBtFdSocket(const CBtFdSocket&) = delete;
    CBtFdSocket& operator=(const CBtFdSocket&) = delete;

    BtError PendingError() override;
    bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable,
              bool& bWritable) override;
    long Send(const void* pData, size_t uiLength) override;
    long Recv(void* pData, size_t uiLength) override;
    void Shutdown() override;
    void Close() override;
    bool IsOpen() const override { return m_iFd >= 0; }
    BtError LastError() const override { return m_eLastError; }
    int LastSystemError() const override { return m_iLastErrno; }
    int Descriptor() const override { return m_iFd; }

protected:
    BtError Fail(int iErrno);
    // Connects fd to a socket address, non-blocking; the backends' common step.
    BtError ConnectAddress(const void* pAddress, size_t uiAddressLength);

    int m_iFd;
    BtError m_eLastError = BtError::None;
    int m_iLastErrno = 0;
};

} // namespace tavro::platform
