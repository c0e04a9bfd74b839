/*
 * Tests CCalibrationCourse alone through FakeDialog, an ICalibrationHost that records every post,
 * status, picture, question and failure against a fake millisecond clock. The gamepad is simulated
 * by queuing an acknowledgement 100 ms after each post. RunUntil runs these acknowledgements and
 * the course's periodic timers in time order, so the expected post times can be worked out
 * exactly. Tests start with OnStart, advance with RunUntil, and between runs call
 * OnCalibrationReply, OnGamepadLeft or OnExit directly to reach a chosen state.
 */
#include "CCalibrationCourse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace {

// One recorded post: the fake-clock time it was made and both message parameters, compared field
// by field so whole traces can be checked with EXPECT_EQ.
struct Post {
    int tMs;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Post& o) const { return tMs == o.tMs && wParam == o.wParam && lParam == o.lParam; }
};

// Lets gtest print a Post in failure output, with wParam in hex so its slot and target bytes stand
// apart.
std::ostream& operator<<(std::ostream& os, const Post& p)
{
    return os << "{t=" << p.tMs << " w=0x" << std::hex << p.wParam << std::dec << " l=" << p.lParam << "}";
}

// A dialog with a fake clock and a scripted gamepad that answers each post 100 ms later.
class FakeDialog : public ICalibrationHost {
public:
    // The course is built with the fake itself as its host, and the slot is set afterwards.
    FakeDialog(int type, unsigned char slot) : course(type, *this) { course.SetSlot(slot); }

