/*
 * Gives each utility window Windows-style plumbing on top of QDialog. Messages posted through a
 * shared bridge arrive in event() as CMessageEvent and reach OnMessage. Clicks on registered
 * controls reach OnCommand, and timer expiries reach OnTimer. OnMessage and OnCommand look in
 * their maps before falling back to defaults. Controls are laid out in dialog units of the
 * template font and kept by id. Detaching the bridge, which the destructor also does, drops later
 * posts and makes OnMessage answer 0; OnInitDialog runs on the first non-spontaneous show.
 */
#include "ui/CDialogBase.h"

#include "ui/CBoxPlacement.h"
#include "ui/CClickLabel.h"
#include "ui/CFocusFrameStyle.h"
#include "ui/CGroupBoxStyle.h"
#include "ui/CMessageEvent.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>

namespace {
// The application font at the template's point size; a size of zero or less keeps the
// application's own size.
QFont TemplateFont(int iPoints)
{
    QFont font = QApplication::font();
    if (iPoints > 0)
        font.setPointSize(iPoints);
    return font;
}
}

// The units are measured from the same font the dialog is given below, so dialog-unit layout
// matches the text it shows.
CDialogBase::CDialogBase(QWidget* pParent, int iFontPoints)
    : QDialog(pParent),
      m_spBridge(std::make_shared<CMessageBridge>(this)),
      m_Units(TemplateFont(iFontPoints))
{
    CFocusFrameStyle::Install();
    setFont(TemplateFont(iFontPoints));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
}

CDialogBase::~CDialogBase()
{
    // Posters that still hold the shared bridge after this dialog is gone have their messages
    // dropped.
    m_spBridge->Detach();
}

bool CDialogBase::PostMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    return m_spBridge->Post(uMsg, wParam, lParam);
}

intptr_t CDialogBase::SendMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    // Bypasses the event queue, so the handler has run when this returns; once detached it still
    // answers 0.
    return OnMessage(uMsg, wParam, lParam);
}

void CDialogBase::DetachMessages() { m_spBridge->Detach(); }

void CDialogBase::MapCommand(int iId, CommandHandler fnHandler) { m_CommandMap[iId] = std::move(fnHandler); }

void CDialogBase::MapMessage(unsigned uMsg, MessageHandler fnHandler) { m_MessageMap[uMsg] = std::move(fnHandler); }

void CDialogBase::SetTimer(unsigned uId, unsigned uMilliseconds)
{
    // The reference creates a null map entry for a new id, so the timer is made and connected only
    // once; later calls restart it with the new interval.
    QTimer*& pTimer = m_Timers[uId];
    if (!pTimer) {
        pTimer = new QTimer(this);
        connect(pTimer, &QTimer::timeout, this, [this, uId] { DispatchTimer(uId); });
    }
    pTimer->start(static_cast<int>(uMilliseconds));
}

void CDialogBase::KillTimer(unsigned uId)
{
    // Stopping keeps the timer in the map: TimerInterval then reports -1 and a later SetTimer
    // reuses it. An unknown id is ignored.
    auto it = m_Timers.find(uId);
    if (it != m_Timers.end())
        it->second->stop();
}

int CDialogBase::TimerInterval(unsigned uId) const
{
    auto it = m_Timers.find(uId);
    if (it == m_Timers.end() || !it->second->isActive())
        return -1;
    return it->second->interval();
}

void CDialogBase::DispatchTimer(unsigned uId) { OnTimer(uId); }

int CDialogBase::DoModal()
{
    // Cleared for each run, so a close box during this run counts as the user's even after an
    // earlier EndDialog.
    m_bEnding = false;
    return exec();
}

void CDialogBase::EndDialog(int iResult)
{
    // Set before done(), whose close() reaches closeEvent; the flag lets that close through
    // instead of calling OnClose again.
    m_bEnding = true;
    done(iResult);
}

void CDialogBase::RegisterControl(int iId, QWidget* pControl)
{
    const auto [it, bNew] = m_Controls.emplace(iId, pControl);
    // A second control would silently take the first one's place: what the code then does to the id
    // reaches a control other than the one it was written for.
    if (!bNew)
        qFatal("Dialog \"%s\": control id %d is given to a %s and already belongs to a %s", qUtf8Printable(windowTitle()),
               iId, pControl ? pControl->metaObject()->className() : "null control",
               it->second ? it->second->metaObject()->className() : "null control");
    // An unnamed control gets a name from its id, so id 1000 becomes ctl_1000.
    if (pControl && pControl->objectName().isEmpty())
        pControl->setObjectName(QStringLiteral("ctl_%1").arg(iId));
}

QWidget* CDialogBase::GetDlgItem(int iId) const
{
    auto it = m_Controls.find(iId);
    return it == m_Controls.end() ? nullptr : it->second;
}

void CDialogBase::SetDlgItemText(int iId, const QString& strText)
{
    QWidget* pControl = GetDlgItem(iId);
    // The text goes where each kind of control shows it; any other widget takes it as its window
    // title, and an unknown id does nothing.
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        pLabel->setText(strText);
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(strText);
    else if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        pEdit->setText(strText);
    else if (pControl)
        pControl->setWindowTitle(strText);
}

