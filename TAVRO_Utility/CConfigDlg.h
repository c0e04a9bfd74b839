// Modal settings dialog of one gamepad: power-off time, LED brightness, forced vibration,
// button swapping, the two function buttons, and the calibration buttons.
#ifndef TAVRO_CCONFIGDLG_H
#define TAVRO_CCONFIGDLG_H

#include "CGamepadSettings.h"
#include "CTraceInterface.h"
#include "ui/CDialogBase.h"

#include <array>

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
    static const int kRadioId[2][RADIO_COUNT];
    // Turbo check boxes of each button, bit 0x80 (RT) first down to 0x01 (A).
    static const int kTurboId[2][8];
    // Vibration lists LB, RB, A, B, X, Y.
    static const int kVibrationId[VIB_LIST_COUNT];
    // Swap list of each button, in table order A .. Select.
    static const int kSwapId[BTN_COUNT];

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

#endif
