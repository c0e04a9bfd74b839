#include "CInterfaceManager.h"

#include <algorithm>
#include <thread>

#include "Backends.h"
#include "CInterfaceSPP.h"
#include "SPPTrace.h"
#include "TimeUtil.h"

namespace {

constexpr const char* kManagerThreadName = "SPPInterfaceManger";
constexpr const char* kTraceName = "TAVRO_ctl";

// Built-in name prefixes of each brand, in the order they are appended.
const wchar_t* const kTavroNames[] = {
    L"TAVRO R7", L"TAVRO  R7", L"TAVRO R7x", L"TAVRO R7k", L"TAVRO R7m", L"TAVRO R8",  L"TAVRO  R8",
    L"TAVRO R8x", L"TAVRO R9", L"TAVRO  R9", L"TAVRO R9x", L"TAVRO R9k", L"TAVRO R4k", L"TAVRO R4x",
};
const wchar_t* const kNuviNames[] = {L"NUVI R7k"};

void SleepFor(std::chrono::milliseconds duration) { SleepMs(static_cast<int>(duration.count())); }

} // namespace

// The discovery's helpers print in the name of the discovery that runs them.
#define MGR_TRACE_AS(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACE(m_pDebugTrace.load(), "CInterfaceManager", szFunc, level, fmt, ##__VA_ARGS__)
#define MGR_TRACE(level, fmt, ...) MGR_TRACE_AS(__func__, level, fmt, ##__VA_ARGS__)
#define MGR_TRACEW_AS(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACEW(m_pDebugTrace.load(), "CInterfaceManager", szFunc, level, fmt, ##__VA_ARGS__)
#define MGR_TRACEW(level, fmt, ...) MGR_TRACEW_AS(__func__, level, fmt, ##__VA_ARGS__)

CInterfaceManager::CInterfaceManager() : CBaseThread(kManagerThreadName) {}

CInterfaceManager::~CInterfaceManager()
{
    // At unload the program's own objects may already be gone: no more events.
    m_pfnNotifyReturn.store(nullptr);
    if (IsRunning() && m_idManagerThread.load() != std::this_thread::get_id())
        Stop();
    else
        Shutdown(false);
    while (!IsFinished() && m_idManagerThread.load() != std::this_thread::get_id())
        SleepFor(SPPManagerWait::kFinishPoll);
    CloseDebugTrace();
}

// ---------------------------------------------------------------- set-up

void CInterfaceManager::AddFilterName(const std::wstring& wstrName)
{
    std::lock_guard<std::mutex> lock(m_clsFilterMutex);
    m_listFilterName.push_back(wstrName);
}

void CInterfaceManager::SetTargetBrand(Target_Brand eBrand)
{
    std::lock_guard<std::mutex> lock(m_clsFilterMutex);
    m_eTargetBrand = eBrand;
    if (eBrand == Brand_TAVRO)
        m_listFilterName.insert(m_listFilterName.end(), std::begin(kTavroNames), std::end(kTavroNames));
    else if (eBrand == Brand_NUVI)
        m_listFilterName.insert(m_listFilterName.end(), std::begin(kNuviNames), std::end(kNuviNames));
}

bool CInterfaceManager::IsLibraryThread() const
{
    return m_idManagerThread.load() == std::this_thread::get_id() || CInterfaceSPP::IsWorkerThread();
}

bool CInterfaceManager::InitManager(Target_Brand eBrand)
{
    // From an event the manager already runs, or is ending and waits for this very thread.
    if (IsLibraryThread())
        return IsRunning() && !IsStopRequested();
    // A thread still ending after a close is let finish first; its shutdown may still raise
    // events whose callbacks call in here, so no lock is held while waiting for it.
    while (IsRunning() && IsStopRequested())
        SleepFor(SPPManagerWait::kFinishPoll);
    {
        std::lock_guard<std::mutex> lock(m_clsLifeMutex);
        if (IsRunning())
            return true; // one manager thread only
        while (!IsFinished())
            SleepFor(SPPManagerWait::kFinishPoll);
        // A restart after a close keeps the names appended the first time.
        if (!m_bBrandSet) {
            SetTargetBrand(eBrand);
            m_bBrandSet = true;
        }
        Start();
    }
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
    // The loop's epilogue carries out the shutdown before the thread ends. No lock is
    // held: the events of that shutdown may call other exports.
    if (IsRunning())
        Stop();
    // Also a close asked for from an event is waited for, and the thread reaped.
    while (!IsFinished())
        SleepFor(SPPManagerWait::kFinishPoll);
    Join();
    return true;
}

