#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

// Maps dialog-template units to pixels from the average character size of a font: horizontal
// units are a quarter of the average width, vertical units an eighth of the height.
class CDialogUnits
{
public:
    explicit CDialogUnits(const QFont& font);
    CDialogUnits(int iBaseX, int iBaseY) : m_iBaseX(iBaseX), m_iBaseY(iBaseY) {}

    int X(int iDlu) const;
    int Y(int iDlu) const;
    QRect Rect(int x, int y, int cx, int cy) const;
    QSize Size(int cx, int cy) const;

private:
    int m_iBaseX;
    int m_iBaseY;
};
