#include "DebugOutput.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace platform {
namespace {

std::atomic<DebugOutputSink> g_pfnSink{nullptr};

void WriteAll(int fd, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

void DebugOutputWrite(std::string_view text)
{
    if (DebugOutputSink pfn = g_pfnSink.load(std::memory_order_acquire)) {
        pfn(text);
        return;
    }
    // One write per message keeps lines from different threads whole.
    std::string line(text);
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    WriteAll(STDERR_FILENO, line.data(), line.size());
}

void SetDebugOutputSink(DebugOutputSink pfnSink) { g_pfnSink.store(pfnSink, std::memory_order_release); }

} // namespace platform