void CInterfaceManager::SetTraceInterface(bool bRemoteTrace, const char* szProgramPath,
                                          const char* szSubFolderName, const char* szVer)
{
    if (szProgramPath == nullptr || szSubFolderName == nullptr || szVer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_clsLifeMutex);
    if (m_pDebugTrace.load() != nullptr)
        return; // keep the writer that connections already print to
    auto pTrace = std::make_unique<CDebugTrace>(kTraceName, szProgramPath, szSubFolderName, kTraceName, "", szVer);
    if (bRemoteTrace) {
        pTrace->SetTraceLevel(TRACE_LEVEL_DETAIL);
        pTrace->SetOutputTo(TRACE_OUTPUT_UDP, 0, "127.0.0.1", nullptr, nullptr);
    } else {
        pTrace->SetTraceLevel(TRACE_LEVEL_ERROR);
        pTrace->SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
    }
    pTrace->Start();
    m_pTraceOwner = std::move(pTrace);
    SetDebugTrace(m_pTraceOwner.get());
}

void CInterfaceManager::CloseDebugTrace()
{
    std::unique_lock<std::mutex> lock(m_clsLifeMutex, std::defer_lock);
    if (m_idManagerThread.load() != std::this_thread::get_id())
        lock.lock();
    CDebugTrace* pTrace = m_pDebugTrace.exchange(nullptr);
    if (pTrace == nullptr)
        return;
    {
        // Connections still alive (a close that was skipped) must not print to it.
        std::lock_guard<std::mutex> tableLock(m_clsInterfaceMutex);
        for (auto& entry : m_mapInterfaceSPP)
            entry.second->SetDebugTrace(nullptr);
    }
    pTrace->Stop();
    while (!pTrace->IsFinished())
        SleepFor(SPPManagerWait::kTracePoll);
    // The object stays for late prints; its thread is gone once this returns.
    pTrace->Join();
    m_vecRetiredTraces.push_back(std::move(m_pTraceOwner));
}

// ---------------------------------------------------------------- builders

void CInterfaceManager::PushCommand(SPPCommand&& stCommand)
{
    {
        std::lock_guard<std::mutex> lock(m_clsCommandMutex);
        m_dqCommand.push_back(std::move(stCommand));
    }
    m_cvCommand.notify_one();
}

void CInterfaceManager::QueueSend(unsigned char ucIndex, std::initializer_list<unsigned char> packet)
{
    SPPCommand stCommand;
    stCommand.ucType = SPP_COMMAND_SEND;
    stCommand.ucDeviceIndex = ucIndex;
    std::copy(packet.begin(), packet.end(), stCommand.aucPacket);
    stCommand.ucLength = static_cast<unsigned char>(packet.size());
    PushCommand(std::move(stCommand));
}

void CInterfaceManager::AddCmd(unsigned char ucIndex, unsigned char ucCmd)
{
    QueueSend(ucIndex, {ucCmd});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add custom Command-1 %d [%02x]", ucIndex, ucCmd);
}

void CInterfaceManager::AddVibrationCmd(unsigned char ucIndex, unsigned char ucLeft, unsigned char ucRight)
{
    unsigned char ucLeftLevel = ucLeft / 50;
    unsigned char ucRightLevel = ucRight / 50;
    QueueSend(ucIndex, {CMD_VIBRATION, ucLeftLevel, ucRightLevel});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add vibration Command-1 %d [0x%02x:0x%02x]", ucIndex, ucLeftLevel, ucRightLevel);
}

