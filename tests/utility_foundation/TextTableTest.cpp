/*
 * Checks CTextTable and the two helpers that pick a language from a locale name and from the
 * environment. Each test builds its own table, so no test depends on the language another one set.
 * Only the last test changes process state, the locale variables, and it puts back what it found.
 * The expected strings are compared character for character, so any edit to a table entry has to
 * be mirrored here.
 */
#include "CTextTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

namespace {

// Formats one int into a 512-character buffer with swprintf, which returns a negative count on an
// encoding error or when the result would not fit. In that case a marker text comes back, so a
// failed expectation shows a readable mismatch instead of an unfilled buffer.
std::wstring Format(const std::wstring& strFormat, int iValue)
{
    wchar_t buf[512];
    const int n = std::swprintf(buf, 512, strFormat.c_str(), iValue);
    return n < 0 ? L"<format failed>" : std::wstring(buf, static_cast<size_t>(n));
}

// Returns a table already switched to usLanguage, so tests that compare two languages can hold one
// table per language side by side.
CTextTable Table(unsigned short usLanguage)
{
    CTextTable table;
    table.SetLanguage(usLanguage);
    return table;
}

} // namespace

TEST(TextTable, NewTableIsEnglish)
{
    CTextTable table;
    EXPECT_EQ(table.GetLanguage(), LANGUAGE_ENGLISH);
    EXPECT_EQ(table[TextId::GamepadVersionRequired], L"Requied Gamepad version is %d or later. Pleas, upgrade Gameapd!");
    EXPECT_EQ(table[TextId::Function1Button], L"Function1 (\"O\") Button");
    EXPECT_EQ(table[TextId::Cancel], L"Cancel");
    // Indexing with TextId::Count is expected to give an empty text rather than any entry.
    EXPECT_TRUE(table[TextId::Count].empty());
}

TEST(TextTable, KoreanFillReplacesEveryEntry)
{
    const CTextTable english = Table(LANGUAGE_ENGLISH);
    const CTextTable korean = Table(LANGUAGE_KOREAN);
    // Walks every id from 0 up to TEXT_COUNT by casting the index, so the loop covers every entry
    // the enumeration has. Each entry must be non-empty in both languages and must differ between
    // them.
    for (size_t i = 0; i < CTextTable::TEXT_COUNT; ++i) {
        const TextId eId = static_cast<TextId>(i);
        EXPECT_FALSE(english[eId].empty()) << i;
        EXPECT_FALSE(korean[eId].empty()) << i;
        EXPECT_NE(english[eId], korean[eId]) << "entry " << i << " kept its English text";
    }
    EXPECT_EQ(korean[TextId::CloseQuestion], L"TAVRO 프로그램을 종료하시겠습니까?");
    EXPECT_EQ(korean[TextId::TriggerCalibrationStart], L"트리거 교정을 시작합니다. 트리거를 당겼다가 서서히 놓습니다. 그리고 가만히 놓아 두십시오 ");
    EXPECT_EQ(korean[TextId::Cancel], L"취소");
}

TEST(TextTable, LanguageDecidesColumn)
{
    struct Case {
        std::vector<unsigned short> languages;   // SetLanguage calls in order
        bool bKorean;
    };
    // Each case replays its SetLanguage calls on a fresh table. Only Korean and English are
    // expected to change the loaded texts. A fresh table shows English for German, Spanish and the
    // raw values, and after Korean, German or Spanish leave the Korean texts in place while
    // English brings the English ones back.
    const Case cases[] = {
        {{LANGUAGE_KOREAN}, true},
        {{LANGUAGE_GERMAN}, false},
        {{LANGUAGE_SPANISH}, false},
        {{0x0C}, false},                                  // French
        {{0x11}, false},                                  // Japanese
        {{0x0412}, false},                                // unmasked Korean LANGID
        {{LANGUAGE_KOREAN, LANGUAGE_GERMAN}, true},       // German keeps what is loaded
        {{LANGUAGE_KOREAN, LANGUAGE_SPANISH}, true},
        {{LANGUAGE_KOREAN, LANGUAGE_ENGLISH}, false},
    };
    for (const Case& c : cases) {
        CTextTable table;
        for (unsigned short usLanguage : c.languages)
            table.SetLanguage(usLanguage);
        // GetLanguage is expected to report the last value set even when that value did not change
        // the texts. For example, {KOREAN, GERMAN} reports LANGUAGE_GERMAN while Exit still reads
        // in Korean.
        EXPECT_EQ(table.GetLanguage(), c.languages.back());
        EXPECT_EQ(table[TextId::Exit], c.bKorean ? L"종료" : L"Exit") << "last language " << c.languages.back();
        EXPECT_EQ(table[TextId::Version], c.bKorean ? L"버전" : L"version");
        EXPECT_EQ(table[TextId::AndroidCamera], c.bKorean ? L"카메라(Android모드 전용)" : L"Android Camera");
    }
}

