#pragma once

#include <QString>

#include <initializer_list>
#include <string>

// printf-style formatting of display texts with typed arguments. Only the format text is ever
// interpreted: an argument (a gamepad's name, say) is inserted as it stands.
// Handles %d %i %u %x %X %c with flags '-', '0' and a width, %s %ls %S for texts, and %%.
class CTextFormat
{
public:
    class Arg
    {
    public:
        Arg(int iValue) : m_bText(false), m_llValue(iValue) {}
        Arg(unsigned uValue) : m_bText(false), m_llValue(uValue) {}
        Arg(long lValue) : m_bText(false), m_llValue(lValue) {}
        Arg(long long llValue) : m_bText(false), m_llValue(llValue) {}
        Arg(const QString& strValue) : m_bText(true), m_llValue(0), m_strValue(strValue) {}
        Arg(const char* pszValue) : m_bText(true), m_llValue(0), m_strValue(QString::fromUtf8(pszValue ? pszValue : "")) {}
        Arg(const wchar_t* pszValue) : m_bText(true), m_llValue(0), m_strValue(QString::fromWCharArray(pszValue ? pszValue : L"")) {}
        Arg(const std::string& strValue) : m_bText(true), m_llValue(0), m_strValue(QString::fromStdString(strValue)) {}
        Arg(const std::wstring& strValue) : m_bText(true), m_llValue(0), m_strValue(QString::fromStdWString(strValue)) {}

        bool m_bText;
        long long m_llValue;
        QString m_strValue;
    };

    // A conversion without its argument produces nothing.
    static QString Format(const QString& strFormat, std::initializer_list<Arg> args);
    static QString Format(const std::wstring& strFormat, std::initializer_list<Arg> args)
    {
        return Format(QString::fromStdWString(strFormat), args);
    }
};
