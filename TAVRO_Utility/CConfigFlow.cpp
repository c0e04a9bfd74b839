/*
 * Reads a gamepad's options, vibration and swap blocks through the SPP_ functions for one slot
 * into a CGamepadSettings, and sends back only the blocks that settings value marks as loaded.
 */
#include "CConfigFlow.h"

#include "XQK_Gamepad_ctl.h"

#include <cstring>

namespace {

using FunctionCommand = void (*)(unsigned char slot, unsigned char function, unsigned char param);
using TableCommand = void (*)(unsigned char slot, unsigned char* data, unsigned char len);

void SendFunction(unsigned char ucSlot, const CGamepadSettings& settings, int b, FunctionCommand command)
{
    unsigned char ucFunction = 0, ucParam = 0;
    // The function choice is encoded into a function byte and a parameter byte, and the command
    // for that button sends them.
    settings.EncodeFunction(b, &ucFunction, &ucParam);
    command(ucSlot, ucFunction, ucParam);
}

// The command takes its bytes as writable; it gets a copy of the table.
template <std::size_t N>
void SendTable(unsigned char ucSlot, const unsigned char (&table)[N], TableCommand command)
{
    unsigned char aucTable[N];
    // The command gets a copy, so it cannot change the settings' own table.
    std::memcpy(aucTable, table, N);
    command(ucSlot, aucTable, static_cast<unsigned char>(N));
}

}  // namespace

CGamepadSettings CConfigFlow::ReadSettings() const
{
    // Buffers start zeroed, and each block's length is whatever its getter returns.
    unsigned char aucOptions[OPTIONS_READ_SIZE] = {};
    unsigned char aucVibration[20] = {};
    unsigned char aucSwap[20] = {};
    CGamepadSettings settings;
    settings.SetOptions(aucOptions, SPP_GetOptions(m_ucSlot, aucOptions, sizeof aucOptions));
    settings.SetBtnVibration(aucVibration, SPP_GetBtnVibration(m_ucSlot, aucVibration, sizeof aucVibration));
    settings.SetBtnSwap(aucSwap, SPP_GetBtnSwap(m_ucSlot, aucSwap, sizeof aucSwap));
    return settings;
}

void CConfigFlow::ApplySettings(const CGamepadSettings& settings) const
{
    // Both function buttons belong to the options block and go only when it was loaded.
    if (settings.IsOptionsLoaded()) {
        SendFunction(m_ucSlot, settings, 0, SPP_AddOptionCmd);
        SendFunction(m_ucSlot, settings, 1, SPP_AddOption2Cmd);
    }
    for (int i = 0; i < kByteSettingCount; ++i)
        if (settings.IsByteSettingLoaded(i))
            kByteSettings[i].pfnSend(m_ucSlot, settings.GetByteSetting(i));
    if (settings.IsBtnVibrationLoaded())
        SendTable(m_ucSlot, settings.m_aucBtnVibration, SPP_AddButtonVibrationCmd);
    if (settings.IsBtnSwapLoaded())
        SendTable(m_ucSlot, settings.m_aucBtnSwap, SPP_AddButtonSwapCmd);
}
