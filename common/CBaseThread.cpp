/*
 * Runs a derived class's body on its own std::thread and tracks its life through atomic flags.
 * Start claims the running flag, reaps any earlier thread under the thread mutex and launches
 * ThreadProc. ThreadProc records the worker id, names the thread and calls Execute, which runs
 * InitInstance, Run and ExitInstance, clears the running and stop flags and notifies the
 * callbacks. The finished flag is set last, so an owner polling IsFinished before deleting knows
 * the thread no longer touches the object; an auto-delete thread deletes itself on that path
 * instead and never sets it.
 */
#include "CBaseThread.h"

#include "TimeUtil.h"

#include <pthread.h>

#include <mutex>
#include <system_error>

CBaseThread::CBaseThread(const std::string& strThreadName) : m_strThreadName(strThreadName) {}

CBaseThread::~CBaseThread()
{
    if (!m_clsThread.joinable())
        return;
    // An auto-deleting thread destroys its own object; an owner that skipped the tear-down
    // wait must not hang here either.
    if (m_clsThread.get_id() == std::this_thread::get_id() || !m_bFinished.load())
        m_clsThread.detach();
    else
        m_clsThread.join();
}

bool CBaseThread::Start()
{
    // A thread that has not set its finished flag may still be inside ThreadProc even though its
    // running flag is already false, so a restart is refused until then.
    if (!m_bFinished.load())
        return false;
    bool bExpected = false;
    // The exchange lets only one of two concurrent callers claim the start.
    if (!m_bRunning.compare_exchange_strong(bExpected, true))
        return false;
    std::lock_guard<std::mutex> lock(m_clsThreadMutex);
    // The previous thread has set its finished flag as its last act; reap it.
    if (m_clsThread.joinable() && m_clsThread.get_id() != std::this_thread::get_id())
        m_clsThread.join();
    else if (m_clsThread.joinable())
        m_clsThread.detach();
    m_bFinished.store(false);
    OnStarting();
    try {
        m_clsThread = std::thread(&CBaseThread::ThreadProc, this);
    } catch (const std::system_error&) {
        m_bRunning.store(false);
        m_bFinished.store(true);
        return false;
    }
    return true;
}

void CBaseThread::RequestStop()
{
    m_bStop.store(true);
    OnStopRequested();
}

void CBaseThread::Join()
{
    std::lock_guard<std::mutex> lock(m_clsThreadMutex);
    if (m_clsThread.joinable() && m_clsThread.get_id() != std::this_thread::get_id())
        m_clsThread.join();
}

void CBaseThread::Stop()
{
    int iCountdown = m_iStopWaitCount;
    RequestStop();
    if (IsCurrentThread())
        return;
    // Waits on the running flag, which Execute clears after ExitInstance but before the callbacks
    // and OnThreadExit; IsFinished is the later signal.
    while (IsRunning()) {
        SleepMs(1);
        --iCountdown;
    }
    (void)iCountdown;
}

void CBaseThread::StopAndWait(int iPollMs)
{
    Stop();
    WaitFinished(iPollMs);
}

void CBaseThread::WaitFinished(int iPollMs)
{
    if (IsCurrentThread())
        return;
    while (!IsFinished())
        SleepMs(iPollMs);
}

void CBaseThread::SetSleepTime(uint32_t uiMilliseconds)
{
    m_clsSleepTime = std::chrono::milliseconds(uiMilliseconds);
    m_uiSleepTime.store(uiMilliseconds);
}

void CBaseThread::SleepInterval()
{
    uint32_t ui = m_uiSleepTime.load();
    if (ui != 0)
        SleepMs(static_cast<int>(ui));
}

void CBaseThread::SetCore(void* pCore)
{
    std::unique_lock<std::shared_mutex> lock(m_clsCoreMutex);
    m_pCore = pCore;
}

void* CBaseThread::DetachContext()
{
    void* p = m_pContext;
    m_pContext = nullptr;
    return p;
}

void CBaseThread::ThreadProc(CBaseThread* pThread)
{
    if (pThread == nullptr)
        return;
    pThread->SetFinished(false);
    // The stored id lets IsCurrentThread recognise calls from the thread itself, so Stop and the
    // waits return instead of waiting on their own thread.
    pThread->m_idWorker.store(std::this_thread::get_id());
    // The kernel keeps 15 bytes of a thread name.
    std::string strName = pThread->m_strThreadName.substr(0, 15);
    ::pthread_setname_np(::pthread_self(), strName.c_str());
    pThread->Execute();
    // After delete the object is gone, so the worker id and the finished flag are not touched on
    // this path.
    if (pThread->IsAutoDelete()) {
        delete pThread;
        return;
    }
    pThread->m_idWorker.store(std::thread::id());
    pThread->SetFinished(true);
}

void CBaseThread::Execute()
{
    if (InitInstance()) {
        Run();
        ExitInstance();
    } else if (m_pThreadCallback != nullptr) {
        m_pThreadCallback->OnThreadStartFail(m_strThreadName);
    }
    m_bRunning.store(false);
    m_bStop.store(false);
    if (m_pThreadCallback != nullptr)
        m_pThreadCallback->OnThreadEnd(m_strThreadName);
    if (m_pThreadCallback2 != nullptr)
        m_pThreadCallback2->OnThreadEnd(m_strThreadName);
    OnThreadExit();
}
