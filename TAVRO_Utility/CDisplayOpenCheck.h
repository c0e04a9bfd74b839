#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

class QMessageLogContext;

// Qt's messages while the application object sets its platform up. A display that is set but cannot
// be opened (a DISPLAY left from a closed ssh -X session, a WAYLAND_DISPLAY naming no compositor, a
// platform whose plugin is not installed) makes Qt end the process with a fatal message and abort(),
// which a desktop reports as a crash. While this object lives, that end becomes one line on standard
// error naming the display, and status 1, as when no display is set at all. The other messages of
// that time are held and handed on to the former handler when it goes. One at a time.
class CDisplayOpenCheck
{
public:
    CDisplayOpenCheck();
    ~CDisplayOpenCheck();
    CDisplayOpenCheck(const CDisplayOpenCheck&) = delete;
    CDisplayOpenCheck& operator=(const CDisplayOpenCheck&) = delete;

private:
    struct HeldMessage
    {
        QtMsgType eType;
        int iLine;
        std::string strFile, strFunction, strCategory;
        QString strText;
    };

    static void OnMessage(QtMsgType eType, const QMessageLogContext& context, const QString& strText);
    // The displays of the platforms Qt tried, as its messages named them.
    std::string FailureLine() const;

    QtMessageHandler m_pfnPrevious = nullptr;
    mutable std::mutex m_clsLock;
    std::vector<HeldMessage> m_Held;
};