QString CDialogBase::GetDlgItemText(int iId) const
{
    QWidget* pControl = GetDlgItem(iId);
    if (auto* pLabel = qobject_cast<QLabel*>(pControl))
        return pLabel->text();
    if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        return pButton->text();
    if (auto* pEdit = qobject_cast<QLineEdit*>(pControl))
        return pEdit->text();
    // An unknown id gives an empty string.
    return pControl ? pControl->windowTitle() : QString();
}

void CDialogBase::EnableDlgItem(int iId, bool bEnable)
{
    if (QWidget* pControl = GetDlgItem(iId))
        pControl->setEnabled(bEnable);
}

void CDialogBase::SetDialogSize(int cx, int cy) { setFixedSize(m_Units.Size(cx, cy)); }

void CDialogBase::Place(QWidget* pControl, int x, int y, int cx, int cy)
{
    // Template positions count on the title sitting on the frame line.
    if (auto* pGroup = qobject_cast<QGroupBox*>(pControl))
        pGroup->setStyle(CGroupBoxStyle::Instance());
    // Converts the template rectangle to pixels with the units of the template font.
    pControl->setGeometry(m_Units.Rect(x, y, cx, cy));
}

void CDialogBase::ConnectCommand(QAbstractButton* pButton, int iId)
{
    RegisterControl(iId, pButton);
    // The id is captured by value, so the MapCommand entry or the IDOK/IDCANCEL defaults in
    // OnCommand decide what a click does.
    connect(pButton, &QAbstractButton::clicked, this, [this, iId] { OnCommand(iId); });
}

void CDialogBase::ConnectCommand(CClickLabel* pLabel, int iId)
{
    RegisterControl(iId, pLabel);
    connect(pLabel, &CClickLabel::clicked, this, [this, iId] { OnCommand(iId); });
}

QLabel* CDialogBase::AddText(int iId, const QString& strText, int x, int y, int cx, int cy)
{
    auto* pLabel = new QLabel(strText, this);
    pLabel->setTextFormat(Qt::PlainText);
    return AddControl(iId, pLabel, x, y, cx, cy);
}

QPushButton* CDialogBase::AddButton(int iId, const QString& strText, int x, int y, int cx, int cy)
{
    return AddCommand(iId, new QPushButton(strText, this), x, y, cx, cy);
}

// QDialog's Enter and Escape paths go through the overridable OnOK and OnCancel, so subclasses
// decide whether the dialog ends.
void CDialogBase::accept() { OnOK(); }
void CDialogBase::reject() { OnCancel(); }

intptr_t CDialogBase::OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    // Checked before the lookup, so posted and sent messages alike are ignored after
    // DetachMessages.
    if (!m_spBridge->IsAttached())
        return 0;
    const auto it = m_MessageMap.find(uMsg);
    return it == m_MessageMap.end() ? 0 : it->second(wParam, lParam);
}

void CDialogBase::OnTimer(unsigned) {}

void CDialogBase::OnCommand(int iId)
{
    // A mapped handler wins even for IDOK and IDCANCEL; any other unmapped id does nothing.
    if (const auto it = m_CommandMap.find(iId); it != m_CommandMap.end())
        it->second();
    else if (iId == IDOK)
        OnOK();
    else if (iId == IDCANCEL)
        OnCancel();
}

void CDialogBase::OnOK() { EndDialog(IDOK); }
void CDialogBase::OnCancel() { EndDialog(IDCANCEL); }
void CDialogBase::OnClose() { OnCancel(); }

bool CDialogBase::event(QEvent* pEvent)
{
    // The posted message is consumed here, and the handler's return value is discarded.
    if (pEvent->type() == CMessageEvent::EventType()) {
        auto* pMsg = static_cast<CMessageEvent*>(pEvent);
        OnMessage(pMsg->Message(), pMsg->WParam(), pMsg->LParam());
        return true;
    }
    return QDialog::event(pEvent);
}

void CDialogBase::keyPressEvent(QKeyEvent* pEvent)
{
    // Enter presses the push button that has the focus, as Space does, whether or not it is a
    // default button; only without one does the dialog's default button answer. A button that is
    // not a default one leaves the key to its window, so this is where every window gets it.
    const bool bEnter = pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter;
    // The keypad modifier is masked out so the number pad's Enter counts the same as Return.
    const Qt::KeyboardModifiers modifiers = pEvent->modifiers() & ~Qt::KeypadModifier;
    if (bEnter && modifiers == Qt::NoModifier) {
        auto* pButton = qobject_cast<QPushButton*>(focusWidget());
        if (pButton && isAncestorOf(pButton) && pButton->isVisible() && pButton->isEnabled()) {
            pButton->click();
            return;
        }
    }
    QDialog::keyPressEvent(pEvent);
}

void CDialogBase::closeEvent(QCloseEvent* pEvent)
{
    // done() hides the dialog through close(); only a close the dialog did not start itself is the
    // close box.
    if (m_bEnding || !isVisible()) {
        QDialog::closeEvent(pEvent);
        return;
    }
    // The close box is refused here and left to OnClose, which by default ends the dialog through
    // OnCancel.
    pEvent->ignore();
    OnClose();
}

void CDialogBase::showEvent(QShowEvent* pEvent)
{
    // Shows that the window system starts itself neither run OnInitDialog nor place the box.
    if (!m_bInitialised && !pEvent->spontaneous()) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
    // Placed after OnInitDialog and QDialog's own show handling, so the box's size is final when
    // CBoxPlacement moves it.
    if (isWindow() && !pEvent->spontaneous() && CBoxPlacement::IsBox(this))
        CBoxPlacement::Place(this);
}
