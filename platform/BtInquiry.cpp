#include "BtInquiry.h"

namespace tavro::platform {

const char* BtInquiryResultName(BtInquiryResult eResult)
{
    switch (eResult) {
    case BtInquiryResult::Ok: return "ok";
    case BtInquiryResult::NoAdapter: return "no adapter";
    case BtInquiryResult::BusError: return "bus error";
    }
    return "unknown";
}

std::wstring BtNameFromUtf8(const std::string& s)
{
    std::wstring out;
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { out.push_back(L'\uFFFD'); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        if (!ok) { out.push_back(L'\uFFFD'); ++i; continue; }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    return out;
}

} // namespace tavro::platform
