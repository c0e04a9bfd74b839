/*
 * Drives the main window through its handlers, timers and posted messages against emulated
 * gamepads and the fixture's recorders of message boxes and opened URLs, then checks the slots,
 * the boxes and the packets each gamepad received. Gamepads are added with AddPad before
 * OpenWindow or OpenAndFindSlot, because the window discovers them at start-up. A dialog opened by
 * a click is answered from inside its own modal loop through UiTest::WhenModalShown or a
 * CUiScript, so the click returns only once the dialog has closed. Timers are not waited out:
 * TimerInterval reads a timer's interval, which is -1 once it has stopped, and DispatchTimer fires
 * it at once. SPPNotifyProc, and SendMessage with wParam (event << 8) | slot, deliver gamepad
 * events the way the library does.
 */
#include "WindowTestFixture.h"

#include "CAboutDlg.h"
#include "CCalibrationDlg.h"
#include "CChildProcess.h"
#include "CConfigDlg.h"
#include "CDebugTrace.h"
#include "CUpgradeDlg.h"
#include "CUpgradeRequestDlg.h"
#include "CUiScript.h"
#include "HidSim.h"
#include "TempFolder.h"
#include "ui/CImageButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Control ids of the power-off and LED lists, taken from the table of one-byte settings. Tests
// find the lists by the object name "ctl_<id>".
constexpr int kPowerOffList = kByteSettings[CGamepadSettings::kPowerOffSetting].iControlId;
constexpr int kLedList = kByteSettings[CGamepadSettings::kLedSetting].iControlId;

// Returns the whole file as bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(WindowTest, StartUpChecksUpdatesBeforeDiscoveryAndFillsTheSlots)
{
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190010", 4000, 2, 0});
    AddPad({"TAVRO R8x 02", 0x001122334466ULL, "300020", 5200, 3, 4});
    OpenWindow();
    EXPECT_EQ(m_pDlg->windowTitle(), QStringLiteral("TAVRO Utility 2.8"));
    ASSERT_TRUE(WaitForConnected(2));

    // Positions in the window's log of handled messages. The update check must be present and come
    // before the first discovery.
    const auto itCheck = std::find(m_pDlg->m_Handled.begin(), m_pDlg->m_Handled.end(), WM_TAVRO_OTA_CHECK);
    const auto itDiscover = std::find(m_pDlg->m_Handled.begin(), m_pDlg->m_Handled.end(), WM_TAVRO_DISCOVER);
    ASSERT_NE(itCheck, m_pDlg->m_Handled.end());
    EXPECT_LT(itCheck, itDiscover);

    const int r7 = SlotOf("190010");
    const int r8 = SlotOf("300020");
    ASSERT_GE(r7, 0);
    ASSERT_GE(r8, 0);
    // 4000 mV is 90 %; 5200 mV means charging.
    EXPECT_EQ(m_pDlg->Slot(r7).BatteryValue(), 90);
    // The battery and gamepad buttons show the picture named for the value and model. Only the
    // names are compared.
    EXPECT_EQ(m_pDlg->Slot(r7).BatteryButton()->ImageName(), QStringLiteral("146"));
    EXPECT_EQ(m_pDlg->Slot(r8).BatteryValue(), CSlotRules::kBatteryCharging);
    EXPECT_EQ(m_pDlg->Slot(r8).BatteryButton()->ImageName(), QStringLiteral("149"));
    EXPECT_EQ(m_pDlg->Slot(r7).GamepadButton()->ImageName(), QStringLiteral("156"));
    EXPECT_EQ(m_pDlg->Slot(r8).GamepadButton()->ImageName(), QStringLiteral("157"));
    EXPECT_TRUE(m_pDlg->Slot(r7).GamepadButton()->isEnabled());
    // No image files: nothing to offer, and families with an image row get the old-firmware mark.
    EXPECT_FALSE(m_pDlg->Slot(r7).UpgradeButton()->isEnabled());
    EXPECT_TRUE(m_pDlg->Slot(r7).IsOldFirmware());
    // The two slots without a gamepad stay empty: disabled picture, no battery shown.
    for (unsigned char s = 0; s < 4; ++s) {
        if (s == r7 || s == r8)
            continue;
        EXPECT_FALSE(m_pDlg->Slot(s).IsConnected());
        EXPECT_FALSE(m_pDlg->Slot(s).GamepadButton()->isEnabled());
        EXPECT_EQ(m_pDlg->Slot(s).BatteryValue(), CSlotRules::kBatteryNotShown);
    }
    // A normal start-up opens no message box.
    EXPECT_TRUE(m_pRec->m_spBoxes->m_Records.empty());
}

TEST_F(WindowTest, MarkerFilesChooseTheTrace)
{
    // One marker setting: which files exist, whether a trace is made, its output, and whether the
    // log gets the start line.
    struct Case
    {
        const char* pszName;
        bool bDebug, bDebugRt;
        bool bTrace;
        int iOutput;
        bool bStartLine;
    };
    const Case cases[] = {
        {"none", false, false, false, TRACE_OUTPUT_NONE, false},
        {"enabledebug.txt", true, false, true, TRACE_OUTPUT_NONE, false},
        {"enabledebugrt.txt", false, true, true, TRACE_OUTPUT_UDP, true},
        {"both", true, true, true, TRACE_OUTPUT_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Both markers are removed before each case, so a case sees only the files it creates.
        const std::string strDebug = m_Program.Path() + "/enabledebug.txt";
        const std::string strDebugRt = m_Program.Path() + "/enabledebugrt.txt";
        std::remove(strDebug.c_str());
        std::remove(strDebugRt.c_str());
        if (c.bDebug)
            std::ofstream(strDebug).put('\n');
        if (c.bDebugRt)
            std::ofstream(strDebugRt).put('\n');

        // The window is opened after the markers are written, and it chooses its trace from them.
        OpenWindow();
        CDebugTrace* pTrace = m_pDlg->GetDebugTrace();
        ASSERT_EQ(pTrace != nullptr, c.bTrace);
        std::string strLog;
        if (pTrace) {
            EXPECT_EQ(pTrace->GetOutput(), c.iOutput);
            if (c.iOutput == TRACE_OUTPUT_UDP) {
                EXPECT_EQ(pTrace->GetRemotePort(), TRACE_DEFAULT_PORT);
            }
            strLog = pTrace->GetLogFilePath();
        }
        // The log is read only after the window is closed.
        CloseWindow();
        if (c.bTrace) {
            const std::string strText = ReadAll(strLog);
            EXPECT_EQ(strText.find("Debug for TAVRO is Started!") != std::string::npos, c.bStartLine) << strLog;
            // Removed so a later case reading the same path does not find this case's lines.
            std::remove(strLog.c_str());
        }
    }
}

TEST_F(WindowTest, DisconnectClearsTheSlotAndArmsOneRediscovery)
{
    // A default gamepad, the one OpenAndFindSlot looks for by firmware 190010.
    padsim::CPadSim& pad = AddPad({});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);

    pad.Stop();
    // The slot empties only after the window hears of the disconnect, so the test waits for it.
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !m_pDlg->Slot(slot).IsConnected(); }));
    EXPECT_TRUE(m_pDlg->Slot(slot).VersionText().isEmpty());
    EXPECT_EQ(m_pDlg->Slot(slot).DeviceID(), 0);
    EXPECT_EQ(m_pDlg->Slot(slot).BatteryValue(), CSlotRules::kBatteryNotShown);
    EXPECT_FALSE(m_pDlg->Slot(slot).GamepadButton()->isEnabled());
    EXPECT_EQ(m_pDlg->Slot(slot).GamepadButton()->ImageName(), QStringLiteral("128"));
    // The disconnect arms a rediscovery 2000 ms later instead of discovering at once.
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_REDISCOVER), 2000);

    // A second unplug restarts the wait instead of adding a discovery.
    m_pDlg->SendMessage(WM_TAVRO_HID_UNPLUG, slot, 0);
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_REDISCOVER), 2000);

    const size_t nDiscovers = m_pDlg->Count(WM_TAVRO_DISCOVER);
    // Firing the timer stops it and disables Refresh for 2 s. The discovery is posted, so it is
    // counted only after PumpEvents.
    m_pDlg->DispatchTimer(TIMER_REDISCOVER);
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_REDISCOVER), -1);
    EXPECT_FALSE(m_pDlg->GetDlgItem(IDC_REFRESH)->isEnabled());
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_ENABLE_REFRESH), 2000);
    UiTest::PumpEvents();
    EXPECT_EQ(m_pDlg->Count(WM_TAVRO_DISCOVER), nDiscovers + 1);
    m_pDlg->DispatchTimer(TIMER_ENABLE_REFRESH);
    EXPECT_TRUE(m_pDlg->GetDlgItem(IDC_REFRESH)->isEnabled());
}

