#include "BtInquiry.h"

namespace tavro::platform {

const char* BtInquiryResultName(BtInquiryResult eResult)
{
    switch (eResult) {
    case BtInquiryResult::Ok: return "ok";
    case BtInquiryResult::NoAdapter: return "no adapter";
    case BtInquiryResult::BusError: return "bus error";
    case BtInquiryResult::Cancelled: return "cancelled";
    }
    return "unknown";
}

std::wstring BtNameFromUtf8(const std::string& s)
{
    std::wstring out;
    const size_t n = s.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    size_t i = 0;
    while (i < n) {
        const unsigned char c = byte(i);
        if (c < 0x80) {
            out.push_back(static_cast<wchar_t>(c));
            ++i;
            continue;
        }
        // The well-formed sequences: the lead fixes the length and the range of the second
        // byte, which rules out overlong forms, surrogates and values above U+10FFFF.
        size_t extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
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
            out.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= extra && i + k < n; ++k) {
            const unsigned char b = byte(i + k);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
                break;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (k <= extra) {
            // The bytes that could still have begun a character are one replacement.
            out.push_back(L'\uFFFD');
            i += k;
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

} // namespace tavro::platform
