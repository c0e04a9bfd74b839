#include "LayoutRules.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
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


namespace LayoutRules {

namespace {

QString RectText(const QRect& r)
{
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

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

QRect GroupPart(const QGroupBox* g, QStyle::SubControl part)
{
    const QStyleOptionGroupBox opt = GroupOption(g);
    return g->style()->subControlRect(QStyle::CC_GroupBox, &opt, part, g);
}

// A control inside a group box lies where the style gives the box's controls room: inside the
// frame, off its lines, below the title.
bool InsideGroup(const QGroupBox* g, const QRect& rControl)
{
    return GroupPart(g, QStyle::SC_GroupBoxContents).translated(g->pos()).contains(rControl);
}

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
    return ink.translated(box.topLeft() - QPoint(kMargin, kMargin));
}

// The widget's text, drawn into box, leaves its ink inside room.
void CheckText(const QWidget* w, const QString& strText, const QRect& box, int iFlags, const QRect& room,
               std::vector<QString>& faults)
{
    const QRect ink = TextInk(w->font(), strText, box, iFlags);
    if (!room.contains(ink))
        faults.push_back(QStringLiteral("\"%1\": ink %2 leaves %3 in %4").arg(strText, RectText(ink), RectText(room), Describe(w)));
}

// A picture of this size, centred in room (a widget's own coordinates), is drawn whole.
void CheckPicture(const QWidget* w, const QSize& picture, const QRect& room, std::vector<QString>& faults)
{
    QRect drawn(QPoint(0, 0), picture);
    drawn.moveCenter(room.center());
    if (!room.contains(drawn))
        faults.push_back(QStringLiteral("picture %1x%2 cut off in %3").arg(picture.width()).arg(picture.height()).arg(Describe(w)));
}

void CheckLabel(const QLabel* l, std::vector<QString>& faults)
{
    const QRect cr = l->contentsRect();
    if (!l->pixmap().isNull()) {
        if (!l->hasScaledContents())
            CheckPicture(l, l->pixmap().deviceIndependentSize().toSize(), cr, faults);
        return;
    }
    if (!l->text().isEmpty())
        CheckText(l, l->text(), cr, static_cast<int>(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0), cr, faults);
}

void CheckPushButton(const QPushButton* b, std::vector<QString>& faults)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    opt.icon = b->icon();
    opt.iconSize = b->iconSize();
    if (b->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    if (b->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    if (!b->icon().isNull())
        CheckPicture(b, b->icon().actualSize(b->iconSize()), b->rect(), faults);
    if (b->text().isEmpty())
        return;
    const QRect contents = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
    CheckText(b, b->text(), contents, Qt::AlignCenter | Qt::TextShowMnemonic, contents, faults);
}

void CheckIndicatorButton(const QAbstractButton* b, bool bRadio, std::vector<QString>& faults)
{
    QStyleOptionButton opt;
    opt.initFrom(b);
    opt.text = b->text();
    const QRect indicator =
        b->style()->subElementRect(bRadio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &opt, b);
    if (!b->rect().contains(indicator))
        faults.push_back(QStringLiteral("indicator %1 cut off in %2").arg(RectText(indicator)).arg(Describe(b)));
    const QRect contents =
        b->style()->subElementRect(bRadio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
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
    for (int i = 0; i < c->count(); ++i)
        CheckText(c, c->itemText(i), field, Qt::AlignLeft | Qt::AlignVCenter, field.intersected(c->rect()), faults);
}

void CheckGroupTitle(const QGroupBox* g, std::vector<QString>& faults)
{
    if (g->title().isEmpty())
        return;
    const QRect label = GroupPart(g, QStyle::SC_GroupBoxLabel);
    CheckText(g, g->title(), label, Qt::AlignCenter | Qt::TextShowMnemonic, g->rect(), faults);
}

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

    for (const QWidget* c : children) {
        if (auto* pLabel = qobject_cast<const QLabel*>(c))
            CheckLabel(pLabel, faults);
        else if (auto* pPush = qobject_cast<const QPushButton*>(c))
            CheckPushButton(pPush, faults);
        else if (auto* pCheck = qobject_cast<const QCheckBox*>(c))
            CheckIndicatorButton(pCheck, false, faults);
        else if (auto* pRadio = qobject_cast<const QRadioButton*>(c))
            CheckIndicatorButton(pRadio, true, faults);
        else if (auto* pCombo = qobject_cast<const QComboBox*>(c))
            CheckComboBox(pCombo, faults);
        else if (auto* pGroup = qobject_cast<const QGroupBox*>(c))
            CheckGroupTitle(pGroup, faults);
        CheckTree(c, drawn, faults);
    }
}

}  // namespace

std::vector<QString> Faults(const QWidget* pWindow, const DrawnPictures& drawn)
{
    std::vector<QString> faults;
    CheckTree(pWindow, drawn, faults);
    for (QString& strFault : faults)
        strFault = QStringLiteral("[%1] %2").arg(pWindow->windowTitle(), strFault);
    return faults;
}

}  // namespace LayoutRules
