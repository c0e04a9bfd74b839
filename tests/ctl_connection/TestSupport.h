// Helpers shared by the connection tests: an event recorder for the plain-function
// callback, a hand-driven clock and the frame forms.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "SPPTypes.h"

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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

// The callback is a plain function pointer, so the recorder is process-wide.
class EventRecorder {
public:
    static int Callback(unsigned char ucSlot, unsigned char ucEvent, int iValue)
    {
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Events().push_back({ucSlot, ucEvent, iValue});
        }
        Cond().notify_all();
        return 0;
    }
    static void Clear()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Events().clear();
    }
    static std::vector<RecordedEvent> Take()
    {
        std::lock_guard<std::mutex> lock(Mutex());
        return Events();
    }
    // Events of one kind, in order.
    static std::vector<int> Values(XQK_SPP_EVENT eEvent)
    {
        std::vector<int> vec;
        for (const RecordedEvent& e : Take())
            if (e.ucEvent == eEvent)
                vec.push_back(e.iValue);
        return vec;
    }
    static bool WaitFor(XQK_SPP_EVENT eEvent, int iValue, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(Mutex());
        return Cond().wait_for(lock, timeout, [&] {
            for (const RecordedEvent& e : Events())
                if (e.ucEvent == eEvent && e.iValue == iValue)
                    return true;
            return false;
        });
    }

private:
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
};

// Whole seconds that move only when a test says so.
class FakeClock {
public:
    int64_t Now() const { return m_i64Now.load(); }
    void Advance(int64_t i64Seconds) { m_i64Now.fetch_add(i64Seconds); }

private:
    std::atomic<int64_t> m_i64Now{1000};
};

using Bytes = std::vector<unsigned char>;

inline Bytes Cat(std::initializer_list<Bytes> list)
{
    Bytes out;
    for (const Bytes& b : list)
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

// A standard frame: code, status, length, data.
inline Bytes Frame(unsigned char ucCode, unsigned char ucStatus, const Bytes& data)
{
    Bytes out{ucCode, ucStatus, static_cast<unsigned char>(data.size())};
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

inline Bytes Filler(size_t n)
{
    return Bytes(n, 0x11);
}

// The header length each code gives its frame, told independently of the parser: 2 for the
// write-size frame, 1 for the one-byte messages, 3 for every other code.
inline size_t FrameHeaderLength(unsigned char ucCode)
{
    if (ucCode == 0x96)
        return 2;
    if (ucCode == 0x94 || ucCode == 0x95 || ucCode == 0x97 || ucCode == 0x98)
        return 1;
    return 3;
}
