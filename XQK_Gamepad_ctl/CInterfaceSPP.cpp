#include "CInterfaceSPP.h"

#include "BtSocket.h"
#include "SPPProtocol.h"
#include "SPPTrace.h"
#include "StringUtil.h"
#include "TimeUtil.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <poll.h>

using tavro::platform::BtError;
using tavro::platform::CBtSocket;

#define SPP_TRACE_IN(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACE(GetDebugTrace(), "CInterfaceSPP", szFunc, level, fmt, ##__VA_ARGS__)
#define SPP_TRACEW_IN(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACEW(GetDebugTrace(), "CInterfaceSPP", szFunc, level, fmt, ##__VA_ARGS__)
// Named after the operation of the protocol that prints, not after a helper of its own.
#define SPP_TRACE(level, fmt, ...) SPP_TRACE_IN(__func__, level, fmt, ##__VA_ARGS__)
#define SPP_TRACEW(level, fmt, ...) SPP_TRACEW_IN(__func__, level, fmt, ##__VA_ARGS__)
// On the error level, so that the cause is in a trace left at its default.
#define SPP_TRACE_UPGRADE_FAILURE_IN(szFunc, eCause) \
    SPP_TRACE_IN(szFunc, TRACE_LEVEL_ERROR, "Upgrade failed: %s", SPPUpgradeFailureText(eCause))

namespace {

// The worker loop's lines carry its name, whichever part of a turn prints them.
constexpr char kWorkerLoop[] = "Run";

// Queues the query of every bit set in usAsk, each followed by a pause of one turn.
template <size_t N>
void PushQueries(CInterfaceSPP& clsConn, const SPPQueryOfFlag (&astQueries)[N], unsigned short usAsk)
{
    for (const SPPQueryOfFlag& stQuery : astQueries) {
        if ((usAsk & stQuery.usFlag) != 0) {
            clsConn.PushCommand(stQuery.ucCommand);
            clsConn.PushCommand(0);
        }
    }
}

} // namespace

CInterfaceSPP::CInterfaceSPP(const std::string& strThreadName) : CBaseThread(strThreadName) {}

CInterfaceSPP::~CInterfaceSPP()
{
    // The owner has stopped the worker and waited for it; nothing else uses the socket now.
    CloseSocket();
}

// ---------------------------------------------------------------- set-up

void CInterfaceSPP::SetDeviceInfo(const BTDevInfo& stInfo)
{
    m_wstrDeviceName = stInfo.wstrName;
    m_ullBthAddr = stInfo.ullAddress;
}

void CInterfaceSPP::SetIndexAssigned(unsigned char ucFlag)
{
    m_bIndexAssigned.store(ucFlag != 0);
}

void CInterfaceSPP::SetTiming(const SPPTiming& stTiming)
{
    m_stTiming = stTiming;
}

void CInterfaceSPP::SetSocketFactory(SocketFactory fnFactory)
{
    m_fnSocketFactory = std::move(fnFactory);
}

bool CInterfaceSPP::RequestDeviceInfo()
{
    if (GetState() == SPP_STATE_UPGRADE_REQUEST)
        return false;
    ResetDeviceInfo();
    for (unsigned char ucCommand : SPPProtocol::kInitialQueries)
        PushCommand(ucCommand);
    m_i64QueryTime.store(m_stTiming.Now());
    return true;
}

void CInterfaceSPP::SetIndex(unsigned char ucIndex)
{
    if (ucIndex == 0)
        return;
    m_clsCache.SetDeviceIndex(ucIndex);
    if (std::optional<SPPPacket> stPacket = SPPProtocol::Build(CMD_SET_INDEX, {ucIndex}))
        PushPacket(*stPacket);
}

void CInterfaceSPP::SetNotifyReturn(SPP_NotifyReturn pfnNotify)
{
    m_pfnNotifyReturn.store(pfnNotify);
}

// ---------------------------------------------------------------- packet queue

void CInterfaceSPP::PushCommand(unsigned char ucCommand)
{
    PushPacket(&ucCommand, 1);
}

void CInterfaceSPP::PushPacket(const unsigned char* pucData, unsigned short usLength)
{
    if (pucData == nullptr || usLength == 0)
        return;
    SPPPacket stData;
    stData.vecBytes.assign(pucData, pucData + usLength);
    {
        std::lock_guard<std::mutex> lock(m_clsQueueMutex);
        m_dqSPPData.push_back(std::move(stData));
    }
    m_clsWake.Signal();
}

bool CInterfaceSPP::PopPacket(SPPPacket& stData)
{
    std::lock_guard<std::mutex> lock(m_clsQueueMutex);
    if (m_dqSPPData.empty())
        return false;
    stData = std::move(m_dqSPPData.front());
    m_dqSPPData.pop_front();
    return true;
}

