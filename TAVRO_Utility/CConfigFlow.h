#pragma once

#include "CGamepadSettings.h"

// A gamepad's settings around the settings dialog: the blocks the gamepad manager last received
// become one settings value for the dialog, and the value the dialog gives back after Apply goes
// to the gamepad.
class CConfigFlow
{
public:
    explicit CConfigFlow(unsigned char ucSlot) : m_ucSlot(ucSlot) {}

    // The gamepad's settings blocks; a block not received yet stays out.
    CGamepadSettings ReadSettings() const;
    // Sends settings that a dialog ended with Apply. A block that never came from the gamepad is
    // not written back over its own settings.
    void ApplySettings(const CGamepadSettings& settings) const;

private:
    unsigned char m_ucSlot;
};