void CInterfaceManager::AddOptionCmd(unsigned char ucIndex, unsigned char ucFunction, unsigned char ucParam)
{
    QueueSend(ucIndex, {CMD_SET_OPTION, ucFunction, ucParam});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Option Command-1 %d [Type: 0x%02x]", ucIndex, ucFunction);
}

void CInterfaceManager::AddOption2Cmd(unsigned char ucIndex, unsigned char ucFunction, unsigned char ucParam)
{
    QueueSend(ucIndex, {CMD_SET_OPTION2, 0x01, ucFunction, ucParam});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Option 2 Command-1 %d [Type: 0x%02x]", ucIndex, ucFunction);
}

void CInterfaceManager::AddSleepGuardTimeCmd(unsigned char ucIndex, unsigned char ucMinutes)
{
    QueueSend(ucIndex, {CMD_SET_SLEEP_GUARD_TIME, ucMinutes});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Sleep Command-1 %d [Value: 0x%02x]", ucIndex, ucMinutes);
}

void CInterfaceManager::AddLEDBrightnessCmd(unsigned char ucIndex, unsigned char ucValue)
{
    QueueSend(ucIndex, {CMD_SET_LED_BRIGHTNESS, ucValue});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Brignthness Command-1 %d [Value: 0x%02x]", ucIndex, ucValue);
}

void CInterfaceManager::QueueTable(unsigned char ucIndex, unsigned char ucCmd, const unsigned char* pucData,
                                   unsigned char ucLen, const char* szWhat)
{
    // The packet is the command, the length and the bytes: at most 19 of the 20.
    if (ucLen >= MAX_BUTTON_TABLE_LEN || (pucData == nullptr && ucLen != 0))
        return;
    SPPCommand stCommand;
    stCommand.ucType = SPP_COMMAND_SEND;
    stCommand.ucDeviceIndex = ucIndex;
    stCommand.aucPacket[0] = ucCmd;
    stCommand.aucPacket[1] = ucLen;
    if (ucLen != 0)
        std::copy(pucData, pucData + ucLen, stCommand.aucPacket + 2);
    stCommand.ucLength = static_cast<unsigned char>(ucLen + 2);
    PushCommand(std::move(stCommand));

    if (m_pDebugTrace.load() == nullptr)
        return;
    // Only the bytes given are shown.
    std::string strBytes;
    for (unsigned char i = 0; i < ucLen && i < 2; ++i) {
        char sz[8];
        std::snprintf(sz, sizeof sz, "%s0x%02x", i ? " " : "", pucData[i]);
        strBytes += sz;
    }
    MGR_TRACE_AS(szWhat, TRACE_LEVEL_DEBUG, "Add %s %d [Value: %s, Len:%d]",
                 ucCmd == CMD_SET_BTN_SWAP ? "Button swap" : "Button Vibration", ucIndex, strBytes.c_str(), ucLen);
}

void CInterfaceManager::AddButtonVibrationCmd(unsigned char ucIndex, const unsigned char* pucData, unsigned char ucLen)
{
    QueueTable(ucIndex, CMD_SET_BTN_VIBRATION, pucData, ucLen, __func__);
}

void CInterfaceManager::AddButtonSwapCmd(unsigned char ucIndex, const unsigned char* pucData, unsigned char ucLen)
{
    QueueTable(ucIndex, CMD_SET_BTN_SWAP, pucData, ucLen, __func__);
}

void CInterfaceManager::AddCalibrationCmd(unsigned char ucIndex, unsigned char ucTarget, unsigned char ucAction)
{
    QueueSend(ucIndex, {CMD_CALIBRATION, ucTarget, ucAction});
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Calibration Command-1 %d [Target: 0x%02x]", ucIndex, ucTarget);
}

void CInterfaceManager::AddUpdateCmd(unsigned char ucIndex)
{
    SPPCommand stCommand;
    stCommand.ucType = SPP_COMMAND_UPDATE;
    stCommand.ucDeviceIndex = ucIndex;
    PushCommand(std::move(stCommand));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Update Command-1 %d", ucIndex);
}

