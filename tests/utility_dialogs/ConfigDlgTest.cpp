/*
 * Exercises the settings dialog end to end: byte blocks go in through its setters, the controls it
 * then shows are checked by control id, and what its getters return after OK is compared with
 * expected bytes. The parameterised cases run the dialog modally, with a callback that runs once
 * the modal loop is up, inspects the controls and clicks OK. The fixture tests show the dialog
 * non-modally, drive clicks and list choices, then read the results. Other tests cover the
 * calibration buttons, the messages posted to the recording main window, and the compile-time and
 * run-time checks on control ids.
 */
#include "CCalibrationDlg.h"
#include "CConfigDlg.h"
#include "CScopedUiRecorders.h"
#include "CTextTable.h"
#include "DialogTestSupport.h"
#include "UiPump.h"

#include <QAbstractButton>
#include <QComboBox>

#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One check on a control. Checked and Unchecked read a button's check state, Enabled and Disabled
// read its enabled state, and Shows compares a combo box's current text with text, which only that
// kind uses.
enum Kind { Checked, Unchecked, Enabled, Disabled, Shows };
struct Expect {
    int id;
    Kind kind;
    const char* text = nullptr;
};

// One row of the table: the three raw blocks fed to the dialog (an empty block is not loaded), the
// control checks, then every value the getters must return after OK and which blocks the settings
// must report as loaded.
struct ConfigCase {
    const char* name;
    Bytes options, vibration, swap;
    std::vector<Expect> shown;
    // After Apply with nothing changed.
    unsigned char kind1, code1, param1, kind2, code2, param2, minutes, led;
    Bytes vibrationOut, swapOut;
    bool optionsLoaded, ledLoaded, vibrationLoaded, swapLoaded;
};

class ConfigDlgTableTest : public ::testing::TestWithParam<ConfigCase> {};

// Empty blocks are skipped so a case can model a block that never arrived. Sizes are cast to one
// byte, which every block in these tables fits.
void Load(CConfigDlg& dlg, const ConfigCase& c)
{
    if (!c.options.empty())
        dlg.SetOptions(c.options.data(), static_cast<unsigned char>(c.options.size()));
    if (!c.vibration.empty())
        dlg.SetBtnVibration(c.vibration.data(), static_cast<unsigned char>(c.vibration.size()));
    if (!c.swap.empty())
        dlg.SetBtnSwap(c.swap.data(), static_cast<unsigned char>(c.swap.size()));
}

// SCOPED_TRACE tags each failure with the control id. The casts assume the widget has the type its
// Kind needs. ASSERT_NE returns only from this helper, so the caller's later checks still run.
void CheckShown(const CConfigDlg& dlg, const std::vector<Expect>& shown)
{
    for (const Expect& e : shown) {
        SCOPED_TRACE(e.id);
        QWidget* w = dlg.GetDlgItem(e.id);
        ASSERT_NE(w, nullptr);
        switch (e.kind) {
        case Checked: EXPECT_TRUE(static_cast<QAbstractButton*>(w)->isChecked()); break;
        case Unchecked: EXPECT_FALSE(static_cast<QAbstractButton*>(w)->isChecked()); break;
        case Enabled: EXPECT_TRUE(w->isEnabled()); break;
        case Disabled: EXPECT_FALSE(w->isEnabled()); break;
        case Shows: EXPECT_EQ(static_cast<QComboBox*>(w)->currentText().toStdString(), e.text); break;
        }
    }
}