TEST_F(WindowTest, PictureClickRumblesAndStopsThreeSecondsLater)
{
    padsim::CPadSim& pad = AddPad({});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);

    bool bSettingsShown = false;
    // The settings dialog is refused as soon as it shows, so the click returns.
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        bSettingsShown = true;
        pDialog->reject();
    });
    m_pDlg->Slot(slot).GamepadButton()->click();
    EXPECT_TRUE(bSettingsShown);
    // The rumble packet follows the click. The stop packet must not be sent yet.
    ASSERT_TRUE(UiTest::PumpUntil([&] { return HasPacket(pad, {0x91, 0x04, 0x04}); }));
    EXPECT_FALSE(HasPacket(pad, {0x91, 0x00, 0x00}));
    // Each slot has its own stop timer, TIMER_STOP_VIBRATION + slot, armed for 3000 ms.
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_STOP_VIBRATION + slot), 3000);

    // Firing the timer at once stands for the three seconds passing, and it sends the stop packet.
    m_pDlg->DispatchTimer(TIMER_STOP_VIBRATION + slot);
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_STOP_VIBRATION + slot), -1);
    ASSERT_TRUE(UiTest::PumpUntil([&] { return HasPacket(pad, {0x91, 0x00, 0x00}); }));

    // A slot without gamepad: the rumble is queued all the same, but no settings open.
    const unsigned char empty = static_cast<unsigned char>((slot + 1) % 4);
    bSettingsShown = false;
    m_pDlg->ConfigureGamepad(empty);
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_STOP_VIBRATION + empty), 3000);
    // Time for a dialog to open, if one would.
    UiTest::PumpEvents(50);
    EXPECT_FALSE(bSettingsShown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, UpgradeSendsTheImageFileToTheGamepad)
{
    // An R7 image newer than the gamepad, in the image folder.
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    std::string strImage = "HV190020";
    // Filler that changes from byte to byte, so a chunk lost or shifted on the way changes the
    // bytes compared at the end.
    for (int i = 0; i < 3000; ++i)
        strImage.push_back(static_cast<char>(i * 7));
    const std::string strImagePath = ImageFolder() + "/R7_GamepadImage.dat";
    std::ofstream(strImagePath, std::ios::binary) << strImage;

    // 5200 mV reads as charging, and an upgrade needs it.
    padsim::CPadSim& pad = AddPad({"TAVRO R7 01", 0x001122334455ULL, "190010", 5200, 2, 0});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);
    ASSERT_TRUE(m_pDlg->Slot(slot).UpgradeButton()->isEnabled());
    // The latest version comes from the image header and shows in red because it is newer.
    EXPECT_EQ(m_pDlg->Slot(slot).LatestText(), QStringLiteral("190020"));
    EXPECT_TRUE(m_pDlg->Slot(slot).IsLatestRed());

    int iFinalState = 0;
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        auto* pUpgrade = dynamic_cast<CUpgradeDlg*>(pDialog);
        ASSERT_NE(pUpgrade, nullptr);
        // Upgrade events of another slot are not this dialog's.
        const uintptr_t other = static_cast<uintptr_t>((slot + 1) % 4);
        m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_UPGRADE_STATUS << 8) | other, UPGRADE_STATUS_FAIL);
        m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_UPGRADE_PERCENT << 8) | other, 50);
        // Neither event of the other slot may change the state or the bar.
        EXPECT_EQ(pUpgrade->GetState(), UPGRADE_STATUS_START);
        EXPECT_EQ(pUpgrade->ProgressValue(), 0);
        pUpgrade->OnStartUpgrade();
        // The poll is a child of the dialog, so it is deleted with it. Every 10 ms it checks the
        // state and ends the dialog at success, at failure, or after 30 s.
        auto* pPoll = new QTimer(pDialog);
        auto start = std::chrono::steady_clock::now();
        QObject::connect(pPoll, &QTimer::timeout, pDialog, [pUpgrade, pPoll, start, &iFinalState] {
            const int iState = pUpgrade->GetState();
            if (iState == UPGRADE_STATUS_SUCCESS || iState == UPGRADE_STATUS_FAIL ||
                std::chrono::steady_clock::now() - start > 30s) {
                // The state at the end is kept for the check after the click returns.
                iFinalState = iState;
                pPoll->stop();
                pUpgrade->reject();
            }
        });
        pPoll->start(10);
    });
    // Returns once the poll has rejected the dialog.
    m_pDlg->Slot(slot).UpgradeButton()->click();

    EXPECT_EQ(iFinalState, UPGRADE_STATUS_SUCCESS);
    // The gamepad must have received one whole image, equal to the file byte for byte.
    ASSERT_TRUE(pad.WaitForImages(1, 5s));
    const padsim::Bytes image = pad.Image();
    EXPECT_EQ(std::string(image.begin(), image.end()), strImage);
    // The window forgets the dialog once it has closed.
    EXPECT_EQ(m_pDlg->UpgradeDialog(), nullptr);
}

TEST_F(WindowTest, UpgradeIsRefusedWhileNotChargingOrWithoutAMatchingImage)
{
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    // The R7 row holds an image made for another model.
    std::ofstream(ImageFolder() + "/R7_GamepadImage.dat", std::ios::binary) << "JV300020" << std::string(100, 'x');
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190010", 4000, 2, 0});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);

    // Not charging: one box, and no dialog.
    m_pDlg->OnUpgradeGamepad(static_cast<unsigned char>(slot));
    ASSERT_EQ(m_pRec->m_spBoxes->m_Records.size(), 1u);
    EXPECT_EQ(m_pRec->m_spBoxes->m_Records[0].strText,
              QStringLiteral("To upgrade the Gamepad, plug-in the Gamepad for charging!"));

    // Charging from now on, so the model mismatch of the image is what refuses the second try.
    m_pDlg->ShowBattery(static_cast<unsigned char>(slot), true, 5200);
    bool bDialogShown = false;
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        bDialogShown = true;
        pDialog->reject();
    }, 300);
    m_pDlg->OnUpgradeGamepad(static_cast<unsigned char>(slot));
    // Longer than the 300 given to WhenModalShown, so a dialog opened late would still be seen.
    UiTest::PumpEvents(400);
    EXPECT_FALSE(bDialogShown);
    ASSERT_EQ(m_pRec->m_spBoxes->m_Records.size(), 2u);
    // The second box reports that the file's version could not be used.
    EXPECT_TRUE(m_pRec->m_spBoxes->m_Records[1].strText.startsWith(QStringLiteral("Get Version Information Fail from File:")));
}

