#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

// A child program with its standard output read line by line; stopped and reaped by its owner.
class CProgramRun {
public:
    CProgramRun() = default;
    ~CProgramRun();
    CProgramRun(const CProgramRun&) = delete;
    CProgramRun& operator=(const CProgramRun&) = delete;

    // The child gets this process's environment with the given variables set over it; its
    // standard error goes to strErrorFile.
    bool Start(const std::string& strProgram, const std::map<std::string, std::string>& mapEnv,
               const std::string& strErrorFile, std::string* pError);
    // Reads output lines until fnLine returns true for one; false on time-out or end of output.
    bool ReadUntil(const std::function<bool(const std::string&)>& fnLine, std::chrono::milliseconds timeout);
    // Resident memory of the running child, in KiB; -1 when it cannot be read.
    long ResidentKiB() const;
    // Asks the child to end (SIGTERM), then forces it after 5 s; reaps it either way. Its exit
    // status when it ended by itself, else -1.
    int Stop();

private:
    pid_t m_pid = -1;
    tavro::platform::CUniqueFd m_fdOut;
    std::string m_strPending;
};
