/*
 * Converts dialog-template units to pixels. The constructor measures the font once: the horizontal
 * base is the average letter width, taken from all 52 Latin letters, and the vertical base is the
 * line height. X, Y, Rect and Size then scale by those bases with rounding.
 */
#include "ui/CDialogUnits.h"

#include <QFontMetrics>

namespace {
// Rounds half away from zero, and forms the product in 64 bits. With base 5, X(3) gives (15+2)/4 =
// 4 and X(-3) gives (-15-2)/4 = -4.
int MulDivRound(int a, int b, int c)
{
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}
}

CDialogUnits::CDialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    const int iWidth = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The 52 letters are twice the average width, so this rounds that average. For example, 182
    // pixels gives 182/26 = 7, then (7+1)/2 = 4.
    m_iBaseX = (iWidth / 26 + 1) / 2;
    m_iBaseY = fm.height();
    if (m_iBaseX < 1)
        m_iBaseX = 1;
    if (m_iBaseY < 1)
        m_iBaseY = 1;
}

int CDialogUnits::X(int iDlu) const { return MulDivRound(iDlu, m_iBaseX, 4); }
int CDialogUnits::Y(int iDlu) const { return MulDivRound(iDlu, m_iBaseY, 8); }

// Edges are mapped, not sizes, so that controls that meet in units meet in pixels and never overlap.
QRect CDialogUnits::Rect(int x, int y, int cx, int cy) const
{
    return QRect(QPoint(X(x), Y(y)), QPoint(X(x + cx) - 1, Y(y + cy) - 1));
}

QSize CDialogUnits::Size(int cx, int cy) const { return QSize(X(cx), Y(cy)); }
