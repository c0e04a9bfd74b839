#pragma once

#include "ui/CMessageBoxes.h"

#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace UiTest {

struct MessageBoxRecord
{
    QString strText;
    QString strTitle;
    unsigned uType;
};

// Records every box and answers from a queue (IDOK / IDYES when the queue is empty). A box counts as
// open while m_OnShow runs; text changes of an open box are recorded in m_TextChanges.
class CRecordingMessageBoxes : public IMessageBoxes
{
public:
    int Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType) override;
    bool SetOpenText(const QString& strTitle, const QString& strText) override;

    std::vector<MessageBoxRecord> m_Records;
    std::vector<MessageBoxRecord> m_TextChanges;
    std::vector<QString> m_OpenTitles;
    std::deque<int> m_Answers;
    std::function<void(const MessageBoxRecord&)> m_OnShow;
};

}  // namespace UiTest