void CInterfaceSPP::PushFront(SPPPacket&& stData)
{
    std::lock_guard<std::mutex> lock(m_clsQueueMutex);
    m_dqSPPData.push_front(std::move(stData));
}

size_t CInterfaceSPP::GetQueueLength()
{
    std::lock_guard<std::mutex> lock(m_clsQueueMutex);
    return m_dqSPPData.size();
}

// ---------------------------------------------------------------- events and time

void CInterfaceSPP::Notify(XQK_SPP_EVENT eEvent, int iValue)
{
    SPP_NotifyReturn pfnNotify = m_pfnNotifyReturn.load();
    unsigned char ucIndex = GetDeviceIndex();
    if (pfnNotify == nullptr || ucIndex == 0)
        return;
    pfnNotify(static_cast<unsigned char>(ucIndex - 1), static_cast<unsigned char>(eEvent), iValue);
}

void CInterfaceSPP::RaiseDeferredEvents()
{
    if (m_bUpgradeFailPending.exchange(false))
        Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL);
}

void CInterfaceSPP::SleepMs(int iMs) const
{
    ::SleepMs(iMs);
}

// ---------------------------------------------------------------- life

namespace {
thread_local bool t_bWorkerThread = false;
} // namespace

bool CInterfaceSPP::IsWorkerThread()
{
    return t_bWorkerThread;
}

bool CInterfaceSPP::InitInstance()
{
    t_bWorkerThread = true;
    if (ConnectServer())
        return true;
    // The worker restarted for a start that now cannot go out: no answer will ever come.
    FailPendingStart(SPPUpgradeFailure::LinkLost, "ConnectServer", false);
    return false;
}

void CInterfaceSPP::ExitInstance()
{
    CloseSocket();
    m_clsCache.FreeSettingsBlocks();
}

void CInterfaceSPP::CloseSocket()
{
    std::lock_guard<std::mutex> lock(m_clsSocketMutex);
    m_pSocket.reset();
}

void CInterfaceSPP::CloseConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_clsSocketMutex);
        if (IsRunning()) {
            // The worker may be inside a receive or send on this socket: end the stream
            // and let the worker close it, without reconnecting.
            m_bCloseRequested.store(true);
            if (m_pSocket)
                m_pSocket->Shutdown();
        } else {
            m_pSocket.reset();
        }
    }
    m_clsWake.Signal();
    m_clsCache.FreeSettingsBlocks();
}

void CInterfaceSPP::OnStarting()
{
    // Counted as connecting from the start, before the new thread has reached its connect.
    m_bConnecting.store(true);
}

void CInterfaceSPP::OnStopRequested()
{
    m_clsWake.Signal();
}

bool CInterfaceSPP::Restart()
{
    if (IsRunning())
        return false;
    for (int i = 0; i < SPPWorkerWait::kRestartWaitMs && !IsFinished(); i += SPPWorkerWait::kRestartPollMs)
        SleepMs(SPPWorkerWait::kRestartPollMs);
    if (!IsFinished())
        return false;
    m_bCloseRequested.store(false);
    return Start();
}

