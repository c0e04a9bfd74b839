/*
 * Holds a gamepad's two function buttons, one-byte settings, forced-vibration table and
 * button-swap table. The Set* loaders fill them from received blocks, InitControls shows them,
 * ChooseFunction and SwapButton edit them while the dialog is open, and Apply gathers the controls
 * back before the getters and EncodeFunction produce command bytes. Each block has a loaded flag,
 * so a caller can avoid sending defaults for a block that never came. A turbo button is kept as
 * kind OPTION_KIND_TURBO with its button mask in the code slot, and EncodeFunction turns it back
 * into FUNC_TURBO plus that mask. Swaps exchange two entries, so the swap table's order is kept
 * rather than overwritten.
 */
#include "CGamepadSettings.h"

#include <algorithm>
#include <cstring>

// Raw table values of vibration list items 0..3. VibrationLevel maps a raw byte back to the lowest
// item whose value it does not exceed, e.g. 100 gives item 2.
const unsigned char CGamepadSettings::kVibrationValues[4] = {0, 75, 150, 254};
// Function code of each FunctionRadio, indexed by radio; RadioOf searches it and ChooseFunction
// indexes it.
const unsigned char CGamepadSettings::kRadioCode[RADIO_COUNT] = {
    FUNC_NONE, FUNC_VIRTUAL_MOUSE, FUNC_SNIPER, FUNC_TURBO, FUNC_DPAD_LEFT_STICK,
    FUNC_HOME, FUNC_BACK, FUNC_SCREEN_CAPTURE, FUNC_CALL_MEDIA,
};
// ChooseButton's partner search walks buttons in this order, so when two lists show the same item,
// the earlier one here is taken.
const int CGamepadSettings::kSwapSearchOrder[BTN_COUNT] = {
    BTN_LT, BTN_RT, BTN_LB, BTN_RB, BTN_A, BTN_B, BTN_X, BTN_Y, BTN_START, BTN_SELECT,
};

namespace {

// Table entry of each vibration list.
constexpr int kVibrationButton[VIB_LIST_COUNT] = {BTN_LB, BTN_RB, BTN_A, BTN_B, BTN_X, BTN_Y};

// Speed list item from one nibble of the sniper parameter; anything outside 1..3, 0 included,
// gives item 0, e.g. nibble 5 gives 0.
int SpeedItem(unsigned int uNibble)
{
    return (uNibble >= 1 && uNibble <= 3) ? static_cast<int>(uNibble) : 0;
}

} // namespace

// Defaults before any block arrives: button 1 is a function of code 0, button 2 has kind 0, which
// RadioOf leaves unchecked, vibration is all zero and the swap table is the identity.
CGamepadSettings::CGamepadSettings()
    : m_ucFuncKind{OPTION_KIND_FUNCTION, 0},
      m_ucFuncCode{0, 0},
      m_ucFuncParam{0, 0},
      m_aucBtnVibration{},
      m_aucBtnVibrationLevel{},
      m_aucBtnSwap{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}
{
    // Byte settings start at their table's initial values, so a short options block leaves the
    // unreached ones at those values.
    for (int i = 0; i < kByteSettingCount; ++i)
        m_aucByteSetting[i] = kByteSettings[i].ucInitial;
}

// A turbo button comes as FUNC_TURBO with its button mask, which is kept as the code.
void CGamepadSettings::LoadFunction(int b, unsigned char ucCode, unsigned char ucParam)
{
    // The parameter slot is left alone for turbo, so it keeps whatever it held before.
    if (ucCode == FUNC_TURBO) {
        m_ucFuncKind[b] = OPTION_KIND_TURBO;
        m_ucFuncCode[b] = ucParam;
    } else {
        m_ucFuncKind[b] = OPTION_KIND_FUNCTION;
        m_ucFuncCode[b] = ucCode;
        m_ucFuncParam[b] = ucParam;
    }
}

