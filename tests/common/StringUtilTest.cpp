/*
 * Checks the string helpers: conversion between narrow text in the current locale, wide text,
 * UTF-8 and UTF-16; formatting into a string that grows to fit; hex and GUID text; case-blind
 * comparison; splitting a line into tokens in place; and replacing characters that can mislead a
 * reader. Most tests run a table of cases through a loop and tag each failure with the case's name
 * or input. The locale tests need LC_CTYPE to be "C" on entry. The test that switches to C.UTF-8
 * sets it back to "C" before it returns, because the locale is shared by the whole process.
 */
#include "StringUtil.h"
#include "StringUtilExtra.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a string from byte values written as ints, so tests can spell bytes at 0x80 and above
// without escapes; each value is cut to char.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

// ---- Narrow / wide in the current locale ----

TEST(NarrowWide, DefaultLocaleMapsBytesOneToOne)
{
    // This test needs the process to still be in the "C" locale, where each byte maps to the wide
    // character of the same value, so C3 A9 becomes two characters rather than one.
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    EXPECT_EQ(ToWide(""), L"");
    EXPECT_EQ(ToNarrow(L""), "");
    EXPECT_EQ(ToWide(Bytes({0xC3, 0xA9})), std::wstring({wchar_t(0xC3), wchar_t(0xA9)}));
    EXPECT_EQ(ToNarrow(std::wstring(1, wchar_t(0xE9))), Bytes({0xE9}));
    // Stops at a character the code page cannot hold, and at an embedded zero.
    EXPECT_EQ(ToNarrow(std::wstring(L"ab") + wchar_t(0x20AC) + L"cd"), "ab");
    EXPECT_EQ(ToWide(std::string("ab\0cd", 5)), L"ab");
    // The output-parameter form replaces what the string held rather than appending to it.
    std::wstring out = L"old";
    ToWide(out, "xy");
    EXPECT_EQ(out, L"xy");
}

