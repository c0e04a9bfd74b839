#include "CConfigFlow.h"

#include "CConfigDlg.h"
#include "XQK_Gamepad_ctl.h"

#include <algorithm>
#include <cstddef>

namespace {

using FunctionCommand = void (*)(unsigned char slot, unsigned char function, unsigned char param);
using TableGetter = const unsigned char* (CConfigDlg::*)(unsigned char* pucLen) const;
using TableCommand = void (*)(unsigned char slot, unsigned char* data, unsigned char len);

// A turbo button goes out as FUNC_TURBO with its button mask, which the dialog keeps as the code.
void SendFunction(unsigned char ucSlot, unsigned char ucKind, unsigned char ucCode, unsigned char ucParam,
                  FunctionCommand command)
{
    if (ucKind == OPTION_KIND_TURBO)
        command(ucSlot, FUNC_TURBO, ucCode);
    else
        command(ucSlot, ucCode, ucParam);
}

// The command gets a copy of at most the table's size.
template <std::size_t N>
void SendTable(unsigned char ucSlot, const CConfigDlg& dlg, TableGetter get, TableCommand command)
{
    unsigned char ucLen = 0;
    const unsigned char* pTable = (dlg.*get)(&ucLen);
    unsigned char aucTable[N] = {};
    const auto ucCount = static_cast<unsigned char>(std::min<std::size_t>(ucLen, N));
    std::copy(pTable, pTable + ucCount, aucTable);
    command(ucSlot, aucTable, ucCount);
}

}  // namespace

void CConfigFlow::ReadSettings(CConfigDlg& dlg) const
{
    unsigned char aucOptions[10] = {};
    unsigned char aucVibration[20] = {};
    unsigned char aucSwap[20] = {};
    const unsigned char ucOptions = SPP_GetOptions(m_ucSlot, aucOptions, sizeof aucOptions);
    const unsigned char ucVibration = SPP_GetBtnVibration(m_ucSlot, aucVibration, sizeof aucVibration);
    const unsigned char ucSwap = SPP_GetBtnSwap(m_ucSlot, aucSwap, sizeof aucSwap);
    if (ucOptions > 0)
        dlg.SetOptions(aucOptions, ucOptions);
    if (ucVibration > 0)
        dlg.SetBtnVibration(aucVibration, ucVibration);
    if (ucSwap > 0)
        dlg.SetBtnSwap(aucSwap, ucSwap);
}

void CConfigFlow::ApplySettings(const CConfigDlg& dlg) const
{
    if (dlg.IsOptionsLoaded()) {
        unsigned char ucCode = 0, ucParam = 0;
        const unsigned char ucKind1 = dlg.GetFunction1(&ucCode, &ucParam);
        SendFunction(m_ucSlot, ucKind1, ucCode, ucParam, SPP_AddOptionCmd);
        const unsigned char ucKind2 = dlg.GetFunction2(&ucCode, &ucParam);
        SendFunction(m_ucSlot, ucKind2, ucCode, ucParam, SPP_AddOption2Cmd);
        SPP_AddSleepGuardTimeCmd(m_ucSlot, dlg.GetAutoPowerOff());
    }
    if (dlg.IsLedBrightnessLoaded())
        SPP_AddLEDBrightnessCmd(m_ucSlot, dlg.GetLedBrightness());
    if (dlg.IsBtnVibrationLoaded())
        SendTable<BUTTON_VIBRATION_TABLE_SIZE>(m_ucSlot, dlg, &CConfigDlg::GetBtnVibration, SPP_AddButtonVibrationCmd);
    if (dlg.IsBtnSwapLoaded())
        SendTable<BUTTON_SWAP_TABLE_SIZE>(m_ucSlot, dlg, &CConfigDlg::GetBtnSwap, SPP_AddButtonSwapCmd);
}
