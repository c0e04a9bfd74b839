/*
 * Runs the upgrade dialog of one gamepad slot, with the upgrade state kept in m_Progress. Each
 * event (Start, a library state or percent, a refusal, the gamepad leaving) first updates
 * m_Progress. ShowProgress then derives the status text, bar value and button states from it.
 * LoadTexts must fill the texts before the dialog is shown, because OnInitDialog applies them and
 * ShowProgress picks from them. Start posts WM_TAVRO_UPGRADE_START with the slot number to the
 * parent window.
 */
#include "CUpgradeDlg.h"

#include "CTextTable.h"
#include "DialogLayout.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

// For example, Status and ":" give "Status:" in English.
std::wstring WithSuffix(const CTextTable& table, TextId eId, const wchar_t* pszSuffix)
{
    return table.GetText(eId) + pszSuffix;
}

} // namespace

CUpgradeDlg::CUpgradeDlg(QWidget* pParent) : CDialogBase(pParent, 8)
{
    setWindowTitle(QStringLiteral("Upgrade Gamepad"));
    // No close box: Exit, or Escape, end it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetDialogSize(UpgradeLayout::kClient);

    // These English captions are replaced by the loaded texts in SetTexts, from OnInitDialog.
    m_pStatusLabel = AddText(IDC_STATUS_LABEL, QStringLiteral("Status:"), UpgradeLayout::kStatusLabel);
    m_pStatus = AddText(IDC_STATUS, QString(), UpgradeLayout::kStatus);
    m_ctrlProgress = AddControl(IDC_PROGRESS, new QProgressBar(this), UpgradeLayout::kProgress);
    // The bar shows a percentage from 0 to 100, without a text.
    m_ctrlProgress->setRange(0, 100);
    m_ctrlProgress->setValue(0);
    m_ctrlProgress->setTextVisible(false);
    m_pStart = AddButton(IDC_START_UPGRADE, QStringLiteral("Start Upgrade"), UpgradeLayout::kStart);
    // With auto-default off here and Exit as the default, Enter goes to Exit and so to OnOK.
    m_pStart->setAutoDefault(false);
    m_pExit = AddButton(IDOK, QStringLiteral("Exit"), UpgradeLayout::kExit);
    m_pExit->setDefault(true);

    MapCommand(IDC_START_UPGRADE, [this] { OnStartUpgrade(); });
    // The close message goes straight to the base OnOK, so it closes the dialog even while Exit is
    // disabled.
    MapMessage(WM_TAVRO_UPGRADE_CLOSE, [this](uintptr_t, intptr_t) {
        OnUpgradeClose();
        return intptr_t{0};
    });
}

CUpgradeDlg::~CUpgradeDlg() = default;

void CUpgradeDlg::LoadTexts(const CTextTable& table)
{
    m_strReadyText = table.GetText(TextId::UpgradeReady);
    m_strStatusLabel = WithSuffix(table, TextId::Status, L":");
    m_strExitText = table.GetText(TextId::Exit);
    m_strStartText = WithSuffix(table, TextId::StartUpgrading, L"!");
    m_strDownloadedText = WithSuffix(table, TextId::FirmwareDownloaded, L"!");
    m_strSuccessText = WithSuffix(table, TextId::UpgradeSuccess, L"!");
    m_strFailText = WithSuffix(table, TextId::UpgradeFail, L"!");
    m_strDownloadingText = WithSuffix(table, TextId::DownloadingFirmware, L"!");
    m_strUpgradingText = WithSuffix(table, TextId::FirmwareDownloadedUpgrading, L"!");
}

bool CUpgradeDlg::OnInitDialog()
{
    m_ctrlProgress->setRange(0, 100);
    // The Start button keeps a font of its own, made from the dialog's.
    m_pStart->setFont(font());
    SetTexts();
    // Cleared so that ShowProgress sets the status only from m_Progress.
    m_strStatus.clear();
    ShowProgress();
    return true;
}

void CUpgradeDlg::SetTexts()
{
    SetDlgItemText(IDC_STATUS_LABEL, QString::fromStdWString(m_strStatusLabel));
    SetDlgItemText(IDOK, QString::fromStdWString(m_strExitText));
    SetDlgItemText(IDC_START_UPGRADE, QString::fromStdWString(m_strStartText));
}

void CUpgradeDlg::ShowProgress()
{
    // Each status maps to one preloaded text; these are empty if LoadTexts was never called.
    switch (m_Progress.GetStatus()) {
    case CUpgradeProgress::STATUS_EMPTY: m_strStatus.clear(); break;
    case CUpgradeProgress::STATUS_READY: m_strStatus = m_strReadyText; break;
    case CUpgradeProgress::STATUS_START: m_strStatus = m_strStartText; break;
    case CUpgradeProgress::STATUS_DOWNLOADING: m_strStatus = m_strDownloadingText; break;
    case CUpgradeProgress::STATUS_UPGRADING: m_strStatus = m_strUpgradingText; break;
    case CUpgradeProgress::STATUS_DOWNLOADED: m_strStatus = m_strDownloadedText; break;
    case CUpgradeProgress::STATUS_SUCCESS: m_strStatus = m_strSuccessText; break;
    case CUpgradeProgress::STATUS_FAIL: m_strStatus = m_strFailText; break;
    }
    // Cached copies of what m_Progress holds, read through IsStarted and GetState.
    m_bStarted = m_Progress.IsStarted();
    m_iState = m_Progress.GetState();
    m_pStatus->setText(QString::fromStdWString(m_strStatus));
    m_ctrlProgress->setValue(m_Progress.GetPercent());
    m_pStart->setEnabled(m_Progress.IsStartEnabled());
    m_pExit->setEnabled(m_Progress.IsExitEnabled());
}

void CUpgradeDlg::OnStartUpgrade()
{
    // A start that m_Progress refuses changes nothing and posts nothing.
    if (!m_Progress.Start())
        return;
    ShowProgress();
    // The message carries 1 and the slot number; a parent that is not a CDialogBase receives
    // nothing.
    if (auto* pParent = dynamic_cast<CDialogBase*>(parentWidget()))
        pParent->PostMessage(WM_TAVRO_UPGRADE_START, 1, m_ucGamepad);
}

void CUpgradeDlg::SetUpgradeState(int iState)
{
    // m_Progress decides what the state means for the texts and buttons.
    m_Progress.SetUpgradeState(iState);
    ShowProgress();
}

void CUpgradeDlg::SetUpgradePercent(int iPercent)
{
    m_Progress.SetUpgradePercent(iPercent);
    ShowProgress();
}

void CUpgradeDlg::RefuseStart()
{
    m_Progress.Refuse();
    ShowProgress();
}

void CUpgradeDlg::OnGamepadLeft()
{
    // Stays true for the rest of the dialog's life.
    m_bGamepadGone = true;
    m_Progress.End();
    ShowProgress();
}

int CUpgradeDlg::ProgressValue() const { return m_ctrlProgress->value(); }

// Sets the button directly; the next ShowProgress sets it again from m_Progress.
void CUpgradeDlg::EnableExit() { m_pExit->setEnabled(true); }

void CUpgradeDlg::OnUpgradeClose() { CDialogBase::OnOK(); }

void CUpgradeDlg::OnOK()
{
    // Enter reaches OnOK even while Exit is disabled; only an enabled Exit ends the dialog.
    if (m_pExit->isEnabled())
        CDialogBase::OnOK();
}
