#include "CConfigDlg.h"

#include "CCalibrationDlg.h"
#include "CTextTable.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

const int CConfigDlg::kRadioId[2][RADIO_COUNT] = {
    {1017, 1015, 1034, 1016, 1060, 1099, 1100, 1059, 1038},
    {1061, 1062, 1063, 1064, 1065, 1101, 1102, 1066, 1067},
};
const int CConfigDlg::kTurboId[2][8] = {
    {1022, 1018, 1024, 1020, 1026, 1028, 1030, 1032},
    {1071, 1069, 1072, 1070, 1073, 1074, 1075, 1076},
};
const int CConfigDlg::kVibrationId[VIB_LIST_COUNT] = {1083, 1084, 1085, 1086, 1087, 1088};
const int CConfigDlg::kSwapId[BTN_COUNT] = {1093, 1094, 1095, 1096, 1091, 1092, 1089, 1090, 1097, 1098};

namespace {

// Text of each function radio, in FunctionRadio order.
constexpr TextId kRadioText[RADIO_COUNT] = {
    TextId::FunctionNone, TextId::VirtualMouse,         TextId::SniperMode,
    TextId::Turbo,        TextId::LeftStickAsDpad,      TextId::HomeButton,
    TextId::BackButton,   TextId::AndroidScreenCapture, TextId::AndroidCallMedia,
};
constexpr TextId kFunctionGroupText[2] = {TextId::Function1Button, TextId::Function2Button};
const char* const kTurboCaption[8] = {"RT", "LT", "RB", "LB", "Y", "X", "B", "A"};
const char* const kButtonName[BTN_COUNT] = {"A", "B", "X", "Y", "LB", "RB", "LT", "RT", "Start", "Select"};
constexpr int kSpeedId[2][2] = {{CConfigDlg::IDC_SPEED1_LEFT, CConfigDlg::IDC_SPEED1_RIGHT},
                                {CConfigDlg::IDC_SPEED2_LEFT, CConfigDlg::IDC_SPEED2_RIGHT}};
constexpr int kSpeedLabelId[2][2] = {{CConfigDlg::IDC_SPEED1_LEFT_LABEL, CConfigDlg::IDC_SPEED1_RIGHT_LABEL},
                                     {CConfigDlg::IDC_SPEED2_LEFT_LABEL, CConfigDlg::IDC_SPEED2_RIGHT_LABEL}};
constexpr int kFunctionGroupId[2] = {CConfigDlg::IDC_GROUP_FUNCTION1, CConfigDlg::IDC_GROUP_FUNCTION2};
constexpr int kCalibrationId[4] = {CConfigDlg::IDC_CALIB_LEFT_STICK, CConfigDlg::IDC_CALIB_RIGHT_STICK,
                                   CConfigDlg::IDC_CALIB_LEFT_TRIGGER, CConfigDlg::IDC_CALIB_RIGHT_TRIGGER};
constexpr int kCalibrationType[4] = {CALIB_LEFT_STICK, CALIB_RIGHT_STICK, CALIB_LEFT_TRIGGER, CALIB_RIGHT_TRIGGER};

void FillList(QComboBox* pList, std::initializer_list<const char*> items)
{
    pList->clear();
    for (const char* item : items)
        pList->addItem(QString::fromLatin1(item));
    pList->setCurrentIndex(0);
}

} // namespace

