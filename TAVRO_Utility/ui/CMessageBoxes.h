#pragma once

#include <QString>

#include <memory>

class QWidget;

// Message boxes go through this interface so tests can answer and record them.
class IMessageBoxes
{
public:
    virtual ~IMessageBoxes() = default;
    // uType: MB_OK, MB_OKCANCEL or MB_YESNO with an MB_ICON* flag; returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType) = 0;
};

// The modal Qt boxes; texts are plain text.
class CQtMessageBoxes : public IMessageBoxes
{
public:
    int Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType) override;
};

// Replaces the boxes in use (nullptr restores the Qt boxes); returns the previous ones.
std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> spBoxes);
// An empty title becomes the program's name.
int ShowMessageBox(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType);
