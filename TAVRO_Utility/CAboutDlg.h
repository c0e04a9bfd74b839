#pragma once

#include "ui/CDialogBase.h"

#include <QString>

// The About box: the program's icon, name and version.
class CAboutDlg : public CDialogBase
{
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);

    // Filled by the caller before DoModal.
    QString m_strVersionText;
    QString m_strCaption;

protected:
    bool OnInitDialog() override;
};
