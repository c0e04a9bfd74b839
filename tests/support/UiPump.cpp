/*
 * Drives the Qt event queue by hand for tests that have no running event loop. PumpEvents runs it
 * for a set time and PumpUntil runs it until a condition holds. WhenModalShown leaves a polling
 * timer behind, so it only acts while one of these pumps or a dialog's own loop is running.
 */
#include "UiPump.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QThread>
#include <QTimer>

namespace UiTest {

void PumpEvents(int iMilliseconds)
{
    QDeadlineTimer deadline(iMilliseconds);
    // The do-while makes one pass even for 0 ms, whose deadline has already expired; the 1 ms
    // sleep is taken only when waiting out a real duration.
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (iMilliseconds > 0)
            QThread::msleep(1);
    } while (!deadline.hasExpired());
    // Deferred deletions, such as the timer released by WhenModalShown, are delivered explicitly
    // before returning.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool PumpUntil(const std::function<bool()>& fnDone, int iTimeoutMilliseconds)
{
    QDeadlineTimer deadline(iTimeoutMilliseconds);
    while (!fnDone()) {
        // On timeout the predicate is checked once more, so a condition met during the last pass
        // still counts.
        if (deadline.hasExpired())
            return fnDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void WhenModalShown(std::function<void(QDialog*)> fn, int iTimeoutMilliseconds)
{
    // The timer is owned by the application and fires every 10 ms, also inside a modal dialog's
    // nested loop. It is stopped before fn runs, so a modal opened by fn is not handled again. If
    // no dialog shows before the deadline, the timer is dropped and fn never runs.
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

}  // namespace UiTest
