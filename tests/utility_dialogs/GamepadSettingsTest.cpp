/*
 * Tests the settings model behind the dialog without any widgets. Blocks are loaded, InitControls
 * fills a plain controls struct with what the lists and radios would show, the test edits that
 * struct as a user would, and Apply writes it back for the getters and encoders to be checked.
 * ChooseFunction keeps the two function buttons from holding the same function. SwapButton
 * exchanges swap entries and mirrors the table into the struct's lists.
 */
#include "CGamepadSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Empty blocks are not loaded, so a case can model a block that never arrived.
void Load(CGamepadSettings& s, const Bytes& options, const Bytes& vibration, const Bytes& swap)
{
    if (!options.empty())
        s.SetOptions(options.data(), static_cast<unsigned char>(options.size()));
    if (!vibration.empty())
        s.SetBtnVibration(vibration.data(), static_cast<unsigned char>(vibration.size()));
    if (!swap.empty())
        s.SetBtnSwap(swap.data(), static_cast<unsigned char>(swap.size()));
}

// Expected controls of one function button: the selected radio, whether its turbo boxes and speed
// lists are enabled, the checked turbo mask, and the two speed list items.
struct Shown {
    int radio;
    bool turboEnabled;
    bool speedEnabled;
    unsigned char turboChecked;
    int speedLeft;
    int speedRight;
};

// Expected kind, code and parameter from GetFunction for one button.
struct Sent {
    unsigned char kind;
    unsigned char code;
    unsigned char param;
};

struct OptionsCase {
    const char* name;
    Bytes options;
    Shown shown1, shown2;
    int powerItem, ledItem;
    Sent sent1, sent2;
    unsigned char minutes, led;
    bool ledLoaded;
};

class SettingsOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

// Loaded option block -> what the controls show -> what Apply hands back untouched.
TEST_P(SettingsOptionsTest, ShowsAndAppliesTheOptionBlock)
{
    const OptionsCase& c = GetParam();
    CGamepadSettings s;
    Load(s, c.options, {}, {});
    // Options count as loaded from three bytes on, so the two bytes of TooShortIsIgnored leave
    // them unloaded. Whether the LED byte loaded is given per case, and it is false for the
    // five-byte block.
    EXPECT_EQ(s.IsOptionsLoaded(), c.options.size() >= 3);
    EXPECT_EQ(s.IsByteSettingLoaded(CGamepadSettings::kPowerOffSetting), c.options.size() >= 3);
    EXPECT_EQ(s.IsByteSettingLoaded(CGamepadSettings::kLedSetting), c.ledLoaded);

    SSettingsControls ctl;
    s.InitControls(ctl);
    const Shown* shown[2] = {&c.shown1, &c.shown2};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(ctl.func[b].iRadio, shown[b]->radio);
        EXPECT_EQ(ctl.func[b].bTurboEnabled, shown[b]->turboEnabled);
        EXPECT_EQ(ctl.func[b].bSpeedEnabled, shown[b]->speedEnabled);
        EXPECT_EQ(ctl.func[b].ucTurboChecked, shown[b]->turboChecked);
        EXPECT_EQ(ctl.func[b].iSpeedLeft, shown[b]->speedLeft);
        EXPECT_EQ(ctl.func[b].iSpeedRight, shown[b]->speedRight);
    }
    EXPECT_EQ(ctl.aiByteItem[CGamepadSettings::kPowerOffSetting], c.powerItem);
    EXPECT_EQ(ctl.aiByteItem[CGamepadSettings::kLedSetting], c.ledItem);

    s.Apply(ctl);
    const Sent* sent[2] = {&c.sent1, &c.sent2};
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        // The 0xEE prefill shows that each output is really written.
        unsigned char code = 0xEE, param = 0xEE;
        EXPECT_EQ(s.GetFunction(b, &code, &param), sent[b]->kind);
        EXPECT_EQ(code, sent[b]->code);
        EXPECT_EQ(param, sent[b]->param);
    }
    EXPECT_EQ(s.GetAutoPowerOff(), c.minutes);
    EXPECT_EQ(s.GetLedBrightness(), c.led);
}

