/*
 * Routes message boxes through a replaceable IMessageBoxes held in a mutex-guarded shared_ptr. The
 * two free functions copy the current implementation under the lock and call it after releasing
 * the lock. A box may then run a nested loop that swaps implementations or opens another box. The
 * Qt implementation runs a modal QMessageBox that places itself when it is shown and draws its
 * icon from resource SVGs. It lists each open box for as long as its Show runs, which lets
 * SetOpenText find one by title.
 */
#include "ui/CMessageBoxes.h"

#include "ui/CBoxPlacement.h"
#include "ui/WindowMessages.h"

#include <QIcon>
#include <QMessageBox>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_boxesLock;
std::shared_ptr<IMessageBoxes>& Boxes()
{
    // The Qt boxes are created on first use and stay in place until SetMessageBoxes swaps them.
    static std::shared_ptr<IMessageBoxes> spBoxes = std::make_shared<CQtMessageBoxes>();
    return spBoxes;
}

// The returned copy keeps the implementation alive while its Show runs, even if another call swaps
// it out meanwhile.
std::shared_ptr<IMessageBoxes> CurrentBoxes()
{
    std::lock_guard<std::mutex> guard(g_boxesLock);
    return Boxes();
}

QString BoxTitle(const QString& strTitle) { return strTitle.isEmpty() ? QStringLiteral("TAVRO Utility") : strTitle; }

// Placed once its size is known, before it is mapped.
class CPlacedMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* pEvent) override
    {
        QMessageBox::showEvent(pEvent);
        // Only a show requested by the program places the box; a show that comes from the window
        // system does not.
        if (!pEvent->spontaneous())
            CBoxPlacement::Place(this);
    }
};

// The style's box icons are small bitmaps, blurred on a dense screen: drawn from pictures of our own.
void SetBoxIcon(QMessageBox& box, unsigned uType)
{
    QMessageBox::Icon eIcon = QMessageBox::NoIcon;
    const char* pszPicture = nullptr;
    // The low four bits choose the buttons and the next four the icon. An icon code not listed
    // here leaves the box without one.
    switch (uType & 0xF0) {
    case MB_ICONERROR: eIcon = QMessageBox::Critical; pszPicture = ":/boxes/critical.svg"; break;
    case MB_ICONQUESTION: eIcon = QMessageBox::Question; pszPicture = ":/boxes/question.svg"; break;
    case MB_ICONWARNING: eIcon = QMessageBox::Warning; pszPicture = ":/boxes/warning.svg"; break;
    case MB_ICONINFORMATION: eIcon = QMessageBox::Information; pszPicture = ":/boxes/information.svg"; break;
    default: return;
    }
    box.setIcon(eIcon);
    const QIcon picture(QString::fromLatin1(pszPicture));
    // When the picture is missing, the style's icon chosen by setIcon stays.
    if (picture.isNull())
        return;
    const int iSize = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    // Renders at the pixel ratio of the parent's window, or of the box when it has no parent.
    const QWidget* pScreenOf = box.parentWidget() ? box.parentWidget()->window() : &box;
    box.setIconPixmap(picture.pixmap(QSize(iSize, iSize), pScreenOf->devicePixelRatioF()));
}
}

int CQtMessageBoxes::Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType)
{
    CPlacedMessageBox box(pParent);
    m_Open.push_back(&box);
    struct OpenGuard
    {
        std::vector<QMessageBox*>& open;
        QMessageBox* pBox;
        // Runs on every return. It is destroyed before the box, so m_Open never holds a pointer to
        // a destroyed box.
        ~OpenGuard() { open.erase(std::remove(open.begin(), open.end(), pBox), open.end()); }
    } guard{m_Open, &box};
    box.setTextFormat(Qt::PlainText);
    box.setText(strText);
    box.setWindowTitle(strTitle);
    SetBoxIcon(box, uType);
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
    // Any other button code shows a single OK and always answers IDOK.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

bool CQtMessageBoxes::SetOpenText(const QString& strTitle, const QString& strText)
{
    // Searches from the innermost box outward, so with nested boxes of one title the latest is
    // changed.
    for (auto it = m_Open.rbegin(); it != m_Open.rend(); ++it) {
        if ((*it)->windowTitle() != strTitle)
            continue;
        (*it)->setText(strText);
        (*it)->adjustSize();
        // New text can grow the box, so it is resized and then kept on the screen.
        CBoxPlacement::KeepOnScreen(*it);
        return true;
    }
    return false;
}

std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> spBoxes)
{
    if (!spBoxes)
        spBoxes = std::make_shared<CQtMessageBoxes>();
    std::lock_guard<std::mutex> guard(g_boxesLock);
    // After the swap, spBoxes holds the previous implementation, which is returned.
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
