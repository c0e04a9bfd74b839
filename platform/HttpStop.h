// A stop request for HTTPS transfers. Raising it, from any thread, wakes every transfer that waits
// on it at once, whatever phase it is in; it stays raised until it is reset.
#pragma once

#include "Waker.h"

#include <atomic>

namespace tavro::platform {

class HttpStop {
public:
    HttpStop() = default;
    HttpStop(const HttpStop&) = delete;
    HttpStop& operator=(const HttpStop&) = delete;

    void Raise();
    // Only while no transfer uses it.
    void Reset();
    bool IsRaised() const { return m_bRaised.load(); }
    // Readable while raised; -1 when none could be made (transfers then look at the flag often).
    int WaitFd() const { return m_clsWaker.Fd(); }

private:
    std::atomic<bool> m_bRaised{false};
    CWaker m_clsWaker;
};

} // namespace tavro::platform
