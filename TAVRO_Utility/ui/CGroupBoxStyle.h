#pragma once

#include <QProxyStyle>

// Group boxes drawn the way the dialog templates were laid out for: the title sits on the frame's
// top line, which runs half a text line below the box's top, so a control placed a text line and a
// bit below the top is clear of title and frame. The platform styles put the title a whole line
// above the frame, into the controls of the templates.
class CGroupBoxStyle : public QProxyStyle
{
public:
    // The one instance, owned by the application object.
    static CGroupBoxStyle* Instance();

    QRect subControlRect(ComplexControl eControl, const QStyleOptionComplex* pOption, SubControl eSub,
                         const QWidget* pWidget) const override;
    void drawComplexControl(ComplexControl eControl, const QStyleOptionComplex* pOption, QPainter* pPainter,
                            const QWidget* pWidget) const override;

private:
    CGroupBoxStyle() = default;
};