bool CInterfaceSPP::ConnectServer()
{
    struct ConnectingFlag {
        std::atomic<bool>& bFlag;
        ~ConnectingFlag() { bFlag.store(false); }
    } clsConnecting{m_bConnecting};
    m_bConnecting.store(true);
    CloseSocket();
    m_clsCache.FreeSettingsBlocks();
    // A partial frame of the old link would be glued to the new stream.
    m_clsFrameParser.Reset();
    m_bLinkGivenUp = false;

    if (m_wstrDeviceName.size() <= 2) {
        SPP_TRACEW(TRACE_LEVEL_ERROR, L"Empty Device Bluetooth Addres!");
        return false;
    }

    // One window for the look-up and the connect, a retry included: a discovery gives its
    // candidates no more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_stTiming.iConnectTimeoutMs);
    // A connect refused just as the link came up is made once more: a gamepad not yet paired
    // is paired by the stack during the first connect, which the kernel may then refuse for
    // security although the pairing succeeded, and a peer may refuse the channel ("security
    // block") while it still sets up the link's encryption.
    for (int iAttempt = 0;; ++iAttempt) {
        BtError eError = BtError::None;
        int iErrno = 0;
        std::unique_ptr<CBtSocket> pSocket = m_fnSocketFactory ? m_fnSocketFactory(&eError, &iErrno) : nullptr;
        if (!pSocket) {
            SPP_TRACEW(TRACE_LEVEL_ERROR, L"=CRITICAL= | socket() call failed. WSAGetLastError = [%d]", iErrno);
            return false;
        }
        CBtSocket* pRaw = pSocket.get();
        {
            // Published before the connect, so that CloseConnection can cut a long wait short.
            std::lock_guard<std::mutex> lock(m_clsSocketMutex);
            m_pSocket = std::move(pSocket);
        }
        if (m_bCloseRequested.load())
            return false;
        bool bRefused = false;
        if (WaitConnected(*pRaw, deadline, bRefused))
            return true;
        if (!bRefused || iAttempt > 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        SPP_TRACEW(TRACE_LEVEL_ERROR, L"Connect to %ls once more after a refusal", m_wstrDeviceName.c_str());
        CloseSocket();
    }
}

void CInterfaceSPP::MarkConnected()
{
    m_repLinkUp.store(std::chrono::steady_clock::now().time_since_epoch().count());
    m_bConnected.store(true);
}

bool CInterfaceSPP::WaitConnected(CBtSocket& clsSocket, std::chrono::steady_clock::time_point deadline,
                                  bool& bRefused)
{
    bRefused = false;
    BtError eError = clsSocket.Connect(m_ullBthAddr);
    if (eError == BtError::None) {
        MarkConnected();
        SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_DETAIL, L"Connect succes to =[%ls]", m_wstrDeviceName.c_str());
        return true;
    }
    SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_ERROR, L"Error=> %ls connect() call failed. WSAGetLastError=[%d]",
                  m_wstrDeviceName.c_str(), clsSocket.LastSystemError());
    if (eError != BtError::WouldBlock)
        return false;

    // The look-up and the connect go on until the socket is writable and reports no pending
    // error, within the time a discovery gives its candidates to answer; a close or a stop
    // request ends the wait at its next step.
    for (;;) {
        if (m_bCloseRequested.load() || IsStopRequested())
            return false;
        // Rounded up: a rest under 1 ms is still waited, so the connect is never given up early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_ERROR, L"Error=> %ls connect() no answer within %d ms",
                          m_wstrDeviceName.c_str(), m_stTiming.iConnectTimeoutMs);
            return false;
        }
        bool bReadable = false;
        bool bWritable = false;
        int iStepMs = static_cast<int>(std::min<int64_t>(left.count(), m_stTiming.iConnectPollMs));
        if (!clsSocket.Wait(false, true, iStepMs, bReadable, bWritable))
            return false;
        if (!bWritable)
            continue;
        BtError ePending = clsSocket.PendingError();
        if (ePending == BtError::None) {
            SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_ERROR, L"Success=> %ls connect() getsockopt=[%d]",
                          m_wstrDeviceName.c_str(), 0);
            MarkConnected();
            return true;
        }
        if (ePending == BtError::Security) {
            SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_ERROR,
                          L"Error=> %ls connect() refused for security (authentication or pairing) getsockopt=[%d]",
                          m_wstrDeviceName.c_str(), clsSocket.LastSystemError());
            bRefused = true;
            return false;
        }
        SPP_TRACEW_IN("ConnectServer", TRACE_LEVEL_ERROR, L"Error=> %ls connect() getsockopt=[%d]",
                      m_wstrDeviceName.c_str(), clsSocket.LastSystemError());
        bRefused = ePending == BtError::Refused;
        return false;
    }
}

// ---------------------------------------------------------------- worker loop

void CInterfaceSPP::Run()
{
    WorkerLink stLink;
    while (!IsStopRequested() && RunTurn(stLink)) {
        CheckDeviceInfo();
        SleepMs(m_stTiming.iTurnSleepMs);
    }
    EndWorker();
}

bool CInterfaceSPP::RunTurn(WorkerLink& stLink)
{
    if (stLink.bUp)
        WaitWhileIdle();
    WorkerTurn stTurn = TakeTurn();
    const bool bGoOn = PlayTurn(stLink, stTurn);
    // A command that did not go out keeps its place at the head of the queue.
    if (stTurn.bKeepPacket)
        PushFront(std::move(stTurn.stPacket));
    return bGoOn;
}

CInterfaceSPP::WorkerTurn CInterfaceSPP::TakeTurn()
{
    WorkerTurn stTurn;
    const bool bTaken = PopPacket(stTurn.stPacket);
    const std::vector<unsigned char>& vecBytes = stTurn.stPacket.vecBytes;
    // Commands would corrupt the image stream: they are dropped while chunks go out. A zero
    // packet is a pause of one turn.
    if (GetState() == SPP_STATE_UPGRADING) {
        // After the last chunk the turns only read, while the link's queue drains.
        if (!m_clsTransfer.AllHandedOver())
            stTurn.eJob = TurnJob::Chunk;
    } else if (bTaken && !vecBytes.empty() && vecBytes[0] != 0) {
        stTurn.eJob = TurnJob::Command;
        stTurn.bKeepPacket = true;
    }
    return stTurn;
}

bool CInterfaceSPP::PlayTurn(WorkerLink& stLink, WorkerTurn& stTurn)
{
    if (stLink.bUp && m_pSocket) {
        const LinkVerdict eVerdict = ServeLink(stTurn);
        if (eVerdict == LinkVerdict::Broken)
            return false;
        stLink.bUp = eVerdict == LinkVerdict::Up;
    } else {
        stLink.bUp = false;
        // A link that is down sends no chunk either: a start or transfer left waiting is judged.
        CheckUpgradeProgress(nullptr);
    }
    return stLink.bUp || RenewLink(stLink);
}

