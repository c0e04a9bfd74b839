#include "ui/CMergedMessageBox.h"

#include "ui/CMessageBoxes.h"

CMergedMessageBox::CMergedMessageBox(const QString& strTitle, unsigned uType) : m_strTitle(strTitle), m_uType(uType) {}

bool CMergedMessageBox::Show(QWidget* pParent, const QString& strLine)
{
    if (m_bOpen) {
        if (!m_Lines.contains(strLine)) {
            m_Lines.append(strLine);
            SetOpenMessageBoxText(m_strTitle, m_Lines.join(QLatin1Char('\n')));
        }
        return false;
    }
    m_Lines = QStringList{strLine};
    m_bOpen = true;
    ShowMessageBox(pParent, strLine, m_strTitle, m_uType);
    m_bOpen = false;
    return true;
}
