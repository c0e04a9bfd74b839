#pragma once

#include <QProxyStyle>

// The application's style with one change: a push button that has the keyboard's focus shows a
// frame. The platform styles mark a default button and a focused one alike, and draw nothing on
// flat picture buttons, so a keyboard user could not see where the focus is.
class CFocusFrameStyle : public QProxyStyle
{
public:
    // Makes it the application's style, once; the application owns it.
    static void Install();

    void drawControl(ControlElement eElement, const QStyleOption* pOption, QPainter* pPainter,
                     const QWidget* pWidget) const override;

private:
    explicit CFocusFrameStyle(const QString& strBaseKey);
};