CInterfaceSPP::LinkVerdict CInterfaceSPP::ServeLink(WorkerTurn& stTurn)
{
    bool bReadable = false;
    bool bWritable = false;
    if (!m_pSocket->Wait(true, stTurn.eJob != TurnJob::Read, m_stTiming.iSelectWaitMs, bReadable, bWritable)) {
        SPP_TRACE_IN(kWorkerLoop, TRACE_LEVEL_ERROR, "Select socket fail [%d]", m_pSocket->LastSystemError());
        return LinkVerdict::Broken;
    }
    bool bUp = true;
    const bool bChunkTried = bWritable && stTurn.eJob == TurnJob::Chunk;
    if (bChunkTried)
        bUp = SendNextChunk();
    else if (bWritable && stTurn.eJob == TurnJob::Command)
        bUp = SendTurnCommand(stTurn);
    if (bReadable && !ReceiveData())
        bUp = false;
    // The queue of a link just lost tells nothing of what the gamepad read.
    if (!bChunkTried && CheckUpgradeProgress(bUp ? m_pSocket.get() : nullptr) && bUp) {
        TraceLinkGivenUpAfterFailedTransfer(kWorkerLoop);
        bUp = false;
    }
    return bUp ? LinkVerdict::Up : LinkVerdict::Lost;
}

bool CInterfaceSPP::SendNextChunk()
{
    ProcessUpgrade();
    const XQK_SPP_STATE eState = GetState();
    if (eState != SPP_STATE_UPGRADING)
        CloseUpgradeFile();
    if (eState != SPP_STATE_UPGRADE_FAIL)
        return true;
    TraceLinkGivenUpAfterFailedTransfer(kWorkerLoop);
    return false;
}

bool CInterfaceSPP::SendTurnCommand(WorkerTurn& stTurn)
{
    const SendOutcome eOutcome = SendCommand(stTurn.stPacket);
    stTurn.bKeepPacket = eOutcome == SendOutcome::NotNow;
    return eOutcome != SendOutcome::Failed;
}

bool CInterfaceSPP::RenewLink(WorkerLink& stLink)
{
    // A host-indexed gamepad is found again by a discovery, and a closed link stays closed.
    if (m_bIndexAssigned.load() || m_bCloseRequested.load())
        return false;
    if (GetState() == SPP_STATE_UPGRADING) {
        // The gamepad lost part of the image with the link; the stream cannot resume.
        SPP_TRACE_IN(kWorkerLoop, TRACE_LEVEL_ERROR, "Link lost during the upgrade");
        FailUpgrade(SPPUpgradeFailure::LinkLost, kWorkerLoop);
        CloseUpgradeFile();
    }
    if (ConnectServer()) {
        stLink = WorkerLink{};
        return true;
    }
    // Tried once more in the next turn; the second failure in a row ends the worker.
    return ++stLink.iFailedReconnects <= 1;
}

void CInterfaceSPP::EndWorker()
{
    if (GetState() == SPP_STATE_UPGRADING) {
        FailUpgrade(SPPUpgradeFailure::LinkLost, kWorkerLoop);
        CloseUpgradeFile();
    }
    FailPendingStart(SPPUpgradeFailure::LinkLost, kWorkerLoop, false);
    // Whatever is still queued is dropped, never sent.
    SPPPacket stLeft;
    while (PopPacket(stLeft))
        SleepMs(SPPWorkerWait::kDropPollMs);
}

void CInterfaceSPP::WaitWhileIdle()
{
    // Only this thread replaces the socket; others at most shut it down, which wakes the poll.
    const int iSocketFd = m_pSocket ? m_pSocket->Descriptor() : -1;
    if (iSocketFd < 0 || m_clsWake.Fd() < 0)
        return;
    // Whoever changes one of these signals after the change, so a change after its test still wakes.
    if (m_bCloseRequested.load() || GetState() == SPP_STATE_UPGRADING || m_i64StartTime.load() != 0 || !IsReady() ||
        GetQueueLength() != 0 || m_clsCache.GetPendingFlags() != 0)
        return;
    pollfd astPoll[2] = {{iSocketFd, POLLIN, 0}, {m_clsWake.Fd(), POLLIN, 0}};
    while (!IsStopRequested() && ::poll(astPoll, 2, -1) < 0 && errno == EINTR) {
    }
    m_clsWake.Drain();
}

