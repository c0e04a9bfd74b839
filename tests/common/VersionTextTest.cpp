/*
 * Checks the two version parsers. LeadingVersionNumber reads a text's leading signed integer and
 * clamps it at the long long bounds. ReadDottedVersion fills up to four bytes from dot-separated
 * numbers and returns how many it filled.
 */
#include "VersionText.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace {

TEST(VersionText, LeadingNumberSaturatesBeyondItsRange)
{
    const struct {
        const char* pszText;
        long long llExpected;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"abc", 0},
        {"190010", 190010},
        {" 12x", 12},
        {"+7", 7},
        {"-5", -5},
        {"2147483648", 2147483648LL},
        {"9223372036854775807", LLONG_MAX},
        // Overflow: the nearest bound, never a wrapped value.
        {"9223372036854775808", LLONG_MAX},
        {"99999999999999999999", LLONG_MAX},
        {"-9223372036854775809", LLONG_MIN},
        {"-99999999999999999999", LLONG_MIN},
    };
    // Leading blanks and a sign are accepted, and reading stops at the first non-digit. Null,
    // empty or non-numeric text gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(LeadingVersionNumber(c.pszText), c.llExpected) << (c.pszText ? c.pszText : "(null)");
}

TEST(VersionText, DottedVersionKeepsEachNumbersLowByte)
{
    const struct {
        const char* pszText;
        int iPlaces;
        std::array<int, 4> expected;
    } cases[] = {
        {"1.2.3.4", 4, {1, 2, 3, 4}},
        {"2.5", 2, {2, 5, 9, 9}},
        {"", 0, {9, 9, 9, 9}},
        {"..1..2.", 2, {1, 2, 9, 9}},
        {"1.x.3.4", 4, {1, 0, 3, 4}},
        {"1.2.3.4.5.6", 4, {1, 2, 3, 4}},
        {"1.2.300.4", 4, {1, 2, 44, 4}},
        {"3b.-1", 2, {3, 255, 9, 9}},
        // Overflow: the bound's low byte.
        {"99999999999999999999.7", 2, {255, 7, 9, 9}},
        {"-99999999999999999999.7", 2, {0, 7, 9, 9}},
    };
    for (const auto& c : cases) {
        // The array is pre-filled with 9 so that slots the parser leaves alone show up in the
        // result.
        unsigned char aucVersion[4] = {9, 9, 9, 9};
        EXPECT_EQ(ReadDottedVersion(c.pszText, aucVersion), c.iPlaces) << c.pszText;
        EXPECT_EQ((std::array<int, 4>{aucVersion[0], aucVersion[1], aucVersion[2], aucVersion[3]}), c.expected)
            << c.pszText;
    }
}

} // namespace
