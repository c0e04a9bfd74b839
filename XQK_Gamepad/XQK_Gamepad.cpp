/*
 * Exports the library's slot-numbered API over a table of up to MAX_GAMEPADS CTAVROInterface
 * objects. The table holds shared owners under g_clsSlotMutex, and each call copies the owner out
 * and works on it unlocked, so a release running in parallel only drops the table's reference.
 * Data callbacks and the notify window are copied into a slot when it is opened, so they must be
 * set first. Text results live in static buffers that the next call of the same function
 * overwrites. Releases made from a read thread go to reaper threads that later calls join, and the
 * trace writer is swapped only under an exclusive TraceMutex.
 */
#include "XQK_Gamepad.h"

#include "CDebugTrace.h"
#include "CTAVROInterface.h"
#include "HidDeviceRecord.h"
#include "LibraryTrace.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr size_t kStatusSize = 400;
constexpr size_t kDevInfoSize = 1024;
// Size of each caller buffer that GetTAVROHidDevices writes into.
constexpr size_t kPathBufferSize = 400;
// GetTAVROHidDevices fills at most this many entries.
constexpr int kMaxPathEntries = 4;
constexpr int kTracePollMs = 100;

// Guards the slot table; objects are used outside it through their shared owners.
std::mutex g_clsSlotMutex;
std::array<std::shared_ptr<CTAVROInterface>, MAX_GAMEPADS> g_pTAVROInterface;
// Read only when a slot is opened.
std::array<GamepadDataReturn, MAX_GAMEPADS> g_pfnGamepadDataReturn{};
CHidNotifyWindow* g_hNotifyWnd = nullptr;
std::unique_ptr<CDebugTrace> g_pDebugTrace;
char g_szStatus[kStatusSize];
char g_szDevInfo[kDevInfoSize];
char g_szHidPath[kDevInfoSize];

// Slots released from a read thread are closed on a reaper thread, since that thread cannot
// wait for itself.
struct Reaper {
    std::thread thread;
    // Set by the reaper after the close, so JoinReapers(false) can join it without blocking.
    std::shared_ptr<std::atomic<bool>> pDone;
};
std::mutex g_clsReaperMutex;
std::vector<Reaper> g_vecReapers;
std::vector<std::shared_ptr<CTAVROInterface>> g_vecOrphans;  // no reaper could be started

// Out-of-range slots give null without locking. The returned copy keeps the object alive after the
// lock is dropped.
std::shared_ptr<CTAVROInterface> SlotObject(unsigned char slot)
{
    if (slot >= MAX_GAMEPADS)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_clsSlotMutex);
    return g_pTAVROInterface[slot];
}

// Cuts the text to nSize-1 characters and always terminates it; the %s format keeps a '%' in the
// text from being read as a conversion.
void CopyText(char* pBuffer, size_t nSize, const std::string& strText)
{
    std::snprintf(pBuffer, nSize, "%s", strText.c_str());
}

