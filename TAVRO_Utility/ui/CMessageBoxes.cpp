#include "ui/CMessageBoxes.h"

#include "ui/WindowMessages.h"

#include <QMessageBox>

#include <mutex>

namespace {
std::mutex g_boxesLock;
std::shared_ptr<IMessageBoxes>& Boxes()
{
    static std::shared_ptr<IMessageBoxes> spBoxes = std::make_shared<CQtMessageBoxes>();
    return spBoxes;
}
}

int CQtMessageBoxes::Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType)
{
    QMessageBox box(pParent);
    box.setTextFormat(Qt::PlainText);
    box.setText(strText);
    box.setWindowTitle(strTitle);
    switch (uType & 0xF0) {
    case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    if ((uType & 0x0F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    if ((uType & 0x0F) == MB_OKCANCEL) {
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> spBoxes)
{
    if (!spBoxes)
        spBoxes = std::make_shared<CQtMessageBoxes>();
    std::lock_guard<std::mutex> guard(g_boxesLock);
    Boxes().swap(spBoxes);
    return spBoxes;
}

int ShowMessageBox(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType)
{
    std::shared_ptr<IMessageBoxes> spBoxes;
    {
        std::lock_guard<std::mutex> guard(g_boxesLock);
        spBoxes = Boxes();
    }
    return spBoxes->Show(pParent, strText, strTitle.isEmpty() ? QStringLiteral("TAVRO Utility") : strTitle, uType);
}
