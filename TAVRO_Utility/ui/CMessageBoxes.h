#pragma once

#include <QString>

#include <memory>
#include <vector>

class QMessageBox;
class QWidget;

// Message boxes go through this interface so tests can answer and record them.
class IMessageBoxes
{
public:
    virtual ~IMessageBoxes() = default;
    // uType: MB_OK, MB_OKCANCEL or MB_YESNO with an MB_ICON* flag; returns IDOK, IDCANCEL, IDYES or IDNO.
    virtual int Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType) = 0;
    // Replaces the text of the open box with this title (UI thread); false when none is open.
    virtual bool SetOpenText(const QString& strTitle, const QString& strText) = 0;
};

// The modal Qt boxes; texts are plain text.
class CQtMessageBoxes : public IMessageBoxes
{
public:
    int Show(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType) override;
    bool SetOpenText(const QString& strTitle, const QString& strText) override;

private:
    std::vector<QMessageBox*> m_Open;   // innermost last; UI thread only
};

// Replaces the boxes in use (nullptr restores the Qt boxes); returns the previous ones.
std::shared_ptr<IMessageBoxes> SetMessageBoxes(std::shared_ptr<IMessageBoxes> spBoxes);
// An empty title becomes the program's name.
int ShowMessageBox(QWidget* pParent, const QString& strText, const QString& strTitle, unsigned uType);
bool SetOpenMessageBoxText(const QString& strTitle, const QString& strText);
