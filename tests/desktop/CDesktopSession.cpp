#include "CDesktopSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<unsigned long> HexIds(const std::string& strText)
{
    std::vector<unsigned long> ids;
    const std::regex hex("0x[0-9a-fA-F]+");
    for (auto it = std::sregex_iterator(strText.begin(), strText.end(), hex); it != std::sregex_iterator(); ++it)
        ids.push_back(std::stoul(it->str(), nullptr, 16));
    return ids;
}

int Field(const std::string& strText, const std::string& strName)
{
    const size_t pos = strText.find(strName);
    return pos == std::string::npos ? 0 : std::atoi(strText.c_str() + pos + strName.size());
}

}  // namespace

CDesktopSession::~CDesktopSession()
{
    m_WindowManager.Signal(SIGTERM);
    m_WindowManager.WaitExit(2s);
    m_XServer.Signal(SIGTERM);
    m_XServer.WaitExit(2s);
}

bool CDesktopSession::Start(std::string* pError)
{
    // The server picks a free display itself and writes its number to the descriptor it is given.
    if (!m_XServer.Start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}, {}, true) ||
        !m_XServer.WaitForOutput("\n", 20s)) {
        *pError = "Xvfb did not start";
        return false;
    }
    m_strDisplay = ":" + m_XServer.Output().substr(0, m_XServer.Output().find('\n'));
    if (!m_WindowManager.Start({"openbox"}, {{"DISPLAY", m_strDisplay}}, true)) {
        *pError = "openbox did not start";
        return false;
    }
    if (!PollUntil([&] { return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos; },
                   20s)) {
        const std::optional<int> status = m_WindowManager.WaitExit(std::chrono::milliseconds(0));
        *pError = "openbox did not take over the display " + m_strDisplay +
                  (status ? ": it ended with " + std::to_string(*status) : ": it still runs");
        return false;
    }
    return true;
}

std::string CDesktopSession::Tool(const std::vector<std::string>& args) const
{
    std::string strOut;
    CChildProcess::Run(args, {{"DISPLAY", m_strDisplay}}, &strOut);
    return strOut;
}

std::vector<unsigned long> CDesktopSession::Windows(const std::string& strTitle) const
{
    std::vector<unsigned long> ids;
    std::istringstream lines(Tool({"xdotool", "search", "--onlyvisible", "--name", strTitle}));
    for (std::string strLine; std::getline(lines, strLine);)
        if (!strLine.empty())
            ids.push_back(std::stoul(strLine));
    return ids;
}

unsigned long CDesktopSession::WaitForWindow(const std::string& strTitle, std::chrono::milliseconds timeout) const
{
    std::vector<unsigned long> ids;
    PollUntil([&] { return (ids = Windows(strTitle)).size() == 1; }, timeout);
    return ids.size() == 1 ? ids[0] : 0;
}

bool CDesktopSession::WaitUntilGone(const std::string& strTitle, std::chrono::milliseconds timeout) const
{
    return PollUntil([&] { return Windows(strTitle).empty(); }, timeout);
}

WindowRect CDesktopSession::Geometry(unsigned long ulWindow) const
{
    const std::string strInfo = Tool({"xwininfo", "-id", std::to_string(ulWindow)});
    return {Field(strInfo, "Absolute upper-left X:"), Field(strInfo, "Absolute upper-left Y:"), Field(strInfo, "Width:"),
            Field(strInfo, "Height:")};
}

std::vector<unsigned long> CDesktopSession::Stacking() const
{
    return HexIds(Tool({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}));
}

unsigned long CDesktopSession::ActiveWindow() const
{
    const std::vector<unsigned long> ids = HexIds(Tool({"xprop", "-root", "_NET_ACTIVE_WINDOW"}));
    return ids.empty() ? 0 : ids[0];
}

void CDesktopSession::Key(const std::string& strKeys) const { Tool({"xdotool", "key", strKeys}); }

void CDesktopSession::Click(int x, int y) const
{
    Tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

void CDesktopSession::ClickAt(unsigned long ulWindow, double dX, double dY) const
{
    const WindowRect r = Geometry(ulWindow);
    Click(r.x + static_cast<int>(dX * r.width), r.y + static_cast<int>(dY * r.height));
}

void CDesktopSession::RightClickAt(unsigned long ulWindow, double dX, double dY) const
{
    const WindowRect r = Geometry(ulWindow);
    Tool({"xdotool", "mousemove", "--sync", std::to_string(r.x + static_cast<int>(dX * r.width)),
          std::to_string(r.y + static_cast<int>(dY * r.height)), "click", "3"});
}

CDesktopSession::FrameExtents CDesktopSession::Extents(unsigned long ulWindow) const
{
    const std::string strExtents = Tool({"xprop", "-id", std::to_string(ulWindow), "_NET_FRAME_EXTENTS"});
    FrameExtents e;
    const size_t pos = strExtents.find('=');
    if (pos != std::string::npos)
        std::sscanf(strExtents.c_str() + pos + 1, "%d, %d, %d, %d", &e.left, &e.right, &e.top, &e.bottom);
    return e;
}

WindowRect CDesktopSession::Frame(unsigned long ulWindow) const
{
    const FrameExtents e = Extents(ulWindow);
    const WindowRect r = Geometry(ulWindow);
    return {r.x - e.left, r.y - e.top, r.width + e.left + e.right, r.height + e.top + e.bottom};
}

void CDesktopSession::ClickCloseBox(unsigned long ulWindow) const
{
    // The close box is the title bar's last button.
    const FrameExtents e = Extents(ulWindow);
    const WindowRect r = Geometry(ulWindow);
    Click(r.x + r.width + e.right - 10, r.y - e.top / 2);
}

void CDesktopSession::Activate(unsigned long ulWindow) const
{
    Tool({"xdotool", "windowactivate", "--sync", std::to_string(ulWindow)});
}

std::vector<uint32_t> CDesktopSession::Grab(const WindowRect& r) const
{
    std::vector<uint32_t> pixels;
    ::Display* pDisplay = XOpenDisplay(m_strDisplay.c_str());
    if (!pDisplay)
        return pixels;
    if (XImage* pImage = XGetImage(pDisplay, DefaultRootWindow(pDisplay), r.x, r.y, static_cast<unsigned>(r.width),
                                   static_cast<unsigned>(r.height), AllPlanes, ZPixmap)) {
        pixels.reserve(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                pixels.push_back(static_cast<uint32_t>(XGetPixel(pImage, x, y) & 0xFFFFFF));
        XDestroyImage(pImage);
    }
    XCloseDisplay(pDisplay);
    return pixels;
}
