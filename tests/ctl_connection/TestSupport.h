// Helpers shared by the connection tests: a hand-driven clock and the frame forms, besides the
// event recorder.
#pragma once

#include <atomic>
#include <cctype>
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

#include "EventRecorder.h"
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

// A clock that moves only when a test says so. It starts half way through a second, so that a
// time-out counted in whole seconds would show.
class FakeClock {
public:
    int64_t Now() const { return NowMs() / 1000; }
    int64_t NowMs() const { return m_i64NowMs.load(); }
    void Advance(int64_t i64Seconds) { AdvanceMs(i64Seconds * 1000); }
    void AdvanceMs(int64_t i64Ms) { m_i64NowMs.fetch_add(i64Ms); }

private:
    std::atomic<int64_t> m_i64NowMs{1000500};
};

// A table case's description as a test name: letters and digits kept, the rest '_'.
inline std::string CaseName(const char* szName)
{
    std::string strName;
    for (const char* p = szName; *p; ++p)
        strName += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return strName;
}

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
