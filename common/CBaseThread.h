#pragma once

#include "CThreadCallbackInterface.h"
#include "CTraceInterface.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

// A named worker thread whose body runs the derived class's InitInstance, Run and ExitInstance.
// The owner stops it with Stop, waits until IsFinished and only then deletes it.
class CBaseThread : public CTraceInterface {
public:
    explicit CBaseThread(const std::string& strThreadName);
    ~CBaseThread() override;

    CBaseThread(const CBaseThread&) = delete;
    CBaseThread& operator=(const CBaseThread&) = delete;

    virtual bool InitInstance() { return true; }
    virtual void ExitInstance() {}
    virtual void Run() = 0;
    virtual void OnThreadExit() {}

    // false when a thread of this object is still running, or when none could be created.
    bool Start();
    // Requests the stop and waits until the body has ended; from the thread itself it only requests.
    void Stop();
    // Only requests the stop: for a thread that the ending thread may itself be waiting for.
    void RequestStop();
    // Reaps the thread once its body has finished; nothing from the thread itself.
    void Join();
    // The whole tear-down wait: Stop, then poll IsFinished every iPollMs. On the thread itself
    // it only requests the stop.
    void StopAndWait(int iPollMs = 1);
    // The wait alone, for a thread already told to stop: polls IsFinished every iPollMs. On the
    // thread itself it returns at once.
    void WaitFinished(int iPollMs = 1);
    bool IsCurrentThread() const { return m_idWorker.load() == std::this_thread::get_id(); }

    bool IsRunning() const { return m_bRunning.load(); }
    bool IsStopRequested() const { return m_bStop.load(); }
    bool IsFinished() const { return m_bFinished.load(); }
    void SetFinished(bool bFinished) { m_bFinished.store(bFinished); }
    bool IsAutoDelete() const { return m_bAutoDelete; }
    std::string GetThreadName() const { return m_strThreadName; }
    void SetThreadCallback(CThreadCallbackInterface* pCallback) { m_pThreadCallback = pCallback; }

    void SetSleepTime(uint32_t uiMilliseconds);
    void SleepInterval();
    void SetCore(void* pCore);
    void* DetachContext();

    static void ThreadProc(CBaseThread* pThread);
    void Execute();

protected:
    // Called by Start on the owner's thread once the start is accepted, before the thread exists.
    virtual void OnStarting() {}
    // Called by Stop once the stop flag is set, on the stopping thread: a body that blocks
    // while it has nothing to do wakes here.
    virtual void OnStopRequested() {}

    bool m_bAutoDelete = false;
    void* m_pContext = nullptr;
    std::string m_strThreadName;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStop{false};
    std::atomic<uint32_t> m_uiSleepTime{0};
    std::chrono::milliseconds m_clsSleepTime{0};
    CThreadCallbackInterface* m_pThreadCallback = nullptr;
    CThreadCallbackInterface* m_pThreadCallback2 = nullptr;
    int m_iStopWaitCount = 500;
    // Starts true: a never-started object counts as finished, so the tear-down wait ends.
    std::atomic<bool> m_bFinished{true};
    std::shared_mutex m_clsCoreMutex;
    void* m_pCore = nullptr;

private:
    std::mutex m_clsThreadMutex; // Start's reaping and Join may come from two threads
    std::thread m_clsThread;
    std::atomic<std::thread::id> m_idWorker{};
};
