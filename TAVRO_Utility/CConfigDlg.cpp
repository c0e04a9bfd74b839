/*
 * Builds the gamepad settings dialog's controls in code, fills and labels them when the dialog
 * initializes, and moves values between those controls and its own CGamepadSettings copy. Each
 * edit follows the same path: ReadControls snapshots the controls into an SSettingsControls,
 * m_Settings decides (ChooseFunction, SwapButton, Apply), and WriteControls or
 * WriteFunctionControls puts the result back. ShowOptions does nothing until OnInitDialog sets
 * m_bInitialized, so settings given earlier reach the controls through InitControls. A calibration
 * runs as a nested modal dialog, and m_pCalibrationDlg and m_bGamepadGone decide whether replies
 * and a departing gamepad go to it or end this dialog.
 */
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

#include <string>
#include <vector>

namespace {

// Text of each function radio, in FunctionRadio order.
constexpr TextId kRadioText[RADIO_COUNT] = {
    TextId::FunctionNone, TextId::VirtualMouse,         TextId::SniperMode,
    TextId::Turbo,        TextId::LeftStickAsDpad,      TextId::HomeButton,
    TextId::BackButton,   TextId::AndroidScreenCapture, TextId::AndroidCallMedia,
};
// Title of each function button's group, indexed by button 0 or 1.
constexpr TextId kFunctionGroupText[2] = {TextId::Function1Button, TextId::Function2Button};
// Captions in turbo bit order, 0x80 first, matching the order of kTurboId.
const char* const kTurboCaption[8] = {"RT", "LT", "RB", "LB", "Y", "X", "B", "A"};
// Indexed by table button index, the same order as kSwapId, not by on-screen row.
const char* const kButtonName[BTN_COUNT] = {"A", "B", "X", "Y", "LB", "RB", "LT", "RT", "Start", "Select"};
// Speed lists per function button, [b][side], where side 0 is Left and 1 is Right.
constexpr int kSpeedId[2][2] = {{CConfigDlg::IDC_SPEED1_LEFT, CConfigDlg::IDC_SPEED1_RIGHT},
                                {CConfigDlg::IDC_SPEED2_LEFT, CConfigDlg::IDC_SPEED2_RIGHT}};
constexpr int kSpeedLabelId[2][2] = {{CConfigDlg::IDC_SPEED1_LEFT_LABEL, CConfigDlg::IDC_SPEED1_RIGHT_LABEL},
                                     {CConfigDlg::IDC_SPEED2_LEFT_LABEL, CConfigDlg::IDC_SPEED2_RIGHT_LABEL}};
constexpr int kFunctionGroupId[2] = {CConfigDlg::IDC_GROUP_FUNCTION1, CConfigDlg::IDC_GROUP_FUNCTION2};
constexpr int kCalibrationId[4] = {CConfigDlg::IDC_CALIB_LEFT_STICK, CConfigDlg::IDC_CALIB_RIGHT_STICK,
                                   CConfigDlg::IDC_CALIB_LEFT_TRIGGER, CConfigDlg::IDC_CALIB_RIGHT_TRIGGER};
// Parallel to kCalibrationId: entry i is the type StartCalibration gets for button i.
constexpr int kCalibrationType[4] = {CALIB_LEFT_STICK, CALIB_RIGHT_STICK, CALIB_LEFT_TRIGGER, CALIB_RIGHT_TRIGGER};

// Replaces the combo's items with Latin-1 texts and selects the first.
void FillList(QComboBox* pList, const std::vector<const char*>& items)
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
    SetDialogSize(SettingsLayout::kClient);
    // Controls exist from construction, but their lists stay empty until OnInitDialog fills them.
    BuildControls();
}

CConfigDlg::~CConfigDlg() = default;

