/*
 * Show records every call, and while m_OnShow runs it keeps the box's title on m_OpenTitles.
 * SetOpenText called from that callback for an open title is therefore recorded, and any other
 * call is refused.
 */
#include "CRecordingMessageBoxes.h"

#include "ui/WindowMessages.h"

#include <algorithm>

namespace UiTest {

int CRecordingMessageBoxes::Show(QWidget*, const QString& strText, const QString& strTitle, unsigned uType)
{
    MessageBoxRecord rec{strText, strTitle, uType};
    m_Records.push_back(rec);
    if (m_OnShow) {
        m_OpenTitles.push_back(strTitle);
        m_OnShow(rec);
        m_OpenTitles.pop_back();
    }
    if (!m_Answers.empty()) {
        const int iAnswer = m_Answers.front();
        m_Answers.pop_front();
        return iAnswer;
    }
    // The low four bits pick the button set: MB_YESNO gives IDYES, and every other set gives IDOK.
    return (uType & 0x0F) == MB_YESNO ? IDYES : IDOK;
}

bool CRecordingMessageBoxes::SetOpenText(const QString& strTitle, const QString& strText)
{
    if (std::find(m_OpenTitles.begin(), m_OpenTitles.end(), strTitle) == m_OpenTitles.end())
        return false;
    m_TextChanges.push_back({strText, strTitle, 0});
    return true;
}

}  // namespace UiTest
