/*
 * Gives the Linux parts shared by the Bluetooth sockets: names and errno mapping for BtError, text
 * forms of 48-bit addresses, and CBtFdSocket. CBtFdSocket wraps one descriptor in non-blocking
 * connect, poll, send and receive calls, and records each failure through Fail. In this file the
 * RFCOMM socket blocks while it looks up the serial-port channel over SDP, then connects through
 * ConnectAddress. CreateBtSocket picks the simulated socket when the simulation folder variable is
 * set, and the RFCOMM one otherwise.
 */
#include "BtSocket.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::platform {

const char* BtErrorName(BtError eError)
{
    switch (eError) {
    case BtError::None: return "none";
    case BtError::WouldBlock: return "would-block";
    case BtError::NoBuffers: return "no-buffers";
    case BtError::Refused: return "refused";
    case BtError::TimedOut: return "timed-out";
    case BtError::Closed: return "closed";
    case BtError::Other: return "other";
    }
    // Reached only for a value outside the enumerators.
    return "other";
}

BtError BtErrorFromErrno(int iErrno)
{
    switch (iErrno) {
    case 0: return BtError::None;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
    case EALREADY:
    // These transient results all mean "try again after a wait".
    case EINTR: return BtError::WouldBlock;
    case ENOBUFS:
    case ENOMEM: return BtError::NoBuffers;
    case ECONNREFUSED:
    case ENOENT: // a simulated device without its socket file
        return BtError::Refused;
    case ETIMEDOUT:
    case EHOSTDOWN: return BtError::TimedOut;
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN: return BtError::Closed;
    default: return BtError::Other;
    }
}

std::string BtSimFolder()
{
    // Unset and empty both give an empty string, which CreateBtSocket reads as no simulation.
    const char* szFolder = std::getenv(kBtSimEnv);
    return szFolder ? std::string(szFolder) : std::string();
}

std::string BtAddressToHex(uint64_t ullAddress)
{
    char szText[13];
    // Masks to 48 bits and prints 12 upper-case digits, zero-padded, so 0x1A2B gives
    // "000000001A2B"; the buffer holds those 12 plus the terminator.
    std::snprintf(szText, sizeof(szText), "%012llX",
                  static_cast<unsigned long long>(ullAddress & 0xFFFFFFFFFFFFULL));
    return szText;
}

std::string BtAddressToString(uint64_t ullAddress)
{
    std::string strHex = BtAddressToHex(ullAddress);
    std::string strText;
    // Puts a colon before every pair after the first: "000000001A2B" becomes "00:00:00:00:1A:2B".
    for (size_t i = 0; i < strHex.size(); i += 2) {
        if (i)
            strText += ':';
        strText.append(strHex, i, 2);
    }
    return strText;
}

bool BtAddressFromString(const std::string& strText, uint64_t& ullAddress)
{
    std::string strDigits;
    // The 17-character form needs a colon at indexes 2, 5, 8, 11 and 14, with digits elsewhere;
    // the bare form is 12 digits.
    if (strText.size() == 17) {
        for (size_t i = 0; i < strText.size(); ++i) {
            if (i % 3 == 2) {
                if (strText[i] != ':')
                    return false;
            } else {
                strDigits += strText[i];
            }
        }
    } else if (strText.size() == 12) {
        strDigits = strText;
    } else {
        return false;
    }
    uint64_t ullValue = 0;
    // Twelve hex digits fill exactly 48 bits, so the value cannot overflow: "00:11:22:33:44:55"
    // gives 0x001122334455. Either case is accepted.
    for (char c : strDigits) {
        int iNibble;
        if (c >= '0' && c <= '9')
            iNibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            iNibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            iNibble = c - 'A' + 10;
        else
            return false;
        ullValue = (ullValue << 4) | static_cast<uint64_t>(iNibble);
    }
    // ullAddress changes only on success.
    ullAddress = ullValue;
    return true;
}

// ---- the shared file-descriptor socket ----

CBtFdSocket::~CBtFdSocket()
{
    Close();
}

BtError CBtFdSocket::Fail(int iErrno)
{
    // Keeps the raw errno and its class together, and returns the class so callers can write
    // return Fail(errno).
    m_iLastErrno = iErrno;
    m_eLastError = BtErrorFromErrno(iErrno);
    return m_eLastError;
}

