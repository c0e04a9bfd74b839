// Every window and box of the program, opened through its real modal loop at the font density of
// this run (QT_FONT_DPI), in English and Korean, with the layout rules checked on its widget tree.
#include "WindowTestFixture.h"

#include "CAboutDlg.h"
#include "CCalibrationDlg.h"
#include "CConfigDlg.h"
#include "CUiScript.h"
#include "CUpgradeDlg.h"
#include "CUpgradeRequestDlg.h"
#include "LayoutRules.h"
#include "OtaServer.h"
#include "ui/CImageButton.h"
#include "ui/CMessageBoxes.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <chrono>
#include <fstream>
#include <sys/stat.h>

namespace {

// Gives LayoutRules::Faults the pictures a window draws itself. Only a CCalibrationDlg has one,
// the rectangle its PictureRect returns. Any other widget gets an empty list, so for it only child
// widgets are checked.
std::vector<QRect> CalibrationPicture(const QWidget* w)
{
    if (auto* pCalibration = dynamic_cast<const CCalibrationDlg*>(w))
        return {pCalibration->PictureRect()};
    return {};
}

// Turns each fault line into its own non-fatal gtest failure. One run therefore reports every
// fault of a window instead of stopping at the first.
void ExpectLayout(const QWidget* pWindow)
{
    for (const QString& strFault : LayoutRules::Faults(pWindow, CalibrationPicture))
        ADD_FAILURE() << strFault.toStdString();
}

bool IsHangul(const QString& str)
{
    // True if any character lies in the Unicode Hangul Syllables block, U+AC00 to U+D7A3. Latin
    // letters, digits and punctuation alone give false.
    return std::any_of(str.begin(), str.end(), [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; });
}

// A standard box: laid out whole, and every button speaks the interface language.
void ExpectBox(QMessageBox* pBox, bool bKorean, QMessageBox::StandardButton eAnswer)
{
    // The whole box is checked, buttons included, before any button is pressed.
    ExpectLayout(pBox);
    // A button text must contain Hangul exactly when the run is Korean. An English button in a
    // Korean run fails, and so does the reverse, with the box title and the button text in the
    // message.
    for (QAbstractButton* pButton : pBox->buttons()) {
        EXPECT_EQ(IsHangul(pButton->text()), bKorean) << pBox->windowTitle().toStdString() << ": "
                                                       << pButton->text().toStdString();
    }
    // A failed ASSERT returns from this helper only, without clicking. Clicking the answer ends
    // the box's modal loop, so the script can reach its next step.
    ASSERT_NE(pBox->button(eAnswer), nullptr);
    pBox->button(eAnswer)->click();
}

// The longest unbroken run of text-coloured pixels in one row, in a picture of the label.
int LongestInkRun(QLabel* pLabel)
{
    // The label is rendered into a pixmap at its current size, so the search sees what the screen
    // would show, underline included.
    const QImage image = pLabel->grab().toImage();
    const QColor ink = pLabel->palette().color(QPalette::WindowText);
    int iLongest = 0;
    for (int y = 0; y < image.height(); ++y) {
        int iRun = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Manhattan distance over the RGB channels. For example, ink (0,0,255) against a pixel
            // (40,40,215) gives 40+40+40 = 120, which is not below 120, so that pixel ends the
            // run.
            const int iDistance = std::abs(c.red() - ink.red()) + std::abs(c.green() - ink.green()) + std::abs(c.blue() - ink.blue());
            // Any pixel far from the ink colour restarts the count at zero. A run can therefore
            // only grow across pixels of one row that all touch.
            iRun = iDistance < 120 ? iRun + 1 : 0;
            iLongest = std::max(iLongest, iRun);
        }
    }
    // The longest run over all rows. A line under the whole text gives a run about as long as the
    // text.
    return iLongest;
}

// The WindowTest fixture with a language code as its parameter. Each TEST_P runs once with "en"
// and once with "ko".
class LayoutTest : public WindowTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void WriteImage(const char* pszFile, const std::string& strHeader)
    {
        // The header string followed by 64 'x' filler bytes. The ofstream is a temporary, so the
        // file is closed and complete when the statement ends.
        std::ofstream(ImageFolder() + "/" + pszFile, std::ios::binary) << strHeader << std::string(64, 'x');
    }
};

