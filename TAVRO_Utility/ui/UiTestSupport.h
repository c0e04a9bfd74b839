#pragma once

#include "ui/CMessageBoxes.h"
#include "ui/CUrlOpener.h"

#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QDialog;
class QWidget;

// Helpers for headless tests of the windows.
namespace UiTest {

// Handles pending events for at least iMilliseconds (0: what is pending now).
void PumpEvents(int iMilliseconds = 0);
// Handles events until the predicate holds or the time is up; returns the predicate's last value.
bool PumpUntil(const std::function<bool()>& fnDone, int iTimeoutMilliseconds = 10000);
// Runs fn with the next modal dialog once it is shown (e.g. to answer it from inside a DoModal).
void WhenModalShown(std::function<void(QDialog*)> fn, int iTimeoutMilliseconds = 10000);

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

class CRecordingUrlOpener : public IUrlOpener
{
public:
    bool Open(const QUrl& url) override;
    std::vector<QUrl> m_Opened;
};

// Installs recorders for its lifetime and restores the previous ones afterwards.
class CScopedUiRecorders
{
public:
    CScopedUiRecorders();
    ~CScopedUiRecorders();
    CScopedUiRecorders(const CScopedUiRecorders&) = delete;
    CScopedUiRecorders& operator=(const CScopedUiRecorders&) = delete;

    std::shared_ptr<CRecordingMessageBoxes> m_spBoxes;
    std::shared_ptr<CRecordingUrlOpener> m_spUrls;

private:
    std::shared_ptr<IMessageBoxes> m_spPrevBoxes;
    std::shared_ptr<IUrlOpener> m_spPrevUrls;
};

}  // namespace UiTest
