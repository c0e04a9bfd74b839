/*
 * Runs a private X display, Xvfb with openbox, and drives it. For most queries and input it runs
 * xprop, xdotool and xwininfo against the display. It uses Xlib directly for hit tests and pixel
 * grabs. Start must succeed before anything else: it records the display name that every Tool call
 * passes as DISPLAY, and it sets up an exit watch over both processes that WhatEnded reads to say
 * which one ended first. Windows are found by title or pid, focused, and clicked at points given
 * as fractions of their client area; PointIn scales these by the geometry that xwininfo reports.
 * The destructor stops openbox.
 */
#include "CDesktopSession.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Collects every 0x number in order, as xprop prints window ids: "window id # 0x1a00003,
// 0x1c00007" gives two ids.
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
    // Reads the integer after the first match of strName, and a missing field gives 0. atoi skips
    // the blank and stops at the line's end, so "Width: 640\n" gives 640.
    return pos == std::string::npos ? 0 : std::atoi(strText.c_str() + pos + strName.size());
}

}  // namespace

CDesktopSession::~CDesktopSession()
{
    m_WindowManager.Signal(SIGTERM);
    // Without SIGCONT, a stopped openbox would keep the SIGTERM pending and WaitExit would run out
    // its 2 s.
    m_WindowManager.Signal(SIGCONT);   // one held still takes the signal only then
    m_WindowManager.WaitExit(2s);
}

bool CDesktopSession::Start(std::string* pError)
{
    if (!m_XServer.Start()) {
        // Tells an Xvfb that ended, with its status, apart from one that still runs but gave no
        // display; the logs are added in both cases.
        const std::string strEnded = WhatEnded();
        *pError = "Xvfb gave no display: " + (strEnded.empty() ? "it still runs" + Logs() : strEnded);
        return false;
    }
    m_strDisplay = m_XServer.Display();
    // openbox's errors go to a file in the session folder, which Logs reads back.
    if (!m_WindowManager.StartLoggingErrors({"openbox"}, {{"DISPLAY", m_strDisplay}}, m_Folder / "openbox.log")) {
        *pError = "openbox did not start";
        return false;
    }
    // The watch is made only once both processes exist, so it covers both pids and can order their
    // ends.
    m_pWatch = std::make_unique<CExitWatch>(std::vector<pid_t>{m_XServer.Process().Pid(), m_WindowManager.Pid()});
    // The property appears on the root once openbox has taken over the display. The poll also
    // stops when either process dies, so a crash does not cost 30 s, and the check after it turns
    // that case into a failure.
    if (!PollUntil([&] {
            return Tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos ||
                   !m_XServer.Process().IsRunning() || !m_WindowManager.IsRunning();
        }, 30s) ||
        !m_XServer.Process().IsRunning() || !m_WindowManager.IsRunning()) {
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
        std::optional<int> status;
        std::optional<CExitWatch::TimePoint> end;
    };
    Process processes[] = {{"the X server", m_XServer.Process(), {}, {}}, {"openbox", m_WindowManager, {}, {}}};
    bool bEnded = false;
    for (Process& p : processes) {
        // A pid of zero or less means the process never started; it is neither checked nor
        // reported as ended.
        if (p.process.Pid() <= 0)
            continue;
        // A zero wait yields a status only for a process that has already ended.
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
    // With both ends timed, the earlier one is named first: an X server ending 40 ms before
    // openbox gives "the X server (status N) ended first, openbox (status M) 40 ms after it".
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
        // Exactly one ended here; the other is said to still run only if it was started at all.
        const Process& ended = a.status ? a : b;
        const Process& running = a.status ? b : a;
        strText = status(ended) + (running.process.Pid() > 0 ? " ended while " + std::string(running.pszName) + " still runs" : " ended");
    }
    return strText + Logs();
}

std::string CDesktopSession::Logs() const
{
    return "\n--- Xvfb.log ---\n" + m_XServer.Log() + "\n--- openbox.log ---\n" + FileTail(m_Folder / "openbox.log");
}

std::string CDesktopSession::Tool(const std::vector<std::string>& args) const
{
    std::string strOut;
    // The tool's exit status is not checked, so a failing tool reads as whatever it printed.
    CChildProcess::Run(args, {{"DISPLAY", m_strDisplay}}, &strOut);
    return strOut;
}

std::vector<unsigned long> CDesktopSession::Windows(const std::string& strTitle) const
{
    // Only mapped windows count; CreatedWindows also finds windows that were created but not
    // shown.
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
    // xdotool prints one decimal id per line; blank lines are skipped, and a line that is not a
    // number makes stoul throw.
    for (std::string strLine; std::getline(lines, strLine);)
        if (!strLine.empty())
            ids.push_back(std::stoul(strLine));
    return ids;
}

unsigned long CDesktopSession::WaitForWindow(const std::string& strTitle, std::chrono::milliseconds timeout) const
{
    std::vector<unsigned long> ids;
    // Waits for exactly one match, so two windows with the same title keep it polling until the
    // timeout, and then 0 is returned.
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
    // xwininfo's absolute corner is the client window's own place inside the frame; Frame adds the
    // frame's extents around it.
    return {Field(strInfo, "Absolute upper-left X:"), Field(strInfo, "Absolute upper-left Y:"), Field(strInfo, "Width:"),
            Field(strInfo, "Height:")};
}

