/*
 * Test helpers. They drive the Qt event loop from inside a test, run a callback once a modal
 * dialog is up, and record message boxes and URL openings instead of showing or opening them.
 * CScopedUiRecorders installs both recorders for its lifetime. It restores whatever was there
 * before on destruction, so nested scopes unwind in order.
 */
#include "ui/UiTestSupport.h"

#include "ui/WindowMessages.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace UiTest {

// A do-while, so even zero milliseconds processes events once. Objects released by deleteLater are
// deleted before it returns.
void PumpEvents(int iMilliseconds)
{
    QDeadlineTimer deadline(iMilliseconds);
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (iMilliseconds > 0)
            QThread::msleep(1);
    } while (!deadline.hasExpired());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool PumpUntil(const std::function<bool()>& fnDone, int iTimeoutMilliseconds)
{
    QDeadlineTimer deadline(iTimeoutMilliseconds);
    while (!fnDone()) {
        if (deadline.hasExpired())
            return fnDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

// Polls every 10 ms from a timer owned by the application, because a test's exec of a modal dialog
// blocks. The callback runs once, for the first visible active modal QDialog. The timer is deleted
// whether it fires or times out, and nothing else happens on a timeout.
void WhenModalShown(std::function<void(QDialog*)> fn, int iTimeoutMilliseconds)
{
    auto* pTimer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(iTimeoutMilliseconds);
    QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, fn, deadline] {
        auto* pDialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (pDialog && pDialog->isVisible()) {
            pTimer->stop();
            pTimer->deleteLater();
            fn(pDialog);
        } else if (deadline->hasExpired()) {
            pTimer->stop();
            pTimer->deleteLater();
        }
    });
    pTimer->start(10);
}

// Records every box. While m_OnShow runs, the title counts as open, so SetOpenText called from it
// succeeds. Queued answers are used first; otherwise it answers Yes for MB_YESNO and OK for
// anything else.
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
    return (uType & 0x0F) == MB_YESNO ? IDYES : IDOK;
}

bool CRecordingMessageBoxes::SetOpenText(const QString& strTitle, const QString& strText)
{
    if (std::find(m_OpenTitles.begin(), m_OpenTitles.end(), strTitle) == m_OpenTitles.end())
        return false;
    // A text change is recorded with a type of 0.
    m_TextChanges.push_back({strText, strTitle, 0});
    return true;
}

bool CRecordingUrlOpener::Open(const QUrl& url)
{
    // Records the address and reports success without opening anything.
    m_Opened.push_back(url);
    return true;
}

CScopedUiRecorders::CScopedUiRecorders()
    : m_spBoxes(std::make_shared<CRecordingMessageBoxes>()),
      m_spUrls(std::make_shared<CRecordingUrlOpener>())
{
    m_spPrevBoxes = SetMessageBoxes(m_spBoxes);
    m_spPrevUrls = SetUrlOpener(m_spUrls);
}

CScopedUiRecorders::~CScopedUiRecorders()
{
    SetMessageBoxes(m_spPrevBoxes);
    SetUrlOpener(m_spPrevUrls);
}

}  // namespace UiTest
