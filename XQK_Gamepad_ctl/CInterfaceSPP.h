// One gamepad connection: an RFCOMM stream, the worker thread that owns it and the packet
// queue; the worker connects, sends one packet per turn, and applies the gamepad's replies, as
// SPPProtocol decodes them, to the cached state (CSPPCachedState) and events. The frames come
// out of the stream through CSPPFrameParser, the firmware image goes out through
// CSPPFirmwareTransfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "BtSocket.h"
#include "CBaseThread.h"
#include "CSPPCachedState.h"
#include "CSPPFirmwareTransfer.h"
#include "CSPPFrameParser.h"
#include "SPPProtocol.h"
#include "SPPTiming.h"
#include "SPPTypes.h"
#include "Waker.h"

class CInterfaceSPP : public CBaseThread {
public:
    // Makes the socket of each connect: the backend its manager chose. Without one, no connect.
    using SocketFactory = tavro::platform::BtSocketFactory;

    explicit CInterfaceSPP(const std::string& strThreadName);
    ~CInterfaceSPP() override;

    CInterfaceSPP(const CInterfaceSPP&) = delete;
    CInterfaceSPP& operator=(const CInterfaceSPP&) = delete;

    // ---- Set-up, on the manager thread before Start ----
    void SetDeviceInfo(const BTDevInfo& stInfo);
    void SetIndexAssigned(unsigned char ucFlag);
    void SetTiming(const SPPTiming& stTiming);
    void SetSocketFactory(SocketFactory fnFactory);
    // Queues the initial queries; false (nothing queued) while an upgrade start is pending.
    bool RequestDeviceInfo();
    // Host-assigned index: takes it and tells the gamepad (CMD_SET_INDEX, index - 1).
    void SetIndex(unsigned char ucIndex);
    // nullptr ends the connection's events. Safe while the worker runs.
    void SetNotifyReturn(SPP_NotifyReturn pfnNotify);

    // ---- Packet queue, any thread ----
    void PushCommand(unsigned char ucCommand);
    void PushPacket(const unsigned char* pucData, unsigned short usLength);
    void PushPacket(const SPPPacket& stPacket)
    {
        PushPacket(stPacket.vecBytes.data(), static_cast<unsigned short>(stPacket.vecBytes.size()));
    }
    bool PopPacket(SPPPacket& stData);
    size_t GetQueueLength();

    // ---- Cached state, any thread (copied under the cache lock) ----
    unsigned short GetReadyFlags() { return m_clsCache.GetReadyFlags(); }
    bool IsReady() { return (GetReadyFlags() & READY_ALL) == READY_ALL; }
    unsigned short GetBattery() { return m_clsCache.GetBattery(); }
    unsigned char GetDeviceID() { return m_clsCache.GetDeviceID(); }
    unsigned char GetFeature() { return m_clsCache.GetFeature(); }
    unsigned char GetDeviceIndex() { return m_clsCache.GetDeviceIndex(); }
    unsigned char GetMode() { return m_clsCache.GetMode(); }
    // Returns the state and writes the upgrade percentage through piPercent (may be nullptr).
    XQK_SPP_STATE GetStatus(int* piPercent) { return m_clsCache.GetStatus(piPercent); }
    std::string GetVersion() { return m_clsCache.GetVersion(); }
    std::wstring GetDeviceName() { return m_wstrDeviceName; }
    uint64_t GetBthAddr() { return m_ullBthAddr; }
    bool IsConnected() const { return m_bConnected.load(); }
    // The service look-up or the connect is still under way (a discovery waits for it).
    bool IsConnecting() const { return m_bConnecting.load(); }
    // When the last connect went through; meaningful once IsConnected.
    std::chrono::steady_clock::time_point LinkUpTime() const
    {
        return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_repLinkUp.load()));
    }
    // Copy of a settings block: 0 (buf untouched) when none is held, buf is null or
    // size is smaller than the block; else the block's length.
    unsigned char GetOptions(unsigned char* pucBuf, unsigned char ucSize)
    {
        return m_clsCache.CopyBlock(SPPSettingsBlock::Options, pucBuf, ucSize);
    }
    unsigned char GetBtnVibration(unsigned char* pucBuf, unsigned char ucSize)
    {
        return m_clsCache.CopyBlock(SPPSettingsBlock::BtnVibration, pucBuf, ucSize);
    }
    unsigned char GetBtnSwap(unsigned char* pucBuf, unsigned char ucSize)
    {
        return m_clsCache.CopyBlock(SPPSettingsBlock::BtnSwap, pucBuf, ucSize);
    }

    // ---- Firmware transfer, manager thread ----
    // Accepts a start when the image can be read and is not empty and no chunks
    // are being sent; queues CMD_UPGRADE_START. A refusal for an unusable image
    // is reported as UPGRADE_STATUS_FAIL by RaiseDeferredEvents.
    bool StartUpgrade(const std::wstring& wstrPath);
    bool CheckUpgradeFile(const std::wstring& wstrPath) { return CSPPFirmwareTransfer::CheckImage(wstrPath); }
    // Raises events that arose while the caller held its own lock (the manager's
    // table lock). Call it with no lock held, after StartUpgrade.
    void RaiseDeferredEvents();

    // ---- Life ----
    // From another thread while the worker runs, only shuts the socket down (the
    // worker closes it and ends instead of reconnecting); otherwise closes it.
    // Either way the settings blocks are freed.
    void CloseConnection();
    // Starts the worker again once its previous thread has finished. Do not hold a
    // lock that the thread's end callback takes. False when the worker still runs.
    bool Restart();

    // Takes received bytes and handles every complete frame; the worker's receive path.
    // Exposed so that the replies can be driven without a socket.
    void OnBytesReceived(const unsigned char* pucData, size_t uiLength);
    // The re-query, run at the end of every worker turn.
    void CheckDeviceInfo();
    // For CMD_GET_OPTIONS on a ready connection: the options query is asked again once a
    // second until its reply comes. Any other command byte, or a connection not ready, is left.
    void MarkOptionsPending(unsigned char ucCommand);

    // Whether the calling thread is the worker of some connection (its events run there).
    static bool IsWorkerThread();

