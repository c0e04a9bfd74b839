#include "CInterfaceManager.h"

#include <algorithm>
#include <thread>

#include "Backends.h"
#include "LibraryTrace.h"
#include "SPPTiming.h"
#include "SPPTrace.h"

using SPPManagerWait::Ms;
using SPPManagerWait::SleepFor;

namespace {

constexpr const char* kManagerThreadName = "SPPInterfaceManger";

SPPCommand Record(unsigned char ucType, unsigned char ucIndex)
{
    SPPCommand stCommand;
    stCommand.ucType = ucType;
    stCommand.ucDeviceIndex = ucIndex;
    return stCommand;
}

} // namespace

#define MGR_TRACE_AS(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACE(m_pDebugTrace.load(), "CInterfaceManager", szFunc, level, fmt, ##__VA_ARGS__)
#define MGR_TRACE(level, fmt, ...) MGR_TRACE_AS(__func__, level, fmt, ##__VA_ARGS__)

CInterfaceManager::CInterfaceManager() : CBaseThread(kManagerThreadName) {}

CInterfaceManager::~CInterfaceManager()
{
    // At unload the program's own objects may already be gone: no more events.
    m_pfnNotifyReturn.store(nullptr);
    const bool bOnManagerThread = m_idManagerThread.load() == std::this_thread::get_id();
    if (IsRunning() && !bOnManagerThread) {
        StopAndWait(Ms(SPPManagerWait::kFinishPoll));
    } else {
        Shutdown(false);
        if (!bOnManagerThread)
            WaitFinished(Ms(SPPManagerWait::kFinishPoll));
    }
    CloseDebugTrace();
}

// ---------------------------------------------------------------- set-up

bool CInterfaceManager::IsLibraryThread() const
{
    return m_idManagerThread.load() == std::this_thread::get_id() || CInterfaceSPP::IsWorkerThread();
}

bool CInterfaceManager::InitManager(Target_Brand eBrand)
{
    // From an event the manager already runs, or is ending and waits for this very thread.
    if (IsLibraryThread())
        return IsRunning() && !IsStopRequested();
    // A close on another program thread finishes before this start, or it would reap the
    // thread started here as its own.
    std::lock_guard<std::mutex> lifecycle(m_clsStartCloseMutex);
    // A thread still ending after a close asked from an event is let finish first; its shutdown
    // may still raise events whose callbacks call in here, so no lock of theirs is held.
    while (IsRunning() && IsStopRequested())
        SleepFor(SPPManagerWait::kFinishPoll);
    if (IsRunning())
        return true; // one manager thread only
    WaitFinished(Ms(SPPManagerWait::kFinishPoll));
    Join();
    {
        std::lock_guard<std::mutex> lock(m_clsSetupTraceMutex);
        // A restart after a close keeps the names appended the first time.
        if (!m_bBrandSet) {
            SetTargetBrand(eBrand);
            m_bBrandSet = true;
        }
    }
    // Chosen once for the run, so that every connection and inquiry of it uses the same stack.
    tavro::platform::BtBackends stBackends = tavro::platform::ChooseBtBackends();
    m_clsDiscovery.SetBackends(m_fnSocketFactory ? m_fnSocketFactory : std::move(stBackends.fnSocket),
                               m_fnInquiryFactory ? m_fnInquiryFactory : std::move(stBackends.fnInquiry));
    Start();
    SleepFor(SPPManagerWait::kStartSettle);
    return IsRunning();
}

bool CInterfaceManager::CloseManager()
{
    if (IsLibraryThread()) {
        // From an event: the shutdown waits for the thread that raises it, so the close is
        // only asked for here. The manager thread carries it out once the callback has
        // returned: queued deletions, every connection ended and freed, then its own end.
        if (IsRunning())
            RequestStop();
        return true;
    }
    // Held through the whole wait: the events of the shutdown run on library threads, whose
    // exports never take it, and an init on another program thread waits for the end.
    std::lock_guard<std::mutex> lifecycle(m_clsStartCloseMutex);
    // The loop's epilogue carries out the shutdown before the thread ends. Also a close asked
    // for from an event is waited for, and the thread reaped.
    if (IsRunning())
        StopAndWait(Ms(SPPManagerWait::kFinishPoll));
    else
        WaitFinished(Ms(SPPManagerWait::kFinishPoll));
    Join();
    return true;
}

