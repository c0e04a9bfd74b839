// What a window must look like at any font density: checked on its live widget tree.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace LayoutRules {

// A picture a window draws itself (not through a child widget), in the window's coordinates.
using DrawnPictures = std::function<std::vector<QRect>(const QWidget*)>;

// The faults of the window and every visible widget under it, one line each:
// - a child that does not lie inside its parent;
// - visible siblings that intersect; a control beside a group box must lie wholly outside it or
//   wholly inside its contents (below its title, inside its frame);
// - a text that does not fit its label, button, check box, list or group title;
// - a picture (button icon, label picture, drawn picture) that is not drawn whole, or a button's or
//   label's picture with fewer pixels than the screen gives it;
// - a label whose text starts less than 6 px (at 96 DPI, scaled) after the control before it, or
//   whose baseline is more than 1 px off the text of the list it names;
// - a group box with a band free of controls taller than its tallest control;
// - a control the keyboard reaches that looks the same with and without the focus.
// The window must be able to take the focus (it is made the active window).
std::vector<QString> Faults(const QWidget* pWindow, const DrawnPictures& drawn = {});

}  // namespace LayoutRules