TEST_P(LayoutTest, EveryWindowAndBoxFitsItsTexts)
{
    // Every check of button language and link visibility below branches on this flag.
    const bool bKorean = std::string(GetParam()) == "ko";
    // Set before the window is built, so its texts come out in that language.
    setenv("LANGUAGE", GetParam(), 1);
    m_pRec.reset();   // the real boxes, laid out by Qt

    // mkdir fails if the folder already exists, so the test starts from an image folder holding
    // only the files written next.
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    // One image file per family, so each slot has a latest version to show. The first step relies
    // on this for the slot of firmware 300023.
    WriteImage("R7_GamepadImage.dat", "HV190020");
    WriteImage("R8x_GamepadImage.dat", "JV300030");
    WriteImage("R9x_GamepadImage.dat", "LV300030");
    WriteImage("R4k_GamepadImage.dat", "NB300030");
    // The R7 is charging and old enough for the notice and the XInput warning.
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190008", 5200, 2, 0});
    AddPad({"TAVRO R8x 02", 0x001122334466ULL, "300021", 3500, 3, 4});
    AddPad({"TAVRO R9x 03", 0x001122334477ULL, "300022", 3900, 6, 4});
    AddPad({"TAVRO R4k 04", 0x001122334488ULL, "300023", 3100, 8, 0});

    // The window is built only after the image files and gamepads exist, so its start-up discovery
    // finds all four.
    m_pDlg = std::make_unique<CRecordingUtilityDlg>();
    m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path()));
    CRecordingUtilityDlg& dlg = *m_pDlg;
    // Filled in by the first step once the slots are known. Later steps capture them by reference
    // and read those values.
    int r7 = -1, r8 = -1;
    // The main window is the active modal again, so the box or dialog opened before it has closed.
    auto mainOnly = [&] { return QApplication::activeModalWidget() == &dlg; };

    // Steps are given in order as a name, a condition and an action. They are carried out while
    // Run keeps the main window's modal loop going.
    CUiScript script;
    script.SetLoopWindow(&dlg);
    script.Step("four slots and the notice",
                [&] {
                    // All four slots must be connected and show a version before the layout is
                    // checked, so every text has its final length.
                    for (unsigned char s = 0; s < 4; ++s)
                        if (!dlg.Slot(s).IsConnected() || dlg.Slot(s).VersionText().isEmpty())
                            return false;
                    // The upgrade notice must also be open and visible, because it is checked in
                    // the same step.
                    return dlg.HasUpgradeNotice() && dlg.UpgradeNotice()->isVisible() && !dlg.Slot(SlotOf("300023")).LatestText().isEmpty();
                },
                [&] {
                    r7 = SlotOf("190008");
                    r8 = SlotOf("300021");
                    ExpectLayout(&dlg);
                    ExpectLayout(dlg.UpgradeNotice());
                    EXPECT_EQ(dlg.GetDlgItemText(IDC_REFRESH), bKorean ? QStringLiteral("새로고침") : QStringLiteral("Refresh"));
                    // Both links are shown and enabled only in Korean. In English they must be
                    // hidden and disabled.
                    for (int iId : {IDC_CUSTOMER_SERVICE, IDC_WEB_SITE}) {
                        auto* pLink = static_cast<QLabel*>(dlg.GetDlgItem(iId));
                        EXPECT_EQ(pLink->isVisible(), bKorean);
                        EXPECT_EQ(pLink->isEnabled(), bKorean);
                        // Underlined: one unbroken line of the link's colour under the whole text.
                        if (bKorean) {
                            // The underline must cover at least nine tenths of the text's advance,
                            // in integer arithmetic. A text 100 px wide needs a run of 90 px.
                            EXPECT_GE(LongestInkRun(pLink), pLink->fontMetrics().horizontalAdvance(pLink->text()) * 9 / 10)
                                << pLink->text().toStdString();
                        }
                    }
                    // OK closes the notice, and the next step waits for exactly that.
                    static_cast<QPushButton*>(dlg.UpgradeNotice()->GetDlgItem(IDOK))->click();
                });
    script.Step("About", [&] { return !dlg.HasUpgradeNotice(); },
                [&] { CUiScript::Later([&] { dlg.OnSysCommand(IDM_ABOUTBOX); }); });
    script.Step("About shown", ModalIs<CAboutDlg>(), [] {
        ExpectLayout(ActiveModal<CAboutDlg>());
        ActiveModal<CAboutDlg>()->accept();
    });
    // The R7's old firmware keeps calibration away from it; the R8x may calibrate.
    script.Step("settings", mainOnly, [&] { CUiScript::ClickLater(dlg.Slot(static_cast<unsigned char>(r8)).GamepadButton()); });
    // Each pass opens the settings dialog's calibration button, starts it, refuses the question
    // with Cancel and leaves the calibration. The settings dialog is active again for the next
    // pass.
    for (int iCalibration : {CConfigDlg::IDC_CALIB_LEFT_STICK, CConfigDlg::IDC_CALIB_RIGHT_TRIGGER}) {
        // Captured by value: the steps run after the loop has finished, when iCalibration no
        // longer exists.
        script.Step("settings shown", ModalIs<CConfigDlg>(), [=] {
            CConfigDlg* pConfig = ActiveModal<CConfigDlg>();
            ExpectLayout(pConfig);
            CUiScript::ClickLater(pConfig->GetDlgItem(iCalibration));
        });
        script.Step("calibration shown", ModalIs<CCalibrationDlg>(), [=] {
            CCalibrationDlg* pCalibration = ActiveModal<CCalibrationDlg>();
            ExpectLayout(pCalibration);
            // Drawn from as many pixels as the screen gives it, not scaled up.
            ASSERT_NE(pCalibration->CurrentImage(), nullptr);
            // The image's pixels match the picture rectangle times the device pixel ratio. A
            // 200×150 rectangle at ratio 1.5 needs a 300×225 image.
            EXPECT_EQ(pCalibration->CurrentImage()->size(),
                      (QSizeF(pCalibration->PictureRect().size()) * pCalibration->devicePixelRatioF()).toSize());
            CUiScript::ClickLater(pCalibration->GetDlgItem(CCalibrationDlg::IDC_START));
        });
        script.Step("calibration question", ModalIs<QMessageBox>(),
                    [=] { ExpectBox(ActiveModal<QMessageBox>(), bKorean, QMessageBox::Cancel); });
        script.Step("calibration left", ModalIs<CCalibrationDlg>(), [] { ActiveModal<CCalibrationDlg>()->reject(); });
    }
    script.Step("settings left", ModalIs<CConfigDlg>(), [] { ActiveModal<CConfigDlg>()->reject(); });
    // The R7 slot's upgrade opens the XInput warning first, then the upgrade dialog.
    script.Step("upgrade", mainOnly, [&] { CUiScript::ClickLater(dlg.Slot(static_cast<unsigned char>(r7)).UpgradeButton()); });
    script.Step("XInput warning", ModalIs<QMessageBox>(), [=] { ExpectBox(ActiveModal<QMessageBox>(), bKorean, QMessageBox::Ok); });
    script.Step("upgrade shown", ModalIs<CUpgradeDlg>(), [] {
        ExpectLayout(ActiveModal<CUpgradeDlg>());
        ActiveModal<CUpgradeDlg>()->reject();
    });
    script.Step("mode warning", mainOnly, [&] {
        // A mode event for the R7 slot, delivered the way the library does. Deferred so it runs
        // inside the main window's loop.
        CUiScript::Later([&] { SPPNotifyProc(static_cast<unsigned char>(r7), SPP_EVENT_MODE, PAD_MODE_ANDROID); });
    });
    script.Step("mode warning shown", ModalIs<QMessageBox>(),
                [=] { ExpectBox(ActiveModal<QMessageBox>(), bKorean, QMessageBox::Ok); });
    // The Exit button asks before closing. Answering No keeps the window open, so the final step
    // is the one that ends it.
    script.Step("close question", mainOnly, [&] { CUiScript::ClickLater(dlg.GetDlgItem(IDOK)); });
    script.Step("close question shown", ModalIs<QMessageBox>(),
                [=] { ExpectBox(ActiveModal<QMessageBox>(), bKorean, QMessageBox::No); });
    script.Step("end", mainOnly, [&] { dlg.EndDialog(IDCANCEL); });
    // Run enters the main window's modal loop, where the steps take place. The second callable is
    // the way Run ends that loop.
    script.Run([&] { dlg.DoModal(); }, [&] { dlg.EndDialog(IDCANCEL); });
    // Later tests in the same process open their windows in English again.
    setenv("LANGUAGE", "en", 1);
}

