/*
 * Exercises the Qt layer that carries window messages, timers, text formatting, URL opening,
 * dialog units and box placement, inside the offscreen QApplication set up by the test main.
 * CProbeDialog records each message and timer tick it gets, so the tests can check order and
 * delivery after pumping the event loop with the UiTest helpers. Posts go through a MessagePoster
 * or the shared CMessageBridge, which can outlive its dialog. Once detached, posting reports
 * failure instead of reaching the dialog. The placement tests show real widgets and compare frame
 * geometry.
 */
#include "CScopedUiRecorders.h"
#include "UiPump.h"
#include "ui/CBoxPlacement.h"
#include "ui/CDialogBase.h"
#include "ui/CMessageBridge.h"
#include "ui/CTextFormat.h"
#include "ui/CUrlOpener.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// A dialog that keeps every message and timer id handed to it, in arrival order, for the tests to
// read back.
class CProbeDialog : public CDialogBase
{
public:
    struct Msg
    {
        unsigned uMsg;
        uintptr_t wParam;
        intptr_t lParam;
    };
    std::vector<Msg> m_Messages;
    std::vector<unsigned> m_Timers;

protected:
    // Records the message and returns 0; no test here reads the return value.
    intptr_t OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam) override
    {
        m_Messages.push_back({uMsg, wParam, lParam});
        return 0;
    }
    void OnTimer(unsigned uId) override { m_Timers.push_back(uId); }
};

}  // namespace

TEST(UiLayerTest, PostsFromOtherThreadsArriveInOrderAndNothingArrivesAfterDetach)
{
    auto pDialog = std::make_unique<CProbeDialog>();
    // The poster is a callable copied by value into the worker; the test's own copy is the one
    // tried after the dialog is gone.
    MessagePoster poster = pDialog->Poster();
    std::thread worker([poster] {
        for (int i = 0; i < 50; ++i)
            poster(WM_TAVRO_SPP_MSG, static_cast<uintptr_t>(i), -1);
    });
    // Joining before pumping leaves all 50 posts already queued, so the check is on delivery order
    // rather than timing.
    worker.join();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return pDialog->m_Messages.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(pDialog->m_Messages[i].wParam, static_cast<uintptr_t>(i));
        EXPECT_EQ(pDialog->m_Messages[i].lParam, -1);
    }

    // A poster kept by a thread that outlives the window posts into the void.
    pDialog->DetachMessages();
    // After DetachMessages the poster returns false while the dialog still exists, and it keeps
    // returning false once the dialog is destroyed.
    EXPECT_FALSE(poster(WM_TAVRO_DISCOVER, 0, 0));
    pDialog.reset();
    EXPECT_FALSE(poster(WM_TAVRO_DISCOVER, 0, 0));
    // Pumping afterwards lets any stray queued event run, so a delivery to the freed dialog would
    // show up.
    UiTest::PumpEvents();
}

TEST(UiLayerTest, EventsQueuedForADestroyedWindowAreDropped)
{
    auto pDialog = std::make_unique<CProbeDialog>();
    // Held through a shared_ptr so the bridge survives the dialog and can still be asked whether
    // it is attached.
    std::shared_ptr<CMessageBridge> spBridge = pDialog->Bridge();
    EXPECT_TRUE(spBridge->Post(WM_TAVRO_DISCOVER, 0, 0));
    pDialog.reset();   // the queued event must not reach freed memory (ASan watches)
    UiTest::PumpEvents(20);
    EXPECT_FALSE(spBridge->IsAttached());
}

