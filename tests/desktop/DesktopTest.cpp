// The program as its users drive it: the real binary on an X server with a window manager,
// emulated gamepads, an update service that takes connections and never answers them, and real
// key presses and clicks.
#include "CDesktopFixture.h"
#include "CGamepadSettings.h"
#include "OtaServer.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {

const char kMainTitle[] = "^TAVRO Utility [0-9]";
const char kNoticeTitle[] = "^Information$";

class DesktopTest : public CDesktopFixture
{
protected:
    // a lies above b in the window manager's stack.
    bool IsAbove(unsigned long a, unsigned long b) const
    {
        const std::vector<unsigned long> stack = m_Desktop.Stacking();
        const auto ita = std::find(stack.begin(), stack.end(), a);
        const auto itb = std::find(stack.begin(), stack.end(), b);
        return ita != stack.end() && itb != stack.end() && ita > itb;
    }

    // The program on the gamepads added, with the settings dialog opened from the first one's
    // picture by a click; the dialog's window, 0 when it did not come.
    unsigned long OpenSettings(const CChildProcess::Environment& env = {})
    {
        CChildProcess& program = StartProgram(env);
        const unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
        const int slot = ShownSlot(program);
        if (ulMain == 0 || slot < 0)
            return 0;
        Click(ulMain, SlotPicture(slot));
        return m_Desktop.WaitForWindow("^Gamepad$", 30s);
    }

    struct Box
    {
        const char* pszTitle;
        unsigned long ulWindow;
    };

    // The program on the gamepads and the service that make the three boxes; bFramedLate: the window
    // manager frames nothing, the main window included, until every box has been made and placed.
    CChildProcess& StartWithTheBoxes(bool bFramedLate)
    {
        std::string strError;
        EXPECT_TRUE(StartOfferingProgram(m_Offer, "9.1.0.0", &strError)) << strError;
        AddPad("TAVRO R7 01", 0x001122334455ULL, "190008");
        AddPad("TAVRO R7 02", 0x001122334466ULL, "190010", padsim::kModeAndroid);
        if (bFramedLate)
            m_Desktop.SignalWindowManager(SIGSTOP);
        CChildProcess& program = StartProgram(
            {{"TAVRO_OTA_HOST", m_Offer.HostAndPort()}, {"TAVRO_OTA_CAFILE", m_Offer.CaFile()}, {"QT_FONT_DPI", "144"}});
        if (bFramedLate) {
            for (const Box& box : m_Open)
                EXPECT_TRUE(PollUntil([&] { return m_Desktop.CreatedWindows(box.pszTitle).size() == 1; }, 60s))
                    << box.pszTitle << " was not made";
            m_Desktop.SignalWindowManager(SIGCONT);
        }
        return program;
    }

    void ExpectClearOfEachOtherAndAnsweredInTurn(CChildProcess& program)
    {
        ASSERT_NE(m_Desktop.WaitForWindow(kMainTitle, 30s), 0u);
        for (Box& box : m_Open) {
            box.ulWindow = m_Desktop.WaitForWindow(box.pszTitle, 30s);
            ASSERT_NE(box.ulWindow, 0u) << box.pszTitle;
        }
        // Framed, and where the window manager put them: the same frames twice in a row.
        std::vector<WindowRect> frames;
        auto framesNow = [&] {
            std::vector<WindowRect> now;
            for (const Box& box : m_Open)
                now.push_back(m_Desktop.Frame(box.ulWindow));
            return now;
        };
        ASSERT_TRUE(PollUntil([&] {
            const std::vector<WindowRect> previous = frames;
            frames = framesNow();
            return std::equal(frames.begin(), frames.end(), previous.begin(), previous.end(),
                              [](const WindowRect& a, const WindowRect& b) {
                                  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
                              });
        }, 10s)) << "the boxes did not come to rest";

        for (size_t i = 0; i < m_Open.size(); ++i) {
            const WindowRect& a = frames[i];
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= 1280 && a.y + a.height <= 1024) << m_Open[i].pszTitle;
            for (size_t j = i + 1; j < m_Open.size(); ++j) {
                const WindowRect& b = frames[j];
                EXPECT_TRUE(a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y)
                    << m_Open[i].pszTitle << " at " << a.y << "+" << a.height << " and " << m_Open[j].pszTitle << " at "
                    << b.y << "+" << b.height << " overlap";
            }
        }