// kNoneShown is button 1 with None selected and both sub-controls disabled. kUntouched is button 2
// with no radio selected and both sub-controls enabled.
constexpr Shown kNoneShown{RADIO_NONE, false, false, 0, 0, 0};
constexpr Shown kUntouched{RADIO_UNCHECKED, true, true, 0, 0, 0};

// In TurboAndSniper, code 3 shows turbo with mask 0x81, and sniper's 0x23 shows speed items 2 and
// 3, one from each nibble. In SniperOutOfRangeAndDpad, 0x45 shows items 0 and 0 and goes back as
// 0x00. Unoffered values, such as 20 minutes in FiveBytesUnofferedValues, select item 0 and give
// back 5 minutes and LED 15. Unknown function codes go back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SettingsOptionsTest,
    ::testing::Values(
        OptionsCase{"NoBlock", {}, kNoneShown, kUntouched, 0, 0,
                    {OPTION_KIND_FUNCTION, 0, 0}, {0, 0, 0}, 5, 15, false},
        OptionsCase{"FiveBytesUnofferedValues", {20, 1, 0x11, 9, 0x22}, kNoneShown, kUntouched, 0, 0,
                    {OPTION_KIND_FUNCTION, 1, 0x11}, {OPTION_KIND_FUNCTION, 9, 0x22}, 5, 15, false},
        OptionsCase{"TurboAndSniper", {10, 3, 0x81, 5, 0x23, 9},
                    {RADIO_TURBO, true, false, 0x81, 0, 0}, {RADIO_SNIPER, false, true, 0, 2, 3}, 1, 0,
                    {OPTION_KIND_TURBO, 0x81, 0}, {OPTION_KIND_FUNCTION, 5, 0x23}, 10, 15, true},
        OptionsCase{"SniperOutOfRangeAndDpad", {60, 5, 0x45, 12, 0x07, 1},
                    {RADIO_SNIPER, false, true, 0, 0, 0}, {RADIO_DPAD_LEFT_STICK, false, false, 0, 0, 0}, 3, 3,
                    {OPTION_KIND_FUNCTION, 5, 0x00}, {OPTION_KIND_FUNCTION, 12, 0x07}, 60, 1, true},
        OptionsCase{"AndroidFunctions", {30, 2, 0, 7, 0, 3},
                    {RADIO_SCREEN_CAPTURE, false, false, 0, 0, 0}, {RADIO_CALL_MEDIA, false, false, 0, 0, 0}, 2, 2,
                    {OPTION_KIND_FUNCTION, 2, 0}, {OPTION_KIND_FUNCTION, 7, 0}, 30, 3, true},
        OptionsCase{"TooShortIsIgnored", {60, 5}, kNoneShown, kUntouched, 0, 0,
                    {OPTION_KIND_FUNCTION, 0, 0}, {0, 0, 0}, 5, 15, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes a function button is sent as, from the block it was read from and after a change.
TEST(GamepadSettings, FunctionButtonsGoBackInTheFormTheyCame)
{
    struct Case {
        const char* name;
        Bytes options;
        int chooseRadio;   // for button 1, RADIO_UNCHECKED for none
        unsigned char turboMask;
        unsigned char out[4];   // function and parameter of button 1, then of button 2
    };
    // In TurboTakenFromButton2, button 2 starts as turbo (code 3). Choosing turbo for button 1
    // with mask 0x12 moves turbo there, so button 1 encodes as 3, 0x12 and button 2 as 0, 0.
    const Case cases[] = {
        {"NoBlock", {}, RADIO_UNCHECKED, 0, {0, 0, 0, 0}},
        {"TurboAndSniper", {10, 3, 0x81, 5, 0x23}, RADIO_UNCHECKED, 0, {3, 0x81, 5, 0x23}},
        {"UnknownCodesUnchanged", {10, 1, 0x11, 9, 0x22}, RADIO_UNCHECKED, 0, {1, 0x11, 9, 0x22}},
        {"TurboTakenFromButton2", {10, 6, 0x44, 3, 0x01}, RADIO_TURBO, 0x12, {3, 0x12, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGamepadSettings s;
        Load(s, c.options, {}, {});
        SSettingsControls ctl;
        s.InitControls(ctl);
        if (c.chooseRadio != RADIO_UNCHECKED) {
            s.ChooseFunction(0, c.chooseRadio, ctl);
            ctl.func[0].ucTurboChecked = c.turboMask;
        }
        s.Apply(ctl);
        // The 0xEE prefill shows that each encoded byte is really written.
        unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        s.EncodeFunction(0, &out[0], &out[1]);
        s.EncodeFunction(1, &out[2], &out[3]);
        EXPECT_EQ(Bytes(out, out + 4), Bytes(c.out, c.out + 4));
    }
}

TEST(GamepadSettings, VibrationLevelsShownAndWrittenBack)
{
    CGamepadSettings s;
    // Traced: 50 shows as item 1 and goes back as 75, and 200 shows as item 3 and goes back as
    // 254. The trigger bytes 100 and 255 become the LT box unchecked and the RT box checked,
    // written back as 0 and 254.
    Load(s, {}, {0, 50, 100, 200, 75, 150, 100, 255}, {});
    ASSERT_TRUE(s.IsBtnVibrationLoaded());
    SSettingsControls ctl;
    s.InitControls(ctl);
    // lists LB, RB, A, B, X, Y
    EXPECT_EQ(std::vector<int>(ctl.aiVibration, ctl.aiVibration + VIB_LIST_COUNT),
              (std::vector<int>{1, 2, 0, 1, 2, 3}));
    EXPECT_FALSE(ctl.bVibrationLT);
    EXPECT_TRUE(ctl.bVibrationRT);
    s.Apply(ctl);
    unsigned char len = 0;
    const unsigned char* table = s.GetBtnVibration(&len);
    EXPECT_EQ(Bytes(table, table + len), (Bytes{0, 75, 150, 254, 75, 150, 0, 254}));

    // The pointer returned by GetBtnVibration is read again after the second Apply, so it shows
    // the updated table.
    ctl.aiVibration[VIB_A] = 3;
    ctl.bVibrationLT = true;
    s.Apply(ctl);
    EXPECT_EQ(table[BTN_A], 254);
    EXPECT_EQ(table[BTN_LT], 254);
}

TEST(GamepadSettings, ShortOrMissingBlocksAreNotLoaded)
{
    CGamepadSettings s;
    // Seven vibration bytes and nine swap bytes are too few to load, and a null options pointer is
    // refused despite its size. The swap getter then still yields the identity table.
    const Bytes seven(7, 100), nine = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    s.SetBtnVibration(seven.data(), 7);
    s.SetBtnSwap(nine.data(), 9);
    s.SetOptions(nullptr, 6);
    EXPECT_FALSE(s.IsBtnVibrationLoaded());
    EXPECT_FALSE(s.IsBtnSwapLoaded());
    EXPECT_FALSE(s.IsOptionsLoaded());
    unsigned char len = 0;
    const unsigned char* swap = s.GetBtnSwap(&len);
    EXPECT_EQ(Bytes(swap, swap + len), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

struct ChooseCase {
    const char* name;
    Bytes options;
    int button;
    int radio;
    Shown expect[2];
    // param is not compared because GetFunction is called with a null param pointer.
    Sent kinds[2];   // kind and code afterwards; param unchecked
};

class SettingsChooseTest : public ::testing::TestWithParam<ChooseCase> {};

// The two function buttons never hold the same function (None excepted).
TEST_P(SettingsChooseTest, ClickKeepsTheButtonsApart)
{
    const ChooseCase& c = GetParam();
    CGamepadSettings s;
    Load(s, c.options, {}, {});
    SSettingsControls ctl;
    s.InitControls(ctl);
    s.ChooseFunction(c.button, c.radio, ctl);
    for (int b = 0; b < 2; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(ctl.func[b].iRadio, c.expect[b].radio);
        EXPECT_EQ(ctl.func[b].bTurboEnabled, c.expect[b].turboEnabled);
        EXPECT_EQ(ctl.func[b].bSpeedEnabled, c.expect[b].speedEnabled);
        unsigned char code = 0;
        EXPECT_EQ(s.GetFunction(b, &code, nullptr), c.kinds[b].kind);
        EXPECT_EQ(code, c.kinds[b].code);
    }
}

// Short names keep the kind columns of the table below readable.
constexpr unsigned char F = OPTION_KIND_FUNCTION, T = OPTION_KIND_TURBO;

// Choosing a function that the other button holds resets that button to None. Home and Back do not
// clash with turbo or sniper, virtual mouse on button 1 leaves the unloaded button 2 untouched,
// and choosing None resets only the button chosen.
INSTANTIATE_TEST_SUITE_P(
    Radios, SettingsChooseTest,
    ::testing::Values(
        ChooseCase{"SniperForButton2ResetsButton1", {5, 5, 0x12, 0, 0, 15}, 1, RADIO_SNIPER,
                   {{RADIO_NONE, false, false, 0, 0, 0}, {RADIO_SNIPER, false, true, 0, 0, 0}},
                   {{F, 0, 0}, {F, 5, 0}}},
        ChooseCase{"TurboForButton1ResetsButton2", {5, 0, 0, 3, 0x0F, 15}, 0, RADIO_TURBO,
                   {{RADIO_TURBO, true, false, 0, 0, 0}, {RADIO_NONE, false, false, 0, 0, 0}},
                   {{T, 0, 0}, {F, 0, 0}}},
        ChooseCase{"HomeForButton2LeavesTurboButton1", {5, 3, 0x01, 0, 0, 15}, 1, RADIO_HOME,
                   {{RADIO_TURBO, true, false, 0, 0, 0}, {RADIO_HOME, false, false, 0, 0, 0}},
                   {{T, 0x01, 0}, {F, FUNC_HOME, 0}}},
        ChooseCase{"BackForButton2LeavesSniperButton1", {5, 5, 0, 0, 0, 15}, 1, RADIO_BACK,
                   {{RADIO_SNIPER, false, true, 0, 0, 0}, {RADIO_BACK, false, false, 0, 0, 0}},
                   {{F, 5, 0}, {F, FUNC_BACK, 0}}},
        ChooseCase{"VirtualMouseDisablesBoth", {}, 0, RADIO_VIRTUAL_MOUSE,
                   {{RADIO_VIRTUAL_MOUSE, false, false, 0, 0, 0}, {RADIO_UNCHECKED, true, true, 0, 0, 0}},
                   {{F, FUNC_VIRTUAL_MOUSE, 0}, {0, 0, 0}}},
        ChooseCase{"NoneResetsOnlyItsOwnButton", {5, 4, 0, 5, 0, 15}, 1, RADIO_NONE,
                   {{RADIO_VIRTUAL_MOUSE, false, false, 0, 0, 0}, {RADIO_NONE, false, false, 0, 0, 0}},
                   {{F, FUNC_VIRTUAL_MOUSE, 0}, {F, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GamepadSettings, SniperChosenForButton2TakesItsOwnSpeedsOnApply)
{
    CGamepadSettings s;
    // Button 1 starts as sniper with 0x12. Choosing sniper for button 2 resets button 1 to None.
    Load(s, {5, 5, 0x12, 0, 0x99, 15}, {}, {});
    SSettingsControls ctl;
    s.InitControls(ctl);
    s.ChooseFunction(1, RADIO_SNIPER, ctl);
    ctl.func[0].iSpeedLeft = 3;   // button 1's lists no longer count
    ctl.func[1].iSpeedLeft = 1;
    ctl.func[1].iSpeedRight = 2;
    // Button 2's speed items 1 and 2 become param 0x12, one item per nibble.
    s.Apply(ctl);
    unsigned char code = 0, param = 0;
    EXPECT_EQ(s.GetFunction(1, &code, &param), OPTION_KIND_FUNCTION);
    EXPECT_EQ(code, FUNC_SNIPER);
    EXPECT_EQ(param, 0x12);
    EXPECT_EQ(s.GetFunction(0, &code, &param), OPTION_KIND_FUNCTION);
    EXPECT_EQ(code, FUNC_NONE);
    EXPECT_EQ(param, 0x12);   // the parameter of a reset button goes back unchanged
}

TEST(GamepadSettings, TurboMaskComesFromTheCheckBoxes)
{
    CGamepadSettings s;
    // The loaded mask is 0x81. After Apply, the code must be the 0x42 checked in the boxes.
    Load(s, {5, 3, 0x81, 0, 0, 15}, {}, {});
    SSettingsControls ctl;
    s.InitControls(ctl);
    ctl.func[0].ucTurboChecked = 0x42;
    s.Apply(ctl);
    unsigned char code = 0, param = 0;
    EXPECT_EQ(s.GetFunction(0, &code, &param), OPTION_KIND_TURBO);
    EXPECT_EQ(code, 0x42);
}

// Reads the swap table as ints so it can be compared with the lists' items.
std::vector<int> Table(const CGamepadSettings& s)
{
    unsigned char len = 0;
    const unsigned char* t = s.GetBtnSwap(&len);
    return std::vector<int>(t, t + len);
}

std::vector<int> Lists(const SSettingsControls& c) { return std::vector<int>(c.aiSwap, c.aiSwap + BTN_COUNT); }

TEST(GamepadSettings, SwapExchangesWithTheListThatHeldTheChoice)
{
    CGamepadSettings s;
    SSettingsControls ctl;
    s.InitControls(ctl);
    // On the identity table, choosing B for the A list exchanges A and B. The return value is the
    // list that gave up B, and afterwards every list shows the table.
    EXPECT_EQ(s.SwapButton(BTN_A, BTN_B, ctl), BTN_B);
    EXPECT_EQ(Table(s), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Lists(ctl), Table(s));
}

TEST(GamepadSettings, SwapWithoutPartnerIsRevertedOnScreen)
{
    CGamepadSettings s;
    Load(s, {}, {}, {0, 0, 2, 3, 4, 5, 6, 7, 8, 12});
    SSettingsControls ctl;
    s.InitControls(ctl);
    // 12 is no button, so the Select list shows nothing (-1).
    EXPECT_EQ(ctl.aiSwap[BTN_SELECT], -1);
    const std::vector<int> before = Table(s);
    ctl.aiSwap[BTN_A] = BTN_B;   // what the list shows after the user's choice
    // No list holds 1, so SwapButton returns -1, leaves the table as it was and sets the A list
    // back to 0.
    EXPECT_EQ(s.SwapButton(BTN_A, BTN_B, ctl), -1);
    EXPECT_EQ(Table(s), before);
    EXPECT_EQ(ctl.aiSwap[BTN_A], 0);

    // The first list in the dialog's order (LT, RT, LB, ...) that shows the choice gives it up.
    Load(s, {}, {}, {5, 1, 2, 3, 4, 0, 6, 5, 8, 9});
    // InitControls again refreshes every list from the reloaded table.
    s.InitControls(ctl);
    ctl.aiSwap[BTN_LB] = 5;
    // Both A (position 0) and RT hold 5. RT comes first in the dialog's order, so it takes LB's
    // old 4, giving {5, 1, 2, 3, 5, 0, 6, 4, 8, 9}.
    EXPECT_EQ(s.SwapButton(BTN_LB, 5, ctl), BTN_RT);
    EXPECT_EQ(Table(s), (std::vector<int>{5, 1, 2, 3, 5, 0, 6, 4, 8, 9}));
    EXPECT_EQ(Lists(ctl), Table(s));
}

TEST(GamepadSettings, AnySequenceOfSwapsKeepsAPermutation)
{
    // The fixed seed makes all 300 steps repeatable. Each step sets a list as a user would,
    // including choices the list already shows, and calls SwapButton. After each step the lists
    // must mirror the table, and the table must remain a permutation of 0 to 9.
    std::mt19937 rng(7);
    CGamepadSettings s;
    Load(s, {}, {}, {3, 1, 9, 0, 4, 6, 5, 8, 7, 2});
    SSettingsControls ctl;
    s.InitControls(ctl);
    for (int i = 0; i < 300; ++i) {
        const int button = static_cast<int>(rng() % BTN_COUNT);
        const int item = static_cast<int>(rng() % BTN_COUNT);
        ctl.aiSwap[button] = item;
        s.SwapButton(button, item, ctl);
        std::vector<int> t = Table(s);
        ASSERT_EQ(Lists(ctl), t);
        std::sort(t.begin(), t.end());
        ASSERT_EQ(t, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
}

} // namespace
