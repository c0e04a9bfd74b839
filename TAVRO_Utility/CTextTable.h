#pragma once

#include <array>
#include <cstddef>
#include <string>

// Primary language ids as the program compares them (low 10 bits of a LANGID).
constexpr unsigned short LANGUAGE_GERMAN = 0x07;
constexpr unsigned short LANGUAGE_ENGLISH = 0x09;
constexpr unsigned short LANGUAGE_SPANISH = 0x0A;
constexpr unsigned short LANGUAGE_KOREAN = 0x12;

// Primary language id of one locale name ("ko_KR.UTF-8", "de", "C", ...): Korean, German and
// Spanish are told apart, anything else counts as English.
unsigned short LanguageFromLocaleName(const std::string& strLocale);

// The user's interface language, from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (the first one set).
unsigned short GetUserDefaultUILanguage();

// The program's 71 display texts, in Korean or English.
class CTextTable {
public:
    static constexpr std::size_t TEXT_COUNT = 71;

    CTextTable();

    void LoadTexts();
    void SetLanguage(unsigned short usLanguage);
    unsigned short GetLanguage() const { return m_usLanguage; }

    // An index outside 0..70 reads as an empty text.
    const std::wstring& GetText(std::size_t nIndex) const;
    const std::wstring& operator[](std::size_t nIndex) const { return GetText(nIndex); }

private:
    unsigned short m_usLanguage = LANGUAGE_ENGLISH;
    std::array<std::wstring, TEXT_COUNT> m_strText;
};
