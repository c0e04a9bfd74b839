// A descriptor that, once signalled, stays readable until it is drained: it ends a poll() on it
// for cancels, shutdowns and new work. Signal is safe from any thread.
#pragma once

#include "UniqueFd.h"

namespace tavro::platform {

class CWaker {
public:
    CWaker();
    CWaker(const CWaker&) = delete;
    CWaker& operator=(const CWaker&) = delete;

    // False when no descriptor could be made; Signal and Drain then do nothing.
    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    void Signal();
    void Drain();
    bool IsSignalled() const;

private:
    CUniqueFd m_fd;
};

} // namespace tavro::platform
