#pragma once

class QWidget;

// Where message boxes and notices go. Several may open at once (a refused gamepad, the offer of a
// newer program, the upgrade notice at start-up); placed where their parents centre them, each would
// hide the text of the one before. A box is placed on its screen, clear of the other boxes open.
class CBoxPlacement
{
public:
    // Makes a window a box: Place keeps later boxes clear of it. Message boxes are boxes anyway.
    static void MarkAsBox(QWidget* pWindow);
    static bool IsBox(const QWidget* pWindow);

    // Moves a box whose size is final, before it is mapped: as near its usual place as it can lie
    // on its screen without covering another open box (its own parents excepted). A box placed
    // before the window manager has framed any of the program's windows is placed once more when
    // it is framed.
    static void Place(QWidget* pBox);
    // Moves an open box that has grown back onto its screen.
    static void KeepOnScreen(QWidget* pBox);
};
