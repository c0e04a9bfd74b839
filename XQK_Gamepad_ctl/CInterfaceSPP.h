// One gamepad connection: an RFCOMM stream, the worker thread that owns it, the
// packet queue, the cached gamepad state and the firmware transfer.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CBaseThread.h"
#include "SPPTypes.h"
#include "Waker.h"

namespace tavro::platform {
class CBtSocket;
enum class BtError;
}

// Pacing of the worker. The defaults are the product's; tests shorten them and
// drive the whole-second clock by hand.
struct SPPTiming {
    int iTurnSleepMs = 20;        // end of every worker turn
    int iSelectWaitMs = 1;        // wait for readable / writable per turn
    int iSendRetrySleepMs = 20;   // after a send that would block
    int iPartialRetrySleepMs = 10;// after a send that took part of a packet
    int iChunkPauseMs = 50;       // after each firmware chunk
    // Service look-up and connect together: the whole time a discovery gives its candidates
    // to connect and answer (1 s, then 500 ms more for a slow one).
    int iConnectTimeoutMs = 1500;
    int iConnectPollMs = 20;      // each step of that wait, between tests of a close or stop
    int64_t i64SendTimeoutSec = 5;// firmware transfer without progress
    // Whole seconds; empty means the system clock.
    std::function<int64_t()> fnNow;
};

class CInterfaceSPP : public CBaseThread {
public:
    // Makes the socket of each connect; the default is the platform's backend.
    using SocketFactory = std::function<std::unique_ptr<tavro::platform::CBtSocket>(
        tavro::platform::BtError* peError, int* piErrno)>;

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
    bool PopPacket(SPPData& stData);
    size_t GetQueueLength();

    // ---- Cached state, any thread (copied under the cache lock) ----
    unsigned short GetReadyFlags();
    bool IsReady();
    unsigned short GetBattery();
    unsigned char GetDeviceID();
    unsigned char GetFeature();
    unsigned char GetDeviceIndex();
    unsigned char GetMode();
    // Returns the state and writes the upgrade percentage through piPercent (may be nullptr).
    XQK_SPP_STATE GetStatus(int* piPercent);
    std::string GetVersion();
    std::wstring GetDeviceName();
    uint64_t GetBthAddr();
    bool IsConnected() const { return m_bConnected.load(); }
    // The service look-up or the connect is still under way (a discovery waits for it).
    bool IsConnecting() const { return m_bConnecting.load(); }
    // Copy of a settings block: 0 (buf untouched) when none is held, buf is null or
    // size is smaller than the block; else the block's length.
    unsigned char GetOptions(unsigned char* pucBuf, unsigned char ucSize);
    unsigned char GetBtnVibration(unsigned char* pucBuf, unsigned char ucSize);
    unsigned char GetBtnSwap(unsigned char* pucBuf, unsigned char ucSize);

    // ---- Firmware transfer, manager thread ----
    // Accepts a start when the image can be read and is not empty and no chunks
    // are being sent; queues CMD_UPGRADE_START. A refusal for an unusable image
    // is reported as UPGRADE_STATUS_FAIL by RaiseDeferredEvents.
    bool StartUpgrade(const std::wstring& wstrPath);
    bool CheckUpgradeFile(const std::wstring& wstrPath);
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

    // Appends received bytes and handles every complete frame; the worker's
    // receive path. Exposed so the framing can be driven without a socket.
    void OnBytesReceived(const unsigned char* pucData, size_t uiLength);
    // The re-query, run at the end of every worker turn.
    void CheckDeviceInfo();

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

    bool ConnectServer();
    bool WaitConnected(tavro::platform::CBtSocket& clsSocket);
    void CloseSocket();
    bool ReceiveData();
    void ProcessRecvData();
    void HandleFrame(unsigned char ucCode, unsigned char ucStatus, const unsigned char* pucData,
                     size_t uiLength);
    void StoreBlock(std::vector<unsigned char>& vecBlock, const unsigned char* pucData,
                    size_t uiLength);
    unsigned char CopyBlock(const std::vector<unsigned char>& vecBlock, unsigned char* pucBuf,
                            unsigned char ucSize);
    SendOutcome SendCommand(const SPPData& stData);
    void PushFront(SPPData&& stData);
    // Between turns: blocks while nothing is queued, sent, re-asked or closing, until the
    // gamepad sends, the link ends, a packet is queued or the stop is requested.
    void WaitWhileIdle();
    void ResetDeviceInfo();
    void FreeSettingsBlocks();

    bool InitUpgrade();
    bool ProcessUpgrade();
    bool CloseUpgradeFile();
    void FailUpgrade(bool bRaise);
    XQK_SPP_STATE GetState();
    void SetState(XQK_SPP_STATE eState);

    // A copy of one cached member, taken under the cache lock.
    template <typename T>
    T Cached(const T& member)
    {
        std::lock_guard<std::mutex> lock(m_clsCacheMutex);
        return member;
    }

    void Notify(XQK_SPP_EVENT eEvent, int iValue);
    int64_t Now() const;
    bool IsTimeout(int64_t i64Start, int64_t i64Duration) const;
    void SleepMs(int iMs) const;

    // Worker-owned once started.
    std::unique_ptr<tavro::platform::CBtSocket> m_pSocket;
    std::mutex m_clsSocketMutex; // guards replacing m_pSocket against CloseConnection
    unsigned char m_aucRecvBuffer[SPP_RECV_BUFFER_SIZE] = {};
    size_t m_uiRecvLength = 0;
    std::atomic<int64_t> m_i64QueryTime{0};
    int64_t m_i64SendTime = 0;

    std::wstring m_wstrDeviceName;
    uint64_t m_ullBthAddr = 0;

    // Cached gamepad state, guarded by m_clsCacheMutex.
    std::mutex m_clsCacheMutex;
    std::string m_strFirmwareVersion;
    unsigned short m_usBattery = 0;
    unsigned char m_ucDeviceIndex = 0;
    unsigned char m_ucMode = 0;
    unsigned char m_ucDeviceID = 0;
    unsigned char m_ucFeature = 0;
    std::vector<unsigned char> m_vecOptions;
    std::vector<unsigned char> m_vecBtnVibration;
    std::vector<unsigned char> m_vecBtnSwap;
    unsigned short m_usReadyFlags = 0;
    bool m_bModeReported = false;
    XQK_SPP_STATE m_eState = SPP_STATE_IDLE;
    int m_iPercent = 0;
    std::wstring m_wstrUpgradeFile;

    // Packet queue, guarded by m_clsQueueMutex.
    std::mutex m_clsQueueMutex;
    std::deque<SPPData> m_dqSPPData;

    // Firmware image, worker-owned.
    struct FileCloser {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_hUpgradeFile;
    uint64_t m_ullFileSize = 0;
    uint64_t m_ullSentSize = 0;

    std::atomic<bool> m_bConnected{false};
    std::atomic<bool> m_bConnecting{false};
    std::atomic<bool> m_bIndexAssigned{false};
    std::atomic<bool> m_bCloseRequested{false};
    std::atomic<bool> m_bUpgradeFailPending{false};
    std::atomic<SPP_NotifyReturn> m_pfnNotifyReturn{nullptr};

    SPPTiming m_stTiming;
    SocketFactory m_fnSocketFactory;

    // Ends an idle wait; signalled by pushes, closes and stop requests.
    CWaker m_clsWake;
};
