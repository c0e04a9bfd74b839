/*
 * Expands a printf-style format in one pass. Plain characters are copied. Each % is parsed into
 * flags, a width and length letters, and the conversion letter decides how the next argument is
 * rendered. Arguments are taken in order, and only by a known conversion while one remains. A text
 * argument is inserted unchanged under %d, %u, %x or %s alike. Unknown conversions, and a
 * specification cut off at the end, are copied literally.
 */
#include "ui/CTextFormat.h"

#include <vector>

QString CTextFormat::Format(const QString& strFormat, std::initializer_list<Arg> args)
{
    const std::vector<Arg> argv(args);
    size_t uNext = 0;
    QString strOut;
    strOut.reserve(strFormat.size() + 16);
    const qsizetype n = strFormat.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = strFormat[i];
        if (c != QLatin1Char('%')) {
            strOut += c;
            continue;
        }
        qsizetype j = i + 1;
        if (j < n && strFormat[j] == QLatin1Char('%')) {
            strOut += QLatin1Char('%');
            i = j;
            continue;
        }
        bool bLeft = false, bZero = false;
        while (j < n && (strFormat[j] == QLatin1Char('-') || strFormat[j] == QLatin1Char('0'))) {
            if (strFormat[j] == QLatin1Char('-'))
                bLeft = true;
            else
                bZero = true;
            ++j;
        }
        int iWidth = 0;
        // The width stops growing once it reaches 1000. "%12345d" stops at 1234, which leaves '5'
        // as an unknown conversion, so the whole text is copied as it stands.
        while (j < n && strFormat[j].isDigit() && iWidth < 1000)
            iWidth = iWidth * 10 + strFormat[j++].digitValue();
        bool bWide = false;
        // The letters l and h are accepted and skipped, so %ld and %ls behave as %d and %s.
        while (j < n && (strFormat[j] == QLatin1Char('l') || strFormat[j] == QLatin1Char('h'))) {
            bWide = bWide || strFormat[j] == QLatin1Char('l');
            ++j;
        }
        // A % at the end of the text, as in "50%", is copied with whatever follows it.
        if (j >= n) {
            strOut += strFormat.mid(i);
            break;
        }
        const QChar conv = strFormat[j];
        QString strPiece;
        bool bKnown = true;
        // With no argument left, a known conversion gives an empty piece that is still padded:
        // "%5d" gives five spaces.
        const Arg* pArg = uNext < argv.size() ? &argv[uNext] : nullptr;
        switch (conv.toLatin1()) {
        case 'd':
        case 'i':
            if (pArg)
                strPiece = pArg->m_bText ? pArg->m_strValue : QString::number(pArg->m_llValue);
            break;
        case 'u':
            if (pArg)
                strPiece = pArg->m_bText ? pArg->m_strValue
                                         : QString::number(static_cast<unsigned long long>(pArg->m_llValue) & 0xFFFFFFFFull);
            break;
        case 'x':
        case 'X':
            if (pArg) {
                strPiece = pArg->m_bText ? pArg->m_strValue
                                         : QString::number(static_cast<unsigned long long>(pArg->m_llValue) & 0xFFFFFFFFull, 16);
                if (conv == QLatin1Char('X'))
                    strPiece = strPiece.toUpper();
            }
            break;
        case 'c':
            if (pArg)
                strPiece = pArg->m_bText ? pArg->m_strValue.left(1) : QString(QChar(static_cast<char16_t>(pArg->m_llValue)));
            break;
        case 's':
        case 'S':
            if (pArg)
                strPiece = pArg->m_bText ? pArg->m_strValue : QString::number(pArg->m_llValue);
            break;
        default:
            bKnown = false;
            break;
        }
        (void)bWide;
        if (!bKnown) {
            // An unknown conversion such as "%q" is copied and uses no argument.
            strOut += strFormat.mid(i, j - i + 1);
            i = j;
            continue;
        }
        if (pArg)
            ++uNext;
        // A '-' flag overrides '0'. Zero padding is never applied to texts and keeps a leading
        // minus first, so "%05d" with -42 gives "-0042".
        if (strPiece.size() < iWidth) {
            const qsizetype pad = iWidth - strPiece.size();
            if (bLeft)
                strPiece += QString(pad, QLatin1Char(' '));
            else if (bZero && conv != QLatin1Char('s') && conv != QLatin1Char('S'))
                strPiece = (strPiece.startsWith(QLatin1Char('-')) ? QStringLiteral("-") + QString(pad, QLatin1Char('0')) + strPiece.mid(1)
                                                                   : QString(pad, QLatin1Char('0')) + strPiece);
            else
                strPiece = QString(pad, QLatin1Char(' ')) + strPiece;
        }
        strOut += strPiece;
        // Points at the conversion letter, which the loop's increment then steps past.
        i = j;
    }
    return strOut;
}
