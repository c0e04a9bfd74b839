/*
 * While one instance lives, Qt's log messages are held instead of printed. If Qt reports a fatal
 * message, the held ones are searched for the platforms and X display that failed, a single line
 * naming them goes to standard error, and the process exits at once. Otherwise the destructor
 * restores the previous handler and replays the held messages through it. Only one instance at a
 * time takes over the handler.
 */
#include "CDisplayOpenCheck.h"

#include <QRegularExpression>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The instance whose handler is installed; null when none is.
std::atomic<CDisplayOpenCheck*> g_pActiveCheck{nullptr};

std::string Quoted(const std::string& str) { return "\"" + str + "\""; }

// What a platform of Qt's needed and could not get.
std::string DisplayOf(const std::string& strPlatform, bool bPluginFound, const std::string& strXDisplay)
{
    // Platform names starting with xcb name the X11 display, or report DISPLAY as unset when it is
    // empty.
    if (strPlatform.compare(0, 3, "xcb") == 0)
        return strXDisplay.empty() ? "an X11 display (DISPLAY is not set)" : "the X11 display " + Quoted(strXDisplay);
    if (strPlatform.compare(0, 7, "wayland") == 0) {
        const char* pszName = std::getenv("WAYLAND_DISPLAY");
        // An unset or empty WAYLAND_DISPLAY is reported as wayland-0.
        const std::string strName = pszName != nullptr && *pszName != '\0' ? pszName : "wayland-0";
        return "the Wayland display " + Quoted(strName) + (bPluginFound ? "" : " (Qt's Wayland platform is not installed)");
    }
    return "a display through Qt's platform " + Quoted(strPlatform) + (bPluginFound ? "" : " (not installed)");
}

}  // namespace

CDisplayOpenCheck::CDisplayOpenCheck()
{
    CDisplayOpenCheck* pNone = nullptr;
    // Only the first check installs the handler; a second one installs nothing, and its destructor
    // returns at once.
    if (g_pActiveCheck.compare_exchange_strong(pNone, this))
        m_pfnPrevious = qInstallMessageHandler(&CDisplayOpenCheck::OnMessage);
}

CDisplayOpenCheck::~CDisplayOpenCheck()
{
    if (g_pActiveCheck.load() != this)
        return;
    // The handler is restored before the held messages are taken, so messages from now on go to
    // the previous handler, and the replay runs outside the lock.
    qInstallMessageHandler(m_pfnPrevious);
    g_pActiveCheck.store(nullptr);
    std::vector<HeldMessage> held;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        held.swap(m_Held);
    }
    for (const HeldMessage& message : held) {
        // Empty strings become null pointers again, as in the context Qt first gave.
        const QMessageLogContext context(message.strFile.empty() ? nullptr : message.strFile.c_str(), message.iLine,
                                         message.strFunction.empty() ? nullptr : message.strFunction.c_str(),
                                         message.strCategory.empty() ? nullptr : message.strCategory.c_str());
        qt_message_output(message.eType, context, message.strText);
    }
}

void CDisplayOpenCheck::OnMessage(QtMsgType eType, const QMessageLogContext& context, const QString& strText)
{
    CDisplayOpenCheck* pCheck = g_pActiveCheck.load();
    if (pCheck == nullptr)
        return;
    if (eType == QtFatalMsg) {
        const std::string strLine = pCheck->FailureLine() + "\n";
        // A raw write and _exit, since the process must stop here; the write's result is ignored.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, strLine.data(), strLine.size());
        // Nothing of the program runs yet; the exit handlers would only tear down a Qt half set up.
        ::_exit(EXIT_FAILURE);
    }
    std::lock_guard<std::mutex> lock(pCheck->m_clsLock);
    pCheck->m_Held.push_back({eType, context.line, context.file ? context.file : "",
                              context.function ? context.function : "", context.category ? context.category : "",
                              strText});
}

std::string CDisplayOpenCheck::FailureLine() const
{
    // Group 1 is find or load, and group 2 is the platform name; a failed load means the plugin
    // was found.
    static const QRegularExpression kPlugin(QStringLiteral("Could not (find|load) the Qt platform plugin \"([^\"]*)\""));
    static const QRegularExpression kXDisplay(QStringLiteral("could not connect to display (.*)$"));
    std::vector<std::pair<std::string, bool>> platforms;   // name, plugin found
    std::string strXDisplay;
    // DISPLAY is the fallback; the last held "could not connect to display" message overrides it
    // with the name it gives.
    if (const char* pszDisplay = std::getenv("DISPLAY"))
        strXDisplay = pszDisplay;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        for (const HeldMessage& message : m_Held) {
            if (const QRegularExpressionMatch match = kXDisplay.match(message.strText); match.hasMatch())
                strXDisplay = match.captured(1).trimmed().toStdString();
            if (const QRegularExpressionMatch match = kPlugin.match(message.strText); match.hasMatch())
                platforms.emplace_back(match.captured(2).toStdString(), match.captured(1) == QLatin1String("load"));
        }
    }
    std::string strLine = "TAVRO_Utility cannot open ";
    if (platforms.empty())
        return strLine + "a display.";
    // Platforms are joined in the order their messages came, for example xcb then wayland gives
    // "cannot open the X11 display ... nor the Wayland display ...".
    for (std::size_t i = 0; i < platforms.size(); ++i)
        strLine += (i == 0 ? "" : " nor ") + DisplayOf(platforms[i].first, platforms[i].second, strXDisplay);
    return strLine + ".";
}
