// A script of steps that drive windows through their real modal loops.
#pragma once

#include <QApplication>
#include <QDialog>

#include <functional>
#include <vector>

// Steps run one after the other from a timer of whatever loop runs. A step that opens a modal
// window does it through Later(), so that the following steps run inside the window's own loop.
class CUiScript
{
public:
    using Wait = std::function<bool()>;
    using Act = std::function<void()>;

    void Step(const char* pszName, Wait wait, Act act) { m_Steps.push_back({pszName, std::move(wait), std::move(act)}); }
    // The window whose loop Run runs; it is not closed when a step waits too long.
    void SetLoopWindow(QWidget* pWindow) { m_pLoopWindow = pWindow; }

    // Runs fnLoop (a modal loop) while the steps run; a step that waits too long fails the test,
    // every modal window is closed and fnAbort ends the loop.
    void Run(const std::function<void()>& fnLoop, const Act& fnAbort, int iStepTimeoutMs = 20000);

    static void Later(std::function<void()> fn);
    // A click on the button from the loop, not from the step.
    static void ClickLater(QWidget* pButton);

private:
    struct StepDef
    {
        const char* pszName;
        Wait wait;
        Act act;
    };
    std::vector<StepDef> m_Steps;
    size_t m_nNext = 0;
    bool m_bBusy = false;
    bool m_bAborted = false;
    QWidget* m_pLoopWindow = nullptr;
};

// The modal window on top, when it is shown and of this class.
template <class T>
T* ActiveModal()
{
    QWidget* pModal = QApplication::activeModalWidget();
    return pModal && pModal->isVisible() ? dynamic_cast<T*>(pModal) : nullptr;
}

template <class T>
CUiScript::Wait ModalIs()
{
    return [] { return ActiveModal<T>() != nullptr; };
}