CInterfaceSPP::SendOutcome CInterfaceSPP::SendCommand(const SPPPacket& stData)
{
    const std::vector<unsigned char>& vecBytes = stData.vecBytes;
    size_t uiWritten = 0;
    int iTries = 0;
    for (;;) {
        SPP_TRACE(TRACE_LEVEL_DEBUG, "SendCommand [Cmd:0x%02x]", vecBytes[0]);
        long lSent = m_pSocket->Send(vecBytes.data() + uiWritten, vecBytes.size() - uiWritten);
        if (lSent < 0) {
            BtError eError = m_pSocket->LastError();
            int iErrno = m_pSocket->LastSystemError();
            if (eError == BtError::WouldBlock || eError == BtError::NoBuffers) {
                if (++iTries < 3) {
                    SleepMs(m_stTiming.iSendRetrySleepMs);
                    continue;
                }
                SPP_TRACEW(TRACE_LEVEL_ERROR, L"Send fail %d - retry[%d]", iErrno, iTries);
                // Nothing of it went out: it waits for the next turn. Part of it did: the
                // gamepad's parser is out of step and only a new link mends that.
                return uiWritten == 0 ? SendOutcome::NotNow : SendOutcome::Failed;
            }
            SPP_TRACEW(TRACE_LEVEL_ERROR, L"Send fail %d", iErrno);
            return SendOutcome::Failed;
        }
        uiWritten += static_cast<size_t>(lSent);
        if (uiWritten >= vecBytes.size())
            return SendOutcome::Sent;
        if (++iTries >= 3) {
            SPP_TRACEW(TRACE_LEVEL_ERROR, L"Send fail - %zu of %zu bytes sent", uiWritten, vecBytes.size());
            return SendOutcome::Failed;
        }
        SleepMs(m_stTiming.iPartialRetrySleepMs);
    }
}

// ---------------------------------------------------------------- reception and replies

bool CInterfaceSPP::ReceiveData()
{
    unsigned char aucReceived[SPP_RECV_BUFFER_SIZE];
    long lReceived = m_pSocket->Recv(aucReceived, m_clsFrameParser.Space());
    if (lReceived < 0)
        return m_pSocket->LastError() == BtError::WouldBlock;
    if (lReceived == 0)
        return false;
    // The gamepad said this after it had read what it had read: an image it has taken whole is
    // sent before its verdict is handled.
    if (GetState() == SPP_STATE_UPGRADING && m_clsTransfer.AllHandedOver() &&
        m_clsTransfer.CheckProgress(m_pSocket.get()) == CSPPFirmwareTransfer::Progress::Taken)
        CompleteTransfer();
    OnBytesReceived(aucReceived, static_cast<size_t>(lReceived));
    return !m_bLinkGivenUp;
}

void CInterfaceSPP::OnBytesReceived(const unsigned char* pucData, size_t uiLength)
{
    m_clsFrameParser.Push(
        pucData, uiLength, [this](const SPPFrame& stFrame) { ProcessRecvData(stFrame); },
        [this](unsigned char ucCode, size_t uiDropped) {
            SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_ERROR,
                         "Receive buffer full without a complete frame [Cmd:0x%02x]: %d bytes dropped", ucCode,
                         static_cast<int>(uiDropped));
        });
}

void CInterfaceSPP::ProcessRecvData(const SPPFrame& stFrame)
{
    // What follows on a link given up was said about an image the gamepad no longer gets.
    if (m_bLinkGivenUp)
        return;
    SPP_TRACE(TRACE_LEVEL_DEBUG, "ProcessRecvData[buf=%d] [Cmd:0x%02x][0x%02x][%d]", static_cast<int>(stFrame.uiHeld),
              stFrame.ucCode, stFrame.ucStatus, static_cast<int>(stFrame.uiLength));
    HandleFrame(stFrame);
}

