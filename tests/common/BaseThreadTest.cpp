/*
 * Tests the start, stop and end of a worker thread through CTestThread, a subclass whose hooks
 * record what they saw: the OS thread name read in InitInstance, how often Run and ExitInstance
 * ran, and an optional hold in OnThreadExit. CRecordingCallback collects the end and start-fail
 * reports under a mutex, so the tests can read them from their own thread. IsFinished can turn
 * true only after Stop has returned, so the tests poll for it with WaitFor instead of checking it
 * once.
 */
#include "CBaseThread.h"
#include "TimeUtil.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Waits for a condition with a generous bound, so a loaded machine cannot fail the test.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20))
{
    // The deadline is fixed once before the loop. With the default 20 s and a 1 ms sleep, a
    // predicate that never holds is tried about 20000 times before false comes back.
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CRecordingCallback : public CThreadCallbackInterface {
public:
    void OnThreadEnd(const std::string& strName) override { Add("end:" + strName); }
    void OnThreadStartFail(const std::string& strName) override { Add("fail:" + strName); }
    // Returns a copy taken under the lock, so the caller can compare it while the thread may still
    // be adding events.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void Add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(s);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class CTestThread : public CBaseThread {
public:
    explicit CTestThread(const std::string& name = "worker", bool bInitOk = true)
        : CBaseThread(name), m_bInitOk(bInitOk)
    {
    }
    // Stopping here means the thread has ended before this class's members, which Run and the
    // hooks use, are destroyed.
    ~CTestThread() override { StopAndWait(); }

    bool InitInstance() override
    {
        // The buffer is zeroed, so it stays terminated even if the name call fails.
        char acName[32] = {};
        ::pthread_getname_np(::pthread_self(), acName, sizeof acName);
        m_strOsName = acName;
        // Returning false makes the base skip Run and ExitInstance and report a start failure
        // before the end (see FailedInitReportsStartFail...).
        return m_bInitOk;
    }
    void Run() override
    {
        m_iRuns.fetch_add(1);
        while (!IsStopRequested()) {
            if (m_bStopSelf.load()) {
                // This Stop runs on the thread itself; the flag set after it shows that it
                // returned and did not wait for its own thread to end.
                Stop(); // must not wait for itself
                m_bSelfStopReturned.store(true);
            }
            SleepMs(1);
        }
    }
    void ExitInstance() override { m_iExits.fetch_add(1); }
    // Sets a second receiver, which the failed-init test shows gets only the end report.
    void SetSecondReceiver(CThreadCallbackInterface* p) { m_pThreadCallback2 = p; }
    void OnThreadExit() override
    {
        // Hold the thread in its tail so the test can see Stop return before the end.
        while (m_bHoldExit.load())
            SleepMs(1);
    }

    bool m_bInitOk;
    std::string m_strOsName;
    std::atomic<int> m_iRuns{0};
    std::atomic<int> m_iExits{0};
    std::atomic<bool> m_bStopSelf{false};
    std::atomic<bool> m_bSelfStopReturned{false};
    std::atomic<bool> m_bHoldExit{false};
};

TEST(BaseThread, FreshObjectIsFinishedAndStopReturnsAtOnce)
{
    CTestThread t;
    EXPECT_FALSE(t.IsRunning());
    EXPECT_TRUE(t.IsFinished()) << "the tear-down wait on a never-started object must end";
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
}

TEST(BaseThread, StopRightAfterStartWaitsForTheBody)
{
    CRecordingCallback cb;
    CTestThread t("SPP_TH_42");
    t.SetThreadCallback(&cb);
    ASSERT_TRUE(t.Start());
    EXPECT_TRUE(t.IsRunning()) << "running is set before the thread exists";
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(t.m_iRuns.load(), 1);
    EXPECT_EQ(t.m_iExits.load(), 1);
    ASSERT_TRUE(WaitFor([&] { return t.IsFinished(); }));
    EXPECT_FALSE(t.IsStopRequested()) << "the stop request is cleared at the end";
    EXPECT_EQ(cb.Events(), std::vector<std::string>{"end:SPP_TH_42"});
    EXPECT_EQ(t.m_strOsName, "SPP_TH_42");
}

TEST(BaseThread, OsNameIsCutTo15Bytes)
{
    CTestThread t("SPPInterfaceManger");
    ASSERT_TRUE(t.Start());
    t.StopAndWait();
    // The 18-byte name "SPPInterfaceManger" is cut to its first 15 bytes, "SPPInterfaceMan", while
    // GetThreadName keeps the full name.
    EXPECT_EQ(t.m_strOsName, "SPPInterfaceMan");
    EXPECT_EQ(t.GetThreadName(), "SPPInterfaceManger");
}

TEST(BaseThread, FailedInitReportsStartFailThenEndToFirstReceiverOnly)
{
    CRecordingCallback cb;
    CRecordingCallback cb2;
    CTestThread t("pad", false);
    t.SetThreadCallback(&cb);
    t.SetSecondReceiver(&cb2);
    ASSERT_TRUE(t.Start());
    t.Stop();
    ASSERT_TRUE(WaitFor([&] { return t.IsFinished(); }));
    EXPECT_EQ(t.m_iRuns.load(), 0);
    EXPECT_EQ(t.m_iExits.load(), 0);
    EXPECT_EQ(cb.Events(), (std::vector<std::string>{"fail:pad", "end:pad"}));
    EXPECT_EQ(cb2.Events(), std::vector<std::string>{"end:pad"});
}

TEST(BaseThread, FinishedComesAfterStopReturnsAndSecondStartIsRefusedUntilThen)
{
    CTestThread t;
    // With the hold set, the thread stays in OnThreadExit after Stop returns, so the test can
    // check the states that hold in that window.
    t.m_bHoldExit.store(true);
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Start()) << "a second thread on the same object";
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.IsFinished()) << "the thread is still in its tail";
    EXPECT_FALSE(t.Start()) << "the old thread has not ended yet";
    // Clearing the hold lets the thread leave its tail, after which IsFinished turns true and
    // Start is accepted again.
    t.m_bHoldExit.store(false);
    ASSERT_TRUE(WaitFor([&] { return t.IsFinished(); }));

    // A finished object starts again.
    ASSERT_TRUE(t.Start());
    t.StopAndWait();
    EXPECT_EQ(t.m_iRuns.load(), 2);
}

TEST(BaseThread, StopFromTheThreadItselfDoesNotWaitForItself)
{
    CTestThread t;
    ASSERT_TRUE(t.Start());
    t.m_bStopSelf.store(true);
    ASSERT_TRUE(WaitFor([&] { return t.IsFinished(); }));
    EXPECT_TRUE(t.m_bSelfStopReturned.load());
}

TEST(BaseThread, SleepIntervalOfZeroReturnsAtOnce)
{
    CTestThread t;
    auto start = std::chrono::steady_clock::now();
    // No sleep time has been set yet, so this call should come back at once.
    t.SleepInterval();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    t.SetSleepTime(20);
    start = std::chrono::steady_clock::now();
    t.SleepInterval();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