void CInterfaceManager::AddUpgradeCmd(unsigned char ucIndex, const std::wstring& wstrPath)
{
    SPPCommand stCommand;
    stCommand.ucType = SPP_COMMAND_UPGRADE;
    stCommand.ucDeviceIndex = ucIndex;
    stCommand.wstrPath = wstrPath;
    PushCommand(std::move(stCommand));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add upgrade Command %d", ucIndex);
}

void CInterfaceManager::AddDeleteCmd(unsigned char ucIndex)
{
    SPPCommand stCommand;
    stCommand.ucType = SPP_COMMAND_DELETE;
    stCommand.ucDeviceIndex = ucIndex;
    PushCommand(std::move(stCommand));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add Delete Command %d", ucIndex);
}

void CInterfaceManager::Discover(unsigned char ucIndex)
{
    SPPCommand stCommand;
    stCommand.ucType = ucIndex == 0 ? SPP_COMMAND_DISCOVER_ALL : SPP_COMMAND_DISCOVER_ONE;
    stCommand.ucDeviceIndex = ucIndex;
    PushCommand(std::move(stCommand));
    MGR_TRACE(TRACE_LEVEL_DEBUG, "Add discover Command-1 %d", ucIndex);
}

// ---------------------------------------------------------------- getters

namespace {
// Runs fn on the connection at ucIndex under the table lock, or returns fallback.
template <typename Map, typename Fn, typename R>
R WithConnection(std::mutex& mutex, Map& map, unsigned char ucIndex, R fallback, Fn fn)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = map.find(ucIndex);
    if (it == map.end())
        return fallback;
    return fn(it->second.get());
}
} // namespace

template <typename R>
R CInterfaceManager::ReadCached(unsigned char ucIndex, R fallback, R (CInterfaceSPP::*pfnRead)())
{
    return WithConnection(m_clsInterfaceMutex, m_mapInterfaceSPP, ucIndex, fallback,
                          [&](CInterfaceSPP* p) { return (p->*pfnRead)(); });
}

unsigned char CInterfaceManager::ReadBlock(unsigned char ucIndex, unsigned char* pucBuf, unsigned char ucSize,
                                           unsigned char (CInterfaceSPP::*pfnRead)(unsigned char*, unsigned char))
{
    if (pucBuf == nullptr)
        return 0;
    return WithConnection(m_clsInterfaceMutex, m_mapInterfaceSPP, ucIndex, static_cast<unsigned char>(0),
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
    XQK_SPP_STATE eState = WithConnection(m_clsInterfaceMutex, m_mapInterfaceSPP, ucIndex, SPP_STATE_NO_DEVICE,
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
    std::lock_guard<std::mutex> lock(m_clsModeNameMutex);
    wstrName = m_wstrLastModeErrorName;
    return wstrName.c_str();
}

const char* CInterfaceManager::GetDeviceName(unsigned char ucIndex)
{
    thread_local std::string strName;
    std::wstring wstrName = ReadCached<std::wstring>(ucIndex, std::wstring(), &CInterfaceSPP::GetDeviceName);
    strName.clear();
    for (wchar_t wc : wstrName)
        strName.push_back(static_cast<char>(wc & 0xFF));
    return strName.empty() ? nullptr : strName.c_str();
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
    switch (stCommand.ucType) {
    case SPP_COMMAND_DISCOVER_ALL:
        DiscoverInterfaceSPP(true);
        break;
    case SPP_COMMAND_DISCOVER_ONE:
        DiscoverInterfaceSPP(false);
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
    if (IsIndexUsed(ucIndex))
        return;
    AddInterfaceSPP(ucIndex);
}

void CInterfaceManager::UpgradeSPP(unsigned char ucIndex, const std::wstring& wstrPath)
{
    CInterfaceSPP* pSPP = nullptr;
    bool bAccepted = false;
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        auto it = m_mapInterfaceSPP.find(ucIndex);
        if (it != m_mapInterfaceSPP.end()) {
            pSPP = it->second.get();
            bAccepted = pSPP->StartUpgrade(wstrPath);
        }
    }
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
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        auto it = m_mapInterfaceSPP.find(stCommand.ucDeviceIndex);
        if (it != m_mapInterfaceSPP.end()) {
            if (stCommand.ucLength == 1)
                it->second->PushCommand(stCommand.aucPacket[0]);
            else
                it->second->PushPacket(stCommand.aucPacket, stCommand.ucLength);
        }
    }
    MGR_TRACE(TRACE_LEVEL_DEBUG, "SPP_Device %d Send Cmd[0x%02x 0x%02x]", stCommand.ucDeviceIndex,
              stCommand.aucPacket[0], stCommand.aucPacket[1]);
}

void CInterfaceManager::DestroyConnection(SPPPtr pSPP, std::chrono::milliseconds finishPoll)
{
    pSPP->SetNotifyReturn(nullptr);
    pSPP->Stop();
    pSPP->SetDebugTrace(nullptr);
    while (!pSPP->IsFinished())
        SleepFor(finishPoll);
    pSPP.reset();
}

void CInterfaceManager::DeleteSPPDevice(unsigned char ucIndex)
{
    SPPPtr pSPP;
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        auto it = m_mapInterfaceSPP.find(ucIndex);
        if (it != m_mapInterfaceSPP.end()) {
            pSPP = std::move(it->second);
            m_mapInterfaceSPP.erase(it);
        }
    }
    // The lock is released first: the ending worker's OnThreadEnd takes it.
    if (pSPP != nullptr)
        DestroyConnection(std::move(pSPP), SPPManagerWait::kDeletePoll);
    Notify(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_DISCONNECTED, 0);
    MGR_TRACE(TRACE_LEVEL_DEBUG, "SPP_Device Deleted %d", ucIndex);
}

