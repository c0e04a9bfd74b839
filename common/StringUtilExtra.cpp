/*
 * Adds to the StringUtil helpers: strict UTF-8 conversions, wide-to-narrow conversion, variadic
 * formatting wrappers, hex parsing, random GUID text, case folding and comparison, in-place line
 * tokenizers, and small hand-written UTF-8/UTF-16 coders. The strict conversions use the TextCodec
 * routines with Invalid::Throw, and the compositions chain them with ToWide and ToNarrow. The
 * equality tests fold through the C library's narrow table. The tokenizers cut the caller's buffer
 * by writing zeros into it and hand back pointers into that same buffer.
 */
#include "StringUtilExtra.h"

#include "TextCodec.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <random>
#include <vector>

using textcodec::DecodeUTF8Text;
using textcodec::EncodeUTF8Text;
using textcodec::Invalid;
using textcodec::IsByteLocale;
using textcodec::kReplacement;

namespace {

int FoldNarrow(int c) { return std::tolower(static_cast<unsigned char>(c)); }

// The wide forms fold through the narrow table, which only knows single bytes.
wchar_t FoldWideNarrow(wchar_t c)
{
    // Characters up to 0xFF fold with tolower under the current locale. Every wider character
    // compares exactly, so a Greek or Cyrillic pair that differs only in case does not match.
    auto u = static_cast<uint32_t>(c);
    return u <= 0xFF ? static_cast<wchar_t>(std::tolower(static_cast<int>(u))) : c;
}

} // namespace

// ---- Narrow / wide ----

void ToWide(std::wstring& wstrOut, const std::string& str) { wstrOut = ToWide(str); }

std::string ToNarrow(const std::wstring& wstr)
{
    // Only the text before an embedded zero is converted.
    size_t n = ::wcsnlen(wstr.c_str(), wstr.size());
    if (n == 0)
        return std::string();
    if (IsByteLocale()) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            // In a byte locale each character up to 0xFF becomes the byte of the same value, and
            // the text stops at the first wider one, so L"ab\x100c" gives "ab".
            auto u = static_cast<uint32_t>(wstr[i]);
            if (u > 0xFF)
                break;
            out.push_back(static_cast<char>(u));
        }
        return out;
    }
    std::vector<char> buf(2 * n + 2, '\0');
    std::mbstate_t state{};
    const wchar_t* src = wstr.c_str();
    // On a character it cannot convert, wcsrtombs has already stored what came before.
    size_t r = std::wcsrtombs(buf.data(), &src, buf.size(), &state);
    (void)r;
    // The zero fill marks where wcsrtombs stopped, since its count is not used.
    return std::string(buf.data(), ::strnlen(buf.data(), buf.size()));
}

// ---- UTF-8 ----

std::wstring UTF8ToWide(const std::string& strUTF8) { return DecodeUTF8Text(strUTF8.data(), strUTF8.size(), Invalid::Throw); }

std::wstring UTF8ToWide(const char* pUTF8, uint32_t uiLength)
{
    if (pUTF8 == nullptr)
        return std::wstring();
    // A zero length means the text is zero-terminated and is measured with strlen; any other
    // length is taken as given, embedded zeros included.
    size_t n = uiLength == 0 ? std::strlen(pUTF8) : uiLength;
    return DecodeUTF8Text(pUTF8, n, Invalid::Throw);
}

std::string WideToUTF8(const std::wstring& wstr) { return EncodeUTF8Text(wstr.data(), wstr.size(), Invalid::Throw); }

std::string WideToUTF8(const wchar_t* pwsz)
{
    if (pwsz == nullptr)
        return std::string();
    return EncodeUTF8Text(pwsz, std::wcslen(pwsz), Invalid::Throw);
}

// ---- Formatting ----

int FormatString(std::string& strOut, const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    int r = FormatStringV(strOut, pszFormat, args);
    va_end(args);
    return r;
}