TEST(NarrowWide, UserLocaleDecides)
{
    // setlocale returns null when the locale is missing and then leaves the current locale in
    // place, so skipping needs no restore.
    const char* prev = std::setlocale(LC_CTYPE, "C.UTF-8");
    if (prev == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    EXPECT_EQ(ToWide(Bytes({0xC3, 0xA9})), std::wstring(1, wchar_t(0xE9)));
    EXPECT_EQ(ToNarrow(std::wstring(1, wchar_t(0x20AC))), Bytes({0xE2, 0x82, 0xAC}));
    EXPECT_EQ(ToWide(Bytes({'a', 0xFF, 'b'})), L"a") << "conversion ends at a bad byte";
    // In a UTF-8 locale the multibyte and UTF-8 forms are the same, so both directions return
    // their input unchanged.
    EXPECT_EQ(MultiByteToUTF8(Bytes({0xC3, 0xA9})), Bytes({0xC3, 0xA9}));
    EXPECT_EQ(UTF8ToMultiByte(Bytes({0xE2, 0x82, 0xAC})), Bytes({0xE2, 0x82, 0xAC}));
    // Puts back the "C" locale that the first test expects, since LC_CTYPE is process-wide.
    std::setlocale(LC_CTYPE, "C");
}

// ---- UTF-8 ----

TEST(Utf8, StrictConversionsAndTheirErrors)
{
    // U+1F600 needs four UTF-8 bytes, which checks that wide characters beyond 16 bits are taken
    // whole.
    EXPECT_EQ(WideToUTF8(std::wstring(1, wchar_t(0xE9))), Bytes({0xC3, 0xA9}));
    EXPECT_EQ(WideToUTF8(std::wstring(1, wchar_t(0x1F600))), Bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(UTF8ToWide(Bytes({0xC3, 0xA9})), std::wstring(1, wchar_t(0xE9)));
    EXPECT_EQ(UTF8ToWide(std::string()), L"");
    // Each input breaks UTF-8 in a different way: a byte that never occurs, a lead byte with no
    // continuation, an overlong form of zero, an encoded surrogate, and a value above U+10FFFF.
    const std::string invalid[] = {Bytes({0xFF}), Bytes({0xC3}), Bytes({0xC0, 0x80}), Bytes({0xED, 0xA0, 0x80}),
                                   Bytes({0xF4, 0x90, 0x80, 0x80})};
    for (const std::string& s : invalid)
        EXPECT_THROW(UTF8ToWide(s), std::range_error);
    // A lone surrogate cannot be encoded, so the strict encoder throws too; the lossy forms below
    // put U+FFFD, encoded as EF BF BD, in place of each bad unit.
    EXPECT_THROW(WideToUTF8(std::wstring(1, wchar_t(0xD800))), std::range_error);
    EXPECT_EQ(UTF8ToWideLossy(Bytes({'a', 0xFF, 'b'})), std::wstring({L'a', wchar_t(0xFFFD), L'b'}));
    EXPECT_EQ(WideToUTF8Lossy(std::wstring(1, wchar_t(0x110000))), Bytes({0xEF, 0xBF, 0xBD}));
}

TEST(Utf8, PointerFormOfUtf8ToWide)
{
    const char ab0cd[] = {'a', 'b', 0, 'c', 'd'};
    // A null pointer gives empty text whatever the length. A nonzero length is taken as given,
    // embedded zero included, while a length of 0 means read up to the terminator.
    EXPECT_EQ(UTF8ToWide(nullptr, 5), L"");
    EXPECT_EQ(UTF8ToWide(ab0cd, 5), std::wstring(L"ab\0cd", 5));
    EXPECT_EQ(UTF8ToWide("ab\0cd", 0), L"ab");
    const wchar_t* pwsz = L"\u00e9x";
    EXPECT_EQ(WideToUTF8(pwsz), Bytes({0xC3, 0xA9, 'x'}));
}

// A file name goes to wide text and back byte for byte, UTF-8 or not; UTF-8 reads as it does
// everywhere else, and the lossy forms keep replacing what is not UTF-8.
TEST(Utf8, FileNamesKeepTheirBytesThroughWideText)
{
    struct Case
    {
        const char* pszName;
        std::string strBytes;
        std::wstring wstrWide;
    };
    // Bytes that are not part of well-formed UTF-8 become 0xDC00 plus the byte, so 0xE9 turns into
    // 0xDCE9, and WideToFileName can restore it.
    const wchar_t e = 0xE9, esc = 0xDC00;
    const Case cases[] = {
        {"ascii", "/tmp/a/R7_GamepadImage.dat", L"/tmp/a/R7_GamepadImage.dat"},
        {"utf-8", Bytes({'/', 0xC3, 0xA9, '/'}), {L'/', e, L'/'}},
        {"latin-1 byte", Bytes({'/', 'c', 'a', 'f', 0xE9, '/'}), {L'/', L'c', L'a', L'f', wchar_t(esc + 0xE9), L'/'}},
        {"latin-1 at the end", Bytes({'x', 0xE9}), {L'x', wchar_t(esc + 0xE9)}},
        {"cut sequence", Bytes({0xE2, 0x82, 'a'}), {wchar_t(esc + 0xE2), wchar_t(esc + 0x82), L'a'}},
        {"lone continuation", Bytes({0x80, 0xBF}), {wchar_t(esc + 0x80), wchar_t(esc + 0xBF)}},
        {"overlong", Bytes({0xC0, 0xAF}), {wchar_t(esc + 0xC0), wchar_t(esc + 0xAF)}},
        {"encoded surrogate", Bytes({0xED, 0xB3, 0xA9}), {wchar_t(esc + 0xED), wchar_t(esc + 0xB3), wchar_t(esc + 0xA9)}},
        {"beyond U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}),
         {wchar_t(esc + 0xF4), wchar_t(esc + 0x90), wchar_t(esc + 0x80), wchar_t(esc + 0x80)}},
        {"0xFF", Bytes({0xFF, 'b'}), {wchar_t(esc + 0xFF), L'b'}},
    };
    // Each case is checked in both directions and then round-tripped, so the two mappings must be
    // exact inverses on these inputs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(FileNameToWide(c.strBytes), c.wstrWide);
        EXPECT_EQ(WideToFileName(c.wstrWide), c.strBytes);
        EXPECT_EQ(WideToFileName(FileNameToWide(c.strBytes)), c.strBytes);
    }
    // Every byte value, alone and after a lead byte that it may or may not continue.
    for (int b = 1; b < 256; ++b) {
        // Covers byte values 1 to 255: each alone, as the continuation of a two-byte and of a
        // three-byte lead, and before a stray 0xE9.
        for (const std::string& s : {Bytes({b}), Bytes({0xC3, b}), Bytes({0xE2, 0x82, b}), Bytes({b, 0xE9})})
            EXPECT_EQ(WideToFileName(FileNameToWide(s)), s) << b;
    }
    // Only the escapes turn back into bytes; other code points that are no characters stay replaced.
    EXPECT_EQ(WideToFileName({wchar_t(0xD800), wchar_t(esc + 0x7F), wchar_t(0x110000)}),
              Bytes({0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD, 0xEF, 0xBF, 0xBD}));
    // The lossy forms know nothing of escapes: a Latin-1 byte decodes to U+FFFD, and an escape
    // encodes to U+FFFD.
    EXPECT_EQ(UTF8ToWideLossy(Bytes({'x', 0xE9})), std::wstring({L'x', wchar_t(0xFFFD)}));
    EXPECT_EQ(WideToUTF8Lossy({L'x', wchar_t(esc + 0xE9)}), Bytes({'x', 0xEF, 0xBF, 0xBD}));
}
// A lossy decode gives one U+FFFD for a lead and the continuation bytes it announced, as many as
// follow, even where the part that rules the sequence out is shorter; the escaping decode keeps
// every byte of it; the strict one refuses it.
TEST(Utf8, EachIllFormedSequenceOfALossyDecode)
{
    const wchar_t R = wchar_t(0xFFFD);
    const wchar_t esc = wchar_t(0xDC00);
    const struct {
        const char* szName;
        std::string strIn;
        std::wstring wstrLossy;
    } cases[] = {
        {"overlong C0 AF", Bytes({'a', 0xC0, 0xAF, 'b'}), {L'a', R, L'b'}},
        {"overlong E0 80 AF", Bytes({0xE0, 0x80, 0xAF}), {R}},
        {"overlong F0 80 80 AF", Bytes({0xF0, 0x80, 0x80, 0xAF}), {R}},
        {"surrogate ED A0 80", Bytes({0xED, 0xA0, 0x80, 'z'}), {R, L'z'}},
        {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), {R}},
        {"lead F5", Bytes({0xF5, 0x80, 0x80, 0x80, 0x80}), {R, R}},
        {"lead F8", Bytes({0xF8, 0x80}), {R, R}},
        {"cut before ASCII", Bytes({0xE2, 0x82, 'z'}), {R, L'z'}},
        {"cut at the end", Bytes({'o', 0xF0, 0x9F, 0x98}), {L'o', R}},
        {"stray continuations", Bytes({0x80, 0xBF}), {R, R}},
        {"well-formed", Bytes({0xF0, 0x9F, 0x98, 0x80, 0xC3, 0xA9}), {wchar_t(0x1F600), wchar_t(0xE9)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTF8ToWideLossy(c.strIn), c.wstrLossy) << c.szName;
        // Builds the expected result of the escaping decode byte by byte: a byte below 0x80 stays
        // as itself, any other becomes 0xDC00 plus the byte, so E0 80 AF gives DCE0 DC80 DCAF.
        std::wstring wstrEscaped;
        for (unsigned char b : c.strIn)
            wstrEscaped.push_back(b < 0x80 ? wchar_t(b) : wchar_t(esc + b));
        // A case counts as ill-formed when its lossy result holds U+FFFD. Only the well-formed
        // case, an emoji followed by é, goes through the strict decode without throwing, and it
        // must match the lossy result.
        if (c.wstrLossy.find(R) != std::wstring::npos) {
            EXPECT_EQ(FileNameToWide(c.strIn), wstrEscaped) << c.szName;
            EXPECT_THROW(UTF8ToWide(c.strIn), std::range_error) << c.szName;
        } else {
            EXPECT_EQ(UTF8ToWide(c.strIn), c.wstrLossy) << c.szName;
        }
    }
}

TEST(Utf16, WideToUtf16AndBack)
{
    // U+1F600 splits into the surrogate pair D83D DE00, while the lone surrogate D800 cannot be
    // encoded and becomes FFFD.
    std::wstring w = {L'a', wchar_t(0x1F600), wchar_t(0xD800)};
    std::u16string u = WideToUTF16(w);
    EXPECT_EQ(u, (std::u16string{u'a', 0xD83D, 0xDE00, 0xFFFD}));
    EXPECT_EQ(UTF16ToWide(u.data(), u.size()), (std::wstring{L'a', wchar_t(0x1F600), wchar_t(0xFFFD)}));
    // Unpaired surrogates at either end of UTF-16 input each become one U+FFFD in UTF-8.
    const char16_t lone[] = {0xDC00, u'z', 0xD800};
    EXPECT_EQ(UTF16ToUTF8Lossy(lone, 3), Bytes({0xEF, 0xBF, 0xBD, 'z', 0xEF, 0xBF, 0xBD}));
}

// ---- Formatting ----

TEST(Format, NarrowAndWide)
{
    std::string s = "previous";
    // Returns the formatted length and replaces the old content: "SPP_TH_42" is 9 characters.
    EXPECT_EQ(FormatString(s, "SPP_TH_%d", 42), 9);
    EXPECT_EQ(s, "SPP_TH_42");
    s = "previous";
    EXPECT_EQ(FormatString(s, "%s", ""), 0);
    EXPECT_EQ(s, "");
    // 5000 characters plus two brackets gives 5002, so the result is not cut to a fixed buffer.
    std::string big(5000, 'q');
    EXPECT_EQ(FormatString(s, "<%s>", big.c_str()), 5002);
    EXPECT_EQ(s, "<" + big + ">");

    std::wstring w = L"previous";
    // The 14 counts "*INFO* | " (9 characters), "pad" (3), a space and the digit.
    EXPECT_EQ(FormatWString(w, L"*INFO* | %ls %d", L"pad", 3), 14);
    EXPECT_EQ(w, L"*INFO* | pad 3");
    std::wstring bigW(100000, L'w');
    EXPECT_EQ(FormatWString(w, L"%ls!", bigW.c_str()), 100001) << "longer than any first buffer";
    EXPECT_EQ(w, bigW + L"!");
    // An empty result still clears the previous content and returns 0.
    w = L"previous";
    EXPECT_EQ(FormatWString(w, L"%ls", L""), 0);
    EXPECT_EQ(w, L"");
}

// ---- Hexadecimal ----

TEST(Hex, BinToHex)
{
    const unsigned char data[] = {0x0F, 0xA0};
    char out[4] = {'-', '-', '-', '-'};
    // Hex output takes exactly two characters per byte and no terminator. Room for 3 is refused
    // without writing anything, and room for 4 gives uppercase "0FA0".
    EXPECT_FALSE(BinToHex(data, 2, out, 3));
    EXPECT_EQ(std::string(out, 4), "----");
    EXPECT_TRUE(BinToHex(data, 2, out, 4));
    EXPECT_EQ(std::string(out, 4), "0FA0");
    // Zero bytes into zero room succeeds.
    EXPECT_TRUE(BinToHex(data, 0, out, 0));
}

TEST(Hex, NibbleAndHexToBin)
{
    unsigned char v = 99;
    EXPECT_TRUE(HexToNibble('F', &v));
    EXPECT_EQ(v, 15);
    // A bad digit returns false and sets the output to 0 rather than leaving the 99.
    EXPECT_FALSE(HexToNibble('g', &v));
    EXPECT_EQ(v, 0);

    struct Case {
        const char* text;
        bool ok;
        std::vector<unsigned char> prefix;
    };
    // Expected bytes after the call: the decoded bytes are followed by a zero byte. An odd digit
    // count or a bad digit fails with the first byte zero rather than the 0x55 fill.
    const Case cases[] = {
        {"0aFF", true, {0x0A, 0xFF, 0x00}},
        {"", true, {0x00}},
        {"abc", false, {0x00}},
        {"0g", false, {0x00}},
        {"a", false, {0x00}},
    };
    for (const Case& c : cases) {
        unsigned char out[8];
        std::memset(out, 0x55, sizeof out);
        EXPECT_EQ(HexToBin(c.text, out), c.ok) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(out, out + c.prefix.size()), c.prefix) << c.text;
    }
}

