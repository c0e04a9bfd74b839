#pragma once

#include "ui/DlgRect.h"

// Where the controls of the main window, the calibration, upgrade and upgrade-notice dialogs lie, in
// the units of each window's template. The windows are built from here and the desktop tests find
// what they click here; the settings dialog's places are in GamepadSettingTable.h.

namespace MainLayout {

constexpr DlgRect kClient{0, 0, 199, 143};
constexpr DlgRect kGamepadGroup{7, 8, 178, 101};

// Slots 1 and 3 sit one column right of slots 0 and 2, slots 2 and 3 one row down; the template's
// columns are not evenly spaced, so each control has its own step to the right.
constexpr bool IsRightSlot(int iSlot) { return iSlot % 2 != 0; }
constexpr int SlotDown(int iSlot) { return iSlot / 2 != 0 ? 44 : 0; }

constexpr DlgRect SlotFrame(int iSlot) { return {IsRightSlot(iSlot) ? 97 : 14, 18 + SlotDown(iSlot), 81, 44}; }
constexpr DlgRect SlotPicture(int iSlot) { return {28 + (IsRightSlot(iSlot) ? 82 : 0), 28 + SlotDown(iSlot), 19, 19}; }
constexpr DlgRect SlotBattery(int iSlot) { return {52 + (IsRightSlot(iSlot) ? 82 : 0), 28 + SlotDown(iSlot), 8, 20}; }
constexpr DlgRect SlotUpgrade(int iSlot) { return {65 + (IsRightSlot(iSlot) ? 83 : 0), 28 + SlotDown(iSlot), 19, 19}; }
constexpr DlgRect SlotVersion(int iSlot) { return {20 + (IsRightSlot(iSlot) ? 84 : 0), 49 + SlotDown(iSlot), 35, 8}; }
constexpr DlgRect SlotLatest(int iSlot)
{
    return IsRightSlot(iSlot) ? DlgRect{148, 49 + SlotDown(iSlot), 26, 8} : DlgRect{65, 49 + SlotDown(iSlot), 27, 8};
}

constexpr DlgRect kStatusText{8, 110, 68, 8};
// Taller than the template's text lines: the underline of Korean text runs below them.
constexpr DlgRect kCustomerService{129, 110, 56, 11};
constexpr DlgRect kWebSite{88, 110, 38, 11};
constexpr DlgRect kRefresh{12, 121, 50, 14};
constexpr DlgRect kExit{135, 121, 50, 14};

}  // namespace MainLayout

namespace CalibrationLayout {

constexpr DlgRect kClient{0, 0, 231, 74};
constexpr DlgRect kStatus{68, 7, 156, 26};
constexpr DlgRect kProgress{68, 36, 156, 10};
constexpr DlgRect kStart{110, 54, 50, 14};
constexpr DlgRect kExit{170, 54, 50, 14};

}  // namespace CalibrationLayout

namespace UpgradeLayout {

constexpr DlgRect kClient{0, 0, 214, 76};
constexpr DlgRect kStatusLabel{17, 15, 23, 8};
constexpr DlgRect kStatus{43, 15, 150, 8};
constexpr DlgRect kProgress{15, 31, 185, 17};
constexpr DlgRect kStart{41, 51, 89, 14};
constexpr DlgRect kExit{150, 51, 50, 14};

}  // namespace UpgradeLayout

namespace NoticeLayout {

constexpr DlgRect kClient{0, 0, 248, 59};
constexpr DlgRect kMessage{14, 16, 220, 22};
constexpr DlgRect kOk{98, 38, 50, 14};

}  // namespace NoticeLayout
