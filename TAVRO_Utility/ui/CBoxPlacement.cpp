#include "ui/CBoxPlacement.h"

#include <QApplication>
#include <QMargins>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

namespace {

const char kBoxProperty[] = "tavroBox";
// Where Place put a box's frame. Until the window manager has framed and placed a box just mapped,
// what Qt reports of its place may lag behind; a box opened meanwhile keeps clear of where the first
// is going as well.
const char kPlacedProperty[] = "tavroBoxPlaced";
// Set on a box placed before any frame was known, until the window manager has framed it.
const char kUnframedProperty[] = "tavroBoxUnframed";
constexpr int kGap = 8;

QRect ScreenArea(const QWidget* pBox)
{
    const QScreen* pScreen = pBox->screen() ? pBox->screen() : QGuiApplication::primaryScreen();
    return pScreen ? pScreen->availableGeometry() : QRect();
}

// A window's frame as the window system has it now; null before the window manager has framed it.
// QWidget's own copy is brought up to date only when the window moves or is resized, which a window
// framed where it asked to be never is.
QMargins KnownFrame(const QWidget* pWindow)
{
    const QWindow* pHandle = pWindow->windowHandle();
    return pHandle ? pHandle->frameMargins() : QMargins();
}

// The frame a box has, or will get once the window manager frames it: as its parent window's, or as
// any other window's of the program, which the window manager frames alike; null while it has framed
// none of them.
QMargins FrameMargins(const QWidget* pBox)
{
    QMargins margins = KnownFrame(pBox);
    if (margins.isNull() && pBox->parentWidget())
        margins = KnownFrame(pBox->parentWidget()->window());
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (margins.isNull() && w->isVisible())
            margins = KnownFrame(w);
    return margins;
}

// A box's outer rectangle.
QRect Outer(const QWidget* pBox) { return pBox->geometry().marginsAdded(FrameMargins(pBox)); }

// A box placed while no frame was known is placed once more when it is framed: its frame may reach
// over a box beside it, and the boxes placed beside it meanwhile took its frame for nothing.
class CPlaceWhenFramed : public QObject
{
public:
    explicit CPlaceWhenFramed(QWidget* pBox) : QObject(pBox), m_pBox(pBox) {}

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        // The window manager frames a window before it maps it, and Qt learns of the frame first.
        if (pEvent->type() == QEvent::Expose && m_pBox->windowHandle() && m_pBox->windowHandle()->isExposed()) {
            pWatched->removeEventFilter(this);
            deleteLater();
            m_pBox->setProperty(kUnframedProperty, false);
            if (!KnownFrame(m_pBox).isNull())
                CBoxPlacement::Place(m_pBox);
        }
        return false;
    }

private:
    QWidget* m_pBox;
};

void PlaceAgainWhenFramed(QWidget* pBox)
{
    QWindow* pHandle = pBox->windowHandle();
    if (!pHandle || pBox->property(kUnframedProperty).toBool())
        return;
    pBox->setProperty(kUnframedProperty, true);
    pHandle->installEventFilter(new CPlaceWhenFramed(pBox));
}

bool IsAncestor(const QWidget* pWindow, const QWidget* pBox)
{
    for (const QWidget* p = pBox->parentWidget(); p; p = p->parentWidget())
        if (p->window() == pWindow)
            return true;
    return false;
}

// A rectangle moved onto the area as far as it fits.
QRect Inside(QRect r, const QRect& area)
{
    if (area.isEmpty())
        return r;
    r.moveLeft(std::max(area.left(), std::min(r.left(), area.right() + 1 - r.width())));
    r.moveTop(std::max(area.top(), std::min(r.top(), area.bottom() + 1 - r.height())));
    return r;
}

void MoveFrameTo(QWidget* pBox, const QRect& frame, const QMargins& margins)
{
    pBox->setProperty(kPlacedProperty, frame);
    const QPoint client = frame.topLeft() + QPoint(margins.left(), margins.top());
    // move() places the frame Qt knows of, which is none until the window manager has framed the
    // box: the client area would take the frame's place and the title bar cover the box above.
    const QPoint knownFrame = pBox->geometry().topLeft() - pBox->pos();
    if (client != pBox->geometry().topLeft())
        pBox->move(client - knownFrame);
}

}  // namespace

void CBoxPlacement::MarkAsBox(QWidget* pWindow) { pWindow->setProperty(kBoxProperty, true); }

bool CBoxPlacement::IsBox(const QWidget* pWindow)
{
    return qobject_cast<const QMessageBox*>(pWindow) || pWindow->property(kBoxProperty).toBool();
}

void CBoxPlacement::Place(QWidget* pBox)
{
    const QMargins margins = FrameMargins(pBox);
    if (margins.isNull())
        PlaceAgainWhenFramed(pBox);
    const QRect usual = pBox->geometry().marginsAdded(margins);
    const QRect area = ScreenArea(pBox);

    std::vector<QRect> others;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w == pBox || !w->isVisible() || !IsBox(w) || IsAncestor(w, pBox))
            continue;
        others.push_back(Outer(w));
        const QRect placed = w->property(kPlacedProperty).toRect();
        if (!placed.isEmpty() && placed != others.back())
            others.push_back(placed);
    }
    auto clear = [&](const QRect& r) {
        return std::none_of(others.begin(), others.end(), [&](const QRect& o) { return o.adjusted(-1, -1, 1, 1).intersects(r); });
    };

    // The usual place, else beside one of the open boxes, whichever is nearest the usual place.
    std::vector<QRect> candidates{Inside(usual, area)};
    for (const QRect& o : others) {
        candidates.push_back(Inside(usual.translated(0, o.bottom() + kGap - usual.top()), area));
        candidates.push_back(Inside(usual.translated(0, o.top() - kGap - usual.bottom()), area));
        candidates.push_back(Inside(usual.translated(o.right() + kGap - usual.left(), 0), area));
        candidates.push_back(Inside(usual.translated(o.left() - kGap - usual.right(), 0), area));
    }
    auto distance = [&](const QRect& r) { return (r.topLeft() - usual.topLeft()).manhattanLength(); };
    const QRect* pBest = nullptr;
    for (const QRect& c : candidates)
        if (clear(c) && (!pBest || distance(c) < distance(*pBest)))
            pBest = &c;
    if (pBest) {
        MoveFrameTo(pBox, *pBest, margins);
        return;
    }
    // No room beside them: cascaded below the title bars of those open, so that their texts show.
    QRect cascade = usual;
    for (const QRect& o : others)
        cascade.moveTop(std::max(cascade.top(), o.top() + margins.top() + pBox->fontMetrics().height() * 3));
    MoveFrameTo(pBox, Inside(cascade, area), margins);
}

void CBoxPlacement::KeepOnScreen(QWidget* pBox)
{
    const QRect frame = pBox->frameGeometry();
    const QRect moved = Inside(frame, ScreenArea(pBox));
    if (moved != frame)
        pBox->move(moved.topLeft());
}