TEST(Hex, HexStringToBytesChecksRoomAndDigits)
{
    struct Case {
        const char* text;
        int outSize;
        bool ok;
        int sizeAfter;
        std::vector<unsigned char> bytes; // the whole output buffer afterwards
    };
    const Case cases[] = {
        {"0a1b", 1, false, 1, {0x00}},
        {"0a1b", 2, true, 2, {0x0A, 0x1B}},
        {"0a1b", 3, true, 2, {0x0A, 0x1B, 0x00}},
        // An odd count needs a byte for the last digit: refused when it has no room.
        {"0a1", 1, false, 1, {0x00}},
        {"0a1", 2, true, 2, {0x0A, 0x01}},
        {"0azz", 2, false, 2, {0x00, 0x00}},
        {" 1", 1, false, 1, {0x00}},
    };
    for (const Case& c : cases) {
        // The buffer runs four bytes past the declared room, all filled with 0x55, so any write
        // beyond the room shows up in the last check.
        std::vector<unsigned char> out(static_cast<size_t>(c.outSize) + 4, 0x55);
        // size passes the room in. On success it comes back as the number of bytes written, so
        // "0a1b" with room 3 gives 2 and the third byte is zeroed. On every failure case it comes
        // back unchanged.
        int size = c.outSize;
        EXPECT_EQ(HexStringToBytes(c.text, static_cast<int>(std::strlen(c.text)), out.data(), &size), c.ok) << c.text;
        EXPECT_EQ(size, c.sizeAfter) << c.text;
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + c.outSize), c.bytes) << c.text;
        EXPECT_EQ(out[static_cast<size_t>(c.outSize)], 0x55) << c.text << ": wrote past the output";
    }
}