// bAll false: only the reapers that are done, so a caller never waits on a close in progress.
void JoinReapers(bool bAll)
{
    std::vector<Reaper> vecReapers;
    std::vector<std::shared_ptr<CTAVROInterface>> vecOrphans;
    {
        // Entries are taken out under the lock and joined after it, so a Release_TAVROHID on a
        // read thread never waits behind a join to add its reaper.
        std::lock_guard<std::mutex> lock(g_clsReaperMutex);
        vecOrphans.swap(g_vecOrphans);
        for (auto it = g_vecReapers.begin(); it != g_vecReapers.end();) {
            if (bAll || it->pDone->load()) {
                vecReapers.push_back(std::move(*it));
                it = g_vecReapers.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Reaper& reaper : vecReapers)
        reaper.thread.join();
    // Orphans left by a failed thread start are closed here, on the calling thread.
    for (auto& pOrphan : vecOrphans)
        pOrphan->ReleaseHID();
}

// Closes whatever the caller left open when the library goes away.
struct LibraryUnload {
    // Made first so that it outlives this object's destructor.
    LibraryUnload() { CTAVROInterface::TraceMutex(); }
    // Slots are released first, then the monitor stops so no callback starts a new close, then
    // every reaper is joined. The writer goes last because closes may still print.
    ~LibraryUnload()
    {
        Release_All_TAVROHID();
        HidStopMonitor();  // a removal callback may still be closing a slot
        JoinReapers(true);
        TAVRO_ReleaseTraceInterface();
    }
} g_libraryUnload;

}  // namespace

// Fails for an out-of-range or taken slot, or for a path another slot already holds. The object
// enters the table before its device is opened and stays there if that fails, so the slot must be
// released before it can be opened again.
bool Init_TAVROHID(unsigned char slot, const char* path)
{
    if (slot >= MAX_GAMEPADS)
        return false;
    const std::string strPath = path != nullptr ? path : "";
    // Lock order: the trace, then the slot table; the new object is set up under neither lock
    // of its own.
    std::shared_lock<std::shared_mutex> traceLock(CTAVROInterface::TraceMutex());
    GamepadDataReturn pfnCallback;
    CHidNotifyWindow* hNotifyWnd;
    {
        std::lock_guard<std::mutex> lock(g_clsSlotMutex);
        // A slot that found no gamepad holds no path; it must not block opening one.
        if (!strPath.empty()) {
            for (const auto& pOther : g_pTAVROInterface) {
                if (pOther && pOther->GetInputPath() == strPath)
                    return false;
            }
        }
        if (g_pTAVROInterface[slot])
            return false;
        // Copied now, so a later SetGamepadDataReturn or SetWindowsNotifyHandle does not reach
        // this object.
        pfnCallback = g_pfnGamepadDataReturn[slot];
        hNotifyWnd = g_hNotifyWnd;
    }
    std::shared_ptr<CTAVROInterface> pInterface;
    try {
        pInterface = std::make_shared<CTAVROInterface>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    pInterface->SetSlot(slot);
    pInterface->SetDataCallback(pfnCallback);
    pInterface->SetNotifyWindow(hNotifyWnd);
    // Set while the shared trace lock is held. A concurrent TAVRO_ReleaseTraceInterface either
    // runs first, so this pointer is null, or runs later and finds this object in the table and
    // detaches it.
    pInterface->SetDebugTrace(g_pDebugTrace.get());
    {
        std::lock_guard<std::mutex> lock(g_clsSlotMutex);
        // Checked again because another call may have filled the slot while this object was built
        // outside the lock.
        if (g_pTAVROInterface[slot])
            return false;
        g_pTAVROInterface[slot] = pInterface;
    }
    // Unlocked before the device work, because that work's trace prints take the same lock again.
    traceLock.unlock();
    return pInterface->Init_TAVROHID(strPath);
}

// The slot is emptied at once under the lock, so it can be reopened while the old object is still
// closing.
void Release_TAVROHID(unsigned char slot)
{
    if (slot >= MAX_GAMEPADS)
        return;
    std::shared_ptr<CTAVROInterface> pInterface;
    {
        std::lock_guard<std::mutex> lock(g_clsSlotMutex);
        pInterface.swap(g_pTAVROInterface[slot]);
    }
    if (!pInterface)
        return;
    // On a read thread, the close runs on a new thread that holds its own reference, because
    // closing here could join this very thread.
    if (CTAVROInterface::IsReadThread()) {
        auto pDone = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard<std::mutex> lock(g_clsReaperMutex);
        try {
            g_vecReapers.push_back({std::thread([p = pInterface, pDone]() mutable {
                                        p->ReleaseHID();
                                        // The reaper's reference is dropped before pDone is set,
                                        // so the reaper counts as done only after its part of the
                                        // teardown.
                                        p.reset();
                                        *pDone = true;
                                    }),
                                    pDone});
        } catch (const std::system_error&) {
            // Without a thread, the object waits in g_vecOrphans for the next JoinReapers.
            g_vecOrphans.push_back(std::move(pInterface));
        }
        return;
    }
    pInterface->ReleaseHID();
    pInterface.reset();
    // Joins only finished reapers, so this call never waits on another slot's close.
    JoinReapers(false);
}

void Release_All_TAVROHID()
{
    for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot)
        Release_TAVROHID(slot);
}

// Takes effect at the slot's next Init_TAVROHID.
void SetGamepadDataReturn(unsigned char slot, GamepadDataReturn fn)
{
    if (slot >= MAX_GAMEPADS)
        return;
    std::lock_guard<std::mutex> lock(g_clsSlotMutex);
    g_pfnGamepadDataReturn[slot] = fn;
}

void SetWindowsNotifyHandle(CHidNotifyWindow* hwnd)
{
    std::lock_guard<std::mutex> lock(g_clsSlotMutex);
    g_hNotifyWnd = hwnd;
}

bool EnableCommand(unsigned char slot)
{
    auto pInterface = SlotObject(slot);
    return pInterface && pInterface->EnableCommand();
}

bool IsCommandOn(unsigned char slot)
{
    auto pInterface = SlotObject(slot);
    return pInterface && pInterface->IsCommandOn();
}

bool SendVibrationData(unsigned char slot, unsigned char left, unsigned char right)
{
    auto pInterface = SlotObject(slot);
    return pInterface && pInterface->QueueVibrationReport(left, right);
}

bool Send_Custom3_BtnData(unsigned char slot, unsigned char cmd, unsigned char first, unsigned char second)
{
    auto pInterface = SlotObject(slot);
    return pInterface && pInterface->QueueCustom3BtnReport(cmd, first, second);
}

const char* GetStatus(unsigned char slot)
{
    if (slot >= MAX_GAMEPADS)
        return g_szStatus;
    auto pInterface = SlotObject(slot);
    // A slot with no object gives an empty string; an out-of-range slot returns the buffer
    // unchanged.
    CopyText(g_szStatus, sizeof(g_szStatus), pInterface ? pInterface->GetStatus() : std::string());
    return g_szStatus;
}

const char* GetConnectedDevInfo(unsigned char slot, void** ppNotify)
{
    auto pInterface = SlotObject(slot);
    if (!pInterface)
        return nullptr;
    CopyText(g_szDevInfo, sizeof(g_szDevInfo), pInterface->GetInputPath());
    // Receives the input channel's registration, which is null when none was made.
    if (ppNotify != nullptr)
        *ppNotify = pInterface->GetNotifyHandle();
    return g_szDevInfo;
}

const char* GetConnectedHIDPath(unsigned char slot)
{
    auto pInterface = SlotObject(slot);
    if (!pInterface)
        return nullptr;
    CopyText(g_szHidPath, sizeof(g_szHidPath), pInterface->GetInputPath());
    return g_szHidPath;
}

// Matches by serial ID, not by full path, so any collection path of the device finds the slot; the
// first matching slot wins.
unsigned char FindGamepadFromPath(const char* path)
{
    std::string strSerial;
    if (path == nullptr || !ParseHidDevicePath(path, strSerial))
        return INVALID_SLOT;
    for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot) {
        auto pInterface = SlotObject(slot);
        if (pInterface && pInterface->GetSerialID() == strSerial)
            return slot;
    }
    return INVALID_SLOT;
}

