/*
 * Connects an RFCOMM stream to a device's serial-port service without blocking. Connect only opens
 * a non-blocking SDP session. Each later Wait moves a phase machine on for at most its timeout:
 * the SDP connect, the query, the answer, then a non-blocking RFCOMM connect on the inherited
 * descriptor. From the Rfcomm phase on, every call falls through to the base class. The session
 * pointer and the shut flag are shared with Shutdown, which may run on another thread.
 */
#include "linux/BtRfcommSocket.h"

#include "linux/BtFdSocket.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tavro::platform {

namespace {

// Spreads the low 48 bits lowest byte first, so 0x112233445566 gives b[0] = 0x66 up to b[5] =
// 0x11; higher bits are dropped.
bdaddr_t ToBdaddr(uint64_t ullAddress)
{
    bdaddr_t stAddr{};
    for (int i = 0; i < 6; ++i)
        stAddr.b[i] = static_cast<uint8_t>(ullAddress >> (8 * i));
    return stAddr;
}

// The serial-port record's RFCOMM channel in an SDP attribute-list response; 0 when none.
uint8_t ChannelFromResponse(const uint8_t* pucResponse, size_t uiSize)
{
    int iLeft = static_cast<int>(uiSize);
    uint8_t ucType = 0;
    int iSequence = 0;
    // Reads the outer sequence header: iScanned is the header's length and iSequence the body's,
    // so a missing or empty sequence means no records.
    int iScanned = sdp_extract_seqtype(pucResponse, iLeft, &ucType, &iSequence);
    if (iScanned <= 0 || iSequence <= 0)
        return 0;
    pucResponse += iScanned;
    iLeft -= iScanned;
    uint8_t ucChannel = 0;
    while (iLeft > 0 && ucChannel == 0) {
        int iRecord = 0;
        // iRecord receives how many bytes this record took, which moves the cursor on to the next
        // record.
        sdp_record_t* pRecord = sdp_extract_pdu(pucResponse, iLeft, &iRecord);
        if (pRecord == nullptr)
            break;
        sdp_list_t* pProtocols = nullptr;
        if (sdp_get_access_protos(pRecord, &pProtocols) == 0) {
            int iPort = sdp_get_proto_port(pProtocols, RFCOMM_UUID);
            // RFCOMM server channels run from 1 to 30; any other result, such as a record without
            // an RFCOMM entry, is skipped.
            if (iPort > 0 && iPort <= 30)
                ucChannel = static_cast<uint8_t>(iPort);
            // The access-protocol list is a list of lists, so each inner list is freed before the
            // outer one.
            for (sdp_list_t* pProto = pProtocols; pProto; pProto = pProto->next)
                sdp_list_free(static_cast<sdp_list_t*>(pProto->data), nullptr);
            sdp_list_free(pProtocols, nullptr);
        }
        sdp_record_free(pRecord);
        // A record that took no bytes would leave the cursor where it is, so the walk ends there.
        if (iRecord <= 0)
            break;
        pucResponse += iRecord;
        iLeft -= iRecord;
    }
    return ucChannel;
}

// The RFCOMM socket looks the serial-port channel up over SDP first. Both steps are
// non-blocking: Connect only starts the look-up, and each Wait advances it as far as its
// time allows, so the owner's deadline and a Shutdown from another thread end either step.
class CBtRfcommSocket : public CBtFdSocket {
public:
    using CBtFdSocket::CBtFdSocket;
    // Drops any SDP session still open; closing the RFCOMM descriptor is left to the base class.
    ~CBtRfcommSocket() override { CloseLookup(); }

    BtError Connect(uint64_t ullAddress) override
    {
        // A repeated Connect first drops the session of an earlier look-up.
        CloseLookup();
        m_stTarget = ToBdaddr(ullAddress);
        bdaddr_t stAny{};
        sdp_session_t* pSession = sdp_connect(&stAny, &m_stTarget, SDP_NON_BLOCKING);
        if (pSession == nullptr)
            return Fail(errno ? errno : EHOSTUNREACH);
        {
            // Shutdown reads m_pSession under the same lock. Either it sees the stored session and
            // shuts it, or this block sees m_bShut and shuts it itself, so the poll in
            // AdvanceLookup wakes either way.
            std::lock_guard<std::mutex> lock(m_clsLookupMutex);
            m_pSession = pSession;
            if (m_bShut)
                shutdown(sdp_get_socket(pSession), SHUT_RDWR);
        }
        m_ePhase = Phase::LookupConnecting;
        // EINPROGRESS maps to WouldBlock, telling the owner to call Wait.
        return Fail(EINPROGRESS);
    }

    BtError PendingError() override
    {
        // During the look-up the connect counts as still in progress, and a failed look-up reports
        // its own errno. Only the Rfcomm phase reads SO_ERROR from the descriptor.
        if (m_ePhase == Phase::Failed)
            return Fail(m_iLookupErrno);
        if (m_ePhase != Phase::Rfcomm)
            return Fail(EINPROGRESS);
        return CBtFdSocket::PendingError();
    }

    bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable, bool& bWritable) override
    {
        if (m_ePhase == Phase::Rfcomm)
            return CBtFdSocket::Wait(bWantRead, bWantWrite, iTimeoutMs, bReadable, bWritable);
        bReadable = bWritable = false;
        if (m_ePhase == Phase::Failed) {
            // Ends the owner's wait: the pending error tells why.
            bWritable = bWantWrite;
            return true;
        }
        // The look-up phases never report readable and always return true, even when the time ran
        // out with nothing done, so the owner keeps waiting until its own deadline.
        AdvanceLookup(iTimeoutMs);
        // A connect still in progress is polled on the socket itself from the next wait on.
        bWritable = bWantWrite && (m_ePhase == Phase::Failed || (m_ePhase == Phase::Rfcomm && m_bConnectedAtOnce));
        return true;
    }

    long QueuedOutput() override
    {
        // The send buffer exists only once the RFCOMM connect is under way; -1 means unknown.
        if (m_ePhase != Phase::Rfcomm)
            return -1;
        // A Bluetooth socket answers TIOCOUTQ with the room left in its send buffer, not with what
        // waits in it; what waits is the buffer's size less that room.
        int iRoom = 0;
        int iSendBuffer = 0;
        socklen_t uiLength = sizeof(iSendBuffer);
        if (ioctl(m_fd.Get(), TIOCOUTQ, &iRoom) != 0 ||
            getsockopt(m_fd.Get(), SOL_SOCKET, SO_SNDBUF, &iSendBuffer, &uiLength) != 0)
            return -1;
        // For example, a 4096-byte buffer with 1000 bytes of room gives 3096 queued; a room larger
        // than the buffer gives 0.
        return std::max(0, iSendBuffer - iRoom);
    }

    void Shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_clsLookupMutex);
            // Set under the lock so a Connect running at the same time sees it (see Connect).
            m_bShut = true;
            if (m_pSession != nullptr)
                shutdown(sdp_get_socket(m_pSession), SHUT_RDWR);
        }
        CBtFdSocket::Shutdown();
    }

    void Close() override
    {
        // The session goes through CloseLookup, so a concurrent Shutdown never uses a freed
        // session.
        CloseLookup();
        CBtFdSocket::Close();
    }

