// A program a test starts: its standard output kept, its end awaited, and it killed and
// reaped when the object goes.
#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

class CChildProcess
{
public:
    using Environment = std::map<std::string, std::string>;

    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Runs args[0] (looked up in PATH) with this test's environment and the variables of env on top;
    // standard error is thrown away when bQuiet.
    bool Start(const std::vector<std::string>& args, const Environment& env = {}, bool bQuiet = false);
    // The same with standard error written to the file strErrorFile, to be read after a failure.
    bool StartLoggingErrors(const std::vector<std::string>& args, const Environment& env, const std::string& strErrorFile);
    bool IsRunning();
    // The exit status (128 + signal for a killed process), or nothing when it still runs after timeout.
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    void Signal(int iSignal);
    pid_t Pid() const { return m_pid; }

    // Everything it wrote to its standard output so far.
    const std::string& Output();
    // Waits until its output holds strText.
    bool WaitForOutput(const std::string& strText, std::chrono::milliseconds timeout);

    // Runs a short command to its end (killed after timeout); its standard output goes to *pOut.
    static int Run(const std::vector<std::string>& args, const Environment& env, std::string* pOut,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    // pszErrorFile null: standard error is the test's own.
    bool Spawn(const std::vector<std::string>& args, const Environment& env, const char* pszErrorFile);
    void ReadOutput();

    pid_t m_pid = -1;
    tavro::platform::CUniqueFd m_fdOut;
    tavro::platform::CUniqueFd m_fdPid;   // readable once it has ended
    std::optional<int> m_status;
    std::string m_strOutput;
};