TEST(TextTable, FormatEntriesFillIn)
{
    for (unsigned short usLanguage : {LANGUAGE_ENGLISH, LANGUAGE_KOREAN}) {
        const CTextTable table = Table(usLanguage);
        const bool bKo = usLanguage == LANGUAGE_KOREAN;
        // "%%d" survives formatting as the two characters "%d".
        const std::wstring strMode = Format(table[TextId::NotXInputMode], 3);
        // Formatting NotXInputMode with 3 is expected to leave the literal "%d" at the start and
        // no 3 anywhere in the result.
        EXPECT_EQ(strMode.substr(0, 7), L"The %d ");
        EXPECT_EQ(strMode.find(L'3'), std::wstring::npos);
        EXPECT_EQ(Format(table[TextId::GamepadVersionRequired], 190008),
                  bKo ? L"Gamepad의 버전 190008 이상에서 정상 동작 합니다. Gamepad의 업그레이드가 필요합니다."
                      : L"Requied Gamepad version is 190008 or later. Pleas, upgrade Gameapd!");
        EXPECT_EQ(Format(table[TextId::ConfigureGamepadN], 2), bKo ? L"게임패드 2 설정" : L"Configuration for Gamepad 2");
        EXPECT_EQ(Format(table[TextId::UpgradeGamepadN], 4), bKo ? L"게임패드 4 업그레이드" : L"Upgrade Gamepad 4");

        wchar_t buf[256];
        // NewUtilityVersion takes two ints and prints them with a dot between them, so 2 and 9
        // become "[2.9]".
        std::swprintf(buf, 256, table[TextId::NewUtilityVersion].c_str(), 2, 9);
        EXPECT_EQ(std::wstring(buf), bKo ? L"새로운 버전[2.9]이 있습니다. 다운로드 하시겠습니까?"
                                         : L"New Application Version [2.9] is release. Do you want to download it?");
        // "%s" in a wide format takes a narrow (multibyte) text.
        std::swprintf(buf, 256, table[TextId::ConnectInWindowsMode].c_str(), "TAVRO R7");
        EXPECT_EQ(std::wstring(buf), bKo ? L"게임패드 [TAVRO R7]를 windows 모드로 연결하세요!"
                                         : L"Please, connect gamepad [TAVRO R7] with windows mode!");
    }
}

TEST(TextTable, LanguageFromLocale)
{
    // The cases expect the part of the locale name before any '_', '.' or '@' to decide the
    // result. "ko" alone is Korean while "kor" is not. Names with no known language, including
    // "C", "POSIX" and the empty name, fall back to English.
    const std::pair<const char*, unsigned short> cases[] = {
        {"ko_KR.UTF-8", LANGUAGE_KOREAN}, {"ko", LANGUAGE_KOREAN},          {"de_DE@euro", LANGUAGE_GERMAN},
        {"es_MX.UTF-8", LANGUAGE_SPANISH}, {"en_US.UTF-8", LANGUAGE_ENGLISH}, {"fr_FR", LANGUAGE_ENGLISH},
        {"C", LANGUAGE_ENGLISH},           {"C.UTF-8", LANGUAGE_ENGLISH},     {"POSIX", LANGUAGE_ENGLISH},
        {"", LANGUAGE_ENGLISH},            {"kor", LANGUAGE_ENGLISH},
    };
    for (const auto& [szLocale, usExpected] : cases)
        EXPECT_EQ(LanguageFromLocaleName(szLocale), usExpected) << szLocale;
}

TEST(TextTable, UserLanguageFollowsLocaleVariablesInOrder)
{
    const char* const names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    // Saves the four variables before the test changes them, so the restore at the end can put
    // back each value, or leave it unset as found.
    std::optional<std::string> saved[4];
    for (int i = 0; i < 4; ++i) {
        if (const char* v = std::getenv(names[i]))
            saved[i] = v;
    }
    struct Case {
        const char* values[4];   // nullptr: unset
        unsigned short usExpected;
    };
    // The expected order is LANGUAGE, LC_ALL, LC_MESSAGES, LANG, and the first set, non-empty
    // variable decides. LANGUAGE is a colon-separated list and only its first entry is expected to
    // count. So "ko:en" gives Korean, and "en_GB:ko" gives English even with LANG set to Korean.
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, LANGUAGE_ENGLISH},
        {{nullptr, nullptr, nullptr, "ko_KR.UTF-8"}, LANGUAGE_KOREAN},
        {{nullptr, nullptr, "de_DE.UTF-8", "ko_KR.UTF-8"}, LANGUAGE_GERMAN},
        {{nullptr, "es_ES.UTF-8", "de_DE.UTF-8", "ko_KR.UTF-8"}, LANGUAGE_SPANISH},
        {{"ko:en", "en_US.UTF-8", nullptr, nullptr}, LANGUAGE_KOREAN},
        {{"", "", "", "ko_KR.UTF-8"}, LANGUAGE_KOREAN},   // empty values are skipped
        {{"en_GB:ko", nullptr, nullptr, "ko_KR.UTF-8"}, LANGUAGE_ENGLISH},
    };
    for (const Case& c : cases) {
        // Each case sets or clears all four variables, so no value carries over from the previous
        // case.
        for (int i = 0; i < 4; ++i) {
            if (c.values[i])
                setenv(names[i], c.values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(GetUserDefaultUILanguage(), c.usExpected);
    }
    // Restores the environment so later tests in the same process see the locale they started
    // with.
    for (int i = 0; i < 4; ++i) {
        if (saved[i])
            setenv(names[i], saved[i]->c_str(), 1);
        else
            unsetenv(names[i]);
    }
}
