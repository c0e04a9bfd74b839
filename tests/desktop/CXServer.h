// An X server of a test's own: Xvfb on a display number free at run time, started so that neither a
// reset nor another server of the same number elsewhere on the machine can end it.
#pragma once

#include "CChildProcess.h"
#include "TempFolder.h"

#include <string>

class CXServer
{
public:
    CXServer() = default;
    ~CXServer();
    CXServer(const CXServer&) = delete;
    CXServer& operator=(const CXServer&) = delete;

    // Starts the server and waits for its display; false when it gave none (Log tells why).
    bool Start();
    // ":N"
    const std::string& Display() const { return m_strDisplay; }
    CChildProcess& Process() { return m_Process; }
    // What it wrote to its standard error, the last part of it, and why it shares the machine's
    // keymap folder where it does.
    std::string Log() const;

private:
    bool Spawn(bool bOwnKeymaps);

    TempFolder m_Folder;   // its output and its compiled keymaps; outlives the process
    CChildProcess m_Process;
    std::string m_strDisplay;
    std::string m_strNote;
};
