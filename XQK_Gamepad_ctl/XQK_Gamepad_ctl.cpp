// The exports: thin forwarders to the library's one manager. Slots become device
// indexes (slot + 1 in byte arithmetic); nothing thrown inside leaves the library.
#include "XQK_Gamepad_ctl.h"

#include "CInterfaceManager.h"

namespace {

// Created when the library is loaded, destroyed when it is unloaded.
CInterfaceManager g_clsInterfaceManager;

unsigned char ToIndex(unsigned char slot) { return static_cast<unsigned char>(slot + 1); }

template <typename R, typename Fn>
R Guarded(R fallback, Fn fn) noexcept
{
    try {
        return fn();
    } catch (...) {
        return fallback;
    }
}

template <typename Fn>
void Guarded(Fn fn) noexcept
{
    try {
        fn();
    } catch (...) {
    }
}

} // namespace

void SPP_SetTraceInterface(bool bRemoteTrace, const char* szProgramPath, const char* szSubFolderName,
                           const char* szVer)
{
    Guarded([&] { g_clsInterfaceManager.SetTraceInterface(bRemoteTrace, szProgramPath, szSubFolderName, szVer); });
}

void SPP_AddFilterName(std::wstring& name)
{
    Guarded([&] { g_clsInterfaceManager.AddFilterName(name); });
}

void SPP_SetNotifyReturn(SPP_NotifyReturn callback)
{
    g_clsInterfaceManager.SetNotifyReturn(callback);
}

bool SPP_InitManager(Target_Brand brand)
{
    return Guarded(false, [&] { return g_clsInterfaceManager.InitManager(brand); });
}

void SPP_DiscoverTAVRO()
{
    Guarded([&] { g_clsInterfaceManager.Discover(0); });
}

void SPP_AddUpdateCmd(unsigned char slot)
{
    Guarded([&] { g_clsInterfaceManager.AddUpdateCmd(ToIndex(slot)); });
}

void SPP_AddDeleteCmd(unsigned char slot)
{
    Guarded([&] { g_clsInterfaceManager.AddDeleteCmd(ToIndex(slot)); });
}

void SPP_AddCmd(unsigned char slot, unsigned char cmd)
{
    Guarded([&] { g_clsInterfaceManager.AddCmd(ToIndex(slot), cmd); });
}

void SPP_AddVibrationCmd(unsigned char slot, unsigned char left, unsigned char right)
{
    Guarded([&] { g_clsInterfaceManager.AddVibrationCmd(ToIndex(slot), left, right); });
}

void SPP_AddOptionCmd(unsigned char slot, unsigned char function, unsigned char param)
{
    Guarded([&] { g_clsInterfaceManager.AddOptionCmd(ToIndex(slot), function, param); });
}

void SPP_AddOption2Cmd(unsigned char slot, unsigned char function, unsigned char param)
{
    Guarded([&] { g_clsInterfaceManager.AddOption2Cmd(ToIndex(slot), function, param); });
}

void SPP_AddSleepGuardTimeCmd(unsigned char slot, unsigned char minutes)
{
    Guarded([&] { g_clsInterfaceManager.AddSleepGuardTimeCmd(ToIndex(slot), minutes); });
}

void SPP_AddLEDBrightnessCmd(unsigned char slot, unsigned char value)
{
    Guarded([&] { g_clsInterfaceManager.AddLEDBrightnessCmd(ToIndex(slot), value); });
}

void SPP_AddButtonVibrationCmd(unsigned char slot, unsigned char* data, unsigned char len)
{
    Guarded([&] { g_clsInterfaceManager.AddButtonVibrationCmd(ToIndex(slot), data, len); });
}

void SPP_AddButtonSwapCmd(unsigned char slot, unsigned char* data, unsigned char len)
{
    Guarded([&] { g_clsInterfaceManager.AddButtonSwapCmd(ToIndex(slot), data, len); });
}

void SPP_AddCalibrationCmd(unsigned char slot, unsigned char target, unsigned char action)
{
    Guarded([&] { g_clsInterfaceManager.AddCalibrationCmd(ToIndex(slot), target, action); });
}

void SPP_AddUpgradeCmd(unsigned char slot, std::wstring& path)
{
    Guarded([&] { g_clsInterfaceManager.AddUpgradeCmd(ToIndex(slot), path); });
}

unsigned short SPP_GetBattery(unsigned char slot)
{
    return Guarded(static_cast<unsigned short>(0), [&] { return g_clsInterfaceManager.GetBattery(ToIndex(slot)); });
}

const char* SPP_GetVersion(unsigned char slot)
{
    return Guarded(static_cast<const char*>(nullptr),
                   [&] { return g_clsInterfaceManager.GetVersion(ToIndex(slot)); });
}

unsigned char SPP_GetDeviceID(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return g_clsInterfaceManager.GetDeviceID(ToIndex(slot)); });
}

unsigned char SPP_GetFeature(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return g_clsInterfaceManager.GetFeature(ToIndex(slot)); });
}

unsigned char SPP_GetMode(unsigned char slot)
{
    return Guarded(static_cast<unsigned char>(0), [&] { return g_clsInterfaceManager.GetMode(ToIndex(slot)); });
}

unsigned char SPP_GetOptions(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return g_clsInterfaceManager.GetOptions(ToIndex(slot), buf, size); });
}

unsigned char SPP_GetBtnVibration(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return g_clsInterfaceManager.GetBtnVibration(ToIndex(slot), buf, size); });
}

unsigned char SPP_GetBtnSwap(unsigned char slot, unsigned char* buf, unsigned char size)
{
    return Guarded(static_cast<unsigned char>(0),
                   [&] { return g_clsInterfaceManager.GetBtnSwap(ToIndex(slot), buf, size); });
}

XQK_SPP_STATE SPP_GetStatus(unsigned char slot, int* percent)
{
    return Guarded(SPP_STATE_NO_DEVICE, [&] { return g_clsInterfaceManager.GetStatus(ToIndex(slot), percent); });
}

const wchar_t* SPP_GetLastModeErrorName()
{
    return Guarded(static_cast<const wchar_t*>(L""), [&] { return g_clsInterfaceManager.GetLastModeErrorName(); });
}

bool SPP_ClsoeManager()
{
    return Guarded(true, [&] { return g_clsInterfaceManager.CloseManager(); });
}

void SPP_StopTrace()
{
    Guarded([&] { g_clsInterfaceManager.StopTrace(); });
}
