/*
 * Runs one process-wide monitor thread that polls the active HID backend for collection paths and
 * reports each path that appears or disappears to the registered entries. Subscriptions and handle
 * registrations each own a shared entry, and Add and Remove put it into and take it out of the
 * monitor's list. The first entry starts the thread, and removing the last one retires it. A
 * retired thread is joined later, outside the life lock, by a call from another thread. Each
 * entry's recursive mutex makes Remove wait out a callback of that entry that is running, and no
 * callback of it starts afterwards.
 */
#include "HidNotify.h"

#include "Backends.h"
#include "HidPath.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// An entry carries either a callback, for a subscription, or a lower-case path with window and
// registration, for a handle registration; Dispatch tells them apart by whether fnCallback is set.
struct HidMonitorEntry {
    // Recursive, so a thread already holding it while a callback runs can lock it again instead of
    // deadlocking.
    std::recursive_mutex callMutex;  // held while its callback runs
    // Remove clears it under callMutex, and Dispatch checks it under the same lock, so once Remove
    // has passed that lock no callback of the entry starts.
    bool bActive = true;             // guarded by callMutex
    CHidArrivalSubscription::Callback fnCallback;
    std::string strPath;  // lower case, for handle registrations
    CHidNotifyWindow* pWindow = nullptr;
    CHidHandleRegistration* pRegistration = nullptr;
};

namespace {

// The wait ends at least once a second, so the stop flag is checked again even without a Wake.
constexpr int kWaitMs = 1000;

// The set is sorted and free of duplicates, which the set_difference calls in Run rely on.
std::set<std::string> PresentPaths(IHidBackend& backend, bool& bOk)
{
    std::vector<HidInterfaceInfo> vec;
    std::string strError;
    bOk = backend.Enumerate(vec, strError);
    std::set<std::string> paths;
    for (const auto& info : vec)
        paths.insert(info.strPath);
    return paths;
}

class CHidMonitor {
public:
    void Add(const std::shared_ptr<HidMonitorEntry>& pEntry)
    {
        UnderLifeLock([&] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vecEntries.push_back(pEntry);
            }
            // The first snapshot is taken here on the caller's thread, before the monitor starts,
            // so collections already present are never reported as arrivals.
            if (!m_thread.joinable()) {
                m_pBackend = &HidBackend();
                bool bOk = false;
                auto pStop = std::make_shared<std::atomic<bool>>(false);
                m_thread = std::thread(&CHidMonitor::Run, this, m_pBackend, PresentPaths(*m_pBackend, bOk), pStop);
                // The thread received its own copy of the flag, so storing it after the start is
                // enough.
                m_pStop = std::move(pStop);
            }
        });
    }

    void Remove(const std::shared_ptr<HidMonitorEntry>& pEntry)
    {
        {
            // Waits for any callback of this entry to finish before it is marked inactive.
            std::lock_guard<std::recursive_mutex> call(pEntry->callMutex);
            pEntry->bActive = false;
        }
        UnderLifeLock([&] {
            bool bEmpty;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_vecEntries.erase(std::remove(m_vecEntries.begin(), m_vecEntries.end(), pEntry),
                                   m_vecEntries.end());
                bEmpty = m_vecEntries.empty();
            }
            // When the last entry leaves, the thread is retired; UnderLifeLock joins it once the
            // lock is released.
            if (bEmpty && m_thread.joinable())
                RetireRunning();
        });
    }

    void Stop()
    {
        UnderLifeLock([&] {
            // The monitor thread cannot join itself, so a Stop made from a callback does nothing.
            if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
                RetireRunning();
        });
    }

