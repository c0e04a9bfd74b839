/*
 * Starts a program with posix_spawnp, with stdin from /dev/null and stdout into a pipe whose
 * nonblocking read end is drained into m_strOutput on every wait, so the child never blocks on a
 * full pipe. WaitExit reaps the child and caches its status in m_status. Once that is set, Signal
 * and the destructor leave the pid alone; a child still unreaped is killed and reaped when the
 * object goes. A process descriptor lets poll wake at the child's end.
 */
#include "CChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using tavro::platform::CUniqueFd;

extern char** environ;

namespace {

// Parent entries whose name (the text before the first '=') is a key of env are dropped and env's
// pairs appended, so env wins: PATH=/bin with env {PATH: /x} yields only PATH=/x.
std::vector<std::string> MergedEnvironment(const CChildProcess::Environment& env)
{
    std::vector<std::string> merged;
    for (char** pp = environ; *pp; ++pp) {
        const std::string strEntry = *pp;
        if (env.count(strEntry.substr(0, strEntry.find('='))) == 0)
            merged.push_back(strEntry);
    }
    for (const auto& [strName, strValue] : env)
        merged.push_back(strName + "=" + strValue);
    return merged;
}

// The pointers point into the strings' buffers, so the strings must outlive them unchanged; the
// trailing null ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A process killed by SIGKILL (9) reports 128 + 9 = 137, as shells do.
int StatusCode(int iStatus) { return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 128 + WTERMSIG(iStatus); }

}  // namespace

CChildProcess::~CChildProcess()
{
    // This runs only for a child that was started and not yet reaped; retrying on EINTR keeps a
    // zombie from staying behind.
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        int iStatus = 0;
        while (::waitpid(m_pid, &iStatus, 0) < 0 && errno == EINTR) {
        }
    }
}

bool CChildProcess::Start(const std::vector<std::string>& args, const Environment& env, bool bQuiet)
{
    return Spawn(args, env, bQuiet ? "/dev/null" : nullptr);
}

bool CChildProcess::StartLoggingErrors(const std::vector<std::string>& args, const Environment& env,
                                       const std::string& strErrorFile)
{
    return Spawn(args, env, strErrorFile.c_str());
}

bool CChildProcess::Spawn(const std::vector<std::string>& args, const Environment& env, const char* pszErrorFile)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Both ends close on exec, so the write end reaches the child only as its dup2'd stdout. The
    // parent's copy closes on return, so the read end sees end-of-file once the child's stdout
    // closes.
    CUniqueFd readEnd(fds[0]);
    CUniqueFd writeEnd(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.Get(), 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (pszErrorFile)
        posix_spawn_file_actions_addopen(&actions, 2, pszErrorFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The ending signals act as they do for a program started from a terminal, also when the tests
    // run under nohup or as a background job of a script, which would hand their ignoring on.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int iSignal : {SIGINT, SIGHUP, SIGTERM})
        sigaddset(&defaults, iSignal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argStrings = args;
    std::vector<std::string> envStrings = MergedEnvironment(env);
    std::vector<char*> argv = Pointers(argStrings);
    std::vector<char*> envp = Pointers(envStrings);
    // posix_spawnp returns an error number rather than setting errno. Setting m_pid back to -1
    // keeps Signal, WaitExit and the destructor away from it.
    const int rc = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }
    // The read end is kept and made nonblocking, so ReadOutput stops at an empty pipe instead of
    // waiting.
    m_fdOut = std::move(readEnd);
    ::fcntl(m_fdOut.Get(), F_SETFL, O_NONBLOCK);
    // By the system call: the C library's header of this release declares it without C linkage.
    m_fdPid.Reset(static_cast<int>(::syscall(SYS_pidfd_open, m_pid, 0)));
    return true;
}

bool CChildProcess::IsRunning() { return !WaitExit(std::chrono::milliseconds(0)).has_value(); }

std::optional<int> CChildProcess::WaitExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_status && m_pid > 0) {
        ReadOutput();
        int iStatus = 0;
        if (::waitpid(m_pid, &iStatus, WNOHANG) == m_pid) {
            m_status = StatusCode(iStatus);
            break;
        }
        // Rounding up turns 0.3 ms left into a 1 ms wait rather than 0 and an early end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // Woken by its end or its output; without a process descriptor, a look every few ms.
        pollfd pfds[2] = {{m_fdPid.Get(), POLLIN, 0}, {m_fdOut.Get(), POLLIN, 0}};
        ::poll(pfds, 2, static_cast<int>(m_fdPid.Valid() ? left.count() : std::min<long long>(left.count(), 5)));
    }
    // A last drain picks up what the child wrote just before it ended.
    ReadOutput();
    return m_status;
}

void CChildProcess::Signal(int iSignal)
{
    if (m_pid > 0 && !m_status)
        ::kill(m_pid, iSignal);
}

void CChildProcess::ReadOutput()
{
    char buffer[4096];
    for (;;) {
        // Reading stops when the pipe is empty (n < 0) or closed (n == 0); a descriptor already
        // reset counts as closed without a call.
        const ssize_t n = m_fdOut.Valid() ? ::read(m_fdOut.Get(), buffer, sizeof buffer) : 0;
        // At its end the pipe would wake every wait at once.
        if (n == 0)
            m_fdOut.Reset();
        if (n <= 0)
            break;
        m_strOutput.append(buffer, static_cast<size_t>(n));
    }
}

const std::string& CChildProcess::Output()
{
    ReadOutput();
    return m_strOutput;
}

bool CChildProcess::WaitForOutput(const std::string& strText, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // This checks before the deadline, so text already written returns true even with a zero
    // timeout; each round waits up to 20 ms for more output.
    while (Output().find(strText) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        pollfd pfd{m_fdOut.Get(), POLLIN, 0};
        ::poll(&pfd, 1, 20);
    }
    return true;
}

int CChildProcess::Run(const std::vector<std::string>& args, const Environment& env, std::string* pOut,
                       std::chrono::milliseconds timeout)
{
    // The result is -1 when the start fails or the child outlives timeout. The local object's
    // destructor then kills and reaps the child, and *pOut still gets what it wrote.
    CChildProcess process;
    if (!process.Start(args, env, true))
        return -1;
    const std::optional<int> status = process.WaitExit(timeout);
    if (pOut)
        *pOut = process.Output();
    return status.value_or(-1);
}