void CGamepadSettings::SetOptions(const unsigned char* pData, unsigned char ucLen)
{
    // A block shorter than kOptionsMinLen is ignored entirely and does not set the loaded flag.
    if (pData == nullptr || ucLen < kOptionsMinLen)
        return;
    m_bOptionsLoaded = true;
    // The longest length seen is kept, so a later, shorter block does not hide settings an earlier
    // one reached.
    m_ucOptionsLen = std::max(m_ucOptionsLen, ucLen);
    LoadFunction(0, pData[OPTIONS_FUNCTION1], pData[OPTIONS_PARAM1]);
    // Button 2 loads only when the block reaches its function byte; a missing parameter byte gives
    // 0.
    if (ucLen > OPTIONS_FUNCTION2)
        LoadFunction(1, pData[OPTIONS_FUNCTION2], ucLen > OPTIONS_PARAM2 ? pData[OPTIONS_PARAM2] : 0);
    // A setting is taken only when the block reaches its byte; otherwise it keeps its earlier or
    // initial value.
    for (int i = 0; i < kByteSettingCount; ++i)
        if (ucLen > kByteSettings[i].iOptionsByte)
            m_aucByteSetting[i] = pData[kByteSettings[i].iOptionsByte];
}

bool CGamepadSettings::IsByteSettingLoaded(int iSetting) const
{
    // Loaded means some options block reached the setting's byte, e.g. with a longest block of 6
    // bytes, a setting at byte 6 is not loaded.
    return m_bOptionsLoaded && m_ucOptionsLen > kByteSettings[iSetting].iOptionsByte;
}

void CGamepadSettings::SetBtnVibration(const unsigned char* pData, unsigned char ucLen)
{
    // A short table is dropped whole rather than merged.
    if (pData == nullptr || ucLen < BUTTON_VIBRATION_TABLE_SIZE)
        return;
    m_bBtnVibrationLoaded = true;
    for (int i = 0; i < BUTTON_VIBRATION_TABLE_SIZE; ++i) {
        m_aucBtnVibration[i] = pData[i];
        // Levels are cached here only; CollectBtnVibration rewrites the raw table alone, so
        // InitControls keeps showing the levels as loaded.
        m_aucBtnVibrationLevel[i] = VibrationLevel(pData[i]);
    }
}

void CGamepadSettings::SetBtnSwap(const unsigned char* pData, unsigned char ucLen)
{
    if (pData == nullptr || ucLen < BUTTON_SWAP_TABLE_SIZE)
        return;
    m_bBtnSwapLoaded = true;
    // Copied as received, without checking the entries; InitControls shows out-of-range entries as
    // -1.
    std::memcpy(m_aucBtnSwap, pData, BUTTON_SWAP_TABLE_SIZE);
}

unsigned char CGamepadSettings::VibrationLevel(unsigned char ucValue)
{
    // Buckets follow kVibrationValues: 0 is off, 1..75 item 1, 76..150 item 2, anything above item
    // 3.
    if (ucValue == 0)
        return 0;
    if (ucValue <= 75)
        return 1;
    if (ucValue <= 150)
        return 2;
    return 3;
}

// The high nibble is the left item, e.g. 0x23 gives left 2 and right 3.
int CGamepadSettings::SpeedLeftItem(unsigned char ucParam) { return SpeedItem(ucParam >> 4); }

int CGamepadSettings::SpeedRightItem(unsigned char ucParam) { return SpeedItem(ucParam & 0x0F); }

// Inverse of the two speed readers, e.g. items 2 and 3 give 0x23.
unsigned char CGamepadSettings::SniperParam(int iLeftItem, int iRightItem)
{
    return static_cast<unsigned char>(((iLeftItem << 4) & 0xF0) | (iRightItem & 0x0F));
}

// A turbo kind is the turbo radio; a function kind holding FUNC_TURBO itself, an unlisted code, or
// any other kind gives RADIO_UNCHECKED, while code 1 also shows as the none radio.
int CGamepadSettings::RadioOf(unsigned char ucKind, unsigned char ucCode)
{
    if (ucKind == OPTION_KIND_TURBO)
        return RADIO_TURBO;
    if (ucKind != OPTION_KIND_FUNCTION)
        return RADIO_UNCHECKED;
    if (ucCode == 1)
        return RADIO_NONE;
    if (ucCode == FUNC_TURBO)
        return RADIO_UNCHECKED;
    for (int r = 0; r < RADIO_COUNT; ++r)
        if (kRadioCode[r] == ucCode)
            return r;
    return RADIO_UNCHECKED;
}

