/*
 * Turns each socket error into a short fixed name for trace lines.
 */
#include "BtSocket.h"

namespace tavro::platform {

const char* BtErrorName(BtError eError)
{
    switch (eError) {
    case BtError::None: return "none";
    case BtError::WouldBlock: return "would-block";
    case BtError::NoBuffers: return "no-buffers";
    case BtError::Refused: return "refused";
    case BtError::TimedOut: return "timed-out";
    case BtError::Security: return "security";
    case BtError::Closed: return "closed";
    case BtError::Other: return "other";
    }
    // A value outside the listed enumerators reads as "other", the same as BtError::Other.
    return "other";
}

} // namespace tavro::platform