CConfigDlg::CConfigDlg(const CTextTable* pTextTable, QWidget* pParent)
    : CDialogBase(pParent, 8), m_pTextTable(pTextTable)
{
    setWindowTitle(QStringLiteral("Gamepad"));
    SetDialogSize(445, 360);
    BuildControls();
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::BuildControls()
{
    auto group = [this](int iId, const char* text, int x, int y, int cx, int cy) {
        AddControl(iId, new QGroupBox(QString::fromLatin1(text), this), x, y, cx, cy)->lower();
    };
    auto label = [this](int iId, const char* text, int x, int y, int cx) {
        AddText(iId, QString::fromLatin1(text), x, y, cx, 8);
    };
    auto list = [this](int iId, int x, int y, int cx) {
        QComboBox* pList = AddControl(iId, new QComboBox(this), x, y - 2, cx, 13);
        pList->setEditable(false);
        return pList;
    };
    auto check = [this](int iId, const char* text, int x, int y, int cx) {
        AddControl(iId, new QCheckBox(QString::fromLatin1(text), this), x, y, cx, 10);
    };

    group(IDC_GROUP_SETTINGS, "Settings", 7, 7, 431, 296);
    group(IDC_GROUP_CONFIGURATION, "Configuration", 12, 18, 172, 278);
    label(IDC_POWER_OFF_LABEL, "Auto Power Off", 20, 34, 64);
    list(IDC_POWER_OFF, 86, 34, 92);
    label(IDC_LED_LABEL, "LED Brightness", 20, 52, 64);
    list(IDC_LED, 86, 52, 92);

    group(IDC_GROUP_VIBRATION, "Forced Vibration", 18, 68, 160, 98);
    check(IDC_VIB_LT, "LT", 26, 80, 40);
    check(IDC_VIB_RT, "RT", 100, 80, 40);
    static const char* const kVibLabel[VIB_LIST_COUNT] = {"LB:", "RB:", "A:", "B:", "X:", "Y:"};
    for (int i = 0; i < VIB_LIST_COUNT; ++i) {
        const int x = (i % 2) ? 100 : 26;
        // Rows spread over the group, and lists clear of the next column's label.
        const int y = 100 + 22 * (i / 2);
        label(0, kVibLabel[i], x, y, 18);
        list(kVibrationId[i], x + 20, y, 48);
    }

    group(IDC_GROUP_SWAP, "Swap Buttons", 18, 172, 160, 118);
    static const int kSwapOrder[BTN_COUNT] = {BTN_LT, BTN_RT, BTN_LB, BTN_RB, BTN_A,
                                              BTN_B,  BTN_X,  BTN_Y,  BTN_START, BTN_SELECT};
    for (int i = 0; i < BTN_COUNT; ++i) {
        const int button = kSwapOrder[i];
        const int x = (i % 2) ? 100 : 26;
        const int y = 186 + 20 * (i / 2);
        label(0, (std::string(kButtonName[button]) + ":").c_str(), x, y, 26);
        QComboBox* pList = list(kSwapId[button], x + 28, y, 40);
        connect(pList, &QComboBox::activated, this, [this, button](int iItem) { SwapButton(button, iItem); });
    }

    for (int b = 0; b < 2; ++b) {
        const int y0 = b == 0 ? 18 : 152;
        group(kFunctionGroupId[b], b == 0 ? "Function1 Button" : "Function2 Button", 190, y0, 242, 128);
        m_pRadioGroup[b] = new QButtonGroup(this);
        for (int r = 0; r < RADIO_COUNT; ++r) {
            auto* pRadio = AddCommand(kRadioId[b][r], new QRadioButton(this), 196, y0 + 12 + 11 * r, 132, 10);
            m_pRadioGroup[b]->addButton(pRadio, r);
            MapCommand(kRadioId[b][r], [this, b, r] { OnFunctionRadio(b, r); });
        }
        group(0, "", 332, y0 + 10, 94, 58);
        for (int i = 0; i < 8; ++i)
            check(kTurboId[b][i], kTurboCaption[i], 340 + 44 * (i % 2), y0 + 18 + 12 * (i / 2), 36);
        label(kSpeedLabelId[b][0], "Left", 332, y0 + 86, 30);
        list(kSpeedId[b][0], 364, y0 + 86, 62);
        label(kSpeedLabelId[b][1], "Right", 332, y0 + 106, 30);
        list(kSpeedId[b][1], 364, y0 + 106, 62);
    }

    group(IDC_GROUP_CALIBRATION, "Calibration", 7, 308, 344, 46);
    static const char* const kCalibrationText[4] = {"Left Stick", "Right Stick", "L2(LT)", "R2(RT)"};
    for (int i = 0; i < 4; ++i) {
        AddButton(kCalibrationId[i], QString::fromLatin1(kCalibrationText[i]), 15 + 84 * i, 322, 78, 24)
            ->setAutoDefault(false);
        MapCommand(kCalibrationId[i], [this, i] { StartCalibration(kCalibrationType[i]); });
    }

    AddButton(IDOK, QStringLiteral("Apply"), 358, 314, 80, 16)->setDefault(true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), 358, 336, 80, 16)->setAutoDefault(false);
}

