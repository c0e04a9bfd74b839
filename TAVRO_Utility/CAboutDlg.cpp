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

    auto* pIcon = new QLabel(this);
    pIcon->setPixmap(QIcon(QStringLiteral(":/tavro/icon_128.svg")).pixmap(Units().X(21), Units().Y(20)));
    Place(pIcon, 14, 14, 21, 20);

    auto* pVersion = new QLabel(QStringLiteral("TAVRO_Utility, 버전 2.2"), this);
    pVersion->setTextFormat(Qt::PlainText);
    RegisterControl(IDC_ABOUT_VERSION, pVersion);
    Place(pVersion, 42, 14, 114, 8);

    auto* pNotice = new QLabel(QStringLiteral("Copyright (C) TAVRO"), this);
    pNotice->setTextFormat(Qt::PlainText);
    RegisterControl(IDC_ABOUT_NOTICE, pNotice);
    Place(pNotice, 42, 26, 114, 8);

    auto* pOk = new QPushButton(QStringLiteral("확인"), this);
    pOk->setDefault(true);
    ConnectCommand(pOk, IDOK);
    Place(pOk, 113, 41, 50, 14);
}

bool CAboutDlg::OnInitDialog()
{
    setWindowTitle(m_strCaption);
    SetDlgItemText(IDC_ABOUT_VERSION, m_strVersionText);
    return true;
}
