/*
 * Runs a server script under python3 with a fresh certificate in its own temporary folder, and
 * drives it through files there: scenario.json holds the responses and requests.log the requests.
 * Start makes the folder and certificate, spawns the script with stdin on a pipe the object holds
 * and stderr in server.err, then waits for a PORT line on stdout. Stop undoes these steps.
 * SetScenario, RequestLog and ClearRequestLog use the paths Start set.
 */
#include "OtaServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

const char* Python()
{
    // Debian's interpreter is the one whose standard library we know is complete.
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Runs a program to its end with its output thrown away; true on exit status 0.
bool RunQuiet(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This always returns false, so a failing path can return Fail(...) and leave a message when the
// caller asked for one.
bool Fail(std::string* pError, const std::string& strWhat)
{
    if (pError)
        *pError = strWhat;
    return false;
}

} // namespace

bool StartOfferingProgram(OtaServer& server, const std::string& strVersion, std::string* pError)
{
    // strVersion goes into the JSON text as it is, so it must hold no quote or backslash. Only
    // that route gets a body; every other path gets the default 404.
    if (!server.Start(OtaServer::CertKind::Localhost, pError))
        return false;
    if (!server.SetScenario("{\"routes\": {\"/tavro_r7/firmware/2/latest\": {\"body\": {\"url\": "
                            "\"https://www.tavro.example/download/utility\", \"versionName\": \"" + strVersion + "\"}}}, "
                            "\"default\": {\"status\": 404, \"body\": \"none\"}}"))
        return Fail(pError, "could not write the scenario");
    return true;
}

bool WriteTestFile(const std::string& strPath, const std::string& strContent)
{
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out.write(strContent.data(), static_cast<std::streamsize>(strContent.size()));
    // The file is truncated first. A failed open or write leaves the stream failed, so the result
    // is false.
    return static_cast<bool>(out.flush());
}

std::string ReadTestFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream ss;
    // A missing or unreadable file yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

// Returns the entry names without . and .., sorted; a folder that cannot be opened gives an empty
// set.
std::set<std::string> FolderEntries(const std::string& strFolder)
{
    std::set<std::string> names;
    if (DIR* pDir = opendir(strFolder.c_str())) {
        while (dirent* pEntry = readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..")
                names.insert(strName);
        }
        closedir(pDir);
    }
    return names;
}

OtaServer::~OtaServer()
{
    Stop();
}

std::string OtaServer::HostAndPort() const
{
    return Host() + ":" + std::to_string(m_iPort);
}

bool OtaServer::Start(CertKind eCert, std::string* pError)
{
    // Calling Stop first makes a second Start remove the previous server and folder before making
    // new ones.
    Stop();
    // A proxy from the environment must not see loopback traffic.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    // setenv changes this process's environment, so programs started later inherit these settings,
    // including those started through CChildProcess.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    std::string strTemplate = (std::filesystem::temp_directory_path() / "tavro-ota.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer.
    if (!mkdtemp(strTemplate.data()))
        return Fail(pError, "mkdtemp failed");
    m_strFolder = strTemplate;
    m_strCaFile = m_strFolder + "/cert.pem";
    m_strScenario = m_strFolder + "/scenario.json";
    m_strLog = m_strFolder + "/requests.log";
    const std::string strKey = m_strFolder + "/key.pem";

    // The wrong kind names only wrong.example, which matches neither localhost nor 127.0.0.1.
    const std::string strNames = eCert == CertKind::Localhost ? "subjectAltName=DNS:localhost,IP:127.0.0.1"
                                                              : "subjectAltName=DNS:wrong.example";
    const std::string strSubject = eCert == CertKind::Localhost ? "/CN=localhost" : "/CN=wrong.example";
    // This makes a self-signed P-256 certificate with an unencrypted key, valid for two days;
    // because it is its own issuer, the same file serves clients as the CA file.
    if (!RunQuiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-keyout", strKey, "-out", m_strCaFile, "-days", "2", "-subj", strSubject,
                   "-addext", strNames})) {
        Stop();
        return Fail(pError, "openssl could not make the certificate");
    }
    // An empty scenario and an empty log exist before the server starts, so RequestLog begins
    // empty.
    if (!SetScenario("{}") || !WriteTestFile(m_strLog, "")) {
        Stop();
        return Fail(pError, "could not write the scenario");
    }

    int inPipe[2];
    int outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return Fail(pError, "pipe failed");
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return Fail(pError, "pipe failed");
    }
    const std::string strScript = TAVRO_OTA_SERVER_SCRIPT;
    const std::string strErr = m_strFolder + "/server.err";
    std::vector<std::string> args = {Python(), strScript, "--cert", m_strCaFile, "--key", strKey,
                                     "--scenario", m_strScenario, "--log", m_strLog};
    std::vector<char*> argv;
    for (std::string& s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, strErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's pipe ends, so the read below sees end-of-file if the server
    // dies before announcing its port.
    close(inPipe[0]);
    close(outPipe[1]);
    if (rc != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        Stop();
        return Fail(pError, "could not start python3");
    }
    m_pid = pid;
    m_fdStdin = inPipe[1];

    // The server announces its port with one line; a slow machine gets a generous wait.
    std::string strLine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (strLine.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{outPipe[0], POLLIN, 0};
        // Short polls recheck the deadline, and a read of 0 or an error ends the wait early.
        if (poll(&pfd, 1, 200) <= 0)
            continue;
        char buf[128];
        const ssize_t n = read(outPipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        strLine.append(buf, static_cast<size_t>(n));
    }
    close(outPipe[0]);
    // For the line "PORT 40123" followed by a newline, atoi reads from the sixth character and
    // stops at the newline, giving 40123; text that is not a number gives 0.
    if (strLine.rfind("PORT ", 0) != 0) {
        const std::string strWhy = ReadTestFile(strErr);
        Stop();
        return Fail(pError, "server did not start: " + strWhy);
    }
    m_iPort = std::atoi(strLine.c_str() + 5);
    return m_iPort > 0 || Fail(pError, "server reported no port");
}

void OtaServer::Stop()
{
    // Each step checks its own state, so a Stop after a Stop or after a failed Start does nothing
    // more.
    if (m_fdStdin >= 0) {
        close(m_fdStdin);
        m_fdStdin = -1;
    }
    if (m_pid > 0) {
        // This sends SIGTERM and then waits, retrying on EINTR, so the process is reaped before
        // its folder is removed.
        kill(m_pid, SIGTERM);
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    if (!m_strFolder.empty()) {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing out of the destructor.
        std::filesystem::remove_all(m_strFolder, ec);
        m_strFolder.clear();
    }
    m_iPort = 0;
}

bool OtaServer::SetScenario(const std::string& strJson)
{
    // Written beside and renamed, so the server never reads half a scenario.
    const std::string strTemp = m_strScenario + ".new";
    return WriteTestFile(strTemp, strJson) && std::rename(strTemp.c_str(), m_strScenario.c_str()) == 0;
}

std::vector<std::string> OtaServer::RequestLog() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadTestFile(m_strLog));
    // Each non-empty line of the log file becomes one entry.
    for (std::string strLine; std::getline(in, strLine);) {
        if (!strLine.empty())
            lines.push_back(strLine);
    }
    return lines;
}

void OtaServer::ClearRequestLog()
{
    // Truncating the file empties RequestLog; a failed write is ignored.
    WriteTestFile(m_strLog, "");
}
