#pragma once

#include "UniqueFd.h"

#include <csignal>
#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM as a call on the event loop, so that a program asked to end runs its own shutdown (the
// gamepads released, its files flushed) instead of dying where it stood. The handler only writes to
// a pipe that the loop watches. One at a time; the former action comes back when it goes.
class CTerminationSignal
{
public:
    explicit CTerminationSignal(std::function<void()> fnTerminate);
    ~CTerminationSignal();
    CTerminationSignal(const CTerminationSignal&) = delete;
    CTerminationSignal& operator=(const CTerminationSignal&) = delete;

    bool IsInstalled() const { return m_bInstalled; }

private:
    static void OnSignal(int iSignal);
    void OnReadable();

    tavro::platform::CUniqueFd m_Read, m_Write;
    bool m_bInstalled = false;
    struct sigaction m_Previous = {};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::function<void()> m_fnTerminate;
};
