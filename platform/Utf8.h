// The one UTF-8 decoder under the support library and the Bluetooth names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavro::platform {

// Decodes the sequence at p (p < end). A well-formed one sets cp and bOk and returns its length.
// Otherwise returns the length of its maximal ill-formed part (at least 1): an overlong form, a
// surrogate, a value above U+10FFFF or a stray or missing continuation byte ends the part at the
// first byte that rules it out, so one replacement stands for each such part.
std::size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& bOk);

} // namespace tavro::platform
