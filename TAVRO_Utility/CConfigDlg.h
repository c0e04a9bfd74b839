// Modal settings dialog of one gamepad: power-off time, LED brightness, forced vibration,
// button swapping, the two function buttons, and the calibration buttons.
#ifndef TAVRO_CCONFIGDLG_H
#define TAVRO_CCONFIGDLG_H

#include "CGamepadSettings.h"
#include "CTraceInterface.h"
#include "ui/CDialogBase.h"

#include <array>
#include <cstddef>
#include <iterator>

class CCalibrationDlg;
class CTextTable;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The creator gives the dialog the gamepad's settings (SetSettings, or block by block with
// SetOptions, SetBtnVibration, SetBtnSwap), runs it, and after IDOK takes the edited settings
// back whole (GetSettings): a block that never came from the gamepad is shown as defaults but is
// not editable, and the settings say it must not be written back over the gamepad's own.
class CConfigDlg : public CDialogBase, public CTraceInterface
{
public:
    enum : int {
        IDD = 134,
        IDC_CALIB_LEFT_STICK = 1003,
        IDC_CALIB_RIGHT_STICK = 1004,
        IDC_CALIB_LEFT_TRIGGER = 1005,
        IDC_CALIB_RIGHT_TRIGGER = 1006,
        IDC_GROUP_SETTINGS = 1007,
        IDC_GROUP_CONFIGURATION = 1008,
        IDC_GROUP_FUNCTION1 = 1013,
        IDC_GROUP_CALIBRATION = 1041,
        IDC_SPEED1_LEFT_LABEL = 1045,
        IDC_SPEED1_RIGHT_LABEL = 1047,
        IDC_SPEED1_LEFT = 1035,
        IDC_SPEED1_RIGHT = 1036,
        IDC_GROUP_FUNCTION2 = 1068,
        IDC_SPEED2_LEFT = 1077,
        IDC_SPEED2_LEFT_LABEL = 1078,
        IDC_SPEED2_RIGHT_LABEL = 1079,
        IDC_SPEED2_RIGHT = 1080,
        IDC_VIB_RT = 1081,
        IDC_VIB_LT = 1082,
        IDC_GROUP_VIBRATION = 1103,
        IDC_GROUP_SWAP = 1104,
    };
    // The one-byte settings' labels and lists are those of kByteSettings.
    // Radio ids of each button in FunctionRadio order.
    static constexpr int kRadioId[2][RADIO_COUNT] = {
        {1017, 1015, 1034, 1016, 1060, 1099, 1100, 1059, 1038},
        {1061, 1062, 1063, 1064, 1065, 1101, 1102, 1066, 1067},
    };
    // Turbo check boxes of each button, bit 0x80 (RT) first down to 0x01 (A).
    static constexpr int kTurboId[2][8] = {
        {1022, 1018, 1024, 1020, 1026, 1028, 1030, 1032},
        {1071, 1069, 1072, 1070, 1073, 1074, 1075, 1076},
    };
    // Vibration lists LB, RB, A, B, X, Y.
    static constexpr int kVibrationId[VIB_LIST_COUNT] = {1083, 1084, 1085, 1086, 1087, 1088};
    // Swap list of each button, in table order A .. Select.
    static constexpr int kSwapId[BTN_COUNT] = {1093, 1094, 1095, 1096, 1091, 1092, 1089, 1090, 1097, 1098};
    // The controls of the enumeration above, with Apply and Cancel.
    static constexpr int kNamedControlIds[] = {
        IDC_CALIB_LEFT_STICK,  IDC_CALIB_RIGHT_STICK,  IDC_CALIB_LEFT_TRIGGER, IDC_CALIB_RIGHT_TRIGGER,
        IDC_GROUP_SETTINGS,    IDC_GROUP_CONFIGURATION, IDC_GROUP_FUNCTION1,   IDC_GROUP_CALIBRATION,
        IDC_SPEED1_LEFT_LABEL, IDC_SPEED1_RIGHT_LABEL, IDC_SPEED1_LEFT,        IDC_SPEED1_RIGHT,
        IDC_GROUP_FUNCTION2,   IDC_SPEED2_LEFT,        IDC_SPEED2_LEFT_LABEL,  IDC_SPEED2_RIGHT_LABEL,
        IDC_SPEED2_RIGHT,      IDC_VIB_RT,             IDC_VIB_LT,             IDC_GROUP_VIBRATION,
        IDC_GROUP_SWAP,        IDOK,                   IDCANCEL,
    };
    // True when every control of the dialog, each row's label and list among them, has an id of its
    // own: the dialog refuses a second control under a taken id.
    template <std::size_t N>
    static constexpr bool ControlIdsDistinct(const SByteSetting (&rows)[N]);

