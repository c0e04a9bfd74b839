#pragma once

#include "CTextTable.h"
#include "XQK_Gamepad_ctl.h"
#include "ui/DlgRect.h"

#include <cstddef>
#include <iterator>

// Bytes of the options block, the gamepad's answer to the options query.
enum OptionsByte : int {
    OPTIONS_POWER_OFF = 0,
    OPTIONS_FUNCTION1 = 1,
    OPTIONS_PARAM1 = 2,
    OPTIONS_FUNCTION2 = 3,
    OPTIONS_PARAM2 = 4,
    OPTIONS_LED_BRIGHTNESS = 5,
};
// The main window copies this much of the options block out of the library.
constexpr int OPTIONS_READ_SIZE = 10;

// A setting the gamepad keeps in one byte of its options block and takes back through a one-byte
// command. The settings dialog shows one row per entry at the top of its configuration group, in
// this table's order; Apply sends the entries in that order, each only when the block that carries
// it came from the gamepad.
struct SByteSetting
{
    static constexpr int kMaxItems = 8;

    int iOptionsByte;
    unsigned char ucInitial;                      // held until an options block brings the byte
    unsigned char aucValues[kMaxItems];           // the value of each item
    const char* aszItems[kMaxItems];              // each item's text, the same in both languages
    TextId eLabel;
    int iLabelId;                                 // the settings dialog's ids of the row's label
    int iControlId;                               // and list
    void (*pfnSend)(unsigned char ucSlot, unsigned char ucValue);
    unsigned char ucCommand;                      // the command byte pfnSend puts on the wire

    constexpr int Items() const
    {
        int n = 0;
        while (n < kMaxItems && aszItems[n] != nullptr)
            ++n;
        return n;
    }
    // A value the list does not offer shows as its first item.
    constexpr int ItemOf(unsigned char ucValue) const
    {
        for (int i = 0; i < Items(); ++i)
            if (aucValues[i] == ucValue)
                return i;
        return 0;
    }
};

inline constexpr SByteSetting kByteSettings[] = {
    {OPTIONS_POWER_OFF, 5, {5, 10, 30, 60}, {"5 min", "10 min", "30 min", "60 min"}, TextId::AutoPowerOff, 1009, 1053,
     SPP_AddSleepGuardTimeCmd, CMD_SET_SLEEP_GUARD_TIME},
    {OPTIONS_LED_BRIGHTNESS, 0, {15, 7, 3, 1}, {"100%", "70%", "50%", "20%"}, TextId::LedBrightness, 1011, 1055,
     SPP_AddLEDBrightnessCmd, CMD_SET_LED_BRIGHTNESS},
};
constexpr int kByteSettingCount = static_cast<int>(std::size(kByteSettings));

// The entry kept at a byte of the options block; -1 for none.
constexpr int ByteSettingAt(int iOptionsByte)
{
    for (int i = 0; i < kByteSettingCount; ++i)
        if (kByteSettings[i].iOptionsByte == iOptionsByte)
            return i;
    return -1;
}

namespace SettingTableRules {

constexpr bool IsSound(const SByteSetting& s)
{
    const bool bFunctionByte = s.iOptionsByte >= OPTIONS_FUNCTION1 && s.iOptionsByte <= OPTIONS_PARAM2;
    return s.iOptionsByte >= 0 && s.iOptionsByte < OPTIONS_READ_SIZE && !bFunctionByte && s.Items() > 0;
}

constexpr bool AllDistinct()
{
    for (int i = 0; i < kByteSettingCount; ++i) {
        if (!IsSound(kByteSettings[i]))
            return false;
        for (int j = i + 1; j < kByteSettingCount; ++j) {
            const SByteSetting &a = kByteSettings[i], &b = kByteSettings[j];
            if (a.iOptionsByte == b.iOptionsByte || a.ucCommand == b.ucCommand)
                return false;
        }
    }
    return true;
}

}  // namespace SettingTableRules

