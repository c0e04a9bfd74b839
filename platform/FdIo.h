// Whole reads and writes of a file descriptor, riding over interrupted and short calls.
#pragma once

#include <cstddef>

namespace tavro::platform {

// False when a write fails or takes nothing; part of the data may have gone out by then.
bool WriteAll(int fd, const void* pData, std::size_t nSize);

// Stops early at the end of the file or at an error; returns the bytes read.
std::size_t ReadUpTo(int fd, void* pBuffer, std::size_t nSize);

} // namespace tavro::platform
