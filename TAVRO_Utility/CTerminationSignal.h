#pragma once

#include "UniqueFd.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>

class QSocketNotifier;

// The signals that ask a program to end, as a call on the event loop, so that the program runs its
// own shutdown (the gamepads released, its files flushed) instead of dying where it stood: SIGTERM,
// SIGINT (Ctrl+C in the terminal it was started from) and SIGHUP (that terminal closed). SIGINT or
// SIGHUP that the program was started with ignored (nohup, a background job of a script) stays so.
// The handler only writes to a pipe that the loop watches. One at a time; the former actions come
// back when it goes.
class CTerminationSignal
{
public:
    explicit CTerminationSignal(std::function<void()> fnTerminate);
    ~CTerminationSignal();
    CTerminationSignal(const CTerminationSignal&) = delete;
    CTerminationSignal& operator=(const CTerminationSignal&) = delete;

    bool IsInstalled() const { return m_bInstalled; }

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr std::size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];

    static void OnSignal(int iSignal);
    void OnReadable();
    void RestoreActions();

    tavro::platform::CUniqueFd m_Read, m_Write;
    bool m_bInstalled = false;
    std::array<bool, kSignalCount> m_abHandled = {};
    std::array<struct sigaction, kSignalCount> m_Previous = {};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::function<void()> m_fnTerminate;
};