// The rows' control ids are checked against the whole settings dialog, in CConfigDlg.h.
static_assert(SettingTableRules::AllDistinct(),
              "each setting has a byte of its own inside the options read, outside the function buttons' "
              "bytes, its own command, and at least one item");

// Where the settings dialog's controls lie, in the units of its template.
namespace SettingsLayout {

// One row per one-byte setting.
constexpr int kRowTop = 34;
constexpr int kRowPitch = 18;
constexpr DlgRect RowLabel(int iRow) { return {20, kRowTop + kRowPitch * iRow, 64, 8}; }
constexpr DlgRect RowList(int iRow) { return {86, kRowTop + kRowPitch * iRow - 2, 92, 13}; }

// The dialog was drawn for two rows; each further row moves what lies under the rows, and the
// dialog's bottom, down by a row.
constexpr int kDown = kRowPitch * (kByteSettingCount - 2);

constexpr DlgRect kClient{0, 0, 445, 360 + kDown};
constexpr DlgRect kSettingsGroup{7, 7, 431, 296 + kDown};
constexpr DlgRect kConfigurationGroup{12, 18, 172, 278 + kDown};

constexpr DlgRect kVibrationGroup{18, 68 + kDown, 160, 98};
constexpr DlgRect kVibrationLT{26, 80 + kDown, 40, 10};
constexpr DlgRect kVibrationRT{100, 80 + kDown, 40, 10};
// The lists LB, RB, A, B, X, Y, two a row, each after its label.
constexpr DlgRect VibrationLabel(int i) { return {i % 2 != 0 ? 100 : 26, 100 + kDown + 22 * (i / 2), 18, 8}; }
constexpr DlgRect VibrationList(int i) { return {VibrationLabel(i).x + 20, VibrationLabel(i).y - 2, 48, 13}; }

constexpr DlgRect kSwapGroup{18, 172 + kDown, 160, 118};
// The lists in the dialog's order LT, RT, LB, RB, A, B, X, Y, Start, Select, two a row.
constexpr DlgRect SwapLabel(int i) { return {i % 2 != 0 ? 100 : 26, 186 + kDown + 20 * (i / 2), 26, 8}; }
constexpr DlgRect SwapList(int i) { return {SwapLabel(i).x + 28, SwapLabel(i).y - 2, 40, 13}; }

// Function button b (0 or 1): its radios in the dialog's order, its untitled turbo group with the
// check boxes from RT (0x80) down to A (0x01), two a row, and its speed lists, left then right.
constexpr DlgRect FunctionGroup(int b) { return {190, b != 0 ? 152 : 18, 242, 128}; }
constexpr DlgRect FunctionRadio(int b, int iRadio) { return {196, FunctionGroup(b).y + 12 + 11 * iRadio, 132, 10}; }
constexpr DlgRect TurboGroup(int b) { return {332, FunctionGroup(b).y + 10, 94, 58}; }
constexpr DlgRect TurboCheck(int b, int i) { return {340 + 44 * (i % 2), FunctionGroup(b).y + 18 + 12 * (i / 2), 36, 10}; }
constexpr DlgRect SpeedLabel(int b, int iSide) { return {332, FunctionGroup(b).y + 86 + 20 * iSide, 30, 8}; }
constexpr DlgRect SpeedList(int b, int iSide) { return {364, SpeedLabel(b, iSide).y - 2, 62, 13}; }

constexpr DlgRect kCalibrationGroup{7, 308 + kDown, 344, 46};
// Left stick, right stick, left trigger, right trigger.
constexpr DlgRect CalibrationButton(int i) { return {15 + 84 * i, 322 + kDown, 78, 24}; }
constexpr DlgRect kApply{358, 314 + kDown, 80, 16};
constexpr DlgRect kCancel{358, 336 + kDown, 80, 16};

}  // namespace SettingsLayout