TEST_F(WindowTest, TextFromGamepadsIsShownWithoutControlOrBidirectionalCharacters)
{
    // ESC, CR LF (a forged second line), BEL, NEL and the right-to-left override; markup stays text.
    PadSetup android;
    android.strName = "TAVRO R7 %s<b>1</b>\x1b[2J\r\nOK\x07\xc2\x85\xe2\x80\xae";
    android.ucMode = padsim::kModeAndroid;
    AddPad(android);
    AddPad({"TAVRO R7 02", 0x001122334466ULL, std::string("190010\x1b[31m\r\n\x07\x85\x9b"), 4000, 2, 0});
    OpenWindow();
    ASSERT_TRUE(WaitForConnected(1));
    // Up to 20 s for the refusal box of the Android gamepad.
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !m_pRec->m_spBoxes->m_Records.empty(); }, 20000));
    const UiTest::MessageBoxRecord& box = m_pRec->m_spBoxes->m_Records[0];
    EXPECT_EQ(box.strTitle, QStringLiteral("Invalid Mode"));
    EXPECT_EQ(box.strText, QStringLiteral("Please, connect gamepad [TAVRO R7 %s<b>1</b>?[2J??OK???] with windows mode!"));
    EXPECT_EQ(box.uType, MB_ICONWARNING | MB_OK);

    int slot = -1;
    // Only the second gamepad connects. The gamepad in Android mode is refused.
    for (unsigned char s = 0; s < 4; ++s)
        if (m_pDlg->Slot(s).IsConnected())
            slot = s;
    ASSERT_GE(slot, 0);
    EXPECT_EQ(m_pDlg->Slot(slot).VersionText(), QStringLiteral("190010?[31m?????"));
}

TEST_F(WindowTest, ModeEventWarnsNamingTheSlotClearsItAndNeverStacksItsBox)
{
    OpenWindow();
    auto& boxes = *m_pRec->m_spBoxes;
    // Windows mode is the expected one and opens no box.
    SPPNotifyProc(2, SPP_EVENT_MODE, PAD_MODE_WINDOWS);
    UiTest::PumpEvents(20);
    EXPECT_TRUE(boxes.m_Records.empty());

    // A second event while the box is open (its loop runs it) goes into that box.
    const size_t nUnplugs = m_pDlg->Count(WM_TAVRO_HID_UNPLUG);
    // Runs when the box shows and clears itself first, so it runs once. The two events for slot 3
    // are handled by the box's own loop.
    boxes.m_OnShow = [&](const UiTest::MessageBoxRecord&) {
        boxes.m_OnShow = nullptr;
        m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_MODE << 8) | 3, PAD_MODE_ANDROID);
        m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_MODE << 8) | 3, PAD_MODE_ANDROID);
    };
    SPPNotifyProc(2, SPP_EVENT_MODE, PAD_MODE_ANDROID);
    UiTest::PumpEvents(20);
    ASSERT_EQ(boxes.m_Records.size(), 1u);
    EXPECT_EQ(boxes.m_Records[0].strTitle, QStringLiteral("Warning Gamepad mode"));
    EXPECT_TRUE(boxes.m_Records[0].strText.startsWith(QStringLiteral("The 3 Gamepad is not connected using XInput mode.")))
        << boxes.m_Records[0].strText.toStdString();
    EXPECT_FALSE(boxes.m_Records[0].strText.contains(QLatin1Char('%')));
    // The box text changed once. Two lines: the first event's text, then slot 3 shown as gamepad
    // 4. The repeated event adds no third line.
    ASSERT_EQ(boxes.m_TextChanges.size(), 1u);
    const QStringList lines = boxes.m_TextChanges[0].strText.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], boxes.m_Records[0].strText);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("The 4 Gamepad"))) << lines[1].toStdString();
    // Every Android-mode event unplugs its gamepad, the repeat included: slot 2 and slot 3 twice
    // make three.
    EXPECT_EQ(m_pDlg->Count(WM_TAVRO_HID_UNPLUG), nUnplugs + 3);

    // Once it is closed, the next event opens a box of its own.
    SPPNotifyProc(1, SPP_EVENT_MODE, PAD_MODE_ANDROID);
    // The box has closed, so this event is not merged and opens the second box.
    UiTest::PumpEvents(20);
    EXPECT_EQ(boxes.m_Records.size(), 2u);
}

// The same with the real boxes: the open box takes the line, and the next box starts with its own.
TEST_F(WindowTest, ModeWarningsMergeIntoTheOpenBoxAndANewBoxStartsAfresh)
{
    OpenWindow();
    // With no recorder the real QMessageBox is shown. The recorder returned here is put back
    // afterwards.
    const std::shared_ptr<IMessageBoxes> spRecording = SetMessageBoxes(nullptr);
    std::vector<QStringList> shown;
    // Rounds starting with slots 1 and 2 show "The 2 Gamepad" and "The 3 Gamepad". Each gets the
    // slot-3 line, and the second box does not carry over the first one's lines.
    for (unsigned char ucFirst : {1, 2}) {
        UiTest::WhenModalShown([&](QDialog* pDialog) {
            auto* pBox = qobject_cast<QMessageBox*>(pDialog);
            ASSERT_NE(pBox, nullptr);
            // Sent while the box is open and handled before SendMessage returns, so the text read
            // next already holds the added line.
            m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_MODE << 8) | 3, PAD_MODE_ANDROID);
            shown.push_back(pBox->text().split(QLatin1Char('\n')));
            pBox->accept();
        });
        m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_MODE << 8) | ucFirst, PAD_MODE_ANDROID);
    }
    SetMessageBoxes(spRecording);
    ASSERT_EQ(shown.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(shown[i].size(), 2) << shown[i].join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(shown[i][0].startsWith(QStringLiteral("The %1 Gamepad").arg(i + 2)));
        EXPECT_TRUE(shown[i][1].startsWith(QStringLiteral("The 4 Gamepad")));
    }
}

// A gamepad asked for by its slot (not found by a discovery) is refused in Android mode with the box too.
TEST_F(WindowTest, AGamepadInAndroidModeAskedForBySlotGetsTheInvalidModeBox)
{
    PadSetup android;
    android.ucMode = padsim::kModeAndroid;
    padsim::CPadSim& pad = AddPad(android);
    OpenWindow();
    auto& boxes = m_pRec->m_spBoxes->m_Records;
    // The start-up discovery refuses it first, and tells it the index it would have had (1).
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !boxes.empty(); }, 20000));
    // For 300 ms no further box comes without being asked again.
    const size_t nConnections = pad.Connections();
    UiTest::PumpEvents(300);
    ASSERT_EQ(boxes.size(), 1u);

    // Asks for slot 0 directly. The gamepad is connected again and refused with a second box, and
    // slot 0 stays empty.
    SPP_AddUpdateCmd(0);
    ASSERT_TRUE(UiTest::PumpUntil([&] { return boxes.size() > 1; }, 20000));
    EXPECT_GT(pad.Connections(), nConnections);
    EXPECT_EQ(boxes.back().strTitle, QStringLiteral("Invalid Mode"));
    EXPECT_EQ(boxes.back().uType, MB_ICONWARNING | MB_OK);
    EXPECT_FALSE(m_pDlg->Slot(0).IsConnected());
}

TEST_F(WindowTest, EventsOfOtherSlotsAndBadValuesAreIgnored)
{
    OpenWindow();
    // Slot 4 and above never reach the window.
    EXPECT_EQ(SPPNotifyProc(4, SPP_EVENT_CONNECTED, 0), -1);
    // A connected event carries no value. One with a value is neither posted nor counted.
    EXPECT_EQ(SPPNotifyProc(3, SPP_EVENT_CONNECTED, 1), 0);      // connected with a value: ignored
    // 70000 keeps 4464 after the 16-bit mask (70000 − 65536), and that reading is shown as 100.
    EXPECT_EQ(SPPNotifyProc(2, SPP_EVENT_BATTERY, 70000), 0);    // only the low 16 bits count
    UiTest::PumpEvents(20);
    EXPECT_EQ(m_pDlg->Count(WM_TAVRO_PAD_CONNECTED), 0u);
    EXPECT_EQ(m_pDlg->Slot(2).BatteryValue(), 100);

    // wParam carries the event in bits 8..15 and the slot in bits 0..7.
    m_pDlg->m_Handled.clear();
    // The log was just cleared, so the count below covers this event alone.
    SPPNotifyProc(2, SPP_EVENT_DISCONNECTED, 0);
    UiTest::PumpEvents(20);
    EXPECT_EQ(m_pDlg->Count(WM_TAVRO_HID_UNPLUG), 1u);
    // The disconnect goes the same way as an unplug and arms the rediscovery.
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_REDISCOVER), 2000);
}

