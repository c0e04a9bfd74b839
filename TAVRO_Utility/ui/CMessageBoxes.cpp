#include "ui/CMessageBoxes.h"

#include "ui/WindowMessages.h"

#include <QMessageBox>

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_boxesLock;
std::shared_ptr<IMessageBoxes>& Boxes()
{
    static std::shared_ptr<IMessageBoxes> spBoxes = std::make_shared<CQtMessageBoxes>();
    return spBoxes;
}

std::shared_ptr<IMessageBoxes> CurrentBoxes()
{
    std::lock_guard<std::mutex> guard(g_boxesLock);
    return Boxes();
}

QString BoxTitle(const QString& strTitle) { return strTitle.isEmpty() ? QStringLiteral("TAVRO Utility") : strTitle; }
}

int CQtMessageBoxes::Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType)
{
    QMessageBox box(pParent);
    m_Open.push_back(&box);
    struct OpenGuard
    {
        std::vector<QMessageBox*>& open;
        QMessageBox* pBox;
        ~OpenGuard() { open.erase(std::remove(open.begin(), open.end(), pBox), open.end()); }
    } guard{m_Open, &box};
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

bool CQtMessageBoxes::SetOpenText(const QString& strTitle, const QString& strText)
{
    for (auto it = m_Open.rbegin(); it != m_Open.rend(); ++it) {
        if ((*it)->windowTitle() != strTitle)
            continue;
        (*it)->setText(strText);
        (*it)->adjustSize();
        return true;
    }
    return false;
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
    return CurrentBoxes()->Show(pParent, strText, BoxTitle(strTitle), uType);
}

bool SetOpenMessageBoxText(const QString& strTitle, const QString& strText)
{
    return CurrentBoxes()->SetOpenText(BoxTitle(strTitle), strText);
}