// Loaded blocks -> what the dialog shows -> what Apply gives the main window.
TEST_P(ConfigDlgTableTest, ShowsLoadedBlocksAndAppliesThem)
{
    const ConfigCase& c = GetParam();
    CTextTable table;
    CRecordingWindow main;
    CConfigDlg dlg(&table, &main);
    Load(dlg, c);
    // The callback is registered before DoModal because DoModal blocks. Clicking OK inside it ends
    // the modal loop, so DoModal returns IDOK and the getters reflect the applied controls.
    UiTest::WhenModalShown([&](QDialog*) {
        CheckShown(dlg, c.shown);
        static_cast<QAbstractButton*>(dlg.GetDlgItem(IDOK))->click();
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);

    // The same code and param variables serve both buttons; each getter call overwrites them.
    unsigned char code = 0, param = 0;
    EXPECT_EQ(dlg.GetFunction1(&code, &param), c.kind1);
    EXPECT_EQ(code, c.code1);
    EXPECT_EQ(param, c.param1);
    EXPECT_EQ(dlg.GetFunction2(&code, &param), c.kind2);
    EXPECT_EQ(code, c.code2);
    EXPECT_EQ(param, c.param2);
    EXPECT_EQ(dlg.GetAutoPowerOff(), c.minutes);
    EXPECT_EQ(dlg.GetLedBrightness(), c.led);
    unsigned char len = 0;
    const unsigned char* vib = dlg.GetBtnVibration(&len);
    EXPECT_EQ(Bytes(vib, vib + len), c.vibrationOut);
    const unsigned char* swap = dlg.GetBtnSwap(&len);
    EXPECT_EQ(Bytes(swap, swap + len), c.swapOut);
    EXPECT_EQ(dlg.GetSettings().IsOptionsLoaded(), c.optionsLoaded);
    EXPECT_EQ(dlg.GetSettings().IsByteSettingLoaded(CGamepadSettings::kLedSetting), c.ledLoaded);
    EXPECT_EQ(dlg.GetSettings().IsBtnVibrationLoaded(), c.vibrationLoaded);
    EXPECT_EQ(dlg.GetSettings().IsBtnSwapLoaded(), c.swapLoaded);
}

// kIdentity is the swap table in which every button maps to itself, and kZeroVibration is eight
// zero levels. The NoBlocks and FiveByteOptions rows expect both back when those blocks never
// arrived.
const Bytes kIdentity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
const Bytes kZeroVibration(8, 0);

// In AllBlocks the option and swap bytes come back as loaded, but the vibration bytes come back as
// {0, 75, 150, 254, 75, 150, 0, 254}. The last argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Blocks, ConfigDlgTableTest,
    ::testing::Values(
        // Nothing arrived: defaults shown, nothing editable, nothing to be sent.
        ConfigCase{"NoBlocks", {}, {}, {},
                   {{1017, Checked}, {1061, Unchecked}, {1017, Disabled}, {1063, Disabled}, {1022, Disabled},
                    {1053, Shows, "5 min"}, {1053, Disabled}, {1055, Shows, "100%"}, {1055, Disabled},
                    {1085, Disabled}, {1082, Disabled}, {1093, Shows, "A"}, {1093, Disabled}},
                   OPTION_KIND_FUNCTION, 0, 0, 0, 0, 0, 5, 15, kZeroVibration, kIdentity,
                   false, false, false, false},
        ConfigCase{"AllBlocks", {10, 3, 0x81, 5, 0x23, 7}, {0, 50, 100, 200, 75, 150, 100, 255},
                   {1, 0, 2, 3, 4, 5, 7, 6, 8, 9},
                   {{1016, Checked}, {1022, Checked}, {1032, Checked}, {1018, Unchecked}, {1022, Enabled},
                    {1035, Disabled}, {1063, Checked}, {1077, Shows, "50%"}, {1080, Shows, "25%"},
                    {1077, Enabled}, {1071, Disabled}, {1053, Shows, "10 min"}, {1055, Shows, "70%"},
                    {1055, Enabled}, {1085, Shows, "Off"}, {1086, Shows, "30%"}, {1087, Shows, "60%"},
                    {1088, Shows, "100%"}, {1083, Shows, "30%"}, {1084, Shows, "60%"}, {1082, Unchecked},
                    {1081, Checked}, {1093, Shows, "B"}, {1094, Shows, "A"}, {1089, Shows, "RT"},
                    {1090, Shows, "LT"}, {1098, Shows, "Select"}, {1098, Enabled}},
                   OPTION_KIND_TURBO, 0x81, 0, OPTION_KIND_FUNCTION, 5, 0x23, 10, 7,
                   {0, 75, 150, 254, 75, 150, 0, 254}, {1, 0, 2, 3, 4, 5, 7, 6, 8, 9},
                   true, true, true, true},
        // A five-byte option block has no LED byte: the LED list stays shut.
        ConfigCase{"FiveByteOptions", {60, 1, 0x11, 9, 0x22}, {}, {},
                   {{1017, Checked}, {1017, Enabled}, {1022, Disabled}, {1061, Unchecked}, {1062, Unchecked},
                    {1071, Enabled}, {1077, Enabled}, {1053, Shows, "60 min"}, {1053, Enabled},
                    {1055, Disabled}},
                   OPTION_KIND_FUNCTION, 1, 0x11, OPTION_KIND_FUNCTION, 9, 0x22, 60, 15, kZeroVibration,
                   kIdentity, true, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for tests that drive a shown, non-modal dialog. The dialog is declared after table and
// main, so both exist when it is built with their addresses.
class ConfigDlgTest : public ::testing::Test {
protected:
    // Options are always loaded here and swap only when given. Pumping events after show lets the
    // dialog finish initialising before the test clicks.
    void Open(const Bytes& options, const Bytes& swap = {})
    {
        dlg.SetOptions(options.data(), static_cast<unsigned char>(options.size()));
        if (!swap.empty())
            dlg.SetBtnSwap(swap.data(), static_cast<unsigned char>(swap.size()));
        dlg.show();
        UiTest::PumpEvents();
    }
    void Click(int id) { static_cast<QAbstractButton*>(dlg.GetDlgItem(id))->click(); }
    QComboBox* Combo(int id) { return static_cast<QComboBox*>(dlg.GetDlgItem(id)); }
    // Setting the index alone emits no activated signal, so the signal is emitted by hand to reach
    // the dialog's handler the way a user's choice would.
    void Choose(int id, int item)
    {
        Combo(id)->setCurrentIndex(item);
        emit Combo(id)->activated(item);
    }

    CTextTable table;
    CRecordingWindow main;
    CConfigDlg dlg{&table, &main};
};

TEST_F(ConfigDlgTest, SameFunctionOnTheOtherButtonResetsIt)
{
    // Options {5, 5, 0x12, 0, 0, 15} put sniper on button 1, so its speed list 1035 starts
    // enabled. Choosing sniper for button 2 must move button 1 to 1017 and disable its speed
    // lists.
    Open({5, 5, 0x12, 0, 0, 15});
    ASSERT_TRUE(dlg.GetDlgItem(1035)->isEnabled());
    Click(1063);   // Sniper for button 2
    CheckShown(dlg, {{1017, Checked}, {1034, Unchecked}, {1035, Disabled}, {1036, Disabled}, {1063, Checked},
                     {1077, Enabled}, {1080, Enabled}});
    // Button 2's speed lists are set to items 1 and 3 before it is switched away to Home.
    Choose(1077, 1);
    Choose(1080, 3);
    Click(1016);   // Turbo for button 1, Home for button 2: no clash
    Click(1101);
    CheckShown(dlg, {{1016, Checked}, {1022, Enabled}, {1101, Checked}, {1071, Disabled}, {1077, Disabled}});
    // Back to sniper for button 2: the speed lists still hold items 1 and 3 chosen above, so Apply
    // sends param 0x13. Button 1's turbo with no boxes checked sends mask 0.
    Click(1063);
    Click(IDOK);
    unsigned char code = 0, param = 0;
    EXPECT_EQ(dlg.GetFunction2(&code, &param), OPTION_KIND_FUNCTION);
    EXPECT_EQ(code, FUNC_SNIPER);
    EXPECT_EQ(param, 0x13);
    EXPECT_EQ(dlg.GetFunction1(&code, &param), OPTION_KIND_TURBO);
    EXPECT_EQ(code, 0);
}

TEST_F(ConfigDlgTest, SwapListsStayAPermutation)
{
    Open({5, 0, 0, 0, 0, 15}, kIdentity);
    Choose(1093, 1);   // "B" in the A list
    EXPECT_EQ(Combo(1094)->currentText(), "A");
    Choose(1089, 8);   // "Start" in the LT list
    EXPECT_EQ(Combo(1097)->currentText(), "LT");
    // With the identity table, picking B in the A list exchanges A and B. Picking item 8 in the LT
    // list takes 8 from the list that held it, which then shows LT, so positions 6 and 8 trade
    // places in the sent table.
    Click(IDOK);
    unsigned char len = 0;
    const unsigned char* swap = dlg.GetBtnSwap(&len);
    EXPECT_EQ(Bytes(swap, swap + len), (Bytes{1, 0, 2, 3, 4, 5, 8, 7, 6, 9}));
}

TEST_F(ConfigDlgTest, SwapChoiceWithoutPartnerIsRevertedOnScreen)
{
    Open({5, 0, 0, 0, 0, 15}, {0, 0, 2, 3, 4, 5, 6, 7, 8, 9});
    Choose(1093, 1);   // nobody shows "B"
    // The table {0, 0, 2, ...} has no entry 1, so no list can exchange with the A list. The A list
    // goes back to showing A, and Apply returns the table as loaded.
    EXPECT_EQ(Combo(1093)->currentText(), "A");
    Click(IDOK);
    unsigned char len = 0;
    const unsigned char* swap = dlg.GetBtnSwap(&len);
    EXPECT_EQ(Bytes(swap, swap + len), (Bytes{0, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Reverting the choice must leave the list non-editable.
    EXPECT_FALSE(Combo(1093)->isEditable());
}

TEST_F(ConfigDlgTest, OptionsArrivingAfterInitialisationRefreshTheControls)
{
    // The dialog is shown with no options, so the power-off list starts disabled. Loading options
    // on the shown dialog must update the controls at once, without another event pump.
    dlg.show();
    UiTest::PumpEvents();
    ASSERT_FALSE(dlg.GetDlgItem(1053)->isEnabled());
    const unsigned char options[] = {30, 5, 0x31, 4, 0, 3};
    dlg.SetOptions(options, sizeof options);
    CheckShown(dlg, {{1053, Shows, "30 min"}, {1053, Enabled}, {1055, Shows, "50%"}, {1055, Enabled},
                     {1034, Checked}, {1034, Enabled}, {1035, Enabled}, {1035, Shows, "25%"}, {1036, Shows, "75%"},
                     {1062, Checked}, {1077, Disabled}, {1071, Disabled}, {1047, Enabled}});
}

TEST_F(ConfigDlgTest, DisabledCalibrationButtons)
{
    // SetDisableCalibration is called before Open, so it already holds when the dialog is shown.
    // Each of the four calibration buttons must then be disabled.
    dlg.SetDisableCalibration(true);
    Open({5, 0, 0, 0, 0, 15});
    for (int id : {1003, 1004, 1005, 1006})
        EXPECT_FALSE(dlg.GetDlgItem(id)->isEnabled()) << id;
}

// A calibration started from the settings dialog talks to the main window for the dialog's slot.
TEST_F(ConfigDlgTest, CalibrationRunsForItsSlotAndDiscardsWhenLeft)
{
    // The recorders capture message boxes instead of showing them. Exactly one is expected: the
    // OK/Cancel warning before the trigger calibration starts.
    UiTest::CScopedUiRecorders rec;
    dlg.SetSlot(3);
    Open({5, 0, 0, 0, 0, 15});
    // A reply sent before any calibration dialog exists must be ignored and must post nothing.
    dlg.OnCalibrationReply(0);   // nothing runs yet
    int result = -1;
    // Click(1006) opens the calibration dialog modally, so its checks run in this callback. After
    // Start, the Start button is disabled and the waiting timer has interval 500. A reply of 0x5A
    // then moves the dialog to state 102, with a 200 interval timer, the keep-still text and the
    // rest picture. Rejecting the dialog ends its loop.
    UiTest::WhenModalShown([&](QDialog* pModal) {
        auto* pCal = dynamic_cast<CCalibrationDlg*>(pModal);
        ASSERT_NE(pCal, nullptr);
        ASSERT_EQ(dlg.GetCalibrationDlg(), pCal);
        EXPECT_EQ(pCal->windowTitle(), "Right Trigger Calibration");
        static_cast<QAbstractButton*>(pCal->GetDlgItem(CCalibrationDlg::IDC_START))->click();
        EXPECT_FALSE(pCal->IsStartEnabled());
        EXPECT_EQ(pCal->TimerInterval(TIMER_WAITING_TRIGGER_START_RESPONSE), 500);
        dlg.OnCalibrationReply(0x5A);
        EXPECT_EQ(pCal->Course().GetState(), 102);
        EXPECT_EQ(pCal->TimerInterval(TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW), 200);
        EXPECT_EQ(pCal->StatusText(), table.GetText(TextId::TriggerKeepStill));
        EXPECT_EQ(pCal->CurrentPicture(), CALIB_PIC_TRIGGER_REST);
        pCal->reject();
    });
    Click(1006);
    UiTest::PumpEvents();
    // Once the modal loop has closed, the settings dialog must no longer hold a pointer to the
    // calibration dialog.
    EXPECT_EQ(dlg.GetCalibrationDlg(), nullptr);
    ASSERT_EQ(rec.m_spBoxes->m_Records.size(), 1u);
    EXPECT_EQ(rec.m_spBoxes->m_Records[0].strTitle, "Information");
    EXPECT_EQ(rec.m_spBoxes->m_Records[0].uType, MB_OKCANCEL | MB_ICONWARNING);
    EXPECT_EQ(rec.m_spBoxes->m_Records[0].strText.toStdWString(), table.GetText(TextId::TriggerCalibrationStart));
    // The main window must receive exactly two calibration commands for the dialog's slot: a
    // start, then a discard when the calibration dialog is left.
    EXPECT_EQ(main.m_Messages, (std::vector<PostedMessage>{{WM_TAVRO_CALIBRATION_CMD, 0x0306, CALIB_ACTION_START},
                                                           {WM_TAVRO_CALIBRATION_CMD, 0x0307, CALIB_ACTION_DISCARD}}));
    (void)result;
}


// A setting's row is given its label's and list's ids by hand; an id another control of the dialog
// has stops the build, and a second control registered under a taken id ends the program.
constexpr SByteSetting WithIds(SByteSetting row, int iLabelId, int iControlId)
{
    // The row is taken by value, so the table entry it was copied from stays unchanged.
    row.iLabelId = iLabelId;
    row.iControlId = iControlId;
    return row;
}

// The pack expansion copies every row of kByteSettings in order and appends the added row.
// ControlIdsDistinct therefore sees the whole table plus one row, all in a constant expression.
template <std::size_t... I>
constexpr bool DistinctWithRow(const SByteSetting& added, std::index_sequence<I...>)
{
    const SByteSetting rows[] = {kByteSettings[I]..., added};
    return CConfigDlg::ControlIdsDistinct(rows);
}

// The table with one more row, a copy of the first under the ids given.
constexpr bool DistinctWithRow(int iLabelId, int iControlId)
{
    // make_index_sequence over the table's size yields the indices 0 to N-1 for the template
    // above. A copy of row 0, re-labelled by WithIds, becomes the added row.
    return DistinctWithRow(WithIds(kByteSettings[0], iLabelId, iControlId),
                           std::make_index_sequence<std::size(kByteSettings)>());
}

// Checked at compile time: a row whose list reuses the LB vibration list's id must make the table
// non-distinct.
static_assert(!DistinctWithRow(1057, CConfigDlg::kVibrationId[VIB_LB]), "a list on the LB vibration list's id");

TEST(ConfigDlgIds, ARowOnAnIdOfTheDialogIsRefused)
{
    struct Case {
        const char* what;
        int iLabelId, iControlId;
        bool bDistinct;
    };
    // Each case adds one row and states whether the table stays distinct. 1057 and 1058 serve as
    // ids no control holds, and a label id of 0 also counts as a clash.
    const Case cases[] = {
        {"ids no control has", 1057, 1058, true},
        {"list on the LB vibration list", 1057, CConfigDlg::kVibrationId[VIB_LB], false},
        {"label on the function 1 group, next in the rows' label ids", 1013, 1057, false},
        {"list on another row's list", 1057, kByteSettings[1].iControlId, false},
        {"label on another row's list", kByteSettings[1].iControlId, 1057, false},
        {"label and list on one id", 1057, 1057, false},
        {"list on a turbo check box", 1057, CConfigDlg::kTurboId[1][7], false},
        {"list on a swap list", 1057, CConfigDlg::kSwapId[BTN_SELECT], false},
        {"label on a function radio", CConfigDlg::kRadioId[0][0], 1057, false},
        {"label on Apply", IDOK, 1057, false},
        {"list on a speed label", 1057, CConfigDlg::IDC_SPEED2_RIGHT_LABEL, false},
        {"label under no id", 0, 1057, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DistinctWithRow(c.iLabelId, c.iControlId), c.bDistinct) << c.what;
}

TEST(ConfigDlgIds, ASecondControlUnderATakenIdEndsTheProgram)
{
    // The threadsafe style makes the death-test child re-execute the test binary up to this test,
    // rather than only forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CTextTable table;
    CRecordingWindow main;
    CConfigDlg dlg(&table, &main);
    QWidget* pList = dlg.GetDlgItem(CConfigDlg::kVibrationId[VIB_LB]);
    ASSERT_NE(pList, nullptr);
    // A second registration under a taken id must abort with a message naming the dialog, the id
    // and both widget types.
    EXPECT_DEATH(dlg.RegisterControl(CConfigDlg::kVibrationId[VIB_LB], new QComboBox(&dlg)),
                 "\"Gamepad\": control id 1083 is given to a QComboBox and already belongs to a QComboBox");
    // Afterwards the id must still find the original list.
    EXPECT_EQ(dlg.GetDlgItem(CConfigDlg::kVibrationId[VIB_LB]), pList);
}

} // namespace
