#pragma once

#include <QLabel>

// A static text that reports clicks; its text is always plain, never markup.
class CClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit CClickLabel(QWidget* pParent = nullptr);

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
};