void CInterfaceManager::SetTraceInterface(bool bRemoteTrace, const char* szProgramPath,
                                          const char* szSubFolderName, const char* szVer)
{
    std::lock_guard<std::mutex> lock(m_clsSetupTraceMutex);
    if (m_pDebugTrace.load() != nullptr)
        return; // keep the writer that connections already print to
    std::unique_ptr<CDebugTrace> pTrace = CreateLibraryTrace(bRemoteTrace, szProgramPath, szSubFolderName, szVer);
    if (!pTrace)
        return;
    pTrace->Start();
    m_pTraceOwner = std::move(pTrace);
    SetDebugTrace(m_pTraceOwner.get());
}

void CInterfaceManager::CloseDebugTrace()
{
    // Also on the manager thread: a worker's event may be making a writer at the same time.
    // Nothing that holds this lock waits for a library thread.
    std::lock_guard<std::mutex> lock(m_clsSetupTraceMutex);
    if (CDebugTrace* pTrace = m_pDebugTrace.exchange(nullptr)) {
        // Connections still alive (a close that was skipped) must not print to it.
        m_clsTable.ForEach([](unsigned char, CInterfaceSPP* pSPP) { pSPP->SetDebugTrace(nullptr); });
        pTrace->StopAndWait(Ms(SPPManagerWait::kTracePoll));
        pTrace->Join();
        // A late print finds no file and is dropped; a caller tracing session after session
        // would otherwise keep a descriptor (two with the remote trace) per session.
        pTrace->CloseOutput();
        pTrace->CloseLogFile();
        m_vecRetiredTraces.push_back(std::move(m_pTraceOwner));
    }
    // Also the writers stopped from events while the manager still ran. The export this stop
    // came through counts itself.
    if (IsFinished() && m_iExportsRunning.load() <= 1)
        m_vecRetiredTraces.clear();
}

// ---------------------------------------------------------------- builders

unsigned CInterfaceManager::SlotGeneration(unsigned char ucIndex) const
{
    return ucIndex >= 1 && ucIndex <= MAX_GAMEPADS ? m_auiSlotGeneration[ucIndex].load() : 0;
}

void CInterfaceManager::EndSlotGeneration(unsigned char ucIndex)
{
    if (ucIndex >= 1 && ucIndex <= MAX_GAMEPADS)
        ++m_auiSlotGeneration[ucIndex];
}

bool CInterfaceManager::IsStale(const SPPCommand& stCommand)
{
    // A stale record for a slot left empty finds nothing there, as before.
    return stCommand.uiSlotGeneration != SlotGeneration(stCommand.ucDeviceIndex) &&
           m_clsTable.IsIndexUsed(stCommand.ucDeviceIndex);
}

void CInterfaceManager::PushCommand(SPPCommand&& stCommand)
{
    stCommand.uiSlotGeneration = SlotGeneration(stCommand.ucDeviceIndex);
    {
        std::lock_guard<std::mutex> lock(m_clsCommandMutex);
        m_dqCommand.push_back(std::move(stCommand));
    }
    m_cvCommand.notify_one();
}

void CInterfaceManager::QueueSend(unsigned char ucIndex, const SPPPacket& stPacket)
{
    SPPCommand stCommand = Record(SPP_COMMAND_SEND, ucIndex);
    stCommand.stPacket = stPacket;
    PushCommand(std::move(stCommand));
}

void CInterfaceManager::AddCmd(unsigned char ucIndex, unsigned char ucCmd)
{
    QueueSend(ucIndex, SPPProtocol::Single(ucCmd));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add custom Command-1 %d [%02x]", ucIndex, ucCmd);
}

void CInterfaceManager::AddSettingCmd(unsigned char ucIndex, unsigned char ucCode,
                                      const SPPCommandArgs& stArgs)
{
    const SPPCode* pCode = SPPProtocol::FindCode(ucCode);
    std::optional<SPPPacket> stPacket = SPPProtocol::Build(ucCode, stArgs);
    if (pCode == nullptr || !stPacket)
        return;
    QueueSend(ucIndex, *stPacket);
    if (pCode->szTraceFunc != nullptr && m_pDebugTrace.load() != nullptr)
        MGR_TRACE_AS(pCode->szTraceFunc, TRACE_LEVEL_DEBUG, "%s", SPPProtocol::TraceText(*pCode, ucIndex, stArgs).c_str());
}