        // The box with the focus (or, once the focus went elsewhere, the first one open) answers Escape
        // (the offer's No), and it alone goes.
        std::vector<Box> open = m_Open;
        while (!open.empty()) {
            auto it = std::find_if(open.begin(), open.end(), [&](const Box& b) { return b.ulWindow == m_Desktop.ActiveWindow(); });
            if (it == open.end())
                it = open.begin();
            const Box answered = *it;
            ASSERT_TRUE(m_Desktop.KeyTo(answered.ulWindow, "Escape")) << answered.pszTitle << " took no focus";
            ASSERT_TRUE(m_Desktop.WaitUntilGone(answered.pszTitle, 10s)) << answered.pszTitle << " has the focus but took no key";
            open.erase(it);
            // A search of the windows racing the one just destroyed may miss them all for a moment.
            for (const Box& box : open)
                EXPECT_TRUE(PollUntil([&] { return m_Desktop.Windows(box.pszTitle).size() == 1; }, 5s))
                    << box.pszTitle << " went with " << answered.pszTitle;
        }
        EXPECT_TRUE(program.IsRunning());
        EXPECT_EQ(m_Desktop.Windows(kMainTitle).size(), 1u);
    }

    OtaServer m_Offer;
    std::vector<Box> m_Open = {{kNoticeTitle, 0}, {"^Invalid Mode$", 0}, {"^TAVRO Utility$", 0}};
};

TEST_F(DesktopTest, TheUpgradeNoticeIsAnsweredByEnterByItsButtonAndByItsCloseBox)
{
    // Older than the notice's bound of its model; the update service never answers.
    padsim::CPadSim& pad = AddPad("TAVRO R7 01", 0x001122334455ULL, "190008");
    CChildProcess& program = StartProgram();
    const unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
    ASSERT_NE(ulMain, 0u);
    ASSERT_GE(ShownSlot(program), 0);

    enum class Answer { Enter, Button, CloseBox };
    for (const Answer eAnswer : {Answer::Enter, Answer::Button, Answer::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(eAnswer));
        const unsigned long ulNotice = m_Desktop.WaitForWindow(kNoticeTitle, 20s);
        ASSERT_NE(ulNotice, 0u) << "no notice";
        EXPECT_TRUE(IsAbove(ulNotice, ulMain));
        ASSERT_TRUE(PollUntil([&] { return m_Desktop.ActiveWindow() == ulNotice; }, 10s)) << "the notice has no focus";

        if (eAnswer == Answer::CloseBox) {
            // The main window stays usable beside the notice (its Exit asks; Escape answers No),
            // and the notice stays above it.
            Click(ulMain, CentreOf(MainLayout::kExit, MainLayout::kClient));
            const unsigned long ulQuestion = m_Desktop.WaitForWindow("^Warning$", 30s);
            ASSERT_NE(ulQuestion, 0u) << "the main window took no click";
            ASSERT_TRUE(m_Desktop.KeyTo(ulQuestion, "Escape"));
            ASSERT_TRUE(m_Desktop.WaitUntilGone("^Warning$", 10s));
            EXPECT_TRUE(IsAbove(ulNotice, ulMain));
        }

        switch (eAnswer) {
        case Answer::Enter: m_Desktop.Key("Return"); break;
        case Answer::Button: Click(ulNotice, CentreOf(NoticeLayout::kOk, NoticeLayout::kClient)); break;
        case Answer::CloseBox: m_Desktop.ClickCloseBox(ulNotice); break;
        }
        EXPECT_TRUE(m_Desktop.WaitUntilGone(kNoticeTitle, 10s)) << "the notice stayed";
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(m_Desktop.Windows("^Warning$").empty()) << "the answer reached the main window";
        EXPECT_EQ(m_Desktop.Windows(kMainTitle).size(), 1u);

        // The gamepad drops and comes back: its next refresh opens a new notice.
        pad.DropLink();
    }
    EXPECT_NE(m_Desktop.WaitForWindow(kNoticeTitle, 20s), 0u) << "no notice after the close box";
    EXPECT_TRUE(program.IsRunning());
}

