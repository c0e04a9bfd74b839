/*
 * Run drives the script from a 10 ms timer that fires in whatever event loop is running, including
 * loops nested by modal windows, while fnLoop runs the outer loop. Each tick runs at most one
 * step, and only once that step's wait predicate holds. Every step gets a fresh deadline.
 */
#include "CUiScript.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QTimer>

#include <gtest/gtest.h>

void CUiScript::Run(const std::function<void()>& fnLoop, const Act& fnAbort, int iStepTimeoutMs)
{
    QTimer timer;
    QDeadlineTimer deadline(iStepTimeoutMs);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // m_bBusy stops a tick that fires inside a loop nested by a step's act from starting the
        // next step before that act returns.
        if (m_bBusy || m_nNext >= m_Steps.size())
            return;
        if (m_bAborted) {
            if (QWidget* pModal = QApplication::activeModalWidget(); pModal && pModal != m_pLoopWindow) {
                // After a timeout, one modal window is rejected per tick. When only the loop
                // window is left, the script is marked finished and fnAbort ends the outer loop.
                static_cast<QDialog*>(pModal)->reject();
            } else {
                m_nNext = m_Steps.size();
                fnAbort();
            }
            return;
        }
        const StepDef& step = m_Steps[m_nNext];
        if (!step.wait()) {
            if (deadline.hasExpired()) {
                ADD_FAILURE() << "step \"" << step.pszName << "\" did not come";
                m_bAborted = true;
            }
            return;
        }
        m_bBusy = true;
        step.act();
        m_bBusy = false;
        ++m_nNext;
        deadline.setRemainingTime(iStepTimeoutMs);
    });
    timer.start(10);
    fnLoop();
    EXPECT_EQ(m_nNext, m_Steps.size()) << "the loop ended early";
}

void CUiScript::Later(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }

void CUiScript::ClickLater(QWidget* pButton)
{
    Later([pButton] { static_cast<QAbstractButton*>(pButton)->click(); });
}
