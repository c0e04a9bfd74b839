#include "Utf8.h"

namespace tavro::platform {

std::size_t DecodeUtf8(const unsigned char* p, const unsigned char* end, uint32_t& cp, bool& bOk)
{
    bOk = false;
    const unsigned char c = p[0];
    if (c < 0x80) {
        cp = c;
        bOk = true;
        return 1;
    }
    // The well-formed sequences: the lead fixes the length and the range of the second byte,
    // which rules out overlong forms, surrogates and values above U+10FFFF.
    std::size_t extra = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        cp = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        cp = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 1;
    }
    std::size_t k = 1;
    for (; k <= extra && p + k < end; ++k) {
        const unsigned char b = p[k];
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
            return k;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (k <= extra)
        return k;
    bOk = true;
    return extra + 1;
}

} // namespace tavro::platform