std::vector<unsigned long> CDesktopSession::Stacking() const
{
    // EWMH lists this property from the bottom of the stack to the top.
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
    if (!Focus(ulWindow, timeout))
        return false;
    Key(strKeys);
    return true;
}

bool CDesktopSession::Focus(unsigned long ulWindow, std::chrono::milliseconds timeout) const
{
    // Activates only when the window is not already active; the same timeout then bounds the wait
    // for focus.
    if (ActiveWindow() != ulWindow)
        Activate(ulWindow);
    return PollUntil([&] { return ActiveWindow() == ulWindow; }, timeout);
}

bool CDesktopSession::WaitForInput(unsigned long ulWindow, double dX, double dY, std::chrono::milliseconds timeout) const
{
    const auto start = std::chrono::steady_clock::now();
    if (!Focus(ulWindow, timeout))
        return false;
    const auto [x, y] = PointIn(ulWindow, dX, dY);
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The hit test gets only the time left after focusing, never less than zero, so the whole call
    // stays within timeout. The point is worked out once, so a window that moves afterwards is not
    // followed.
    return PollUntil([&] { return IsOnTopAt(ulWindow, x, y); }, std::max(timeout - spent, 0ms));
}

bool CDesktopSession::IsOnTopAt(unsigned long ulWindow, int x, int y) const
{
    ::Display* pDisplay = XOpenDisplay(m_strDisplay.c_str());
    if (!pDisplay)
        return false;
    // Windows may go while they are looked at; Xlib's own handler would end the test.
    const XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    const Window root = DefaultRootWindow(pDisplay);
    auto children = [&](Window w, Window* pParent) {
        Window rootOfTree = 0;
        Window* pChildren = nullptr;
        unsigned int uCount = 0;
        std::vector<Window> list;
        if (XQueryTree(pDisplay, w, &rootOfTree, pParent, &pChildren, &uCount) != 0 && pChildren)
            list.assign(pChildren, pChildren + uCount);
        if (pChildren)
            XFree(pChildren);
        return list;
    };
    // The window's own child of the root: the frame the window manager put around it.
    Window top = ulWindow;
    // Climbs the parents until the parent is the root. If XQueryTree fails, parent stays 0, top
    // becomes 0, and the call returns false.
    for (Window parent = 0; top != 0; top = parent) {
        parent = 0;
        children(top, &parent);
        if (parent == root)
            break;
    }
    // The root's children come from the bottom of the stack to its top.
    Window hit = 0;
    Window parent = 0;
    const std::vector<Window> stack = children(root, &parent);
    // Walks from the topmost child down and stops at the first viewable one whose rectangle,
    // borders included, holds the point.
    for (auto it = stack.rbegin(); it != stack.rend() && hit == 0; ++it) {
        XWindowAttributes a;
        if (XGetWindowAttributes(pDisplay, *it, &a) != 0 && a.map_state == IsViewable && x >= a.x &&
            x < a.x + a.width + 2 * a.border_width && y >= a.y && y < a.y + a.height + 2 * a.border_width)
            hit = *it;
    }
    // XSync collects errors still in flight while the silent handler is installed, before the
    // previous handler comes back.
    XSync(pDisplay, False);
    XSetErrorHandler(previous);
    XCloseDisplay(pDisplay);
    // False when another window's frame, such as a dialog above, covers the point.
    return top != 0 && hit == top;
}

void CDesktopSession::Click(int x, int y) const
{
    // --sync waits until the pointer has arrived before it clicks.
    Tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
}

std::pair<int, int> CDesktopSession::PointIn(unsigned long ulWindow, double dX, double dY) const
{
    const WindowRect r = Geometry(ulWindow);
    // Fractions of the client area: 0.5 of a window 400 wide at x 100 gives 300, truncated toward
    // zero.
    return {r.x + static_cast<int>(dX * r.width), r.y + static_cast<int>(dY * r.height)};
}

void CDesktopSession::ClickAt(unsigned long ulWindow, double dX, double dY) const
{
    const auto [x, y] = PointIn(ulWindow, dX, dY);
    Click(x, y);
}

void CDesktopSession::RightClickAt(unsigned long ulWindow, double dX, double dY) const
{
    const auto [x, y] = PointIn(ulWindow, dX, dY);
    Tool({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "3"});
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
    // A client at (100, 80), sized 400 by 300, with extents 1, 1, 20, 1, gives a frame at (99,
    // 60), sized 402 by 321.
    return {r.x - e.left, r.y - e.top, r.width + e.left + e.right, r.height + e.top + e.bottom};
}

void CDesktopSession::ClickCloseBox(unsigned long ulWindow) const
{
    // The close box is the title bar's last button.
    const FrameExtents e = Extents(ulWindow);
    const WindowRect r = Geometry(ulWindow);
    // Ten pixels in from the frame's right edge and halfway down the title bar, whose height is
    // the top extent.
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
    // Reads from the root window, so the grab shows whatever is on screen there, overlapping
    // windows included; failure leaves the vector empty.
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
