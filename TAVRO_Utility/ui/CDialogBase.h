#pragma once

#include "ui/CDialogUnits.h"
#include "ui/DlgRect.h"
#include "ui/CMessageBridge.h"
#include "ui/WindowMessages.h"

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QAbstractButton;
class QLabel;
class QPushButton;
class QTimer;
class CClickLabel;

// Dialog base for the utility's windows: posted messages with OnMessage, timers by id, controls by
// id with OnCommand, a message map for both, and layout from dialog units of the window's font.
class CDialogBase : public QDialog
{
    Q_OBJECT

public:
    // iFontPoints: the template's font size; layout follows that font.
    explicit CDialogBase(QWidget* pParent = nullptr, int iFontPoints = 9);
    ~CDialogBase() override;

    // Thread-safe; the message reaches OnMessage on the UI thread, or nowhere once detached.
    bool PostMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam);
    // Synchronous, UI thread only.
    intptr_t SendMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam);
    const std::shared_ptr<CMessageBridge>& Bridge() const { return m_spBridge; }
    MessagePoster Poster() const { return MakePoster(m_spBridge); }
    // Later posts are dropped and the message map answers nothing; called by shutdowns before the
    // window goes away.
    void DetachMessages();

    // The message map: what a command id (a click) and a posted or sent message run. OnCommand and
    // OnMessage look here first.
    using CommandHandler = std::function<void()>;
    using MessageHandler = std::function<intptr_t(uintptr_t wParam, intptr_t lParam)>;
    void MapCommand(int iId, CommandHandler fnHandler);
    void MapMessage(unsigned uMsg, MessageHandler fnHandler);

    // Windows-style timers: they repeat until killed; setting a running id restarts it.
    void SetTimer(unsigned uId, unsigned uMilliseconds);
    void KillTimer(unsigned uId);
    // Interval of a running timer, -1 when it is not running.
    int TimerInterval(unsigned uId) const;
    // Runs the timer's handler as an expiry would (tests use it as their fake clock).
    void DispatchTimer(unsigned uId);

    int DoModal();
    void EndDialog(int iResult);

    // Controls by id. An id names one control: a second one under it ends the program.
    void RegisterControl(int iId, QWidget* pControl);
    QWidget* GetDlgItem(int iId) const;
    void SetDlgItemText(int iId, const QString& strText);
    QString GetDlgItemText(int iId) const;
    void EnableDlgItem(int iId, bool bEnable);

    const CDialogUnits& Units() const { return m_Units; }
    // Client size and control rectangles in dialog units.
    void SetDialogSize(int cx, int cy);
    void SetDialogSize(const DlgRect& client) { SetDialogSize(client.cx, client.cy); }
    void Place(QWidget* pControl, int x, int y, int cx, int cy);

    // Buttons and notifying labels that run OnCommand(id) when clicked.
    void ConnectCommand(QAbstractButton* pButton, int iId);
    void ConnectCommand(CClickLabel* pLabel, int iId);

    // A control placed in dialog units and registered under its id (0: none).
    template <typename TControl>
    TControl* AddControl(int iId, TControl* pControl, int x, int y, int cx, int cy)
    {
        if (iId != 0)
            RegisterControl(iId, pControl);
        Place(pControl, x, y, cx, cy);
        return pControl;
    }
    template <typename TControl>
    TControl* AddControl(int iId, TControl* pControl, const DlgRect& r)
    {
        return AddControl(iId, pControl, r.x, r.y, r.cx, r.cy);
    }
    // A button or notifying label placed in dialog units that runs OnCommand(iId) when clicked.
    template <typename TButton>
    TButton* AddCommand(int iId, TButton* pButton, int x, int y, int cx, int cy)
    {
        ConnectCommand(pButton, iId);
        Place(pButton, x, y, cx, cy);
        return pButton;
    }
    template <typename TButton>
    TButton* AddCommand(int iId, TButton* pButton, const DlgRect& r)
    {
        return AddCommand(iId, pButton, r.x, r.y, r.cx, r.cy);
    }
    // A static text, always plain text.
    QLabel* AddText(int iId, const QString& strText, int x, int y, int cx, int cy);
    QLabel* AddText(int iId, const QString& strText, const DlgRect& r) { return AddText(iId, strText, r.x, r.y, r.cx, r.cy); }
    QPushButton* AddButton(int iId, const QString& strText, int x, int y, int cx, int cy);
    QPushButton* AddButton(int iId, const QString& strText, const DlgRect& r)
    {
        return AddButton(iId, strText, r.x, r.y, r.cx, r.cy);
    }

    // Escape, and Enter while no push button has the focus, reach these; the defaults end the dialog.
    void accept() override;
    void reject() override;

    // Runs once, when the dialog is first shown (modal or not), after its controls exist.
    bool IsInitialised() const { return m_bInitialised; }

protected:
    virtual bool OnInitDialog() { return true; }
    virtual intptr_t OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam);
    virtual void OnTimer(unsigned uId);
    virtual void OnCommand(int iId);
    virtual void OnOK();
    virtual void OnCancel();
    // The close box; the default ends the dialog like Cancel.
    virtual void OnClose();

    bool event(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;

private:
    std::shared_ptr<CMessageBridge> m_spBridge;
    CDialogUnits m_Units;
    std::map<unsigned, QTimer*> m_Timers;   // children of this dialog
    std::map<int, QWidget*> m_Controls;
    std::map<int, CommandHandler> m_CommandMap;
    std::map<unsigned, MessageHandler> m_MessageMap;
    bool m_bEnding = false;
    bool m_bInitialised = false;
};