void CGamepadSettings::ShowFunction(int b, SFunctionControls& c) const
{
    const int iRadio = RadioOf(m_ucFuncKind[b], m_ucFuncCode[b]);
    if (iRadio == RADIO_UNCHECKED)
        return;   // an unknown code or no kind leaves the controls as they are
    c.iRadio = iRadio;
    c.bTurboEnabled = iRadio == RADIO_TURBO;
    c.bSpeedEnabled = iRadio == RADIO_SNIPER;
    if (iRadio == RADIO_TURBO) {
        // OR-ed into the mask already in c, so boxes checked earlier stay checked; InitControls
        // starts the mask at zero.
        c.ucTurboChecked |= m_ucFuncCode[b];
    } else if (iRadio == RADIO_SNIPER) {
        c.iSpeedLeft = SpeedLeftItem(m_ucFuncParam[b]);
        c.iSpeedRight = SpeedRightItem(m_ucFuncParam[b]);
    }
}

void CGamepadSettings::InitControls(SSettingsControls& c) const
{
    // Starting from default controls means a button ShowFunction skips shows the struct's defaults
    // rather than an earlier state.
    c = SSettingsControls();
    ShowFunction(0, c.func[0]);
    ShowFunction(1, c.func[1]);
    for (int i = 0; i < kByteSettingCount; ++i)
        c.aiByteItem[i] = kByteSettings[i].ItemOf(m_aucByteSetting[i]);
    // LT and RT are check boxes, checked only at level 3.
    c.bVibrationLT = m_aucBtnVibrationLevel[BTN_LT] == 3;
    c.bVibrationRT = m_aucBtnVibrationLevel[BTN_RT] == 3;
    for (int i = 0; i < VIB_LIST_COUNT; ++i)
        c.aiVibration[i] = m_aucBtnVibrationLevel[kVibrationButton[i]];
    for (int i = 0; i < BTN_COUNT; ++i)
        c.aiSwap[i] = m_aucBtnSwap[i] < BTN_COUNT ? m_aucBtnSwap[i] : -1;
}

void CGamepadSettings::ResetFunction(int b, SFunctionControls& c)
{
    // Only kind and code change; the parameter and the turbo mask in the controls stay as they
    // were.
    m_ucFuncKind[b] = OPTION_KIND_FUNCTION;
    m_ucFuncCode[b] = FUNC_NONE;
    c.iRadio = RADIO_NONE;
    c.bTurboEnabled = false;
    c.bSpeedEnabled = false;
}

bool CGamepadSettings::ChooseFunction(int b, int iRadio, SSettingsControls& c)
{
    // Out-of-range button or radio changes nothing.
    if (b < 0 || b > 1 || iRadio < 0 || iRadio >= RADIO_COUNT)
        return false;
    // Choosing none cannot clash with the other button.
    if (iRadio == RADIO_NONE) {
        ResetFunction(b, c.func[b]);
        return false;
    }
    const bool bTurbo = iRadio == RADIO_TURBO;
    const unsigned char ucCode = kRadioCode[iRadio];
    // For turbo the code slot is left alone; Apply later writes the checked mask there.
    if (bTurbo) {
        m_ucFuncKind[b] = OPTION_KIND_TURBO;
    } else {
        m_ucFuncKind[b] = OPTION_KIND_FUNCTION;
        m_ucFuncCode[b] = ucCode;
    }
    c.func[b].iRadio = iRadio;
    c.func[b].bTurboEnabled = bTurbo;
    c.func[b].bSpeedEnabled = iRadio == RADIO_SNIPER;

    // Both buttons may not hold the same function: e.g. choosing sniper on button 1 while button 2
    // holds sniper resets button 2 to none and returns true; two turbo buttons clash whatever
    // their masks.
    const int o = 1 - b;
    const bool bClash = bTurbo ? m_ucFuncKind[o] == OPTION_KIND_TURBO
                               : (m_ucFuncKind[o] == OPTION_KIND_FUNCTION && m_ucFuncCode[o] == ucCode);
    if (!bClash)
        return false;
    ResetFunction(o, c.func[o]);
    return true;
}

