/*
 * Runs a gamepad search for the manager. It copies the name filter under its lock and asks a
 * platform inquiry for matching devices that the table does not hold. It starts one connection per
 * device, all at once, then checks them one by one: connected, answering within windows counted
 * from link-up, still running, and passing the index and mode rules. Accepted connections go to
 * the host, and refused ones are closed and destroyed at the end. Every wait polls the host's stop
 * flag. The registered inquiry pointer lets CancelInquiry end a lookup from another thread.
 */
#include "CSPPDiscovery.h"

#include <algorithm>
#include <cstdio>

#include "BtInquiry.h"
#include "SPPTiming.h"
#include "SPPTrace.h"

using SPPManagerWait::SleepFor;

// The discovery is the manager's: its lines name the manager's operation that runs it.
#define DISC_TRACE_AS(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACE(Trace(), "CInterfaceManager", szFunc, level, fmt, ##__VA_ARGS__)
// The plain forms print under the enclosing function's name. Helpers shared by both runs use the
// _AS forms with the run's szCaller, so their lines appear under DiscoverInterfaceSPP or
// AddInterfaceSPP.
#define DISC_TRACE(level, fmt, ...) DISC_TRACE_AS(__func__, level, fmt, ##__VA_ARGS__)
#define DISC_TRACEW_AS(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACEW(Trace(), "CInterfaceManager", szFunc, level, fmt, ##__VA_ARGS__)
#define DISC_TRACEW(level, fmt, ...) DISC_TRACEW_AS(__func__, level, fmt, ##__VA_ARGS__)

CSPPDiscovery::CSPPDiscovery(CSPPDiscoveryHost& clsHost, CGamepadTable& clsTable)
    : m_clsHost(clsHost), m_clsTable(clsTable)
{
}

CDebugTrace* CSPPDiscovery::Trace() const
{
    return m_clsHost.DiscoveryTrace();
}

// ---------------------------------------------------------------- the filter

void CSPPDiscovery::AddFilterName(const std::wstring& wstrName)
{
    std::lock_guard<std::mutex> lock(m_clsFilterMutex);
    m_listFilterName.push_back(wstrName);
}

void CSPPDiscovery::SetTargetBrand(Target_Brand eBrand)
{
    std::lock_guard<std::mutex> lock(m_clsFilterMutex);
    m_eTargetBrand = eBrand;
    // Appended after any names AddFilterName gave. Calling it again appends the brand's list
    // again, and no earlier name is dropped.
    const DeviceNameFilter listBuiltIn = BuiltInDeviceNames(eBrand);
    m_listFilterName.insert(m_listFilterName.end(), listBuiltIn.begin(), listBuiltIn.end());
}

// ---------------------------------------------------------------- the inquiry

void CSPPDiscovery::CancelInquiry()
{
    std::lock_guard<std::mutex> lock(m_clsInquiryMutex);
    // Takes the same lock that registers and clears the pointer, so only the inquiry of a lookup
    // still in progress can be cancelled.
    if (m_pActiveInquiry != nullptr)
        m_pActiveInquiry->Cancel();
}

