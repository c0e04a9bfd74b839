/*
 * Tests CCalibrationDlg as a real Qt dialog. UI recorders capture and script its message boxes,
 * and a CRecordingWindow takes the main window's place so every calibration command the dialog
 * posts can be checked. Timers are fired by hand with DispatchTimer instead of waited for, and
 * modal runs are driven through WhenModalShown.
 */
#include "CCalibrationDlg.h"
#include "CScopedUiRecorders.h"
#include "CTextTable.h"
#include "DialogTestSupport.h"
#include "UiPump.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Recorders, the text table and a stand-in for the main window, which receives the dialog's commands.
class CalibrationDlg : public ::testing::Test
{
protected:
    std::unique_ptr<CCalibrationDlg> MakeDlg(int iType, unsigned char ucSlot, const CTextTable* pTable)
    {
        auto pDlg = std::make_unique<CCalibrationDlg>(iType, pTable);
        // Slot and target window are set before use, so the dialog's posts land in
        // main.m_Messages.
        pDlg->SetSlot(ucSlot);
        pDlg->SetTargetWnd(main.Poster());
        return pDlg;
    }

    UiTest::CScopedUiRecorders rec;
    CTextTable table;
    CRecordingWindow main;
};

// A gamepad that never answers: the dialog gives up with the failure box and discards.
TEST_F(CalibrationDlg, SilentGamepadEndsWithFailureBoxAndDiscard)
{
    const auto pDlg = MakeDlg(CALIB_LEFT_STICK, 1, &table);
    CCalibrationDlg& dlg = *pDlg;
    // DoModal blocks in its own loop, so the course is started from this callback once the dialog
    // is showing.
    UiTest::WhenModalShown([&](QDialog*) {
        EXPECT_EQ(dlg.windowTitle(), "Left Stick Calibration");
        EXPECT_EQ(dlg.CurrentPicture(), CALIB_PIC_STICK_REST);
        dlg.OnStart();
        EXPECT_EQ(dlg.StatusText(), table.GetText(TextId::WaitingForGamepad));
        // The response timer is the clock: each expiry sends the step again.
        for (int i = 0; i < 10 && rec.m_spBoxes->m_Records.size() < 2; ++i)
            dlg.DispatchTimer(TIMER_WAITING_START_CENTER_RESPONSE);
    });
    // After the failure box the dialog closes itself with the cancel result.
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    UiTest::PumpEvents();

    // The first box is the start question and the second is the failure.
    ASSERT_EQ(rec.m_spBoxes->m_Records.size(), 2u);
    EXPECT_EQ(rec.m_spBoxes->m_Records[1].strText, "Fail to receive response from Gamepad!");
    ASSERT_GE(main.m_Messages.size(), 3u);
    const size_t n = main.m_Messages.size();
    // wParam 0x0100 is slot 1 with target 0. Every post except the last two repeats START; then
    // target 0 is ended and target 1 (0x0101) discarded.
    for (size_t i = 0; i + 2 < n; ++i)
        EXPECT_EQ(main.m_Messages[i], (PostedMessage{WM_TAVRO_CALIBRATION_CMD, 0x0100, CALIB_ACTION_START}));
    EXPECT_EQ(main.m_Messages[n - 2], (PostedMessage{WM_TAVRO_CALIBRATION_CMD, 0x0100, CALIB_ACTION_END}));
    EXPECT_EQ(main.m_Messages[n - 1], (PostedMessage{WM_TAVRO_CALIBRATION_CMD, 0x0101, CALIB_ACTION_DISCARD}));
}

TEST_F(CalibrationDlg, StartNeedsTheTextTableAndAnOk)
{
    {
        // Without a text table, starting shows no box and leaves Start enabled.
        const auto pDlg = MakeDlg(CALIB_RIGHT_STICK, 0, nullptr);
        pDlg->show();
        pDlg->OnStart();
        EXPECT_TRUE(rec.m_spBoxes->m_Records.empty());
        EXPECT_TRUE(pDlg->IsStartEnabled());
    }
    const auto pDlg = MakeDlg(CALIB_RIGHT_STICK, 0, &table);
    CCalibrationDlg& dlg = *pDlg;
    dlg.show();
    // The start question is answered with Cancel, so the click leaves the course in state 0.
    rec.m_spBoxes->m_Answers = {IDCANCEL};
    static_cast<QAbstractButton*>(dlg.GetDlgItem(CCalibrationDlg::IDC_START))->click();
    EXPECT_TRUE(dlg.IsStartEnabled());
    EXPECT_EQ(dlg.Course().GetState(), 0);
    // Closing a dialog that never started posts nothing to the main window.
    dlg.reject();
    UiTest::PumpEvents();
    EXPECT_TRUE(main.m_Messages.empty());
}

// The round: pictures follow the positions, and the posted reply message counts like a reply.
TEST_F(CalibrationDlg, RoundShowsEachPositionAndRepliesByMessage)
{
    const auto pDlg = MakeDlg(CALIB_RIGHT_STICK, 0, &table);
    CCalibrationDlg& dlg = *pDlg;
    dlg.show();
    dlg.OnStart();
    // The reply message answers the START that OnStart sent, which begins the centre show.
    dlg.SendMessage(WM_TAVRO_CALIBRATION_REPLY, 0, 0);
    for (int i = 0; i < 21; ++i)
        dlg.DispatchTimer(TIMER_WAITING_START_CENTER_SHOW);
    // -1 means the show timer is gone after its 21 ticks.
    EXPECT_EQ(dlg.TimerInterval(TIMER_WAITING_START_CENTER_SHOW), -1);
    // The first reply answers the centre END and brings the left picture; the second answers the
    // round START and brings the move-left text.
    dlg.OnCalibrationReply(0);
    EXPECT_EQ(dlg.CurrentPicture(), CALIB_PIC_STICK_LEFT);
    dlg.OnCalibrationReply(0);
    EXPECT_EQ(dlg.StatusText(), table.GetText(TextId::StickMoveLeft));
    const int expected[] = {CALIB_PIC_STICK_RIGHT, CALIB_PIC_STICK_UP, CALIB_PIC_STICK_DOWN, CALIB_PIC_STICK_CIRCLE};
    for (int picture : expected) {
        // Each position lasts 21 round ticks before the next picture shows, ending on the circle.
        for (int i = 0; i < 21; ++i)
            dlg.DispatchTimer(TIMER_WAITING_ROUND_SHOW);
        EXPECT_EQ(dlg.CurrentPicture(), picture);
    }
    EXPECT_EQ(dlg.StatusText(), table.GetText(TextId::StickMoveCircle));
    EXPECT_GT(dlg.ProgressValue(), 0);
    dlg.reject();   // leaving while the circle shows ends and discards the round
    UiTest::PumpEvents();
    // The last two posts are END and then DISCARD for slot 0, target 3 (0x0003), the right stick's
    // second target.
    ASSERT_GE(main.m_Messages.size(), 2u);
    EXPECT_EQ(main.m_Messages[main.m_Messages.size() - 2],
              (PostedMessage{WM_TAVRO_CALIBRATION_CMD, 0x0003, CALIB_ACTION_END}));
    EXPECT_EQ(main.m_Messages.back(), (PostedMessage{WM_TAVRO_CALIBRATION_CMD, 0x0003, CALIB_ACTION_DISCARD}));
}

} // namespace
