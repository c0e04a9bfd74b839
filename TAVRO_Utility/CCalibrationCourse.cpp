/*
 * Runs one stick or trigger calibration as a table-driven step machine that talks only to an
 * ICalibrationHost. SendTavroMessage posts a step's action and arms that step's response timer. An
 * acknowledgement stops the timer and either starts a show timer that fills the progress bar or
 * sends the next step. A response timer that fires resends its step until the retry budget runs
 * out. m_uActiveTimers mirrors the host timers so stale timer events are dropped, and m_bClosing
 * and m_bWaitingReply gate every handler. OnExit posts the END and DISCARD commands that match the
 * state reached.
 */
#include "CCalibrationCourse.h"

#include <cstdio>

namespace {

constexpr int kSaveOrDiscard = -1;

// One sendable step: its number (stick 1 to 8, trigger 101 to 105), the kind of course it belongs
// to, the target offset, the action posted and the response timer armed when it is sent.
struct Step {
    int iStep;
    bool bStick;
    int iTargetOffset;   // added to the type
    int iAction;         // kSaveOrDiscard: by the answer to the save question
    int iTimer;
};

// States 4 to 6 have no row because they are display phases of the round and are never sent. Each
// response timer appears in one row only, which lets FindStepOfTimer know which step to resend.
constexpr Step kSteps[] = {
    {1, true, 0, CALIB_ACTION_START, TIMER_WAITING_START_CENTER_RESPONSE},
    {2, true, 0, CALIB_ACTION_END, TIMER_WAITING_CENTER_END_RESPONSE},
    {3, true, 1, CALIB_ACTION_START, TIMER_WAITING_ROUND_START_RESPONSE},
    {7, true, 1, CALIB_ACTION_END, TIMER_WAITING_ROUND_END_RESPONSE},
    {8, true, 1, kSaveOrDiscard, TIMER_WAITING_WRITE_RESPONSE},
    {101, false, 0, CALIB_ACTION_START, TIMER_WAITING_TRIGGER_START_RESPONSE},
    {102, false, 0, CALIB_ACTION_END, TIMER_WAITING_TRIGGER_MIN_END_RESPONSE},
    {103, false, 1, CALIB_ACTION_START, TIMER_WAITING_TRIGGER_MAX_RESPONSE},
    {104, false, 1, CALIB_ACTION_END, TIMER_WAITING_TRIGGER_MAX_END_RESPONSE},
    {105, false, 1, kSaveOrDiscard, TIMER_WAITING_TRIGGER_WRITE_RESPONSE},
};

const Step* FindStep(int iStep, bool bStick)
{
    for (const Step& s : kSteps)
        if (s.iStep == iStep && s.bStick == bStick)
            return &s;
    return nullptr;
}

const Step* FindStepOfTimer(int id)
{
    for (const Step& s : kSteps)
        if (s.iTimer == id)
            return &s;
    return nullptr;
}

const char* TimerName(int id)
{
    switch (id) {
    case TIMER_WAITING_START_CENTER_RESPONSE: return "TIMER_WAITING_START_CENTER_RESPONSE";
    case TIMER_WAITING_START_CENTER_SHOW: return "TIMER_WAITING_START_CENTER_SHOW";
    case TIMER_WAITING_CENTER_END_RESPONSE: return "TIMER_WAITING_CENTER_END_RESPONSE";
    case TIMER_WAITING_ROUND_START_RESPONSE: return "TIMER_WAITING_ROUND_START_RESPONSE";
    case TIMER_WAITING_ROUND_SHOW: return "TIMER_WAITING_ROUND_SHOW";
    case TIMER_WAITING_ROUND_END_RESPONSE: return "TIMER_WAITING_ROUND_END_RESPONSE";
    case TIMER_WAITING_WRITE_RESPONSE: return "TIMER_WAITING_WRITE_RESPONSE";
    case TIMER_WAITING_TRIGGER_START_RESPONSE: return "TIMER_WAITING_TRIGGER_START_RESPONSE";
    case TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW: return "TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW";
    case TIMER_WAITING_TRIGGER_MIN_END_RESPONSE: return "TIMER_WAITING_TRIGGER_MIN_END_RESPONSE";
    case TIMER_WAITING_TRIGGER_MAX_RESPONSE: return "TIMER_WAITING_TRIGGER_MAX_RESPONSE";
    case TIMER_WAITING_TRIGGER_MAX_SHOW: return "TIMER_WAITING_TRIGGER_MAX_SHOW";
    case TIMER_WAITING_TRIGGER_MAX_END_RESPONSE: return "TIMER_WAITING_TRIGGER_MAX_END_RESPONSE";
    case TIMER_WAITING_TRIGGER_WRITE_RESPONSE: return "TIMER_WAITING_TRIGGER_WRITE_RESPONSE";
    default: return "TIMER_UNKNOWN";
    }
}

// Ids 1 to 15 map to bits 1 to 15 and ids 100 to 115 to bits 16 to 31; for example, 104 maps to
// bit 20. Any other id gets 0 and is never counted as running.
uint32_t TimerBit(int id)
{
    if (id >= 1 && id < 16)
        return 1u << id;
    if (id >= 100 && id < 116)
        return 1u << (16 + id - 100);
    return 0;
}

const int kAllTimers[] = {
    TIMER_WAITING_START_CENTER_RESPONSE, TIMER_WAITING_START_CENTER_SHOW,
    TIMER_WAITING_CENTER_END_RESPONSE, TIMER_WAITING_ROUND_START_RESPONSE,
    TIMER_WAITING_ROUND_SHOW, TIMER_WAITING_ROUND_END_RESPONSE, TIMER_WAITING_WRITE_RESPONSE,
    TIMER_WAITING_TRIGGER_START_RESPONSE, TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW,
    TIMER_WAITING_TRIGGER_MIN_END_RESPONSE, TIMER_WAITING_TRIGGER_MAX_RESPONSE,
    TIMER_WAITING_TRIGGER_MAX_SHOW, TIMER_WAITING_TRIGGER_MAX_END_RESPONSE,
    TIMER_WAITING_TRIGGER_WRITE_RESPONSE,
};

// Passes fn, line and three ints to snprintf. Trailing ints that the format does not use are
// ignored, and output longer than 255 characters is cut off.
std::string Format(const char* fmt, const char* fn, int line, int a, int b = 0, int c = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, fn, line, a, b, c);
    return buf;
}

} // namespace