void CInterfaceManager::OnThreadEnd(const std::string& strThreadName)
{
    unsigned char ucIndex = 0;
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        for (auto& entry : m_mapInterfaceSPP) {
            if (entry.second->GetThreadName() == strThreadName) {
                ucIndex = entry.first;
                break;
            }
        }
    }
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
    for (;;) {
        SPPPtr pSPP;
        {
            std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
            if (m_mapInterfaceSPP.empty())
                break;
            auto it = m_mapInterfaceSPP.begin();
            pSPP = std::move(it->second);
            m_mapInterfaceSPP.erase(it);
        }
        DestroyConnection(std::move(pSPP), SPPManagerWait::kFinishPoll);
    }
}

void CInterfaceManager::Notify(unsigned char ucSlot, XQK_SPP_EVENT eEvent, int iValue)
{
    SPP_NotifyReturn pfnNotify = m_pfnNotifyReturn.load();
    if (pfnNotify != nullptr)
        pfnNotify(ucSlot, static_cast<unsigned char>(eEvent), iValue);
}

// ---------------------------------------------------------------- discovery

bool CInterfaceManager::IsIndexUsed(unsigned char ucIndex)
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    return m_mapInterfaceSPP.count(ucIndex) != 0;
}

unsigned char CInterfaceManager::LowestFreeIndex()
{
    unsigned char ucIndex = 1;
    while (ucIndex <= MAX_GAMEPADS && IsIndexUsed(ucIndex))
        ++ucIndex;
    return ucIndex;
}

unsigned char CInterfaceManager::FindInterfaceByName(const std::wstring& wstrName)
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    for (auto& entry : m_mapInterfaceSPP) {
        if (entry.second->GetDeviceName() == wstrName)
            return entry.first;
    }
    return 0;
}

bool CInterfaceManager::MatchesFilter(const std::wstring& wstrName, const std::vector<std::wstring>& listFilter) const
{
    for (const std::wstring& wstrPrefix : listFilter) {
        // An empty prefix would take every device in range for a gamepad.
        if (!wstrPrefix.empty() && wstrName.compare(0, wstrPrefix.size(), wstrPrefix) == 0)
            return true;
    }
    return false;
}

