// The platform's descriptor owner under the emulator's name, for the programs built on padsim.
#pragma once

#include "UniqueFd.h"

namespace padsim {

using CUniqueFd = ::CUniqueFd;

}  // namespace padsim
