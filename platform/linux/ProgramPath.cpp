/*
 * Finds the running program's file through the /proc/self/exe link and its folder by cutting at
 * the last slash; a link that cannot be read gives empty strings.
 */
#include "ProgramPath.h"

#include <unistd.h>

#include <vector>

namespace tavro::platform {

std::string GetProgramFile()
{
    std::vector<char> buf(512);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return std::string();
        // A result as long as the buffer may be truncated, so the buffer doubles from 512 up to
        // 65536.
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        if (buf.size() >= 65536)
            return std::string();
        buf.resize(buf.size() * 2);
    }
}

std::string GetProgramFolder()
{
    std::string path = GetProgramFile();
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

} // namespace tavro::platform
