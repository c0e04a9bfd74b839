// The exports: thin forwarders to the library's one manager. Slots become device
// indexes (slot + 1 in byte arithmetic); nothing thrown inside leaves the library.
#include "XQK_Gamepad_ctl.h"

#include "CInterfaceManager.h"

namespace {

// The library's one manager, made by the first export called and destroyed when the
// library is unloaded. Made on first use rather than at load, so that it is destroyed
// before the support code's own statics (clock, trace) that its shutdown still uses.
CInterfaceManager& Manager()
{
    // A function-local static, so it is built once, even when several threads make their first
    // export call together.
    static CInterfaceManager s_clsInterfaceManager;
    return s_clsInterfaceManager;
}

// Byte arithmetic wraps: slot 0 becomes index 1, slot 3 becomes index 4, and slot 255 becomes
// index 0.
unsigned char ToIndex(unsigned char slot) { return static_cast<unsigned char>(slot + 1); }

// Held by every guarded export while it runs (see CInterfaceManager::EnterExport).
class CExportScope {
public:
    // The scope is declared before the try block, so LeaveExport runs on the normal return and on
    // the catch path alike, and every EnterExport gets exactly one LeaveExport. Copying is deleted
    // so that no second destructor can call LeaveExport again.
    CExportScope() { Manager().EnterExport(); }
    ~CExportScope() { Manager().LeaveExport(); }
    CExportScope(const CExportScope&) = delete;
    CExportScope& operator=(const CExportScope&) = delete;
};

// Runs fn while the export scope is held. An exception of any type is turned into fallback, so
// each export keeps a defined result. The scope is released only after the return value has been
// formed.
template <typename R, typename Fn>
R Guarded(R fallback, Fn fn) noexcept
{
    CExportScope scope;
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

// The form for exports with no result: an exception is dropped, and the caller sees nothing of it.
template <typename Fn>
void Guarded(Fn fn) noexcept
{
    CExportScope scope;
    try {
        fn();
    } catch (...) {
    }
}

} // namespace

void SPP_SetTraceInterface(bool bRemoteTrace, const char* szProgramPath, const char* szSubFolderName,
                           const char* szVer)
{
    Guarded([&] { Manager().SetTraceInterface(bRemoteTrace, szProgramPath, szSubFolderName, szVer); });
}

void SPP_AddFilterName(std::wstring& name)
{
    Guarded([&] { Manager().AddFilterName(name); });
}

void SPP_SetNotifyReturn(SPP_NotifyReturn callback)
{
    // Unlike the other exports, this one goes straight to the manager, with no CExportScope held
    // and no catch-all around it.
    Manager().SetNotifyReturn(callback);
}

bool SPP_InitManager(Target_Brand brand)
{
    return Guarded(false, [&] { return Manager().InitManager(brand); });
}

void SPP_DiscoverTAVRO()
{
    Guarded([&] { Manager().Discover(0); });
}

void SPP_AddUpdateCmd(unsigned char slot)
{
    Guarded([&] { Manager().AddUpdateCmd(ToIndex(slot)); });
}

void SPP_AddDeleteCmd(unsigned char slot)
{
    Guarded([&] { Manager().AddDeleteCmd(ToIndex(slot)); });
}

void SPP_AddCmd(unsigned char slot, unsigned char cmd)
{
    Guarded([&] { Manager().AddCmd(ToIndex(slot), cmd); });
}

void SPP_AddVibrationCmd(unsigned char slot, unsigned char left, unsigned char right)
{
    // The braced list forms the manager's setting argument; the two motor bytes go in the order
    // given.
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_VIBRATION, {left, right}); });
}

void SPP_AddOptionCmd(unsigned char slot, unsigned char function, unsigned char param)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_OPTION, {function, param}); });
}

void SPP_AddOption2Cmd(unsigned char slot, unsigned char function, unsigned char param)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_OPTION2, {function, param}); });
}

void SPP_AddSleepGuardTimeCmd(unsigned char slot, unsigned char minutes)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_SLEEP_GUARD_TIME, {minutes}); });
}

void SPP_AddLEDBrightnessCmd(unsigned char slot, unsigned char value)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_LED_BRIGHTNESS, {value}); });
}

void SPP_AddButtonVibrationCmd(unsigned char slot, unsigned char* data, unsigned char len)
{
    // The two leading zeros fill the byte fields that the table commands leave unused. The table
    // itself goes to the manager as pointer and length.
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_BTN_VIBRATION, {0, 0, data, len}); });
}

void SPP_AddButtonSwapCmd(unsigned char slot, unsigned char* data, unsigned char len)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_SET_BTN_SWAP, {0, 0, data, len}); });
}

void SPP_AddCalibrationCmd(unsigned char slot, unsigned char target, unsigned char action)
{
    Guarded([&] { Manager().AddSettingCmd(ToIndex(slot), CMD_CALIBRATION, {target, action}); });
}

void SPP_AddUpgradeCmd(unsigned char slot, std::wstring& path)
{
    Guarded([&] { Manager().AddUpgradeCmd(ToIndex(slot), path); });
}

unsigned short SPP_GetBattery(unsigned char slot)
{
    // 0 is also the result when the manager throws, so a failure looks the same as a slot with no
    // gamepad.
    return Guarded(static_cast<unsigned short>(0), [&] { return Manager().GetBattery(ToIndex(slot)); });
}

const char* SPP_GetVersion(unsigned char slot)
{
    // nullptr on failure, the same as an empty slot.
    return Guarded(static_cast<const char*>(nullptr),
                   [&] { return Manager().GetVersion(ToIndex(slot)); });
}

unsigned char SPP_GetDeviceID(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return Manager().GetDeviceID(ToIndex(slot)); });
}

unsigned char SPP_GetFeature(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return Manager().GetFeature(ToIndex(slot)); });
}

unsigned char SPP_GetMode(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return Manager().GetMode(ToIndex(slot)); });
}

unsigned char SPP_GetOptions(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return Manager().GetOptions(ToIndex(slot), buf, size); });
}

unsigned char SPP_GetBtnVibration(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return Manager().GetBtnVibration(ToIndex(slot), buf, size); });
}

unsigned char SPP_GetBtnSwap(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return Manager().GetBtnSwap(ToIndex(slot), buf, size); });
}

XQK_SPP_STATE SPP_GetStatus(unsigned char slot, int* percent)
{
    // On failure *percent is left as the caller set it, and the result is SPP_STATE_NO_DEVICE.
    return Guarded(SPP_STATE_NO_DEVICE, [&] { return Manager().GetStatus(ToIndex(slot), percent); });
}

const wchar_t* SPP_GetLastModeErrorName()
{
    // The fallback is a string literal, which has static storage and so stays valid; this keeps
    // the header's promise of never returning nullptr.
    return Guarded(static_cast<const wchar_t*>(L""), [&] { return Manager().GetLastModeErrorName(); });
}

bool SPP_ClsoeManager()
{
    // true is the fallback, so a close that throws still reports success.
    return Guarded(true, [&] { return Manager().CloseManager(); });
}

void SPP_StopTrace()
{
    Guarded([&] { Manager().StopTrace(); });
}