bool IsTAVROHidDevice(const char* path)
{
    return IsTAVROHidCollection(path);
}

bool IsXInputHidDevice(const char* path)
{
    return IsXInputHidCollection(path);
}

// Each paths[i] must hold kPathBufferSize bytes. Filling stops after 4 entries or at the first
// null entry, and the count filled is returned.
unsigned char GetTAVROHidDevices(char* paths[])
{
    if (paths == nullptr || paths[0] == nullptr)
        return 0;
    unsigned char count = 0;
    for (const std::string& strPath : ListTAVROInputCollections()) {
        if (count >= kMaxPathEntries || paths[count] == nullptr)
            break;
        // A cut path would name another device: one that does not fit is left out.
        if (strPath.size() >= kPathBufferSize)
            continue;
        // Copies the terminator too: at most 399 characters plus the terminator, which fits in 400
        // bytes.
        std::memcpy(paths[count], strPath.c_str(), strPath.size() + 1);
        ++count;
    }
    return count;
}

// The old writer goes first. A new one is kept only if it starts, and only slots opened afterwards
// print to it.
void TAVRO_SetTraceInterface(bool bRemoteTrace, const char* szProgramPath, const char* szSubFolderName,
                             const char* szVer)
{
    TAVRO_ReleaseTraceInterface();
    std::unique_ptr<CDebugTrace> pTrace = CreateLibraryTrace(bRemoteTrace, szProgramPath, szSubFolderName, szVer);
    if (!pTrace || !pTrace->Start())
        return;
    std::unique_lock<std::shared_mutex> traceLock(CTAVROInterface::TraceMutex());
    g_pDebugTrace = std::move(pTrace);
}

void TAVRO_ReleaseTraceInterface()
{
    std::unique_ptr<CDebugTrace> pTrace;
    {
        // Open slots stop printing to the writer before it goes.
        std::unique_lock<std::shared_mutex> traceLock(CTAVROInterface::TraceMutex());
        pTrace = std::move(g_pDebugTrace);
        if (!pTrace)
            return;
        std::lock_guard<std::mutex> lock(g_clsSlotMutex);
        for (const auto& pInterface : g_pTAVROInterface) {
            if (pInterface)
                pInterface->SetDebugTrace(nullptr);
        }
    }
    // Waited for outside the locks, so opens and prints are not held up in the meantime.
    pTrace->StopAndWait(kTracePollMs);
}
