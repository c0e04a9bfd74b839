// Modeless notice that a gamepad's firmware is older than its model needs.
#ifndef TAVRO_CUPGRADEREQUESTDLG_H
#define TAVRO_CUPGRADEREQUESTDLG_H

#include "ui/CDialogBase.h"

#include <string>

class QLabel;

// The creator sets m_strMessage and m_hOwner, then shows it with show(). OK posts
// WM_TAVRO_NOTICE_CLOSED (1, 0) and hides it, and the owner deletes it; the close box and Escape
// post (0, 0) and the notice deletes itself, so the owner must only forget it then (a QPointer
// held by the owner also clears itself).
class CUpgradeRequestDlg : public CDialogBase
{
public:
    enum : int { IDD = 152, IDC_MESSAGE = 1056 };

    explicit CUpgradeRequestDlg(QWidget* pParent);
    ~CUpgradeRequestDlg() override;

    void OnConfirm();

    // The notice text; shown as plain text.
    std::wstring m_strMessage;
    // Receives WM_TAVRO_NOTICE_CLOSED.
    MessagePoster m_hOwner;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    void OnClose() override;

private:
    void PostNcDestroy();

    QLabel* m_pMessage = nullptr;
};

#endif