void CInterfaceSPP::HandleFrame(const SPPFrame& stFrame)
{
    const SPPReply stReply = SPPProtocol::DecodeReply(stFrame);
    switch (stReply.eKind) {
    case SPPReplyKind::Version:
        m_clsCache.SetVersion(stReply.strVersion);
        Notify(SPP_EVENT_VERSION, stReply.iVersion);
        break;
    case SPPReplyKind::UpgradeStartAnswer:
        HandleUpgradeStartAnswer(stFrame.ucStatus, stReply.bOk);
        break;
    case SPPReplyKind::ReadyCheck:
        m_clsCache.SetReadyCheck();
        break;
    case SPPReplyKind::Battery:
        m_clsCache.SetBattery(stReply.usBattery);
        Notify(SPP_EVENT_BATTERY, stReply.usBattery);
        break;
    case SPPReplyKind::PartitionVerifyFail:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade Fail - CMD_PARTITION_VERIFY_FAIL");
        OnImageRefused(SPPUpgradeFailure::PartitionVerifyFail);
        break;
    case SPPReplyKind::UpgradeSuccess:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade Success!!");
        if (GetState() == SPP_STATE_UPGRADE_SENT && !m_bUpgradeFailed.load())
            Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS);
        break;
    case SPPReplyKind::WriteSize:
        if (!stReply.bOk) {
            SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade Write size frame without a size [%d]", static_cast<int>(stFrame.uiLength));
            break;
        }
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade Write size is %d", stReply.usWriteSize);
        if (stReply.bWriteDone && !m_bUpgradeFailed.load())
            Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_DOWNLOADED);
        break;
    case SPPReplyKind::UpgradeEndTag:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade Endtag received!!");
        if (GetState() == SPP_STATE_UPGRADE_SENT && !m_bUpgradeFailed.load())
            Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_DOWNLOADED);
        break;
    case SPPReplyKind::ErrorHeader:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade fail ! >> CMD_ERROR_HEADER");
        OnImageRefused(SPPUpgradeFailure::ErrorHeader);
        break;
    case SPPReplyKind::Index:
        m_clsCache.SetReportedIndex(stReply.ucReportedSlot, m_bIndexAssigned.load());
        break;
    case SPPReplyKind::Mode:
        if (m_clsCache.SetMode(stReply.ucMode, m_pfnNotifyReturn.load() != nullptr))
            Notify(SPP_EVENT_MODE, stReply.ucMode);
        break;
    case SPPReplyKind::SettingsBlock:
        HandleSettingsBlock(stReply);
        break;
    case SPPReplyKind::CalibrationAck:
        Notify(SPP_EVENT_CALIBRATION, 0);
        break;
    case SPPReplyKind::Model:
        m_clsCache.SetModel(stReply.ucDeviceID, stReply.ucFeature);
        break;
    case SPPReplyKind::None:
        break;
    }
}

void CInterfaceSPP::HandleSettingsBlock(const SPPReply& stReply)
{
    XQK_SPP_EVENT eEvent = SPP_EVENT_BTN_SWAP;
    unsigned short usPending = PENDING_BTN_SWAP;
    if (stReply.eBlock == SPPSettingsBlock::Options) {
        eEvent = SPP_EVENT_OPTIONS;
        usPending = PENDING_OPTIONS;
    } else if (stReply.eBlock == SPPSettingsBlock::BtnVibration) {
        eEvent = SPP_EVENT_BTN_VIBRATION;
        usPending = PENDING_BTN_VIBRATION;
    }
    // Answered, whatever the answer: the query is not asked again.
    m_clsCache.ClearPending(usPending);
    if (!stReply.bOk)
        return;
    if (m_clsCache.StoreBlock(stReply.eBlock, stReply.pucBlock, stReply.uiBlockLength))
        Notify(eEvent, 0);
}

void CInterfaceSPP::CheckDeviceInfo()
{
    unsigned short usFlags = GetReadyFlags();
    if ((usFlags & READY_ALL) == READY_ALL) {
        RequeryPending();
        return;
    }
    int64_t i64QueryTime = m_i64QueryTime.load();
    if (!m_stTiming.IsTimeout(i64QueryTime, SPPWorkerWait::kRequerySec))
        return;
    PushQueries(*this, SPPProtocol::kRequery, static_cast<unsigned short>(~usFlags));
    m_i64QueryTime.store(m_stTiming.Now());
}

void CInterfaceSPP::RequeryPending()
{
    unsigned short usPending = m_clsCache.GetPendingFlags();
    if (usPending == 0 || !m_stTiming.IsTimeout(m_i64OptionsTime.load(), SPPWorkerWait::kRequerySec))
        return;
    PushQueries(*this, SPPProtocol::kPendingQueries, usPending);
    m_i64OptionsTime.store(m_stTiming.Now());
}

void CInterfaceSPP::MarkOptionsPending(unsigned char ucCommand)
{
    if (ucCommand != CMD_GET_OPTIONS || !IsReady())
        return;
    m_i64OptionsTime.store(m_stTiming.Now());
    m_clsCache.SetPending(PENDING_OPTIONS);
    // An idle worker would not come to its re-query.
    m_clsWake.Signal();
}

// ---------------------------------------------------------------- firmware transfer

bool CInterfaceSPP::StartUpgrade(const std::wstring& wstrPath)
{
    if (!CheckUpgradeFile(wstrPath)) {
        SPP_TRACE(TRACE_LEVEL_ERROR, "Upgrade image cannot be read or is empty : %s", WideToUTF8Lossy(wstrPath).c_str());
        SPP_TRACE_UPGRADE_FAILURE_IN(__func__, SPPUpgradeFailure::ImageUnusable);
        m_bUpgradeFailPending.store(true);
        return false;
    }
    bool bTaken = false;
    {
        // A refused start must leave the path of the start that goes on; a taken one must name
        // its own image to the answer that finds it pending.
        std::lock_guard<std::mutex> lock(m_clsStartMutex);
        bTaken = m_clsCache.RequestUpgrade();
        if (bTaken) {
            m_clsTransfer.SetImagePath(wstrPath);
            m_i64StartTime.store(m_stTiming.NowMs());
            m_bUpgradeFailed.store(false);
            ++m_ullStartsTaken;
        }
    }
    if (!bTaken) {
        // A start byte inside the image stream would corrupt the image being sent.
        SPP_TRACE(TRACE_LEVEL_ERROR, "Upgrade start refused: a transfer is under way");
        return false;
    }
    // Queued after the state is set, so that the answer always finds the start pending.
    if (std::optional<SPPPacket> stPacket = SPPProtocol::Build(CMD_UPGRADE_START))
        PushPacket(*stPacket);
    return true;
}

