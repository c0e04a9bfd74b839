#pragma once

// The rest of the library's text conversion set: general-purpose helpers the products do not call.

#include "StringUtil.h"

// ---- Narrow (current locale), wide and UTF-8 text ----
void ToWide(std::wstring& wstrOut, const std::string& str);
std::string ToNarrow(const std::wstring& wstr);

// Strict UTF-8 <-> wide conversions: input that is not valid UTF-8 / not valid code points
// throws std::range_error. Use the *Lossy forms where a bad peer must not throw.
std::wstring UTF8ToWide(const std::string& strUTF8);
// pUTF8 null: empty; uiLength 0: up to the terminating zero; otherwise exactly uiLength bytes.
std::wstring UTF8ToWide(const char* pUTF8, uint32_t uiLength);
std::string WideToUTF8(const std::wstring& wstr);
std::string WideToUTF8(const wchar_t* pwsz);

// ---- printf-style formatting ----
// As FormatStringV / FormatWStringCappedV; wide text longer than kMaxWideFormatChars is refused.
int FormatString(std::string& strOut, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
int FormatWString(std::wstring& wstrOut, const wchar_t* pwszFormat, ...);
int FormatWStringV(std::wstring& wstrOut, const wchar_t* pwszFormat, va_list args);
constexpr size_t kMaxWideFormatChars = 1u << 20;

// ---- Hexadecimal ----
bool HexToNibble(char c, unsigned char* pOut);
// Output needs strlen(pszHex) / 2 + 1 bytes; a zero byte follows the last converted byte.
bool HexToBin(const char* pszHex, unsigned char* pOut);
// Fills at most *piOutSize bytes; false when they cannot hold the result or a digit is not hex.
// On success *piOutSize becomes the number of bytes written (an odd last digit is one byte).
bool HexStringToBytes(const char* pHex, int iLength, unsigned char* pOut, int* piOutSize);
bool HexStringToBinary(const std::wstring& wstrHex, std::string& strOut);

// ---- GUID ----
bool CreateGUIDString(std::string& strOut, bool bWithoutDashes);

// ---- Case, comparison, character classes ----
std::string ToLower(const std::string& str);
std::string ToUpper(const std::string& str);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
// 0 when the first n characters match after folding (n <= 0: always 0); -1 when pszA ends
// first, 1 when pszB ends first, otherwise the difference of the first folded pair.
int CompareNoCaseN(const char* pszA, const char* pszB, int n);
// 0 when pszA begins with pszB, case folded.
int CompareNoCase(const char* pszA, const char* pszB);
// n == 0 compares the length of pwszA. A differing pair gives the difference of the folded
// characters, as CompareNoCaseN does.
int CompareNoCaseW(const wchar_t* pwszA, const wchar_t* pwszB, size_t n);
bool IsAlnum(const std::string& str);
bool IsDigit(const std::string& str);
bool IsAlnum(const std::wstring& wstr);
bool IsDigit(const std::wstring& wstr);
void RemoveSpaces(std::string& str, bool bLeadingOnly);

// ---- In-place tokenizers (blank = 0x20 only) ----
struct TextToken {
    char* pToken = nullptr;
    int32_t iLength = 0;
};
bool SplitThreeTokens(char* pszLine, unsigned uiLength, TextToken* pTokens, unsigned uiSize);
unsigned SplitTokens(char* pszLine, unsigned uiLength, TextToken* pTokens, unsigned uiSize);

// ---- Code page and UTF-8 compositions ----
std::string UTF8ToMultiByte(const std::string& strUTF8);
std::string MultiByteToUTF8(const std::string& str);
// pOut must hold strlen(pIn) + 1 wide characters / wcslen(pIn) + 1 bytes; output is cut to that.
void CharToWChar(wchar_t* pOut, const char* pIn);
void WCharToChar(char* pOut, const wchar_t* pIn);

// ---- Hand-written UTF-8 / UTF-16 coders (one 16-bit unit per character) ----
// Reads one sequence of a zero-terminated text: bytes used (1..3), or 0 for an invalid one.
int UTF8CharToUTF16(const char* pIn, char16_t* pOut);
// Decodes uiLength bytes into pOut (room for uiLength units); a bad byte becomes U+FFFD and is
// skipped; a sequence is never read past uiLength. No terminator. Returns the unit count.
unsigned UTF8ToUTF16(const char* pIn, unsigned uiLength, char16_t* pOut);
// Byte count 1..3; pOut (room for 4) also gets a zero byte behind them.
int UTF16CharToUTF8(char16_t unit, char* pOut);
unsigned UTF16ToUTF8(const char16_t* pIn, char* pOut);
unsigned GetUTF8Size(const char16_t* pIn);
