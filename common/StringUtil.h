#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Narrow (current locale), wide and UTF-8 text ----
// Narrow text is in the code page of the current character-type locale. Under the "C" locale
// (the libraries never set one) each byte 0..255 maps to the wide character of the same value.
// Conversion stops at an embedded zero or at the first character that cannot be converted.
std::wstring ToWide(const std::string& str);

// Never throw: every invalid sequence becomes U+FFFD. The strict forms are in StringUtilExtra.h.
std::wstring UTF8ToWideLossy(const std::string& strUTF8);
std::string WideToUTF8Lossy(const std::wstring& wstr);
// A file name's bytes as wide text and back, unchanged: a name need not be UTF-8 (a folder made
// under another locale). UTF-8 reads as it is; each byte that is not part of valid UTF-8 becomes
// the lone surrogate U+DC00 + byte, which WideToFileName turns back into that byte.
std::wstring FileNameToWide(const std::string& strName);
std::string WideToFileName(const std::wstring& wstrName);
// Wide (32-bit) <-> UTF-16 for 16-bit wire formats; surrogates combined, invalid units U+FFFD.
std::u16string WideToUTF16(const std::wstring& wstr);
std::wstring UTF16ToWide(const char16_t* pUnits, size_t nUnits);
std::string UTF16ToUTF8Lossy(const char16_t* pUnits, size_t nUnits);

// ---- printf-style formatting ----
// The output holds exactly the formatted text. Returns its length; 0 for an empty text and -1
// for a format the runtime library rejects, both with the output left empty.
int FormatStringV(std::string& strOut, const char* pszFormat, va_list args);
// As FormatStringV for wide text with at most uiMaxChars characters; bKeepCut keeps a text cut
// at the cap (or at an argument the locale cannot convert) instead of refusing it.
int FormatWStringCappedV(std::wstring& wstrOut, const wchar_t* pwszFormat, va_list args, size_t uiMaxChars,
                         bool bKeepCut);

// ---- Hexadecimal ----
// Two upper-case digits per byte, no terminator. false (nothing written) when iOutSize < 2 * iLen.
bool BinToHex(const void* pData, int iLen, char* pOut, int iOutSize);

// ---- Text from peers ----
// Characters that change how a line reads when it is shown or logged: C0 and C1 controls (tab
// excepted), DEL, the line and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates. A gamepad's name or version text may carry any of them.
bool IsUnsafeTextChar(char32_t c);
// Each such character becomes cReplacement.
void ReplaceUnsafeChars(std::wstring& wstr, wchar_t cReplacement = L'?');
// UTF-8 text: the whole sequence of each such character becomes one cReplacement; all other
// bytes, invalid ones included, stay as they are.
void ReplaceUnsafeCharsUTF8(std::string& str, char cReplacement = '?');
