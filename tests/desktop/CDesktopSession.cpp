#include "CDesktopSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Where the X server writes the keymap it compiles.
const char kKeymapFolder[] = "/var/lib/xkb";

// The last part of a file, where a process says why it ended.
std::string Tail(const std::string& strPath)
{
    constexpr std::streamoff kMost = 3000;
    std::ifstream in(strPath, std::ios::binary);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return "(nothing)";
    in.seekg(std::max<std::streamoff>(0, size - kMost));
    std::stringstream text;
    text << in.rdbuf();
    return (size > kMost ? "..." : "") + text.str();
}

// The command in a mount namespace of its own where strFolder stands in for the keymap folder. The X
// server compiles its keymap there into a file named after its display number alone: a server of the
// same number in another namespace overwrites or removes it under this one, which then fails to load
// its keymap and ends.
std::vector<std::string> WithOwnKeymaps(const std::string& strFolder, const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"unshare"};
    if (::geteuid() != 0)
        args.push_back("--map-root-user");
    args.insert(args.end(),
                {"--mount", "sh", "-c", std::string("mount --bind \"$0\" ") + kKeymapFolder + " && exec \"$@\"", strFolder});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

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
    m_WindowManager.Signal(SIGCONT);   // one held still takes the signal only then
    m_WindowManager.WaitExit(2s);
    m_XServer.Signal(SIGTERM);
    m_XServer.WaitExit(2s);
}

bool CDesktopSession::StartServer(bool bPrivateKeymaps)
{
    // No reset when the last client leaves: each reset compiles the keymap anew, and a test's own
    // clients come and go.
    const std::vector<std::string> server = {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                             "-screen", "0", "1280x1024x24"};
    if (!m_XServer.StartLoggingErrors(bPrivateKeymaps ? WithOwnKeymaps(m_Folder / "keymaps", server) : server, {},
                                      m_Folder / "Xvfb.log"))
        return false;
    // The server picks a free display itself and writes its number to the descriptor it is given.
    PollUntil([&] { return m_XServer.Output().find('\n') != std::string::npos || !m_XServer.IsRunning(); }, 30s);
    return m_XServer.Output().find('\n') != std::string::npos;
}

bool CDesktopSession::Start(std::string* pError)
{
    std::error_code error;
    std::filesystem::create_directory(m_Folder / "keymaps", error);
    // Tried on its own first: where no namespace can be had, the server still runs, as before.
    const int iProbe = CChildProcess::Run(WithOwnKeymaps(m_Folder / "keymaps", {"true"}), {}, nullptr);
    if (iProbe != 0)
        m_strServerNote = "the X server shares the machine's keymap folder: no mount namespace of its own (status " +
                          std::to_string(iProbe) + ")";
    if (!StartServer(iProbe == 0)) {
        const std::string strEnded = WhatEnded();
        *pError = "Xvfb gave no display: " + (strEnded.empty() ? "it still runs" + Logs() : strEnded);
        return false;
    }
    m_strDisplay = ":" + m_XServer.Output().substr(0, m_XServer.Output().find('\n'));
    if (!m_WindowManager.StartLoggingErrors({"openbox"}, {{"DISPLAY", m_strDisplay}}, m_Folder / "openbox.log")) {
        *pError = "openbox did not start";
        return false;
    }
    m_pWatch = std::make_unique<CExitWatch>(std::vector<pid_t>{m_XServer.Pid(), m_WindowManager.Pid()});
    if (!PollUntil([&] {
            return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos ||
                   !m_XServer.IsRunning() || !m_WindowManager.IsRunning();
        }, 30s) ||
        !m_XServer.IsRunning() || !m_WindowManager.IsRunning()) {
        const std::string strEnded = WhatEnded();
        *pError = "openbox did not take over the display " + m_strDisplay + ": " +
                  (strEnded.empty() ? "both it and the X server still run" + Logs() : strEnded);
        return false;
    }
    return true;
}

std::string CDesktopSession::WhatEnded()
{
    struct Process
    {
        const char* pszName;
        CChildProcess& process;
        const char* pszLog;
        std::optional<int> status;
        std::optional<CExitWatch::TimePoint> end;
    };
    Process processes[] = {{"the X server", m_XServer, "Xvfb.log", {}, {}}, {"openbox", m_WindowManager, "openbox.log", {}, {}}};
    bool bEnded = false;
    for (Process& p : processes) {
        if (p.process.Pid() <= 0)
            continue;
        p.status = p.process.WaitExit(0ms);
        // The watch notes the end as it comes; it may be a moment behind the status.
        if (p.status && m_pWatch)
            PollUntil([&] { return (p.end = m_pWatch->EndOf(p.process.Pid())).has_value(); }, 1s);
        bEnded = bEnded || p.status.has_value();
    }
    if (!bEnded)
        return {};

    Process& a = processes[0];
    Process& b = processes[1];
    auto status = [](const Process& p) { return p.pszName + std::string(" (status ") + std::to_string(*p.status) + ")"; };
    std::string strText;
    if (a.status && b.status && a.end && b.end) {
        const bool bServerFirst = *a.end <= *b.end;
        const Process& first = bServerFirst ? a : b;
        const Process& second = bServerFirst ? b : a;
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(*second.end - *first.end);
        strText = *a.end == *b.end ? status(a) + " and " + status(b) + " ended together"
                                   : status(first) + " ended first, " + status(second) + " " +
                                         std::to_string(gap.count()) + " ms after it";
    } else if (a.status && b.status) {
        strText = status(a) + " and " + status(b) + " ended";
    } else {
        const Process& ended = a.status ? a : b;
        const Process& running = a.status ? b : a;
        strText = status(ended) + " ended while " + running.pszName + " still runs";
    }
    return strText + Logs();
}

std::string CDesktopSession::Logs() const
{
    std::string strText;
    if (!m_strServerNote.empty())
        strText += "; " + m_strServerNote;
    for (const char* pszLog : {"Xvfb.log", "openbox.log"})
        strText += std::string("\n--- ") + pszLog + " ---\n" + Tail(m_Folder / pszLog);
    return strText;
}

std::string CDesktopSession::Tool(const std::vector<std::string>& args) const
{
    std::string strOut;
    CChildProcess::Run(args, {{"DISPLAY", m_strDisplay}}, &strOut);
    return strOut;
}

std::vector<unsigned long> CDesktopSession::Windows(const std::string& strTitle) const
{
    return Search({"xdotool", "search", "--onlyvisible", "--name", strTitle});
}

std::vector<unsigned long> CDesktopSession::WindowsOf(pid_t pid) const
{
    return Search({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
}

std::vector<unsigned long> CDesktopSession::CreatedWindows(const std::string& strTitle) const
{
    return Search({"xdotool", "search", "--name", strTitle});
}

std::vector<unsigned long> CDesktopSession::Search(const std::vector<std::string>& args) const
{
    std::vector<unsigned long> ids;
    std::istringstream lines(Tool(args));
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

bool CDesktopSession::KeyTo(unsigned long ulWindow, const std::string& strKeys, std::chrono::milliseconds timeout) const
{
    if (ActiveWindow() != ulWindow)
        Activate(ulWindow);
    if (!PollUntil([&] { return ActiveWindow() == ulWindow; }, timeout))
        return false;
    Key(strKeys);
    return true;
}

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
