#include "ui/CMergedMessageBox.h"

#include "ui/CMessageBoxes.h"

namespace {
// Lines a box shows at most; a name that changes at every connection must not grow it off the screen.
constexpr qsizetype kMaxLines = 8;
}

CMergedMessageBox::CMergedMessageBox(const QString& strTitle, unsigned uType) : m_strTitle(strTitle), m_uType(uType) {}

bool CMergedMessageBox::Show(QWidget* pParent, const QString& strLine)
{
    if (m_bOpen) {
        if (!m_Lines.contains(strLine)) {
            m_Lines.append(strLine);
            if (m_Lines.size() > kMaxLines) {
                m_Lines.removeFirst();
                ++m_iEarlier;
            }
            SetOpenMessageBoxText(m_strTitle, Text());
        }
        return false;
    }
    m_Lines = QStringList{strLine};
    m_iEarlier = 0;
    m_bOpen = true;
    ShowMessageBox(pParent, strLine, m_strTitle, m_uType);
    m_bOpen = false;
    return true;
}

QString CMergedMessageBox::Text() const
{
    QStringList lines = m_Lines;
    if (m_iEarlier > 0)
        lines.prepend(QStringLiteral("(%1 earlier not shown)").arg(m_iEarlier));
    return lines.join(QLatin1Char('\n'));
}
