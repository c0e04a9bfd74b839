// The three settings blocks a gamepad keeps, from the blocks it sent to the bytes it is sent back:
// loading the blocks, what the controls show for them, the rules between the controls, what Apply
// takes back from the controls, and the commands' bytes. Free of widgets; CConfigDlg maps the
// controls to it, and a value of it travels from the gamepad through the dialog and back.
#ifndef TAVRO_CGAMEPADSETTINGS_H
#define TAVRO_CGAMEPADSETTINGS_H

#include "GamepadSettingTable.h"
#include "XQK_Gamepad_ctl.h"

#include <array>

// Kinds of a function button inside the settings dialog.
constexpr unsigned char OPTION_KIND_FUNCTION = 0x9C;
constexpr unsigned char OPTION_KIND_TURBO = 0x9D;

// GamepadButton order of the vibration and swap tables.
enum GamepadButton {
    BTN_A = 0, BTN_B, BTN_X, BTN_Y, BTN_LB, BTN_RB, BTN_LT, BTN_RT, BTN_START, BTN_SELECT,
    BTN_COUNT
};

// The function radios of one function button, in the dialog's order.
enum FunctionRadio {
    RADIO_NONE = 0,
    RADIO_VIRTUAL_MOUSE,
    RADIO_SNIPER,
    RADIO_TURBO,
    RADIO_DPAD_LEFT_STICK,
    RADIO_HOME,
    RADIO_BACK,
    RADIO_SCREEN_CAPTURE,
    RADIO_CALL_MEDIA,
    RADIO_COUNT,
    RADIO_UNCHECKED = -1
};

// State of the controls of one function button.
struct SFunctionControls {
    int iRadio = RADIO_UNCHECKED;
    unsigned char ucTurboChecked = 0;   // TurboButtonMask of the checked boxes
    bool bTurboEnabled = true;
    bool bSpeedEnabled = true;
    int iSpeedLeft = 0;                 // -1: no selection
    int iSpeedRight = 0;
};

// Vibration lists in the dialog's order; LT and RT are check boxes.
enum VibrationList { VIB_LB = 0, VIB_RB, VIB_A, VIB_B, VIB_X, VIB_Y, VIB_LIST_COUNT };

// State of every control of the settings dialog that carries a value. -1 is "no selection".
struct SSettingsControls {
    SFunctionControls func[2];
    std::array<int, kByteSettingCount> aiByteItem{};   // item of each one-byte setting's list
    int aiVibration[VIB_LIST_COUNT] = {0, 0, 0, 0, 0, 0};
    bool bVibrationLT = false;
    bool bVibrationRT = false;
    int aiSwap[BTN_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};   // item shown per button, table order
};

class CGamepadSettings {
public:
    static constexpr int kOptionsMinLen = 3;
    static constexpr int kPowerOffSetting = ByteSettingAt(OPTIONS_POWER_OFF);
    static constexpr int kLedSetting = ByteSettingAt(OPTIONS_LED_BRIGHTNESS);
    static_assert(kPowerOffSetting >= 0 && kLedSetting >= 0, "the dialog's getters name these two settings");
    static const unsigned char kVibrationValues[4];
    static const unsigned char kRadioCode[RADIO_COUNT];
    // Swap lists in the order SwapButton looks at them.
    static const int kSwapSearchOrder[BTN_COUNT];

    CGamepadSettings();

    void SetOptions(const unsigned char* pData, unsigned char ucLen);
    void SetBtnVibration(const unsigned char* pData, unsigned char ucLen);
    void SetBtnSwap(const unsigned char* pData, unsigned char ucLen);

    // A block that never arrived must not go back to the gamepad as defaults.
    bool IsOptionsLoaded() const { return m_bOptionsLoaded; }
    // The options block came and reached the setting's byte.
    bool IsByteSettingLoaded(int iSetting) const;
    bool IsBtnVibrationLoaded() const { return m_bBtnVibrationLoaded; }
    bool IsBtnSwapLoaded() const { return m_bBtnSwapLoaded; }

    // What the controls show right after the dialog's initialisation.
    void InitControls(SSettingsControls& c) const;
    // Shows function button b (0 or 1) on its controls.
    void ShowFunction(int b, SFunctionControls& c) const;
    // A click on a function radio of button b. Returns true when the other button was reset.
    bool ChooseFunction(int b, int iRadio, SSettingsControls& c);
    // Selection change of button iButton's swap list to item iItem. Returns the partner that
    // gave up the item, or -1; without a partner the list is put back to what the table holds.
    int SwapButton(int iButton, int iItem, SSettingsControls& c);
    // Apply: takes the values from the controls.
    void Apply(const SSettingsControls& c);
    // The forced-vibration table from its lists and check boxes; the levels stay as loaded.
    void CollectBtnVibration(const SSettingsControls& c);

    unsigned char GetFunction(int b, unsigned char* pucCode, unsigned char* pucParam) const;
    // Function button b as its command carries it: the function code and its parameter.
    void EncodeFunction(int b, unsigned char* pucFunction, unsigned char* pucParam) const;
    unsigned char GetByteSetting(int iSetting) const { return m_aucByteSetting[iSetting]; }
    unsigned char GetAutoPowerOff() const { return GetByteSetting(kPowerOffSetting); }
    unsigned char GetLedBrightness() const { return GetByteSetting(kLedSetting); }
    const unsigned char* GetBtnVibration(unsigned char* pucLen) const;
    const unsigned char* GetBtnSwap(unsigned char* pucLen) const;
    void SetFunction(int b, unsigned char ucKind, unsigned char ucCode, unsigned char ucParam);

    static unsigned char VibrationLevel(unsigned char ucValue);
    static int SpeedLeftItem(unsigned char ucParam);
    static int SpeedRightItem(unsigned char ucParam);
    static unsigned char SniperParam(int iLeftItem, int iRightItem);
    static int RadioOf(unsigned char ucKind, unsigned char ucCode);

    // Members as the dialog keeps them; button 2 in index 1.
    unsigned char m_ucFuncKind[2];
    unsigned char m_ucFuncCode[2];
    unsigned char m_ucFuncParam[2];
    std::array<unsigned char, kByteSettingCount> m_aucByteSetting;   // in kByteSettings' order
    unsigned char m_aucBtnVibration[BUTTON_VIBRATION_TABLE_SIZE];
    unsigned char m_aucBtnVibrationLevel[BUTTON_VIBRATION_TABLE_SIZE];
    unsigned char m_aucBtnSwap[BUTTON_SWAP_TABLE_SIZE];

private:
    void LoadFunction(int b, unsigned char ucCode, unsigned char ucParam);
    void ResetFunction(int b, SFunctionControls& c);

    bool m_bOptionsLoaded = false;
    unsigned char m_ucOptionsLen = 0;   // the longest options block taken
    bool m_bBtnVibrationLoaded = false;
    bool m_bBtnSwapLoaded = false;
};

#endif