TEST(Hex, HexStringToBinary)
{
    // The output string is cleared first. An odd length fails with it left empty, and a bad digit
    // fails after keeping the bytes decoded before it, here 0x0A.
    std::string out = "x";
    EXPECT_FALSE(HexStringToBinary(L"a", out));
    EXPECT_EQ(out, "");
    EXPECT_FALSE(HexStringToBinary(L"0a1g", out));
    EXPECT_EQ(out, "\x0a");
    EXPECT_TRUE(HexStringToBinary(L"00fF", out));
    EXPECT_EQ(out, std::string("\x00\xff", 2));
    // A wide character outside ASCII is no hex digit, so the call fails.
    EXPECT_FALSE(HexStringToBinary(std::wstring(L"0") + wchar_t(0x20AC), out));
}

// ---- GUID ----

TEST(Guid, Forms)
{
    std::string a, b;
    // true asks for 32 uppercase hex digits; false asks for the 36-character form with dashes at
    // 8, 13, 18 and 23.
    EXPECT_TRUE(CreateGUIDString(a, true));
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_TRUE(CreateGUIDString(b, false));
    ASSERT_EQ(b.size(), 36u);
    for (size_t i : {8u, 13u, 18u, 23u})
        EXPECT_EQ(b[i], '-') << i;
    // With its dashes removed, the second GUID must still differ from the first, so two calls do
    // not repeat a value.
    EXPECT_NE(a, b.substr(0, 8) + b.substr(9, 4) + b.substr(14, 4) + b.substr(19, 4) + b.substr(24));
}