void CSPPDiscovery::LookupBTDevices(const DeviceNameFilter& listFilter, std::vector<BTDevInfo>& listFound,
                                    const std::vector<BTDevInfo>& listExist)
{
    // With no factory set, or one that yields null, the result stays empty and no lookup is made.
    std::unique_ptr<tavro::platform::CBtInquiry> pInquiry = m_fnInquiryFactory ? m_fnInquiryFactory() : nullptr;
    listFound.clear();
    if (!pInquiry)
        return;
    {
        std::lock_guard<std::mutex> lock(m_clsInquiryMutex);
        m_pActiveInquiry = pInquiry.get();
    }
    // Declared after pInquiry, so it is destroyed first on every return path. The pointer is
    // cleared under the lock before the inquiry object goes, so CancelInquiry never reaches a
    // destroyed one.
    struct Unregister {
        CSPPDiscovery& self;
        ~Unregister()
        {
            std::lock_guard<std::mutex> lock(self.m_clsInquiryMutex);
            self.m_pActiveInquiry = nullptr;
        }
    } unregister{*this};
    // A stop requested before the inquiry was set found nothing to cancel.
    if (m_clsHost.IsDiscoveryStopped())
        return;
    // The loop bound is re-read on each turn. A pass that matched no name raises it to 2, so one
    // fresh pass follows the cached one. A cached pass that matched only names already in the
    // table counts as matched, and no fresh pass is made.
    int iPasses = 1;
    for (int iPass = 0; iPass < iPasses; ++iPass) {
        // Each pass replaces the previous pass's result instead of adding to it.
        listFound.clear();
        auto ePass = tavro::platform::BtInquiryPass::Cached;
        if (iPass == 0) {
            DISC_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Inquiring device from cache...");
        } else {
            DISC_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Unable to find device.  Waiting for %d  seconds before re-inquiry...", 1);
            // A close in the pause ends it at once, as every other wait of the discovery.
            WaitUntil([] { return false; }, std::chrono::steady_clock::now() + SPPManagerWait::kFreshInquiryDelay);
            if (m_clsHost.IsDiscoveryStopped()) {
                DISC_TRACE(TRACE_LEVEL_DEBUG, "Bluetooth lookup ended by the close");
                return;
            }
            DISC_TRACE(TRACE_LEVEL_DETAIL, "*INFO* | Inquiring device ...");
            ePass = tavro::platform::BtInquiryPass::Fresh;
        }
        std::vector<tavro::platform::BtFoundDevice> listDevices;
        auto eResult = pInquiry->Lookup(ePass, listDevices);
        if (eResult == tavro::platform::BtInquiryResult::Cancelled || m_clsHost.IsDiscoveryStopped()) {
            DISC_TRACE(TRACE_LEVEL_DEBUG, "Bluetooth lookup ended by the close");
            listFound.clear();
            return;
        }
        // A failed cached pass is only a debug line: its empty list matches nothing, which brings
        // on the fresh pass. A failed fresh pass is critical and ends the lookup.
        if (eResult != tavro::platform::BtInquiryResult::Ok) {
            DISC_TRACE(iPass == 0 ? TRACE_LEVEL_DEBUG : TRACE_LEVEL_CRITICAL, "=CRITICAL= | Bluetooth lookup failed: %s",
                       tavro::platform::BtInquiryResultName(eResult));
            if (iPass != 0)
                break;
        }
        bool bMatched = false;
        for (const auto& device : listDevices) {
            if (!MatchesDeviceNameFilter(device.wstrName, listFilter))
                continue;
            bMatched = true;
            // Names are compared whole and exactly. A second device with the same name but another
            // address is skipped.
            auto sameName = [&](const BTDevInfo& info) { return info.wstrName == device.wstrName; };
            if (std::any_of(listExist.begin(), listExist.end(), sameName) ||
                std::any_of(listFound.begin(), listFound.end(), sameName))
                continue;
            // Only candidates actually added count toward the limit. A ninth match is traced and
            // dropped, but it still counts as matched.
            if (listFound.size() >= kMaxDiscoveryCandidates) {
                DISC_TRACEW(TRACE_LEVEL_ERROR, L"Too many gamepads in range, [%ls] left out", device.wstrName.c_str());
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

// ---------------------------------------------------------------- the two runs

bool CSPPDiscovery::DiscoverInterfaceSPP(bool bAll)
{
    DISC_TRACEW(TRACE_LEVEL_DEBUG, L"Try to Add Find SPP");
    // A lowest free index above MAX_GAMEPADS leaves nothing to give, so no inquiry is made.
    if (m_clsTable.LowestFreeIndex() > MAX_GAMEPADS)
        return false;
    // The host assigns the index here, so the ucIndex of 0 is not read.
    return RunCandidates({__func__, bAll, true, 0});
}

bool CSPPDiscovery::AddInterfaceSPP(unsigned char ucIndex)
{
    // The table holds the indexes 1 to 4 only.
    if (ucIndex == 0 || ucIndex > MAX_GAMEPADS)
        return false;
    DISC_TRACEW(TRACE_LEVEL_DEBUG, L"Try to Add Find SPP");
    // bAll is false, so once one candidate is accepted, the rest are refused without waiting on
    // them.
    return RunCandidates({__func__, false, false, ucIndex});
}

bool CSPPDiscovery::RunCandidates(const Rules& stRules)
{
    Candidates list_InterfaceSPP;
    if (!InquireCandidates(list_InterfaceSPP, stRules))
        return false;

    bool bResult = false;
    // Under the discovery's rules the index is recomputed after each accept. With slots 1 and 3
    // taken, the first accepted gamepad gets 2, the next 4, and then 5 makes TakesIndex refuse the
    // rest.
    unsigned char ucIndex = stRules.bHostAssigns ? m_clsTable.LowestFreeIndex() : stRules.ucIndex;
    Candidates list_SPP_Disconnected;
    for (SPPPtr& pOwned : list_InterfaceSPP) {
        CInterfaceSPP* pSPP = pOwned.get();
        // After a close requested from an event, nothing more is taken into the table.
        bool bAccept = !m_clsHost.IsDiscoveryStopped() && (stRules.bAll || !bResult) &&
                       CheckCandidate(pSPP, !stRules.bHostAssigns, stRules.szCaller) &&
                       TakesIndex(pSPP, ucIndex, stRules) && TakesMode(pSPP, ucIndex, stRules);
        if (!bAccept) {
            // Closed at once so its worker stops now. Destruction waits for FinishDiscovery.
            pSPP->CloseConnection();
            list_SPP_Disconnected.push_back(std::move(pOwned));
            continue;
        }
        bResult = true;
        // pOwned is empty after the move and is not touched again.
        Accept(ucIndex, std::move(pOwned), stRules.szCaller);
        if (stRules.bHostAssigns)
            ucIndex = m_clsTable.LowestFreeIndex();
    }
    return FinishDiscovery(list_SPP_Disconnected, bResult, stRules.szCaller);
}

bool CSPPDiscovery::InquireCandidates(Candidates& listCandidates, const Rules& stRules)
{
    // The table's devices are a snapshot, and the filter is a copy taken under its lock. The
    // lookup, which can take long, runs without holding that lock.
    std::vector<BTDevInfo> listBT_ExistSPP = m_clsTable.Devices();
    DeviceNameFilter listFilter;
    {
        std::lock_guard<std::mutex> lock(m_clsFilterMutex);
        listFilter = m_listFilterName;
    }
    std::vector<BTDevInfo> listBT_SPP;
    LookupBTDevices(listFilter, listBT_SPP, listBT_ExistSPP);
    if (!listBT_SPP.empty()) {
        listCandidates = StartCandidates(listBT_SPP, stRules);
        return true;
    }
    // No candidate was started, so the run ends here with its own "fail" line rather than through
    // FinishDiscovery.
    DISC_TRACE_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, "SPP Device not fopund!");
    DISC_TRACE_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, "Find Finished result: %s", "fail");
    return false;
}

CSPPDiscovery::Candidates CSPPDiscovery::StartCandidates(const std::vector<BTDevInfo>& listFound, const Rules& stRules)
{
    Candidates listCandidates;
    for (const BTDevInfo& info : listFound) {
        // A non-zero result means the table already holds that name, so no connection is started
        // for it.
        if (m_clsTable.FindInterfaceByName(info.wstrName) != 0) {
            DISC_TRACEW_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, L"Skip already connected BT Device %ls",
                           info.wstrName.c_str());
            continue;
        }
        // A counter, not a random number: the thread name is how a connection's end is traced back to it.
        char szThreadIndex[32];
        // The atomic counter only grows across runs, so each candidate of a manager gets its own
        // thread name.
        std::snprintf(szThreadIndex, sizeof szThreadIndex, "SPP_TH_%u", ++m_uiThreadCounter);
        DISC_TRACEW_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, L"Try to Add [%ls]", info.wstrName.c_str());
        auto pSPP = std::make_unique<CInterfaceSPP>(szThreadIndex);
        pSPP->SetDeviceInfo(info);
        pSPP->SetSocketFactory(m_fnSocketFactory);
        // Under the discovery's rules the host gives the index, so the connection is marked as
        // assigned before it starts. AddInterfaceSPP leaves it unmarked because it needs the index
        // the gamepad reports.
        if (stRules.bHostAssigns)
            pSPP->SetIndexAssigned(1);
        pSPP->SetThreadCallback(m_clsHost.CandidateCallback());
        pSPP->SetDebugTrace(Trace());
        pSPP->RequestDeviceInfo();
        pSPP->Start();
        // Every candidate connects in parallel while RunCandidates checks them in turn, so later
        // ones have had the earlier ones' waits to get ready.
        listCandidates.push_back(std::move(pSPP));
    }
    return listCandidates;
}

