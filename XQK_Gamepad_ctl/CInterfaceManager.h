// The one object behind the library's exports: the manager thread with its command queue, the
// getters of the gamepads' cached state, the deletion of gamepads and the library trace. The
// gamepad table is a CGamepadTable, the discovery that fills it a CSPPDiscovery, whose host
// the manager is.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CBaseThread.h"
#include "CGamepadTable.h"
#include "CInterfaceSPP.h"
#include "CSPPDiscovery.h"
#include "CSPPDiscoveryHost.h"
#include "CThreadCallbackInterface.h"
#include "SPPProtocol.h"
#include "SPPTypes.h"
#include "TimeUtil.h"

enum SPPCommandType : unsigned char {
    SPP_COMMAND_DISCOVER_ALL = 0,
    SPP_COMMAND_DISCOVER_ONE = 1,
    SPP_COMMAND_UPDATE = 2,
    SPP_COMMAND_UPGRADE = 3,
    SPP_COMMAND_DELETE = 4,
    SPP_COMMAND_SEND = 5,
};

// One queued request. A builder sets only the fields its type uses.
struct SPPCommand {
    unsigned char ucType = SPP_COMMAND_SEND;
    unsigned char ucDeviceIndex = 0;
    SPPPacket stPacket;
    std::wstring wstrPath;
    // The slot's generation when queued: a record for a gamepad that has left since is not
    // carried out on the one that took its slot.
    unsigned uiSlotGeneration = 0;
};

class CInterfaceManager : public CBaseThread, public CThreadCallbackInterface, private CSPPDiscoveryHost {
public:
    CInterfaceManager();
    ~CInterfaceManager() override;

    // ---- Set-up ----
    void SetNotifyReturn(SPP_NotifyReturn pfnNotify) { m_pfnNotifyReturn.store(pfnNotify); }
    SPP_NotifyReturn GetNotifyReturn() const { return m_pfnNotifyReturn.load(); }
    void AddFilterName(const std::wstring& wstrName) { m_clsDiscovery.AddFilterName(wstrName); }
    void SetTargetBrand(Target_Brand eBrand) { m_clsDiscovery.SetTargetBrand(eBrand); }
    bool InitManager(Target_Brand eBrand);
    bool CloseManager();
    void SetTraceInterface(bool bRemoteTrace, const char* szProgramPath, const char* szSubFolderName,
                           const char* szVer);
    void StopTrace() { CloseDebugTrace(); }
    // Each export counts itself while it runs: a caller's thread inside one may hold the writer.
    void EnterExport() { m_iExportsRunning.fetch_add(1); }
    void LeaveExport() { m_iExportsRunning.fetch_sub(1); }
    // Where the connections' sockets and the inquiries come from in place of the backends each
    // start chooses (a test's stand-ins). Set-up calls, made before InitManager.
    void SetSocketFactory(CInterfaceSPP::SocketFactory fnFactory) { m_fnSocketFactory = std::move(fnFactory); }
    void SetInquiryFactory(CSPPDiscovery::InquiryFactory fnFactory) { m_fnInquiryFactory = std::move(fnFactory); }

    // ---- Builders (any thread) ----
    void AddCmd(unsigned char ucIndex, unsigned char ucCmd);
    // A command of the protocol's table of codes, built from stArgs; nothing is queued when it
    // cannot be built.
    void AddSettingCmd(unsigned char ucIndex, unsigned char ucCode, const SPPCommandArgs& stArgs);
    void AddUpdateCmd(unsigned char ucIndex);
    void AddUpgradeCmd(unsigned char ucIndex, const std::wstring& wstrPath);
    void AddDeleteCmd(unsigned char ucIndex);
    void Discover(unsigned char ucIndex);

    // ---- Cached state (any thread) ----
    unsigned short GetBattery(unsigned char ucIndex);
    unsigned char GetDeviceID(unsigned char ucIndex);
    unsigned char GetFeature(unsigned char ucIndex);
    unsigned char GetMode(unsigned char ucIndex);
    unsigned char GetOptions(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize);
    unsigned char GetBtnVibration(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize);
    unsigned char GetBtnSwap(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize);
    XQK_SPP_STATE GetStatus(unsigned char ucIndex, int* piPercent);
    // The text belongs to the calling thread and stays valid until its next call.
    const char* GetVersion(unsigned char ucIndex);
    const wchar_t* GetLastModeErrorName();

