// The program's windows when the gamepads change under them, and the main window's controls each
// driven by a real click: the real binary on an X server with a window manager, emulated gamepads.
#include "CDesktopFixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

const char kMainTitle[] = "^TAVRO Utility [0-9]";

class SlotTakeoverTest : public CDesktopFixture
{
protected:
    padsim::CPadSim& AddPad(int iNumber)
    {
        // A model whose firmware is not marked old while no image is at hand: its calibration stays open.
        return CDesktopFixture::AddPad("TAVRO R4k 0" + std::to_string(iNumber), 0x001122334400ULL + iNumber, "100000",
                                       padsim::kModeWindows, 8, 0);
    }

    // The program in the language given; web addresses it opens are written to Opened().
    CChildProcess& StartProgram(const std::string& strLanguage)
    {
        // A stand-in for the desktop's opener of web addresses.
        const std::string strBin = m_Runtime.Path() + "/bin";
        mkdir(strBin.c_str(), 0700);
        std::ofstream(strBin + "/xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << m_Runtime.Path() << "/opened'\n";
        chmod((strBin + "/xdg-open").c_str(), 0700);
        const char* pszPath = std::getenv("PATH");
        m_pProgram = &CDesktopFixture::StartProgram(
            {{"LANGUAGE", strLanguage}, {"PATH", strBin + ":" + (pszPath ? pszPath : "/usr/bin:/bin")}});
        return *m_pProgram;
    }

    std::string Opened() const
    {
        std::ifstream in(m_Runtime.Path() + "/opened");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    int ShownCount() const { return CDesktopFixture::ShownCount(*m_pProgram); }

    bool WaitForShown(int iCount, std::chrono::milliseconds timeout)
    {
        return PollUntil([&] { return ShownCount() >= iCount; }, timeout);
    }

    // Gamepads 1 to iPads and the program; its main window once it shows them (four at the most).
    unsigned long StartWithPads(int iPads, const std::string& strLanguage)
    {
        for (int i = 1; i <= iPads; ++i)
            AddPad(i);
        StartProgram(strLanguage);
        const unsigned long ulMain = m_Desktop.WaitForWindow(kMainTitle, 30s);
        return ulMain != 0 && WaitForShown(std::min(iPads, 4), 60s) ? ulMain : 0;
    }

    // The slot the program told the pad last, -1 for none.
    static int SlotOf(const padsim::CPadSim& pad)
    {
        int iSlot = -1;
        for (const padsim::PadPacket& packet : pad.Packets())
            if (packet.bytes.size() == 2 && packet.bytes[0] == padsim::kSetIndex)
                iSlot = packet.bytes[1];
        return iSlot;
    }

    // The first pad the program put into slot s, or null.
    padsim::CPadSim* PadInSlot(int s) const
    {
        for (const auto& pPad : m_Pads)
            if (SlotOf(*pPad) == s)
                return pPad.get();
        return nullptr;
    }

    CChildProcess* m_pProgram = nullptr;
};

// Slot 2's gamepad goes while its settings dialog runs a stick calibration; the waiting fifth
// gamepad takes the slot. Nothing of the calibration or of the settings reaches it.
TEST_F(SlotTakeoverTest, AGamepadTakingOverASlotGetsNothingOfTheDialogsOpenedForTheOneBefore)
{
    const unsigned long ulMain = StartWithPads(5, "en");
    ASSERT_NE(ulMain, 0u);
    // A slot shows before its number has reached the gamepad.
    ASSERT_TRUE(PollUntil([&] {
        for (int s = 0; s < 4; ++s)
            if (!PadInSlot(s))
                return false;
        return true;
    }, 20s)) << "the four gamepads shown were not told their slots";
    padsim::CPadSim* pLeaving = PadInSlot(1);
    ASSERT_NE(pLeaving, nullptr);
    padsim::CPadSim* pWaiting = nullptr;
    for (const auto& pPad : m_Pads)
        if (CountFirstBytes(*pPad, {padsim::kSetIndex}) == 0)
            pWaiting = pPad.get();
    ASSERT_NE(pWaiting, nullptr) << "no gamepad is waiting for a slot";

    Click(ulMain, SlotPicture(1));
    const unsigned long ulSettings = m_Desktop.WaitForWindow("^Gamepad$", 30s);
    ASSERT_NE(ulSettings, 0u);
    Click(ulSettings, CentreOf(SettingsLayout::CalibrationButton(0), SettingsLayout::kClient));   // Left Stick
    const unsigned long ulCalibration = m_Desktop.WaitForWindow("^Left Stick Calibration$", 30s);
    ASSERT_NE(ulCalibration, 0u);
    Click(ulCalibration, CentreOf(CalibrationLayout::kStart, CalibrationLayout::kClient));
    const unsigned long ulQuestion = m_Desktop.WaitForWindow("^Information$", 30s);
    ASSERT_NE(ulQuestion, 0u);
    ASSERT_TRUE(m_Desktop.KeyTo(ulQuestion, "Return"));

    // The gamepad goes as the stick's round begins: the round shows for over 20 s before its next step.
    ASSERT_TRUE(PollUntil([&] { return CountFirstBytes(*pLeaving, {0xAB}) >= 3; }, 20s)) << "the calibration did not start";
    pLeaving->Stop();

    // The calibration says it failed; both dialogs close.
    const unsigned long ulFailure = m_Desktop.WaitForWindow("^TAVRO Utility$", 30s);
    EXPECT_NE(ulFailure, 0u) << "no failure message";
    if (ulFailure != 0) {
        EXPECT_TRUE(m_Desktop.KeyTo(ulFailure, "Return"));
    }
    EXPECT_TRUE(m_Desktop.WaitUntilGone("^Left Stick Calibration$", 10s));
    EXPECT_TRUE(m_Desktop.WaitUntilGone("^Gamepad$", 10s)) << "the settings dialog stayed open";

    ASSERT_TRUE(WaitForShown(5, 30s)) << "the waiting gamepad did not take the slot";
    PollUntil([&] { return SlotOf(*pWaiting) == 1; }, 20s);
    EXPECT_EQ(SlotOf(*pWaiting), 1);
    // Past the end of the round, with a save question answered and Apply pressed where they still came.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && CountFirstBytes(*pWaiting, {0xAB}) < 4) {
        if (const unsigned long ulSave = m_Desktop.WaitForWindow("^Information$", 0ms))
            m_Desktop.KeyTo(ulSave, "Return", 2s);
        std::this_thread::sleep_for(200ms);
    }
    if (const unsigned long ulOpen = m_Desktop.WaitForWindow("^Gamepad$", 0ms))
        Click(ulOpen, CentreOf(SettingsLayout::kApply, SettingsLayout::kClient));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(CountFirstBytes(*pWaiting, {0xAB, 0x9C, 0xB1, 0xA1, 0xA3, 0xAD, 0xAF}), 0u)
        << "the new gamepad got the calibration or the settings of the one before";
    EXPECT_TRUE(m_pProgram->IsRunning());
}

// Each of the main window's controls reaches its handler through a real click.
TEST_F(SlotTakeoverTest, RefreshLinksSlotPicturesAndTheContextMenuAnswerRealClicks)
{
    // Korean: the links are shown and open their addresses only then.
    const unsigned long ulMain = StartWithPads(3, "ko");
    ASSERT_NE(ulMain, 0u);

    // Refresh finds a gamepad that came after the start.
    AddPad(4);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ShownCount(), 3);
    Click(ulMain, CentreOf(MainLayout::kRefresh, MainLayout::kClient));
    EXPECT_TRUE(WaitForShown(4, 30s)) << "Refresh found nothing";

