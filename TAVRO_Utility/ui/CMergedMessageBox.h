#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A message box of one kind that never stacks. Events open boxes inside whatever loop runs, so a
// second box of the kind would open inside the first, and so on without end; instead, what comes
// while the box is open is merged into it as one more line (a line it shows already is not repeated).
class CMergedMessageBox
{
public:
    // A title of its own: the open box is found by it.
    CMergedMessageBox(const QString& strTitle, unsigned uType);

    // True when this call showed the box and it has been answered; false when the line went into the
    // box that is open, and the call returned at once. The box shows the latest lines only, under a
    // count of the earlier ones.
    bool Show(QWidget* pParent, const QString& strLine);

private:
    QString Text() const;

    QString m_strTitle;
    unsigned m_uType;
    bool m_bOpen = false;
    QStringList m_Lines;
    int m_iEarlier = 0;   // lines no longer shown
};