TEST(UiLayerTest, TimersRepeatUntilKilledAndReArmingRestarts)
{
    CProbeDialog dialog;
    dialog.SetTimer(7, 3000);
    EXPECT_EQ(dialog.TimerInterval(7), 3000);
    // Setting an id that is already armed replaces its interval rather than adding a second timer.
    dialog.SetTimer(7, 500);
    EXPECT_EQ(dialog.TimerInterval(7), 500);
    dialog.KillTimer(7);
    // A killed id and an id never set both report -1.
    EXPECT_EQ(dialog.TimerInterval(7), -1);
    EXPECT_EQ(dialog.TimerInterval(8), -1);

    // A 1 ms timer must fire at least twice before it is killed, which shows it repeats; OnTimer
    // receives the id it was set with.
    dialog.SetTimer(9, 1);
    ASSERT_TRUE(UiTest::PumpUntil([&] { return dialog.m_Timers.size() >= 2; }));
    dialog.KillTimer(9);
    EXPECT_EQ(dialog.m_Timers[0], 9u);
}

TEST(UiLayerTest, FormatInsertsArgumentsWithoutInterpretingThem)
{
    struct Case
    {
        QString strFormat;
        QString strExpected;
    };
    const QString strName = QStringLiteral("pad %s %d <b>");
    // Every format here is filled from three arguments, all 7. An int fills %s as well as %d, %%
    // gives one percent sign, and width, zero-pad and left-justify flags are kept. An unknown
    // conversion such as %q stays as written.
    const std::vector<Case> cases = {
        {QStringLiteral("Gamepad %d"), QStringLiteral("Gamepad 7")},
        {QStringLiteral("[%s]"), QStringLiteral("[7]")},
        {QStringLiteral("100%% done %d"), QStringLiteral("100% done 7")},
        {QStringLiteral("%02x|%4d|%-3d|"), QStringLiteral("07|   7|7  |")},
        {QStringLiteral("no args %q"), QStringLiteral("no args %q")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTextFormat::Format(c.strFormat, {7, 7, 7}), c.strExpected) << c.strFormat.toStdString();
    // The argument text goes in as it is: its own %s, %d and angle brackets are not expanded.
    EXPECT_EQ(CTextFormat::Format(QStringLiteral("gamepad [%s] with windows mode!"), {strName}),
              QStringLiteral("gamepad [pad %s %d <b>] with windows mode!"));
    // A std::wstring is taken as an argument alongside ints.
    EXPECT_EQ(CTextFormat::Format(QStringLiteral("%s %d.%d"), {std::wstring(L"Version:"), 1, 2}),
              QStringLiteral("Version: 1.2"));
    // A conversion with no argument left is replaced by nothing.
    EXPECT_EQ(CTextFormat::Format(QStringLiteral("%d and %d"), {1}), QStringLiteral("1 and "));
}

TEST(UiLayerTest, OnlyWebAddressesAreOpened)
{
    UiTest::CScopedUiRecorders rec;
    struct Case
    {
        const char* pszUrl;
        bool bOpened;
    };
    // Only http and https addresses with a host are opened, whatever the case of the scheme. Other
    // schemes, bare paths, a scheme with no host, and empty text are refused.
    const Case cases[] = {
        {"https://www.tavro.example/download", true},
        {"HTTP://tavro.example/x?a=1", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://tavro.example/x", false},
        {"https://", false},
        {"/usr/bin/xterm", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpenUrl(QString::fromLatin1(c.pszUrl)), c.bOpened) << c.pszUrl;
    // The recorder holds only the two accepted addresses, so refused ones never reach the opener.
    EXPECT_EQ(rec.m_spUrls->m_Opened.size(), 2u);
}

TEST(UiLayerTest, DialogUnitsFollowTheFontsAverageCharacter)
{
    const CDialogUnits units(6, 13);
    EXPECT_EQ(units.X(4), 6);
    EXPECT_EQ(units.Y(8), 13);
    // With an average character of 6 by 13 pixels, x units scale by 6/4 and y units by 13/8,
    // rounded: 10, 16 and 50 become 15, 26 and 75, and 14 gives 182/8 = 22.75, which rounds to 23.
    EXPECT_EQ(units.Rect(10, 16, 50, 14), QRect(15, 26, 75, 23));

    QFont small = QApplication::font();
    small.setPointSize(8);
    QFont large = small;
    large.setPointSize(16);
    // Built from a font, the units grow with the font's size.
    EXPECT_LT(CDialogUnits(small).X(100), CDialogUnits(large).X(100));
}

// A box that would open over an open one goes to the nearest spot beside it, 8 pixels clear of it;
// one with room where it is stays there.
TEST(UiLayerTest, ABoxOpeningOverAnotherGoesToTheNearestSpotBesideItWithAGap)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres a 200 by 100 box on the primary screen's available area, so each side has room for
    // the second box.
    const QPoint origin = area.topLeft() + QPoint(area.width() / 2 - 100, area.height() / 2 - 50);
    QWidget open;
    CBoxPlacement::MarkAsBox(&open);
    open.setGeometry(QRect(origin, QSize(200, 100)));
    open.show();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return open.isVisible() && open.geometry().topLeft() == origin; }));
    // o is the open box with its window frame; the 8-pixel gap is measured from it.
    const QRect o = open.frameGeometry();
    // A box not shown yet has no frame; it will get one as the open box's.
    const QMargins frame(open.geometry().left() - o.left(), open.geometry().top() - o.top(), o.right() - open.geometry().right(),
                         o.bottom() - open.geometry().bottom());

    enum class Spot { Below, Above, Right, Left, Unmoved };
    struct Case
    {
        const char* pszName;
        QPoint usual;      // from the open box's corner
        Spot eSpot;
    };
    const Case cases[] = {
        {"lower half over it", {0, 30}, Spot::Below},
        {"upper half over it", {0, -30}, Spot::Above},
        {"right half over it", {150, 0}, Spot::Right},
        {"left half over it", {-150, 0}, Spot::Left},
        {"clear of it", {0, o.height() + 20}, Spot::Unmoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        QWidget box;
        CBoxPlacement::MarkAsBox(&box);
        // Each new box starts at an offset from the open box's frame corner, 200 by 80, and Place
        // decides where it ends up.
        const QRect usual(o.topLeft() + c.usual, QSize(200, 80));
        box.setGeometry(usual);
        CBoxPlacement::Place(&box);
        // Adding the open box's frame margins to the new box gives the frame it will have once
        // shown.
        const QRect b = box.geometry().marginsAdded(frame);
        // The gap between the facing edges, and the box moved across them only.
        switch (c.eSpot) {
        case Spot::Below: EXPECT_EQ(b.top() - o.bottom(), 8); EXPECT_EQ(box.x(), usual.left()); break;
        case Spot::Above: EXPECT_EQ(o.top() - b.bottom(), 8); EXPECT_EQ(box.x(), usual.left()); break;
        case Spot::Right: EXPECT_EQ(b.left() - o.right(), 8); EXPECT_EQ(box.y(), usual.top()); break;
        case Spot::Left: EXPECT_EQ(o.left() - b.right(), 8); EXPECT_EQ(box.y(), usual.top()); break;
        case Spot::Unmoved: EXPECT_EQ(box.geometry(), usual); break;
        }
    }
}

// Until the window manager has placed a box just shown, what Qt reports of its place may lag behind
// (here: at the screen's corner); a box opened then keeps clear of where the first was put too.
TEST(UiLayerTest, ABoxOpenedWhileAnotherIsReportedElsewhereKeepsClearOfWhereItWasPut)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect usual(area.topLeft() + QPoint(area.width() / 2 - 100, area.height() / 2 - 50), QSize(200, 100));
    QWidget first;
    CBoxPlacement::MarkAsBox(&first);
    first.setGeometry(usual);
    CBoxPlacement::Place(&first);
    first.show();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return first.isVisible(); }));
    const QRect put = first.frameGeometry();
    // Moving the first box after it was shown imitates a report that lags behind the window
    // manager; the second box must still keep clear of the frame recorded in put.
    first.move(area.topLeft());   // the lagging report

    QWidget second;
    CBoxPlacement::MarkAsBox(&second);
    second.setGeometry(usual);
    CBoxPlacement::Place(&second);
    EXPECT_FALSE(second.frameGeometry().intersects(put)) << "placed over the first box";
}