private:
    // Idle until Connect; LookupConnecting while the SDP socket connects; LookupWaiting once the
    // query is sent; Rfcomm once the RFCOMM connect has started; Failed until the next Connect.
    enum class Phase { Idle, LookupConnecting, LookupWaiting, Rfcomm, Failed };

    // Runs inside sdp_process with this object as the user pointer. m_bAnswered tells
    // AdvanceLookup that a whole answer, good or bad, came during that call.
    static void OnResponse(uint8_t ucType, uint16_t usStatus, uint8_t* pucResponse, size_t uiSize, void* pUser)
    {
        auto* pSelf = static_cast<CBtRfcommSocket*>(pUser);
        pSelf->m_bAnswered = true;
        if (usStatus != 0 || ucType != SDP_SVC_SEARCH_ATTR_RSP) {
            pSelf->m_iLookupErrno = EIO;
            return;
        }
        pSelf->m_ucChannel = ChannelFromResponse(pucResponse, uiSize);
        if (pSelf->m_ucChannel == 0)
            pSelf->m_iLookupErrno = ECONNREFUSED; // the device offers no serial port
    }

    void FailLookup(int iErrno)
    {
        // A zero errno must still end as a failure, so it becomes EIO.
        m_iLookupErrno = iErrno ? iErrno : EIO;
        m_ePhase = Phase::Failed;
        CloseLookup();
        Fail(m_iLookupErrno);
    }

    bool SendQuery()
    {
        // Registers OnResponse with this object, so sdp_process can hand the answer back.
        if (sdp_set_notify(m_pSession, &CBtRfcommSocket::OnResponse, this) < 0)
            return false;
        uuid_t stService;
        sdp_uuid16_create(&stService, SERIAL_PORT_SVCLASS_ID);
        sdp_list_t* pSearch = sdp_list_append(nullptr, &stService);
        // With SDP_ATTR_REQ_RANGE the value holds a start and an end attribute id in its two
        // halves; here that is the whole range.
        uint32_t uiRange = 0x0000FFFF;
        sdp_list_t* pAttributes = sdp_list_append(nullptr, &uiRange);
        int iResult = sdp_service_search_attr_async(m_pSession, pSearch, SDP_ATTR_REQ_RANGE, pAttributes);
        sdp_list_free(pSearch, nullptr);
        sdp_list_free(pAttributes, nullptr);
        // On false, errno from the failing library call reaches FailLookup.
        return iResult == 0;
    }

    // Runs the look-up for at most iTimeoutMs; on its answer starts the RFCOMM connect.
    void AdvanceLookup(int iTimeoutMs)
    {
        // Not every state of a connecting socket wakes its poll on a shutdown.
        if (m_bShut) {
            // ECONNABORTED maps to BtError::Closed.
            FailLookup(ECONNABORTED);
            return;
        }
        const int iSdpFd = sdp_get_socket(m_pSession);
        pollfd stPoll{};
        stPoll.fd = iSdpFd;
        // A connecting socket turns writable when its connect completes; after the query, the
        // answer makes it readable.
        stPoll.events = m_ePhase == Phase::LookupConnecting ? POLLOUT : POLLIN;
        int iResult = poll(&stPoll, 1, iTimeoutMs);
        if (iResult < 0) {
            // An interrupted poll leaves the phase as it is, so the next Wait simply retries.
            if (errno != EINTR)
                FailLookup(errno);
            return;
        }
        if (iResult == 0)
            return;
        if (m_ePhase == Phase::LookupConnecting) {
            int iError = 0;
            socklen_t uiLength = sizeof(iError);
            // SO_ERROR holds the result of the non-blocking connect. A failing getsockopt counts
            // its own errno as the error.
            if (getsockopt(iSdpFd, SOL_SOCKET, SO_ERROR, &iError, &uiLength) != 0)
                iError = errno;
            // An error or hang-up with no stored error still ends the look-up: as ECONNABORTED
            // after a Shutdown, otherwise as EHOSTUNREACH.
            if (iError == 0 && (stPoll.revents & (POLLERR | POLLHUP)) != 0)
                iError = m_bShut ? ECONNABORTED : EHOSTUNREACH;
            if (iError != 0) {
                FailLookup(iError);
                return;
            }
            if (!SendQuery()) {
                FailLookup(errno);
                return;
            }
            m_ePhase = Phase::LookupWaiting;
            return;
        }
        if ((stPoll.revents & (POLLIN | POLLERR | POLLHUP)) == 0)
            return;
        // Cleared first, so only an answer delivered by this sdp_process call counts.
        m_bAnswered = false;
        int iProcess = sdp_process(m_pSession);
        if (!m_bAnswered) {
            // A continuation was asked for; a failed read ends the look-up.
            if (iProcess < 0)
                FailLookup(m_bShut ? ECONNABORTED : (errno ? errno : EIO));
            return;
        }
        // OnResponse left the channel at 0 and set m_iLookupErrno: EIO for a bad answer,
        // ECONNREFUSED for no serial port.
        if (m_ucChannel == 0) {
            FailLookup(m_iLookupErrno);
            return;
        }
        CloseLookup();
        sockaddr_rc stAddress{};
        stAddress.rc_family = AF_BLUETOOTH;
        stAddress.rc_bdaddr = m_stTarget;
        stAddress.rc_channel = m_ucChannel;
        // ConnectAddress makes the descriptor non-blocking, so success is None or, more often,
        // WouldBlock from EINPROGRESS.
        BtError eError = ConnectAddress(&stAddress, sizeof(stAddress));
        if (eError == BtError::None || eError == BtError::WouldBlock) {
            m_bConnectedAtOnce = eError == BtError::None;
            m_ePhase = Phase::Rfcomm;
            // A Shutdown that came during the look-up must also reach the new RFCOMM connect.
            if (m_bShut)
                CBtFdSocket::Shutdown();
            return;
        }
        // m_iLastErrno is what ConnectAddress stored through Fail.
        FailLookup(m_iLastErrno);
    }

    void CloseLookup()
    {
        sdp_session_t* pSession;
        {
            // The pointer is taken out under the lock, so Shutdown never uses a session that
            // sdp_close is freeing; the close runs outside the lock.
            std::lock_guard<std::mutex> lock(m_clsLookupMutex);
            pSession = m_pSession;
            m_pSession = nullptr;
        }
        if (pSession != nullptr)
            sdp_close(pSession);
    }

    bdaddr_t m_stTarget{};
    Phase m_ePhase = Phase::Idle;
    // Guards the session against a Shutdown from another thread.
    std::mutex m_clsLookupMutex;
    sdp_session_t* m_pSession = nullptr;
    // Written by Shutdown on another thread and read in AdvanceLookup without the lock, hence
    // atomic.
    std::atomic<bool> m_bShut{false};
    bool m_bAnswered = false;
    bool m_bConnectedAtOnce = false;
    uint8_t m_ucChannel = 0;
    // Errno of a failed look-up, which PendingError reports in the Failed phase.
    int m_iLookupErrno = 0;
};

} // namespace

std::unique_ptr<CBtSocket> CreateBtSocketRfcomm(BtError* peError, int* piErrno)
{
    int iFd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    // The errno on failure, or 0 on success, goes to SetCreateError before the null check.
    SetCreateError(peError, piErrno, iFd < 0 ? errno : 0);
    if (iFd < 0)
        return nullptr;
    return std::make_unique<CBtRfcommSocket>(iFd);
}

} // namespace tavro::platform