void CInterfaceManager::AddUpdateCmd(unsigned char ucIndex)
{
    PushCommand(Record(SPP_COMMAND_UPDATE, ucIndex));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Update Command-1 %d", ucIndex);
}

void CInterfaceManager::AddUpgradeCmd(unsigned char ucIndex, const std::wstring& wstrPath)
{
    SPPCommand stCommand = Record(SPP_COMMAND_UPGRADE, ucIndex);
    stCommand.wstrPath = wstrPath;
    PushCommand(std::move(stCommand));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add upgrade Command %d", ucIndex);
}

void CInterfaceManager::AddDeleteCmd(unsigned char ucIndex)
{
    PushCommand(Record(SPP_COMMAND_DELETE, ucIndex));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Delete Command %d", ucIndex);
}

void CInterfaceManager::Discover(unsigned char ucIndex)
{
    PushCommand(Record(ucIndex == 0 ? SPP_COMMAND_DISCOVER_ALL : SPP_COMMAND_DISCOVER_ONE, ucIndex));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add discover Command-1 %d", ucIndex);
}

// ---------------------------------------------------------------- getters

template <typename R>
R CInterfaceManager::ReadCached(unsigned char ucIndex, R fallback, R (CInterfaceSPP::*pfnRead)())
{
    return m_clsTable.WithConnection(ucIndex, fallback,
                          [&](CInterfaceSPP* p) { return (p->*pfnRead)(); });
}

unsigned char CInterfaceManager::ReadBlock(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize,
                                           unsigned char (CInterfaceSPP::*pfnRead)(unsigned char*, unsigned char))
{
    if (pucBuf == nullptr)
        return 0;
    return m_clsTable.WithConnection(ucIndex, static_cast<unsigned char>(0),
                          [&](CInterfaceSPP* p) { return (p->*pfnRead)(pucBuf, ucSize); });
}

unsigned short CInterfaceManager::GetBattery(unsigned char ucIndex)
{
    return ReadCached<unsigned short>(ucIndex, 0, &CInterfaceSPP::GetBattery);
}

unsigned char CInterfaceManager::GetDeviceID(unsigned char ucIndex)
{
    return ReadCached<unsigned char>(ucIndex, 0, &CInterfaceSPP::GetDeviceID);
}

unsigned char CInterfaceManager::GetFeature(unsigned char ucIndex)
{
    return ReadCached<unsigned char>(ucIndex, 0, &CInterfaceSPP::GetFeature);
}

unsigned char CInterfaceManager::GetMode(unsigned char ucIndex)
{
    return ReadCached<unsigned char>(ucIndex, 0, &CInterfaceSPP::GetMode);
}

unsigned char CInterfaceManager::GetOptions(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize)
{
    return ReadBlock(ucIndex, pucBuf, ucSize, &CInterfaceSPP::GetOptions);
}

unsigned char CInterfaceManager::GetBtnVibration(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize)
{
    return ReadBlock(ucIndex, pucBuf, ucSize, &CInterfaceSPP::GetBtnVibration);
}

unsigned char CInterfaceManager::GetBtnSwap(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize)
{
    return ReadBlock(ucIndex, pucBuf, ucSize, &CInterfaceSPP::GetBtnSwap);
}

XQK_SPP_STATE CInterfaceManager::GetStatus(unsigned char ucIndex, int* piPercent)
{
    int iLocal = 0;
    if (piPercent == nullptr)
        piPercent = &iLocal;
    XQK_SPP_STATE eState = m_clsTable.WithConnection(ucIndex, SPP_STATE_NO_DEVICE,
                                          [&](CInterfaceSPP* p) { return p->GetStatus(piPercent); });
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Get Statis command %d-%d", ucIndex, *piPercent);
    return eState;
}

const char* CInterfaceManager::GetVersion(unsigned char ucIndex)
{
    // Per calling thread, so no other caller can replace the text under this one.
    thread_local std::string strVersionBuffer;
    strVersionBuffer = ReadCached<std::string>(ucIndex, std::string(), &CInterfaceSPP::GetVersion);
    return strVersionBuffer.empty() ? nullptr : strVersionBuffer.c_str();
}