// ---------------------------------------------------------------- one candidate

bool CSPPDiscovery::WaitUntil(const std::function<bool()>& fnDone, std::chrono::steady_clock::time_point tpUntil) const
{
    // fnDone is tested again after the loop, so a condition reached at the deadline, or just as
    // the stop came, still counts.
    while (!fnDone() && std::chrono::steady_clock::now() < tpUntil && !m_clsHost.IsDiscoveryStopped())
        SleepFor(SPPManagerWait::kFinishPoll);
    return fnDone();
}

bool CSPPDiscovery::CheckCandidate(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller)
{
    // A connect still under way (a radio paging the gamepad, a loaded machine) is waited for;
    // the connect gives up at its own bound.
    WaitUntil([pSPP] { return pSPP->IsConnected() || !pSPP->IsConnecting(); },
              std::chrono::steady_clock::time_point::max());
    // A stop refuses even a candidate that did connect.
    if (m_clsHost.IsDiscoveryStopped())
        return false;
    if (!pSPP->IsConnected()) {
        DISC_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Connection Fail interface [%ls] [B:0x%04X]",
                       pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
        return false;
    }
    if (!WaitReady(pSPP, bNeedIndex, szCaller))
        return false;
    // A candidate whose link dropped meanwhile would sit in the table as a dead slot.
    if (!pSPP->IsRunning()) {
        DISC_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Link lost before acceptance [%ls]", pSPP->GetDeviceName().c_str());
        return false;
    }
    return true;
}