int FormatWStringV(std::wstring& wstrOut, const wchar_t* pwszFormat, va_list args)
{
    // Capped at kMaxWideFormatChars; a longer text is refused with -1 rather than cut.
    return FormatWStringCappedV(wstrOut, pwszFormat, args, kMaxWideFormatChars, false);
}

int FormatWString(std::wstring& wstrOut, const wchar_t* pwszFormat, ...)
{
    va_list args;
    va_start(args, pwszFormat);
    int r = FormatWStringV(wstrOut, pwszFormat, args);
    va_end(args);
    return r;
}

// ---- Hexadecimal ----

bool HexToNibble(char c, unsigned char* pOut)
{
    // Folding first lets upper- and lower-case digits both pass. On failure *pOut is 0.
    int f = FoldNarrow(c);
    unsigned char v = 0;
    bool bOk = true;
    if (f >= '0' && f <= '9')
        v = static_cast<unsigned char>(f - '0');
    else if (f >= 'a' && f <= 'f')
        v = static_cast<unsigned char>(f - 'a' + 10);
    else
        bOk = false;
    if (pOut != nullptr)
        *pOut = v;
    return bOk;
}

// pOut needs strlen(pszHex) / 2 + 1 bytes: two digits make each byte and a zero follows, so "0a1F"
// gives 0A 1F 00. An empty text gives true and a single zero byte. A one-digit text fails when its
// pair reaches the terminator. On any failure only pOut[0] is cleared, and bytes written before it
// stay.
bool HexToBin(const char* pszHex, unsigned char* pOut)
{
    if (pszHex == nullptr || pOut == nullptr)
        return false;
    size_t L = std::strlen(pszHex);
    if (L > 2 && (L % 2) != 0) {
        pOut[0] = 0;
        return false;
    }
    size_t o = 0;
    for (size_t i = 0; pszHex[i] != '\0'; i += 2) {
        unsigned char hi = 0, lo = 0;
        if (!HexToNibble(pszHex[i], &hi) || !HexToNibble(pszHex[i + 1], &lo)) {
            pOut[0] = 0;
            return false;
        }
        pOut[o++] = static_cast<unsigned char>((hi << 4) | lo);
    }
    pOut[o] = 0;
    return true;
}

// The whole output buffer is cleared first and again on a bad digit, so a failed call leaves no
// partial bytes. *piOutSize is the buffer size on entry and the byte count on exit, and it is
// rewritten only on success. iLength digits make (iLength + 1) / 2 bytes, so "ABC" gives AB 0C.
bool HexStringToBytes(const char* pHex, int iLength, unsigned char* pOut, int* piOutSize)
{
    if (pOut == nullptr || piOutSize == nullptr || *piOutSize < 0)
        return false;
    std::memset(pOut, 0, static_cast<size_t>(*piOutSize));
    if (pHex == nullptr || iLength < 0)
        return false;
    int iNeeded = iLength / 2 + (iLength % 2);
    if (*piOutSize < iNeeded)
        return false;
    for (int i = 0; i < iLength; i += 2) {
        unsigned char hi = 0, lo = 0;
        bool bOk;
        if (i + 1 < iLength)
            bOk = HexToNibble(pHex[i], &hi) && HexToNibble(pHex[i + 1], &lo) ? true : false;
        else {
            // A lone last digit is a byte of its own, as the scanner reads it.
            bOk = HexToNibble(pHex[i], &lo);
        }
        if (!bOk) {
            std::memset(pOut, 0, static_cast<size_t>(*piOutSize));
            return false;
        }
        pOut[i / 2] = static_cast<unsigned char>((hi << 4) | lo);
    }
    *piOutSize = iNeeded;
    return true;
}

