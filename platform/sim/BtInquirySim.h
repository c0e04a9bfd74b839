// The simulated backend of the Bluetooth inquiry: the devices of a simulation folder, each
// <ADDR>.sock with its <ADDR>.name (sim/BtSimSocket.h).
#pragma once

#include "BtInquiry.h"

#include <memory>
#include <string>

namespace tavro::platform {

std::unique_ptr<CBtInquiry> CreateBtInquirySim(const std::string& strFolder);

} // namespace tavro::platform
