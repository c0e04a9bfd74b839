// The RFCOMM backend of the Bluetooth socket: the channel is the one that the device's SDP record
// of the serial-port service (UUID 0x1101) names.
#pragma once

#include "BtSocket.h"

#include <memory>

namespace tavro::platform {

// nullptr when no socket can be created; *peError and *piErrno tell why.
std::unique_ptr<CBtSocket> CreateBtSocketRfcomm(BtError* peError = nullptr, int* piErrno = nullptr);

} // namespace tavro::platform