void CInterfaceManager::LookupBTDevices(std::vector<BTDevInfo>& listFound, const std::vector<BTDevInfo>& listExist)
{
    std::vector<std::wstring> listFilter;
    {
        std::lock_guard<std::mutex> lock(m_clsFilterMutex);
        listFilter = m_listFilterName;
    }
    std::unique_ptr<tavro::platform::CBtInquiry> pInquiry =
        m_fnInquiryFactory ? m_fnInquiryFactory() : tavro::platform::CreateBtInquiry();
    int iPasses = 1;
    for (int iPass = 0; iPass < iPasses; ++iPass) {
        listFound.clear();
        auto ePass = tavro::platform::BtInquiryPass::Cached;
        if (iPass == 0) {
            MGR_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Inquiring device from cache...");
        } else {
            MGR_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Unable to find device.  Waiting for %d  seconds before re-inquiry...", 1);
            SleepFor(SPPManagerWait::kFreshInquiryDelay);
            MGR_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Inquiring device ...");
            ePass = tavro::platform::BtInquiryPass::Fresh;
        }
        std::vector<tavro::platform::BtFoundDevice> listDevices;
        auto eResult = pInquiry->Lookup(ePass, listDevices);
        if (eResult != tavro::platform::BtInquiryResult::Ok) {
            MGR_TRACE(iPass == 0 ? TRACE_LEVEL_DEBUG : TRACE_LEVEL_CRITICAL, "=CRITICAL= | Bluetooth lookup failed: %s",
                      tavro::platform::BtInquiryResultName(eResult));
            if (iPass != 0)
                break;
        }
        bool bMatched = false;
        for (const auto& device : listDevices) {
            if (!MatchesFilter(device.wstrName, listFilter))
                continue;
            bMatched = true;
            auto sameName = [&](const BTDevInfo& info) { return info.wstrName == device.wstrName; };
            if (std::any_of(listExist.begin(), listExist.end(), sameName) ||
                std::any_of(listFound.begin(), listFound.end(), sameName))
                continue;
            if (listFound.size() >= kMaxDiscoveryCandidates) {
                MGR_TRACEW(TRACE_LEVEL_ERROR, L"Too many gamepads in range, [%ls] left out", device.wstrName.c_str());
                continue;
            }
            BTDevInfo info;
            info.wstrName = device.wstrName;
            info.ullAddress = device.ullAddress;
            listFound.push_back(std::move(info));
        }
        if (!bMatched)
            iPasses = 2;
    }
}

CInterfaceManager::Candidates CInterfaceManager::StartCandidates(const std::vector<BTDevInfo>& listFound,
                                                                 bool bIndexAssigned, const char* szCaller)
{
    Candidates listCandidates;
    for (const BTDevInfo& info : listFound) {
        if (FindInterfaceByName(info.wstrName) != 0) {
            MGR_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Skip already connected BT Device %ls", info.wstrName.c_str());
            continue;
        }
        // A counter, not a random number: the thread name is how a connection's end is traced back to it.
        char szThreadIndex[32];
        std::snprintf(szThreadIndex, sizeof szThreadIndex, "SPP_TH_%u", ++m_uiThreadCounter);
        MGR_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Try to Add [%ls]", info.wstrName.c_str());
        auto pSPP = std::make_unique<CInterfaceSPP>(szThreadIndex);
        pSPP->SetDeviceInfo(info);
        if (m_fnSocketFactory)
            pSPP->SetSocketFactory(m_fnSocketFactory);
        if (bIndexAssigned)
            pSPP->SetIndexAssigned(1);
        pSPP->SetThreadCallback(this);
        pSPP->SetDebugTrace(m_pDebugTrace.load());
        pSPP->RequestDeviceInfo();
        pSPP->Start();
        listCandidates.push_back(std::move(pSPP));
    }
    return listCandidates;
}

