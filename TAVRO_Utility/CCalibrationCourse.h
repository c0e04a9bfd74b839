// Step machine of one stick or trigger calibration, free of widgets so that it can be
// driven by tests with a fake clock. The dialog supplies the host and forwards its events.
#ifndef TAVRO_CCALIBRATIONCOURSE_H
#define TAVRO_CCALIBRATIONCOURSE_H

#include <cstdint>
#include <string>

#include "CTextTable.h"
#include "XQK_Gamepad_ctl.h"

#ifndef INVALID_SLOT
#define INVALID_SLOT 255
#endif

// Timers of the calibration dialog (window timers of the dialog).
enum CalibrationTimer {
    TIMER_WAITING_START_CENTER_RESPONSE = 1,
    TIMER_WAITING_START_CENTER_SHOW = 2,
    TIMER_WAITING_CENTER_END_RESPONSE = 3,
    TIMER_WAITING_ROUND_START_RESPONSE = 4,
    TIMER_WAITING_ROUND_SHOW = 5,
    TIMER_WAITING_ROUND_END_RESPONSE = 6,
    TIMER_WAITING_WRITE_RESPONSE = 9,
    TIMER_WAITING_TRIGGER_START_RESPONSE = 100,
    TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW = 101,
    TIMER_WAITING_TRIGGER_MIN_END_RESPONSE = 102,
    TIMER_WAITING_TRIGGER_MAX_RESPONSE = 103,
    TIMER_WAITING_TRIGGER_MAX_SHOW = 104,
    TIMER_WAITING_TRIGGER_MAX_END_RESPONSE = 105,
    TIMER_WAITING_TRIGGER_WRITE_RESPONSE = 106,
};

// Picture indexes of the calibration dialog.
enum CalibrationPicture {
    CALIB_PIC_STICK_REST = 0,
    CALIB_PIC_STICK_LEFT = 1,
    CALIB_PIC_STICK_RIGHT = 2,
    CALIB_PIC_STICK_UP = 3,
    CALIB_PIC_STICK_DOWN = 4,
    CALIB_PIC_STICK_CIRCLE = 5,
    CALIB_PIC_TRIGGER_REST = 6,
    CALIB_PIC_TRIGGER_PULLED = 7,
    CALIB_PIC_COUNT = 8,
};

// What the course needs from its dialog.
class ICalibrationHost {
public:
    virtual ~ICalibrationHost() = default;
    // WM_TAVRO_CALIBRATION_CMD to the target window; called only for a real slot.
    virtual void PostCalibrationCmd(uintptr_t wParam, intptr_t lParam) = 0;
    virtual void SetTimer(int id, int periodMs) = 0;
    virtual void KillTimer(int id) = 0;
    virtual void SetStatus(TextId eText) = 0;
    virtual void SetPicture(int picture) = 0;
    virtual void SetProgress(int value) = 0;
    // OK/Cancel question titled "Information"; true for OK.
    virtual bool AskOkCancel(TextId eText) = 0;
    // "Fail to receive response from Gamepad!"
    virtual void ShowFailure() = 0;
    // Ends the dialog later, through the same path as Exit (so Exit() follows).
    virtual void RequestClose() = 0;
    virtual void Trace(const std::string& line) {}
};

class CCalibrationCourse {
public:
    static constexpr int kResponseMs = 500;
    static constexpr int kShowMs = 200;
    static constexpr int kRetryBudget = 5;

    CCalibrationCourse(int iType, ICalibrationHost& host);
    CCalibrationCourse(const CCalibrationCourse&) = delete;
    CCalibrationCourse& operator=(const CCalibrationCourse&) = delete;

    void SetSlot(unsigned char ucSlot) { m_ucSlot = ucSlot; }
    bool IsStick() const { return m_iType == CALIB_LEFT_STICK || m_iType == CALIB_RIGHT_STICK; }

    // The Start button: asks first, then sends the first step.
    void OnStart();
    // One acknowledgement from the gamepad; its value is not examined.
    void OnCalibrationReply();
    void OnTimer(int id);
    // The dialog is being left: posts what ends and discards the open phase.
    void OnExit();
    // The gamepad being calibrated has gone: nothing more is posted for it (another gamepad may
    // take its slot); a course still running tells the user and closes.
    void OnGamepadLeft();
    bool IsGamepadGone() const { return m_bGamepadGone; }

    int GetState() const { return m_iState; }
    int GetProgress() const { return m_iProgress; }
    bool IsStarted() const { return m_bStarted; }
    bool IsTimerRunning(int id) const;

    static uintptr_t MakeWParam(unsigned char ucSlot, int iTarget)
    {
        return ((static_cast<uintptr_t>(ucSlot) << 8) & 0xFF00u) | (static_cast<uintptr_t>(iTarget) & 0xFFu);
    }

private:
    void SendTavroMessage(int iStep);
    void ProcessNextStaus();
    void Post(int iTarget, int iAction);
    void StartTimer(int id, int periodMs);
    void StopTimer(int id);
    void StopAllTimers();
    void OnShowTimer(int id);
    void OnRoundTimer();
    void Close();
    void TraceTimer(int id, const char* suffix);

    int m_iType;
    ICalibrationHost& m_host;
    bool m_bSave = false;
    bool m_bStarted = false;
    unsigned char m_ucSlot = INVALID_SLOT;
    int m_iProgress = 0;
    int m_iState = 0;
    int m_iRetry = 0;
    // Set while a sent step's response timer runs; only then does an acknowledgement count.
    bool m_bWaitingReply = false;
    // The course is over (closing or left); nothing but OnExit acts any more.
    bool m_bClosing = false;
    bool m_bExited = false;
    bool m_bGamepadGone = false;
    uint32_t m_uActiveTimers = 0;   // bit per timer, see TimerBit
};

#endif
