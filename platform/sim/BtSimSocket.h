// The simulated backend of the Bluetooth socket: in a folder, the device with address ADDR is the
// Unix-domain stream socket <folder>/<ADDR>.sock, ADDR being the 12 upper-case hex digits of the
// address, and its Bluetooth name is in <folder>/<ADDR>.name (UTF-8, no newline). No listener:
// refused.
#pragma once

#include "BtSocket.h"

#include <memory>
#include <string>

namespace tavro::platform {

// nullptr when no socket can be created; *peError and *piErrno tell why.
std::unique_ptr<CBtSocket> CreateBtSocketSim(const std::string& strFolder, BtError* peError = nullptr,
                                             int* piErrno = nullptr);

} // namespace tavro::platform
