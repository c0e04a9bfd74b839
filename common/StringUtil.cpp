/*
 * Converts text between the current narrow locale, wide strings, UTF-8 and UTF-16, formats
 * printf-style text into strings, prints bytes as hex, and masks characters that could disguise a
 * shown or logged line. The UTF-8 work goes through the TextCodec helpers, with Invalid::Replace
 * for the lossy forms and Invalid::Escape for file names. The UTF-16 forms pair and split
 * surrogates here. Wide characters are taken as 32-bit code points throughout.
 */
#include "StringUtil.h"

#include "TextCodec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

using textcodec::DecodeUTF8;
using textcodec::DecodeUTF8Text;
using textcodec::EncodeUTF8Text;
using textcodec::Invalid;
using textcodec::IsByteLocale;
using textcodec::IsValidCodePoint;
using textcodec::kReplacement;

// ---- Narrow / wide ----

std::wstring ToWide(const std::string& str)
{
    // strnlen stops at an embedded zero, so only the text before it is converted.
    size_t n = ::strnlen(str.c_str(), str.size());
    if (n == 0)
        return std::wstring();
    if (IsByteLocale()) {
        std::wstring out(n, L'\0');
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<wchar_t>(static_cast<unsigned char>(str[i]));
        return out;
    }
    // n bytes never make more than n wide characters, so 2n+2 leaves room. The zero fill ends the
    // result where mbsrtowcs stopped, including after a character it could not convert.
    std::vector<wchar_t> buf(2 * n + 2, L'\0');
    std::mbstate_t state{};
    const char* src = str.c_str();
    size_t r = std::mbsrtowcs(buf.data(), &src, buf.size(), &state);
    (void)r;
    return std::wstring(buf.data(), ::wcsnlen(buf.data(), buf.size()));
}

// ---- UTF-8 ----

std::wstring UTF8ToWideLossy(const std::string& strUTF8)
{
    return DecodeUTF8Text(strUTF8.data(), strUTF8.size(), Invalid::Replace);
}

std::string WideToUTF8Lossy(const std::wstring& wstr) { return EncodeUTF8Text(wstr.data(), wstr.size(), Invalid::Replace); }

std::wstring FileNameToWide(const std::string& strName)
{
    return DecodeUTF8Text(strName.data(), strName.size(), Invalid::Escape);
}

std::string WideToFileName(const std::wstring& wstrName)
{
    return EncodeUTF8Text(wstrName.data(), wstrName.size(), Invalid::Escape);
}