CCalibrationCourse::CCalibrationCourse(int iType, ICalibrationHost& host)
    : m_iType(iType), m_host(host)
{
}

bool CCalibrationCourse::IsTimerRunning(int id) const
{
    const uint32_t bit = TimerBit(id);
    return bit != 0 && (m_uActiveTimers & bit) != 0;
}

void CCalibrationCourse::StartTimer(int id, int periodMs)
{
    // The timer is recorded before the host starts it, since OnTimer acts only on recorded timers.
    m_uActiveTimers |= TimerBit(id);
    m_host.SetTimer(id, periodMs);
}

void CCalibrationCourse::StopTimer(int id)
{
    m_uActiveTimers &= ~TimerBit(id);
    m_host.KillTimer(id);
}

void CCalibrationCourse::StopAllTimers()
{
    for (int id : kAllTimers)
        if (IsTimerRunning(id))
            StopTimer(id);
}

void CCalibrationCourse::Post(int iTarget, int iAction)
{
    // Nothing is posted before SetSlot gives a real slot or after the gamepad has gone. This keeps
    // the host's rule that PostCalibrationCmd sees only real slots.
    if (m_ucSlot == INVALID_SLOT || m_bGamepadGone)
        return;
    // Only the action's low byte is sent. MakeWParam puts the slot in bits 8 to 15 and the target
    // in bits 0 to 7, so slot 2 and target 5 give 0x0205.
    m_host.PostCalibrationCmd(MakeWParam(m_ucSlot, iTarget), static_cast<intptr_t>(iAction & 0xFF));
}

void CCalibrationCourse::Close()
{
    // RequestClose only schedules OnExit, which later stops the timers still running and posts the
    // closing commands.
    m_bClosing = true;
    m_bWaitingReply = false;
    m_host.RequestClose();
}

