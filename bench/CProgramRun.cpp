/*
 * Launches one child program with a merged environment, sends its standard output through a pipe
 * and its standard error into a file, and ends it on request. Start forks and execs. ReadUntil
 * pulls output into m_strPending and hands complete lines to a predicate. Stop signals, waits and
 * reaps. The destructor calls Stop, so the object's end also ends and reaps its child, and Start
 * on a running object stops the previous child first.
 */
#include "CProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using tavro::platform::CUniqueFd;

extern char** environ;

CProgramRun::~CProgramRun()
{
    Stop();
}

bool CProgramRun::Start(const std::string& strProgram, const std::map<std::string, std::string>& mapEnv,
                        const std::string& strErrorFile, std::string* pError)
{
    auto fail = [&](const std::string& strWhat) {
        // errno is read when fail is called, giving messages such as "fork: " followed by the
        // system's text.
        if (pError != nullptr)
            *pError = strWhat + ": " + std::strerror(errno);
        return false;
    };
    if (m_pid > 0)
        Stop();

    // Everything the child needs is built before the fork.
    std::vector<std::string> vecEnv;
    // Inherited entries whose name mapEnv sets are dropped, so each overridden name appears once:
    // HOME from this process is left out when mapEnv gives HOME. An entry with no '=' is compared
    // whole.
    for (char** pp = environ; *pp != nullptr; ++pp) {
        std::string strEntry = *pp;
        if (mapEnv.count(strEntry.substr(0, strEntry.find('='))) == 0)
            vecEnv.push_back(std::move(strEntry));
    }
    for (const auto& entry : mapEnv)
        vecEnv.push_back(entry.first + "=" + entry.second);
    std::vector<char*> vecEnvp;
    // The pointers point into vecEnv's strings and stay valid while vecEnv is untouched. They are
    // built before the fork because allocating in the child of a threaded process is not
    // async-signal-safe.
    for (std::string& s : vecEnv)
        vecEnvp.push_back(s.data());
    vecEnvp.push_back(nullptr);
    std::string strArg0 = strProgram;
    // execve takes non-const char*, hence the writable copy.
    char* argv[] = {strArg0.data(), nullptr};

    int aiPipe[2];
    // Every descriptor is opened close-on-exec. dup2 clears that flag on its targets, so the new
    // program keeps only standard input, output and error.
    if (::pipe2(aiPipe, O_CLOEXEC) != 0)
        return fail("pipe");
    CUniqueFd fdRead(aiPipe[0]);
    CUniqueFd fdWrite(aiPipe[1]);
    CUniqueFd fdErr(::open(strErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fdErr.Valid())
        return fail("open " + strErrorFile);
    pid_t pid = ::fork();
    if (pid < 0)
        return fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int iNull = ::open("/dev/null", O_RDONLY);
        if (iNull >= 0)
            ::dup2(iNull, STDIN_FILENO);
        ::dup2(fdWrite.Get(), STDOUT_FILENO);
        ::dup2(fdErr.Get(), STDERR_FILENO);
        ::execve(strProgram.c_str(), argv, vecEnvp.data());
        ::_exit(127);
    }
    m_pid = pid;
    // The parent's write end and error-file descriptor close when fdWrite and fdErr leave scope
    // here. Once the child exits, the read end therefore reports end of output rather than
    // blocking.
    m_fdOut = std::move(fdRead);
    // Drops a partial line left over from a previous child.
    m_strPending.clear();
    return true;
}

bool CProgramRun::ReadUntil(const std::function<bool(const std::string&)>& fnLine, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_fdOut.Valid()) {
        size_t uiEnd;
        // Complete lines already buffered are handed out before any new read. A partial line stays
        // in m_strPending for the next call.
        while ((uiEnd = m_strPending.find('\n')) != std::string::npos) {
            std::string strLine = m_strPending.substr(0, uiEnd);
            m_strPending.erase(0, uiEnd + 1);
            if (fnLine(strLine))
                return true;
        }
        // Recomputed on every pass, so reads that were interrupted still respect the original
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd stPoll{m_fdOut.Get(), POLLIN, 0};
        int iReady = ::poll(&stPoll, 1, static_cast<int>(left));
        if (iReady < 0 && errno == EINTR)
            continue;
        if (iReady <= 0)
            return false;
        char acBuffer[4096];
        ssize_t lRead = ::read(m_fdOut.Get(), acBuffer, sizeof acBuffer);
        if (lRead < 0 && errno == EINTR)
            continue;
        // 0 means end of output. Resetting the descriptor ends the loop and makes later calls
        // return false at once, so a last line without a newline never reaches fnLine.
        if (lRead <= 0) {
            m_fdOut.Reset();
            return false;
        }
        m_strPending.append(acBuffer, static_cast<size_t>(lRead));
    }
    return false;
}

long CProgramRun::ResidentKiB() const
{
    if (m_pid <= 0)
        return -1;
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string strLine;
    while (std::getline(status, strLine)) {
        // The line reads like "VmRSS:   12345 kB": strtol skips the blanks and stops at the space
        // before the unit.
        if (strLine.compare(0, 6, "VmRSS:") == 0)
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
    }
    return -1;
}

int CProgramRun::Stop()
{
    int iExit = -1;
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int iStatus = 0;
        bool bReaped = false;
        // 500 polls of 10 ms give the 5 s grace. A waitpid failure other than EINTR also ends the
        // loop.
        for (int i = 0; i < 500 && !bReaped; ++i) {
            pid_t r = ::waitpid(m_pid, &iStatus, WNOHANG);
            bReaped = r == m_pid || (r < 0 && errno != EINTR);
            if (!bReaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The forced path leaves iExit at -1. So does a child killed by a signal: only WIFEXITED
        // yields a status.
        if (!bReaped) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, &iStatus, 0) < 0 && errno == EINTR) {
            }
        } else if (WIFEXITED(iStatus)) {
            iExit = WEXITSTATUS(iStatus);
        }
        // A later Stop, such as the destructor's, then does nothing to the process.
        m_pid = -1;
    }
    m_fdOut.Reset();
    return iExit;
}