using BoxTest = WindowTest;
using RenamingGamepadTest = WindowTest;

// The frame a window manager would draw is not there offscreen: the window's own rectangle.
QRect OnScreen(const QWidget* pWindow) { return pWindow->frameGeometry(); }

// At start-up a gamepad in the wrong mode, an old one and a newer program on the update service:
// "Invalid Mode", the upgrade notice and the offer open together. Each lies on the screen, none
// covers another, and each is answered by its own button.
TEST_F(BoxTest, BoxesOpenTogetherCoverNoneOfEachOther)
{
    // The real QMessageBox windows are shown, so their frames can be compared on screen.
    m_pRec.reset();
    OtaServer service;
    std::string strError;
    ASSERT_TRUE(StartOfferingProgram(service, "9.1.0.0", &strError)) << strError;
    // The host and the CA file are set only while the window is built next. They are changed right
    // after, so the check made during construction is the only one aimed at the local service.
    setenv("TAVRO_OTA_HOST", service.HostAndPort().c_str(), 1);
    setenv("TAVRO_OTA_CAFILE", service.CaFile().c_str(), 1);
    AddPad({"TAVRO R7 01", 0x001122334455ULL, "190008", 4000, 2, 0});
    // The second gamepad is in Android mode, and it is what opens the "Invalid Mode" box.
    AddPad({"TAVRO R7 02", 0x001122334466ULL, "190010", 4000, 2, 0, padsim::kModeAndroid});
    m_pDlg = std::make_unique<CRecordingUtilityDlg>();
    m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path()));
    setenv("TAVRO_OTA_HOST", "127.0.0.1:1", 1);
    unsetenv("TAVRO_OTA_CAFILE");
    CRecordingUtilityDlg& dlg = *m_pDlg;
    // Finds a visible QMessageBox among the top-level windows by exact title. It returns null when
    // there is none, so conditions can also wait for a box to be gone.
    auto boxTitled = [](const char* pszTitle) -> QMessageBox* {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* pBox = qobject_cast<QMessageBox*>(w); pBox && pBox->isVisible() && pBox->windowTitle() == QLatin1String(pszTitle))
                return pBox;
        return nullptr;
    };

    CUiScript script;
    script.SetLoopWindow(&dlg);
    script.Step("all three open",
                [=, &dlg] {
                    return dlg.HasUpgradeNotice() && dlg.UpgradeNotice()->isVisible() && boxTitled("Invalid Mode") &&
                           boxTitled("TAVRO Utility");
                },
                [&] {
                    // The upgrade notice, the mode box and the offer box. Each must lie within the
                    // screen's available area.
                    std::vector<const QWidget*> boxes{dlg.UpgradeNotice(), boxTitled("Invalid Mode"), boxTitled("TAVRO Utility")};
                    EXPECT_TRUE(boxTitled("TAVRO Utility")->text().startsWith(QStringLiteral("New Application Version [9.1]")));
                    const QRect screen = dlg.screen()->availableGeometry();
                    // Each pair is compared once, i before j. Three windows give three pairs.
                    for (size_t i = 0; i < boxes.size(); ++i) {
                        EXPECT_TRUE(screen.contains(OnScreen(boxes[i]))) << boxes[i]->windowTitle().toStdString();
                        for (size_t j = i + 1; j < boxes.size(); ++j)
                            EXPECT_FALSE(OnScreen(boxes[i]).intersects(OnScreen(boxes[j])))
                                << boxes[i]->windowTitle().toStdString() << " covers " << boxes[j]->windowTitle().toStdString();
                    }
                    // Refusing the offer. The steps after it answer the other two windows one by
                    // one.
                    boxTitled("TAVRO Utility")->button(QMessageBox::No)->click();
                });
    // The offer must be gone while the mode box stays open, so each box is answered by its own
    // button.
    script.Step("offer answered", [=] { return !boxTitled("TAVRO Utility") && boxTitled("Invalid Mode"); },
                [=] { boxTitled("Invalid Mode")->button(QMessageBox::Ok)->click(); });
    script.Step("refusal answered", [=, &dlg] { return !boxTitled("Invalid Mode") && dlg.HasUpgradeNotice(); },
                [&] { static_cast<QPushButton*>(dlg.UpgradeNotice()->GetDlgItem(IDOK))->click(); });
    script.Step("end", [&] { return !dlg.HasUpgradeNotice() && QApplication::activeModalWidget() == &dlg; },
                [&] { dlg.EndDialog(IDCANCEL); });
    script.Run([&] { dlg.DoModal(); }, [&] { dlg.EndDialog(IDCANCEL); });
}

