// The gamepad discovery of the manager: the device-name filter with its built-in names, the
// Bluetooth inquiry, and the candidates it connects, waits for and accepts into the gamepad
// table or refuses. It runs on the manager thread, one queued record at a time, and prints in
// the name of the manager's operation that runs it; what it finds goes to its host.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BtInquiry.h"
#include "CGamepadTable.h"
#include "CInterfaceSPP.h"
#include "CSPPDiscoveryHost.h"
#include "SPPDeviceNames.h"
#include "SPPTypes.h"

// A discovery starts at most this many connections, however many devices match.
inline constexpr size_t kMaxDiscoveryCandidates = 8;

class CSPPDiscovery {
public:
    using InquiryFactory = tavro::platform::BtInquiryFactory;

    CSPPDiscovery(CSPPDiscoveryHost& clsHost, CGamepadTable& clsTable);
    CSPPDiscovery(const CSPPDiscovery&) = delete;
    CSPPDiscovery& operator=(const CSPPDiscovery&) = delete;

    // ---- Set-up, before the manager thread starts ----
    void AddFilterName(const std::wstring& wstrName);
    // Appends the brand's built-in names to the filter.
    void SetTargetBrand(Target_Brand eBrand);
    // Where the candidates' sockets and the inquiries come from: the backends of the manager's
    // run, set before each start of its thread.
    void SetBackends(CInterfaceSPP::SocketFactory fnSocket, InquiryFactory fnInquiry)
    {
        m_fnSocketFactory = std::move(fnSocket);
        m_fnInquiryFactory = std::move(fnInquiry);
    }

    // ---- Manager thread ----
    // Accepts every gamepad found in Windows mode (bAll) or the first, each under the lowest free
    // index, which the connection is told. True when one was accepted.
    bool DiscoverInterfaceSPP(bool bAll);
    // Accepts the one gamepad that reports ucIndex itself and is not in Android mode.
    bool AddInterfaceSPP(unsigned char ucIndex);
    // The devices whose names pass the filter, neither in listExist nor twice: a second pass with
    // a fresh inquiry follows when the cached pass named no gamepad.
    void LookupBTDevices(const DeviceNameFilter& listFilter, std::vector<BTDevInfo>& listFound,
                         const std::vector<BTDevInfo>& listExist);

    // ---- Any thread, once the manager's stop is requested ----
    // Ends the inquiry in progress at once; the discovery then takes nothing more.
    void CancelInquiry();

private:
    using SPPPtr = CGamepadTable::SPPPtr;
    using Candidates = std::vector<SPPPtr>;

    // How a run chooses its gamepads: the discovery assigns indexes, AddInterfaceSPP takes the
    // one the gamepad reports.
    struct Rules {
        const char* szCaller;     // the operation the lines are printed in the name of
        bool bAll;                // more than one may be accepted
        bool bHostAssigns;        // the index is the lowest free one, told to the gamepad
        unsigned char ucIndex;    // otherwise, the index the gamepad must report
    };

    bool RunCandidates(const Rules& stRules);
    bool InquireCandidates(Candidates& listCandidates, const Rules& stRules);
    Candidates StartCandidates(const std::vector<BTDevInfo>& listFound, const Rules& stRules);
    bool CheckCandidate(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller);
    bool WaitReady(CInterfaceSPP* pSPP, bool bNeedIndex, const char* szCaller);
    // Waits in short steps until fnDone holds, tpUntil has come or the manager's stop was
    // requested; whether fnDone holds.
    bool WaitUntil(const std::function<bool()>& fnDone, std::chrono::steady_clock::time_point tpUntil) const;
    bool TakesIndex(CInterfaceSPP* pSPP, unsigned char ucIndex, const Rules& stRules);
    bool TakesMode(CInterfaceSPP* pSPP, unsigned char ucIndex, const Rules& stRules);
    void Accept(unsigned char ucIndex, SPPPtr pSPP, const char* szCaller);
    bool FinishDiscovery(Candidates& listRefused, bool bResult, const char* szCaller);
    CDebugTrace* Trace() const;

    CSPPDiscoveryHost& m_clsHost;
    // Read here only: the host makes the entries.
    CGamepadTable& m_clsTable;
    std::mutex m_clsFilterMutex;
    DeviceNameFilter m_listFilterName;
    Target_Brand m_eTargetBrand = Brand_TAVRO;
    std::atomic<unsigned> m_uiThreadCounter{0};
    CInterfaceSPP::SocketFactory m_fnSocketFactory;
    InquiryFactory m_fnInquiryFactory;
    // The inquiry of the discovery in hand, so that a close can end it; held only to set, clear
    // and cancel it, which never blocks.
    std::mutex m_clsInquiryMutex;
    tavro::platform::CBtInquiry* m_pActiveInquiry = nullptr;
};
