// Modal dialog that runs a firmware upgrade of one gamepad and shows its progress.
#ifndef TAVRO_CUPGRADEDLG_H
#define TAVRO_CUPGRADEDLG_H

#include "CUpgradeProgress.h"
#include "ui/CDialogBase.h"

#include <string>

class CTextTable;
class QLabel;
class QProgressBar;
class QPushButton;

class CUpgradeDlg : public CDialogBase
{
public:
    enum : int {
        IDD = 137,
        IDC_STATUS_LABEL = 1006,
        IDC_STATUS = 1039,
        IDC_PROGRESS = 1037,
        IDC_START_UPGRADE = 1040,
    };

    // The parent is the main window: it receives WM_TAVRO_UPGRADE_START.
    explicit CUpgradeDlg(QWidget* pParent);
    ~CUpgradeDlg() override;

    // The image file to send, its bytes as the file system takes them (not always UTF-8).
    void SetImagePath(const std::string& strPath) { m_strImagePath = strPath; }
    std::string GetImagePath() const { return m_strImagePath; }
    void SetGamepad(unsigned char ucGamepad) { m_ucGamepad = ucGamepad; }
    // The slot being upgraded: upgrade events of other slots are not for this dialog.
    unsigned char GetGamepad() const { return m_ucGamepad; }

    // Fills the nine texts from the text table, in the table's language.
    void LoadTexts(const CTextTable& table);

    // Library events of this dialog's slot, forwarded by the main window.
    void SetUpgradeState(int iState);
    void SetUpgradePercent(int iPercent);

    // The library would refuse this start (a transfer to the gamepad is under way): nothing was
    // started, and the dialog says so instead of following the other transfer.
    void RefuseStart();
    // The gamepad the dialog was opened for has gone: nothing more is started or followed for the
    // gamepad that takes the slot next.
    void OnGamepadLeft();
    bool IsGamepadGone() const { return m_bGamepadGone; }

    void OnStartUpgrade();
    void OnUpgradeClose();
    void EnableExit();
    void SetTexts();

    // What the dialog shows (tests read it).
    const std::wstring& StatusText() const { return m_strStatus; }
    int ProgressValue() const;
    int GetState() const { return m_iState; }
    bool IsStarted() const { return m_bStarted; }

    // The nine texts, set by the creator before the dialog is shown.
    std::wstring m_strReadyText;
    std::wstring m_strStatusLabel;
    std::wstring m_strExitText;
    std::wstring m_strStartText;
    std::wstring m_strDownloadingText;
    std::wstring m_strUpgradingText;
    std::wstring m_strDownloadedText;
    std::wstring m_strSuccessText;
    std::wstring m_strFailText;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void ShowProgress();

    bool m_bStarted = false;
    bool m_bGamepadGone = false;
    unsigned char m_ucGamepad = 0;
    std::wstring m_strStatus;
    std::string m_strImagePath;
    QProgressBar* m_ctrlProgress = nullptr;
    int m_iState = UPGRADE_STATUS_START;
    CUpgradeProgress m_Progress;
    QLabel* m_pStatusLabel = nullptr;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pExit = nullptr;
};

#endif