private:
    // Runs fn under the life lock, then joins the stopped threads it left to reap: outside the
    // lock, since a callback still running may itself add or remove.
    template <typename Fn>
    void UnderLifeLock(Fn fn)
    {
        std::vector<std::thread> vecDone;
        {
            std::lock_guard<std::mutex> life(m_lifeMutex);
            fn();
            TakeRetired(vecDone);
        }
        for (std::thread& t : vecDone)
            t.join();
    }

    // Asks the running monitor to end and leaves its thread to be reaped; under the life lock.
    void RetireRunning()
    {
        *m_pStop = true;
        // Wakes the thread from WaitForChange so it sees the flag without waiting out kWaitMs.
        m_pBackend->Wake();
        m_vecRetired.push_back(std::move(m_thread));
        // The old thread keeps its own reference to the flag; the next Add makes a fresh one.
        m_pStop.reset();
    }

    // Stopped threads other than the calling one, which cannot wait for itself.
    void TakeRetired(std::vector<std::thread>& vecDone)
    {
        for (auto it = m_vecRetired.begin(); it != m_vecRetired.end();) {
            // A callback that removes the last entry retires the very thread it runs on; that
            // thread stays listed until a call from another thread reaps it.
            if (it->get_id() != std::this_thread::get_id()) {
                vecDone.push_back(std::move(*it));
                it = m_vecRetired.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Run(IHidBackend* pBackend, std::set<std::string> setKnown, std::shared_ptr<std::atomic<bool>> pStop)
    {
        while (!*pStop) {
            pBackend->WaitForChange(kWaitMs);
            if (*pStop)
                break;
            bool bOk = false;
            std::set<std::string> setNow = PresentPaths(*pBackend, bOk);
            // A failed walk keeps the previous set, so it is never read as every collection gone.
            if (!bOk)
                continue;
            std::vector<std::string> vecGone, vecNew;
            std::set_difference(setKnown.begin(), setKnown.end(), setNow.begin(), setNow.end(),
                                std::back_inserter(vecGone));
            std::set_difference(setNow.begin(), setNow.end(), setKnown.begin(), setKnown.end(),
                                std::back_inserter(vecNew));
            setKnown.swap(setNow);
            if (vecGone.empty() && vecNew.empty())
                continue;
            // Callbacks run on a copy and outside m_mutex, so a callback may Add or Remove; an
            // entry removed after the copy is skipped through bActive.
            std::vector<std::shared_ptr<HidMonitorEntry>> vecEntries;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                vecEntries = m_vecEntries;
            }
            // Removals are sent before arrivals for each change that is found.
            for (const std::string& strPath : vecGone)
                Dispatch(vecEntries, HidDeviceEvent::RemoveComplete, strPath);
            for (const std::string& strPath : vecNew)
                Dispatch(vecEntries, HidDeviceEvent::Arrival, strPath);
        }
    }

    // Callback entries hear every event with the path as reported. Registration entries hear only
    // RemoveComplete, and only for their own path: "HID#VID_0A12..." and "hid#vid_0a12..." match
    // once both are lower case.
    static void Dispatch(const std::vector<std::shared_ptr<HidMonitorEntry>>& vecEntries, HidDeviceEvent eEvent,
                         const std::string& strPath)
    {
        const std::string strLower = HidLowerCase(strPath);
        for (const auto& pEntry : vecEntries) {
            std::lock_guard<std::recursive_mutex> call(pEntry->callMutex);
            if (!pEntry->bActive)
                continue;
            if (pEntry->fnCallback)
                pEntry->fnCallback(eEvent, strPath);
            else if (eEvent == HidDeviceEvent::RemoveComplete && pEntry->pWindow != nullptr &&
                     pEntry->strPath == strLower)
                pEntry->pWindow->OnDeviceHandleEvent(eEvent, pEntry->pRegistration);
        }
    }

    std::mutex m_lifeMutex;  // orders thread start and stop
    std::mutex m_mutex;      // guards m_vecEntries
    std::vector<std::shared_ptr<HidMonitorEntry>> m_vecEntries;
    std::thread m_thread;  // the running monitor, if any
    std::shared_ptr<std::atomic<bool>> m_pStop;
    std::vector<std::thread> m_vecRetired;  // stopped, not yet joined
    IHidBackend* m_pBackend = nullptr;  // the running monitor's; backends are never destroyed
};

// Lets HidStopMonitor reach the monitor without creating it; it stays null until the first
// subscription or registration.
std::atomic<CHidMonitor*> g_pMonitor{nullptr};

CHidMonitor& Monitor()
{
    // Never destroyed: registrations may be ended by other statics' destructors at exit.
    static CHidMonitor* s_pMonitor = [] {
        auto* pMonitor = new CHidMonitor;
        g_pMonitor = pMonitor;
        return pMonitor;
    }();
    return *s_pMonitor;
}

}  // namespace

CHidArrivalSubscription::CHidArrivalSubscription(Callback fn) : m_pEntry(std::make_shared<HidMonitorEntry>())
{
    m_pEntry->fnCallback = std::move(fn);
    Monitor().Add(m_pEntry);
}

CHidArrivalSubscription::~CHidArrivalSubscription()
{
    Monitor().Remove(m_pEntry);
}

CHidHandleRegistration::CHidHandleRegistration(const std::string& strPath, CHidNotifyWindow* pWindow)
    : m_pEntry(std::make_shared<HidMonitorEntry>())
{
    // Lower case, to match the form Dispatch compares against.
    m_pEntry->strPath = HidLowerCase(strPath);
    m_pEntry->pWindow = pWindow;
    m_pEntry->pRegistration = this;
    Monitor().Add(m_pEntry);
}

CHidHandleRegistration::~CHidHandleRegistration()
{
    Monitor().Remove(m_pEntry);
}

void HidStopMonitor()
{
    if (CHidMonitor* pMonitor = g_pMonitor.load())
        pMonitor->Stop();
}