bool CInterfaceManager::WaitReady(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller)
{
    auto ready = [&] { return pSPP->IsReady() && (!bNeedIndex || pSPP->GetDeviceIndex() != 0); };
    if (ready())
        return true;
    MGR_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Wait more control interface [%ls-%d]", pSPP->GetDeviceName().c_str(),
                  pSPP->GetDeviceIndex());
    SleepFor(SPPManagerWait::kReadyExtra);
    if (ready())
        return true;
    if (!pSPP->IsConnected()) {
        MGR_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Connection Fail interface [%ls] [B:0x%04X]",
                      pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
        return false;
    }
    MGR_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Fail to get control interface [%ls] [B:0x%04X]",
                  pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
    return false;
}

void CInterfaceManager::Insert(unsigned char ucIndex, SPPPtr pOwned)
{
    // Only this thread deletes connections, so the pointer outlives the lock.
    CInterfaceSPP* pSPP = pOwned.get();
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        m_mapInterfaceSPP[ucIndex] = std::move(pOwned);
    }
    // A worker that ended just before the insertion found no entry to report; queue it here.
    if (!pSPP->IsRunning())
        AddDeleteCmd(ucIndex);
}

void CInterfaceManager::DestroyRefused(Candidates& listRefused, const char* szCaller)
{
    for (SPPPtr& pSPP : listRefused) {
        MGR_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Delete  interface [%ls]", pSPP->GetDeviceName().c_str());
        DestroyConnection(std::move(pSPP), SPPManagerWait::kFinishPoll);
    }
    listRefused.clear();
}

bool CInterfaceManager::InquireCandidates(Candidates& listCandidates, bool bIndexAssigned, const char* szCaller)
{
    std::vector<BTDevInfo> listBT_ExistSPP;
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        for (auto& entry : m_mapInterfaceSPP) {
            BTDevInfo info;
            info.wstrName = entry.second->GetDeviceName();
            info.ullAddress = entry.second->GetBthAddr();
            listBT_ExistSPP.push_back(std::move(info));
        }
    }
    std::vector<BTDevInfo> listBT_SPP;
    LookupBTDevices(listBT_SPP, listBT_ExistSPP);
    if (!listBT_SPP.empty()) {
        listCandidates = StartCandidates(listBT_SPP, bIndexAssigned, szCaller);
        SleepFor(SPPManagerWait::kConnectAnswer); // the workers connect and the gamepads answer
        return true;
    }
    MGR_TRACE_AS(szCaller, TRACE_LEVEL_DEBUG, "SPP Device not fopund!");
    MGR_TRACE_AS(szCaller, TRACE_LEVEL_DEBUG, "Find Finished result: %s", "fail");
    return false;
}

bool CInterfaceManager::CheckCandidate(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller)
{
    // A connect still under way (a radio paging the gamepad) gets the slow answer's extra wait.
    if (!pSPP->IsConnected() && !pSPP->IsConnecting()) {
        MGR_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Connection Fail interface [%ls] [B:0x%04X]",
                      pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
        return false;
    }
    if (!WaitReady(pSPP, bNeedIndex, szCaller))
        return false;
    // A candidate whose link dropped meanwhile would sit in the table as a dead slot.
    if (!pSPP->IsRunning()) {
        MGR_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Link lost before acceptance [%ls]", pSPP->GetDeviceName().c_str());
        return false;
    }
    return true;
}

void CInterfaceManager::Accept(unsigned char ucIndex, SPPPtr pSPP, const char* szCaller)
{
    std::wstring wstrName = pSPP->GetDeviceName();
    pSPP->SetNotifyReturn(m_pfnNotifyReturn.load());
    Insert(ucIndex, std::move(pSPP));
    // The connection now belongs to the table; the callback may even close the manager,
    // so pSPP is not touched after it.
    Notify(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_CONNECTED, 0);
    MGR_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Found control interface [%ls-%d]", wstrName.c_str(), ucIndex);
}

bool CInterfaceManager::FinishDiscovery(Candidates& listRefused, bool bResult, const char* szCaller)
{
    DestroyRefused(listRefused, szCaller);
    MGR_TRACE_AS(szCaller, TRACE_LEVEL_DEBUG, "Find Finished result: %s", bResult ? "success" : "fail");
    return bResult;
}

