/*
 * Faults walks a shown window and returns one text for each layout rule it breaks, each text
 * prefixed with the window title. CheckTree recurses through the visible child widgets. Every
 * child must lie inside its parent, and siblings may overlap only where a control sits in a group
 * box's content area. Pictures a caller reports as drawn must stay inside the widget and clear of
 * its children. Texts are checked by painting them into an offscreen image the way the widget
 * would, then comparing the ink found with the room the style gives. Focus frames are checked
 * last, by grabbing each focusable control with and without keyboard focus.
 */
#include "LayoutRules.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QWidget>

#include <algorithm>

namespace LayoutRules {

namespace {

// Formats a rectangle as "(x,y wxh)": a 30 by 40 rect at (10,20) gives "(10,20 30x40)".
QString RectText(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Builds the name used in fault texts from the class name, then '#' and the object name when set,
// then the label, button or group title in quotes, then the geometry in parent coordinates. For
// example: QPushButton#ok "OK" (10,20 80x24).
QString Describe(const QWidget* w)
{
    QString strText;
    if (auto* pLabel = qobject_cast<const QLabel*>(w))
        strText = pLabel->text();
    else if (auto* pButton = qobject_cast<const QAbstractButton*>(w))
        strText = pButton->text();
    else if (auto* pGroup = qobject_cast<const QGroupBox*>(w))
        strText = pGroup->title();
    QString strName = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        strName += QLatin1Char('#') + w->objectName();
    if (!strText.isEmpty())
        strName += QStringLiteral(" \"%1\"").arg(strText);
    return strName + QLatin1Char(' ') + RectText(w->geometry());
}

// Keeps only direct children that are shown and are not separate windows. A dialog parented to w
// is therefore neither checked as part of w's layout nor recursed into from here.
std::vector<const QWidget*> VisibleChildren(const QWidget* w)
{
    std::vector<const QWidget*> children;
    for (const QObject* pObject : w->children()) {
        auto* pChild = qobject_cast<const QWidget*>(pObject);
        if (pChild && !pChild->isWindow() && pChild->isVisible())
            children.push_back(pChild);
    }
    return children;
}

// Copies the group box's title, alignment and flatness into the option so subControlRect sees the
// box as it is. The label part is requested only when there is a title.
QStyleOptionGroupBox GroupOption(const QGroupBox* g)
{
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.lineWidth = 1;
    opt.textAlignment = g->alignment();
    opt.subControls = QStyle::SC_GroupBoxFrame | (g->title().isEmpty() ? QStyle::SC_None : QStyle::SC_GroupBoxLabel);
    if (g->isFlat())
        opt.features |= QStyleOptionFrame::Flat;
    return opt;
}

// The rectangle comes back in the group box's own coordinates. Callers comparing it with siblings
// translate it by the box's position.
QRect GroupPart(const QGroupBox* g, QStyle::SubControl part)
{
    const QStyleOptionGroupBox opt = GroupOption(g);
    return g->style()->subControlRect(QStyle::CC_GroupBox, &opt, part, g);
}

// A control inside a group box lies where the style gives the box's controls room: inside the
// frame, off its lines, below the title.
bool InsideGroup(const QGroupBox* g, const QRect& rControl)
{
    // The control is a sibling laid over the box rather than a child, so the contents rect is
    // first moved into the parent's coordinates.
    return GroupPart(g, QStyle::SC_GroupBoxContents).translated(g->pos()).contains(rControl);
}

// Two siblings fit when they do not intersect, or when one is a group box whose content area holds
// the whole of the other. Any other overlap is a fault.
bool SiblingsFit(const QWidget* a, const QWidget* b)
{
    const QRect ra = a->geometry();
    const QRect rb = b->geometry();
    if (!ra.intersects(rb))
        return true;
    auto* ga = qobject_cast<const QGroupBox*>(a);
    auto* gb = qobject_cast<const QGroupBox*>(b);
    if (ga && InsideGroup(ga, rb))
        return true;
    if (gb && InsideGroup(gb, ra))
        return true;
    return false;
}

// Where a text's ink lands when it is drawn into box as a widget draws it: with its fallback fonts
// (Korean), its decorations (underline) and its alignment. Faint edge pixels do not count.
QRect TextInk(const QFont& font, const QString& strText, const QRect& box, int iFlags)
{
    // The 64-pixel margin lets ink that spills out of the box, up to that far, still land in the
    // image so it can be measured.
    constexpr int kMargin = 64;
    QImage image(box.size() + QSize(2 * kMargin, 2 * kMargin), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Widgets clip their text to the box; this is what would be cut off.
        painter.drawText(QRect(QPoint(kMargin, kMargin), box.size()), iFlags | Qt::TextDontClip, strText);
    }
    QRect ink;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* pLine = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(pLine[x]) >= 96)
                ink |= QRect(x, y, 1, 1);
    }
    // Moves the ink from image coordinates back into the coordinates box is given in. With the box
    // at (10,20), an image pixel at (70,90) lands at (70-64+10, 90-64+20) = (16,46).
    return ink.translated(box.topLeft() - QPoint(kMargin, kMargin));
}

// The widget's text, drawn into box, leaves its ink inside room.
void CheckText(const QWidget* w, const QString& strText, const QRect& box, int iFlags, const QRect& room,
               std::vector<QString>& faults)
{
    const QRect ink = TextInk(w->font(), strText, box, iFlags);
    // box is where the text is laid out and room is where its ink may go. They differ for group
    // titles, which may spread over the whole box, and for check, radio and combo texts, whose
    // room is clipped to the widget.
    if (!room.contains(ink))
        faults.push_back(QStringLiteral("\"%1\": ink %2 leaves %3 in %4").arg(strText, RectText(ink), RectText(room), Describe(w)));
}

// A picture of this size, centred in room (a widget's own coordinates), is drawn whole.
void CheckPicture(const QWidget* w, const QSize& picture, const QRect& room, std::vector<QString>& faults)
{
    // Example: a 32x32 picture in a 24x24 room at (0,0) is centred at (11,11). Its left edge lands
    // at -4, so it is reported as cut off.
    QRect drawn(QPoint(0, 0), picture);
    drawn.moveCenter(room.center());
    if (!room.contains(drawn))
        faults.push_back(QStringLiteral("picture %1x%2 cut off in %3").arg(picture.width()).arg(picture.height()).arg(Describe(w)));
}

// A picture with fewer pixels than the screen gives it is drawn scaled up, blurred.
void CheckSharp(const QWidget* w, qreal dPictureRatio, std::vector<QString>& faults)
{
    // The 0.01 allows for rounding in the ratios: a picture at 1.0 on a 2.0 screen is a fault, one
    // at 1.995 is not.
    if (dPictureRatio + 0.01 < w->devicePixelRatioF())
        faults.push_back(QStringLiteral("picture of %1 pixels per point, the screen has %2, in %3")
                             .arg(dPictureRatio)
                             .arg(w->devicePixelRatioF())
                             .arg(Describe(w)));
}

void CheckLabel(const QLabel* l, std::vector<QString>& faults)
{
    const QRect cr = l->contentsRect();
    // A label with a pixmap is checked only as a picture. With scaled contents the pixmap is
    // stretched to the contents rect, so only its sharpness is checked.
    if (!l->pixmap().isNull()) {
        CheckSharp(l, l->pixmap().devicePixelRatio(), faults);
        if (!l->hasScaledContents())
            CheckPicture(l, l->pixmap().deviceIndependentSize().toSize(), cr, faults);
        return;
    }
    if (!l->text().isEmpty())
        CheckText(l, l->text(), cr, static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0), cr, faults);
}