    void PostCalibrationCmd(uintptr_t w, intptr_t l) override
    {
        posts.push_back({now, w, l});
        // The key holds the target byte of wParam above the action byte, the same form ignoreSends
        // uses; for W(0, 1) with START it is (1 << 8) | START.
        const int key = static_cast<int>(((w & 0xFF) << 8) | (l & 0xFF));
        // Because of the post-decrement, a stored count of 2 swallows two sends (seen as 2, then
        // 1) and answers the third. Keys never set read 0 through operator[] and are always
        // answered. When gamepadAnswers is false the map is not touched.
        if (gamepadAnswers && ignoreSends[key]-- <= 0)
            pendingAcks.push_back(now + 100);
    }
    // Setting an id again restarts it; its first expiry falls one period after now.
    void SetTimer(int id, int periodMs) override { timers[id] = {periodMs, now + periodMs}; }
    void KillTimer(int id) override { timers.erase(id); }
    void SetStatus(TextId entry) override { statuses.push_back(entry); }
    void SetPicture(int picture) override { pictures.push_back(picture); }
    void SetProgress(int value) override { progress = value; }
    bool AskOkCancel(TextId entry) override
    {
        // The question is recorded before duringQuestion runs, so the hook sees it counted; once
        // the scripted answers run out, every question is answered OK.
        questions.push_back(entry);
        if (duringQuestion)
            duringQuestion();
        if (answers.empty())
            return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowFailure() override { failures.push_back(now); }
    void RequestClose() override { ++closeRequests; }

    // Runs timers and the gamepad's answers in time order up to `until`.
    void RunUntil(int until)
    {
        // Each pass finds the earliest event. Timers are scanned by ascending id, and the first
        // one with the lowest due time is kept.
        for (;;) {
            int next = until + 1;
            int id = 0;
            for (auto& [tid, t] : timers)
                if (t.due < next) { next = t.due; id = tid; }
            bool ack = false;
            // An acknowledgement replaces the chosen timer only when it is strictly earlier, so at
            // equal times the timer runs first; when no timer is due, the earliest acknowledgement
            // is taken.
            for (int due : pendingAcks)
                if (due <= next && (due < next || id == 0)) { next = due; ack = true; }
            if (next > until)
                break;
            now = next;
            if (ack) {
                // Removes one acknowledgement with that time, so two that fall due together are
                // delivered on separate passes.
                pendingAcks.erase(std::find(pendingAcks.begin(), pendingAcks.end(), next));
                course.OnCalibrationReply();
            } else {
                // The due time moves on before OnTimer runs, so a KillTimer or SetTimer made
                // inside OnTimer is what remains; advancing it afterwards would bring back a
                // killed timer.
                timers[id].due += timers[id].period;
                course.OnTimer(id);
            }
            // Stands in for the dialog closing: the first close request becomes a single OnExit,
            // straight after the event that caused it.
            if (closeRequests > 0 && !exited) {
                exited = true;
                course.OnExit();
            }
        }
        // The clock is left at until, so posts made by direct calls afterwards carry that time.
        now = until;
    }

    // Returns the posts from index first onward; first must not be larger than the number of
    // posts.
    std::vector<Post> PostsFrom(size_t first) const { return {posts.begin() + first, posts.end()}; }

    struct Timer { int period; int due; };
    CCalibrationCourse course;
    int now = 0;
    bool gamepadAnswers = true;
    std::map<int, int> ignoreSends;   // (target << 8 | action) -> sends the gamepad does not answer
    // Arrival times of queued acknowledgements, in no order.
    std::vector<int> pendingAcks;
    // Timers by id, each with its period and next due time; KillTimer removes the entry.
    std::map<int, Timer> timers;
    std::vector<Post> posts;
    std::vector<TextId> statuses, questions;
    std::vector<int> pictures, failures;
    std::deque<bool> answers;
    // Runs inside AskOkCancel, so a test can act while a question is open.
    std::function<void()> duringQuestion;
    int progress = -1;
    int closeRequests = 0;
    // Set once OnExit has been delivered, so a later close request does not deliver it again.
    bool exited = false;
};

// Builds the expected wParam with the course's own encoder; the traces show it as slot << 8 |
// target, so W(2, 1) is 0x0201.
uintptr_t W(int slot, int target) { return CCalibrationCourse::MakeWParam(static_cast<unsigned char>(slot), target); }

constexpr int START = CALIB_ACTION_START, END = CALIB_ACTION_END, SAVE = CALIB_ACTION_SAVE,
              DISCARD = CALIB_ACTION_DISCARD;

constexpr TextId STICK_START = TextId::StickCalibrationStart, TRIGGER_START = TextId::TriggerCalibrationStart,
                 SAVE_QUESTION = TextId::SaveCalibrationQuestion, WAIT = TextId::WaitingForGamepad,
                 STICK_STILL = TextId::StickKeepStill, STICK_LEFT = TextId::StickMoveLeft,
                 STICK_RIGHT = TextId::StickMoveRight, STICK_UP = TextId::StickMoveUp,
                 STICK_DOWN = TextId::StickMoveDown, STICK_CIRCLE = TextId::StickMoveCircle,
                 STICK_DONE = TextId::StickCalibrationDone, TRIGGER_STILL = TextId::TriggerKeepStill,
                 TRIGGER_PULL = TextId::TriggerPull, TRIGGER_DONE = TextId::TriggerCalibrationDone;

struct CourseCase {
    const char* name;
    int type;
    int slot;
    bool save;
    std::vector<Post> expected;
};

class CalibrationCourseTest : public ::testing::TestWithParam<CourseCase> {};

// The whole course against a gamepad that answers every step: what is posted, and when.
TEST_P(CalibrationCourseTest, PostsEveryStepInOrderAndCloses)
{
    const CourseCase& c = GetParam();
    FakeDialog dlg(c.type, static_cast<unsigned char>(c.slot));
    // The first answer confirms the start; the second picks SAVE or DISCARD at the end.
    dlg.answers = {true, c.save};
    dlg.course.OnStart();
    EXPECT_TRUE(dlg.course.IsStarted());
    dlg.RunUntil(40000);

    // Traced with 100 ms acknowledgements, START at 0 is answered at 100. The centre show then
    // runs 21 × 200 = 4200 ms, so END goes out at 4300 and the next START at its answer, 4400.
    // That START is answered at 4500 and the round lasts (4 × 21 + 34) × 200 = 23600 ms, so END is
    // at 28100 and SAVE or DISCARD at 28200. For triggers the pull show is also 21 ticks, giving
    // END at 8700 and the last post at 8800.
    EXPECT_EQ(dlg.posts, c.expected);
    EXPECT_EQ(dlg.closeRequests, 1);
    EXPECT_TRUE(dlg.failures.empty());
    EXPECT_TRUE(dlg.timers.empty());
    // Stick types are numbered below the trigger types.
    const bool stick = c.type < CALIB_LEFT_TRIGGER;
    EXPECT_EQ(dlg.questions, (std::vector<TextId>{stick ? STICK_START : TRIGGER_START, SAVE_QUESTION}));
    if (stick) {
        EXPECT_EQ(dlg.pictures, (std::vector<int>{0, 1, 2, 3, 4, 5, 0}));
        EXPECT_EQ(dlg.statuses, (std::vector<TextId>{WAIT, WAIT, STICK_STILL, WAIT, WAIT, WAIT, STICK_LEFT, STICK_RIGHT,
                                                     STICK_UP, STICK_DOWN, STICK_CIRCLE, WAIT, STICK_DONE, WAIT}));
    } else {
        EXPECT_EQ(dlg.pictures, (std::vector<int>{6, 7, 6}));
        EXPECT_EQ(dlg.statuses, (std::vector<TextId>{WAIT, WAIT, TRIGGER_STILL, WAIT, WAIT, WAIT, TRIGGER_PULL, WAIT,
                                                     TRIGGER_DONE, WAIT}));
    }
}

// Centre show 21 ticks of 200 ms; the round is four positions of 21 ticks and the circle of 34.
INSTANTIATE_TEST_SUITE_P(
    Courses, CalibrationCourseTest,
    ::testing::Values(
        CourseCase{"LeftStickSlot2Save", CALIB_LEFT_STICK, 2, true,
                   {{0, W(2, 0), START}, {4300, W(2, 0), END}, {4400, 0x0201, START},
                    {28100, W(2, 1), END}, {28200, W(2, 1), SAVE}}},
        CourseCase{"RightStickSlot0Discard", CALIB_RIGHT_STICK, 0, false,
                   {{0, W(0, 2), START}, {4300, W(0, 2), END}, {4400, W(0, 3), START},
                    {28100, W(0, 3), END}, {28200, W(0, 3), DISCARD}}},
        CourseCase{"LeftTriggerSlot3Save", CALIB_LEFT_TRIGGER, 3, true,
                   {{0, W(3, 4), START}, {4300, W(3, 4), END}, {4400, W(3, 5), START},
                    {8700, W(3, 5), END}, {8800, W(3, 5), SAVE}}},
        CourseCase{"RightTriggerSlot1Discard", CALIB_RIGHT_TRIGGER, 1, false,
                   {{0, W(1, 6), START}, {4300, W(1, 6), END}, {4400, W(1, 7), START},
                    {8700, W(1, 7), END}, {8800, W(1, 7), DISCARD}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalibrationCourse, StartAnsweredWithCancelSendsNothing)
{
    FakeDialog dlg(CALIB_LEFT_STICK, 0);
    // The start question is answered with Cancel.
    dlg.answers = {false};
    dlg.course.OnStart();
    dlg.RunUntil(5000);
    EXPECT_TRUE(dlg.posts.empty());
    EXPECT_EQ(dlg.course.GetState(), 0);
    EXPECT_FALSE(dlg.course.IsStarted());
    EXPECT_TRUE(dlg.timers.empty());
}

TEST(CalibrationCourse, SilentGamepadGetsFiveSendsThenFailureAndDiscard)
{
    for (int type : {CALIB_RIGHT_STICK, CALIB_RIGHT_TRIGGER}) {
        SCOPED_TRACE(type);
        FakeDialog dlg(type, 1);
        dlg.gamepadAnswers = false;
        dlg.course.OnStart();
        dlg.RunUntil(10000);
        std::vector<Post> expected;
        // With no answers, START is repeated every 500 ms, five sends from 0 to 2000. At 2500 the
        // course gives up: it ends the first target (numbered like the type), discards on type + 1
        // and shows the failure.
        for (int t = 0; t <= 2000; t += 500)
            expected.push_back({t, W(1, type), START});
        expected.push_back({2500, W(1, type), END});
        expected.push_back({2500, W(1, type + 1), DISCARD});
        EXPECT_EQ(dlg.posts, expected);
        EXPECT_EQ(dlg.failures, std::vector<int>{2500});
        EXPECT_EQ(dlg.closeRequests, 1);
        EXPECT_TRUE(dlg.timers.empty());
    }
}

// Steps 3 and 7 share one budget: three sends of 3 and two of 7 leave nothing for step 8.
TEST(CalibrationCourse, RoundStepsShareTheBudgetSoSaveStepFailsAtOnce)
{
    FakeDialog dlg(CALIB_LEFT_STICK, 0);
    // Step 3 (START to target 1) goes unanswered twice, so it is sent three times; step 7 (END to
    // target 1) goes unanswered once, so it is sent twice.
    dlg.ignoreSends[(1 << 8) | START] = 2;
    dlg.ignoreSends[(1 << 8) | END] = 1;
    dlg.course.OnStart();
    // answers is empty, so both questions return OK and the course goes on toward saving.
    dlg.RunUntil(40000);

    ASSERT_EQ(dlg.failures.size(), 1u);
    EXPECT_EQ(dlg.questions, (std::vector<TextId>{STICK_START, SAVE_QUESTION}));
    const std::vector<Post> tail = dlg.PostsFrom(dlg.posts.size() - 3);
    EXPECT_EQ(tail[0].wParam, W(0, 1));
    EXPECT_EQ(tail[0].lParam, END);
    EXPECT_EQ(tail[1].lParam, END);   // the second and last send of step 7
    EXPECT_EQ(tail[2].lParam, DISCARD);   // from leaving in state 7, not a save step
    EXPECT_EQ(tail[2].tMs, dlg.failures[0]);
    EXPECT_EQ(dlg.course.GetState(), 7);
}

TEST(CalibrationCourse, WithoutSlotNothingIsPostedAndTheCourseFails)
{
    // With no slot nothing is posted, yet the failure still comes at 2500 ms, as it does for a
    // silent gamepad.
    FakeDialog dlg(CALIB_LEFT_TRIGGER, INVALID_SLOT);
    dlg.course.OnStart();
    dlg.RunUntil(10000);
    EXPECT_TRUE(dlg.posts.empty());
    EXPECT_EQ(dlg.failures, std::vector<int>{2500});
}

// Acknowledgements only count while a sent step waits for one.
TEST(CalibrationCourse, StrayAcknowledgementsAreIgnored)
{
    {   // during the centre show: step 2 still comes after the full show
        FakeDialog dlg(CALIB_LEFT_STICK, 0);
        dlg.course.OnStart();
        // At 1000 ms the centre show (state 2) is running.
        dlg.RunUntil(1000);
        ASSERT_EQ(dlg.course.GetState(), 2);
        dlg.course.OnCalibrationReply();
        dlg.course.OnCalibrationReply();
        // The extra replies do not shorten the show: END still goes out at 4300, which is 100 + 21
        // × 200.
        dlg.RunUntil(4299);
        EXPECT_EQ(dlg.posts.size(), 1u);
        dlg.RunUntil(4300);
        EXPECT_EQ(dlg.posts.back(), (Post{4300, W(0, 0), END}));
    }
    {   // during the left phase of the round: the phase is not restarted
        FakeDialog dlg(CALIB_LEFT_STICK, 0);
        dlg.course.OnStart();
        // At 6000 ms the round has shown left since 4500 (state 3).
        dlg.RunUntil(6000);
        ASSERT_EQ(dlg.course.GetState(), 3);
        const int progress = dlg.course.GetProgress();
        dlg.course.OnCalibrationReply();
        EXPECT_EQ(dlg.course.GetProgress(), progress);
        // 4500 + 21 × 200 = 8700 is when right (state 4) begins, unchanged by the stray reply.
        dlg.RunUntil(8700);
        EXPECT_EQ(dlg.course.GetState(), 4);
    }
    {   // a duplicate right after the first answer does not skip a step
        FakeDialog dlg(CALIB_LEFT_TRIGGER, 0);
        dlg.course.OnStart();
        // Replies are delivered at once, with no RunUntil: the first moves the course to 102, and
        // the second finds no sent step waiting.
        dlg.course.OnCalibrationReply();
        dlg.course.OnCalibrationReply();
        EXPECT_EQ(dlg.course.GetState(), 102);
        EXPECT_EQ(dlg.posts.size(), 1u);
    }
    {   // a duplicate arriving while the save question is open asks nothing twice
        FakeDialog dlg(CALIB_RIGHT_STICK, 0);
        dlg.duringQuestion = [&] {
            // Two recorded questions mark the save question, because AskOkCancel records each
            // question before calling this hook.
            if (dlg.questions.size() == 2)
                dlg.course.OnCalibrationReply();
        };
        dlg.course.OnStart();
        dlg.RunUntil(40000);
        EXPECT_EQ(dlg.questions.size(), 2u);
        EXPECT_EQ(dlg.posts.size(), 5u);
        EXPECT_EQ(dlg.posts.back().lParam, SAVE);
        EXPECT_EQ(dlg.closeRequests, 1);
    }
}

// Once the gamepad has gone, whatever the course still had to send (retries, the next step, the
// save step, the end and discard of leaving) would reach the gamepad that takes the slot.
TEST(CalibrationCourse, AGamepadThatLeavesGetsNothingMoreAndTheUserIsTold)
{
    struct Case { const char* name; int type; int atMs; bool duringSaveQuestion; };
    // The times fall inside each phase: 50 comes before the first answer at 100, the centre show
    // runs from 100 to 4300, and the trigger pull show runs from 4500 to 8700.
    for (const Case& c : {Case{"waiting for step 1", CALIB_LEFT_STICK, 50, false},
                          Case{"centre show", CALIB_LEFT_STICK, 1000, false},
                          Case{"round", CALIB_RIGHT_STICK, 10000, false},
                          Case{"pull show", CALIB_RIGHT_TRIGGER, 6000, false},
                          Case{"save question", CALIB_LEFT_STICK, 0, true}}) {
        SCOPED_TRACE(c.name);
        FakeDialog dlg(c.type, 1);
        size_t before = 0;
        int leftAt = -1;
        // In the save-question case the leave happens from inside AskOkCancel, while the question
        // is still open.
        if (c.duringSaveQuestion)
            dlg.duringQuestion = [&] {
                if (dlg.questions.size() == 2) {
                    before = dlg.posts.size();
                    leftAt = dlg.now;
                    dlg.course.OnGamepadLeft();
                }
            };
        dlg.course.OnStart();
        // Acknowledgements already queued in the fake still arrive during the next run; the test
        // checks that they cause no posts.
        dlg.RunUntil(c.atMs);
        if (!c.duringSaveQuestion) {
            before = dlg.posts.size();
            leftAt = dlg.now;
            dlg.course.OnGamepadLeft();
        }
        dlg.RunUntil(40000);
        // The dialog leaves (OnExit) on its close request.
        if (dlg.closeRequests > 0 && !dlg.exited) {
            dlg.exited = true;
            dlg.course.OnExit();
        }
        // A late reply after leaving must not post either.
        dlg.course.OnCalibrationReply();
        ASSERT_GE(leftAt, 0);
        // The streamed part is evaluated only when the check fails, that is, when the list is not
        // empty, and it shows the first unwanted post.
        EXPECT_TRUE(dlg.PostsFrom(before).empty()) << dlg.PostsFrom(before)[0];
        // The failure is reported once, at the moment of leaving.
        EXPECT_EQ(dlg.failures, std::vector<int>{leftAt});
        EXPECT_EQ(dlg.closeRequests, 1);
        EXPECT_TRUE(dlg.timers.empty());
    }
    {   // after the course has closed, a leave tells nobody again and still sends nothing
        FakeDialog dlg(CALIB_LEFT_STICK, 1);
        dlg.course.OnStart();
        // The default OK answers take this course through to a normal save and close.
        dlg.RunUntil(40000);
        ASSERT_EQ(dlg.closeRequests, 1);
        const size_t before = dlg.posts.size();
        dlg.course.OnGamepadLeft();
        dlg.course.OnExit();
        EXPECT_TRUE(dlg.failures.empty());
        EXPECT_EQ(dlg.closeRequests, 1);
        EXPECT_EQ(dlg.posts.size(), before);
    }
}

// One row gives the state reached at atMs and what OnExit must post then; an atMs of -1 means
// OnStart is never called.
struct ExitCase {
    const char* name;
    int type;
    int atMs;           // time of leaving, with a gamepad answering after 100 ms
    int state;          // state the course is in then
    std::vector<int> actions;   // (target offset << 8 | action) posted by leaving
};

class CalibrationExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CalibrationExitTest, LeavingPostsWhatEndsTheOpenPhase)
{
    const ExitCase& c = GetParam();
    FakeDialog dlg(c.type, 1);
    if (c.atMs >= 0)
        dlg.course.OnStart();
    // A course that was never started is only run to time 0.
    dlg.RunUntil(c.atMs < 0 ? 0 : c.atMs);
    ASSERT_EQ(dlg.course.GetState(), c.state);
    const size_t before = dlg.posts.size();
    dlg.course.OnExit();
    std::vector<Post> expected;
    for (int a : c.actions)
        expected.push_back({dlg.now, W(1, c.type + (a >> 8)), a & 0xFF});
    EXPECT_EQ(dlg.PostsFrom(before), expected);
    EXPECT_TRUE(dlg.timers.empty());
    // Nothing acts after leaving.
    dlg.course.OnCalibrationReply();
    // A timer expiry after leaving must post nothing either.
    dlg.course.OnTimer(TIMER_WAITING_ROUND_SHOW);
    EXPECT_EQ(dlg.posts.size(), before + expected.size());
}

// For example, at 4350 the centre END sent at 4300 is still waiting for its answer at 4400, so
// only the discard remains; at 28250 SAVE has already been sent and leaving posts nothing.
constexpr int kEnd0 = END, kEnd1 = 0x100 | END, kDiscard1 = 0x100 | DISCARD;

INSTANTIATE_TEST_SUITE_P(
    EveryState, CalibrationExitTest,
    ::testing::Values(
        ExitCase{"StickNotStarted", CALIB_LEFT_STICK, -1, 0, {}},
        ExitCase{"StickStartSent", CALIB_LEFT_STICK, 50, 1, {kEnd0, kDiscard1}},
        ExitCase{"StickCentreShow", CALIB_LEFT_STICK, 1000, 2, {kDiscard1}},
        ExitCase{"StickCentreEndSent", CALIB_LEFT_STICK, 4350, 2, {kDiscard1}},
        ExitCase{"StickRoundStartSent", CALIB_LEFT_STICK, 4450, 3, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundLeft", CALIB_LEFT_STICK, 6000, 3, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundRight", CALIB_LEFT_STICK, 10000, 4, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundTop", CALIB_LEFT_STICK, 15000, 5, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundBottom", CALIB_RIGHT_STICK, 20000, 6, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundCircle", CALIB_RIGHT_STICK, 25000, 7, {kEnd1, kDiscard1}},
        ExitCase{"StickRoundEndSent", CALIB_RIGHT_STICK, 28150, 7, {kDiscard1}},
        ExitCase{"StickSaveSent", CALIB_RIGHT_STICK, 28250, 8, {}},
        ExitCase{"TriggerNotStarted", CALIB_LEFT_TRIGGER, -1, 0, {}},
        ExitCase{"TriggerStartSent", CALIB_LEFT_TRIGGER, 50, 101, {kEnd0, kDiscard1}},
        ExitCase{"TriggerRestShow", CALIB_LEFT_TRIGGER, 1000, 102, {kDiscard1}},
        ExitCase{"TriggerRestEndSent", CALIB_LEFT_TRIGGER, 4350, 102, {kDiscard1}},
        ExitCase{"TriggerPullStartSent", CALIB_RIGHT_TRIGGER, 4450, 103, {kEnd1, kDiscard1}},
        ExitCase{"TriggerPullShow", CALIB_RIGHT_TRIGGER, 6000, 104, {kEnd1, kDiscard1}},
        ExitCase{"TriggerPullEndSent", CALIB_RIGHT_TRIGGER, 8750, 104, {kDiscard1}},
        ExitCase{"TriggerSaveSent", CALIB_RIGHT_TRIGGER, 8850, 105, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