protected:
    bool InitInstance() override;
    void ExitInstance() override;
    void Run() override;
    void OnStarting() override;
    void OnStopRequested() override;

private:
    enum class SendOutcome { Sent, NotNow, Failed };
    // What a worker turn does with its link besides reading: send the packet it took, or the
    // next chunk of the image.
    enum class TurnJob { Read, Command, Chunk };
    // A turn's link: kept, lost (renewed where the rules allow), or broken (the worker ends).
    enum class LinkVerdict { Up, Lost, Broken };
    // The link as the worker's turns leave it.
    struct WorkerLink {
        bool bUp = true;
        int iFailedReconnects = 0; // since the last connect that went through
    };
    // The packet a turn took and what the turn does.
    struct WorkerTurn {
        SPPPacket stPacket;
        TurnJob eJob = TurnJob::Read;
        bool bKeepPacket = false; // back to the head of the queue when the turn ends
    };

    bool ConnectServer();
    void MarkConnected();
    // bRefused: the connect was refused, by the peer or for security (the stack may just have
    // paired), after the look-up and the page went through.
    bool WaitConnected(tavro::platform::CBtSocket& clsSocket, std::chrono::steady_clock::time_point deadline,
                       bool& bRefused);
    void CloseSocket();
    bool ReceiveData();
    // One complete frame out of the stream: traced, decoded, and applied when it is a reply.
    void ProcessRecvData(const SPPFrame& stFrame);
    void HandleFrame(const SPPFrame& stFrame);
    void HandleUpgradeStartAnswer(unsigned char ucStatus, bool bAgreed);
    enum class StartAnswer { NotPending, Refused, NotOpened, Started };
    // Acts on the gamepad's answer to the pending start, if one is: the image opened and the
    // state UPGRADING when it agrees. Raises nothing.
    StartAnswer TakeStartAnswer(bool bAgreed);
    void HandleSettingsBlock(const SPPReply& stReply);
    // The re-query of a ready connection: the settings queries still pending.
    void RequeryPending();
    // One turn of the worker loop; false when the worker is to end.
    bool RunTurn(WorkerLink& stLink);
    // Takes the turn's packet, if any, and sets the turn's job.
    WorkerTurn TakeTurn();
    // The turn after the take: its job on a link that is up, else the renewal of the link.
    bool PlayTurn(WorkerLink& stLink, WorkerTurn& stTurn);
    // Waits the select time for the socket, does the turn's job when it is writable, reads what
    // the gamepad sent, and judges a transfer or start that made no progress.
    LinkVerdict ServeLink(WorkerTurn& stTurn);
    // Sends one chunk; false when the transfer failed and its link is given up.
    bool SendNextChunk();
    // Sends the turn's command; false when the link failed under it.
    bool SendTurnCommand(WorkerTurn& stTurn);
    // The link is down: fails a transfer it cut and connects again where the rules allow;
    // false when the worker is to end.
    bool RenewLink(WorkerLink& stLink);
    // After the loop: a transfer or start left is failed, and the queue is emptied unsent.
    void EndWorker();
    SendOutcome SendCommand(const SPPPacket& stData);
    void PushFront(SPPPacket&& stData);
    // Between turns: blocks while nothing is queued, sent, re-asked or closing, until the
    // gamepad sends, the link ends, a packet is queued or the stop is requested.
    void WaitWhileIdle();
    void ResetDeviceInfo() { m_clsCache.ResetDeviceInfo(); }

    // Opens the image of an agreed start; called without m_clsStartMutex.
    bool InitUpgrade(const std::wstring& wstrPath);
    // A copy of the path of the start that was taken last.
    std::wstring UpgradeImagePath();
    bool ProcessUpgrade();
    bool CloseUpgradeFile();
    // Ends the transfer with UPGRADE_STATUS_FAIL; szWhere names the operation that traces the cause.
    void FailUpgrade(SPPUpgradeFailure eCause, const char* szWhere);
    // Traces the cause and raises UPGRADE_STATUS_FAIL; the state is the caller's to set.
    void ReportUpgradeFailure(SPPUpgradeFailure eCause, const char* szWhere);
    // Ends the start that waits for the gamepad's answer, if one does: with bOnlyWhenLate only
    // once it has waited for the send time-out.
    void FailPendingStart(SPPUpgradeFailure eCause, const char* szWhere, bool bOnlyWhenLate);
    // Once a turn, for a turn that sent no chunk: ends a start or a transfer that the gamepad has
    // left without an answer or progress for the send time-out, and completes a transfer whose
    // last bytes have left pLink's queue (null: the link is not up). True when a transfer has
    // just failed so.
    bool CheckUpgradeProgress(tavro::platform::CBtSocket* pLink);
    // The gamepad has taken the whole image: the state and the percentage say it is sent.
    void CompleteTransfer();
    // The gamepad answered an error about the image: while the image is still going out the
    // transfer fails and its link is given up; after it, the failure is its verdict.
    void OnImageRefused(SPPUpgradeFailure eCause);
    // A transfer failed midway: its link is given up (the caller ends or renews it).
    void TraceLinkGivenUpAfterFailedTransfer(const char* szWhere);
    XQK_SPP_STATE GetState() { return m_clsCache.GetState(); }
    void SetState(XQK_SPP_STATE eState) { m_clsCache.SetState(eState); }

    void Notify(XQK_SPP_EVENT eEvent, int iValue);
    void SleepMs(int iMs) const;

    // Worker-owned once started.
    std::unique_ptr<tavro::platform::CBtSocket> m_pSocket;
    std::mutex m_clsSocketMutex; // guards replacing m_pSocket against CloseConnection
    CSPPFrameParser m_clsFrameParser;
    std::atomic<int64_t> m_i64QueryTime{0};
    std::atomic<int64_t> m_i64OptionsTime{0}; // when the pending settings queries were last asked

    std::wstring m_wstrDeviceName;
    uint64_t m_ullBthAddr = 0;

    CSPPCachedState m_clsCache;

    // Packet queue, guarded by m_clsQueueMutex.
    std::mutex m_clsQueueMutex;
    std::deque<SPPPacket> m_dqSPPData;

    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bConnecting{false};
    std::atomic<std::chrono::steady_clock::rep> m_repLinkUp{0}; // set before m_bConnected
    std::atomic<bool> m_bIndexAssigned{false};
    std::atomic<bool> m_bCloseRequested{false};
    std::atomic<bool> m_bUpgradeFailPending{false};
    // A failure was reported for the transfer taken last: no success or download of it follows.
    std::atomic<bool> m_bUpgradeFailed{false};
    // Worker-owned: the link carried an image the gamepad refused; nothing more is taken from it,
    // and the turn gives it up.
    bool m_bLinkGivenUp = false;
    std::atomic<SPP_NotifyReturn> m_pfnNotifyReturn{nullptr};

    SPPTiming m_stTiming;
    SocketFactory m_fnSocketFactory;
    // Worker-owned once started, but for the image path; paced by m_stTiming.
    CSPPFirmwareTransfer m_clsTransfer{m_stTiming};
    // Makes taking a start and keeping its image path one step, and an answer's decision one
    // step with the change of state it makes. Taken before the cache lock, never after it, and
    // held over no event, trace or file operation.
    std::mutex m_clsStartMutex;
    // When the start now waiting for the gamepad's answer was taken (SPPTiming::NowMs); 0 while
    // none waits. Written under m_clsStartMutex.
    std::atomic<int64_t> m_i64StartTime{0};
    // Starts taken so far, under m_clsStartMutex: tells an answer that a start came while it
    // opened the image.
    uint64_t m_ullStartsTaken = 0;

    // Ends an idle wait; signalled by pushes, closes and stop requests.
    tavro::platform::CWaker m_clsWake;
};
