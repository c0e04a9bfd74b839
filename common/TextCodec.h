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

// What becomes of an invalid sequence or code point.
enum class Invalid {
    Throw,     // std::range_error at the first one
    Replace,   // each becomes U+FFFD
    // Bytes survive the round trip: decoding turns each byte of an invalid sequence into the lone
    // surrogate kEscapeBase + byte (U+DC80..U+DCFF), encoding turns those back into the byte; any
    // other invalid code point becomes U+FFFD.
    Escape,
};
constexpr char32_t kEscapeBase = 0xDC00;

std::wstring DecodeUTF8Text(const char* p, size_t n, Invalid eInvalid);
std::string EncodeUTF8Text(const wchar_t* p, size_t n, Invalid eInvalid);

} // namespace textcodec