// ---- Case and comparison ----

TEST(Compare, CaseInsensitiveTables)
{
    struct Case {
        const char* a;
        const char* b;
        int n; // -2: CompareNoCase
        int expected;
    };
    // Narrow results are -1, 0 or 1. Null sorts before any string and equals null, and a prefix
    // sorts first. A count of 0 compares nothing and gives 0, and "B" against "a" with count 1
    // gives 1 because case is folded.
    const Case cases[] = {
        {"ABCdef", "abc", -2, 0}, {"ab", "abc", -2, -1},  {"abd", "ABC", -2, 1},   {nullptr, nullptr, -2, 0},
        {nullptr, "a", -2, -1},   {"a", nullptr, -2, 1},  {"abc", "abd", 2, 0},     {"abc", "abd", 3, -1},
        {"x", "y", 0, 0},         {"abc", "ab", 5, 1},    {"ab", "ab", 5, 0},       {"B", "a", 1, 1},
    };
    for (const Case& c : cases) {
        int r = c.n == -2 ? CompareNoCase(c.a, c.b) : CompareNoCaseN(c.a, c.b, c.n);
        EXPECT_EQ(r, c.expected) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " n=" << c.n;
    }
    // For CompareNoCaseW a count of 0 compares the whole strings, unlike CompareNoCaseN, where 0
    // compares nothing.
    EXPECT_EQ(CompareNoCaseW(L"ab", L"ABC", 0), 0);
    EXPECT_EQ(CompareNoCaseW(L"abc", L"ab", 0), 1);
    EXPECT_EQ(CompareNoCaseW(L"ab", L"ac", 0), -1);
    // A differing pair gives the difference of the folded characters, not just its sign.
    EXPECT_EQ(CompareNoCaseW(L"abZ", L"abc", 0), 'z' - 'c');
    EXPECT_EQ(CompareNoCaseW(L"abc", L"ABz", 0), 'c' - 'z');
    EXPECT_EQ(CompareNoCaseW(L"abc", L"abd", 2), 0);
    EXPECT_TRUE(EqualsNoCase(std::string("Hello"), std::string("HELLO")));
    EXPECT_FALSE(EqualsNoCase(std::string("ab"), std::string("abc")));
    EXPECT_TRUE(EqualsNoCase(std::wstring(L"Pad"), std::wstring(L"pAD")));
    // Two distinct characters with no case relation stay unequal.
    EXPECT_FALSE(EqualsNoCase(std::wstring(1, wchar_t(0x20AC)), std::wstring(1, wchar_t(0x20AD))));
    EXPECT_EQ(ToLower("AbC1"), "abc1");
    EXPECT_EQ(ToUpper("AbC1"), "ABC1");
}