void CCalibrationCourse::OnStart()
{
    // Ignored once started or closing. m_bClosing is checked again after the question, so a course
    // that closed while it was open does not start.
    if (m_bStarted || m_bClosing)
        return;
    if (!m_host.AskOkCancel(IsStick() ? TextId::StickCalibrationStart : TextId::TriggerCalibrationStart))
        return;
    if (m_bClosing)
        return;
    // The budget counts sends, not steps, and is refilled whenever a new phase begins.
    m_iRetry = kRetryBudget;
    m_host.SetStatus(TextId::WaitingForGamepad);
    SendTavroMessage(IsStick() ? 1 : 101);
    m_bStarted = true;
}

void CCalibrationCourse::SendTavroMessage(int iStep)
{
    // With a budget of 5, five sends succeed and the sixth call, made without a refill, fails and
    // closes.
    if (m_iRetry <= 0) {
        // The state stays that of the failed step, so leaving discards what it opened.
        m_bClosing = true;
        m_bWaitingReply = false;
        m_host.ShowFailure();
        m_host.RequestClose();
        return;
    }
    m_host.Trace(Format("%s:%d: Current type[%d] Step [%d], Next Step[%d]",
                        "CCalibrationDlg::SendTavroMessage", __LINE__, m_iType, m_iState, iStep));
    // m_iState holds the step last sent, which ProcessNextStaus and OnExit switch on.
    m_iState = iStep;
    if (const Step* step = FindStep(iStep, IsStick())) {
        int iAction = step->iAction;
        // Steps 8 and 105 carry the answer to the save question, as either SAVE or DISCARD.
        if (iAction == kSaveOrDiscard)
            iAction = m_bSave ? CALIB_ACTION_SAVE : CALIB_ACTION_DISCARD;
        // The target is m_iType for the first two steps of a course and m_iType + 1 for the
        // others, per iTargetOffset.
        Post(m_iType + step->iTargetOffset, iAction);
        StartTimer(step->iTimer, kResponseMs);
        m_bWaitingReply = true;
    }
    --m_iRetry;
    m_host.SetStatus(TextId::WaitingForGamepad);
}

void CCalibrationCourse::OnCalibrationReply()
{
    ProcessNextStaus();
}