// A stalled update check costs the close nothing: the process ends about as soon after its window as
// one whose check was refused at once, where waiting for the check's time-outs (15 s to connect, 30 s
// to answer) would cost it seconds more. Measured against that close in the same run, the bound holds
// on a busy machine; the benchmark keeps the tight figure.
TEST_F(DesktopTest, EscapeEndsTheProgramWithoutWaitingForAStalledServiceAndTheNextStartIsAFirstInstance)
{
    AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    // Escape at the main window; how long the process ran on after its window went.
    auto escape = [&](CChildProcess& program, unsigned long ulMain) {
        EXPECT_TRUE(m_Desktop.KeyTo(ulMain, "Escape"));
        EXPECT_TRUE(m_Desktop.WaitUntilGone(kMainTitle, 10s));
        const auto closed = std::chrono::steady_clock::now();
        const std::optional<int> status = program.WaitExit(60s);
        EXPECT_EQ(status.value_or(-1), 0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed);
    };

    // Refused at once: nothing to wait for.
    CChildProcess& refused = StartProgram({{"TAVRO_OTA_HOST", "127.0.0.1:1"}});
    unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
    ASSERT_NE(ulMain, 0u);
    ASSERT_GE(ShownSlot(refused), 0);
    const std::chrono::milliseconds unstalled = escape(refused, ulMain);

    CChildProcess& program = StartProgram();
    ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
    ASSERT_NE(ulMain, 0u);
    ASSERT_GE(ShownSlot(program), 0);
    ASSERT_TRUE(PollUntil([&] { return m_Service.HasWaitingConnection(); }, 20s)) << "no update check reached the service";
    const std::chrono::milliseconds stalled = escape(program, ulMain);
    EXPECT_LT(stalled, unstalled + 15s) << "ended " << stalled.count() << " ms after its window closed, against "
                                       << unstalled.count() << " ms without the stalled check";

    // Started right away, the next one is the first instance again.
    CChildProcess& next = StartProgram();
    PollUntil([&] { return m_Desktop.Windows(kMainTitle).size() == 1 || !next.IsRunning(); }, 30s);
    EXPECT_TRUE(next.IsRunning()) << "the next start ended with " << next.WaitExit(0ms).value_or(-1);
    EXPECT_EQ(m_Desktop.Windows(kMainTitle).size(), 1u) << "the next start showed no window";
}

// Asked to end by SIGTERM (as a session's end or a service manager asks), by SIGINT (Ctrl+C in the
// terminal it was started from) or by SIGHUP (that terminal closed), the program closes what is open
// above its window and ends as its window's Escape ends it, with status 0.
TEST_F(DesktopTest, TheTerminationSignalEndsTheProgramCleanlyWithItsWindowsOpen)
{
    AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    enum class Open { Settings, ExitQuestion };
    const struct {
        int iSignal;
        Open eOpen;
    } rows[] = {{SIGTERM, Open::Settings}, {SIGTERM, Open::ExitQuestion}, {SIGINT, Open::Settings},
                {SIGHUP, Open::ExitQuestion}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.iSignal)) + (row.eOpen == Open::Settings ? ", settings dialog" : ", exit question"));
        CChildProcess* pProgram = nullptr;
        if (row.eOpen == Open::Settings) {
            ASSERT_NE(OpenSettings(), 0u);
            pProgram = m_Programs.back().get();
        } else {
            pProgram = &StartProgram();
            const unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
            ASSERT_NE(ulMain, 0u);
            Click(ulMain, CentreOf(MainLayout::kExit, MainLayout::kClient));
            ASSERT_NE(m_Desktop.WaitForWindow("^Warning$", 30s), 0u);
        }
        pProgram->Signal(row.iSignal);
        // Far beyond a clean end on a busy machine, well below the 30 s the stalled check would wait.
        const std::optional<int> status = pProgram->WaitExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running 20 s after the signal";
        EXPECT_EQ(*status, 0) << "ended by the signal, not by itself";
        EXPECT_TRUE(m_Desktop.WaitUntilGone(kMainTitle, 10s));
    }
}