    // ---- Thread callbacks of the connections ----
    void OnThreadEnd(const std::string& strThreadName) override;
    void OnThreadStartFail(const std::string&) override {}

    // Raises an event, when a callback is set; with no lock held.
    void Notify(unsigned char ucSlot, XQK_SPP_EVENT eEvent, int iValue);

protected:
    void Run() override;
    void OnStopRequested() override;

private:
    void PushCommand(SPPCommand&& stCommand);
    bool PopCommand(SPPCommand& stCommand);
    // Blocks while the queue is empty and no stop is requested.
    void WaitForCommand();
    void ProcessCommand(const SPPCommand& stCommand);
    void QueueSend(unsigned char ucIndex, const SPPPacket& stPacket);
    unsigned SlotGeneration(unsigned char ucIndex) const;
    // The gamepad its caller knew in the slot has gone; records queued until now are stale.
    void EndSlotGeneration(unsigned char ucIndex);
    bool IsStale(const SPPCommand& stCommand);

    template <typename R>
    R ReadCached(unsigned char ucIndex, R fallback, R (CInterfaceSPP::*pfnRead)());
    unsigned char ReadBlock(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize,
                            unsigned char (CInterfaceSPP::*pfnRead)(unsigned char*, unsigned char));

    void UpdateInterfaceSPP(unsigned char ucIndex);
    void UpgradeSPP(unsigned char ucIndex, const std::wstring& wstrPath);
    void SensCustomCmd(const SPPCommand& stCommand);
    void DeleteSPPDevice(unsigned char ucIndex);

    // The manager thread or a connection's worker: where events run, and where a wait for
    // the manager's end would wait for itself.
    bool IsLibraryThread() const;
    // Carries out the deletions still queued, then ends and frees every connection left.
    void Shutdown(bool bRaiseEvents);
    void CloseDebugTrace();

    // ---- What the discovery asks for and reports, on the manager thread ----
    CDebugTrace* DiscoveryTrace() const override { return GetDebugTrace(); }
    bool IsDiscoveryStopped() const override { return IsStopRequested(); }
    CThreadCallbackInterface* CandidateCallback() override { return this; }
    void OnGamepadAccepted(unsigned char ucIndex, std::unique_ptr<CInterfaceSPP> pSPP) override;
    void OnDiscoveryEvent(unsigned char ucSlot, XQK_SPP_EVENT eEvent, int iValue) override
    {
        Notify(ucSlot, eEvent, iValue);
    }
    void OnModeRefused(const std::wstring& wstrName) override;

    CGamepadTable m_clsTable;
    std::mutex m_clsCommandMutex;
    std::deque<SPPCommand> m_dqCommand;
    std::condition_variable m_cvCommand; // a record was queued or the stop requested
    // Per device index 1..4, counts the removals reported; index 0 unused.
    std::array<std::atomic<unsigned>, MAX_GAMEPADS + 1> m_auiSlotGeneration{};
    std::atomic<SPP_NotifyReturn> m_pfnNotifyReturn{nullptr};
    CSPPDiscovery m_clsDiscovery{*this, m_clsTable};
    CInterfaceSPP::SocketFactory m_fnSocketFactory;
    CSPPDiscovery::InquiryFactory m_fnInquiryFactory;
    std::mutex m_clsModeNameMutex;
    std::wstring m_wstrLastModeErrorName; // the last gamepad the discovery refused for its mode
    bool m_bBrandSet = false;
    // The brand set at the first start, and the making, stopping and retiring of trace writers.
    std::mutex m_clsSetupTraceMutex;
    // The manager thread's start and close asked from program threads; never taken on a
    // library thread.
    std::mutex m_clsStartCloseMutex;
    std::unique_ptr<CDebugTrace> m_pTraceOwner; // the writer m_pDebugTrace points at
    // Stopped writers, their file and socket closed, stay while a thread that loaded the pointer
    // just before the stop may still be printing to them: until no library thread runs and no
    // other export is under way.
    std::vector<std::unique_ptr<CDebugTrace>> m_vecRetiredTraces;
    std::atomic<int> m_iExportsRunning{0};
    std::atomic<std::thread::id> m_idManagerThread{};
};