void CheckPushButton(const QPushButton* b, std::vector<QString>& faults)
{
    // The option carries the button's text, icon, flatness and default state, so
    // SE_PushButtonContents is computed for this button as it is.
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (b->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (b->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    if (!b->icon().isNull()) {
        // The icon must fit whole when centred in the whole button. Its sharpness is read from the
        // pixmap the icon yields at the button's pixel ratio.
        CheckPicture(b, b->icon().actualSize(b->iconSize()), b->rect(), faults);
        CheckSharp(b, b->icon().pixmap(b->iconSize(), b->devicePixelRatioF()).devicePixelRatio(), faults);
    }
    if (b->text().isEmpty())
        return;
    const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    // TextShowMnemonic lays the text out as the button draws it, with an '&' marker shown as an
    // underline rather than as a character.
    CheckText(b, b->text(), contents, Qt::AlignCenter | Qt::TextShowMnemonic, contents, faults);
}

void CheckIndicatorButton(const QAbstractButton* b, bool bRadio, std::vector<QString>& faults)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect indicator =
        b->style()->subElementRect(bRadio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
    // The indicator must lie whole inside the button.
    if (!b->rect().contains(indicator))
        faults.push_back(QStringLiteral("indicator %1 cut off in %2").arg(RectText(indicator)).arg(Describe(b)));
    const QRect contents =
        b->style()->subElementRect(bRadio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
    // The room is the contents rect clipped to the widget, so text running past the widget's edge
    // is reported even where the style's contents rect reaches further.
    CheckText(b, b->text(), contents, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
              contents.intersected(b->rect()), faults);
}

void CheckComboBox(const QComboBox* c, std::vector<QString>& faults)
{
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    // Every item is checked against the edit field, not just the current one, so whichever item
    // gets selected must fit.
    for (int i = 0; i < c->count(); ++i)
        CheckText(c, c->itemText(i), field, Qt::AlignLeft | Qt::AlignVCenter, field.intersected(c->rect()), faults);
}

void CheckGroupTitle(const QGroupBox* g, std::vector<QString>& faults)
{
    if (g->title().isEmpty())
        return;
    const QRect label = GroupPart(g, QStyle::SC_GroupBoxLabel);
    // The title is laid out in the label rect the style gives, but its ink may spread anywhere in
    // the group box before it counts as cut off.
    CheckText(g, g->title(), label, Qt::AlignCenter | Qt::TextShowMnemonic, g->rect(), faults);
}

// A length given in pixels at 96 DPI, in the widget's pixels at its density.
int Scaled(const QWidget* w, int iPixelsAt96)
{
    // Rounds to the nearest pixel: 6 px at 120 DPI gives (720 + 48) / 96 = 8.
    return (iPixelsAt96 * w->logicalDpiX() + 48) / 96;
}

// QRect bottoms are inclusive, so two rects that share a single row count as overlapping.
bool VerticallyOverlap(const QRect& a, const QRect& b) { return a.top() <= b.bottom() && b.top() <= a.bottom(); }

bool IsTextField(const QWidget* w)
{
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// The control a label names: its buddy, or else the text field that follows it on its row.
const QWidget* NamedControl(const QLabel* l, const std::vector<const QWidget*>& siblings)
{
    // Without a visible buddy, the named control is the leftmost combo box, line edit or spin box
    // that shares rows with the label, starts right of the label's left edge, and starts no more
    // than three average character widths past the label's right edge.
    if (l->buddy() && l->buddy()->isVisible())
        return l->buddy();
    const QRect rl = l->geometry();
    const int iReach = 3 * l->fontMetrics().averageCharWidth();
    const QWidget* pNamed = nullptr;
    for (const QWidget* c : siblings) {
        const QRect rc = c->geometry();
        if (c == l || !IsTextField(c) || !VerticallyOverlap(rl, rc) || rc.left() <= rl.left() || rc.left() > rl.right() + iReach)
            continue;
        if (!pNamed || rc.left() < pNamed->geometry().left())
            pNamed = c;
    }
    return pNamed;
}

// The baseline of one line of text drawn into box with these flags: the foot of a capital.
int Baseline(const QFont& font, const QRect& box, int iFlags)
{
    // Taken as the bottom of a capital H's ink plus one, the first row under its foot. Label and
    // control are therefore compared by where their glyphs actually sit.
    return TextInk(font, QStringLiteral("H"), box, iFlags).bottom() + 1;
}

QRect ComboTextBox(const QComboBox* c)
{
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    const QRect field = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    // The field is moved to parent coordinates so its baseline can be compared with the label's
    // contents box, which is translated the same way.
    return field.adjusted(1, 0, -1, 0).translated(c->pos());
}

// A label and the control it names: its text starts clear of the control before it on its row, and
// its baseline is that of the control's text.
void CheckLabelPlacement(const QLabel* l, const std::vector<const QWidget*>& siblings, std::vector<QString>& faults)
{
    // Only text labels that name a control are checked; picture labels and labels naming nothing
    // are skipped.
    if (l->text().isEmpty() || !l->pixmap().isNull())
        return;
    const QWidget* pNamed = NamedControl(l, siblings);
    if (!pNamed)
        return;
    const QRect box = l->contentsRect().translated(l->pos());
    const int iFlags = static_cast<int>(l->alignment());
    const QRect ink = TextInk(l->font(), l->text(), box, iFlags);

    // The control before the label is the rightmost sibling on the same rows whose centre lies
    // left of the label, leaving out the named control, other labels and group boxes.
    const QWidget* pBefore = nullptr;
    for (const QWidget* c : siblings) {
        const QRect rc = c->geometry();
        if (c == l || c == pNamed || qobject_cast<const QLabel*>(c) || qobject_cast<const QGroupBox*>(c) ||
            !VerticallyOverlap(rc, l->geometry()) || rc.center().x() >= l->geometry().left())
            continue;
        if (!pBefore || rc.right() > pBefore->geometry().right())
            pBefore = c;
    }
    const int iMinGap = Scaled(l, 6);
    // The gap runs from the first pixel after that control to the label's first ink, so blank
    // space inside the label counts toward it. At 96 DPI, a control ending at x 99 with ink
    // starting at 104 leaves 4 px, under the 6 px minimum.
    if (pBefore && ink.left() - (pBefore->geometry().right() + 1) < iMinGap) {
        faults.push_back(QStringLiteral("\"%1\" starts %2 px after %3, less than %4 px")
                             .arg(l->text())
                             .arg(ink.left() - (pBefore->geometry().right() + 1))
                             .arg(Describe(pBefore))
                             .arg(iMinGap));
    }

    // Baselines are compared only when the named control is a combo box, with 1 pixel of
    // tolerance.
    if (auto* pCombo = qobject_cast<const QComboBox*>(pNamed)) {
        const int iLabel = Baseline(l->font(), box, iFlags);
        const int iControl = Baseline(pCombo->font(), ComboTextBox(pCombo), Qt::AlignLeft | Qt::AlignVCenter);
        if (std::abs(iLabel - iControl) > 1)
            faults.push_back(QStringLiteral("\"%1\": baseline %2, its list's text %3 in %4")
                                 .arg(l->text())
                                 .arg(iLabel)
                                 .arg(iControl)
                                 .arg(Describe(pNamed)));
    }
}

// Inside a group box, no horizontal band without controls is taller than the group's tallest control.
void CheckGroupBands(const QGroupBox* g, const std::vector<const QWidget*>& siblings, std::vector<QString>& faults)
{
    // The items are the controls laid over the box inside its content area plus the box's own
    // visible children, all in the parent's coordinates.
    const QRect contents = GroupPart(g, QStyle::SC_GroupBoxContents).translated(g->pos());
    std::vector<QRect> items;
    for (const QWidget* c : siblings)
        if (c != g && contents.contains(c->geometry()))
            items.push_back(c->geometry());
    for (const QWidget* c : VisibleChildren(g))
        items.push_back(c->geometry().translated(g->pos()));
    if (items.empty())
        return;
    // The row height is the larger of one text line in the box's font and the tallest sibling
    // control inside it. Nested group boxes and the box's own children do not raise it.
    int iRow = g->fontMetrics().height();
    for (const QWidget* c : siblings)
        if (c != g && !qobject_cast<const QGroupBox*>(c) && contents.contains(c->geometry()))
            iRow = std::max(iRow, c->height());
    std::sort(items.begin(), items.end(), [](const QRect& a, const QRect& b) { return a.top() < b.top(); });
    // Sweeps the items from top to bottom, with y holding the lowest bottom seen so far, so
    // overlapping items leave no band between them. Example: contents top 20, rows 24 px, first
    // item at y 50 gives a band of 30 and a fault.
    int y = contents.top();
    for (const QRect& r : items) {
        if (r.top() - y > iRow)
            faults.push_back(QStringLiteral("empty band of %1 px from y %2 in %3 (rows are %4 px)").arg(r.top() - y).arg(y).arg(Describe(g)).arg(iRow));
        y = std::max(y, r.bottom() + 1);
    }
    // The space left below the last item is checked against the same row height.
    if (contents.bottom() + 1 - y > iRow)
        faults.push_back(QStringLiteral("empty band of %1 px at the bottom of %2 (rows are %3 px)")
                             .arg(contents.bottom() + 1 - y)
                             .arg(Describe(g))
                             .arg(iRow));
}

// Every control a keyboard user can reach looks different with the focus, as the keyboard gives it.
void CheckFocusFrames(const QWidget* pWindow, std::vector<QString>& faults)
{
    // The window is made active so setFocus can give a widget the focus there.
    // Qt::WA_KeyboardFocusChange asks the style to draw focus as it does after a keyboard focus
    // change.
    auto* pMutable = const_cast<QWidget*>(pWindow);
    QWidget* pWasFocused = QApplication::focusWidget();
    if (!pMutable->isActiveWindow())
        QApplication::setActiveWindow(pMutable);
    pMutable->setAttribute(Qt::WA_KeyboardFocusChange);
    for (QWidget* w : pMutable->findChildren<QWidget*>()) {
        // Only controls of this window that are shown, enabled, reachable by Tab and without a
        // focus proxy are checked.
        if (w->window() != pWindow || !w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) ||
            w->focusProxy())
            continue;
        w->clearFocus();
        const QImage before = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        if (!w->hasFocus()) {
            faults.push_back(QStringLiteral("%1 takes no focus").arg(Describe(w)));
            continue;
        }
        const QImage after = w->grab().toImage();
        w->clearFocus();
        // The control was grabbed without focus and again with it; identical images mean the focus
        // shows nowhere on it.
        if (before == after)
            faults.push_back(QStringLiteral("%1 shows no focus frame").arg(Describe(w)));
    }
    // Gives the focus back to the control that held it before, when that control is in this
    // window.
    if (pWasFocused && pWasFocused->window() == pWindow)
        pWasFocused->setFocus(Qt::OtherFocusReason);
}

// The drawn callback, when given, returns the picture rects w paints itself, in w's coordinates.
// Each must stay inside w and clear of w's children.
void CheckTree(const QWidget* w, const DrawnPictures& drawn, std::vector<QString>& faults)
{
    const std::vector<const QWidget*> children = VisibleChildren(w);
    for (const QWidget* c : children) {
        if (!w->rect().contains(c->geometry()))
            faults.push_back(QStringLiteral("%1 lies outside its parent %2").arg(Describe(c)).arg(RectText(w->rect())));
    }
    for (size_t i = 0; i < children.size(); ++i)
        for (size_t j = i + 1; j < children.size(); ++j)
            if (!SiblingsFit(children[i], children[j]))
                faults.push_back(QStringLiteral("%1 overlaps %2").arg(Describe(children[i])).arg(Describe(children[j])));
    if (drawn) {
        for (const QRect& picture : drawn(w)) {
            if (!w->rect().contains(picture))
                faults.push_back(QStringLiteral("drawn picture %1 cut off by %2").arg(RectText(picture)).arg(RectText(w->rect())));
            for (const QWidget* c : children)
                if (picture.intersects(c->geometry()))
                    faults.push_back(QStringLiteral("drawn picture %1 runs into %2").arg(RectText(picture)).arg(Describe(c)));
        }
    }

    // Each child is checked by its type and then recursed into, so the whole tree below the window
    // is covered.
    for (const QWidget* c : children) {
        if (auto* pLabel = qobject_cast<const QLabel*>(c)) {
            CheckLabel(pLabel, faults);
            CheckLabelPlacement(pLabel, children, faults);
        }
        else if (auto* pPush = qobject_cast<const QPushButton*>(c))
            CheckPushButton(pPush, faults);
        else if (auto* pCheck = qobject_cast<const QCheckBox*>(c))
            CheckIndicatorButton(pCheck, false, faults);
        else if (auto* pRadio = qobject_cast<const QRadioButton*>(c))
            CheckIndicatorButton(pRadio, true, faults);
        else if (auto* pCombo = qobject_cast<const QComboBox*>(c))
            CheckComboBox(pCombo, faults);
        else if (auto* pGroup = qobject_cast<const QGroupBox*>(c)) {
            CheckGroupTitle(pGroup, faults);
            CheckGroupBands(pGroup, children, faults);
        }
        CheckTree(c, drawn, faults);
    }
}

}  // namespace

// Geometry faults are collected first, then focus faults. Each is prefixed with the window title,
// as in "[Settings] ... lies outside its parent ...".
std::vector<QString> Faults(const QWidget* pWindow, const DrawnPictures& drawn)
{
    std::vector<QString> faults;
    CheckTree(pWindow, drawn, faults);
    CheckFocusFrames(pWindow, faults);
    for (QString& strFault : faults)
        strFault = QStringLiteral("[%1] %2").arg(pWindow->windowTitle(), strFault);
    return faults;
}

}  // namespace LayoutRules
