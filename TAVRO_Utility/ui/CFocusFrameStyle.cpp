#include "ui/CFocusFrameStyle.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

CFocusFrameStyle::CFocusFrameStyle(const QString& strBaseKey) : QProxyStyle(strBaseKey) {}

void CFocusFrameStyle::Install()
{
    if (dynamic_cast<CFocusFrameStyle*>(QApplication::style()))
        return;
    // By name: setStyle deletes the style in use, which must not become the base.
    QApplication::setStyle(new CFocusFrameStyle(QApplication::style()->name()));
}

void CFocusFrameStyle::drawControl(ControlElement eElement, const QStyleOption* pOption, QPainter* pPainter,
                                   const QWidget* pWidget) const
{
    QProxyStyle::drawControl(eElement, pOption, pPainter, pWidget);
    if (eElement != CE_PushButton || !(pOption->state & State_HasFocus) || !(pOption->state & State_KeyboardFocusChange))
        return;
    // Two pixels inside the edge: clear of the button's own frame, on top of a picture that fills it.
    pPainter->save();
    pPainter->setRenderHint(QPainter::Antialiasing, false);
    pPainter->setBrush(Qt::NoBrush);
    pPainter->setPen(QPen(pOption->palette.color(QPalette::Highlight), 1, Qt::DotLine));
    pPainter->drawRect(pOption->rect.adjusted(2, 2, -3, -3));
    pPainter->restore();
}