TEST_F(DesktopTest, SettingsOpenedFromASlotPictureReachTheGamepadByteForByte)
{
    padsim::CPadSim& pad = AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    pad.SetOptions({10, 0, 0, 0, 0, 15});
    const unsigned long ulSettings = OpenSettings();
    ASSERT_NE(ulSettings, 0u);
    namespace L = SettingsLayout;
    constexpr DlgRect kClient = L::kClient;
    constexpr int kPowerOffRow = ByteSettingAt(OPTIONS_POWER_OFF);
    Click(ulSettings, BoxOf(L::FunctionRadio(0, RADIO_TURBO), kClient));
    Click(ulSettings, BoxOf(L::TurboCheck(0, 7), kClient));   // A, the last of the turbo boxes
    Click(ulSettings, BoxOf(L::FunctionRadio(1, RADIO_SNIPER), kClient));
    Click(ulSettings, CentreOf(L::RowList(kPowerOffRow), kClient));   // power-off list: one down
    m_Desktop.Key("Down");
    m_Desktop.Key("Return");
    Click(ulSettings, CentreOf(L::SwapList(4), kClient));   // A's swap list, after LT, RT, LB, RB: B
    m_Desktop.Key("Down");
    m_Desktop.Key("Return");
    pad.ClearPackets();
    Click(ulSettings, CentreOf(L::kApply, kClient));
    ASSERT_TRUE(m_Desktop.WaitUntilGone("^Gamepad$", 30s));

    const std::vector<padsim::Bytes> expected = {
        {0x9C, 3, 0x01}, {0xB1, 1, 5, 0x00}, {0xA1, 30}, {0xA3, 15}, {0xAD, 8, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xAF, 10, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9}};
    std::vector<padsim::Bytes> settings;
    PollUntil([&] {
        settings.clear();
        for (const padsim::PadPacket& packet : pad.Packets())
            if (packet.bytes[0] != padsim::kVibration)   // the test rumble of the click
                settings.push_back(packet.bytes);
        return settings.size() >= expected.size();
    }, 10s);
    EXPECT_EQ(settings, expected);
}

TEST_F(DesktopTest, AGamepadRefusedAgainAndAgainKeepsOneInvalidModeBox)
{
    padsim::CPadSim& android = AddPad("TAVRO R7 02", 0x001122334466ULL, "190010", padsim::kModeAndroid);
    padsim::CPadSim& flaky = AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    CChildProcess& program = StartProgram();
    ASSERT_NE(m_Desktop.WaitForWindow(kMainTitle, 30s), 0u);
    const unsigned long ulBox = m_Desktop.WaitForWindow("^Invalid Mode$", 20s);
    ASSERT_NE(ulBox, 0u);

    // Each time the flaky gamepad drops and is found again, the discovery refuses the other one.
    const size_t nRefused = android.Connections();
    size_t nMostBoxes = 1;
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(PollUntil([&] { return ShownCount(program) >= i; }, 15s));
        flaky.DropLink();
        const size_t nBefore = android.Connections();
        PollUntil([&] {
            nMostBoxes = std::max(nMostBoxes, m_Desktop.Windows("^Invalid Mode$").size());
            return android.Connections() > nBefore;
        }, 15s);
    }
    std::this_thread::sleep_for(1500ms);
    nMostBoxes = std::max(nMostBoxes, m_Desktop.Windows("^Invalid Mode$").size());
    EXPECT_GE(android.Connections(), nRefused + 3);
    EXPECT_EQ(nMostBoxes, 1u);

    // Answered, the box goes; the next refusal opens one again.
    ASSERT_TRUE(m_Desktop.KeyTo(ulBox, "Return"));
    EXPECT_TRUE(m_Desktop.WaitUntilGone("^Invalid Mode$", 10s));
    ASSERT_TRUE(PollUntil([&] { return ShownCount(program) >= 4; }, 15s));
    flaky.DropLink();
    EXPECT_NE(m_Desktop.WaitForWindow("^Invalid Mode$", 15s), 0u);
}