    CConfigDlg(const CTextTable* pTextTable, QWidget* pParent);
    ~CConfigDlg() override;

    void SetSlot(unsigned char ucSlot) { m_ucSlot = ucSlot; }
    // Calibration replies of other slots are not for this dialog.
    unsigned char GetSlot() const { return m_ucSlot; }
    void SetDisableCalibration(bool bDisable) { m_bDisableCalibration = bDisable; }

    void SetSettings(const CGamepadSettings& settings);
    // After IDOK: what Apply made of the settings the dialog was given.
    const CGamepadSettings& GetSettings() const { return m_Settings; }

    void SetOptions(const unsigned char* pData, unsigned char ucLen);
    void SetBtnVibration(const unsigned char* pData, unsigned char ucLen);
    void SetBtnSwap(const unsigned char* pData, unsigned char ucLen);

    // Single values of GetSettings().
    unsigned char GetFunction1(unsigned char* pucCode, unsigned char* pucParam) const;
    unsigned char GetFunction2(unsigned char* pucCode, unsigned char* pucParam) const;
    void SetFunction1(unsigned char ucKind, unsigned char ucCode, unsigned char ucParam);
    void SetFunction2(unsigned char ucKind, unsigned char ucCode, unsigned char ucParam);
    unsigned char GetAutoPowerOff() const { return m_Settings.GetAutoPowerOff(); }
    unsigned char GetLedBrightness() const { return m_Settings.GetLedBrightness(); }
    const unsigned char* GetBtnVibration(unsigned char* pucLen) const { return m_Settings.GetBtnVibration(pucLen); }
    const unsigned char* GetBtnSwap(unsigned char* pucLen) const { return m_Settings.GetBtnSwap(pucLen); }

    // A calibration acknowledgement; passed on to the running calibration dialog, if any.
    void OnCalibrationReply(unsigned char ucValue);
    // The gamepad the dialog was opened for has gone: a running calibration fails, and the dialog
    // ends with IDCANCEL, so that none of its values reaches whoever takes the slot.
    void OnGamepadLeft();
    bool IsGamepadGone() const { return m_bGamepadGone; }
    CCalibrationDlg* GetCalibrationDlg() const { return m_pCalibrationDlg; }

    // The controls' state as the settings logic sees it (tests read and drive it).
    void ReadControls(SSettingsControls& c) const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void BuildControls();
    void SetTexts();
    void WriteControls(const SSettingsControls& c);
    void WriteFunctionControls(int b, const SFunctionControls& c);
    // Function button 1 or 2 on its controls, as the loaded block has it.
    void ShowFunction1() { ShowFunction(0); }
    void ShowFunction2() { ShowFunction(1); }
    void ShowFunction(int b);
    // The options block on its controls, once they exist.
    void ShowOptions();
    void OnFunctionRadio(int b, int iRadio);
    void SwapButton(int iButton, int iItem);
    void StartCalibration(int iType);
    void EnableLoadedBlocks();
    QComboBox* Combo(int iId) const;

    const CTextTable* m_pTextTable;
    CGamepadSettings m_Settings;
    bool m_bInitialized = false;
    unsigned char m_ucSlot = 0;
    CCalibrationDlg* m_pCalibrationDlg = nullptr;
    bool m_bDisableCalibration = false;
    bool m_bGamepadGone = false;
    std::array<QButtonGroup*, 2> m_pRadioGroup{};
};

template <std::size_t N>
constexpr bool CConfigDlg::ControlIdsDistinct(const SByteSetting (&rows)[N])
{
    int aiIds[std::size(kNamedControlIds) + std::size(kRadioId) * std::size(kRadioId[0]) +
              std::size(kTurboId) * std::size(kTurboId[0]) + std::size(kVibrationId) + std::size(kSwapId) + 2 * N] = {};
    std::size_t n = 0;
    for (int iId : kNamedControlIds)
        aiIds[n++] = iId;
    for (const auto& button : kRadioId)
        for (int iId : button)
            aiIds[n++] = iId;
    for (const auto& button : kTurboId)
        for (int iId : button)
            aiIds[n++] = iId;
    for (int iId : kVibrationId)
        aiIds[n++] = iId;
    for (int iId : kSwapId)
        aiIds[n++] = iId;
    for (const SByteSetting& row : rows) {
        aiIds[n++] = row.iLabelId;
        aiIds[n++] = row.iControlId;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (aiIds[i] == 0)   // registers nothing: the row's control could not be found
            return false;
        for (std::size_t j = i + 1; j < n; ++j)
            if (aiIds[i] == aiIds[j])
                return false;
    }
    return true;
}

static_assert(CConfigDlg::ControlIdsDistinct(kByteSettings),
              "every control of the settings dialog, each setting's label and list among them, needs an id of its own");

#endif
