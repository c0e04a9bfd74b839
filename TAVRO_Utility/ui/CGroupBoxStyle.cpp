#include "ui/CGroupBoxStyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionGroupBox>

namespace {
constexpr int kTitleGap = 2;    // clear space on each side of the title, where the line breaks
constexpr int kContentsInset = 2;
}

CGroupBoxStyle* CGroupBoxStyle::Instance()
{
    static QPointer<CGroupBoxStyle> pStyle;
    if (!pStyle) {
        pStyle = new CGroupBoxStyle();
        pStyle->setParent(qApp);
    }
    return pStyle;
}

QRect CGroupBoxStyle::subControlRect(ComplexControl eControl, const QStyleOptionComplex* pOption, SubControl eSub,
                                     const QWidget* pWidget) const
{
    const auto* pBox = qstyleoption_cast<const QStyleOptionGroupBox*>(pOption);
    if (eControl != CC_GroupBox || !pBox || (pBox->subControls & SC_GroupBoxCheckBox))
        return QProxyStyle::subControlRect(eControl, pOption, eSub, pWidget);

    const QRect rect = pBox->rect;
    const bool bTitle = !pBox->text.isEmpty();
    const int iLine = pBox->fontMetrics.height();
    switch (eSub) {
    case SC_GroupBoxLabel: {
        if (!bTitle)
            return QRect();
        const int iWidth = pBox->fontMetrics.size(Qt::TextShowMnemonic, pBox->text).width() + 2 * kTitleGap;
        int x = pBox->fontMetrics.averageCharWidth();
        if (pBox->textAlignment & Qt::AlignHCenter)
            x = (rect.width() - iWidth) / 2;
        else if (pBox->textAlignment & Qt::AlignRight)
            x = rect.width() - iWidth - x;
        return QRect(rect.x() + x, rect.y(), iWidth, iLine);
    }
    case SC_GroupBoxFrame:
        return rect.adjusted(0, bTitle ? iLine / 2 : 0, 0, 0);
    case SC_GroupBoxContents:
        return rect.adjusted(kContentsInset, bTitle ? iLine + 1 : kContentsInset, -kContentsInset, -kContentsInset);
    default:
        return QProxyStyle::subControlRect(eControl, pOption, eSub, pWidget);
    }
}

void CGroupBoxStyle::drawComplexControl(ComplexControl eControl, const QStyleOptionComplex* pOption, QPainter* pPainter,
                                        const QWidget* pWidget) const
{
    const auto* pBox = qstyleoption_cast<const QStyleOptionGroupBox*>(pOption);
    if (eControl != CC_GroupBox || !pBox || (pBox->subControls & SC_GroupBoxCheckBox)) {
        QProxyStyle::drawComplexControl(eControl, pOption, pPainter, pWidget);
        return;
    }
    const QRect label = subControlRect(eControl, pOption, SC_GroupBoxLabel, pWidget);
    // The frame is drawn here: the platform style's own frame keeps its distance from a title.
    if (pBox->subControls & SC_GroupBoxFrame) {
        const QRect frame = subControlRect(eControl, pOption, SC_GroupBoxFrame, pWidget);
        pPainter->save();
        if (label.isValid())
            pPainter->setClipRegion(QRegion(pBox->rect).subtracted(QRegion(label)));
        pPainter->setRenderHint(QPainter::Antialiasing, false);
        pPainter->setPen(QPen(pBox->palette.color(QPalette::Window).darker(140), 0));   // one screen pixel wide
        pPainter->setBrush(Qt::NoBrush);
        // Its lines half a pixel inside the edges: at a fractional scale a box may start in the middle of
        // a screen pixel, and a line on its very edge falls outside it.
        pPainter->drawRoundedRect(QRectF(frame).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        pPainter->restore();
    }
    if (label.isValid() && (pBox->subControls & SC_GroupBoxLabel)) {
        proxy()->drawItemText(pPainter, label, Qt::AlignCenter | Qt::TextShowMnemonic, pBox->palette,
                              pBox->state & State_Enabled, pBox->text, QPalette::WindowText);
    }
}