    // The pictures of slots 3 and 4 open the settings of their own gamepad (and rumble it).
    for (int s : {2, 3}) {
        SCOPED_TRACE(s);
        padsim::CPadSim* pPad = PadInSlot(s);
        ASSERT_NE(pPad, nullptr);
        const size_t nRumbles = CountFirstBytes(*pPad, {padsim::kVibration});
        // The settings box closed before is only gone once the window manager has taken its frame down.
        ASSERT_TRUE(WaitForInput(ulMain, SlotPicture(s))) << "the main window took no input";
        Click(ulMain, SlotPicture(s));
        // The rumble is the program's first answer to the click, before the dialog opens.
        ASSERT_TRUE(PollUntil([&] { return CountFirstBytes(*pPad, {padsim::kVibration}) > nRumbles; }, 30s))
            << "the click on the picture was not taken";
        const unsigned long ulSettings = m_Desktop.WaitForWindow("^Gamepad$", 30s);
        ASSERT_NE(ulSettings, 0u) << "the click on the picture opened no settings";
        ASSERT_TRUE(m_Desktop.KeyTo(ulSettings, "Escape")) << "the settings took no focus";
        ASSERT_TRUE(m_Desktop.WaitUntilGone("^Gamepad$", 10s));
    }

    // The two links: the web site left of the customer service.
    ASSERT_TRUE(WaitForInput(ulMain, CentreOf(MainLayout::kWebSite, MainLayout::kClient)))
        << "the main window took no input";
    Click(ulMain, CentreOf(MainLayout::kWebSite, MainLayout::kClient));
    EXPECT_TRUE(PollUntil([&] { return Opened().find("https://www.tavro.example/") != std::string::npos; }, 30s))
        << Opened();
    Click(ulMain, CentreOf(MainLayout::kCustomerService, MainLayout::kClient));
    EXPECT_TRUE(PollUntil([&] { return Opened().find("https://support.tavro.example/chat") != std::string::npos; }, 30s))
        << Opened();

    // The right-click menu's one item opens the About box. Keys pressed while the menu is open go to
    // it, wherever the pointer is.
    const std::vector<unsigned long> before = m_Desktop.WindowsOf(m_pProgram->Pid());
    m_Desktop.RightClickAt(ulMain, 0.5, 0.05);
    ASSERT_TRUE(PollUntil([&] { return m_Desktop.WindowsOf(m_pProgram->Pid()).size() > before.size(); }, 30s))
        << "the right click opened no menu";
    m_Desktop.Key("Down");
    m_Desktop.Key("Return");
    // Its caption is the Korean "TAVRO Utility" and a word, the main window's a version number.
    const char kAboutTitle[] = "^TAVRO Utility [^0-9]";
    const unsigned long ulAbout = m_Desktop.WaitForWindow(kAboutTitle, 30s);
    ASSERT_NE(ulAbout, 0u) << "no About box";
    ASSERT_TRUE(m_Desktop.KeyTo(ulAbout, "Escape")) << "the About box took no focus";
    EXPECT_TRUE(m_Desktop.WaitUntilGone(kAboutTitle, 10s));
    EXPECT_TRUE(m_pProgram->IsRunning());
}

}  // namespace