TEST_F(WindowTest, ClosingAsksExceptOnEscape)
{
    struct Case
    {
        const char* pszName;
        // Exit and the close box ask before closing. Escape closes without asking.
        int iAction;        // 0 Exit, 1 close box, 2 Escape
        int iAnswer;
        bool bAsked;
        bool bClosed;
        int iResult;
    };
    const Case cases[] = {
        {"Exit, No", 0, IDNO, true, false, 0},
        {"Exit, Yes", 0, IDYES, true, true, IDOK},
        {"close box, No", 1, IDNO, true, false, 0},
        {"close box, Yes", 1, IDYES, true, true, IDCANCEL},
        {"Escape", 2, IDYES, false, true, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        m_pRec->m_spBoxes->m_Records.clear();
        // The recorder gives this answer to the question box.
        m_pRec->m_spBoxes->m_Answers = {c.iAnswer};
        OpenWindow();
        // Cleared, so the result read later is only what this case's close set.
        m_pDlg->setResult(0);
        if (c.iAction == 0)
            static_cast<QPushButton*>(m_pDlg->GetDlgItem(IDOK))->click();
        else if (c.iAction == 1)
            m_pDlg->close();
        else
            m_pDlg->reject();
        UiTest::PumpEvents();
        ASSERT_EQ(m_pRec->m_spBoxes->m_Records.size(), c.bAsked ? 1u : 0u);
        if (c.bAsked) {
            EXPECT_EQ(m_pRec->m_spBoxes->m_Records[0].strText, QStringLiteral("Do you want to close the TAVRO for Windows?"));
        }
        EXPECT_EQ(m_pDlg->isVisible(), !c.bClosed);
        // Yes to Exit ends the window with IDOK. Yes to the close box, or Escape, ends it with
        // IDCANCEL.
        EXPECT_EQ(m_pDlg->result(), c.iResult);
        CloseWindow();
    }
}

TEST_F(WindowTest, ShutdownReleasesConnectedGamepads)
{
    padsim::CPadSim& a = AddPad({"TAVRO R7 01", 0x001122334455ULL, "190010", 4000, 2, 0});
    padsim::CPadSim& b = AddPad({"TAVRO R9x 02", 0x001122334466ULL, "300020", 4000, 6, 4});
    OpenWindow();
    ASSERT_TRUE(WaitForConnected(2));
    CloseWindow();
    // Closing the window disconnects every connected gamepad within 5 s.
    EXPECT_TRUE(a.WaitForDisconnect(5s));
    EXPECT_TRUE(b.WaitForDisconnect(5s));
    // The library may still report from its threads; nothing reaches a window any more.
    EXPECT_EQ(SPPNotifyProc(0, SPP_EVENT_BATTERY, 4000), 0);
    // Time for any message that might still have been posted to come through.
    UiTest::PumpEvents(20);
}

TEST_F(WindowTest, SixClicksOnTheStatusTextFlipTheUpgradeSwitch)
{
    OpenWindow();
    // Five clicks arm the reset timer for 5 s. Firing it forgets them, so the single click after
    // does nothing.
    for (int i = 0; i < 5; ++i)
        m_pDlg->OnStatusTextClicked();
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_CLICK_RESET), 5000);
    m_pDlg->DispatchTimer(TIMER_CLICK_RESET);   // the five seconds ran out
    m_pDlg->OnStatusTextClicked();
    EXPECT_FALSE(m_pDlg->IsUpgradeAll());
    EXPECT_TRUE(m_pRec->m_spBoxes->m_Records.empty());

    // Together with the click before, these make six, which switches on upgrading in both
    // directions and stops the reset timer.
    for (int i = 0; i < 5; ++i)
        m_pDlg->OnStatusTextClicked();
    EXPECT_TRUE(m_pDlg->IsUpgradeAll());
    EXPECT_EQ(m_pDlg->TimerInterval(TIMER_CLICK_RESET), -1);
    // Six more clicks switch it back. Each switch shows its own box.
    for (int i = 0; i < 6; ++i)
        m_pDlg->OnStatusTextClicked();
    EXPECT_FALSE(m_pDlg->IsUpgradeAll());
    ASSERT_EQ(m_pRec->m_spBoxes->m_Records.size(), 2u);
    EXPECT_EQ(m_pRec->m_spBoxes->m_Records[0].strText, QStringLiteral("Enable Upgrade and Downgrade"));
    EXPECT_EQ(m_pRec->m_spBoxes->m_Records[1].strText, QStringLiteral("Enable only upgrade"));
}

TEST_F(WindowTest, ArrivalOfAGamepadsHidCollectionStartsADiscovery)
{
    OpenWindow();
    UiTest::PumpEvents(100);
    // The folder of the emulated HID devices, shared with the window's process.
    const std::string strHid = getenv("TAVRO_HID_SIM");
    const size_t nDiscovers = m_pDlg->Count(WM_TAVRO_DISCOVER);

    HidSimDevice other;
    other.strSerial = "other1";
    other.usVendorID = 0x1234;
    other.usProductID = 0x0016;
    other.vecCollections = {{0xFF52, 0x0041, 14, 0, 0}};
    ASSERT_TRUE(HidSimAddDevice(strHid, other));
    // The device with the other vendor ID gets no discovery in 1.5 s. The next device, with the
    // gamepad's vendor ID and a second collection, must get one.
    UiTest::PumpEvents(1500);
    EXPECT_EQ(m_pDlg->Count(WM_TAVRO_DISCOVER), nDiscovers);

    HidSimDevice pad;
    pad.strSerial = "pad1";
    pad.usVendorID = 0x0A12;
    pad.usProductID = 0x0016;
    pad.vecCollections = {{0xFF52, 0x0041, 14, 0, 0}, {0xFF56, 0x0045, 0, 4, 0}};
    ASSERT_TRUE(HidSimAddDevice(strHid, pad));
    EXPECT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->Count(WM_TAVRO_DISCOVER) > nDiscovers; }));
    // The devices are removed so they do not stay in the emulation.
    HidSimRemoveDevice(strHid, "pad1");
    HidSimRemoveDevice(strHid, "other1");
}

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToShowAndEndsWith18)
{
    TempFolder runtime, sim, data;
    // The runtime folder gets mode 0700, as the XDG base directory specification requires for
    // XDG_RUNTIME_DIR.
    chmod(runtime.Path().c_str(), 0700);
    const CChildProcess::Environment env = {{"XDG_RUNTIME_DIR", runtime.Path()},
                                            {"TAVRO_BT_SIM", sim.Path()},
                                            {"XDG_DATA_HOME", data.Path()},
                                            {"QT_QPA_PLATFORM", "offscreen"}};
    const std::string strSocket = runtime.Path() + "/TAVRO_Utility_APP.sock";
    // Polls every 20 ms, at most 1500 times, about 30 s, for the first instance's socket.
    auto waitForSocket = [&] {
        for (int i = 0; i < 1500 && !PathExists(strSocket); ++i)
            usleep(20000);
        return PathExists(strSocket);
    };

    CChildProcess first;
    ASSERT_TRUE(first.Start({TAVRO_UTILITY_EXE}, env));
    ASSERT_TRUE(waitForSocket());
    {
        CChildProcess second;
        second.Start({TAVRO_UTILITY_EXE}, env);
        // The second start asks the first one to show itself and exits with code 18. A start that
        // does not end in 30 s counts as -1.
        EXPECT_EQ(second.WaitExit(30s).value_or(-1), 18);
    }
    EXPECT_TRUE(first.IsRunning()) << "the first instance must keep running";

    // A killed first instance leaves its socket behind; the next start is a first instance again.
    first.Signal(SIGKILL);
    // A killed process cannot remove its socket, so the file stays behind for the next start.
    first.WaitExit(30s);
    CChildProcess next;
    next.Start({TAVRO_UTILITY_EXE}, env);
    // After 300 ms the next start must still be running, not ended as a second instance.
    usleep(300000);
    EXPECT_TRUE(next.IsRunning());
    next.Signal(SIGTERM);
    // A code other than 18 shows that the next start ran as a first instance.
    EXPECT_NE(next.WaitExit(30s).value_or(-1), 18);
}

