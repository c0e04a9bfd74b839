/*
 * Bluetooth helpers that give inquiry results a printable name and turn UTF-8 device names into
 * wide strings, putting U+FFFD where a decoding step fails.
 */
#include "BtInquiry.h"

#include "Utf8.h"

namespace tavro::platform {

const char* BtInquiryResultName(BtInquiryResult eResult)
{
    switch (eResult) {
    case BtInquiryResult::Ok: return "ok";
    case BtInquiryResult::NoAdapter: return "no adapter";
    case BtInquiryResult::BusError: return "bus error";
    case BtInquiryResult::Cancelled: return "cancelled";
    }
    // Reached only for a value outside the listed enumerators, such as one cast from a stray
    // integer.
    return "unknown";
}

std::wstring BtNameFromUtf8(const std::string& s)
{
    std::wstring out;
    auto p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) {
        uint32_t cp = 0;
        bool bOk = false;
        // DecodeUtf8 returns how far to move p, so each step consumes the part it judged.
        p += DecodeUtf8(p, end, cp, bOk);
        out.push_back(bOk ? static_cast<wchar_t>(cp) : L'\uFFFD');
    }
    return out;
}

} // namespace tavro::platform