QComboBox* CConfigDlg::Combo(int iId) const { return static_cast<QComboBox*>(GetDlgItem(iId)); }

void CConfigDlg::SetSettings(const CGamepadSettings& settings)
{
    m_Settings = settings;
    ShowOptions();
}

void CConfigDlg::SetOptions(const unsigned char* pData, unsigned char ucLen)
{
    m_Settings.SetOptions(pData, ucLen);
    ShowOptions();
}

void CConfigDlg::ShowOptions()
{
    if (!m_bInitialized)
        return;
    ShowFunction1();
    ShowFunction2();
    Combo(IDC_POWER_OFF)->setCurrentIndex(CGamepadSettings::PowerOffItem(m_Settings.GetAutoPowerOff()));
    Combo(IDC_LED)->setCurrentIndex(CGamepadSettings::LedItem(m_Settings.GetLedBrightness()));
    EnableLoadedBlocks();
}

void CConfigDlg::SetBtnVibration(const unsigned char* pData, unsigned char ucLen)
{
    m_Settings.SetBtnVibration(pData, ucLen);
}

void CConfigDlg::SetBtnSwap(const unsigned char* pData, unsigned char ucLen) { m_Settings.SetBtnSwap(pData, ucLen); }

unsigned char CConfigDlg::GetFunction1(unsigned char* pucCode, unsigned char* pucParam) const
{
    return m_Settings.GetFunction(0, pucCode, pucParam);
}

unsigned char CConfigDlg::GetFunction2(unsigned char* pucCode, unsigned char* pucParam) const
{
    return m_Settings.GetFunction(1, pucCode, pucParam);
}

void CConfigDlg::SetFunction1(unsigned char ucKind, unsigned char ucCode, unsigned char ucParam)
{
    m_Settings.SetFunction(0, ucKind, ucCode, ucParam);
}

void CConfigDlg::SetFunction2(unsigned char ucKind, unsigned char ucCode, unsigned char ucParam)
{
    m_Settings.SetFunction(1, ucKind, ucCode, ucParam);
}

bool CConfigDlg::OnInitDialog()
{
    for (int b = 0; b < 2; ++b)
        for (int id : kSpeedId[b])
            FillList(Combo(id), {"100%", "75%", "50%", "25%"});
    FillList(Combo(IDC_POWER_OFF), {"5 min", "10 min", "30 min", "60 min"});
    FillList(Combo(IDC_LED), {"100%", "70%", "50%", "20%"});
    SetTexts();

    SSettingsControls controls;
    m_Settings.InitControls(controls);
    m_bInitialized = true;
    if (m_bDisableCalibration)
        for (int id : kCalibrationId)
            EnableDlgItem(id, false);
    for (int id : kCalibrationId)
        GetDlgItem(id)->setFont(font());
    for (int id : kVibrationId)
        FillList(Combo(id), {"Off", "30%", "60%", "100%"});
    for (int id : kSwapId)
        FillList(Combo(id), {"A", "B", "X", "Y", "LB", "RB", "LT", "RT", "Start", "Select"});
    WriteControls(controls);
    EnableLoadedBlocks();
    return true;
}

void CConfigDlg::SetTexts()
{
    if (!m_pTextTable)
        return;
    auto text = [this](int iId, TextId eText) {
        const QString strText = QString::fromStdWString(m_pTextTable->GetText(eText));
        if (auto* pBox = qobject_cast<QGroupBox*>(GetDlgItem(iId)))
            pBox->setTitle(strText);
        else
            SetDlgItemText(iId, strText);
    };
    text(IDC_GROUP_SETTINGS, TextId::Settings);
    text(IDC_GROUP_CONFIGURATION, TextId::Configuration);
    text(IDC_GROUP_VIBRATION, TextId::ForcedVibration);
    text(IDC_GROUP_SWAP, TextId::SwapButtons);
    text(IDC_POWER_OFF_LABEL, TextId::AutoPowerOff);
    text(IDC_LED_LABEL, TextId::LedBrightness);
    for (int b = 0; b < 2; ++b) {
        text(kFunctionGroupId[b], kFunctionGroupText[b]);
        for (int r = 0; r < RADIO_COUNT; ++r)
            text(kRadioId[b][r], kRadioText[r]);
        text(kSpeedLabelId[b][0], TextId::Left);
        text(kSpeedLabelId[b][1], TextId::Right);
    }
    text(IDOK, TextId::Apply);
    text(IDCANCEL, TextId::Cancel);
    text(IDC_GROUP_CALIBRATION, TextId::Calibration);
    text(IDC_CALIB_LEFT_STICK, TextId::LeftStick);
    text(IDC_CALIB_RIGHT_STICK, TextId::RightStick);
}

