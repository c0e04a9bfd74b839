// The program's two trace logs at their edges: the real program, offscreen, with its detail trace
// switched on by a marker beside it.
#include "CChildProcess.h"
#include "CDebugTrace.h"
#include "LoopbackSocket.h"
#include "TempFolder.h"
#include "UniqueFd.h"
#include "padsim/CPadSim.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using tavro::platform::CUniqueFd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBOM = "\xEF\xBB\xBF";
// The program's log and the one its library writes.
const char* const kLogs[] = {"TAVRO", "TAVRO_ctl"};

std::string ReadFrom(const std::string& strPath, long long llOffset)
{
    std::ifstream in(strPath, std::ios::binary);
    in.seekg(llOffset);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long long SizeOf(const std::string& strPath)
{
    struct stat st {};
    return ::stat(strPath.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The log's lines, each as its tag and message: the time stamp between them is cut out.
std::vector<std::string> Messages(const std::string& strLog)
{
    constexpr size_t kTag = 3, kStamp = 17;
    std::vector<std::string> lines;
    size_t pos = strLog.compare(0, kBOM.size(), kBOM) == 0 ? kBOM.size() : 0;
    for (size_t end; (end = strLog.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
        const std::string strLine = strLog.substr(pos, end - pos);
        lines.push_back(strLine.size() < kTag + kStamp ? strLine : strLine.substr(0, kTag) + strLine.substr(kTag + kStamp));
    }
    return lines;
}

// A full log is mostly a hole: a line is looked for in its last part only.
bool TailHas(const std::string& strPath, const std::string& strText)
{
    return ReadFrom(strPath, std::max(0LL, SizeOf(strPath) - 65536)).find(strText) != std::string::npos;
}

class ProgramTraceLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::chmod(m_Runtime.Path().c_str(), 0700);
        // Run from a folder of its own, the program keeps its marker and its "Trace" folder there.
        m_strProgram = m_Program / "TAVRO_Utility";
        std::filesystem::copy_file(TAVRO_UTILITY_EXE, m_strProgram);
        std::ofstream(m_Program / "enabledebugrt.txt");
        ASSERT_EQ(::mkdir(TraceFolder().c_str(), 0755), 0);
        // A loopback port bound but never listening: the update checks are refused at once and
        // say so in the program's log.
        int iPort = 0;
        m_Refusing = BindLoopback(SOCK_STREAM, &iPort);
        ASSERT_TRUE(m_Refusing.Valid());
        m_strRefusingHost = "127.0.0.1:" + std::to_string(iPort);
    }

    std::string TraceFolder() const { return m_Program / "Trace"; }
    std::string LogPath(const std::string& strBase) const { return TraceFolder() + "/" + strBase + "_log.txt"; }
    std::string BackupPath(const std::string& strBase) const { return TraceFolder() + "/" + strBase + "_log_bk.txt"; }

    // A log of llSize bytes that begins with the byte-order mark, the rest a hole.
    static void MakeLog(const std::string& strPath, long long llSize)
    {
        std::ofstream(strPath, std::ios::binary) << kBOM;
        ASSERT_EQ(::truncate(strPath.c_str(), llSize), 0);
    }

    void StartProgram()
    {
        m_pProcess = std::make_unique<CChildProcess>();
        ASSERT_TRUE(m_pProcess->StartLoggingErrors({m_strProgram},
                                                 {{"XDG_RUNTIME_DIR", m_Runtime.Path()},
                                                  {"TAVRO_BT_SIM", m_Sim.Path()},
                                                  {"XDG_DATA_HOME", m_Data.Path()},
                                                  {"TAVRO_OTA_HOST", m_strRefusingHost},
                                                  {"QT_QPA_PLATFORM", "offscreen"}},
                                                 m_Runtime / "stderr.txt"));
    }

    // Ends the program as a logout would; what it printed is written by then.
    void StopProgram()
    {
        m_pProcess->Signal(SIGTERM);
        const auto status = m_pProcess->WaitExit(60s);
        ASSERT_TRUE(status.has_value()) << "the program still runs";
        EXPECT_EQ(*status, 0) << FileTail(m_Runtime / "stderr.txt");
    }

    TempFolder m_Program, m_Runtime, m_Sim, m_Data;
    std::string m_strProgram;
    CUniqueFd m_Refusing;
    std::string m_strRefusingHost;
    std::unique_ptr<CChildProcess> m_pProcess;
};

// A folder stands where each log's backup belongs, so a full log cannot become the backup. Each
// log starts afresh with one line that says why, whether it was full when the program came or
// filled up while it ran; the folders are left as they are.
TEST_F(ProgramTraceLogTest, FullLogsWhoseBackupsCannotBeReplacedStartAfresh)
{
    for (bool bFullAtStart : {true, false}) {
        SCOPED_TRACE(bFullAtStart ? "full at start" : "filled while running");
        std::filesystem::remove_all(TraceFolder());
        ASSERT_EQ(::mkdir(TraceFolder().c_str(), 0755), 0);
        for (const char* pszLog : kLogs) {
            ASSERT_EQ(::mkdir(BackupPath(pszLog).c_str(), 0755), 0);
            std::ofstream(BackupPath(pszLog) + "/kept.txt") << "kept";
            // At the bound the log takes one more record; the one after it finds the log full.
            MakeLog(LogPath(pszLog), bFullAtStart ? TRACE_MAX_FILE_SIZE + 1 : TRACE_MAX_FILE_SIZE);
        }

        StartProgram();
        // The update checks' failures, and the end of the library's first discovery.
        const auto deadline = Clock::now() + 60s;
        while (!(TailHas(LogPath("TAVRO"), "failed: ") && TailHas(LogPath("TAVRO_ctl"), "Find Finished result")) &&
               m_pProcess->IsRunning() && Clock::now() < deadline)
            usleep(20000);
        StopProgram();

        for (const char* pszLog : kLogs) {
            SCOPED_TRACE(pszLog);
            ASSERT_LT(SizeOf(LogPath(pszLog)), 65536) << "the full log kept";
            const std::string strLog = ReadFrom(LogPath(pszLog), 0);
            EXPECT_EQ(strLog.compare(0, kBOM.size(), kBOM), 0);
            const std::vector<std::string> lines = Messages(strLog);
            const std::string strRestart =
                "-E-Log restarted: " + std::string(pszLog) + "_log_bk.txt could not be replaced (Is a directory)";
            ASSERT_GE(lines.size(), 2u) << strLog;
            EXPECT_EQ(lines[0], strRestart);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), strRestart), 1) << strLog;
            struct stat st {};
            ASSERT_EQ(::lstat(BackupPath(pszLog).c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(ReadFrom(BackupPath(pszLog) + "/kept.txt", 0), "kept");
        }
    }
}

// Another process keeps each log's lock for as long as the program runs, so neither log can be
// rotated: both stop at their ceiling, however much the program and its library trace.
TEST_F(ProgramTraceLogTest, LogsWhoseLockIsHeldStopAtTheirCeiling)
{
    // A gamepad for the library's discovery to reach: it traces all the way there.
    padsim::CPadSim pad;
    std::string strError;
    ASSERT_TRUE(pad.Start(m_Sim.Path(), &strError)) << strError;
    // Too little room for any line.
    const long long llFull = TRACE_MAX_LOG_CEILING - 10;
    std::vector<CUniqueFd> locks;
    for (const char* pszLog : kLogs) {
        MakeLog(LogPath(pszLog), llFull);
        locks.emplace_back(::open(LogPath(pszLog).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(::flock(locks.back().Get(), LOCK_EX), 0);
    }

    StartProgram();
    // The program traces its start before its library looks for gamepads.
    EXPECT_TRUE(pad.WaitForConnections(1, 60s)) << "the discovery reached the gamepad";
    StopProgram();

    for (const char* pszLog : kLogs) {
        SCOPED_TRACE(pszLog);
        EXPECT_LE(SizeOf(LogPath(pszLog)), TRACE_MAX_LOG_CEILING);
        EXPECT_EQ(SizeOf(LogPath(pszLog)), llFull) << ReadFrom(LogPath(pszLog), llFull);
        EXPECT_FALSE(PathExists(BackupPath(pszLog))) << "rotated under another process's lock";
    }
}

}  // namespace