TEST_F(WindowTest, UpgradeNoticeOpensOnceAndIsForgottenWhenClosed)
{
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190008", 4000, 2, 0});
    OpenWindow();
    ASSERT_TRUE(WaitForConnected(1));
    const int slot = SlotOf("190008");
    // The firmware is below the required version, so the notice opens on its own after the version
    // is read.
    ASSERT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->HasUpgradeNotice(); }));
    CUpgradeRequestDlg* pFirst = m_pDlg->UpgradeNotice();
    EXPECT_EQ(pFirst->m_strMessage, L"Requied Gamepad version is 190009 or later. Pleas, upgrade Gameapd!");

    // A second refresh while the notice is open keeps that notice.
    m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_VERSION << 8) | slot, 0);
    // The same object, not a second notice.
    EXPECT_EQ(m_pDlg->UpgradeNotice(), pFirst);

    // OK: the window deletes the notice once.
    pFirst->OnConfirm();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !m_pDlg->HasUpgradeNotice(); }));

    // The close box: the notice deletes itself and the window only forgets it.
    m_pDlg->SendMessage(WM_TAVRO_SPP_MSG, (SPP_EVENT_VERSION << 8) | slot, 0);
    // The next version event opens a new notice, because the old one was forgotten.
    ASSERT_TRUE(m_pDlg->HasUpgradeNotice());
    m_pDlg->UpgradeNotice()->close();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !m_pDlg->HasUpgradeNotice(); }));
    // Time for the notice's deletion to run.
    UiTest::PumpEvents(20);
}

TEST_F(WindowTest, ApplySendsEverySettingToTheGamepadAndTheNextDialogReadsThemBack)
{
    struct Function
    {
        int iRadio;
        // Bit 0x80 >> i stands for turbo box i. 0x81 checks boxes 0 and 7.
        unsigned char ucTurboMask;   // turbo: the boxes checked
        int iSpeedLeft, iSpeedRight; // sniper
    };
    struct Case
    {
        const char* pszName;
        padsim::Bytes options;       // what the gamepad holds before
        Function func[2];
        int iPowerOff, iLed;
        int aiVibration[VIB_LIST_COUNT];
        bool bLT, bRT;
        int iSwapButton, iSwapItem;  // one swap list changed
        // The settings packets Apply must send, in this order.
        std::vector<padsim::Bytes> packets;
    };
    // The options block the gamepad holds before a case.
    const padsim::Bytes kNone{10, 0, 0, 0, 0, 15};
    const Case cases[] = {
        {"turbo on 1, sniper on 2", kNone, {{RADIO_TURBO, 0x81, 0, 0}, {RADIO_SNIPER, 0, 1, 3}}, 2, 2, {1, 0, 3, 0, 0, 0}, true, false,
         BTN_A, BTN_B,
         {{0x9C, 3, 0x81}, {0xB1, 1, 5, 0x13}, {0xA1, 30}, {0xA3, 3}, {0xAD, 8, 254, 0, 0, 0, 75, 0, 254, 0},
          {0xAF, 10, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9}}},
        {"sniper on 1, turbo on 2", kNone, {{RADIO_SNIPER, 0, 2, 1}, {RADIO_TURBO, 0x18, 0, 0}}, 3, 0, {0, 0, 0, 0, 0, 2}, false, true,
         BTN_LT, BTN_RT,
         {{0x9C, 5, 0x21}, {0xB1, 1, 3, 0x18}, {0xA1, 60}, {0xA3, 15}, {0xAD, 8, 0, 0, 0, 150, 0, 0, 0, 254},
          {0xAF, 10, 0, 1, 2, 3, 4, 5, 7, 6, 8, 9}}},
        // None keeps the parameter byte the gamepad had.
        {"none on both", {10, 3, 0x81, 5, 0x13, 15}, {{RADIO_NONE, 0, 0, 0}, {RADIO_NONE, 0, 0, 0}}, 0, 3, {0, 0, 0, 0, 0, 0}, false, false,
         BTN_START, BTN_SELECT,
         {{0x9C, 0, 0}, {0xB1, 1, 0, 0x13}, {0xA1, 5}, {0xA3, 1}, {0xAD, 8, 0, 0, 0, 0, 0, 0, 0, 0},
          {0xAF, 10, 0, 1, 2, 3, 4, 5, 6, 7, 9, 8}}},
    };

    padsim::CPadSim& pad = AddPad({});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);
    // Controls are found by their object name "ctl_<id>".
    auto item = [](QDialog* pDialog, int iId) { return pDialog->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(iId)); };
    auto combo = [&](QDialog* pDialog, int iId) { return static_cast<QComboBox*>(item(pDialog, iId)); };
    // Every packet except the test rumble that the picture click sends.
    auto settingsPackets = [&] {
        std::vector<padsim::Bytes> packets;
        for (const padsim::PadPacket& packet : pad.Packets())
            if (packet.bytes[0] != 0x91)   // the test rumble of the click
                packets.push_back(packet.bytes);
        return packets;
    };
    // The library reads the gamepad's blocks again, as after an Apply.
    auto reread = [&] {
        // Cleared, so the next wait counts only commands of this re-read.
        pad.ClearPackets();
        m_pDlg->DispatchTimer(TIMER_REREAD_SETTINGS + slot);
        // The re-read is taken as under way once the button-swap block is asked for. 200 ms more
        // let the replies reach the window.
        ASSERT_TRUE(pad.WaitForCommand(CMD_GET_BTN_SWAP, 1, 5s));
        UiTest::PumpEvents(200);
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each case sets the gamepad's blocks and reads them into the window before the dialog
        // opens.
        pad.SetOptions(c.options);
        pad.SetBtnVibration(padsim::Bytes{75, 75, 75, 75, 75, 75, 0, 0});
        pad.SetBtnSwap(padsim::Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        reread();

        UiTest::WhenModalShown([&](QDialog* pDialog) {
            for (int b = 0; b < 2; ++b) {
                const Function& f = c.func[b];
                // Selects the function's radio button, then clicks the turbo boxes of its mask.
                static_cast<QAbstractButton*>(item(pDialog, CConfigDlg::kRadioId[b][f.iRadio]))->click();
                for (int i = 0; i < 8; ++i)
                    if (f.ucTurboMask & (0x80 >> i))
                        static_cast<QAbstractButton*>(item(pDialog, CConfigDlg::kTurboId[b][i]))->click();
                if (f.iRadio == RADIO_SNIPER) {
                    combo(pDialog, b == 0 ? CConfigDlg::IDC_SPEED1_LEFT : CConfigDlg::IDC_SPEED2_LEFT)->setCurrentIndex(f.iSpeedLeft);
                    combo(pDialog, b == 0 ? CConfigDlg::IDC_SPEED1_RIGHT : CConfigDlg::IDC_SPEED2_RIGHT)->setCurrentIndex(f.iSpeedRight);
                }
            }
            combo(pDialog, kPowerOffList)->setCurrentIndex(c.iPowerOff);
            combo(pDialog, kLedList)->setCurrentIndex(c.iLed);
            for (int i = 0; i < VIB_LIST_COUNT; ++i)
                combo(pDialog, CConfigDlg::kVibrationId[i])->setCurrentIndex(c.aiVibration[i]);
            static_cast<QCheckBox*>(item(pDialog, CConfigDlg::IDC_VIB_LT))->setChecked(c.bLT);
            static_cast<QCheckBox*>(item(pDialog, CConfigDlg::IDC_VIB_RT))->setChecked(c.bRT);
            QComboBox* pSwap = combo(pDialog, CConfigDlg::kSwapId[c.iSwapButton]);
            pSwap->setCurrentIndex(c.iSwapItem);
            // setCurrentIndex does not emit activated, which Qt emits only for a user's choice, so
            // it is emitted here for the swap list to act on.
            emit pSwap->activated(c.iSwapItem);
            // Cleared just before OK, so only Apply's packets are compared.
            pad.ClearPackets();
            static_cast<QPushButton*>(item(pDialog, IDOK))->click();
        });
        m_pDlg->Slot(slot).GamepadButton()->click();
        // Waits until at least the expected number of packets arrived, then 100 ms for any extra
        // one.
        ASSERT_TRUE(UiTest::PumpUntil([&] { return settingsPackets().size() >= c.packets.size(); }, 5000));
        UiTest::PumpEvents(100);
        EXPECT_EQ(settingsPackets(), c.packets);
        // Apply arms a re-read of the slot's settings in 500 ms.
        EXPECT_EQ(m_pDlg->TimerInterval(TIMER_REREAD_SETTINGS + slot), 500);

        // Read back: the next dialog shows what was applied; Cancel sends nothing.
        reread();
        int iPowerOff = -1, iLed = -1;
        UiTest::WhenModalShown([&](QDialog* pDialog) {
            iPowerOff = combo(pDialog, kPowerOffList)->currentIndex();
            iLed = combo(pDialog, kLedList)->currentIndex();
            // Cleared before Cancel, so anything Cancel sent would show below.
            pad.ClearPackets();
            pDialog->reject();
        });
        m_pDlg->Slot(slot).GamepadButton()->click();
        EXPECT_EQ(iPowerOff, c.iPowerOff);
        EXPECT_EQ(iLed, c.iLed);
        UiTest::PumpEvents(300);
        EXPECT_TRUE(settingsPackets().empty());
    }
}