TEST(Classes, DigitsAlnumAndSpaces)
{
    // Empty strings count as neither digits nor alphanumeric.
    EXPECT_FALSE(IsDigit(std::string()));
    EXPECT_TRUE(IsDigit(std::string("0123")));
    EXPECT_FALSE(IsDigit(std::string("12a")));
    EXPECT_TRUE(IsAlnum(std::string("a1B")));
    EXPECT_FALSE(IsAlnum(std::string("a-1")));
    EXPECT_TRUE(IsDigit(std::wstring(L"42")));
    EXPECT_FALSE(IsAlnum(std::wstring()));

    std::string s = "  a b ";
    // false strips every space; true strips only the leading ones and keeps inner and trailing
    // spaces.
    RemoveSpaces(s, false);
    EXPECT_EQ(s, "ab");
    s = "  a b ";
    RemoveSpaces(s, true);
    EXPECT_EQ(s, "a b ");
}

// ---- Tokenizers ----

TEST(Tokens, SplitThreeTokens)
{
    char line[] = "get  a  rest of line";
    // Each token points into the line with a length. Runs of spaces between the first tokens are
    // skipped, and the third token takes the rest of the line, inner spaces included.
    TextToken t[3];
    ASSERT_TRUE(SplitThreeTokens(line, sizeof line - 1, t, 3));
    EXPECT_EQ(std::string(t[0].pToken, t[0].iLength), "get");
    EXPECT_EQ(std::string(t[1].pToken, t[1].iLength), "a");
    EXPECT_EQ(std::string(t[2].pToken, t[2].iLength), "rest of line");

    char shortLine[] = "get a";
    // A line with fewer than three tokens fails.
    EXPECT_FALSE(SplitThreeTokens(shortLine, sizeof shortLine - 1, t, 3));

    char untouched[] = "get a b";
    // With room for only two tokens the call fails and leaves the line's bytes unchanged.
    EXPECT_FALSE(SplitThreeTokens(untouched, sizeof untouched - 1, t, 2));
    EXPECT_STREQ(untouched, "get a b");

    char trailing[] = "a b   ";
    // Trailing spaces give an empty third token that points at the end of the line.
    ASSERT_TRUE(SplitThreeTokens(trailing, sizeof trailing - 1, t, 3));
    EXPECT_EQ(t[2].iLength, 0);
    EXPECT_EQ(t[2].pToken, trailing + sizeof trailing - 1);
}