void CConfigDlg::BuildControls()
{
    // lower() sends the group box behind its siblings, so controls placed inside its rectangle
    // stay visible and clickable above it.
    auto group = [this](int iId, const char* text, const DlgRect& r) {
        AddControl(iId, new QGroupBox(QString::fromLatin1(text), this), r)->lower();
    };
    auto label = [this](int iId, const std::string& text, const DlgRect& r) {
        AddText(iId, QString::fromStdString(text), r);
    };
    auto list = [this](int iId, const DlgRect& r) {
        QComboBox* pList = AddControl(iId, new QComboBox(this), r);
        pList->setEditable(false);
        return pList;
    };
    auto check = [this](int iId, const char* text, const DlgRect& r) {
        AddControl(iId, new QCheckBox(QString::fromLatin1(text), this), r);
    };
    namespace L = SettingsLayout;

    group(IDC_GROUP_SETTINGS, "Settings", L::kSettingsGroup);
    group(IDC_GROUP_CONFIGURATION, "Configuration", L::kConfigurationGroup);
    for (int i = 0; i < kByteSettingCount; ++i) {
        // Row labels start empty; SetTexts gives them their text, and without a text table they
        // stay empty.
        label(kByteSettings[i].iLabelId, std::string(), L::RowLabel(i));
        list(kByteSettings[i].iControlId, L::RowList(i));
    }

    group(IDC_GROUP_VIBRATION, "Forced Vibration", L::kVibrationGroup);
    check(IDC_VIB_LT, "LT", L::kVibrationLT);
    check(IDC_VIB_RT, "RT", L::kVibrationRT);
    static const char* const kVibLabel[VIB_LIST_COUNT] = {"LB:", "RB:", "A:", "B:", "X:", "Y:"};
    for (int i = 0; i < VIB_LIST_COUNT; ++i) {
        // These labels and the turbo group take id 0 and are not looked up by id afterwards.
        label(0, kVibLabel[i], L::VibrationLabel(i));
        list(kVibrationId[i], L::VibrationList(i));
    }

    group(IDC_GROUP_SWAP, "Swap Buttons", L::kSwapGroup);
    for (int i = 0; i < BTN_COUNT; ++i) {
        // Rows follow kSwapSearchOrder, but each list keeps its table index button, so SwapButton
        // gets the table index, not the row.
        const int button = CGamepadSettings::kSwapSearchOrder[i];
        label(0, std::string(kButtonName[button]) + ":", L::SwapLabel(i));
        QComboBox* pList = list(kSwapId[button], L::SwapList(i));
        // activated fires only on a user's choice, not on setCurrentIndex, so SwapButton writing
        // the other lists does not fire it again.
        connect(pList, &QComboBox::activated, this, [this, button](int iItem) { SwapButton(button, iItem); });
    }

    for (int b = 0; b < 2; ++b) {
        group(kFunctionGroupId[b], b == 0 ? "Function1 Button" : "Function2 Button", L::FunctionGroup(b));
        // The radio's id in the group is its FunctionRadio index r, so checkedId returns that
        // index, or -1 with none checked.
        m_pRadioGroup[b] = new QButtonGroup(this);
        for (int r = 0; r < RADIO_COUNT; ++r) {
            auto* pRadio = AddCommand(kRadioId[b][r], new QRadioButton(this), L::FunctionRadio(b, r));
            m_pRadioGroup[b]->addButton(pRadio, r);
            MapCommand(kRadioId[b][r], [this, b, r] { OnFunctionRadio(b, r); });
        }
        group(0, "", L::TurboGroup(b));
        for (int i = 0; i < 8; ++i)
            check(kTurboId[b][i], kTurboCaption[i], L::TurboCheck(b, i));
        for (int iSide = 0; iSide < 2; ++iSide) {
            label(kSpeedLabelId[b][iSide], iSide == 0 ? "Left" : "Right", L::SpeedLabel(b, iSide));
            list(kSpeedId[b][iSide], L::SpeedList(b, iSide));
        }
    }

    group(IDC_GROUP_CALIBRATION, "Calibration", L::kCalibrationGroup);
    static const char* const kCalibrationText[4] = {"Left Stick", "Right Stick", "L2(LT)", "R2(RT)"};
    for (int i = 0; i < 4; ++i) {
        // Calibration buttons are not auto-default, so Enter reaches Apply, the default button.
        AddButton(kCalibrationId[i], QString::fromLatin1(kCalibrationText[i]), L::CalibrationButton(i))->setAutoDefault(false);
        MapCommand(kCalibrationId[i], [this, i] { StartCalibration(kCalibrationType[i]); });
    }

    AddButton(IDOK, QStringLiteral("Apply"), L::kApply)->setDefault(true);
    AddButton(IDCANCEL, QStringLiteral("Cancel"), L::kCancel)->setAutoDefault(false);
}

