#pragma once

#include <atomic>

class CDebugTrace;

// Base of every class that writes trace lines. The writer is not owned; it is empty while
// tracing is off. Print through TRACE_PRINT / TRACE_PRINTW (CDebugTrace.h), which test it.
class CTraceInterface {
public:
    CTraceInterface() = default;
    CTraceInterface(const CTraceInterface& other) : m_pDebugTrace(other.m_pDebugTrace.load()) {}
    CTraceInterface& operator=(const CTraceInterface& other)
    {
        m_pDebugTrace.store(other.m_pDebugTrace.load());
        return *this;
    }
    virtual ~CTraceInterface() = default;

    CDebugTrace* GetDebugTrace() const { return m_pDebugTrace.load(std::memory_order_acquire); }
    void SetDebugTrace(CDebugTrace* pDebugTrace) { m_pDebugTrace.store(pDebugTrace, std::memory_order_release); }

protected:
    // Atomic because owners switch tracing on and off while worker threads print.
    std::atomic<CDebugTrace*> m_pDebugTrace{nullptr};
};
