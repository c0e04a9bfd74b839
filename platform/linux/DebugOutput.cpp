/*
 * Sends debug text to the sink set with SetDebugOutputSink; with no sink, it goes to standard
 * error as one newline-terminated line.
 */
#include "DebugOutput.h"

#include "FdIo.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace tavro::platform {
namespace {

std::atomic<DebugOutputSink> g_pfnSink{nullptr};

} // namespace

void DebugOutputWrite(std::string_view text)
{
    if (DebugOutputSink pfn = g_pfnSink.load(std::memory_order_acquire)) {
        pfn(text);
        return;
    }
    // One write per message keeps lines from different threads whole.
    std::string line(text);
    // An empty message becomes a lone newline.
    if (line.empty() || line.back() != '\n')
        line.push_back('\n');
    tavro::platform::WriteAll(STDERR_FILENO, line.data(), line.size());
}

void SetDebugOutputSink(DebugOutputSink pfnSink) { g_pfnSink.store(pfnSink, std::memory_order_release); }

} // namespace tavro::platform