bool CSPPDiscovery::WaitReady(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller)
{
    // bNeedIndex is set only for AddInterfaceSPP, which needs the gamepad's own non-zero index.
    // The discovery needs readiness alone.
    auto ready = [&] { return pSPP->IsReady() && (!bNeedIndex || pSPP->GetDeviceIndex() != 0); };
    // The gamepad's answers are waited for from the moment its link came up.
    const auto tpLinkUp = pSPP->LinkUpTime();
    // The predicate never holds, so this always waits until kConnectAnswer after link-up. If this
    // candidate was reached late, because earlier ones were checked first, that time has already
    // passed and readiness is judged at once.
    WaitUntil([] { return false; }, tpLinkUp + SPPManagerWait::kConnectAnswer);
    if (ready())
        return true;
    if (m_clsHost.IsDiscoveryStopped())
        return false;
    DISC_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Wait more control interface [%ls-%d]", pSPP->GetDeviceName().c_str(),
                   pSPP->GetDeviceIndex());
    // The second window is also counted from link-up, so the first wait's time lies inside it.
    WaitUntil([] { return false; }, tpLinkUp + kSPPConnectWindow);
    if (ready())
        return true;
    if (m_clsHost.IsDiscoveryStopped())
        return false;
    // Tells a link that dropped during the wait apart from a link that is up but never became
    // ready.
    if (!pSPP->IsConnected()) {
        DISC_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Connection Fail interface [%ls] [B:0x%04X]",
                       pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
        return false;
    }
    DISC_TRACEW_AS(szCaller, TRACE_LEVEL_ERROR, L"Fail to get control interface [%ls] [B:0x%04X]",
                   pSPP->GetDeviceName().c_str(), pSPP->GetReadyFlags());
    return false;
}

