/*
 * Builds a notice dialog with one word-wrapped message label and a default OK button. The creator
 * fills m_strMessage after construction, and OnInitDialog copies it into the label. OK reports (1,
 * 0) to the owner before the base class closes the dialog. Escape and the close box report (0, 0)
 * and schedule self-deletion.
 */
#include "CUpgradeRequestDlg.h"

#include "DialogLayout.h"
#include "ui/CBoxPlacement.h"

#include <QLabel>
#include <QPushButton>

CUpgradeRequestDlg::CUpgradeRequestDlg(QWidget* pParent) : CDialogBase(pParent, 8)
{
    setWindowTitle(QStringLiteral("Information"));
    CBoxPlacement::MarkAsBox(this);
    SetDialogSize(NoticeLayout::kClient);
    m_pMessage = AddText(IDC_MESSAGE, QString(), NoticeLayout::kMessage);
    m_pMessage->setWordWrap(true);
    m_pMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    AddButton(IDOK, QString::fromUtf8("확인"), NoticeLayout::kOk)->setDefault(true);
}

CUpgradeRequestDlg::~CUpgradeRequestDlg() = default;

bool CUpgradeRequestDlg::OnInitDialog()
{
    // The text is set here, not in the constructor, because the creator assigns m_strMessage only
    // after constructing the dialog.
    m_pMessage->setText(QString::fromStdWString(m_strMessage));
    return true;
}

void CUpgradeRequestDlg::OnConfirm()
{
    // The owner callback is optional, so nothing is reported when it is empty.
    if (m_hOwner)
        m_hOwner(WM_TAVRO_NOTICE_CLOSED, 1, 0);
    CDialogBase::OnOK();
}

void CUpgradeRequestDlg::OnOK() { OnConfirm(); }

// Escape closes it like the close box: a notice merely hidden would stay held, and no later notice
// could open.
void CUpgradeRequestDlg::OnCancel() { OnClose(); }

void CUpgradeRequestDlg::OnClose()
{
    // The dialog is hidden at once, and deleteLater defers destruction to the event loop, so this
    // call's own frame is not freed under it.
    hide();
    PostNcDestroy();
}

void CUpgradeRequestDlg::PostNcDestroy()
{
    if (m_hOwner)
        m_hOwner(WM_TAVRO_NOTICE_CLOSED, 0, 0);
    deleteLater();
}