// Unchecked cast: valid only for ids created as QComboBox.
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
    // Before OnInitDialog the lists are empty; OnInitDialog shows the settings itself.
    if (!m_bInitialized)
        return;
    ShowFunction1();
    ShowFunction2();
    for (int i = 0; i < kByteSettingCount; ++i)
        Combo(kByteSettings[i].iControlId)->setCurrentIndex(kByteSettings[i].ItemOf(m_Settings.GetByteSetting(i)));
    EnableLoadedBlocks();
}

void CConfigDlg::SetBtnVibration(const unsigned char* pData, unsigned char ucLen)
{
    // Only m_Settings changes here; the vibration controls show it when OnInitDialog writes them.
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

// Lists are filled before WriteControls, because setCurrentIndex on an empty combo selects
// nothing.
bool CConfigDlg::OnInitDialog()
{
    for (int b = 0; b < 2; ++b)
        for (int id : kSpeedId[b])
            FillList(Combo(id), {"100%", "75%", "50%", "25%"});
    for (const SByteSetting& setting : kByteSettings)
        FillList(Combo(setting.iControlId), std::vector<const char*>(setting.aszItems, setting.aszItems + setting.Items()));
    SetTexts();

    SSettingsControls controls;
    // InitControls turns the settings into control states, which WriteControls puts on the
    // controls once every list has its items.
    m_Settings.InitControls(controls);
    m_bInitialized = true;
    // With calibration disabled, all four calibration buttons stay greyed out.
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
    // Greys out each block not read from the gamepad, after the values are written.
    EnableLoadedBlocks();
    return true;
}

void CConfigDlg::SetTexts()
{
    // Without a text table the built-in English captions stay and the row labels stay empty.
    if (!m_pTextTable)
        return;
    auto text = [this](int iId, TextId eText) {
        const QString strText = QString::fromStdWString(m_pTextTable->GetText(eText));
        // A group box shows its text as its title, so it gets setTitle; other controls go through
        // SetDlgItemText.
        if (auto* pBox = qobject_cast<QGroupBox*>(GetDlgItem(iId)))
            pBox->setTitle(strText);
        else
            SetDlgItemText(iId, strText);
    };
    text(IDC_GROUP_SETTINGS, TextId::Settings);
    text(IDC_GROUP_CONFIGURATION, TextId::Configuration);
    text(IDC_GROUP_VIBRATION, TextId::ForcedVibration);
    text(IDC_GROUP_SWAP, TextId::SwapButtons);
    for (const SByteSetting& setting : kByteSettings)
        text(setting.iLabelId, setting.eLabel);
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
    // Only the stick buttons get table texts; the trigger buttons keep their built-in captions.
    text(IDC_CALIB_LEFT_STICK, TextId::LeftStick);
    text(IDC_CALIB_RIGHT_STICK, TextId::RightStick);
}

void CConfigDlg::ShowFunction(int b)
{
    SSettingsControls controls;
    // The snapshot of both buttons is read, but only button b is changed and written back.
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
        // With options loaded, turbo and speed enabling stays as WriteFunctionControls set it for
        // the chosen function.
        if (bOptions)
            continue;   // the function shown decides about its check boxes and lists
        for (int id : kTurboId[b])
            EnableDlgItem(id, false);
        for (int id : kSpeedId[b])
            EnableDlgItem(id, false);
    }
    for (int i = 0; i < kByteSettingCount; ++i) {
        EnableDlgItem(kByteSettings[i].iControlId, m_Settings.IsByteSettingLoaded(i));
        EnableDlgItem(kByteSettings[i].iLabelId, m_Settings.IsByteSettingLoaded(i));
    }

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
        // checkedId returns -1 with no radio checked, which the settings see as RADIO_UNCHECKED.
        f.iRadio = m_pRadioGroup[b]->checkedId();
        if (f.iRadio < 0)
            f.iRadio = RADIO_UNCHECKED;
        f.ucTurboChecked = 0;
        for (int i = 0; i < 8; ++i)
            if (static_cast<QCheckBox*>(GetDlgItem(kTurboId[b][i]))->isChecked())
                f.ucTurboChecked |= static_cast<unsigned char>(0x80 >> i);
        // The first box and first list stand for all of them, since WriteFunctionControls enables
        // each group as one.
        f.bTurboEnabled = GetDlgItem(kTurboId[b][0])->isEnabled();
        f.bSpeedEnabled = GetDlgItem(kSpeedId[b][0])->isEnabled();
        f.iSpeedLeft = Combo(kSpeedId[b][0])->currentIndex();
        f.iSpeedRight = Combo(kSpeedId[b][1])->currentIndex();
    }
    for (int i = 0; i < kByteSettingCount; ++i)
        c.aiByteItem[i] = Combo(kByteSettings[i].iControlId)->currentIndex();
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
    // An exclusive QButtonGroup does not let its checked button be unchecked, so exclusivity is
    // lifted for that one step and then restored.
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
    for (int i = 0; i < kByteSettingCount; ++i)
        Combo(kByteSettings[i].iControlId)->setCurrentIndex(c.aiByteItem[i]);
    for (int i = 0; i < VIB_LIST_COUNT; ++i)
        Combo(kVibrationId[i])->setCurrentIndex(c.aiVibration[i]);
    static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_LT))->setChecked(c.bVibrationLT);
    static_cast<QCheckBox*>(GetDlgItem(IDC_VIB_RT))->setChecked(c.bVibrationRT);
    for (int i = 0; i < BTN_COUNT; ++i)
        Combo(kSwapId[i])->setCurrentIndex(c.aiSwap[i]);
}