bool CSPPDiscovery::TakesIndex(CInterfaceSPP* pSPP, unsigned char ucIndex, const Rules& stRules)
{
    // AddInterfaceSPP needs an exact match, and nothing is told to the gamepad.
    if (!stRules.bHostAssigns) {
        if (pSPP->GetDeviceIndex() == ucIndex)
            return true;
        DISC_TRACEW_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, L"control interface index mismatch [%ls-%d]",
                       pSPP->GetDeviceName().c_str(), pSPP->GetDeviceIndex());
        return false;
    }
    // Reached when earlier accepts in this run filled the table and LowestFreeIndex went past
    // MAX_GAMEPADS.
    if (ucIndex > MAX_GAMEPADS) {
        DISC_TRACEW_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, L"skip control interface [%ls-%d]",
                       pSPP->GetDeviceName().c_str(), pSPP->GetDeviceIndex());
        return false;
    }
    // Told before the mode is looked at: a gamepad refused for its mode has heard it too.
    pSPP->SetIndex(ucIndex);
    return true;
}

bool CSPPDiscovery::TakesMode(CInterfaceSPP* pSPP, unsigned char ucIndex, const Rules& stRules)
{
    // The discovery takes Windows mode only; AddInterfaceSPP refuses only Android mode.
    const unsigned char ucMode = pSPP->GetMode();
    if (stRules.bHostAssigns ? ucMode == PAD_MODE_WINDOWS : ucMode != PAD_MODE_ANDROID)
        return true;
    std::wstring wstrName = pSPP->GetDeviceName();
    DISC_TRACEW_AS(stRules.szCaller, TRACE_LEVEL_DEBUG, L"skip control interface(Android mode) [%ls-%d]",
                   wstrName.c_str(), pSPP->GetDeviceIndex());
    // Under the discovery's rules no slot was taken, so the event goes out on slot 0.
    // AddInterfaceSPP's index 1 to 4 gives slots 0 to 3.
    if (stRules.bHostAssigns) {
        m_clsHost.OnModeRefused(wstrName);
        m_clsHost.OnDiscoveryEvent(0, SPP_EVENT_INVALID_MODE, 0);
    } else {
        m_clsHost.OnDiscoveryEvent(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_INVALID_MODE, 0);
    }
    return false;
}

void CSPPDiscovery::Accept(unsigned char ucIndex, SPPPtr pSPP, const char* szCaller)
{
    // The name is copied first, because pSPP is empty once ownership moves to the host.
    std::wstring wstrName = pSPP->GetDeviceName();
    m_clsHost.OnGamepadAccepted(ucIndex, std::move(pSPP));
    // The connection now belongs to the host; the callback may even close the manager,
    // so it is not touched after it.
    m_clsHost.OnDiscoveryEvent(static_cast<unsigned char>(ucIndex - 1), SPP_EVENT_CONNECTED, 0);
    DISC_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Found control interface [%ls-%d]", wstrName.c_str(), ucIndex);
}

bool CSPPDiscovery::FinishDiscovery(Candidates& listRefused, bool bResult, const char* szCaller)
{
    // Each refused candidate was closed as it was refused. They are destroyed only here, after
    // every candidate was checked.
    for (SPPPtr& pSPP : listRefused) {
        DISC_TRACEW_AS(szCaller, TRACE_LEVEL_DEBUG, L"Delete  interface [%ls]", pSPP->GetDeviceName().c_str());
        CGamepadTable::DestroyConnection(std::move(pSPP), SPPManagerWait::kFinishPoll);
    }
    listRefused.clear();
    DISC_TRACE_AS(szCaller, TRACE_LEVEL_DEBUG, "Find Finished result: %s", bResult ? "success" : "fail");
    return bResult;
}