void CCalibrationCourse::ProcessNextStaus()
{
    m_host.Trace(Format("%s:%d: Next Status Type [%d], State[%d]",
                        "CCalibrationDlg::ProcessNextStaus", __LINE__, m_iType, m_iState));
    // A late or repeated acknowledgement must not answer a step that was not sent.
    if (!m_bWaitingReply || m_bClosing)
        return;
    m_bWaitingReply = false;

    // Trigger states are offset by 1000 so their cases cannot collide with stick states; for
    // example, trigger state 103 becomes case 1103.
    switch (IsStick() ? m_iState : m_iState + 1000) {
    case 1:
        StopTimer(TIMER_WAITING_START_CENTER_RESPONSE);
        // The state becomes 2 while the keep-still display is still running, so OnExit treats an
        // exit during that display as state 2.
        m_iState = 2;
        m_iProgress = 0;
        m_host.SetStatus(TextId::StickKeepStill);
        m_host.SetPicture(CALIB_PIC_STICK_REST);
        StartTimer(TIMER_WAITING_START_CENTER_SHOW, kShowMs);
        break;
    case 2:
        StopTimer(TIMER_WAITING_CENTER_END_RESPONSE);
        // Each new phase refills the retry budget.
        m_iRetry = kRetryBudget;
        m_host.SetStatus(TextId::WaitingForGamepad);
        m_host.SetPicture(CALIB_PIC_STICK_LEFT);
        SendTavroMessage(3);
        break;
    case 3:
        // The state stays 3 here; OnRoundTimer walks it through 4 to 7 as each movement's display
        // finishes.
        StopTimer(TIMER_WAITING_ROUND_START_RESPONSE);
        m_iProgress = 0;
        m_host.SetStatus(TextId::StickMoveLeft);
        StartTimer(TIMER_WAITING_ROUND_SHOW, kShowMs);
        break;
    case 7:
        StopTimer(TIMER_WAITING_ROUND_END_RESPONSE);
        m_iProgress = 0;
        m_host.SetStatus(TextId::StickCalibrationDone);
        // The answer is stored for step 8. m_bClosing is checked again because the course may have
        // closed while the question was open.
        m_bSave = m_host.AskOkCancel(TextId::SaveCalibrationQuestion);
        if (!m_bClosing)
            SendTavroMessage(8);
        break;
    case 8:
        StopTimer(TIMER_WAITING_WRITE_RESPONSE);
        Close();
        break;
    case 1101:
        StopTimer(TIMER_WAITING_TRIGGER_START_RESPONSE);
        m_iState = 102;
        m_host.SetPicture(CALIB_PIC_TRIGGER_REST);
        m_iProgress = 0;
        m_host.SetStatus(TextId::TriggerKeepStill);
        StartTimer(TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW, kShowMs);
        break;
    case 1102:
        StopTimer(TIMER_WAITING_TRIGGER_MIN_END_RESPONSE);
        m_iRetry = kRetryBudget;
        m_host.SetStatus(TextId::WaitingForGamepad);
        m_host.SetPicture(CALIB_PIC_TRIGGER_PULLED);
        SendTavroMessage(103);
        break;
    case 1103:
        StopTimer(TIMER_WAITING_TRIGGER_MAX_RESPONSE);
        // Unlike the stick round, the trigger moves to 104 at once. OnExit handles an exit during
        // the pull display through the running TRIGGER_MAX_SHOW timer.
        m_iState = 104;
        m_iProgress = 0;
        m_host.SetStatus(TextId::TriggerPull);
        StartTimer(TIMER_WAITING_TRIGGER_MAX_SHOW, kShowMs);
        break;
    case 1104:
        StopTimer(TIMER_WAITING_TRIGGER_MAX_END_RESPONSE);
        m_host.SetPicture(CALIB_PIC_TRIGGER_REST);
        m_iProgress = 0;
        m_host.SetStatus(TextId::TriggerCalibrationDone);
        m_bSave = m_host.AskOkCancel(TextId::SaveCalibrationQuestion);
        if (!m_bClosing)
            SendTavroMessage(105);
        break;
    case 1105:
        StopTimer(TIMER_WAITING_TRIGGER_WRITE_RESPONSE);
        Close();
        break;
    default:
        break;
    }
}

void CCalibrationCourse::OnTimer(int id)
{
    // Events for timers not recorded as running, whether already stopped or arriving after
    // closing, are dropped.
    if (m_bClosing || !IsTimerRunning(id))
        return;
    switch (id) {
    case TIMER_WAITING_START_CENTER_SHOW:
    case TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW:
    case TIMER_WAITING_TRIGGER_MAX_SHOW:
        OnShowTimer(id);
        return;
    case TIMER_WAITING_ROUND_SHOW:
        OnRoundTimer();
        return;
    default:
        break;
    }
    // Any other running timer is a response timer whose reply did not come. The same step is sent
    // again, which uses one retry.
    if (const Step* step = FindStepOfTimer(id)) {
        TraceTimer(id, "");
        StopTimer(id);
        m_bWaitingReply = false;
        SendTavroMessage(step->iStep);
    }
}

void CCalibrationCourse::TraceTimer(int id, const char* suffix)
{
    char buf[192];
    std::snprintf(buf, sizeof buf, "%s:%d: Recv %s%s State[%d]", "CCalibrationDlg::OnTimer", __LINE__,
                  TimerName(id), suffix, m_iState);
    m_host.Trace(buf);
}

void CCalibrationCourse::OnShowTimer(int id)
{
    // Each 200 ms tick adds 5, so the bar passes 100 on the 21st tick, about 4.2 s after the
    // acknowledgement.
    m_iProgress += 5;
    m_host.SetProgress(m_iProgress);
    if (m_iProgress <= 100)
        return;
    TraceTimer(id, "-100");
    m_iProgress = 0;
    StopTimer(id);
    m_iRetry = kRetryBudget;
    if (id == TIMER_WAITING_START_CENTER_SHOW)
        SendTavroMessage(2);
    else if (id == TIMER_WAITING_TRIGGER_MIN_WAIT_SHOW)
        SendTavroMessage(102);
    else
        SendTavroMessage(104);
}