// Every one-byte setting the program describes takes the user's path: its list changed in the
// settings dialog, Apply, its command on the wire, the gamepad's options block read back, and the
// next dialog showing the new item. The emulated gamepad learns each setting's command from the table.
TEST_F(WindowTest, EveryOneByteSettingReachesTheGamepadAndIsReadBack)
{
    padsim::CPadSim& pad = AddPad({});
    padsim::Bytes options{10, 0, 0, 0, 0, 15};
    // The options block grows to hold every setting's byte, padded with zeros, and each byte
    // starts at the setting's first value. A byte at 7 in a six-byte block grows it to eight.
    for (const SByteSetting& setting : kByteSettings) {
        options.resize(std::max(options.size(), static_cast<size_t>(setting.iOptionsByte) + 1), 0);
        options[static_cast<size_t>(setting.iOptionsByte)] = setting.aucValues[0];
        // The emulated gamepad learns which command writes which byte of its options block.
        pad.SetOptionCommand(setting.ucCommand, static_cast<size_t>(setting.iOptionsByte));
    }
    pad.SetOptions(options);
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);
    const auto ucSlot = static_cast<unsigned char>(slot);
    auto list = [](QDialog* pDialog, const SByteSetting& setting) {
        return pDialog->findChild<QComboBox*>(QStringLiteral("ctl_%1").arg(setting.iControlId));
    };

    for (const SByteSetting& setting : kByteSettings) {
        SCOPED_TRACE(setting.iControlId);
        // The last item of the list is chosen, which differs from the item shown before, the one
        // at 0.
        const int iItem = setting.Items() - 1;
        const unsigned char ucValue = setting.aucValues[iItem];
        int iShown = -1;
        UiTest::WhenModalShown([&](QDialog* pDialog) {
            QComboBox* pList = list(pDialog, setting);
            ASSERT_NE(pList, nullptr);
            iShown = pList->currentIndex();
            pList->setCurrentIndex(iItem);
            pad.ClearPackets();
            static_cast<QPushButton*>(pDialog->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(IDOK)))->click();
        });
        m_pDlg->Slot(ucSlot).GamepadButton()->click();
        // The dialog opened on item 0, the value the gamepad held.
        EXPECT_EQ(iShown, 0) << "the gamepad's value was not shown";
        EXPECT_TRUE(UiTest::PumpUntil([&] { return HasPacket(pad, {setting.ucCommand, ucValue}); }, 5000))
            << "the setting's command never reached the gamepad";
        EXPECT_EQ(pad.State().options[static_cast<size_t>(setting.iOptionsByte)], ucValue);

        // Apply's re-read brings the gamepad's block back; the next dialog shows it.
        EXPECT_TRUE(UiTest::PumpUntil([&] {
            // The block as the library holds it after Apply's re-read.
            unsigned char aucBlock[OPTIONS_READ_SIZE] = {};
            const unsigned char ucLen = SPP_GetOptions(ucSlot, aucBlock, sizeof aucBlock);
            // The block must be long enough to hold the setting's byte.
            return ucLen > setting.iOptionsByte && aucBlock[setting.iOptionsByte] == ucValue;
        }, 5000)) << "the re-read block does not hold the new value";
        UiTest::WhenModalShown([&](QDialog* pDialog) {
            iShown = list(pDialog, setting) ? list(pDialog, setting)->currentIndex() : -1;
            pDialog->reject();
        });
        m_pDlg->Slot(ucSlot).GamepadButton()->click();
        EXPECT_EQ(iShown, iItem);
    }
}

TEST_F(WindowTest, CalibrationFromTheSettingsRunsThroughTheMainWindowAndTheGamepadsReplies)
{
    // With its model's image present and not newer, the gamepad's firmware is not marked old.
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    // Same version as the gamepad, so the firmware is not marked old and calibration is offered.
    std::ofstream(ImageFolder() + "/R7_GamepadImage.dat", std::ios::binary) << "HV190010" << std::string(64, 'x');
    padsim::CPadSim& pad = AddPad({});
    const int slot = OpenAndFindSlot("190010");
    ASSERT_GE(slot, 0);
    auto calibration = [] { return ActiveModal<CCalibrationDlg>(); };
    // The show phases wait 21 timer ticks each; the test runs them at once.
    auto runShowTimer = [&](int iTimer) {
        for (int i = 0; i < 50 && calibration()->Course().IsTimerRunning(iTimer); ++i)
            calibration()->DispatchTimer(static_cast<unsigned>(iTimer));
    };
    // Builds a condition: the calibration course is in that state and that timer runs.
    auto waitingIn = [&](int iState, int iTimer) {
        return [=] {
            CCalibrationDlg* pDlg = calibration();
            return pDlg && pDlg->Course().GetState() == iState && pDlg->Course().IsTimerRunning(iTimer);
        };
    };

    CUiScript script;
    script.Step("settings", ModalIs<CConfigDlg>(),
                [&] { CUiScript::ClickLater(ActiveModal<CConfigDlg>()->GetDlgItem(CConfigDlg::IDC_CALIB_RIGHT_TRIGGER)); });
    script.Step("calibration", ModalIs<CCalibrationDlg>(),
                [&] { CUiScript::ClickLater(calibration()->GetDlgItem(CCalibrationDlg::IDC_START)); });
    script.Step("trigger released", waitingIn(102, TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW),
                [&] { runShowTimer(TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW); });
    script.Step("trigger pulled", waitingIn(104, TIMER_WAITING_TRIGGER_MAX_SHOW),
                [&] { runShowTimer(TIMER_WAITING_TRIGGER_MAX_SHOW); });
    // After saving, the calibration closes and the settings dialog is active again.
    script.Step("saved and closed", ModalIs<CConfigDlg>(), [] { ActiveModal<CConfigDlg>()->reject(); });
    script.Run([&] { m_pDlg->Slot(static_cast<unsigned char>(slot)).GamepadButton()->click(); },
               [] { if (QWidget* p = QApplication::activeModalWidget()) static_cast<QDialog*>(p)->reject(); });

    // Every step reached the gamepad in order, the last one keeping the values.
    std::vector<padsim::Bytes> steps;
    // The calibration packets only, in the order sent.
    for (const padsim::PadPacket& packet : pad.Packets())
        if (packet.bytes[0] == CMD_CALIBRATION)
            steps.push_back(packet.bytes);
    const std::vector<padsim::Bytes> expected = {
        {CMD_CALIBRATION, 6, CALIB_ACTION_START}, {CMD_CALIBRATION, 6, CALIB_ACTION_END},
        {CMD_CALIBRATION, 7, CALIB_ACTION_START}, {CMD_CALIBRATION, 7, CALIB_ACTION_END},
        {CMD_CALIBRATION, 7, CALIB_ACTION_SAVE}};
    EXPECT_EQ(steps, expected);
    // Two boxes: the start question and the save question, the second checked by text.
    ASSERT_EQ(m_pRec->m_spBoxes->m_Records.size(), 2u);   // the start and the save questions
    EXPECT_EQ(m_pRec->m_spBoxes->m_Records[1].strText, QStringLiteral("Do you want to save calibration value?"))
        << m_pRec->m_spBoxes->m_Records[1].strText.toStdString();
    // The window forgets the settings dialog once it has closed.
    EXPECT_EQ(m_pDlg->ConfigDialog(), nullptr);
}