const wchar_t* CInterfaceManager::GetLastModeErrorName()
{
    thread_local std::wstring wstrName;
    {
        std::lock_guard<std::mutex> lock(m_clsModeNameMutex);
        wstrName = m_wstrLastModeErrorName;
    }
    return wstrName.c_str();
}

// ---------------------------------------------------------------- manager thread

bool CInterfaceManager::PopCommand(SPPCommand& stCommand)
{
    std::lock_guard<std::mutex> lock(m_clsCommandMutex);
    if (m_dqCommand.empty())
        return false;
    stCommand = std::move(m_dqCommand.front());
    m_dqCommand.pop_front();
    return true;
}

void CInterfaceManager::WaitForCommand()
{
    std::unique_lock<std::mutex> lock(m_clsCommandMutex);
    m_cvCommand.wait(lock, [this] { return !m_dqCommand.empty() || IsStopRequested(); });
}

void CInterfaceManager::OnStopRequested()
{
    // The flag is already set; passing through the lock means a waiter has either not yet
    // tested it or is blocked and hears the notification.
    { std::lock_guard<std::mutex> lock(m_clsCommandMutex); }
    m_cvCommand.notify_all();
    // A fresh inquiry lasts seconds; the close does not wait for it.
    m_clsDiscovery.CancelInquiry();
}

void CInterfaceManager::Run()
{
    m_idManagerThread.store(std::this_thread::get_id());
    while (!IsStopRequested()) {
        SPPCommand stCommand;
        if (PopCommand(stCommand)) {
            ProcessCommand(stCommand);
            // The pacing between records stays; an empty queue is waited on, not polled.
            SleepFor(SPPManagerWait::kTurn);
        } else {
            WaitForCommand();
        }
    }
    Shutdown(true);
    m_idManagerThread.store(std::thread::id());
}

void CInterfaceManager::ProcessCommand(const SPPCommand& stCommand)
{
    const bool bForGamepad = stCommand.ucType == SPP_COMMAND_SEND || stCommand.ucType == SPP_COMMAND_UPGRADE ||
                             stCommand.ucType == SPP_COMMAND_DELETE;
    if (bForGamepad && IsStale(stCommand)) {
        MGR_TRACE(TRACE_LEVEL_ERROR, "Command dropped: queued for %d before its gamepad left [Type:%d]",
                  stCommand.ucDeviceIndex, stCommand.ucType);
        return;
    }
    switch (stCommand.ucType) {
    case SPP_COMMAND_DISCOVER_ALL:
        m_clsDiscovery.DiscoverInterfaceSPP(true);
        break;
    case SPP_COMMAND_DISCOVER_ONE:
        m_clsDiscovery.DiscoverInterfaceSPP(false);
        break;
    case SPP_COMMAND_UPDATE:
        UpdateInterfaceSPP(stCommand.ucDeviceIndex);
        break;
    case SPP_COMMAND_UPGRADE:
        UpgradeSPP(stCommand.ucDeviceIndex, stCommand.wstrPath);
        break;
    case SPP_COMMAND_DELETE:
        DeleteSPPDevice(stCommand.ucDeviceIndex);
        break;
    case SPP_COMMAND_SEND:
        SensCustomCmd(stCommand);
        break;
    default:
        break;
    }
}

void CInterfaceManager::UpdateInterfaceSPP(unsigned char ucIndex)
{
    if (m_clsTable.IsIndexUsed(ucIndex))
        return;
    m_clsDiscovery.AddInterfaceSPP(ucIndex);
}

void CInterfaceManager::UpgradeSPP(unsigned char ucIndex, const std::wstring& wstrPath)
{
    bool bAccepted = false;
    CInterfaceSPP* pSPP = m_clsTable.WithConnection(ucIndex, static_cast<CInterfaceSPP*>(nullptr), [&](CInterfaceSPP* p) {
        bAccepted = p->StartUpgrade(wstrPath);
        return p;
    });
    // Only this thread deletes connections, so pSPP stays valid without the lock.
    if (pSPP != nullptr) {
        pSPP->RaiseDeferredEvents();
        if (bAccepted && !pSPP->IsRunning())
            pSPP->Restart();
    }
    MGR_TRACE(TRACE_LEVEL_DEBUG, "SPP_Device UpgradeSPP %d", ucIndex);
}

