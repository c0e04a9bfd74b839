#include "HttpStop.h"

namespace tavro::platform {

void HttpStop::Raise()
{
    // The flag first: a transfer woken by the descriptor must find it set.
    m_bRaised = true;
    m_clsWaker.Signal();
}

void HttpStop::Reset()
{
    m_bRaised = false;
    m_clsWaker.Drain();
}

} // namespace tavro::platform