void CCalibrationCourse::OnRoundTimer()
{
    // States 3 to 6 take 21 ticks each at 5 per tick. State 7, the circle, adds 3 per tick and
    // needs 34 ticks to pass 100.
    if (m_iState >= 3 && m_iState <= 6)
        m_iProgress += 5;
    else if (m_iState == 7)
        m_iProgress += 3;
    m_host.SetProgress(m_iProgress);
    if (m_iProgress <= 100)
        return;
    TraceTimer(TIMER_WAITING_ROUND_SHOW, "-100");
    m_iProgress = 0;
    StopTimer(TIMER_WAITING_ROUND_SHOW);

    struct Position { int iState; TextId eText; int iNext, iPicture; };
    // Each row holds the state whose display just finished, plus the instruction, picture and
    // state for the next movement.
    static constexpr Position kRound[] = {
        {3, TextId::StickMoveRight, 4, CALIB_PIC_STICK_RIGHT},
        {4, TextId::StickMoveUp, 5, CALIB_PIC_STICK_UP},
        {5, TextId::StickMoveDown, 6, CALIB_PIC_STICK_DOWN},
        {6, TextId::StickMoveCircle, 7, CALIB_PIC_STICK_CIRCLE},
    };
    for (const Position& p : kRound) {
        if (p.iState == m_iState) {
            m_host.SetStatus(p.eText);
            m_iState = p.iNext;
            m_host.SetPicture(p.iPicture);
            StartTimer(TIMER_WAITING_ROUND_SHOW, kShowMs);
            return;
        }
    }
    // When the circle display (state 7) finishes, the end of the round is sent as step 7.
    if (m_iState == 7) {
        m_host.SetPicture(CALIB_PIC_STICK_REST);
        SendTavroMessage(7);
    }
}

void CCalibrationCourse::OnExit()
{
    // Runs only once, although it can be reached both through RequestClose and directly from the
    // dialog.
    if (m_bExited)
        return;
    m_bExited = true;
    m_bClosing = true;
    m_bWaitingReply = false;
    // A measuring phase still showing was started but never ended: end it, then discard.
    const bool bRoundOpen =
        IsTimerRunning(TIMER_WAITING_ROUND_SHOW) || IsTimerRunning(TIMER_WAITING_TRIGGER_MAX_SHOW);
    StopAllTimers();

    const int b = m_iType;
    // If the round or trigger-pull display was still running, the measuring phase on target b+1 is
    // ended before it is discarded.
    if (bRoundOpen) {
        Post(b + 1, CALIB_ACTION_END);
        Post(b + 1, CALIB_ACTION_DISCARD);
        return;
    }
    // State 1 (or 1101) still has the phase on target b open. States 2, 7, 1102 and 1104 only need
    // the discard. States 3 to 6 and 1103 end target b+1 first. Any other state, such as 0 before
    // starting or 8 and 105 after the save step, posts nothing.
    switch (IsStick() ? m_iState : m_iState + 1000) {
    case 1:
    case 1101:
        Post(b, CALIB_ACTION_END);
        Post(b + 1, CALIB_ACTION_DISCARD);
        break;
    case 2:
    case 7:
    case 1102:
    case 1104:
        Post(b + 1, CALIB_ACTION_DISCARD);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
    case 1103:
        Post(b + 1, CALIB_ACTION_END);
        Post(b + 1, CALIB_ACTION_DISCARD);
        break;
    default:
        break;
    }
}

void CCalibrationCourse::OnGamepadLeft()
{
    // m_bGamepadGone is set even when already closing, so Post sends nothing more, including from
    // OnExit.
    if (m_bGamepadGone)
        return;
    m_bGamepadGone = true;
    if (m_bClosing)
        return;
    m_bClosing = true;
    m_bWaitingReply = false;
    StopAllTimers();
    m_host.ShowFailure();
    m_host.RequestClose();
}
