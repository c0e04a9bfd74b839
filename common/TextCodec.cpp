/*
 * Converts between UTF-8 bytes and wide strings, one sequence or unit at a time, under one of
 * three policies for bad input. DecodeUTF8 wraps the platform decoder and, on failure, widens the
 * step over the continuation bytes the lead announced. DecodeUTF8Text therefore either throws,
 * emits one U+FFFD per broken sequence, or emits one escape unit per byte. EncodeUTF8Text turns
 * those escape units back into the raw bytes and writes everything else through AppendUTF8.
 */
#include "TextCodec.h"

#include "Utf8.h"

#include <stdexcept>

namespace textcodec {

namespace {

// Picks 1 to 4 bytes by range; e.g. 0xE9 is below 0x800, giving 0xC3 0xA9. Callers here pass only
// valid code points or U+FFFD, so cp never exceeds 0x10FFFF.
void AppendUTF8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

size_t DecodeUTF8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& bOk)
{
    size_t used = tavro::platform::DecodeUtf8(p, end, cp, bOk);
    if (bOk)
        return used;
    // One replacement here stands for the lead and as many of the continuation bytes it
    // announced as follow it.
    const unsigned char c = p[0];
    // A byte matching no lead pattern announces 1. E.g. lead 0xE2 announces 3; if 0x82 and then
    // 'A' follow, the loop stops before 'A', so 'A' is decoded on the next step.
    const size_t nAnnounced = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    while (used < nAnnounced && p + used < end && (p[used] & 0xC0) == 0x80)
        ++used;
    return used;
}

std::wstring DecodeUTF8Text(const char* p, size_t n, Invalid eInvalid)
{
    std::wstring out;
    out.reserve(n);
    auto pu = reinterpret_cast<const unsigned char*>(p);
    const unsigned char* end = pu + n;
    // Each step advances by used, at least 1, so the loop ends exactly at end.
    while (pu < end) {
        uint32_t cp = 0;
        bool bOk = false;
        size_t used = DecodeUTF8(pu, end, cp, bOk);
        if (!bOk) {
            if (eInvalid == Invalid::Throw)
                throw std::range_error("invalid UTF-8");
            if (eInvalid == Invalid::Escape) {
                // Every byte of a sequence that failed is a lead or continuation byte, 0x80 or above.
                for (size_t i = 0; i < used; ++i)
                    out.push_back(static_cast<wchar_t>(kEscapeBase + pu[i]));
                // Skips the single push below, since the escape units are already written.
                pu += used;
                continue;
            }
            // Replace mode: the whole widened sequence yields one U+FFFD.
            cp = kReplacement;
        }
        out.push_back(static_cast<wchar_t>(cp));
        pu += used;
    }
    return out;
}

std::string EncodeUTF8Text(const wchar_t* p, size_t n, Invalid eInvalid)
{
    std::string out;
    // The reservation is only a lower bound; units needing several bytes grow the string.
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        auto cp = static_cast<uint32_t>(p[i]);
        if (!IsValidCodePoint(cp)) {
            if (eInvalid == Invalid::Throw)
                throw std::range_error("invalid code point");
            // Only U+DC80..U+DCFF, which Escape decoding produces, turn back into a byte; e.g.
            // 0xDCFF gives byte 0xFF. Other surrogates fall through to U+FFFD.
            if (eInvalid == Invalid::Escape && cp >= kEscapeBase + 0x80 && cp <= kEscapeBase + 0xFF) {
                out.push_back(static_cast<char>(cp - kEscapeBase));
                continue;
            }
            cp = kReplacement;
        }
        AppendUTF8(out, cp);
    }
    return out;
}
} // namespace textcodec
