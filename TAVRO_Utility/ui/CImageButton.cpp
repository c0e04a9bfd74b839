/*
 * Sets up a flat button that is never auto-default and takes focus only by Tab. It keeps the name
 * given with its picture and fits the icon to its size.
 */
#include "ui/CImageButton.h"

#include <QResizeEvent>

CImageButton::CImageButton(QWidget* pParent) : QPushButton(pParent)
{
    setFlat(true);
    setAutoDefault(false);
    setFocusPolicy(Qt::TabFocus);
}

void CImageButton::SetImage(const QIcon& icon) { SetImage(icon, QString()); }

void CImageButton::SetImage(const QIcon& icon, const QString& strName)
{
    m_strImageName = strName;
    setIcon(icon);
    update();
}

void CImageButton::resizeEvent(QResizeEvent* pEvent)
{
    QPushButton::resizeEvent(pEvent);
    const QSize size = pEvent->size() - QSize(2, 2);
    // Leaves one pixel on each side, and never shrinks the icon below 1×1.
    setIconSize(size.expandedTo(QSize(1, 1)));
}
