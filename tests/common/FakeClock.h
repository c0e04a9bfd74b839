#pragma once

#include "Clock.h"

#include <atomic>
#include <mutex>

// A clock the test steps by hand; safe to read from the trace thread while the test sets it.
class CFakeClock : public tavro::platform::IClock {
public:
    int64_t MonotonicSeconds() override { return m_i64Mono.load(); }
    int64_t WallSeconds() override { return m_i64Wall.load(); }
    tavro::platform::LocalTime LocalNow() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_local;
    }

    void SetMonotonic(int64_t v) { m_i64Mono.store(v); }
    void SetWall(int64_t v) { m_i64Wall.store(v); }
    void SetLocal(uint16_t month, uint16_t day, uint16_t hour = 10, uint16_t minute = 20, uint16_t second = 30)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_local = tavro::platform::LocalTime{};
        m_local.wYear = 2026;
        m_local.wMonth = month;
        m_local.wDay = day;
        m_local.wHour = hour;
        m_local.wMinute = minute;
        m_local.wSecond = second;
    }

private:
    std::atomic<int64_t> m_i64Mono{1000};
    std::atomic<int64_t> m_i64Wall{1700000000};
    std::mutex m_mutex;
    tavro::platform::LocalTime m_local{};
};

// Installs a fake clock for the life of the object.
class CScopedClock {
public:
    explicit CScopedClock(tavro::platform::IClock& clock) { tavro::platform::SetClock(&clock); }
    ~CScopedClock() { tavro::platform::SetClock(nullptr); }
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;
};