void CInterfaceSPP::HandleUpgradeStartAnswer(unsigned char ucStatus, bool bAgreed)
{
    switch (TakeStartAnswer(bAgreed)) {
    case StartAnswer::NotPending:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_DEBUG, "Upgrade start answer [0x%02x] without a pending start ignored", ucStatus);
        break;
    case StartAnswer::Refused:
        SPP_TRACE_IN("ProcessRecvData", TRACE_LEVEL_ERROR, "Upgrade start refused by the gamepad [0x%02x]", ucStatus);
        ReportUpgradeFailure(SPPUpgradeFailure::StartRefused, "ProcessRecvData");
        break;
    case StartAnswer::NotOpened:
        ReportUpgradeFailure(SPPUpgradeFailure::ImageNotOpened, "ProcessRecvData");
        break;
    case StartAnswer::Started:
        Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_START);
        break;
    }
}

CInterfaceSPP::StartAnswer CInterfaceSPP::TakeStartAnswer(bool bAgreed)
{
    uint64_t ullStart = 0;
    std::wstring wstrPath;
    {
        std::lock_guard<std::mutex> lock(m_clsStartMutex);
        // A refusal or a time-out has ended the start it answered: the state stays requested
        // after a refusal, but nothing waits for an agreement any more.
        if (m_i64StartTime.load() == 0)
            return StartAnswer::NotPending;
        if (!bAgreed) {
            m_i64StartTime.store(0);
            return StartAnswer::Refused;
        }
        ullStart = m_ullStartsTaken;
        wstrPath = m_clsTransfer.ImagePath();
    }
    // The image is opened outside the start lock, which the manager takes under its table lock;
    // the change to UPGRADING is then one step with the starts again. A start taken while the
    // image was being opened is the one this agreement now answers: its own image is opened
    // instead, so that no start is told it started while its start byte and image are dropped.
    for (;;) {
        const bool bOpened = InitUpgrade(wstrPath);
        StartAnswer eAnswer = StartAnswer::Started;
        {
            std::lock_guard<std::mutex> lock(m_clsStartMutex);
            if (m_i64StartTime.load() == 0) {
                // Ended while the image was opened (a time-out): the agreement comes too late.
                eAnswer = StartAnswer::NotPending;
            } else if (m_ullStartsTaken != ullStart) {
                ullStart = m_ullStartsTaken;
                wstrPath = m_clsTransfer.ImagePath();
                continue;
            } else {
                m_i64StartTime.store(0);
                if (bOpened)
                    SetState(SPP_STATE_UPGRADING);
                else
                    eAnswer = StartAnswer::NotOpened;
            }
        }
        if (eAnswer == StartAnswer::NotPending)
            CloseUpgradeFile();
        return eAnswer;
    }
}

bool CInterfaceSPP::InitUpgrade(const std::wstring& wstrPath)
{
    if (!m_pSocket) {
        SPP_TRACEW(TRACE_LEVEL_ERROR, L"Invalid BT Socket");
        return false;
    }
    return m_clsTransfer.Open(wstrPath, GetDebugTrace());
}

std::wstring CInterfaceSPP::UpgradeImagePath()
{
    std::lock_guard<std::mutex> lock(m_clsStartMutex);
    return m_clsTransfer.ImagePath();
}

bool CInterfaceSPP::CloseUpgradeFile()
{
    m_clsTransfer.Close();
    return true;
}

void CInterfaceSPP::FailUpgrade(SPPUpgradeFailure eCause, const char* szWhere)
{
    SetState(SPP_STATE_UPGRADE_FAIL);
    ReportUpgradeFailure(eCause, szWhere);
}

void CInterfaceSPP::ReportUpgradeFailure(SPPUpgradeFailure eCause, const char* szWhere)
{
    // Once told of a failure, the caller is not told of a success of the same transfer.
    m_bUpgradeFailed.store(true);
    SPP_TRACE_UPGRADE_FAILURE_IN(szWhere, eCause);
    Notify(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_FAIL);
}

void CInterfaceSPP::FailPendingStart(SPPUpgradeFailure eCause, const char* szWhere, bool bOnlyWhenLate)
{
    {
        // One step with the starts and the answer: a new start or the answer itself wins over a
        // time-out judged at the same moment.
        std::lock_guard<std::mutex> lock(m_clsStartMutex);
        const int64_t i64Start = m_i64StartTime.load();
        if (i64Start == 0 || (bOnlyWhenLate && !m_stTiming.IsTimeoutMs(i64Start, m_stTiming.i64SendTimeoutMs)))
            return;
        m_i64StartTime.store(0);
        // Failed, not left requested: an agreement that comes late then finds no start pending and
        // cannot begin a transfer whose caller was told it failed. A new start is taken as ever.
        SetState(SPP_STATE_UPGRADE_FAIL);
    }
    ReportUpgradeFailure(eCause, szWhere);
}