TEST(Tokens, SplitTokensQuotesEscapesAndLimits)
{
    struct Case {
        std::string line;
        unsigned size;
        std::vector<std::string> tokens;
    };
    // Quotes keep their spaces and the quote marks in the token, and a backslash keeps the next
    // space. The count stops at the given size, leading spaces stay part of the first token, a
    // trailing backslash is kept, and an empty line gives no tokens.
    const Case cases[] = {
        {"a 'b c' d\\ e f", 8, {"a", "'b c'", "d\\ e", "f"}},
        {"x y z", 2, {"x", "y"}},
        {"  lead x", 8, {"  lead", "x"}},
        {"end\\", 8, {"end\\"}},
        {"q\\", 8, {"q\\"}},
        {"", 8, {}},
    };
    for (const Case& c : cases) {
        // The line sits in a buffer of exactly its length: nothing past it may be read.
        std::vector<char> buf(c.line.begin(), c.line.end());
        TextToken t[8];
        // n is the number of tokens filled, and only those entries are read.
        unsigned n = SplitTokens(buf.data(), static_cast<unsigned>(buf.size()), t, c.size);
        std::vector<std::string> got;
        for (unsigned i = 0; i < n; ++i)
            got.emplace_back(t[i].pToken, static_cast<size_t>(t[i].iLength));
        EXPECT_EQ(got, c.tokens) << c.line;
    }
}

// ---- Hand-written coders ----

TEST(Coders, Utf8CharToUtf16)
{
    struct Case {
        std::string in;
        char16_t unit;
        int used;
    };
    // Each case gives the expected unit and byte count. A bad lead, or a sequence cut short by the
    // end of the string, gives 0 and clears the unit.
    const Case cases[] = {
        {Bytes({0xE2, 0x82, 0xAC}), 0x20AC, 3},
        {Bytes({0xC3, 0xA9}), 0x00E9, 2},
        {"A", u'A', 1},
        {Bytes({0x80}), 0, 0},
        {Bytes({0xC3}), 0, 0}, // the terminator is no continuation byte
        {Bytes({0xE2, 0x82}), 0, 0},
    };
    for (const Case& c : cases) {
        // Preset so that a call that left the unit untouched would fail the check.
        char16_t unit = 0x1234;
        EXPECT_EQ(UTF8CharToUTF16(c.in.c_str(), &unit), c.used);
        EXPECT_EQ(unit, c.unit);
    }
}

TEST(Coders, Utf8ToUtf16IsBoundedAndAdvancesOnBadBytes)
{
    // A lone continuation byte and each of the two bytes of a cut three-byte sequence give their
    // own U+FFFD, so 6 bytes give 5 units: a, FFFD, é, FFFD, FFFD.
    const std::string in = Bytes({'a', 0x80, 0xC3, 0xA9, 0xE2, 0x82});
    // Room for exactly one unit per input byte, plus a guard.
    std::vector<char16_t> out(in.size() + 1, 0x5555);
    unsigned n = UTF8ToUTF16(in.data(), static_cast<unsigned>(in.size()), out.data());
    EXPECT_EQ(std::u16string(out.data(), n), (std::u16string{u'a', 0xFFFD, 0x00E9, 0xFFFD, 0xFFFD}));
    EXPECT_EQ(out[in.size()], 0x5555);
    // A null input yields no units.
    EXPECT_EQ(UTF8ToUTF16(nullptr, 3, out.data()), 0u);
}