// At start-up a gamepad in the wrong mode, an old gamepad and a newer program on the update service
// open "Invalid Mode", the upgrade notice and the offer together, on a dense screen. Framed by the
// window manager, none covers another, and the one with the focus takes the key, in turn.
TEST_F(DesktopTest, TheBoxesOfTheStartUpLieClearOfEachOtherAndAreAnsweredInTurn)
{
    ExpectClearOfEachOtherAndAnsweredInTurn(StartWithTheBoxes(false));
}

// A window manager too busy to frame the main window before the boxes open: no frame is known while
// they are placed.
TEST_F(DesktopTest, TheBoxesOfTheStartUpLieClearOfEachOtherWhenTheWindowManagerFramesThemLate)
{
    ExpectClearOfEachOtherAndAnsweredInTurn(StartWithTheBoxes(true));
}

// At 144 DPI a window unit is one and a half screen pixels, and a control may start in the middle of a
// pixel. The frames of the settings dialog's untitled turbo groups, one at a whole pixel and one
// not, both show their top line.
TEST_F(DesktopTest, TheSettingsGroupsShowTheirWholeFrameOnADenseScreen)
{
    AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    const unsigned long ulSettings = OpenSettings({{"QT_FONT_DPI", "144"}});
    ASSERT_NE(ulSettings, 0u);

    const WindowRect r = m_Desktop.Geometry(ulSettings);
    // A band across a group's top edge, clear of its corners; both turbo groups share their columns.
    const DlgRect client = SettingsLayout::kClient, group = SettingsLayout::TurboGroup(0);
    const int x0 = r.x + (group.x + 4) * r.width / client.cx, x1 = r.x + (group.x + group.cx - 4) * r.width / client.cx;
    auto band = [&](int iTop) { return WindowRect{x0, r.y + iTop * r.height / client.cy - 4, x1 - x0, 9}; };
    // The longest row of pixels in the band clearly darker than the dialog around it: the frame's line.
    auto longestLine = [&](const WindowRect& b) {
        const std::vector<uint32_t> pixels = m_Desktop.Grab(b);
        if (pixels.size() != static_cast<size_t>(b.width * b.height))
            return -1;
        const uint32_t background = pixels.front();
        auto dark = [&](uint32_t c) {
            for (int iShift : {0, 8, 16})
                if (static_cast<int>((background >> iShift) & 0xFF) - static_cast<int>((c >> iShift) & 0xFF) < 24)
                    return false;
            return true;
        };
        int iLongest = 0;
        for (int row = 0; row < b.height; ++row) {
            int n = 0;
            for (int col = 0; col < b.width; ++col)
                n += dark(pixels[static_cast<size_t>(row * b.width + col)]) ? 1 : 0;
            iLongest = std::max(iLongest, n);
        }
        return iLongest;
    };
    const int tops[] = {SettingsLayout::TurboGroup(0).y, SettingsLayout::TurboGroup(1).y};
    int aiLongest[2] = {};
    // The dialog may still be drawing itself.
    PollUntil([&] {
        for (size_t i = 0; i < std::size(tops); ++i)
            aiLongest[i] = longestLine(band(tops[i]));
        return std::all_of(std::begin(aiLongest), std::end(aiLongest), [&](int n) { return n >= (x1 - x0) * 9 / 10; });
    }, 10s);
    for (size_t i = 0; i < std::size(tops); ++i) {
        SCOPED_TRACE(tops[i]);
        ASSERT_GE(aiLongest[i], 0) << "the screen could not be read";
        EXPECT_GE(aiLongest[i], (x1 - x0) * 9 / 10) << "the group's top line is missing";
    }
}

}  // namespace