namespace {

// Packets of a settings dialog or a calibration (the test rumble of a click is not one).
size_t DialogPackets(const padsim::CPadSim& pad, size_t nFrom = 0)
{
    // First bytes that count as a dialog's packet. 0x91, the test rumble, is not among them.
    static const uint8_t kCodes[] = {0x9C, 0xB1, 0xA1, 0xA3, 0xAD, 0xAF, CMD_CALIBRATION, CMD_UPGRADE_START};
    const std::vector<padsim::PadPacket> packets = pad.Packets();
    size_t n = 0;
    // Only packets from index nFrom on are counted.
    for (size_t i = nFrom; i < packets.size(); ++i)
        n += std::count(std::begin(kCodes), std::end(kCodes), packets[i].bytes[0]) ? 1 : 0;
    return n;
}

// Ends every modal window after a while: a dialog that should have closed by itself does not hang the test.
void CloseModalsAfter(int iMs)
{
    // After iMs a 50 ms timer accepts whatever dialog is modal until none is, then deletes itself.
    // Chained dialogs are accepted in turn.
    QTimer::singleShot(iMs, qApp, [] {
        auto* pTimer = new QTimer(qApp);
        QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer] {
            if (auto* pModal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                pModal->accept();
            else
                pTimer->deleteLater();
        });
        pTimer->start(50);
    });
}

}  // namespace

// The library keeps its gamepad in the slot while the window hears that the slot's gamepad left and
// another came: from the window's side that gamepad is the one that took the slot over, and it must
// get nothing of what was opened for the one before.
TEST_F(WindowTest, DialogsOpenedForAGamepadSendNothingToTheGamepadThatTakesItsSlot)
{
    // A connected R7 with an image of the given size. The slot must be 0 to 3.
    const auto ucSlot = static_cast<unsigned char>(OpenWithR7AndImage(600));
    ASSERT_LT(ucSlot, 4);
    padsim::CPadSim& pad = *m_Pads.back();
    // The slot's gamepad leaving and a gamepad coming, both at once, as the library reports them.
    auto takeOver = [&] {
        SPPNotifyProc(ucSlot, SPP_EVENT_DISCONNECTED, 0);
        SPPNotifyProc(ucSlot, SPP_EVENT_CONNECTED, 0);
    };
    auto& boxes = m_pRec->m_spBoxes->m_Records;

    {   // The settings dialog closes without sending; an Apply it would have taken comes too late.
        SCOPED_TRACE("settings");
        size_t nBefore = 0;
        // The gamepad is taken over while the settings dialog is open. Closing after 3 s only
        // keeps the test from hanging.
        UiTest::WhenModalShown([&](QDialog*) {
            nBefore = pad.Packets().size();
            takeOver();
            CloseModalsAfter(3000);
        });
        const auto start = std::chrono::steady_clock::now();
        m_pDlg->Slot(ucSlot).GamepadButton()->click();
        // Under 2.5 s means the dialog closed by itself, before the closing at 3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << "the dialog stayed open";
        ASSERT_TRUE(WaitForConnected(1));
        UiTest::PumpEvents(1000);
        // No settings packet since the takeover, and no box.
        EXPECT_EQ(DialogPackets(pad, nBefore), 0u);
        EXPECT_TRUE(boxes.empty());
    }

    {   // A running calibration fails with its own message and sends no further step.
        SCOPED_TRACE("calibration");
        size_t nBefore = 0;
        CUiScript script;
        script.Step("settings", ModalIs<CConfigDlg>(),
                    [&] { CUiScript::ClickLater(ActiveModal<CConfigDlg>()->GetDlgItem(CConfigDlg::IDC_CALIB_LEFT_STICK)); });
        script.Step("calibration", ModalIs<CCalibrationDlg>(),
                    [&] { CUiScript::ClickLater(ActiveModal<CCalibrationDlg>()->GetDlgItem(CCalibrationDlg::IDC_START)); });
        // The calibration has started and shows its centre phase.
        script.Step("centre show", [&] {
            CCalibrationDlg* pDlg = ActiveModal<CCalibrationDlg>();
            return pDlg && pDlg->Course().IsTimerRunning(TIMER_WAITING_START_CENTER_SHOW);
        }, [&] {
            nBefore = pad.Packets().size();
            takeOver();
            CloseModalsAfter(8000);
        });
        script.Run([&] { m_pDlg->Slot(ucSlot).GamepadButton()->click(); },
                   [] { if (QWidget* p = QApplication::activeModalWidget()) static_cast<QDialog*>(p)->reject(); });
        EXPECT_EQ(m_pDlg->ConfigDialog(), nullptr);
        ASSERT_FALSE(boxes.empty());
        // The calibration ends with its own failure message, and the settings dialog is gone.
        EXPECT_EQ(boxes.back().strText, QStringLiteral("Fail to receive response from Gamepad!"));
        // A command the calibration posted before the gamepad left is not carried out after it.
        m_pDlg->PostMessage(WM_TAVRO_CALIBRATION_CMD, CCalibrationCourse::MakeWParam(ucSlot, CALIB_LEFT_STICK),
                            CALIB_ACTION_END);
        UiTest::PumpEvents(1500);
        // Counted from before the takeover, the posted command included.
        EXPECT_EQ(DialogPackets(pad, nBefore), 0u);
        ASSERT_TRUE(WaitForConnected(1));
    }

    {   // The upgrade dialog shows the failure and starts nothing for the gamepad that came.
        SCOPED_TRACE("upgrade");
        std::wstring strStatus;
        bool bStartEnabled = true;
        UiTest::WhenModalShown([&](QDialog* pDialog) {
            auto* pUpgrade = dynamic_cast<CUpgradeDlg*>(pDialog);
            ASSERT_NE(pUpgrade, nullptr);
            // The takeover comes while the upgrade dialog is open, before it is started.
            takeOver();
            UiTest::PumpEvents(100);
            strStatus = pUpgrade->StatusText();
            bStartEnabled = pUpgrade->GetDlgItem(CUpgradeDlg::IDC_START_UPGRADE)->isEnabled();
            // A start after the takeover must send no start packet.
            pUpgrade->OnStartUpgrade();
            UiTest::PumpEvents(500);
            pUpgrade->accept();
        });
        m_pDlg->OnUpgradeGamepad(ucSlot);
        EXPECT_EQ(strStatus, L"Upgrade Fail!");
        // Start is disabled, and the status reads failed.
        EXPECT_FALSE(bStartEnabled);
        UiTest::PumpEvents(500);
        EXPECT_FALSE(HasPacket(pad, {CMD_UPGRADE_START}));
    }
}

