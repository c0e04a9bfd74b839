// What the upgrade dialog shows for the library's upgrade events, free of widgets.
#ifndef TAVRO_CUPGRADEPROGRESS_H
#define TAVRO_CUPGRADEPROGRESS_H

#include "XQK_Gamepad_ctl.h"

class CUpgradeProgress {
public:
    // The status texts the dialog can show, each one of its nine texts.
    enum StatusText {
        STATUS_EMPTY = 0,
        STATUS_READY,
        STATUS_START,
        STATUS_DOWNLOADING,
        STATUS_UPGRADING,
        STATUS_DOWNLOADED,
        STATUS_SUCCESS,
        STATUS_FAIL,
    };

    // The Start button; true when WM_TAVRO_UPGRADE_START is to be posted (first press only).
    bool Start();
    void SetUpgradeState(int iState);
    void SetUpgradePercent(int iPercent);
    // No transfer of this dialog runs or will run (the start was refused, or the gamepad left): the
    // fail text, unless the gamepad already reported success; Exit enabled; later events are
    // another transfer's and change nothing.
    void End();
    // The start was refused: ended, and the bar is empty, since what it showed was another
    // transfer's.
    void Refuse();

    bool IsStarted() const { return m_bStarted; }
    int GetState() const { return m_iState; }
    int GetPercent() const { return m_iPercent; }
    StatusText GetStatus() const { return m_eStatus; }
    bool IsStartEnabled() const { return m_bStartEnabled; }
    bool IsExitEnabled() const { return m_bExitEnabled; }

private:
    bool m_bStarted = false;
    int m_iState = UPGRADE_STATUS_START;
    int m_iPercent = 0;
    StatusText m_eStatus = STATUS_EMPTY;
    bool m_bStartEnabled = true;
    bool m_bExitEnabled = true;
    bool m_bEnded = false;
};

#endif
