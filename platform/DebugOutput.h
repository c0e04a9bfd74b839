#pragma once

#include <string_view>

namespace tavro::platform {

// The debugger's channel ("DebugView"): standard error here. Each call is one message; a
// message that does not end with a line end gets one, so messages never run together.
void DebugOutputWrite(std::string_view text);

// Receives every message instead of standard error (tests); nullptr restores standard error.
using DebugOutputSink = void (*)(std::string_view text);
void SetDebugOutputSink(DebugOutputSink pfnSink);

} // namespace tavro::platform
