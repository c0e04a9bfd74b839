#pragma once

class CConfigDlg;

// A gamepad's settings around the settings dialog: the blocks the gamepad manager last received
// go into the dialog before it runs, and after Apply the dialog's values go back to the gamepad.
class CConfigFlow
{
public:
    explicit CConfigFlow(unsigned char ucSlot) : m_ucSlot(ucSlot) {}

    // Copies the gamepad's settings blocks into the dialog; a block not received yet stays out.
    void ReadSettings(CConfigDlg& dlg) const;
    // Sends the values of a dialog that ended with Apply. A block that never came from the gamepad
    // is not written back over its own settings.
    void ApplySettings(const CConfigDlg& dlg) const;

private:
    unsigned char m_ucSlot;
};
