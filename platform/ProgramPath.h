#pragma once

#include <string>

namespace tavro::platform {

// Full path of the running executable, empty when it cannot be read.
std::string GetProgramFile();

// Folder that holds the running executable, without a trailing "/"; empty when unknown.
std::string GetProgramFolder();

} // namespace tavro::platform
