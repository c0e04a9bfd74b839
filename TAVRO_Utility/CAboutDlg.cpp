/*
 * Builds the About box in dialog units: an icon label, two text lines and a default OK button.
 * OnInitDialog then fills in the title and version line from the strings the caller assigned.
 */
#include "CAboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

constexpr int IDC_ABOUT_VERSION = 1001;
constexpr int IDC_ABOUT_NOTICE = 1002;

CAboutDlg::CAboutDlg(QWidget* pParent) : CDialogBase(pParent, 9)
{
    setWindowTitle(QStringLiteral("TAVRO_Utility 정보"));
    SetDialogSize(170, 62);

    auto* pIcon = AddControl(0, new QLabel(this), 14, 14, 21, 20);
    // The pixmap is rendered at the label's own 21x20 dialog-unit size, so it is not scaled
    // afterwards.
    pIcon->setPixmap(QIcon(QStringLiteral(":/tavro/icon_128.svg")).pixmap(Units().X(21), Units().Y(20)));
    AddText(IDC_ABOUT_VERSION, QStringLiteral("TAVRO_Utility, 버전 2.2"), 42, 14, 114, 8);
    AddText(IDC_ABOUT_NOTICE, QStringLiteral("Copyright (C) TAVRO"), 42, 26, 114, 8);
    AddButton(IDOK, QStringLiteral("확인"), 113, 41, 50, 14)->setDefault(true);
}

bool CAboutDlg::OnInitDialog()
{
    // These calls overwrite the constructor's title and version text with the caller's strings.
    // The title is replaced even when m_strCaption was left empty.
    setWindowTitle(m_strCaption);
    SetDlgItemText(IDC_ABOUT_VERSION, m_strVersionText);
    return true;
}