// Fails on empty or odd-length input. The digits pass through the narrow code page first, and on a
// failed pair strOut keeps the bytes made so far.
bool HexStringToBinary(const std::wstring& wstrHex, std::string& strOut)
{
    if (wstrHex.size() < 2 || (wstrHex.size() % 2) != 0) {
        strOut.clear();
        return false;
    }
    std::string strNarrow = ToNarrow(wstrHex);
    strOut.clear();
    // A character that the code page could not hold shortened the text: those pairs fail.
    for (size_t i = 0; i < wstrHex.size(); i += 2) {
        unsigned char hi = 0, lo = 0;
        if (i + 1 >= strNarrow.size() || !HexToNibble(strNarrow[i], &hi) || !HexToNibble(strNarrow[i + 1], &lo))
            return false;
        strOut.push_back(static_cast<char>((hi << 4) | lo));
    }
    return true;
}

// ---- GUID ----

bool CreateGUIDString(std::string& strOut, bool bWithoutDashes)
{
    unsigned char b[16];
    std::random_device rd;
    // Four 32-bit draws from random_device fill the 16 bytes, each copied in the host's byte
    // order.
    for (size_t i = 0; i < sizeof b; i += 4) {
        uint32_t v = rd();
        std::memcpy(b + i, &v, 4);
    }
    // The top nibble of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xA7 turns
    // into 0x47 and 0xFF into 0xBF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40); // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80); // RFC 4122 variant
    // Bytes 0-3, then the pairs 4-5 and 6-7, are read big-endian for the first three groups, so
    // the text shows the bytes in array order. It is 36 characters with dashes and 32 without.
    unsigned long ulData1 = (static_cast<unsigned long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    unsigned uData2 = static_cast<unsigned>((b[4] << 8) | b[5]);
    unsigned uData3 = static_cast<unsigned>((b[6] << 8) | b[7]);
    const char* pszFormat = bWithoutDashes ? "%08lX%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X"
                                           : "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X";
    FormatString(strOut, pszFormat, ulData1, uData2, uData3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return true;
}

// ---- Case and classes ----

std::string ToLower(const std::string& str)
{
    std::string out(str);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string ToUpper(const std::string& str)
{
    std::string out(str);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    // Texts of unequal length never match, even where folding could make them alike.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldNarrow(a[i]) != FoldNarrow(b[i]))
            return false;
    return true;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldWideNarrow(a[i]) != FoldWideNarrow(b[i]))
            return false;
    return true;
}

int CompareNoCaseN(const char* pszA, const char* pszB, int n)
{
    // Compares at most n characters after folding; two null pointers are equal and a null one
    // sorts first. The result is the difference of folded values read as signed char, so a byte at
    // or above 0x80 sorts before ASCII.
    if (pszA == nullptr)
        return pszB == nullptr ? 0 : -1;
    if (pszB == nullptr)
        return 1;
    for (int i = 0;; ++i) {
        if (i >= n)
            return 0;
        int a = FoldNarrow(pszA[i]);
        int b = FoldNarrow(pszB[i]);
        // This branch runs at a mismatch or at the end of pszA; equal folded values here mean both
        // texts ended together.
        if (pszA[i] == '\0' || a != b) {
            if (a == b)
                return 0;
            if (pszA[i] == '\0')
                return -1;
            if (pszB[i] == '\0')
                return 1;
            return static_cast<signed char>(a) - static_cast<signed char>(b);
        }
    }
}

int CompareNoCase(const char* pszA, const char* pszB)
{
    if (pszA == nullptr)
        return pszB == nullptr ? 0 : -1;
    if (pszB == nullptr)
        return 1;
    // n is the length of pszB, so only that many characters are compared: "abcd" against "ab"
    // gives 0, while "a" against "ab" gives -1 because pszA ends first.
    return CompareNoCaseN(pszA, pszB, static_cast<int>(std::strlen(pszB)));
}

int CompareNoCaseW(const wchar_t* pwszA, const wchar_t* pwszB, size_t n)
{
    if (pwszA == nullptr)
        return pwszB == nullptr ? 0 : -1;
    if (pwszB == nullptr)
        return 1;
    // An n of 0 means the length of pwszA. Unlike the narrow forms, this folds with towlower,
    // which is not limited to single bytes, and returns the difference of the folded values.
    if (n == 0)
        n = std::wcslen(pwszA);
    for (size_t i = 0;; ++i) {
        if (i >= n)
            return 0;
        // The folded values are held in 64 bits so their difference is taken without overflow.
        auto a = static_cast<int64_t>(std::towlower(static_cast<wint_t>(pwszA[i])));
        auto b = static_cast<int64_t>(std::towlower(static_cast<wint_t>(pwszB[i])));
        if (pwszA[i] == L'\0' || a != b) {
            if (a == b)
                return 0;
            if (pwszA[i] == L'\0')
                return -1;
            if (pwszB[i] == L'\0')
                return 1;
            return static_cast<int>(a - b);
        }
    }
}

namespace {

// false for an empty text, as no character passed the test.
template <typename Str, typename Pred>
bool AllChars(const Str& str, Pred pred)
{
    if (str.empty())
        return false;
    for (auto c : str)
        if (!pred(c))
            return false;
    return true;
}

} // namespace

bool IsAlnum(const std::string& str)
{
    return AllChars(str, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool IsDigit(const std::string& str)
{
    return AllChars(str, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

bool IsAlnum(const std::wstring& wstr)
{
    return AllChars(wstr, [](wchar_t c) { return std::iswalnum(static_cast<wint_t>(c)) != 0; });
}

bool IsDigit(const std::wstring& wstr)
{
    return AllChars(wstr, [](wchar_t c) { return std::iswdigit(static_cast<wint_t>(c)) != 0; });
}

void RemoveSpaces(std::string& str, bool bLeadingOnly)
{
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    // Strips whitespace either at the front only or everywhere, inner characters included, so "a
    // b" becomes "ab".
    if (bLeadingOnly) {
        size_t i = 0;
        while (i < str.size() && isSpace(str[i]))
            ++i;
        str.erase(0, i);
        return;
    }
    std::string out;
    out.reserve(str.size());
    for (char c : str)
        if (!isSpace(c))
            out.push_back(c);
    str.swap(out);
}

// ---- Tokenizers ----

bool SplitThreeTokens(char* pszLine, unsigned uiLength, TextToken* pTokens, unsigned uiSize)
{
    if (pszLine == nullptr || pTokens == nullptr || uiSize < 3)
        return false;
    // All three tokens are reset first. Each of the first two must be followed by a space within
    // uiLength, and that space is overwritten with a zero. The third token is the rest of the line
    // after its leading spaces, possibly empty and not terminated, so "a b c d" gives "a", "b" and
    // "c d".
    for (unsigned t = 0; t < 3; ++t)
        pTokens[t] = TextToken{};
    unsigned i = 0;
    for (unsigned t = 0; t < 2; ++t) {
        while (i < uiLength && pszLine[i] == ' ')
            ++i;
        if (i >= uiLength)
            return false;
        unsigned start = i;
        while (i < uiLength && pszLine[i] != ' ')
            ++i;
        if (i >= uiLength)
            return false;
        pszLine[i] = '\0';
        pTokens[t].pToken = pszLine + start;
        pTokens[t].iLength = static_cast<int32_t>(i - start);
        ++i;
    }
    while (i < uiLength && pszLine[i] == ' ')
        ++i;
    pTokens[2].pToken = pszLine + i;
    pTokens[2].iLength = static_cast<int32_t>(uiLength - i);
    return true;
}

unsigned SplitTokens(char* pszLine, unsigned uiLength, TextToken* pTokens, unsigned uiSize)
{
    // Cuts up to uiSize tokens at unquoted spaces and writes a zero over each separating space. A
    // single quote toggles quoting, so 'y z' stays one token with its quotes. Once uiSize tokens
    // are found the rest of the line is ignored. "x 'y z' w" gives x, 'y z' and w, and the count
    // is returned.
    if (pszLine == nullptr || pTokens == nullptr || uiSize == 0 || uiLength == 0)
        return 0;
    unsigned uiCount = 0;
    unsigned i = 0;
    bool bInToken = false;
    bool bQuoted = false;
    unsigned start = 0;
    while (i < uiLength && uiCount < uiSize) {
        char c = pszLine[i];
        if (bInToken) {
            if (c == '\\') {
                i += 2; // the escaped character stays in the token, unexamined
                continue;
            }
            if (c == '\'')
                bQuoted = !bQuoted;
            else if (c == ' ' && !bQuoted) {
                pszLine[i] = '\0';
                pTokens[uiCount].pToken = pszLine + start;
                pTokens[uiCount].iLength = static_cast<int32_t>(i - start);
                ++uiCount;
                bInToken = false;
            }
            ++i;
        } else if (c != ' ') {
            // Blanks before the first token belong to it.
            bInToken = true;
            bQuoted = false;
            start = uiCount == 0 ? 0 : i;
        } else {
            ++i;
        }
    }
    // The last token ends at the line's end, and no terminator is written after it.
    if (bInToken && uiCount < uiSize) {
        // A backslash as the last character must not carry the end past the line.
        unsigned end = std::min(i, uiLength);
        pTokens[uiCount].pToken = pszLine + start;
        pTokens[uiCount].iLength = static_cast<int32_t>(end - start);
        ++uiCount;
    }
    return uiCount;
}

// ---- Compositions ----

std::string UTF8ToMultiByte(const std::string& strUTF8)
{
    if (strUTF8.empty())
        return std::string();
    // Strict decode, then narrowing: invalid UTF-8 is not replaced as in the lossy forms, and a
    // character the code page lacks ends the text there.
    return ToNarrow(UTF8ToWide(strUTF8));
}

std::string MultiByteToUTF8(const std::string& str)
{
    if (str.empty())
        return std::string();
    std::wstring w;
    ToWide(w, str);
    return WideToUTF8(w);
}

void CharToWChar(wchar_t* pOut, const char* pIn)
{
    // pOut must hold strlen(pIn) + 1 wide characters. The copy is capped at the input's byte
    // count, and a zero always ends it.
    if (pOut == nullptr || pIn == nullptr)
        return;
    size_t n = std::strlen(pIn);
    std::wstring w = ToWide(std::string(pIn, n));
    size_t m = std::min(w.size(), n);
    std::wmemcpy(pOut, w.data(), m);
    pOut[m] = L'\0';
}

void WCharToChar(char* pOut, const wchar_t* pIn)
{
    // pOut must hold wcslen(pIn) + 1 bytes; a narrow form longer than the wide text is cut at that
    // many bytes.
    if (pOut == nullptr || pIn == nullptr)
        return;
    size_t n = std::wcslen(pIn);
    std::string s = ToNarrow(std::wstring(pIn, n));
    size_t m = std::min(s.size(), n);
    std::memcpy(pOut, s.data(), m);
    pOut[m] = '\0';
}

// ---- Hand-written coders ----

namespace {

// Decodes one to three bytes into one UTF-16 unit and returns the number of bytes used. It returns
// 0 when the sequence is short or a continuation byte lacks its 10 prefix. C3 A9 gives (0x03 << 6)
// + 0x29 = U+00E9, and E2 82 AC gives 0x2000 + 0x80 + 0x2C = U+20AC.
int DecodeUTF8Unit(const unsigned char* p, size_t nAvail, char16_t* pOut)
{
    *pOut = 0;
    if (nAvail == 0)
        return 0;
    unsigned char c = p[0];
    if (c < 0x80) {
        *pOut = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0) {
        if (nAvail < 2 || (p[1] & 0xC0) != 0x80)
            return 0;
        *pOut = static_cast<char16_t>(((c & 0x1F) << 6) + (p[1] & 0x3F));
        return 2;
    }
    if ((c & 0xE0) == 0xE0) {
        if (nAvail < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80)
            return 0;
        *pOut = static_cast<char16_t>(((c & 0x1F) << 12) + ((p[1] & 0x3F) << 6) + (p[2] & 0x3F));
        return 3;
    }
    return 0;
}

} // namespace

int UTF8CharToUTF16(const char* pIn, char16_t* pOut)
{
    // Returns the number of bytes read, so a caller walks a text by adding it. The terminator
    // itself reads as one byte that gives unit 0.
    if (pOut == nullptr)
        return 0;
    *pOut = 0;
    if (pIn == nullptr)
        return 0;
    auto p = reinterpret_cast<const unsigned char*>(pIn);
    // A zero-terminated text: a continuation byte is never 0, so the terminator stops the read.
    size_t nAvail = p[0] == 0 ? 1 : (p[1] == 0 ? 2 : 3);
    return DecodeUTF8Unit(p, nAvail, pOut);
}

unsigned UTF8ToUTF16(const char* pIn, unsigned uiLength, char16_t* pOut)
{
    // pOut needs room for uiLength units, as each byte makes at most one. A byte that starts no
    // valid sequence becomes U+FFFD and only that byte is skipped, so C3 41 gives FFFD then 'A'.
    // Nothing is terminated, and the return is the unit count.
    if (pIn == nullptr || pOut == nullptr)
        return 0;
    auto p = reinterpret_cast<const unsigned char*>(pIn);
    unsigned uiUnits = 0;
    unsigned i = 0;
    while (i < uiLength) {
        char16_t unit = 0;
        int used = DecodeUTF8Unit(p + i, uiLength - i, &unit);
        if (used == 0) {
            unit = static_cast<char16_t>(kReplacement);
            used = 1;
        }
        pOut[uiUnits++] = unit;
        i += static_cast<unsigned>(used);
    }
    return uiUnits;
}

int UTF16CharToUTF8(char16_t unit, char* pOut)
{
    // Writes one to three bytes and a zero after them, so pOut needs four bytes, and the return
    // excludes the zero. U+00E9 gives 0xC0 + 3 = C3 and 0x80 + 41 = A9. Surrogate units are
    // encoded one by one, three bytes each.
    unsigned char b[3];
    int n;
    if (unit < 0x80) {
        b[0] = static_cast<unsigned char>(unit);
        n = 1;
    } else if (unit < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 + unit / 64);
        b[1] = static_cast<unsigned char>(0x80 + unit % 64);
        n = 2;
    } else {
        b[0] = static_cast<unsigned char>(0xE0 + unit / 4096);
        b[1] = static_cast<unsigned char>(0x80 + (unit / 64) % 64);
        b[2] = static_cast<unsigned char>(0x80 + unit % 64);
        n = 3;
    }
    if (pOut != nullptr) {
        std::memcpy(pOut, b, static_cast<size_t>(n));
        pOut[n] = '\0';
    }
    return n;
}

unsigned UTF16ToUTF8(const char16_t* pIn, char* pOut)
{
    // Each unit's terminator is overwritten by the next unit, which leaves one after the last.
    // With pOut null only the byte count is summed, and GetUTF8Size relies on that. An empty input
    // writes nothing, not even a terminator.
    if (pIn == nullptr)
        return 0;
    unsigned uiCount = 0;
    for (size_t i = 0; pIn[i] != 0; ++i)
        uiCount += static_cast<unsigned>(UTF16CharToUTF8(pIn[i], pOut ? pOut + uiCount : nullptr));
    return uiCount;
}

// The count excludes the terminator, so a buffer needs one byte more.
unsigned GetUTF8Size(const char16_t* pIn) { return UTF16ToUTF8(pIn, nullptr); }