// ChooseFunction gets the whole snapshot, so both buttons' controls are written back, not only
// button b.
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
    // Only the swap lists are written back after the settings resolve the swap.
    for (int i = 0; i < BTN_COUNT; ++i)
        Combo(kSwapId[i])->setCurrentIndex(controls.aiSwap[i]);
}

void CConfigDlg::OnOK()
{
    // With the gamepad gone, Apply ends like Cancel, so nothing is applied for a slot another
    // gamepad may take.
    if (m_bGamepadGone) {
        EndDialog(IDCANCEL);
        return;
    }
    SSettingsControls controls;
    ReadControls(controls);
    m_Settings.Apply(controls);
    // The base OnOK closes the dialog with IDOK once m_Settings holds the edited values.
    CDialogBase::OnOK();
}

void CConfigDlg::StartCalibration(int iType)
{
    if (m_bGamepadGone)
        return;
    // The calibration dialog lives on the stack; m_pCalibrationDlg points to it only while DoModal
    // runs, so no reply reaches it after it is destroyed.
    CCalibrationDlg dlg(iType, m_pTextTable, this);
    dlg.SetSlot(m_ucSlot);
    // The calibration posts to the parent's Poster only when the parent is a CDialogBase.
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
    // Replies with no calibration running, or after the gamepad left, are dropped.
    if (m_pCalibrationDlg && !m_bGamepadGone)
        m_pCalibrationDlg->OnCalibrationReply(ucValue);
}

void CConfigDlg::OnGamepadLeft()
{
    // A second notice does nothing.
    if (m_bGamepadGone)
        return;
    m_bGamepadGone = true;
    // While a calibration runs, only it is told; StartCalibration ends this dialog once DoModal
    // returns.
    if (m_pCalibrationDlg)
        m_pCalibrationDlg->OnGamepadLeft();
    else
        EndDialog(IDCANCEL);
}