void CConfigDlg::ShowFunction(int b)
{
    SSettingsControls controls;
    ReadControls(controls);
    m_Settings.ShowFunction(b, controls.func[b]);
    WriteFunctionControls(b, controls.func[b]);
}

void CConfigDlg::EnableLoadedBlocks()
{
    // What was never read from the gamepad cannot be edited: it would not be sent.
    const bool bOptions = m_Settings.IsOptionsLoaded();
    for (int b = 0; b < 2; ++b) {
        EnableDlgItem(kFunctionGroupId[b], bOptions);
        for (int id : kRadioId[b])
            EnableDlgItem(id, bOptions);
        for (int id : kSpeedLabelId[b])
            EnableDlgItem(id, bOptions);
        if (bOptions)
            continue;   // the function shown decides about its check boxes and lists
        for (int id : kTurboId[b])
            EnableDlgItem(id, false);
        for (int id : kSpeedId[b])
            EnableDlgItem(id, false);
    }
    EnableDlgItem(IDC_POWER_OFF, bOptions);
    EnableDlgItem(IDC_POWER_OFF_LABEL, bOptions);
    EnableDlgItem(IDC_LED, m_Settings.IsLedBrightnessLoaded());
    EnableDlgItem(IDC_LED_LABEL, m_Settings.IsLedBrightnessLoaded());

    const bool bVibration = m_Settings.IsBtnVibrationLoaded();
    EnableDlgItem(IDC_GROUP_VIBRATION, bVibration);
    EnableDlgItem(IDC_VIB_LT, bVibration);
    EnableDlgItem(IDC_VIB_RT, bVibration);
    for (int id : kVibrationId)
        EnableDlgItem(id, bVibration);

    const bool bSwap = m_Settings.IsBtnSwapLoaded();
    EnableDlgItem(IDC_GROUP_SWAP, bSwap);
    for (int id : kSwapId)
        EnableDlgItem(id, bSwap);
}

void CConfigDlg::ReadControls(SSettingsControls& c) const
{
    for (int b = 0; b < 2; ++b) {
        SFunctionControls& f = c.func[b];
        f.iRadio = m_pRadioGroup[b]->checkedId();
        if (f.iRadio < 0)
            f.iRadio = RADIO_UNCHECKED;
        f.ucTurboChecked = 0;
        for (int i = 0; i < 8; ++i)
            if (static_cast<QCheckBox*>(GetDlgItem(kTurboId[b][i]))->isChecked())
                f.ucTurboChecked |= static_cast<unsigned char>(0x80 >> i);
        f.bTurboEnabled = GetDlgItem(kTurboId[b][0])->isEnabled();
        f.bSpeedEnabled = GetDlgItem(kSpeedId[b][0])->isEnabled();
        f.iSpeedLeft = Combo(kSpeedId[b][0])->currentIndex();
        f.iSpeedRight = Combo(kSpeedId[b][1])->currentIndex();
    }
    c.iPowerOff = Combo(IDC_POWER_OFF)->currentIndex();
    c.iLed = Combo(IDC_LED)->currentIndex();
    for (int i = 0; i < VIB_LIST_COUNT; ++i)
        c.aiVibration[i] = Combo(kVibrationId[i])->currentIndex();
    c.bVibrationLT = static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_LT))->isChecked();
    c.bVibrationRT = static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_RT))->isChecked();
    for (int i = 0; i < BTN_COUNT; ++i)
        c.aiSwap[i] = Combo(kSwapId[i])->currentIndex();
}

