// Regular files opened without following links or blocking on what stands in their place, and
// whole reads and writes of a file descriptor, riding over interrupted and short calls.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "UniqueFd.h"

namespace tavro::platform {

// What OpenRegularFile does with a symbolic link at the path.
enum class LinkAtPath { Refuse, Follow };

// The regular file at strPath, opened with iFlags and close-on-exec; an empty owner when it cannot
// be opened or is no regular file, with errno saying why (EINVAL for what is no regular file): a
// link there is refused unless eLink follows it, and a FIFO or device there is refused without
// waiting for a peer. pSize, when given, receives the file's size.
CUniqueFd OpenRegularFile(const std::string& strPath, int iFlags, mode_t mode = 0, off_t* pSize = nullptr,
                          LinkAtPath eLink = LinkAtPath::Refuse);
// As above, for a name in the folder open as iDirFd (AT_FDCWD: the working folder); pStat, when
// given, receives the file's status, so that a caller can tell later whether the name still
// names it. With O_PATH in iFlags the file is only located, never opened for reading or writing.
CUniqueFd OpenRegularFileAt(int iDirFd, const std::string& strName, int iFlags, mode_t mode = 0,
                            struct stat* pStat = nullptr, LinkAtPath eLink = LinkAtPath::Refuse);

// False when a write fails or takes nothing; part of the data may have gone out by then.
bool WriteAll(int fd, const void* pData, std::size_t nSize);

// Stops early at the end of the file or at an error; returns the bytes read.
std::size_t ReadUpTo(int fd, void* pBuffer, std::size_t nSize);
// As above, telling an error from the end of the file: false when a read failed, with nRead the
// bytes that came before it.
bool ReadUpTo(int fd, void* pBuffer, std::size_t nSize, std::size_t& nRead);

} // namespace tavro::platform
