#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// The library's events with the time each one reached the callback (a library thread).
class CEventLog {
public:
    using Clock = std::chrono::steady_clock;
    struct Event {
        unsigned char ucSlot;
        unsigned char ucEvent;
        int iValue;
        Clock::time_point time;
    };

    static CEventLog& Get();
    // The callback handed to the library.
    static int Callback(unsigned char ucSlot, unsigned char ucEvent, int iValue);

    void Clear();
    std::vector<Event> Events() const;
    // Waits until the predicate, given every event so far, holds.
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& fnDone, std::chrono::milliseconds timeout) const;
    // The first event of this kind and value (any value when iValue < 0).
    bool WaitFirst(unsigned char ucEvent, int iValue, std::chrono::milliseconds timeout, Event& found) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};
