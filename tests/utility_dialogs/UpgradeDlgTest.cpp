/*
 * Drives the upgrade dialog and the upgrade notice as shown widgets, checking their texts, their
 * buttons, the messages they post to a recording main window and how their modal runs end. The
 * upgrade fixture builds a dialog with the recording window as parent, gives it gamepad 2, an
 * image path and texts, then shows it. Each test calls the dialog's handlers directly and reads
 * the controls back through GetDlgItem. The notice fixture holds its dialog in a QPointer, because
 * some ways of closing it delete it.
 */
#include "CTextTable.h"
#include "CUpgradeDlg.h"
#include "CUpgradeRequestDlg.h"
#include "DialogTestSupport.h"
#include "UiPump.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

class UpgradeDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dlg = new CUpgradeDlg(&main);
        dlg->SetGamepad(2);
        dlg->SetImagePath("/tmp/Upgrade/R7.bin");
        dlg->LoadTexts(table);
        dlg->show();
    }
    // Deleting the dialog here, before main is destroyed, keeps it from outliving its parent
    // window.
    void TearDown() override { delete dlg; }

    // The status control is taken to be a QLabel, and each call reads its current text.
    QString Status() const { return static_cast<QLabel*>(dlg->GetDlgItem(CUpgradeDlg::IDC_STATUS))->text(); }
    QPushButton* Button(int id) const { return static_cast<QPushButton*>(dlg->GetDlgItem(id)); }

    CTextTable table;
    CRecordingWindow main;
    CUpgradeDlg* dlg = nullptr;
};

TEST_F(UpgradeDlgTest, StartPostsOnceToTheMainWindowAndLocksTheButtons)
{
    EXPECT_EQ(dlg->GetDlgItemText(CUpgradeDlg::IDC_STATUS_LABEL), "Status:");
    EXPECT_EQ(dlg->GetDlgItemText(CUpgradeDlg::IDC_START_UPGRADE), "Start Upgrading!");
    EXPECT_EQ(dlg->GetDlgItemText(IDOK), "Exit");
    EXPECT_TRUE(Status().isEmpty());

    Button(CUpgradeDlg::IDC_START_UPGRADE)->click();
    // The direct second start after the button's click must post nothing more, since the check
    // below expects exactly one message; its last value is the gamepad 2 set in SetUp.
    dlg->OnStartUpgrade();
    // Events are pumped so that the posted start message reaches the recording window before its
    // list is read.
    UiTest::PumpEvents();
    EXPECT_EQ(main.m_Messages, (std::vector<PostedMessage>{{WM_TAVRO_UPGRADE_START, 1, 2}}));
    EXPECT_EQ(Status(), "Upgrade Ready");
    EXPECT_FALSE(Button(CUpgradeDlg::IDC_START_UPGRADE)->isEnabled());
    EXPECT_FALSE(Button(IDOK)->isEnabled());
    EXPECT_EQ(dlg->GetImagePath(), "/tmp/Upgrade/R7.bin");
}

TEST_F(UpgradeDlgTest, ProgressMovesBarAndTexts)
{
    dlg->OnStartUpgrade();
    const auto* bar = static_cast<QProgressBar*>(dlg->GetDlgItem(CUpgradeDlg::IDC_PROGRESS));
    dlg->SetUpgradeState(UPGRADE_STATUS_START);
    EXPECT_EQ(Status(), "Start Upgrading!");
    // Percent 1 is the first that turns the text to downloading. At 100 the text moves to
    // upgrading, while Exit stays disabled until the downloaded state arrives.
    dlg->SetUpgradePercent(1);
    EXPECT_EQ(Status(), "Downloading FW!");
    dlg->SetUpgradePercent(60);
    EXPECT_EQ(bar->value(), 60);
    dlg->SetUpgradePercent(100);
    EXPECT_EQ(Status(), "Complete downloading FW. Upgrading FW!!");
    EXPECT_FALSE(Button(IDOK)->isEnabled());
    dlg->SetUpgradeState(UPGRADE_STATUS_DOWNLOADED);
    EXPECT_EQ(Status(), "Complete downloading FW!");
    EXPECT_TRUE(Button(IDOK)->isEnabled());
    dlg->SetUpgradeState(UPGRADE_STATUS_SUCCESS);
    EXPECT_EQ(Status(), "Upgrade Success!");
}