// The library refuses a start while it sends an image to the gamepad; the dialog that asked must not
// follow that other transfer to its success.
// The gamepad of another slot leaves while a gamepad's settings are open: the dialog stays open with
// the edits made in it, and its Apply sends them.
TEST_F(WindowTest, TheSettingsOfAGamepadStayOpenWithTheirEditsWhenAnotherGamepadLeaves)
{
    padsim::CPadSim& kept = AddPad({});
    padsim::CPadSim& leaving = AddPad({"TAVRO R7 02", 0x001122334466ULL, "190012"});
    OpenWindow();
    ASSERT_TRUE(WaitForConnected(2));
    // Two gamepads, 190010 kept and 190012 leaving, in different slots.
    const int slot = SlotOf("190010"), other = SlotOf("190012");
    ASSERT_GE(slot, 0);
    ASSERT_GE(other, 0);

    bool bOpenAfter = false;
    int iPowerOffAfter = -1;
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        auto* pPowerOff = pDialog->findChild<QComboBox*>(QStringLiteral("ctl_%1").arg(kPowerOffList));
        ASSERT_NE(pPowerOff, nullptr);
        // The edit is made before the other gamepad leaves, so the dialog must keep it.
        pPowerOff->setCurrentIndex(3);
        leaving.Stop();
        EXPECT_TRUE(UiTest::PumpUntil([&] { return !m_pDlg->Slot(other).IsConnected(); }, 20000));
        UiTest::PumpEvents(300);
        // Visible with result 0 means not yet accepted or rejected.
        bOpenAfter = pDialog->isVisible() && pDialog->result() == 0;
        iPowerOffAfter = pPowerOff->currentIndex();
        kept.ClearPackets();
        if (bOpenAfter)
            static_cast<QPushButton*>(pDialog->findChild<QWidget*>(QStringLiteral("ctl_%1").arg(IDOK)))->click();
        else
            pDialog->reject();
    });
    m_pDlg->Slot(slot).GamepadButton()->click();
    EXPECT_TRUE(bOpenAfter) << "the settings dialog closed when another slot's gamepad left";
    EXPECT_EQ(iPowerOffAfter, 3);
    // Power-off item 3 sends {0xA1, 60}, the same as the packet in the second case of the Apply
    // test.
    EXPECT_TRUE(UiTest::PumpUntil([&] { return HasPacket(kept, {0xA1, 60}); }, 5000)) << "the edit was not sent";
}

TEST_F(WindowTest, ASecondUpgradeAskedWhileATransferRunsSaysItWasNotStarted)
{
    // About 60 chunks: some seconds on the wire.
    const auto ucSlot = static_cast<unsigned char>(OpenWithR7AndImage(30000));
    // The slot must be 0 to 3.
    ASSERT_LT(ucSlot, 4);
    padsim::CPadSim& pad = *m_Pads.back();

    // The first upgrade is started and left with Escape while its image goes out.
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        auto* pUpgrade = dynamic_cast<CUpgradeDlg*>(pDialog);
        ASSERT_NE(pUpgrade, nullptr);
        pUpgrade->OnStartUpgrade();
        // The image goes out while the dialog is left with Escape. The transfer carries on in the
        // library.
        UiTest::PumpUntil([&] { return pUpgrade->GetState() == UPGRADE_STATUS_DOWNLOADING; }, 10000);
        pUpgrade->reject();
    });
    m_pDlg->OnUpgradeGamepad(ucSlot);
    int iPercent = 0;
    // The library still reports the transfer.
    ASSERT_EQ(SPP_GetStatus(ucSlot, &iPercent), SPP_STATE_UPGRADING);

    std::wstring strStatus;
    bool bExitEnabled = false;
    int iBarBefore = 0, iBarAfter = -1;
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        auto* pUpgrade = dynamic_cast<CUpgradeDlg*>(pDialog);
        ASSERT_NE(pUpgrade, nullptr);
        // Opened for the same gamepad, the dialog's bar moves with the transfer under way.
        UiTest::PumpUntil([&] { return pUpgrade->ProgressValue() > 0; }, 10000);
        // The bar already moves when the second dialog opens on the same gamepad.
        iBarBefore = pUpgrade->ProgressValue();
        // A start asked while the transfer runs is refused by the library.
        pUpgrade->OnStartUpgrade();
        // Until the first transfer has ended at the gamepad, and a little after.
        UiTest::PumpUntil([&] { return pad.ImagesCompleted() >= 1; }, 30000);
        // One second more, for any event of the first transfer to arrive.
        UiTest::PumpEvents(1000);
        strStatus = pUpgrade->StatusText();
        bExitEnabled = pUpgrade->GetDlgItem(IDOK)->isEnabled();
        iBarAfter = pUpgrade->ProgressValue();
        pUpgrade->reject();
    });
    m_pDlg->OnUpgradeGamepad(ucSlot);
    // The first transfer completes in full.
    ASSERT_TRUE(pad.WaitForImages(1, 1s));
    EXPECT_EQ(strStatus, L"Upgrade Fail!");
    EXPECT_TRUE(bExitEnabled);
    // The failure is of a start that never ran: not beside another transfer's half-full bar.
    EXPECT_GT(iBarBefore, 0);
    // The bar is back at 0 with the failure, not left at the other transfer's level.
    EXPECT_EQ(iBarAfter, 0);
    // Exactly one start packet, from the first upgrade.
    size_t nStarts = 0;
    for (const padsim::PadPacket& packet : pad.Packets())
        nStarts += packet.bytes == padsim::Bytes{CMD_UPGRADE_START} ? 1 : 0;
    EXPECT_EQ(nStarts, 1u);
}

TEST_F(WindowTest, AboutBoxShowsTheVersionAndLinksOpenOnlyInKorean)
{
    OpenWindow();
    QString strCaption, strVersion;
    UiTest::WhenModalShown([&](QDialog* pDialog) {
        auto* pAbout = dynamic_cast<CAboutDlg*>(pDialog);
        ASSERT_NE(pAbout, nullptr);
        strCaption = pAbout->windowTitle();
        // The version text of the About box, read by its control id.
        strVersion = pAbout->GetDlgItemText(1001);
        pAbout->accept();
    });
    m_pDlg->OnSysCommand(IDM_ABOUTBOX);
    EXPECT_EQ(strCaption, QStringLiteral("TAVRO Utility Information"));
    EXPECT_EQ(strVersion, QStringLiteral("TAVRO Utility Version: 2.8"));

    m_pDlg->OnCustomerService();
    m_pDlg->OnWebSite();
    // In English both handlers open no URL.
    EXPECT_TRUE(m_pRec->m_spUrls->m_Opened.empty());
    CloseWindow();

    setenv("LANGUAGE", "ko_KR", 1);
    OpenWindow();
    // LANGUAGE is back to en before the links are clicked, yet they open. The window keeps the
    // language it was built with.
    setenv("LANGUAGE", "en", 1);
    m_pDlg->OnCustomerService();
    m_pDlg->OnWebSite();
    // The customer service URL, then the web site URL, in click order.
    ASSERT_EQ(m_pRec->m_spUrls->m_Opened.size(), 2u);
    EXPECT_EQ(m_pRec->m_spUrls->m_Opened[0].toString(), QString::fromLatin1(CTAVROUtilityDlg::CUSTOMER_SERVICE_URL));
    EXPECT_EQ(m_pRec->m_spUrls->m_Opened[1].toString(), QString::fromLatin1(CTAVROUtilityDlg::WEB_SITE_URL));
}