// A gamepad that takes another name at every connection is refused under each: after a hundred
// names the box shows the latest under a count of the others, stays on the screen, and its OK
// button answers it. About a second a discovery: run once, not at every density.
TEST_F(RenamingGamepadTest, TheInvalidModeBoxStaysOnTheScreen)
{
    m_pRec.reset();
    constexpr int kNames = 100;
    // Names get a three-digit number: 1000+i drops its first digit. i = 7 gives "1007", which
    // becomes "TAVRO R7 007", so the hundred names differ for i below 1000.
    auto name = [](int i) { return "TAVRO R7 " + std::to_string(1000 + i).substr(1); };
    padsim::CPadSim& pad = AddPad({name(0), 0x001122334455ULL, "190010", 4000, 2, 0, padsim::kModeAndroid});
    m_pDlg = std::make_unique<CRecordingUtilityDlg>();
    m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path()));
    CRecordingUtilityDlg& dlg = *m_pDlg;
    // The active modal, but only if it is the "Invalid Mode" box. Any other modal counts as no
    // box.
    auto box = [] {
        auto* pBox = ActiveModal<QMessageBox>();
        return pBox && pBox->windowTitle() == QLatin1String("Invalid Mode") ? pBox : nullptr;
    };
    // A discovery whose gamepad misses the answer window on a busy machine refuses nothing: asked
    // again, as a user presses Refresh again, a later one does.
    std::chrono::steady_clock::time_point lastAsked;
    // Records when the discovery was asked for, so a condition can tell how long ago that was.
    auto ask = [&] {
        lastAsked = std::chrono::steady_clock::now();
        dlg.PostMessage(WM_TAVRO_DISCOVER, 0, 0);
    };
    // Builds the condition of one step: name i appears in the box. While it has not, the discovery
    // is asked again every 5 s. lastAsked and ask are captured by reference, so every re-ask
    // restarts the same clock.
    auto refused = [=, &lastAsked, &ask](int i) {
        return [=, &lastAsked, &ask] {
            if (box() && box()->text().contains(QString::fromStdString(name(i))))
                return true;
            if (std::chrono::steady_clock::now() - lastAsked > std::chrono::seconds(5))
                ask();
            return false;
        };
    };

    CUiScript script;
    script.SetLoopWindow(&dlg);
    // Each step waits until the previous name was refused, then renames the gamepad and asks
    // again. That makes 99 steps for names 1 to 99.
    for (int i = 1; i < kNames; ++i) {
        script.Step("refused", refused(i - 1), [&, i] {
            pad.SetName(name(i));
            ask();
        });
    }
    // The last name, 99, must appear before the box is measured.
    script.Step("all refused", refused(kNames - 1), [=] {
        QMessageBox* pBox = box();
        const QRect screen = pBox->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(OnScreen(pBox))) << OnScreen(pBox).height();
        QAbstractButton* pOk = pBox->button(QMessageBox::Ok);
        ASSERT_NE(pOk, nullptr);
        EXPECT_TRUE(pOk->isVisible());
        // The OK button itself must lie within the available screen area, not only the box frame.
        EXPECT_TRUE(screen.contains(QRect(pOk->mapToGlobal(QPoint(0, 0)), pOk->size())));
        const QStringList lines = pBox->text().split(QLatin1Char('\n'));
        // One count line plus the eight latest names make nine lines. The count line says 100 − 8
        // = 92 earlier names are not shown.
        EXPECT_EQ(lines.size(), 9);
        EXPECT_EQ(lines.front(), QStringLiteral("(%1 earlier not shown)").arg(kNames - 8));
        ExpectLayout(pBox);
        pOk->click();
    });
    script.Step("end", [&] { return QApplication::activeModalWidget() == &dlg; }, [&] { dlg.EndDialog(IDCANCEL); });
    script.Run([&] { dlg.DoModal(); }, [&] { dlg.EndDialog(IDCANCEL); });
}

// The name generator gives the instances the suffixes "English" and "Korean" instead of numbers.
INSTANTIATE_TEST_SUITE_P(Languages, LayoutTest, ::testing::Values("en", "ko"),
                         [](const auto& info) { return std::string(info.param) == "ko" ? "Korean" : "English"; });

}  // namespace
