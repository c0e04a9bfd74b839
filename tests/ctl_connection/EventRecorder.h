// Records the manager library's events: the callback is a plain function pointer and runs on
// library threads, so the recorder is process-wide. The connection, manager and guest tests share it.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

struct RecordedEvent {
    unsigned char ucSlot;
    unsigned char ucEvent;
    int iValue;
    bool operator==(const RecordedEvent& o) const
    {
        return ucSlot == o.ucSlot && ucEvent == o.ucEvent && iValue == o.iValue;
    }
};

inline std::ostream& operator<<(std::ostream& os, const RecordedEvent& e)
{
    return os << "{slot " << int(e.ucSlot) << ", event " << int(e.ucEvent) << ", value " << e.iValue << "}";
}

class EventRecorder {
public:
    static int Callback(unsigned char ucSlot, unsigned char ucEvent, int iValue)
    {
        std::function<void(const RecordedEvent&)> fnHook;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Events().push_back({ucSlot, ucEvent, iValue});
            fnHook = Hook();
        }
        Cond().notify_all();
        if (fnHook)
            fnHook({ucSlot, ucEvent, iValue});
        return 0;
    }
    // Forgets the events and the hook.
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Events().clear();
        Hook() = nullptr;
    }
    // Runs after each event is recorded, on the thread that raised it.
    static void SetHook(std::function<void(const RecordedEvent&)> fnHook)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Hook() = std::move(fnHook);
    }
    static std::vector<RecordedEvent> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Events();
    }
    // Events of one kind, in order.
    static std::vector<RecordedEvent> Of(unsigned char ucEvent)
    {
        std::vector<RecordedEvent> vec;
        for (const RecordedEvent& e : Take())
            if (e.ucEvent == ucEvent)
                vec.push_back(e);
        return vec;
    }
    // The values of the events of one kind, in order.
    static std::vector<int> Values(unsigned char ucEvent)
    {
        std::vector<int> vec;
        for (const RecordedEvent& e : Of(ucEvent))
            vec.push_back(e.iValue);
        return vec;
    }
    // Waits for an event of this kind carrying this value.
    static bool WaitFor(unsigned char ucEvent, int iValue, std::chrono::milliseconds timeout)
    {
        return WaitCount(timeout, [&](const RecordedEvent& e) { return e.ucEvent == ucEvent && e.iValue == iValue; }, 1);
    }
    // Waits for this very event.
    static bool WaitForEvent(const RecordedEvent& stEvent, std::chrono::milliseconds timeout)
    {
        return WaitCount(timeout, [&](const RecordedEvent& e) { return e == stEvent; }, 1);
    }
    // Waits until the events of this kind number at least uiCount.
    static bool WaitForCount(unsigned char ucEvent, size_t uiCount,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15))
    {
        return WaitCount(timeout, [&](const RecordedEvent& e) { return e.ucEvent == ucEvent; }, uiCount);
    }

private:
    template <typename Pred>
    static bool WaitCount(std::chrono::milliseconds timeout, Pred fits, size_t uiCount)
    {
        std::unique_lock<std::mutex> lock(Mutex());
        return Cond().wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count_if(Events().begin(), Events().end(), fits)) >= uiCount;
        });
    }
    static std::mutex& Mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& Cond()
    {
        static std::condition_variable c;
        return c;
    }
    static std::vector<RecordedEvent>& Events()
    {
        static std::vector<RecordedEvent> v;
        return v;
    }
    static std::function<void(const RecordedEvent&)>& Hook()
    {
        static std::function<void(const RecordedEvent&)> fn;
        return fn;
    }
};