void CInterfaceManager::SensCustomCmd(const SPPCommand& stCommand)
{
    const std::vector<unsigned char>& vecBytes = stCommand.stPacket.vecBytes;
    m_clsTable.WithConnection(stCommand.ucDeviceIndex, false, [&](CInterfaceSPP* p) {
        p->PushPacket(stCommand.stPacket);
        return true;
    });
    // The packet as sent; a single byte shows 0x00 as its second.
    MGR_TRACE(TRACE_LEVEL_DEBUG, "SPP_Device %d Send Cmd[0x%02x 0x%02x]", stCommand.ucDeviceIndex,
              vecBytes.empty() ? 0 : vecBytes[0], vecBytes.size() > 1 ? vecBytes[1] : 0);
}

void CInterfaceManager::DeleteSPPDevice(unsigned char ucIndex)
{
    // Taken out first: the ending worker's OnThreadEnd takes the table lock.
    if (CGamepadTable::SPPPtr pSPP = m_clsTable.Remove(ucIndex))
        CGamepadTable::DestroyConnection(std::move(pSPP), SPPManagerWait::kDeletePoll);
    // Up to the event, the caller may still address the gamepad that left.
    EndSlotGeneration(ucIndex);
    Notify(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_DISCONNECTED, 0);
    MGR_TRACE(TRACE_LEVEL_DEBUG, "SPP_Device Deleted %d", ucIndex);
}

void CInterfaceManager::OnThreadEnd(const std::string& strThreadName)
{
    unsigned char ucIndex = m_clsTable.FindByThreadName(strThreadName);
    if (ucIndex != 0)
        AddDeleteCmd(ucIndex);
}

void CInterfaceManager::Shutdown(bool bRaiseEvents)
{
    if (!bRaiseEvents)
        m_pfnNotifyReturn.store(nullptr);
    // The deletions the program queued before closing are carried out, with their events.
    std::vector<unsigned char> vecDeletes;
    {
        std::lock_guard<std::mutex> lock(m_clsCommandMutex);
        for (auto it = m_dqCommand.begin(); it != m_dqCommand.end();) {
            if (it->ucType == SPP_COMMAND_DELETE) {
                vecDeletes.push_back(it->ucDeviceIndex);
                it = m_dqCommand.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (unsigned char ucIndex : vecDeletes)
        DeleteSPPDevice(ucIndex);
    // Every connection left is ended and freed, so none prints after the trace stops.
    while (CGamepadTable::SPPPtr pSPP = m_clsTable.RemoveAny())
        CGamepadTable::DestroyConnection(std::move(pSPP), SPPManagerWait::kFinishPoll);
    // Records still queued were meant for gamepads that are gone now.
    for (unsigned char ucIndex = 1; ucIndex <= MAX_GAMEPADS; ++ucIndex)
        EndSlotGeneration(ucIndex);
}

void CInterfaceManager::OnGamepadAccepted(unsigned char ucIndex, std::unique_ptr<CInterfaceSPP> pSPP)
{
    pSPP->SetNotifyReturn(GetNotifyReturn());
    // Only the manager thread deletes connections, so the pointer outlives the insertion.
    CInterfaceSPP* pInserted = pSPP.get();
    m_clsTable.Insert(ucIndex, std::move(pSPP));
    // A worker that ended just before the insertion found no entry to report; queue it here.
    if (!pInserted->IsRunning())
        AddDeleteCmd(ucIndex);
}

void CInterfaceManager::OnModeRefused(const std::wstring& wstrName)
{
    std::lock_guard<std::mutex> lock(m_clsModeNameMutex);
    m_wstrLastModeErrorName = wstrName;
}

void CInterfaceManager::Notify(unsigned char ucSlot, XQK_SPP_EVENT eEvent, int iValue)
{
    SPP_NotifyReturn pfnNotify = m_pfnNotifyReturn.load();
    if (pfnNotify != nullptr)
        pfnNotify(ucSlot, static_cast<unsigned char>(eEvent), iValue);
}
