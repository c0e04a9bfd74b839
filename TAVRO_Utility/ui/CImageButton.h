#pragma once

#include <QIcon>
#include <QPushButton>

// A flat button that shows one picture scaled to the button; disabled buttons show it greyed.
class CImageButton : public QPushButton
{
    Q_OBJECT

public:
    explicit CImageButton(QWidget* pParent = nullptr);

    void SetImage(const QIcon& icon);
    // Cache key of the picture last set (tests and repaint checks read it).
    const QString& ImageName() const { return m_strImageName; }
    void SetImage(const QIcon& icon, const QString& strName);

protected:
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    QString m_strImageName;
};
