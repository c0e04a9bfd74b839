// Renders every dialog in English and Korean to PNG files in the build folder for review.
#include "CCalibrationDlg.h"
#include "CConfigDlg.h"
#include "CTextTable.h"
#include "CUpgradeDlg.h"
#include "CUpgradeRequestDlg.h"
#include "DialogTestSupport.h"
#include "ui/CTextFormat.h"
#include "ui/UiTestSupport.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Parameterised on a language id. SetUp switches the text table before each test builds its
// dialogs.
class RenderDialogs : public ::testing::TestWithParam<unsigned short> {
protected:
    void SetUp() override { table.SetLanguage(GetParam()); }
    QString Path(const char* name) const
    {
        // The output folder is created if it is missing. DIALOG_PNG_DIR is a string literal joined
        // to the pattern at compile time.
        QDir().mkpath(QStringLiteral(DIALOG_PNG_DIR));
        // Gives names such as settings_ko.png or upgrade_en.png.
        return QStringLiteral(DIALOG_PNG_DIR "/%1_%2.png")
            .arg(QString::fromLatin1(name), GetParam() == LANGUAGE_KOREAN ? "ko" : "en");
    }
    void Render(QWidget* w, const char* name)
    {
        const QString path = Path(name);
        // The test stops if rendering fails. The file is then read back to check that it decodes
        // and is wider than 100 pixels.
        ASSERT_TRUE(UiTest::RenderToPng(w, path));
        QImage image(path);
        EXPECT_FALSE(image.isNull());
        EXPECT_GT(image.width(), 100);
    }

    UiTest::CScopedUiRecorders rec;
    CTextTable table;
    CRecordingWindow main;
};

TEST_P(RenderDialogs, Upgrade)
{
    CUpgradeDlg dlg(&main);
    dlg.LoadTexts(table);
    dlg.show();
    // Starting the upgrade and setting a state and 40 percent makes the image show an upgrade in
    // progress.
    dlg.OnStartUpgrade();
    dlg.SetUpgradeState(UPGRADE_STATUS_START);
    dlg.SetUpgradePercent(40);
    Render(&dlg, "upgrade");

    CUpgradeRequestDlg notice(&main);
    notice.m_strMessage = CTextFormat::Format(table.GetText(0), {190009}).toStdWString();
    Render(&notice, "upgrade_notice");
}

TEST_P(RenderDialogs, Settings)
{
    CConfigDlg dlg(&table, &main);
    const unsigned char options[] = {10, 3, 0x81, 5, 0x23, 7};
    const unsigned char vibration[] = {0, 50, 100, 200, 75, 150, 100, 255};
    const unsigned char swap[] = {1, 0, 2, 3, 4, 5, 6, 7, 8, 9};
    dlg.SetOptions(options, sizeof options);
    dlg.SetBtnVibration(vibration, sizeof vibration);
    dlg.SetBtnSwap(swap, sizeof swap);
    Render(&dlg, "settings");
}

TEST_P(RenderDialogs, Calibration)
{
    CCalibrationDlg stick(CALIB_LEFT_STICK, &table);
    stick.SetSlot(0);
    stick.show();
    // Replies and timer ticks step the stick calibration until it shows the left-stick picture
    // before it is rendered.
    stick.OnStart();
    stick.OnCalibrationReply(0);
    for (int i = 0; i < 21; ++i)
        stick.DispatchTimer(TIMER_WAITING_START_CENTER_SHOW);
    stick.OnCalibrationReply(0);
    stick.OnCalibrationReply(0);
    for (int i = 0; i < 10; ++i)
        stick.DispatchTimer(TIMER_WAITING_ROUND_SHOW);
    EXPECT_EQ(stick.CurrentPicture(), CALIB_PIC_STICK_LEFT);
    Render(&stick, "calibration_stick");

    CCalibrationDlg trigger(CALIB_RIGHT_TRIGGER, &table);
    trigger.SetSlot(0);
    trigger.show();
    // The trigger calibration is stepped the same way until it shows the pulled picture.
    trigger.OnStart();
    trigger.OnCalibrationReply(0);
    for (int i = 0; i < 21; ++i)
        trigger.DispatchTimer(TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW);
    trigger.OnCalibrationReply(0);
    trigger.OnCalibrationReply(0);
    EXPECT_EQ(trigger.CurrentPicture(), CALIB_PIC_TRIGGER_PULLED);
    Render(&trigger, "calibration_trigger");
}

// The name generator labels the two instances English and Korean.
INSTANTIATE_TEST_SUITE_P(Languages, RenderDialogs, ::testing::Values(LANGUAGE_ENGLISH, LANGUAGE_KOREAN),
                         [](const auto& info) { return info.param == LANGUAGE_KOREAN ? "Korean" : "English"; });

} // namespace