bool CInterfaceManager::DiscoverInterfaceSPP(bool bAll)
{
    MGR_TRACEW(TRACE_LEVEL_DEBUG, L"Try to Add Find SPP");
    unsigned char ucFree = LowestFreeIndex();
    if (ucFree > MAX_GAMEPADS)
        return false;
    Candidates list_InterfaceSPP;
    if (!InquireCandidates(list_InterfaceSPP, true, __func__))
        return false;

    bool bResult = false;
    Candidates list_SPP_Disconnected;
    for (SPPPtr& pOwned : list_InterfaceSPP) {
        CInterfaceSPP* pSPP = pOwned.get();
        // After a close requested from an event, nothing more is taken into the table.
        bool bAccept = !IsStopRequested() && (bAll || !bResult) && CheckCandidate(pSPP, false, __func__);
        if (bAccept && ucFree > MAX_GAMEPADS) {
            MGR_TRACEW(TRACE_LEVEL_DEBUG, L"skip control interface [%ls-%d]", pSPP->GetDeviceName().c_str(),
                       pSPP->GetDeviceIndex());
            bAccept = false;
        }
        if (bAccept) {
            pSPP->SetIndex(ucFree);
            if (pSPP->GetMode() != PAD_MODE_WINDOWS) {
                std::wstring wstrName = pSPP->GetDeviceName();
                MGR_TRACEW(TRACE_LEVEL_DEBUG, L"skip control interface(Android mode) [%ls-%d]", wstrName.c_str(),
                           pSPP->GetDeviceIndex());
                {
                    std::lock_guard<std::mutex> lock(m_clsModeNameMutex);
                    m_wstrLastModeErrorName = wstrName;
                }
                Notify(0, SPP_EVENT_INVALID_MODE, 0);
                bAccept = false;
            }
        }
        if (!bAccept) {
            pSPP->CloseConnection();
            list_SPP_Disconnected.push_back(std::move(pOwned));
            continue;
        }
        bResult = true;
        Accept(ucFree, std::move(pOwned), __func__);
        ucFree = LowestFreeIndex();
    }
    return FinishDiscovery(list_SPP_Disconnected, bResult, __func__);
}

bool CInterfaceManager::AddInterfaceSPP(unsigned char ucIndex)
{
    // The table holds the indexes 1 to 4 only.
    if (ucIndex == 0 || ucIndex > MAX_GAMEPADS)
        return false;
    MGR_TRACEW(TRACE_LEVEL_DEBUG, L"Try to Add Find SPP");
    Candidates list_InterfaceSPP;
    if (!InquireCandidates(list_InterfaceSPP, false, __func__))
        return false;

    bool bResult = false;
    Candidates list_SPP_Disconnected;
    for (SPPPtr& pOwned : list_InterfaceSPP) {
        CInterfaceSPP* pSPP = pOwned.get();
        bool bAccept = !IsStopRequested() && !bResult && CheckCandidate(pSPP, true, __func__);
        if (bAccept && pSPP->GetDeviceIndex() != ucIndex) {
            MGR_TRACEW(TRACE_LEVEL_DEBUG, L"control interface index mismatch [%ls-%d]", pSPP->GetDeviceName().c_str(),
                       pSPP->GetDeviceIndex());
            bAccept = false;
        }
        if (bAccept && pSPP->GetMode() == PAD_MODE_ANDROID) {
            MGR_TRACEW(TRACE_LEVEL_DEBUG, L"skip control interface(Android mode) [%ls-%d]",
                       pSPP->GetDeviceName().c_str(), pSPP->GetDeviceIndex());
            Notify(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_INVALID_MODE, 0);
            bAccept = false;
        }
        if (!bAccept) {
            pSPP->CloseConnection();
            list_SPP_Disconnected.push_back(std::move(pOwned));
            continue;
        }
        bResult = true;
        Accept(ucIndex, std::move(pOwned), __func__);
    }
    return FinishDiscovery(list_SPP_Disconnected, bResult, __func__);
}
