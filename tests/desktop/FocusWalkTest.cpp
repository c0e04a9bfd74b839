// The keyboard through the main window: at every density and in both languages, each control that
// Tab reaches shows that it has the focus, on a real X server with a window manager.
#include "CDesktopFixture.h"

#include <set>
#include <tuple>

using namespace std::chrono_literals;

namespace {

struct Control
{
    const char* pszName;
    DlgRect rect;   // in the main window's template units
};

class FocusWalkTest : public CDesktopFixture, public ::testing::WithParamInterface<std::tuple<int, const char*>>
{
protected:
    // The control's pixels in a picture of the main window's client area.
    static std::vector<uint32_t> Part(const std::vector<uint32_t>& window, const WindowRect& r, const Control& c)
    {
        const DlgRect& client = MainLayout::kClient;
        const int x0 = c.rect.x * r.width / client.cx, x1 = (c.rect.x + c.rect.cx) * r.width / client.cx;
        const int y0 = c.rect.y * r.height / client.cy, y1 = (c.rect.y + c.rect.cy) * r.height / client.cy;
        std::vector<uint32_t> part;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                part.push_back(window[static_cast<size_t>(y * r.width + x)]);
        return part;
    }
};

TEST_P(FocusWalkTest, TabShowsTheFocusOnEachControlInTurn)
{
    const auto [iDpi, pszLanguage] = GetParam();
    AddPad("TAVRO R7 01", 0x001122334455ULL, "190010");
    CChildProcess& program = StartProgram({{"QT_FONT_DPI", std::to_string(iDpi)}, {"LANGUAGE", pszLanguage}});
    const unsigned long ulMain = m_Desktop.WaitForWindow("^TAVRO Utility [0-9]", 30s);
    ASSERT_NE(ulMain, 0u);
    const int slot = ShownSlot(program);
    ASSERT_GE(slot, 0);

    // What Tab reaches with one gamepad and no upgrade offered: its picture, Refresh and Exit.
    const Control controls[] = {{"slot picture", MainLayout::SlotPicture(slot)},
                                {"Refresh", MainLayout::kRefresh},
                                {"Exit", MainLayout::kExit}};
    m_Desktop.Activate(ulMain);
    const WindowRect r = m_Desktop.Geometry(ulMain);
    std::vector<std::vector<uint32_t>> shots{m_Desktop.Grab(r)};
    for (size_t i = 0; i < 2 * std::size(controls); ++i) {
        m_Desktop.Key("Tab");
        std::vector<uint32_t> shot;
        PollUntil([&] { return (shot = m_Desktop.Grab(r)) != shots.back(); }, 10s);
        EXPECT_NE(shot, shots.back()) << "Tab " << i + 1 << " changed nothing on the screen";
        shots.push_back(shot);
    }
    // Each control looks one way with the focus and another without: two looks during the walk.
    for (const Control& c : controls) {
        std::set<std::vector<uint32_t>> looks;
        for (const auto& shot : shots)
            looks.insert(Part(shot, r, c));
        EXPECT_GE(looks.size(), 2u) << c.pszName << " never showed the focus";
    }
}

INSTANTIATE_TEST_SUITE_P(DensitiesAndLanguages, FocusWalkTest,
                         ::testing::Combine(::testing::Values(72, 96, 144), ::testing::Values("en", "ko")),
                         [](const auto& info) {
                             return "Dpi" + std::to_string(std::get<0>(info.param)) + (std::string(std::get<1>(info.param)) == "ko" ? "Korean" : "English");
                         });

}  // namespace