std::u16string WideToUTF16(const std::wstring& wstr)
{
    std::u16string out;
    out.reserve(wstr.size());
    for (wchar_t wc : wstr) {
        auto cp = static_cast<uint32_t>(wc);
        // A value IsValidCodePoint rejects becomes U+FFFD before it is encoded.
        if (!IsValidCodePoint(cp))
            cp = kReplacement;
        // A code point above the basic plane becomes a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, which gives 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 = DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring UTF16ToWide(const char16_t* pUnits, size_t nUnits)
{
    std::wstring out;
    if (pUnits == nullptr)
        return out;
    out.reserve(nUnits);
    for (size_t i = 0; i < nUnits; ++i) {
        uint32_t u = pUnits[i];
        // A high surrogate followed by a low one within nUnits is combined: D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600, and i skips the low unit. A surrogate left
        // unpaired, including a high one as the last unit, becomes U+FFFD.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < nUnits && pUnits[i + 1] >= 0xDC00 && pUnits[i + 1] <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (pUnits[i + 1] - 0xDC00)));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::string UTF16ToUTF8Lossy(const char16_t* pUnits, size_t nUnits)
{
    std::wstring w = UTF16ToWide(pUnits, nUnits);
    return EncodeUTF8Text(w.data(), w.size(), Invalid::Replace);
}

// ---- Formatting ----

int FormatStringV(std::string& strOut, const char* pszFormat, va_list args)
{
    strOut.clear();
    if (pszFormat == nullptr)
        return -1;
    // vsnprintf consumes a va_list, so the length is measured on a copy and args is left unused
    // for the real write.
    va_list argsCount;
    va_copy(argsCount, args);
    int iLen = std::vsnprintf(nullptr, 0, pszFormat, argsCount);
    va_end(argsCount);
    if (iLen <= 0)
        return iLen < 0 ? -1 : 0;
    // One extra character makes room for the terminator vsnprintf always writes; the resize below
    // drops it. So "%d" with 42 measures 2, writes into 3 and ends as "42".
    strOut.resize(static_cast<size_t>(iLen) + 1);
    int iWritten = std::vsnprintf(&strOut[0], strOut.size(), pszFormat, args);
    if (iWritten < 0) {
        strOut.clear();
        return -1;
    }
    strOut.resize(std::min(static_cast<size_t>(iWritten), static_cast<size_t>(iLen)));
    return static_cast<int>(strOut.size());
}

int FormatWStringCappedV(std::wstring& wstrOut, const wchar_t* pwszFormat, va_list args, size_t uiMaxChars, bool bKeepCut)
{
    wstrOut.clear();
    if (pwszFormat == nullptr || uiMaxChars == 0)
        return -1;
    // glibc's wide formatter cannot measure without a buffer: grow one up to the cap.
    size_t cap = std::min<size_t>(256, uiMaxChars + 1);
    for (;;) {
        std::vector<wchar_t> buf(cap, L'\0');
        va_list argsTry;
        va_copy(argsTry, args);
        // Each attempt formats from a fresh copy of args, since a failed vswprintf has consumed
        // its list.
        int r = std::vswprintf(buf.data(), buf.size(), pwszFormat, argsTry);
        va_end(argsTry);
        if (r >= 0) {
            wstrOut.assign(buf.data(), static_cast<size_t>(r));
            return r;
        }
        // Once the buffer already holds uiMaxChars plus the terminator, a further failure is
        // final. With uiMaxChars 1000 the buffer goes from 256 to min(1024, 1001) = 1001 and then
        // stops growing.
        if (cap > uiMaxChars) {
            if (!bKeepCut)
                return -1;
            // What the formatter wrote before it gave up, never more than the buffer.
            wstrOut.assign(buf.data(), ::wcsnlen(buf.data(), uiMaxChars));
            return static_cast<int>(wstrOut.size());
        }
        cap = std::min(cap * 4, uiMaxChars + 1);
    }
}

// ---- Hexadecimal ----

bool BinToHex(const void* pData, int iLen, char* pOut, int iOutSize)
{
    static const char acDigits[] = "0123456789ABCDEF";
    if (iLen <= 0)
        return true;
    // Sizes are compared in 64 bits so 2 * iLen cannot overflow int. No terminator is written, so
    // {0x3A, 0x0F} fills exactly four characters, "3A0F".
    if (pData == nullptr || pOut == nullptr || static_cast<int64_t>(iOutSize) < 2 * static_cast<int64_t>(iLen))
        return false;
    auto p = static_cast<const unsigned char*>(pData);
    for (int i = 0; i < iLen; ++i) {
        pOut[2 * i] = acDigits[p[i] >> 4];
        pOut[2 * i + 1] = acDigits[p[i] & 0x0F];
    }
    return true;
}

// ---- Text from peers ----

bool IsUnsafeTextChar(char32_t c)
{
    // Tab is the only C0 control let through, so a newline counts as unsafe and cannot split one
    // logged line into two.
    if ((c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F))
        return true;
    switch (c) {
    case 0x061C: // arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    }
}

void ReplaceUnsafeChars(std::wstring& wstr, wchar_t cReplacement)
{
    for (auto& c : wstr) {
        // Replacement is in place and one for one, so the length never changes.
        if (IsUnsafeTextChar(static_cast<char32_t>(static_cast<uint32_t>(c))))
            c = cReplacement;
    }
}

void ReplaceUnsafeCharsUTF8(std::string& str, char cReplacement)
{
    std::string out;
    out.reserve(str.size());
    auto p = reinterpret_cast<const unsigned char*>(str.data());
    const unsigned char* end = p + str.size();
    while (p < end) {
        uint32_t cp = 0;
        bool bOk = false;
        // used advances past the whole sequence DecodeUTF8 read, so a masked character of several
        // bytes, such as U+202E as E2 80 AE, is dropped as a unit. A sequence it rejects is copied
        // byte for byte.
        size_t used = DecodeUTF8(p, end, cp, bOk);
        if (bOk && IsUnsafeTextChar(cp))
            out.push_back(cReplacement);
        else
            out.append(reinterpret_cast<const char*>(p), used);
        p += used;
    }
    // The result is built in a copy and swapped in, since it can be shorter than the input.
    str.swap(out);
}