int CGamepadSettings::SwapButton(int iButton, int iItem, SSettingsControls& c)
{
    if (iButton < 0 || iButton >= BTN_COUNT)
        return -1;
    // The button's current table entry; out of range shows as -1.
    const unsigned char ucOld = m_aucBtnSwap[iButton];
    const int iOldItem = ucOld < BTN_COUNT ? ucOld : -1;
    // An invalid item puts the list back to the table entry and changes nothing else.
    if (iItem < 0 || iItem >= BTN_COUNT) {
        c.aiSwap[iButton] = iOldItem;
        return -1;
    }
    // The partner is found among the controls and takes the button's old item, so table and lists
    // exchange two entries, e.g. with the identity table A choosing item 2 finds X, which gets A's
    // old 0, and BTN_X is returned.
    for (int d : kSwapSearchOrder) {
        if (d == iButton || c.aiSwap[d] != iItem)
            continue;
        c.aiSwap[d] = iOldItem;
        c.aiSwap[iButton] = iItem;
        m_aucBtnSwap[iButton] = static_cast<unsigned char>(iItem);
        m_aucBtnSwap[d] = ucOld;
        return d;
    }
    // No partner: taking the item would break the permutation, so the list shows the table again.
    c.aiSwap[iButton] = iOldItem;
    return -1;
}

void CGamepadSettings::Apply(const SSettingsControls& c)
{
    // Only turbo masks and sniper speeds come from the function controls; the radios were stored
    // when clicked.
    for (int b = 0; b < 2; ++b) {
        if (m_ucFuncKind[b] == OPTION_KIND_TURBO)
            m_ucFuncCode[b] = c.func[b].ucTurboChecked;
        else if (m_ucFuncKind[b] == OPTION_KIND_FUNCTION && m_ucFuncCode[b] == FUNC_SNIPER)
            m_ucFuncParam[b] = SniperParam(c.func[b].iSpeedLeft, c.func[b].iSpeedRight);
    }
    // A list without a selection leaves its setting as it was.
    for (int i = 0; i < kByteSettingCount; ++i)
        if (c.aiByteItem[i] >= 0 && c.aiByteItem[i] < kByteSettings[i].Items())
            m_aucByteSetting[i] = kByteSettings[i].aucValues[c.aiByteItem[i]];
    // The vibration table is always rebuilt from the controls, loaded or not.
    CollectBtnVibration(c);
}

void CGamepadSettings::CollectBtnVibration(const SSettingsControls& c)
{
    for (int i = 0; i < VIB_LIST_COUNT; ++i) {
        const int item = c.aiVibration[i];
        // Items map back through kVibrationValues, e.g. item 2 becomes 150; any other item, -1
        // included, becomes 0.
        m_aucBtnVibration[kVibrationButton[i]] = (item >= 1 && item <= 3) ? kVibrationValues[item] : 0;
    }
    // A checked trigger writes the value that VibrationLevel reads as level 3.
    m_aucBtnVibration[BTN_LT] = c.bVibrationLT ? 254 : 0;
    m_aucBtnVibration[BTN_RT] = c.bVibrationRT ? 254 : 0;
}

unsigned char CGamepadSettings::GetFunction(int b, unsigned char* pucCode, unsigned char* pucParam) const
{
    // Returns the stored kind; for turbo the code is the mask, unlike EncodeFunction.
    if (pucCode)
        *pucCode = m_ucFuncCode[b];
    if (pucParam)
        *pucParam = m_ucFuncParam[b];
    return m_ucFuncKind[b];
}

void CGamepadSettings::EncodeFunction(int b, unsigned char* pucFunction, unsigned char* pucParam) const
{
    // Any kind but turbo, none included, goes out as the code it holds.
    const bool bTurbo = m_ucFuncKind[b] == OPTION_KIND_TURBO;
    *pucFunction = bTurbo ? static_cast<unsigned char>(FUNC_TURBO) : m_ucFuncCode[b];
    *pucParam = bTurbo ? m_ucFuncCode[b] : m_ucFuncParam[b];
}

void CGamepadSettings::SetFunction(int b, unsigned char ucKind, unsigned char ucCode, unsigned char ucParam)
{
    // Stored without checks; a kind other than the two known ones shows as unchecked.
    m_ucFuncKind[b] = ucKind;
    m_ucFuncCode[b] = ucCode;
    m_ucFuncParam[b] = ucParam;
}

const unsigned char* CGamepadSettings::GetBtnVibration(unsigned char* pucLen) const
{
    // The buffer belongs to this object and is valid while it lives.
    if (pucLen)
        *pucLen = BUTTON_VIBRATION_TABLE_SIZE;
    return m_aucBtnVibration;
}

const unsigned char* CGamepadSettings::GetBtnSwap(unsigned char* pucLen) const
{
    if (pucLen)
        *pucLen = BUTTON_SWAP_TABLE_SIZE;
    return m_aucBtnSwap;
}
