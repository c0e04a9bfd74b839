/*
 * Emits clicked() on a left-button release inside the enabled label, then hands the release on to
 * QLabel.
 */
#include "ui/CClickLabel.h"

#include <QMouseEvent>

CClickLabel::CClickLabel(QWidget* pParent) : QLabel(pParent)
{
    setTextFormat(Qt::PlainText);
}

void CClickLabel::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() == Qt::LeftButton && isEnabled() && rect().contains(pEvent->position().toPoint()))
        emit clicked();
    QLabel::mouseReleaseEvent(pEvent);
}
