#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The UTF-8 core and locale test that both conversion sources build on; internal to the support library.
namespace textcodec {

constexpr char32_t kReplacement = 0xFFFD;

// The "C" locale of glibc knows only ASCII; the bytes above it keep their value, as the
// runtime default does elsewhere.
inline bool IsByteLocale()
{
    return MB_CUR_MAX == 1;
}

inline bool IsValidCodePoint(uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

// Decodes one UTF-8 sequence from [p, end). Returns the bytes used (>= 1) and sets bOk.
size_t DecodeUTF8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& bOk);

// bThrow: std::range_error at the first invalid sequence / code point; otherwise each becomes U+FFFD.
std::wstring DecodeUTF8Text(const char* p, size_t n, bool bThrow);
std::string EncodeUTF8Text(const wchar_t* p, size_t n, bool bThrow);

} // namespace textcodec