TEST_F(UpgradeDlgTest, FailureEnablesExitWhichEndsTheModalDialog)
{
    dlg->hide();
    // The handler runs once DoModal has shown the dialog, so every call inside it acts during the
    // running modal loop.
    UiTest::WhenModalShown([this](QDialog*) {
        dlg->OnStartUpgrade();
        dlg->SetUpgradeState(UPGRADE_STATUS_START);
        dlg->SetUpgradePercent(30);
        // Enter while Exit is disabled does not end the dialog.
        dlg->accept();
        EXPECT_TRUE(dlg->isVisible());
        dlg->SetUpgradeState(UPGRADE_STATUS_FAIL);
        EXPECT_EQ(Status(), "Upgrade Fail!");
        // Clicking Exit, now that the failure has enabled it, ends the modal run with IDOK.
        Button(IDOK)->click();
    });
    EXPECT_EQ(dlg->DoModal(), IDOK);
}

TEST_F(UpgradeDlgTest, EscapeAndCloseMessageEndTheDialogAnyTime)
{
    dlg->hide();
    UiTest::WhenModalShown([this](QDialog*) {
        dlg->OnStartUpgrade();
        // reject, as Escape would do, ends the run with IDCANCEL even right after the start has
        // disabled both buttons.
        dlg->reject();
    });
    EXPECT_EQ(dlg->DoModal(), IDCANCEL);

    CUpgradeDlg other(&main);
    // This second dialog has no texts and no gamepad. The close message alone ends its modal run,
    // and the run returns IDOK rather than IDCANCEL.
    UiTest::WhenModalShown([&](QDialog*) { other.PostMessage(WM_TAVRO_UPGRADE_CLOSE, 0, 0); });
    EXPECT_EQ(other.DoModal(), IDOK);
}

TEST(UpgradeDlgTexts, KoreanTextsComeFromTheTable)
{
    CTextTable table;
    table.SetLanguage(LANGUAGE_KOREAN);
    CUpgradeDlg dlg(nullptr);
    dlg.LoadTexts(table);
    // Each text is the table's entry for the set language with the dialog's own punctuation added:
    // a colon for the label and an exclamation mark for the upgrading text.
    EXPECT_EQ(dlg.m_strStatusLabel, table.GetText(TextId::Status) + L":");
    EXPECT_EQ(dlg.m_strUpgradingText, table.GetText(TextId::FirmwareDownloadedUpgrading) + L"!");
    EXPECT_EQ(dlg.m_strExitText, table.GetText(TextId::Exit));
}

class UpgradeNoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notice = new CUpgradeRequestDlg(&main);
        notice->m_strMessage = L"<b>Requied</b> version %d";
        notice->m_hOwner = main.Poster();
        notice->show();
        UiTest::PumpEvents();
    }
    // After a close that deleted the notice, the QPointer is null, and deleting null does nothing.
    void TearDown() override { delete notice.data(); }

    CRecordingWindow main;
    QPointer<CUpgradeRequestDlg> notice;
};

TEST_F(UpgradeNoticeTest, OkPostsOneAndOnlyHides)
{
    auto* label = static_cast<QLabel*>(notice->GetDlgItem(CUpgradeRequestDlg::IDC_MESSAGE));
    // The plain text format keeps the markup and the %d in the message shown as they are, neither
    // rendered nor filled in.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<b>Requied</b> version %d");
    static_cast<QPushButton*>(notice->GetDlgItem(IDOK))->click();
    UiTest::PumpEvents();
    // OK posts the closed message with 1 as its first value and only hides the notice. Deleting
    // the notice afterwards posts nothing more, as the count below checks.
    EXPECT_EQ(main.m_Messages, (std::vector<PostedMessage>{{WM_TAVRO_NOTICE_CLOSED, 1, 0}}));
    ASSERT_FALSE(notice.isNull());
    EXPECT_FALSE(notice->isVisible());
    delete notice.data();
    UiTest::PumpEvents();
    EXPECT_EQ(main.m_Messages.size(), 1u);
}

TEST_F(UpgradeNoticeTest, CloseBoxAndEscapePostZeroAndDeleteIt)
{
    // A notice that Escape only hid would stay held by the main window, and none would follow it.
    for (const bool bEscape : {false, true}) {
        SCOPED_TRACE(bEscape ? "Escape" : "close box");
        // The first round deleted the notice, so the second round builds a new one through SetUp.
        if (!notice)
            SetUp();
        main.m_Messages.clear();
        if (bEscape)
            notice->reject();
        else
            notice->close();
        UiTest::PumpEvents();
        // Both ways delete the notice once events run, and both post the closed message with 0.
        EXPECT_TRUE(notice.isNull());
        EXPECT_EQ(main.m_Messages, (std::vector<PostedMessage>{{WM_TAVRO_NOTICE_CLOSED, 0, 0}}));
    }
}

} // namespace
