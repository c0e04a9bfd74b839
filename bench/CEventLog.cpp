/*
 * Collects every event the library reports into one process-wide list, stamped with its arrival
 * time, and lets test code block until a condition over the list holds. Callback appends under the
 * mutex and then wakes all waiters. WaitUntil tests its predicate under the same mutex, so the
 * predicate always sees a whole list. Clear empties the list between measurement phases.
 */
#include "CEventLog.h"

CEventLog& CEventLog::Get()
{
    static CEventLog log;
    return log;
}

int CEventLog::Callback(unsigned char ucSlot, unsigned char ucEvent, int iValue)
{
    // The time is taken before the lock, so waiting for the lock does not inflate the timestamp.
    const Clock::time_point now = Clock::now();
    CEventLog& log = Get();
    {
        std::lock_guard<std::mutex> lock(log.m_mutex);
        log.m_events.push_back({ucSlot, ucEvent, iValue, now});
    }
    // Notifying after the lock is released spares the woken waiters from blocking on it at once.
    log.m_changed.notify_all();
    return 0;
}

void CEventLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

std::vector<CEventLog::Event> CEventLog::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool CEventLog::WaitUntil(const std::function<bool(const std::vector<Event>&)>& fnDone,
                          std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before any wait, so a condition already met returns true at once; at
    // time-out the result is the predicate's last value. It runs with the mutex held, so it must
    // not call Events or Clear.
    return m_changed.wait_for(lock, timeout, [&] { return fnDone(m_events); });
}

bool CEventLog::WaitFirst(unsigned char ucEvent, int iValue, std::chrono::milliseconds timeout, Event& found) const
{
    return WaitUntil(
        [&](const std::vector<Event>& events) {
            for (const Event& e : events) {
                // The scan runs from the oldest event, so the earliest match wins. found is
                // written only on a match.
                if (e.ucEvent == ucEvent && (iValue < 0 || e.iValue == iValue)) {
                    found = e;
                    return true;
                }
            }
            return false;
        },
        timeout);
}