bool CInterfaceSPP::CheckUpgradeProgress(CBtSocket* pLink)
{
    // A gamepad that keeps its link but stops reading leaves the socket unwritable: no chunk is
    // tried, so no send could time out; after the last chunk, nothing leaves the link's queue.
    bool bStalled = false;
    if (GetState() == SPP_STATE_UPGRADING) {
        switch (m_clsTransfer.CheckProgress(pLink)) {
        case CSPPFirmwareTransfer::Progress::Stalled:
            FailUpgrade(SPPUpgradeFailure::SendTimeout, kWorkerLoop);
            CloseUpgradeFile();
            bStalled = true;
            break;
        case CSPPFirmwareTransfer::Progress::Taken:
            CompleteTransfer();
            break;
        case CSPPFirmwareTransfer::Progress::None:
        case CSPPFirmwareTransfer::Progress::Going:
            break;
        }
    }
    FailPendingStart(SPPUpgradeFailure::StartTimeout, kWorkerLoop, true);
    return bStalled;
}

void CInterfaceSPP::CompleteTransfer()
{
    const int iPercent = m_clsTransfer.Percent();
    m_clsCache.SetProgress(iPercent, true);
    CloseUpgradeFile();
    SPP_TRACE_IN(kWorkerLoop, TRACE_LEVEL_DEBUG, "Upgrade image taken by the gamepad");
    Notify(SPP_EVENT_UPGRADE_PERCENT, iPercent);
}

void CInterfaceSPP::OnImageRefused(SPPUpgradeFailure eCause)
{
    const XQK_SPP_STATE eState = GetState();
    if (eState == SPP_STATE_UPGRADING) {
        // Refused while it was still coming: the transfer ends as a failed one ends, with its link.
        FailUpgrade(eCause, "ProcessRecvData");
        CloseUpgradeFile();
        TraceLinkGivenUpAfterFailedTransfer("ProcessRecvData");
        m_bLinkGivenUp = true;
    } else if (eState == SPP_STATE_UPGRADE_SENT) {
        ReportUpgradeFailure(eCause, "ProcessRecvData");
    }
}

void CInterfaceSPP::TraceLinkGivenUpAfterFailedTransfer(const char* szWhere)
{
    // The gamepad holds part of an image and takes whatever follows as more of it: a command sent
    // on this stream would be written into its image. Only a new link starts it afresh.
    SPP_TRACE_IN(szWhere, TRACE_LEVEL_ERROR, "Link closed after the failed transfer");
}

bool CInterfaceSPP::ProcessUpgrade()
{
    if (!m_pSocket) {
        SPP_TRACEW(TRACE_LEVEL_ERROR, L"Invalid BT Socket");
        FailUpgrade(SPPUpgradeFailure::ChunkNotSent, __func__);
        return false;
    }
    if (!m_clsTransfer.IsOpen()) {
        SPP_TRACEW(TRACE_LEVEL_ERROR, L"Invalid Handle %ls", UpgradeImagePath().c_str());
        FailUpgrade(SPPUpgradeFailure::ChunkNotSent, __func__);
        return false;
    }
    CSPPFirmwareTransfer::Chunk stChunk = m_clsTransfer.SendChunk(*m_pSocket, GetDebugTrace());
    if (stChunk.eOutcome != CSPPFirmwareTransfer::ChunkOutcome::Sent) {
        const bool bTimedOut = stChunk.eOutcome == CSPPFirmwareTransfer::ChunkOutcome::TimedOut;
        FailUpgrade(bTimedOut ? SPPUpgradeFailure::SendTimeout : SPPUpgradeFailure::ChunkNotSent, __func__);
        if (stChunk.eOutcome != CSPPFirmwareTransfer::ChunkOutcome::ReadFailed)
            SleepMs(m_stTiming.iChunkPauseMs);
        return false;
    }
    SPP_TRACEW(TRACE_LEVEL_DEBUG, L"Upgrade File Sent %llu [%d%%]", static_cast<unsigned long long>(stChunk.ullSentSize),
               stChunk.iPercent);
    // The last chunk is in the link's queue, not yet at the gamepad: the whole image counts as
    // sent once the queue has drained (CompleteTransfer).
    if (!stChunk.bDone) {
        m_clsCache.SetProgress(stChunk.iPercent, false);
        Notify(SPP_EVENT_UPGRADE_PERCENT, stChunk.iPercent);
    }
    SleepMs(m_stTiming.iChunkPauseMs);
    return true;
}
