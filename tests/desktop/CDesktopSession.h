// A private X desktop for one test: Xvfb on a display number free at run time, openbox as its
// window manager, and real input events through xdotool.
#pragma once

#include "CChildProcess.h"
#include "CExitWatch.h"
#include "CXServer.h"
#include "TempFolder.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Asks done() every 20 ms until it holds or the time is up; returns its last answer.
template <class Predicate>
bool PollUntil(Predicate done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct WindowRect
{
    int x = 0, y = 0, width = 0, height = 0;   // in screen coordinates
};

class CDesktopSession
{
public:
    CDesktopSession() = default;
    ~CDesktopSession();
    CDesktopSession(const CDesktopSession&) = delete;
    CDesktopSession& operator=(const CDesktopSession&) = delete;

    // Starts the X server and the window manager and waits until the manager runs.
    bool Start(std::string* pError);
    // ":N"
    const std::string& Display() const { return m_strDisplay; }
    // Which of the X server and the window manager has ended, the first one first, each with its
    // status and the end of its own output; empty while both run.
    std::string WhatEnded();

    // Visible windows whose title matches the regular expression, as X window ids.
    std::vector<unsigned long> Windows(const std::string& strTitle) const;
    // The visible windows of a process, its menus among them.
    std::vector<unsigned long> WindowsOf(pid_t pid) const;
    // The same, mapped or not: a window the window manager has not taken on yet is among them.
    std::vector<unsigned long> CreatedWindows(const std::string& strTitle) const;
    // A signal to the X server or to the window manager: SIGSTOP holds the manager still, as one too
    // busy to frame new windows, until SIGCONT.
    void SignalServer(int iSignal) { m_XServer.Process().Signal(iSignal); }
    void SignalWindowManager(int iSignal) { m_WindowManager.Signal(iSignal); }
    // Waits until exactly one such window is visible; 0 when none came.
    unsigned long WaitForWindow(const std::string& strTitle, std::chrono::milliseconds timeout) const;
    bool WaitUntilGone(const std::string& strTitle, std::chrono::milliseconds timeout) const;
    WindowRect Geometry(unsigned long ulWindow) const;
    // The window with the frame the window manager drew around it.
    WindowRect Frame(unsigned long ulWindow) const;
    // The window manager's windows from the bottom to the top of the stack.
    std::vector<unsigned long> Stacking() const;
    unsigned long ActiveWindow() const;
    // Makes the window the active one; false when the window manager has not made it so within the
    // time given.
    bool Focus(unsigned long ulWindow, std::chrono::milliseconds timeout) const;
    // Waits until a click at a point of the window's client area (a fraction of its size) reaches it:
    // it is the active window, and no other window lies over the point. A closed window's frame stays
    // on the screen until the window manager has taken it down, and takes a click meant for the one
    // under it. False when that did not come within the time given.
    bool WaitForInput(unsigned long ulWindow, double dX, double dY, std::chrono::milliseconds timeout) const;

    // Real input: keys go to the window that has the focus.
    void Key(const std::string& strKeys) const;
    // Keys meant for one window: it is activated, and the keys are sent only once it has the focus;
    // false, and nothing sent, when it does not take the focus within the time given.
    bool KeyTo(unsigned long ulWindow, const std::string& strKeys,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void Click(int x, int y) const;
    // A click at a point of a window's client area given as a fraction of its size.
    void ClickAt(unsigned long ulWindow, double dX, double dY) const;
    // The same with the right mouse button.
    void RightClickAt(unsigned long ulWindow, double dX, double dY) const;
    // A click on the close box in the window manager's title bar.
    void ClickCloseBox(unsigned long ulWindow) const;
    void Activate(unsigned long ulWindow) const;
    // The screen's pixels in a rectangle, row by row, as 0xRRGGBB; empty when it cannot be read.
    std::vector<uint32_t> Grab(const WindowRect& r) const;

private:
    struct FrameExtents
    {
        int left = 0, right = 0, top = 0, bottom = 0;   // the top one holds the title bar
    };
    FrameExtents Extents(unsigned long ulWindow) const;
    // A point of a window's client area given as a fraction of its size, in screen coordinates.
    std::pair<int, int> PointIn(unsigned long ulWindow, double dX, double dY) const;
    // Whether the topmost window the screen shows at the point is ulWindow or its window manager's frame.
    bool IsOnTopAt(unsigned long ulWindow, int x, int y) const;
    std::string Tool(const std::vector<std::string>& args) const;
    // The window ids a search by xdotool prints.
    std::vector<unsigned long> Search(const std::vector<std::string>& args) const;
    // Both processes' own output, each under a line of its own.
    std::string Logs() const;

    TempFolder m_Folder;   // the window manager's output; outlives it
    CXServer m_XServer;
    CChildProcess m_WindowManager;
    std::unique_ptr<CExitWatch> m_pWatch;
    std::string m_strDisplay;
};
