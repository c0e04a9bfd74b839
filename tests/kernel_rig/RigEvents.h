// Helpers of the guest programs: an event record fed from library threads, and lap times.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

namespace rig {

// One call of the library's event callback, as recorded.
struct Event {
    unsigned char slot;
    unsigned char event;
    int value;
};

// Collects events reported from library threads; the waits re-check their condition each time
// Callback signals m_changed.
class CEventLog {
public:
    static CEventLog& Get()
    {
        // One log is shared by every caller, created on the first call.
        static CEventLog log;
        return log;
    }
    static int Callback(unsigned char slot, unsigned char event, int value)
    {
        std::printf("event %u slot %u value %d\n", event, slot, value);
        CEventLog& log = Get();
        {
            std::lock_guard<std::mutex> lock(log.m_mutex);
            log.m_events.push_back({slot, event, value});
        }
        // Notified after the lock is released, so woken waiters can take it at once.
        log.m_changed.notify_all();
        return 0;
    }
    // Returns a copy of the matching events in the order they arrived.
    std::vector<Event> Of(unsigned char event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> out;
        std::copy_if(m_events.begin(), m_events.end(), std::back_inserter(out),
                     [event](const Event& e) { return e.event == event; });
        return out;
    }
    // Waits for an event of this kind carrying this value.
    bool WaitForValue(unsigned char event, int value, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Also true at once if a match was recorded before this call; the predicate is re-checked
        // after every notify and every spurious wake-up.
        return m_changed.wait_for(lock, timeout, [&] {
            return std::any_of(m_events.begin(), m_events.end(),
                               [&](const Event& e) { return e.event == event && e.value == value; });
        });
    }
    bool WaitFor(unsigned char event, size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            // Counts every event of this kind since the log began, not only those after this call,
            // so count must include earlier ones.
            return static_cast<size_t>(std::count_if(m_events.begin(), m_events.end(), [&](const Event& e) {
                       return e.event == event;
                   })) >= count;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// Prints how long each step took, for the suite's own timing record.
class CStopwatch {
public:
    // Prints the time since the previous lap, or since construction for the first lap, and the
    // total since construction.
    void Lap(const char* what)
    {
        const auto now = std::chrono::steady_clock::now();
        std::printf("timing: %-50s %7.2f s (total %7.2f s)\n", what,
                    std::chrono::duration<double>(now - m_lap).count(),
                    std::chrono::duration<double>(now - m_start).count());
        // Flushed so the timing is already out if the program stops soon after.
        std::fflush(stdout);
        m_lap = now;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    // Declared after m_start, so it takes its already set value.
    std::chrono::steady_clock::time_point m_lap = m_start;
};

}  // namespace rig