void CConfigDlg::WriteFunctionControls(int b, const SFunctionControls& f)
{
    QButtonGroup* pGroup = m_pRadioGroup[b];
    if (f.iRadio == RADIO_UNCHECKED) {
        if (QAbstractButton* pChecked = pGroup->checkedButton()) {
            pGroup->setExclusive(false);
            pChecked->setChecked(false);
            pGroup->setExclusive(true);
        }
    } else if (QAbstractButton* pRadio = pGroup->button(f.iRadio)) {
        pRadio->setChecked(true);
    }
    for (int i = 0; i < 8; ++i) {
        auto* pBox = static_cast<QCheckBox*>(GetDlgItem(kTurboId[b][i]));
        pBox->setEnabled(f.bTurboEnabled);
        pBox->setChecked((f.ucTurboChecked & (0x80 >> i)) != 0);
    }
    for (int i = 0; i < 2; ++i) {
        EnableDlgItem(kSpeedId[b][i], f.bSpeedEnabled);
        Combo(kSpeedId[b][i])->setCurrentIndex(i == 0 ? f.iSpeedLeft : f.iSpeedRight);
    }
}

void CConfigDlg::WriteControls(const SSettingsControls& c)
{
    WriteFunctionControls(0, c.func[0]);
    WriteFunctionControls(1, c.func[1]);
    Combo(IDC_POWER_OFF)->setCurrentIndex(c.iPowerOff);
    Combo(IDC_LED)->setCurrentIndex(c.iLed);
    for (int i = 0; i < VIB_LIST_COUNT; ++i)
        Combo(kVibrationId[i])->setCurrentIndex(c.aiVibration[i]);
    static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_LT))->setChecked(c.bVibrationLT);
    static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_RT))->setChecked(c.bVibrationRT);
    for (int i = 0; i < BTN_COUNT; ++i)
        Combo(kSwapId[i])->setCurrentIndex(c.aiSwap[i]);
}

void CConfigDlg::OnFunctionRadio(int b, int iRadio)
{
    SSettingsControls controls;
    ReadControls(controls);
    m_Settings.ChooseFunction(b, iRadio, controls);
    WriteFunctionControls(0, controls.func[0]);
    WriteFunctionControls(1, controls.func[1]);
}

void CConfigDlg::SwapButton(int iButton, int iItem)
{
    SSettingsControls controls;
    ReadControls(controls);
    m_Settings.SwapButton(iButton, iItem, controls);
    for (int i = 0; i < BTN_COUNT; ++i)
        Combo(kSwapId[i])->setCurrentIndex(controls.aiSwap[i]);
}

void CConfigDlg::OnOK()
{
    if (m_bGamepadGone) {
        EndDialog(IDCANCEL);
        return;
    }
    SSettingsControls controls;
    ReadControls(controls);
    m_Settings.Apply(controls);
    CDialogBase::OnOK();
}

void CConfigDlg::StartCalibration(int iType)
{
    if (m_bGamepadGone)
        return;
    CCalibrationDlg dlg(iType, m_pTextTable, this);
    dlg.SetSlot(m_ucSlot);
    if (auto* pMain = dynamic_cast<CDialogBase*>(parentWidget()))
        dlg.SetTargetWnd(pMain->Poster());
    m_pCalibrationDlg = &dlg;
    dlg.DoModal();
    m_pCalibrationDlg = nullptr;
    // The gamepad left while the calibration ran; it has told the user, this dialog only goes.
    if (m_bGamepadGone)
        EndDialog(IDCANCEL);
}

void CConfigDlg::OnCalibrationReply(unsigned char ucValue)
{
    if (m_pCalibrationDlg && !m_bGamepadGone)
        m_pCalibrationDlg->OnCalibrationReply(ucValue);
}

void CConfigDlg::OnGamepadLeft()
{
    if (m_bGamepadGone)
        return;
    m_bGamepadGone = true;
    if (m_pCalibrationDlg)
        m_pCalibrationDlg->OnGamepadLeft();
    else
        EndDialog(IDCANCEL);
}