BtError CBtFdSocket::ConnectAddress(const void* pAddress, size_t uiAddressLength)
{
    if (m_iFd < 0)
        return Fail(EBADF);
    int iFlags = fcntl(m_iFd, F_GETFL, 0);
    // With O_NONBLOCK the connect returns at once, usually with EINPROGRESS, which maps to
    // WouldBlock. The owner then waits for writability and reads PendingError.
    if (iFlags < 0 || fcntl(m_iFd, F_SETFL, iFlags | O_NONBLOCK) < 0)
        return Fail(errno);
    if (connect(m_iFd, static_cast<const sockaddr*>(pAddress), static_cast<socklen_t>(uiAddressLength)) == 0) {
        // An immediate connect clears any error left from an earlier call.
        m_iLastErrno = 0;
        m_eLastError = BtError::None;
        return BtError::None;
    }
    return Fail(errno);
}

BtError CBtFdSocket::PendingError()
{
    if (m_iFd < 0)
        return Fail(EBADF);
    int iError = 0;
    socklen_t uiLength = sizeof(iError);
    // SO_ERROR gives the outcome of the pending connect and clears it in the socket.
    if (getsockopt(m_iFd, SOL_SOCKET, SO_ERROR, &iError, &uiLength) != 0)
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
    // Returns false only for a closed descriptor, a failed poll or POLLNVAL. A timeout or EINTR
    // returns true with both flags false, so callers must check the flags.
    bReadable = bWritable = false;
    if (m_iFd < 0) {
        Fail(EBADF);
        return false;
    }
    pollfd stPoll{};
    stPoll.fd = m_iFd;
    stPoll.events = static_cast<short>((bWantRead ? POLLIN : 0) | (bWantWrite ? POLLOUT : 0));
    int iResult = poll(&stPoll, 1, iTimeoutMs);
    if (iResult < 0) {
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
    if (stPoll.revents & POLLNVAL) {
        Fail(EBADF);
        return false;
    }
    return true;
}

long CBtFdSocket::Send(const void* pData, size_t uiLength)
{
    if (m_iFd < 0) {
        Fail(EBADF);
        return -1;
    }
    ssize_t iSent;
    do {
        // MSG_NOSIGNAL turns a closed peer into EPIPE (Closed) instead of SIGPIPE. MSG_DONTWAIT
        // gives EAGAIN instead of blocking.
        iSent = send(m_iFd, pData, uiLength, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (iSent < 0 && errno == EINTR);
    if (iSent < 0) {
        Fail(errno);
        return -1;
    }
    // May be less than uiLength; the caller sends the rest later.
    return static_cast<long>(iSent);
}

long CBtFdSocket::Recv(void* pData, size_t uiLength)
{
    if (m_iFd < 0) {
        Fail(EBADF);
        return -1;
    }
    ssize_t iReceived;
    do {
        // recv gives 0 when the peer closed the stream; nothing queued gives -1 with WouldBlock.
        iReceived = recv(m_iFd, pData, uiLength, MSG_DONTWAIT);
    } while (iReceived < 0 && errno == EINTR);
    if (iReceived < 0) {
        Fail(errno);
        return -1;
    }
    return static_cast<long>(iReceived);
}

void CBtFdSocket::Shutdown()
{
    // Leaves the descriptor open, so a thread still in Wait or Recv wakes with an error or end of
    // stream.
    if (m_iFd >= 0)
        shutdown(m_iFd, SHUT_RDWR);
}

void CBtFdSocket::Close()
{
    if (m_iFd >= 0) {
        close(m_iFd);
        // Set to -1, so a second Close or the destructor does nothing.
        m_iFd = -1;
    }
}

// ---- RFCOMM ----

namespace {

bdaddr_t ToBdaddr(uint64_t ullAddress)
{
    bdaddr_t stAddr{};
    for (int i = 0; i < 6; ++i)
        stAddr.b[i] = static_cast<uint8_t>(ullAddress >> (8 * i));
    return stAddr;
}

// RFCOMM channel of the device's serial-port service; 0 with *piErrno set when
// the SDP query fails or no such service is listed.
uint8_t FindSerialPortChannel(const bdaddr_t& stTarget, int* piErrno)
{
    bdaddr_t stAny{};
    // Blocking: the SDP connect and the search both wait for the device, and the connect retries
    // while the device is busy.
    sdp_session_t* pSession = sdp_connect(&stAny, &stTarget, SDP_RETRY_IF_BUSY);
    if (!pSession) {
        *piErrno = errno ? errno : EHOSTUNREACH;
        return 0;
    }
    uuid_t stService;
    sdp_uuid16_create(&stService, SERIAL_PORT_SVCLASS_ID);
    sdp_list_t* pSearch = sdp_list_append(nullptr, &stService);
    uint32_t uiRange = 0x0000FFFF;
    sdp_list_t* pAttributes = sdp_list_append(nullptr, &uiRange);
    sdp_list_t* pRecords = nullptr;
    uint8_t ucChannel = 0;
    // With SDP_ATTR_REQ_RANGE the value carries a start and an end attribute id, here covering
    // every attribute.
    if (sdp_service_search_attr_req(pSession, pSearch, SDP_ATTR_REQ_RANGE, pAttributes, &pRecords) == 0) {
        for (sdp_list_t* pItem = pRecords; pItem && ucChannel == 0; pItem = pItem->next) {
            auto* pRecord = static_cast<sdp_record_t*>(pItem->data);
            sdp_list_t* pProtocols = nullptr;
            if (sdp_get_access_protos(pRecord, &pProtocols) == 0) {
                int iPort = sdp_get_proto_port(pProtocols, RFCOMM_UUID);
                if (iPort > 0 && iPort <= 30)
                    ucChannel = static_cast<uint8_t>(iPort);
                // Each element of the access-protocol list is itself a list.
                for (sdp_list_t* pProto = pProtocols; pProto; pProto = pProto->next)
                    sdp_list_free(static_cast<sdp_list_t*>(pProto->data), nullptr);
                sdp_list_free(pProtocols, nullptr);
            }
        }
        if (ucChannel == 0)
            *piErrno = ECONNREFUSED; // the device offers no serial port
    } else {
        *piErrno = errno ? errno : EIO;
    }
    // Records are freed whether or not a channel was found.
    for (sdp_list_t* pItem = pRecords; pItem; pItem = pItem->next)
        sdp_record_free(static_cast<sdp_record_t*>(pItem->data));
    sdp_list_free(pRecords, nullptr);
    sdp_list_free(pSearch, nullptr);
    sdp_list_free(pAttributes, nullptr);
    sdp_close(pSession);
    return ucChannel;
}

class CBtRfcommSocket : public CBtFdSocket {
public:
    using CBtFdSocket::CBtFdSocket;

    BtError Connect(uint64_t ullAddress) override
    {
        // Blocks during the SDP look-up, then starts a non-blocking connect, so success is None or
        // WouldBlock.
        bdaddr_t stTarget = ToBdaddr(ullAddress);
        int iErrno = 0;
        uint8_t ucChannel = FindSerialPortChannel(stTarget, &iErrno);
        if (ucChannel == 0)
            return Fail(iErrno);
        sockaddr_rc stAddress{};
        stAddress.rc_family = AF_BLUETOOTH;
        stAddress.rc_bdaddr = stTarget;
        stAddress.rc_channel = ucChannel;
        return ConnectAddress(&stAddress, sizeof(stAddress));
    }
};

void SetError(BtError* peError, int* piErrno, int iErrno)
{
    // Both outputs are optional.
    if (peError)
        *peError = BtErrorFromErrno(iErrno);
    if (piErrno)
        *piErrno = iErrno;
}

} // namespace

std::unique_ptr<CBtSocket> CreateBtSocketRfcomm(BtError* peError, int* piErrno)
{
    int iFd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (iFd < 0) {
        SetError(peError, piErrno, errno);
        return nullptr;
    }
    // Success still sets the outputs, to None and 0.
    SetError(peError, piErrno, 0);
    return std::make_unique<CBtRfcommSocket>(iFd);
}

std::unique_ptr<CBtSocket> CreateBtSocket(BtError* peError, int* piErrno)
{
    std::string strFolder = BtSimFolder();
    // A non-empty simulation folder selects the simulated backend instead of the radio.
    if (!strFolder.empty())
        return CreateBtSocketSim(strFolder, peError, piErrno);
    return CreateBtSocketRfcomm(peError, piErrno);
}

} // namespace tavro::platform