TEST(Coders, Utf16ToUtf8)
{
    char out[8];
    std::memset(out, 0x55, sizeof out);
    // Returns the byte count and writes a zero after the bytes, hence the fourth byte. With a null
    // buffer it only returns the count: 1 for 0x41 and 2 for 0x7FF.
    EXPECT_EQ(UTF16CharToUTF8(0x20AC, out), 3);
    EXPECT_EQ(std::string(out, 4), Bytes({0xE2, 0x82, 0xAC, 0x00}));
    EXPECT_EQ(UTF16CharToUTF8(0x41, nullptr), 1);
    EXPECT_EQ(UTF16CharToUTF8(0x7FF, nullptr), 2);
    const char16_t units[] = {0x41, 0xE9, 0x20AC, 0};
    // The size is 1 + 2 + 3 = 6 for A, é and the euro sign, without the terminator, which
    // UTF16ToUTF8 still writes since buf is read back as a C string.
    EXPECT_EQ(GetUTF8Size(units), 6u);
    char buf[8];
    EXPECT_EQ(UTF16ToUTF8(units, buf), 6u);
    EXPECT_EQ(std::string(buf), Bytes({0x41, 0xC3, 0xA9, 0xE2, 0x82, 0xAC}));
}

TEST(Compositions, WideNarrowBuffers)
{
    // Each buffer holds three characters and a terminator.
    wchar_t w[4];
    CharToWChar(w, "abc");
    EXPECT_EQ(std::wstring(w), L"abc");
    char c[4];
    WCharToChar(c, L"xyz");
    EXPECT_STREQ(c, "xyz");
    EXPECT_EQ(UTF8ToMultiByte(""), "");
    EXPECT_EQ(MultiByteToUTF8(""), "");
}

TEST(PeerText, ControlsSeparatorsAndBidiCharactersAreReplaced)
{
    struct Case {
        char32_t c;
        bool bUnsafe;
    };
    // Tab, space, no-break space and zero-width space pass. The tested controls, DEL, C1 controls,
    // the bidi marks, embeddings, overrides and isolates, and the line and paragraph separators
    // are unsafe. 0x206A and U+FFFD pass.
    const Case cases[] = {
        {U'a', false},    {U'\t', false},   {U' ', false},     {0xAC00, false}, {0x00A0, false}, {0x200B, false},
        {0x00, true},     {0x1B, true},     {U'\r', true},     {0x7F, true},    {0x85, true},    {0x9F, true},
        {0x061C, true},   {0x200E, true},   {0x200F, true},    {0x2028, true},  {0x2029, true},  {0x202A, true},
        {0x202E, true},   {0x2066, true},   {0x2069, true},    {0x206A, false}, {0xFFFD, false}, {U'~', false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsUnsafeTextChar(c.c), c.bUnsafe) << std::hex << static_cast<uint32_t>(c.c);

    // In wide text each unsafe character becomes one '?': ESC, CR, LF, U+202E and U+2066. The
    // Hangul syllable at the end stays.
    std::wstring wide = L"R7\x1b[2J\r\nfake\u202Etxt.exe\u2066\uAC00";
    ReplaceUnsafeChars(wide);
    EXPECT_EQ(wide, L"R7?[2J??fake?txt.exe?\uAC00");

    // Whole UTF-8 sequences become one mark; broken bytes are left for the reader to show.
    std::string utf8 = "a\xC2\x85" "b\xE2\x80\xAE" "c\xEA\xB0\x80" "d\x85\xE2\x80";
    // In the UTF-8 form, C2 85 and E2 80 AE each collapse to one '_' and the syllable EA B0 80
    // stays. The lone 0x85 and the cut E2 80 at the end are left as they are.
    ReplaceUnsafeCharsUTF8(utf8, '_');
    EXPECT_EQ(utf8, "a_b_c\xEA\xB0\x80" "d\x85\xE2\x80");
}

} // namespace
