#pragma once

// A control's rectangle, or a window's client area, in the units of the window's template. The
// windows are built from these, and the tests that click the real program find the controls by them.
struct DlgRect
{
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;

    constexpr double CentreX() const { return x + cx / 2.0; }
    constexpr double CentreY() const { return y + cy / 2.0; }
};
