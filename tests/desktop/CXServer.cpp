#include "CXServer.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Where the X server writes the keymap it compiles.
const char kKeymapFolder[] = "/var/lib/xkb";

// The command in a mount namespace of its own where strFolder stands in for the keymap folder. The X
// server compiles its keymap there, at its start and at each reset, into a file named after its
// display number alone: a server of the same number in another namespace overwrites or removes it
// under this one, which then fails to load its keymap and ends.
std::vector<std::string> WithOwnKeymaps(const std::string& strFolder, const std::vector<std::string>& command)
{
    std::vector<std::string> args = {"unshare"};
    if (::geteuid() != 0)
        args.push_back("--map-root-user");
    args.insert(args.end(),
                {"--mount", "sh", "-c", std::string("mount --bind \"$0\" ") + kKeymapFolder + " && exec \"$@\"", strFolder});
    args.insert(args.end(), command.begin(), command.end());
    return args;
}

}  // namespace

CXServer::~CXServer()
{
    m_Process.Signal(SIGTERM);
    m_Process.WaitExit(2s);
}

bool CXServer::Start()
{
    std::error_code error;
    std::filesystem::create_directory(m_Folder / "keymaps", error);
    // Tried on its own first: where no namespace can be had, the server still runs, as before.
    const int iProbe = CChildProcess::Run(WithOwnKeymaps(m_Folder / "keymaps", {"true"}), {}, nullptr);
    if (iProbe != 0)
        m_strNote = "the X server shares the machine's keymap folder: no mount namespace of its own (status " +
                    std::to_string(iProbe) + ")";
    if (!Spawn(iProbe == 0))
        return false;
    m_strDisplay = ":" + m_Process.Output().substr(0, m_Process.Output().find('\n'));
    return true;
}

bool CXServer::Spawn(bool bOwnKeymaps)
{
    // No reset when the last client leaves: each reset compiles the keymap anew, and a test's own
    // clients come and go.
    const std::vector<std::string> server = {"Xvfb", "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                                             "-screen", "0", "1280x1024x24"};
    if (!m_Process.StartLoggingErrors(bOwnKeymaps ? WithOwnKeymaps(m_Folder / "keymaps", server) : server, {},
                                      m_Folder / "Xvfb.log"))
        return false;
    // The server picks a free display itself and writes its number to the descriptor it is given.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (m_Process.Output().find('\n') == std::string::npos && m_Process.IsRunning() &&
           std::chrono::steady_clock::now() < deadline)
        m_Process.WaitForOutput("\n", 100ms);
    return m_Process.Output().find('\n') != std::string::npos;
}

std::string CXServer::Log() const
{
    const std::string strText = FileTail(m_Folder / "Xvfb.log");
    return m_strNote.empty() ? strText : strText + "\n(" + m_strNote + ")";
}
