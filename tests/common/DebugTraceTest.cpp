#include "CDebugTrace.h"
#include "CUtilNet.h"
#include "DebugOutput.h"
#include "FakeClock.h"
#include "LoopbackSocket.h"
#include "StringUtil.h"
#include "TempDir.h"
#include "TempFolder.h"
#include "TimeUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kBOM = "\xEF\xBB\xBF";
const std::string kStamp = "[03-07 10:20:30] ";

// Raw data goes through the printf-checked Print: call it untyped so the compiler does not
// read the bytes as a format.
void PrintRaw(CDebugTrace& trace, uint32_t uiLevel, const void* pData, int n)
{
    void (CDebugTrace::*pfnPrint)(uint32_t, const char*, ...) = &CDebugTrace::Print;
    (trace.*pfnPrint)(uiLevel | TRACE_FLAG_BINARY, static_cast<const char*>(pData), n);
}

class DebugTraceTest : public ::testing::Test {
protected:
    void SetUp() override { m_clock.SetLocal(3, 7); }

    std::unique_ptr<CDebugTrace> Make(const std::string& root, const std::string& sub = "Trace")
    {
        return std::make_unique<CDebugTrace>("TAVRO", root, sub, "TAVRO", "", "0.1.0", &m_clock);
    }
    // At detail level, with datagrams to the port on loopback; empty when it did not start.
    std::unique_ptr<CDebugTrace> StartSendingTo(uint16_t usPort)
    {
        auto trace = Make(m_dir.Path());
        trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
        trace->SetOutputTo(TRACE_OUTPUT_UDP, usPort, "127.0.0.1", nullptr, nullptr);
        if (!trace->Start())
            trace.reset();
        return trace;
    }
    // At detail level, with every record the thread handles also given to CaptureA (the captures
    // cleared first); empty when it did not start.
    std::unique_ptr<CDebugTrace> StartCapturing();
    std::string LogPath() const { return m_dir / "Trace/TAVRO_log.txt"; }
    std::string BackupPath() const { return m_dir / "Trace/TAVRO_log_bk.txt"; }

    TempFolder m_dir;
    CFakeClock m_clock;
};

// ---- What the callbacks and the debugger receive (plain function pointers: static capture) ----
std::mutex g_captureMutex;
std::vector<std::string> g_textA;
std::vector<std::u16string> g_textW;
std::vector<std::string> g_debugView;

void CaptureA(const char* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    // Also check what sits behind the counted bytes: a terminator or the line end.
    g_textA.emplace_back(p, n + 2);
}
void CaptureW(const char16_t* p, uint32_t n)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_textW.emplace_back(p, n);
}
void CaptureDebugView(std::string_view text)
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_debugView.emplace_back(text);
}
void ResetCaptures()
{
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_textA.clear();
    g_textW.clear();
    g_debugView.clear();
}

std::unique_ptr<CDebugTrace> DebugTraceTest::StartCapturing()
{
    ResetCaptures();
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, nullptr);
    if (!trace->Start())
        trace.reset();
    return trace;
}

// A loopback datagram socket on a port of the system's choosing; Port() is 0 when it failed.
class UdpListener {
public:
    UdpListener()
    {
        int iPort = 0;
        m_fd = BindLoopback(SOCK_DGRAM, &iPort);
        timeval tv{20, 0};
        if (m_fd.Valid() && ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0)
            m_usPort = static_cast<uint16_t>(iPort);
    }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    uint16_t Port() const { return m_usPort; }
    // The next datagram; empty when none came within 20 s.
    std::vector<unsigned char> Receive()
    {
        std::vector<unsigned char> buf(70000);
        ssize_t n = ::recv(m_fd.Get(), buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

private:
    tavro::platform::CUniqueFd m_fd;
    uint16_t m_usPort = 0;
};

TEST_F(DebugTraceTest, LogLinesCarryTagStampAndCrLfBehindTheByteOrderMark)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "abc %d", 5);
    trace->PrintW(TRACE_LEVEL_ERROR, L"w\u00e9 %ls %d", L"\u20ac", 7);
    trace->Print(TRACE_LEVEL_CRITICAL, "%s:%d: x", "Func", 12);
    trace->PrintW(TRACE_LEVEL_DETAIL, L"%ls:%d: y", L"FuncW", 13);
    trace->StopAndWait();
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-D-" + kStamp + "abc 5\r\n" + "-E-" + kStamp + "w\xC3\xA9 \xE2\x82\xAC 7\r\n" +
                                       "-C-" + kStamp + "Func:12: x\r\n" + "-T-" + kStamp + "FuncW:13: y\r\n");
}

TEST_F(DebugTraceTest, TraceMacrosPrefixFunctionAndLineAndSkipAnEmptyWriter)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    CDebugTrace* pTrace = trace.get();
    CDebugTrace* pNone = nullptr;
    TRACE_PRINT(pNone, TRACE_LEVEL_ERROR, "never %d", 1);
    TRACE_PRINT(pTrace, TRACE_LEVEL_ERROR, "n=%d", 1);
    TRACE_PRINT(pTrace, TRACE_LEVEL_ERROR, "plain");
    TRACE_PRINTW(pTrace, TRACE_LEVEL_ERROR, L"w=%d", 2);
    std::string log = ReadFile(LogPath());
    std::string fn = __func__;
    EXPECT_NE(log.find(fn + ":"), std::string::npos) << log;
    EXPECT_EQ(log.find("never"), std::string::npos);
    EXPECT_NE(log.find(": n=1\r\n"), std::string::npos);
    EXPECT_NE(log.find(": plain\r\n"), std::string::npos);
    EXPECT_NE(log.find(": w=2\r\n"), std::string::npos);
}

TEST_F(DebugTraceTest, LevelAndCategoryFilter)
{
    struct Case {
        uint32_t uiSetLevel;
        uint32_t uiMessage;
        bool bWide;
        bool bPrinted;
    };
    const Case cases[] = {
        {0, TRACE_LEVEL_CRITICAL, false, true},
        {0, TRACE_LEVEL_ERROR, false, false},
        {1, TRACE_LEVEL_ERROR, false, true},
        {1, TRACE_LEVEL_DEBUG, false, false},
        {1, TRACE_LEVEL_DETAIL, true, false},
        {3, TRACE_LEVEL_DETAIL, true, true},
        // With a mask, a message needs some category bit, whichever.
        {3 | 0x00010000, TRACE_LEVEL_DEBUG, false, false},
        {3 | 0x00010000, TRACE_LEVEL_DEBUG | 0x00200000, false, true},
        {3 | 0x00010000, TRACE_LEVEL_DEBUG | 0x00200000, true, true},
        // Raw data has no wide form.
        {3, TRACE_LEVEL_DEBUG | TRACE_FLAG_BINARY, true, false},
    };
    for (const Case& c : cases) {
        TempFolder dir;
        CDebugTrace trace("TAVRO", dir.Path(), "", "T", "", "1", &m_clock);
        trace.SetTraceLevel(c.uiSetLevel);
        if (c.bWide)
            trace.PrintW(c.uiMessage, L"msg");
        else
            trace.Print(c.uiMessage, "msg");
        bool bPrinted = ReadFile(dir / "T_log.txt").find("msg") != std::string::npos;
        EXPECT_EQ(bPrinted, c.bPrinted) << "level " << std::hex << c.uiSetLevel << " message " << c.uiMessage
                                        << (c.bWide ? " wide" : "");
    }
}

TEST_F(DebugTraceTest, BeforeStartTextGoesStraightToTheFileAndNowhereElse)
{
    ResetCaptures();
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, CaptureW);
    trace->Print(TRACE_LEVEL_ERROR, "early");
    const char raw[] = {1, 2, 3};
    PrintRaw(*trace, TRACE_LEVEL_ERROR, raw, 3);
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-E-" + kStamp + "early\r\n") << "written at once; raw data dropped";
    ASSERT_TRUE(trace->Start());
    trace->StopAndWait();
    std::lock_guard<std::mutex> lock(g_captureMutex);
    EXPECT_TRUE(g_textA.empty());
}

TEST_F(DebugTraceTest, RecordsStillQueuedAtStopAreWrittenInOrder)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_TRUE(trace->Start());
    std::string expected = kBOM;
    for (int i = 0; i < 300; ++i) {
        trace->Print(TRACE_LEVEL_DEBUG, "line %d", i);
        expected += "-D-" + kStamp + "line " + std::to_string(i) + "\r\n";
    }
    trace->StopAndWait();
    EXPECT_EQ(ReadFile(LogPath()), expected);
    // After the thread has ended, prints go to the file directly again.
    trace->Print(TRACE_LEVEL_DEBUG, "after");
    EXPECT_EQ(ReadFile(LogPath()), expected + "-D-" + kStamp + "after\r\n");
}

// On the trace thread: "gate" holds the thread until the stop is requested, so what follows is
// still queued at Stop; "first" then prints once more while that rest is being written.
CDebugTrace* g_pLatePrinter = nullptr;
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}
void GateThenPrintLate(const char* p, uint32_t n)
{
    std::string text(p, n);
    if (g_pLatePrinter == nullptr)
        return;
    if (EndsWith(text, "gate")) {
        for (int i = 0; i < 20000 && !g_pLatePrinter->IsStopRequested(); ++i)
            SleepMs(1);
    }
    if (EndsWith(text, "first"))
        g_pLatePrinter->Print(TRACE_LEVEL_DEBUG, "late");
}

TEST_F(DebugTraceTest, LinePrintedWhileTheRestIsWrittenComesAfterIt)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, GateThenPrintLate, nullptr);
    g_pLatePrinter = trace.get();
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "gate");
    trace->Print(TRACE_LEVEL_DEBUG, "first");
    for (int i = 0; i < 50; ++i)
        trace->Print(TRACE_LEVEL_DEBUG, "more %d", i);
    trace->StopAndWait();
    g_pLatePrinter = nullptr;
    std::string expected = kBOM + "-D-" + kStamp + "gate\r\n" + "-D-" + kStamp + "first\r\n";
    for (int i = 0; i < 50; ++i)
        expected += "-D-" + kStamp + "more " + std::to_string(i) + "\r\n";
    EXPECT_EQ(ReadFile(LogPath()), expected + "-D-" + kStamp + "late\r\n");
}

// ---- Floods ----

std::vector<std::string> LogLines(const std::string& log)
{
    std::vector<std::string> lines;
    size_t pos = log.compare(0, kBOM.size(), kBOM) == 0 ? kBOM.size() : 0;
    for (size_t end; (end = log.find("\r\n", pos)) != std::string::npos; pos = end + 2)
        lines.push_back(log.substr(pos, end - pos));
    return lines;
}

// Polls bHolds for up to 20 s.
template <typename Predicate>
bool WaitUntil(Predicate bHolds)
{
    for (int i = 0; i < 2000; ++i) {
        if (bHolds())
            return true;
        SleepMs(10);
    }
    return false;
}

bool WaitForLogText(const std::string& path, const std::string& text)
{
    return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; });
}

TEST_F(DebugTraceTest, FloodIsHeldToTheQueueBoundAndWhatWasDroppedIsSaid)
{
    using namespace std::chrono;
    auto trace = StartCapturing();
    ASSERT_TRUE(trace);
    constexpr int kPads = 2;
    constexpr int kEvents = 20000;
    std::vector<std::thread> pads;
    for (int t = 0; t < kPads; ++t) {
        pads.emplace_back([&trace, t] {
            for (int i = 0; i < kEvents; ++i)
                trace->Print(TRACE_LEVEL_DETAIL, "pad %d event %d", t, i);
        });
    }
    for (std::thread& pad : pads)
        pad.join();

    // The log stops growing about a queue's worth of lines after the flood, not a flood's worth.
    const auto floodEnd = steady_clock::now();
    auto lastGrowth = floodEnd;
    long long llSize = FileSize(LogPath());
    while (steady_clock::now() - lastGrowth < 700ms && steady_clock::now() - floodEnd < 60s) {
        SleepMs(50);
        if (FileSize(LogPath()) != llSize) {
            llSize = FileSize(LogPath());
            lastGrowth = steady_clock::now();
        }
    }
    EXPECT_LT(duration_cast<milliseconds>(lastGrowth - floodEnd).count(), 6000) << "ms of growth after the flood";
    trace->StopAndWait();

    const std::regex event("-T-\\[03-07 10:20:30\\] pad ([01]) event ([0-9]+)");
    const std::regex dropped("-E-\\[03-07 10:20:30\\] Trace queue full: ([0-9]+) records? dropped");
    const std::vector<std::string> lines = LogLines(ReadFile(LogPath()));
    long long llWritten = 0, llDropped = 0, llReports = 0;
    std::map<int, int> lastEvent = {{0, -1}, {1, -1}};
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, event)) {
            ++llWritten;
            const int iPad = std::stoi(m[1]);
            const int iEvent = std::stoi(m[2]);
            EXPECT_GT(iEvent, lastEvent[iPad]) << line;
            lastEvent[iPad] = iEvent;
        } else if (std::regex_match(line, m, dropped)) {
            ++llReports;
            llDropped += std::stoll(m[1]);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(llWritten + llDropped, kPads * kEvents) << "every line is written or counted";
    EXPECT_GT(llDropped, 0);
    EXPECT_LE(llReports, llWritten / 100 + 2) << "one report per gap, not one per lost line";

    std::lock_guard<std::mutex> lock(g_captureMutex);
    ASSERT_EQ(g_textA.size(), lines.size()) << "the callback gets the lines the file gets";
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(g_textA[i].substr(0, g_textA[i].size() - 2), lines[i]);
}

// Holds the trace thread inside the output while the queue fills behind it.
std::mutex g_gateMutex;
std::condition_variable g_gateCond;
bool g_bGateOpen = true;
bool g_bGateEntered = false;

void GatedOutput(const char* p, uint32_t n)
{
    if (std::string_view(p, n).find("hold the writer") == std::string_view::npos)
        return;
    std::unique_lock<std::mutex> lock(g_gateMutex);
    g_bGateEntered = true;
    g_gateCond.notify_all();
    g_gateCond.wait(lock, [] { return g_bGateOpen; });
}

// Closes the gate and queues the record that the trace thread will wait at.
void HoldTheWriter(CDebugTrace& trace, int iRound)
{
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_bGateOpen = false;
        g_bGateEntered = false;
    }
    trace.Print(TRACE_LEVEL_DEBUG, "hold the writer %d", iRound);
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ASSERT_TRUE(g_gateCond.wait_for(lock, std::chrono::seconds(20), [] { return g_bGateEntered; }));
}

void ReleaseTheWriter()
{
    {
        std::lock_guard<std::mutex> lock(g_gateMutex);
        g_bGateOpen = true;
    }
    g_gateCond.notify_all();
}

size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// The byte bound: big records fill the queue up to 1 MiB and the next one is refused; once the
// queue has drained, as many fit again, while the same thread runs on.
TEST_F(DebugTraceTest, QueueHoldsRecordsUpToItsByteBoundAgainAndAgain)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, GatedOutput, nullptr);
    const std::string strBody(60000, 'b');
    // Record header, tag, stamp, "rR nNNNN ", the body, line end and terminator.
    const size_t nRecord = TRACE_RECORD_HEADER_SIZE + 3 + kStamp.size() + 9 + strBody.size() + 3;
    const size_t nFit = TRACE_MAX_QUEUED_BYTES / nRecord;
    ASSERT_LT(nFit, TRACE_MAX_QUEUED_RECORDS) << "the byte bound, not the count, is what fills";
    ASSERT_TRUE(trace->Start());
    for (int iRound = 0; iRound < 2; ++iRound) {
        HoldTheWriter(*trace, iRound);
        for (size_t i = 0; i <= nFit; ++i)
            trace->Print(TRACE_LEVEL_DEBUG, "r%d n%04zu %s", iRound, i, strBody.c_str());
        ReleaseTheWriter();
        // The round's report comes behind its last record.
        std::vector<std::string> lines;
        for (int i = 0; i < 2000 && CountLinesWith(lines, "Trace queue full") <= static_cast<size_t>(iRound); ++i) {
            SleepMs(10);
            lines = LogLines(ReadFile(LogPath()));
        }
        const std::string strTag = "r" + std::to_string(iRound) + " n";
        EXPECT_EQ(CountLinesWith(lines, strTag), nFit)
            << "round " << iRound << ": a queue's worth kept, the one past the bound dropped";
        EXPECT_EQ(CountLinesWith(lines, "Trace queue full: 1 record dropped"), static_cast<size_t>(iRound + 1));
    }
    trace->StopAndWait();
}

// A line printed again behind a gap is not folded into the line before the gap: the repeats
// would be written ahead of the report, and the lines refused between them not counted.
TEST_F(DebugTraceTest, ALineRefusedAfterAGapIsCountedNotFoldedIntoTheLineBeforeIt)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, GatedOutput, nullptr);
    ASSERT_TRUE(trace->Start());
    HoldTheWriter(*trace, 0);
    for (size_t i = 0; i < TRACE_MAX_QUEUED_RECORDS; ++i)
        trace->Print(TRACE_LEVEL_DEBUG, "n%04zu", i);
    trace->Print(TRACE_LEVEL_DEBUG, "refused");
    char acLast[16];
    std::snprintf(acLast, sizeof acLast, "n%04zu", TRACE_MAX_QUEUED_RECORDS - 1);
    trace->Print(TRACE_LEVEL_DEBUG, "%s", acLast);
    ReleaseTheWriter();
    trace->StopAndWait();
    const std::vector<std::string> lines = LogLines(ReadFile(LogPath()));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"-D-" + kStamp + acLast, "-E-" + kStamp + "Trace queue full: 2 records dropped"}));
    EXPECT_EQ(lines.size(), TRACE_MAX_QUEUED_RECORDS + 2) << "the held line, a queue's worth and the report";
}

TEST_F(DebugTraceTest, RepeatedLineIsFoldedIntoOneWithItsCount)
{
    UdpListener rx;
    ASSERT_NE(rx.Port(), 0);
    auto trace = StartSendingTo(rx.Port());
    ASSERT_TRUE(trace);
    const char* const kFull = "ProcessRecvData:670: Receive buffer full without a complete frame [Cmd:0x81]: 256 bytes dropped";
    // Faster than the writer's pace, then slower than it.
    for (int i = 0; i < 3000; ++i)
        trace->Print(TRACE_LEVEL_ERROR, "%s", kFull);
    trace->Print(TRACE_LEVEL_ERROR, "other");
    ASSERT_TRUE(WaitForLogText(LogPath(), "] other\r\n"));
    for (int i = 0; i < 3; ++i) {
        trace->PrintW(TRACE_LEVEL_ERROR, L"w\u00e9");
        SleepMs(20);
    }
    // The stamp may differ; the level may not.
    trace->Print(TRACE_LEVEL_ERROR, "stamp");
    ASSERT_TRUE(WaitForLogText(LogPath(), "] stamp\r\n"));
    m_clock.SetLocal(3, 7, 10, 20, 31);
    trace->Print(TRACE_LEVEL_ERROR, "stamp");
    trace->Print(TRACE_LEVEL_DEBUG, "stamp");
    ASSERT_TRUE(WaitForLogText(LogPath(), "-D-"));
    // A count that keeps waiting is written once its time is up, with no further line.
    trace->Print(TRACE_LEVEL_DEBUG, "tick");
    trace->Print(TRACE_LEVEL_DEBUG, "tick");
    ASSERT_TRUE(WaitForLogText(LogPath(), "tick"));
    SleepMs(300);
    m_clock.SetMonotonic(1000 + TRACE_REPEAT_SECONDS);
    ASSERT_TRUE(WaitForLogText(LogPath(), "tick\r\n-D-[03-07 10:20:31] Last line repeated 1 time\r\n"));
    trace->Print(TRACE_LEVEL_DEBUG, "tick");
    // A line that comes back long after it was written is written again.
    trace->Print(TRACE_LEVEL_DEBUG, "rare");
    ASSERT_TRUE(WaitForLogText(LogPath(), "rare"));
    m_clock.SetMonotonic(1000 + 2 * TRACE_REPEAT_SECONDS);
    trace->Print(TRACE_LEVEL_DEBUG, "rare");
    // A count still waiting at the stop is written.
    trace->Print(TRACE_LEVEL_ERROR, "last");
    trace->Print(TRACE_LEVEL_ERROR, "last");
    trace->StopAndWait();

    const std::string s0 = "[03-07 10:20:30] ";
    const std::string s1 = "[03-07 10:20:31] ";
    const std::vector<std::string> expected = {
        "-E-" + s0 + kFull,
        "-E-" + s0 + "Last line repeated 2999 times",
        "-E-" + s0 + "other",
        "-E-" + s0 + "w\xC3\xA9",
        "-E-" + s0 + "Last line repeated 2 times",
        "-E-" + s0 + "stamp",
        "-E-" + s1 + "Last line repeated 1 time",
        "-D-" + s1 + "stamp",
        "-D-" + s1 + "tick",
        "-D-" + s1 + "Last line repeated 1 time",
        "-D-" + s1 + "tick",
        "-D-" + s1 + "rare",
        "-D-" + s1 + "rare",
        "-E-" + s1 + "last",
        "-E-" + s1 + "Last line repeated 1 time",
    };
    EXPECT_EQ(LogLines(ReadFile(LogPath())), expected);

    // The listener gets the same lines, numbered without a gap.
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::vector<unsigned char> buf = rx.Receive();
        const size_t n = buf.size();
        ASSERT_GT(n, 12u) << "datagram " << i;
        uint64_t seq = 0;
        for (int b = 2; b < 10; ++b)
            seq = seq << 8 | buf[b];
        EXPECT_EQ(seq, i);
        std::string payload;
        if (buf[0] == TRACE_RECORD_WTEXT) {
            std::u16string u16;
            for (size_t b = 12; b + 1 < n; b += 2)
                u16.push_back(static_cast<char16_t>(buf[b] | buf[b + 1] << 8));
            payload = UTF16ToUTF8Lossy(u16.data(), u16.size());
        } else {
            payload.assign(buf.begin() + 12, buf.begin() + n);
        }
        EXPECT_EQ(payload, expected[i]);
    }
}

TEST_F(DebugTraceTest, OversizedLogBecomesTheBackupAtConstruction)
{
    struct Case {
        long long llSize;
        bool bRotated;
    };
    for (Case c : {Case{TRACE_MAX_FILE_SIZE + 1, true}, Case{TRACE_MAX_FILE_SIZE, false}}) {
        TempFolder dir;
        ASSERT_EQ(::mkdir((dir / "Trace").c_str(), 0755), 0);
        std::string log = dir / "Trace/TAVRO_log.txt";
        std::string bk = dir / "Trace/TAVRO_log_bk.txt";
        WriteFile(bk, "old backup");
        WriteFile(log, "x");
        ASSERT_EQ(::truncate(log.c_str(), c.llSize), 0); // sparse
        CDebugTrace trace("TAVRO", dir.Path(), "Trace", "TAVRO", "", "1", &m_clock);
        if (c.bRotated) {
            EXPECT_EQ(FileSize(bk), c.llSize);
            EXPECT_EQ(ReadFile(log), kBOM);
        } else {
            EXPECT_EQ(ReadFile(bk), "old backup");
            EXPECT_EQ(FileSize(log), c.llSize);
        }
    }
}

// A busy log does not wait for the next day: the record after the one that took it past the
// limit starts a fresh log, and the one backup holds the full one.
TEST_F(DebugTraceTest, LogPassingTheLimitRotatesAtTheNextRecordOfTheSameDay)
{
    auto trace = Make(m_dir.Path());
    WriteFile(BackupPath(), "old backup");
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "first");
    trace->StopAndWait();
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE), 0); // sparse
    const std::string line = "-D-" + kStamp + "at the limit\r\n";

    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "at the limit");
    trace->StopAndWait();
    EXPECT_EQ(ReadFile(BackupPath()), "old backup") << "a log of exactly the limit stays the log";
    ASSERT_EQ(FileSize(LogPath()), TRACE_MAX_FILE_SIZE + static_cast<long long>(line.size()));
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "past the limit");
    trace->StopAndWait();
    EXPECT_EQ(FileSize(BackupPath()), TRACE_MAX_FILE_SIZE + static_cast<long long>(line.size()));
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-D-" + kStamp + "past the limit\r\n");
}

// Two writers of one log (both libraries write "TAVRO_ctl"): the second to see it full finds
// it rotated already and opens the fresh log instead of rotating the fresh one away.
TEST_F(DebugTraceTest, ALogRotatedByAnotherWriterIsReopenedNotRotatedAgain)
{
    auto first = Make(m_dir.Path());
    auto second = Make(m_dir.Path());
    for (auto* trace : {first.get(), second.get()})
        trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE + 1), 0);
    ASSERT_TRUE(first->Start());
    first->Print(TRACE_LEVEL_DEBUG, "first writer");
    first->StopAndWait();
    ASSERT_TRUE(second->Start());
    second->Print(TRACE_LEVEL_DEBUG, "second writer");
    second->StopAndWait();
    EXPECT_EQ(FileSize(BackupPath()), TRACE_MAX_FILE_SIZE + 1);
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-D-" + kStamp + "first writer\r\n-D-" + kStamp + "second writer\r\n");
}

// Writers in several processes on one log (two programs with both libraries each): a log is
// rotated once, by one of them, so the backup is always a full log, never another's fresh one.
TEST_F(DebugTraceTest, WritersInSeveralProcessesRotatingOneLogAlwaysLeaveAFullBackup)
{
    constexpr int kWriters = 3;
    constexpr size_t kRotations = 8;
    const std::string strBody(60000, 'r');
    const std::string strStop = m_dir / "stop";
    ASSERT_EQ(::mkdir((m_dir / "Trace").c_str(), 0755), 0);
    std::vector<pid_t> writers;
    for (int iWriter = 0; iWriter < kWriters; ++iWriter) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::alarm(120); // a hung writer fails the test instead of stalling it
            {
                auto trace = Make(m_dir.Path());
                trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
                if (!trace->Start())
                    std::_Exit(2);
                for (int i = 0; !FileExists(strStop); ++i) {
                    trace->Print(TRACE_LEVEL_DEBUG, "writer %d record %d %s", iWriter, i, strBody.c_str());
                    SleepMs(1); // about the writer's pace: most records are written, not shed
                }
                trace->StopAndWait();
            }
            std::_Exit(0);
        }
        writers.push_back(pid);
    }
    // Each backup as it appears: a rename puts a whole file there at once.
    std::vector<std::pair<ino_t, long long>> backups;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t nRunning = writers.size();
    while (nRunning > 0) {
        struct stat st {};
        if (::lstat(BackupPath().c_str(), &st) == 0 && (backups.empty() || backups.back().first != st.st_ino))
            backups.emplace_back(st.st_ino, static_cast<long long>(st.st_size));
        if ((backups.size() >= kRotations || std::chrono::steady_clock::now() > deadline) && !FileExists(strStop))
            WriteFile(strStop, "");
        for (pid_t& pid : writers) {
            int iStatus = 0;
            if (pid > 0 && ::waitpid(pid, &iStatus, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0) << "writer status " << iStatus;
                pid = 0;
                --nRunning;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_GE(backups.size(), kRotations) << "rotations within a minute";
    for (const auto& backup : backups)
        EXPECT_GT(backup.second, TRACE_MAX_FILE_SIZE) << "backup inode " << backup.first;
}

// Another process holding an exclusive lock on the log, as any process that can open it may:
// the lock is held until the test lets it go (or ends).
class CLogLockHolder {
public:
    explicit CLogLockHolder(const std::string& strPath)
    {
        int aiReady[2] = {-1, -1};
        int aiRelease[2] = {-1, -1};
        if (::pipe2(aiReady, O_CLOEXEC) != 0)
            return;
        if (::pipe2(aiRelease, O_CLOEXEC) != 0) {
            ::close(aiReady[0]);
            ::close(aiReady[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only the test's end of the pipe may keep the lock held.
            ::close(aiReady[0]);
            ::close(aiRelease[1]);
            const int fd = ::open(strPath.c_str(), O_RDONLY);
            char c = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'L' : 'F';
            if (::write(aiReady[1], &c, 1) != 1)
                ::_exit(1);
            // Returns once the test has closed its end of the pipe.
            while (::read(aiRelease[0], &c, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(aiReady[1]);
        ::close(aiRelease[0]);
        m_iRelease = aiRelease[1];
        char c = 0;
        m_bHeld = m_pid > 0 && ::read(aiReady[0], &c, 1) == 1 && c == 'L';
        ::close(aiReady[0]);
    }
    ~CLogLockHolder() { Release(); }
    CLogLockHolder(const CLogLockHolder&) = delete;
    CLogLockHolder& operator=(const CLogLockHolder&) = delete;

    bool Held() const { return m_bHeld; }
    void Release()
    {
        if (m_iRelease >= 0)
            ::close(m_iRelease);
        m_iRelease = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        m_bHeld = false;
    }

private:
    pid_t m_pid = -1;
    int m_iRelease = -1;
    bool m_bHeld = false;
};

// A clock on which many seconds pass between any two readings.
class CRushingClock : public CFakeClock {
public:
    int64_t MonotonicSeconds() override { return m_i64Seconds.fetch_add(60); }

private:
    std::atomic<int64_t> m_i64Seconds{1000};
};

// While another process holds the log's lock the log cannot be rotated, but the records keep
// their pace: the writer waits for the lock once, not once per record. Once the lock is let
// go, the next record rotates the log.
TEST_F(DebugTraceTest, ALogLockedByAnotherProcessKeepsRecordsFlowingAndRotatesOnceLetGo)
{
    ASSERT_EQ(::mkdir((m_dir / "Trace").c_str(), 0755), 0);
    WriteFile(LogPath(), kBOM);
    CLogLockHolder holder(LogPath());
    ASSERT_TRUE(holder.Held());
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE + 1), 0); // sparse
    ASSERT_TRUE(trace->Start());

    // A wait of 100 ms per record would take 30 s.
    constexpr int kRecords = 300;
    const auto bound = std::chrono::seconds(15);
    long long llExpected = TRACE_MAX_FILE_SIZE + 1;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRecords; ++i) {
        trace->Print(TRACE_LEVEL_DEBUG, "record %d", i);
        llExpected += static_cast<long long>(("-D-" + kStamp + "record " + std::to_string(i) + "\r\n").size());
    }
    while (FileSize(LogPath()) < llExpected && std::chrono::steady_clock::now() - start < bound)
        SleepMs(10);
    ASSERT_EQ(FileSize(LogPath()), llExpected) << "records written within " << bound.count() << " s";
    EXPECT_FALSE(FileExists(BackupPath())) << "rotated while another process held the lock";

    holder.Release();
    trace->Print(TRACE_LEVEL_DEBUG, "after the lock");
    trace->StopAndWait();
    EXPECT_EQ(FileSize(BackupPath()), llExpected);
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-D-" + kStamp + "after the lock\r\n");
}

// A stop writes out what is queued without waiting for a lock that another process holds,
// even where the time to try the lock again has come at every record.
TEST_F(DebugTraceTest, StoppingAWriterWithAFullQueueNeverWaitsOnALockedLog)
{
    ASSERT_EQ(::mkdir((m_dir / "Trace").c_str(), 0755), 0);
    WriteFile(LogPath(), kBOM);
    CLogLockHolder holder(LogPath());
    ASSERT_TRUE(holder.Held());
    CRushingClock clock;
    clock.SetLocal(3, 7);
    CDebugTrace trace("TAVRO", m_dir.Path(), "Trace", "TAVRO", "", "0.1.0", &clock);
    trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE + 1), 0);
    ASSERT_TRUE(trace.Start());
    // Within the queue's bound, so every one of them is written.
    constexpr int kRecords = 900;
    for (int i = 0; i < kRecords; ++i)
        trace.Print(TRACE_LEVEL_DEBUG, "record %d", i);
    const auto start = std::chrono::steady_clock::now();
    trace.StopAndWait();
    const auto llStopMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Waiting at each record would take 90 s.
    EXPECT_LT(llStopMs, 15000);
    const std::string log = ReadFile(LogPath());
    EXPECT_NE(log.find("-D-" + kStamp + "record " + std::to_string(kRecords - 1) + "\r\n"), std::string::npos);
}

// The bytes of a file from offset on (a full log is mostly a sparse hole).
std::string ReadFrom(const std::string& path, long long llOffset)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(llOffset);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Waits until the callback output has taken n records: each record handled by the thread, whether
// the log took it or not.
bool WaitForCaptured(size_t n)
{
    return WaitUntil([n] {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        return g_textA.size() >= n;
    });
}

// While another process keeps the log's lock, the log takes records up to its ceiling and counts
// the rest, also those printed straight to the file once the thread has stopped. Once the lock is
// let go, the full log becomes the backup and the fresh log says first how many records it lost.
TEST_F(DebugTraceTest, ALogThatCannotBeRotatedStopsAtItsCeilingAndSaysWhatItDropped)
{
    ASSERT_EQ(::mkdir((m_dir / "Trace").c_str(), 0755), 0);
    WriteFile(LogPath(), kBOM);
    CLogLockHolder holder(LogPath());
    ASSERT_TRUE(holder.Held());
    // Room for three of the records below ("-D-", the stamp, "record N", CR LF: 30 bytes each).
    const long long llFull = TRACE_MAX_LOG_CEILING - 100;
    ASSERT_EQ(::truncate(LogPath().c_str(), llFull), 0); // sparse
    auto trace = StartCapturing();
    ASSERT_TRUE(trace);
    constexpr int kRecords = 50;
    for (int i = 0; i < kRecords; ++i) {
        trace->Print(TRACE_LEVEL_DEBUG, "record %d", i);
        // At the thread's pace, so that none is refused by the queue.
        ASSERT_TRUE(WaitForCaptured(i + 1)) << "record " << i << " handled";
    }
    std::string strKept;
    for (int i = 0; i < 3; ++i)
        strKept += "-D-" + kStamp + "record " + std::to_string(i) + "\r\n";
    ASSERT_EQ(FileSize(LogPath()), llFull + static_cast<long long>(strKept.size()))
        << "the log past its ceiling while its lock was held";
    EXPECT_EQ(ReadFrom(LogPath(), llFull), strKept);
    EXPECT_FALSE(FileExists(BackupPath()));
    trace->StopAndWait();
    trace->Print(TRACE_LEVEL_DEBUG, "after the stop");
    EXPECT_EQ(FileSize(LogPath()), llFull + static_cast<long long>(strKept.size()));

    holder.Release();
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "after the lock");
    trace->StopAndWait();
    EXPECT_EQ(FileSize(BackupPath()), llFull + static_cast<long long>(strKept.size()));
    // All but three through the thread, and the one after the stop.
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-E-" + kStamp + "Log full: " + std::to_string(1 + kRecords - 3) +
                                       " records dropped\r\n-D-" + kStamp + "after the lock\r\n");
    // The output lost nothing.
    std::lock_guard<std::mutex> lock(g_captureMutex);
    EXPECT_EQ(g_textA.size(), static_cast<size_t>(kRecords + 1));
}

// A stuck lock holder and a writer that never stops printing: the log stops at its ceiling
// however long the flood lasts.
TEST_F(DebugTraceTest, AFloodIntoALockedLogNeverTakesItPastItsCeiling)
{
    ASSERT_EQ(::mkdir((m_dir / "Trace").c_str(), 0755), 0);
    WriteFile(LogPath(), kBOM);
    CLogLockHolder holder(LogPath());
    ASSERT_TRUE(holder.Held());
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE + 1), 0); // sparse
    auto trace = StartCapturing();
    ASSERT_TRUE(trace);
    // Twice the room between the bound and the ceiling, in records of about 60 KB.
    const std::string strBody(60000, 'f');
    const int kRecords = static_cast<int>(2 * (TRACE_MAX_LOG_CEILING - TRACE_MAX_FILE_SIZE) / 60000);
    for (int i = 0; i < kRecords; ++i) {
        trace->Print(TRACE_LEVEL_DEBUG, "record %d %s", i, strBody.c_str());
        ASSERT_TRUE(WaitForCaptured(i + 1)) << "record " << i << " handled";
    }
    trace->StopAndWait();
    const long long llSize = FileSize(LogPath());
    EXPECT_LE(llSize, TRACE_MAX_LOG_CEILING);
    EXPECT_GT(llSize, TRACE_MAX_LOG_CEILING - 61000) << "records are kept up to the ceiling";
    EXPECT_FALSE(FileExists(BackupPath()));
}

// A folder where the backup belongs (left by a user, or by another program): the full log cannot
// become the backup, so it starts afresh, saying why once, whether it was full when the writer
// came or filled up while it ran, and whichever writer of the log finds it full first.
TEST_F(DebugTraceTest, AFullLogWhoseBackupCannotBeReplacedStartsAfreshSayingWhyOnce)
{
    struct Case {
        const char* pszName;
        const char* pszFile; // the program's log or a library's
        bool bFullAtStart;
    };
    for (Case c : {Case{"full at start", "TAVRO", true}, Case{"filled while running", "TAVRO", false},
                   Case{"library's log", "TAVRO_ctl", true}}) {
        SCOPED_TRACE(c.pszName);
        TempFolder dir;
        const std::string strFile = c.pszFile;
        const std::string log = dir / ("Trace/" + strFile + "_log.txt");
        const std::string bk = dir / ("Trace/" + strFile + "_log_bk.txt");
        ASSERT_EQ(::mkdir((dir / "Trace").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(bk.c_str(), 0755), 0);
        WriteFile(bk + "/kept.txt", "kept");
        WriteFile(log, kBOM);
        ASSERT_EQ(::truncate(log.c_str(), c.bFullAtStart ? TRACE_MAX_FILE_SIZE + 1 : TRACE_MAX_FILE_SIZE), 0);
        const std::string strRestart = "-E-" + kStamp + "Log restarted: " + strFile +
                                       "_log_bk.txt could not be replaced (Is a directory)\r\n";
        // Two writers of one log, as the two libraries are.
        CDebugTrace first("TAVRO", dir.Path(), "Trace", strFile, "", "1", &m_clock);
        CDebugTrace second("TAVRO", dir.Path(), "Trace", strFile, "", "1", &m_clock);
        std::string expected = kBOM;
        if (c.bFullAtStart) {
            expected += strRestart;
            ASSERT_LT(FileSize(log), 1000) << "the full log kept at construction";
            EXPECT_EQ(ReadFile(log), expected);
        }
        for (CDebugTrace* trace : {&first, &second})
            trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
        ASSERT_TRUE(first.Start());
        first.Print(TRACE_LEVEL_DEBUG, "first writer");
        first.StopAndWait();
        if (!c.bFullAtStart) {
            ASSERT_EQ(FileSize(log), TRACE_MAX_FILE_SIZE + static_cast<long long>(("-D-" + kStamp + "first writer\r\n").size()))
                << "a log of the limit takes one more record";
            ASSERT_TRUE(first.Start());
            first.Print(TRACE_LEVEL_DEBUG, "first writer again");
            first.StopAndWait();
            expected += strRestart + "-D-" + kStamp + "first writer again\r\n";
        } else {
            expected += "-D-" + kStamp + "first writer\r\n";
        }
        ASSERT_TRUE(second.Start());
        second.Print(TRACE_LEVEL_DEBUG, "second writer");
        second.StopAndWait();
        expected += "-D-" + kStamp + "second writer\r\n";
        ASSERT_LT(FileSize(log), 1000) << "the full log kept";
        EXPECT_EQ(ReadFile(log), expected);
        struct stat st {};
        ASSERT_EQ(::lstat(bk.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(ReadFile(bk + "/kept.txt"), "kept");
    }
}

TEST_F(DebugTraceTest, LogPassingTheLimitAlsoRotatesAtTheFirstRecordOfANewDay)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "first");
    trace->StopAndWait();
    ASSERT_EQ(::truncate(LogPath().c_str(), TRACE_MAX_FILE_SIZE + 1), 0);

    m_clock.SetLocal(3, 8, 0, 0, 1);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "next day");
    trace->StopAndWait();
    EXPECT_EQ(FileSize(BackupPath()), TRACE_MAX_FILE_SIZE + 1);
    const std::string expected = kBOM + "-D-[03-08 00:00:01] next day\r\n";
    ASSERT_EQ(FileSize(LogPath()), static_cast<long long>(expected.size())) << "a fresh log, not the full one";
    EXPECT_EQ(ReadFile(LogPath()), expected);
}

// A FIFO planted at the log's path would hold the open, and with it the program's start, until
// something read it: it is refused at once, and the trace still runs without a file.
TEST_F(DebugTraceTest, AFifoAtTheLogPathIsRefusedWithoutBlocking)
{
    for (bool bBackupPresent : {false, true}) {
        TempFolder dir;
        ASSERT_EQ(::mkdir((dir / "Trace").c_str(), 0755), 0);
        const std::string log = dir / "Trace/TAVRO_log.txt";
        ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
        if (bBackupPresent)
            WriteFile(dir / "Trace/TAVRO_log_bk.txt", "old backup");
        std::atomic<bool> finished{false};
        std::thread watchdog([&] {
            for (int i = 0; i < 500 && !finished; ++i)
                SleepMs(10);
            if (!finished) {
                std::fprintf(stderr, "the trace writer blocked on the FIFO at %s\n", log.c_str());
                std::_Exit(1);
            }
        });
        {
            ResetCaptures();
            CDebugTrace trace("TAVRO", dir.Path(), "Trace", "TAVRO", "", "1", &m_clock);
            trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
            trace.SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, nullptr);
            trace.Print(TRACE_LEVEL_DEBUG, "before the start");
            ASSERT_TRUE(trace.Start());
            trace.Print(TRACE_LEVEL_DEBUG, "to the output");
            trace.StopAndWait();
        }
        finished = true;
        watchdog.join();
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
        if (bBackupPresent) {
            EXPECT_EQ(ReadFile(dir / "Trace/TAVRO_log_bk.txt"), "old backup");
        }
        std::lock_guard<std::mutex> lock(g_captureMutex);
        ASSERT_EQ(g_textA.size(), 1u);
        EXPECT_EQ(g_textA[0].substr(0, g_textA[0].size() - 2), "-D-" + kStamp + "to the output");
    }
}

// A link planted at the log's or the backup's path is not followed: the file it names is neither
// written nor rotated, and the link stays a link (or, as the backup, is replaced).
TEST_F(DebugTraceTest, ALinkAtALogPathIsNotFollowed)
{
    struct Case {
        const char* pszName;
        bool bLinkIsTheLog;
        bool bLogFull; // the log at the path is past the limit, so it is rotated at once
    };
    for (Case c : {Case{"log", true, false}, Case{"backup", false, true}}) {
        TempFolder dir;
        ASSERT_EQ(::mkdir((dir / "Trace").c_str(), 0755), 0);
        const std::string log = dir / "Trace/TAVRO_log.txt";
        const std::string bk = dir / "Trace/TAVRO_log_bk.txt";
        const std::string target = dir / "elsewhere.txt";
        WriteFile(target, "kept as it was");
        ASSERT_EQ(::symlink(target.c_str(), (c.bLinkIsTheLog ? log : bk).c_str()), 0);
        if (c.bLogFull) {
            WriteFile(log, "x");
            ASSERT_EQ(::truncate(log.c_str(), TRACE_MAX_FILE_SIZE + 1), 0); // sparse
        }
        {
            CDebugTrace trace("TAVRO", dir.Path(), "Trace", "TAVRO", "", "1", &m_clock);
            trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
            trace.Print(TRACE_LEVEL_DEBUG, "before the start");
            ASSERT_TRUE(trace.Start());
            trace.Print(TRACE_LEVEL_DEBUG, "from the thread");
            trace.StopAndWait();
        }
        EXPECT_EQ(ReadFile(target), "kept as it was") << c.pszName;
        struct stat st {};
        if (c.bLinkIsTheLog) {
            ASSERT_EQ(::lstat(log.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.pszName;
        } else {
            ASSERT_EQ(::lstat(bk.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.pszName;
            EXPECT_EQ(st.st_size, TRACE_MAX_FILE_SIZE + 1) << "the full log became the backup";
            EXPECT_EQ(ReadFile(log), kBOM + "-D-" + kStamp + "before the start\r\n-D-" + kStamp + "from the thread\r\n");
        }
    }
}

TEST_F(DebugTraceTest, ShortExistingLogGetsTheByteOrderMarkAppended)
{
    for (const std::string& existing : {std::string(), std::string("x"), std::string("xy")}) {
        TempFolder dir;
        WriteFile(dir / "T_log.txt", existing);
        CDebugTrace trace("TAVRO", dir.Path(), "", "T", "", "1", &m_clock);
        EXPECT_EQ(ReadFile(dir / "T_log.txt"), existing.size() < 2 ? existing + kBOM : existing);
    }
}

TEST_F(DebugTraceTest, ShortRootPathWritesNoFileButTheOutputStillWorks)
{
    ResetCaptures();
    CDebugTrace trace("TAVRO", "/", "", "T", "", "1", &m_clock);
    trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace.SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, CaptureW);
    ASSERT_TRUE(trace.Start());
    trace.Print(TRACE_LEVEL_DEBUG, "abc");
    trace.PrintW(TRACE_LEVEL_DEBUG, L"\u00e9");
    trace.StopAndWait();
    EXPECT_FALSE(FileExists("/T_log.txt"));
    std::lock_guard<std::mutex> lock(g_captureMutex);
    ASSERT_EQ(g_textA.size(), 1u);
    // Without a file the line end stays behind the counted text.
    EXPECT_EQ(g_textA[0], "-D-" + kStamp + "abc\r\n");
    ASSERT_EQ(g_textW.size(), 1u);
    EXPECT_EQ(g_textW[0], u"-D-[03-07 10:20:30] \u00e9");
}

TEST_F(DebugTraceTest, SubFolderThatCannotBeCreatedPutsTheLogInTheRoot)
{
    CDebugTrace trace("TAVRO", m_dir.Path(), "missing/deeper", "T", "", "1", &m_clock);
    trace.Print(TRACE_LEVEL_CRITICAL, "here");
    EXPECT_EQ(ReadFile(m_dir / "T_log.txt"), kBOM + "-C-" + kStamp + "here\r\n");
}

TEST_F(DebugTraceTest, UdpDatagramsCarryTheStampedRecord)
{
    UdpListener rx;
    ASSERT_NE(rx.Port(), 0);
    auto trace = StartSendingTo(rx.Port());
    ASSERT_TRUE(trace);
    trace->Print(TRACE_LEVEL_DEBUG, "abc");
    trace->PrintW(TRACE_LEVEL_DEBUG, L"h\u00e9");
    const unsigned char raw[] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    PrintRaw(*trace, TRACE_LEVEL_DEBUG, raw, 5);
    trace->StopAndWait();

    std::vector<std::vector<unsigned char>> grams;
    for (int i = 0; i < 3; ++i) {
        grams.push_back(rx.Receive());
        ASSERT_FALSE(grams.back().empty()) << "datagram " << i;
    }

    auto header = [](const std::vector<unsigned char>& g, uint8_t kind, uint8_t marker, uint64_t seq, uint16_t len) {
        std::vector<unsigned char> h = {kind, marker};
        for (int i = 7; i >= 0; --i)
            h.push_back(static_cast<unsigned char>(seq >> (8 * i)));
        h.push_back(static_cast<unsigned char>(len >> 8));
        h.push_back(static_cast<unsigned char>(len & 0xFF));
        return std::vector<unsigned char>(g.begin(), g.begin() + 12) == h && g.size() == 12u + len;
    };
    EXPECT_TRUE(header(grams[0], 3, 0xAA, 0, 23));
    EXPECT_EQ(std::string(grams[0].begin() + 12, grams[0].end()), "-D-" + kStamp + "abc");
    EXPECT_TRUE(header(grams[1], 4, 0xAA, 1, 2 * 22));
    std::u16string expectedW = u"-D-[03-07 10:20:30] h\u00e9";
    std::vector<unsigned char> le;
    for (char16_t u : expectedW) {
        le.push_back(static_cast<unsigned char>(u & 0xFF));
        le.push_back(static_cast<unsigned char>(u >> 8));
    }
    EXPECT_EQ(std::vector<unsigned char>(grams[1].begin() + 12, grams[1].end()), le);
    EXPECT_TRUE(header(grams[2], 3, 0x00, 2, 5));
    EXPECT_EQ(std::vector<unsigned char>(grams[2].begin() + 12, grams[2].end()),
              std::vector<unsigned char>(raw, raw + 5));
}

TEST_F(DebugTraceTest, CallbacksGetTheBareMessageWhileTheFileTakesTheLineEnd)
{
    ResetCaptures();
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, CaptureW);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_ERROR, "abc");
    trace->PrintW(TRACE_LEVEL_ERROR, L"xyz");
    const char raw[] = {'\x10', '\x20'};
    PrintRaw(*trace, TRACE_LEVEL_ERROR, raw, 2);
    trace->StopAndWait();
    std::lock_guard<std::mutex> lock(g_captureMutex);
    ASSERT_EQ(g_textA.size(), 2u);
    EXPECT_EQ(g_textA[0], "-E-" + kStamp + "abc" + std::string("\0\n", 2)) << "terminator where the line end was";
    EXPECT_EQ(g_textA[1].substr(0, 2), std::string("\x10\x20", 2));
    ASSERT_EQ(g_textW.size(), 1u);
    EXPECT_EQ(g_textW[0], u"-E-[03-07 10:20:30] xyz");
}

TEST_F(DebugTraceTest, DebugViewGetsTextWithoutLineEndWhenTheFileIsOpen)
{
    struct Case {
        std::string root;
        std::string expectedText;
    };
    const Case cases[] = {
        {m_dir.Path(), "-D-" + kStamp + "abc"},
        {"", "-D-" + kStamp + "abc\r\n"},
    };
    tavro::platform::SetDebugOutputSink(CaptureDebugView);
    for (const Case& c : cases) {
        ResetCaptures();
        CDebugTrace trace("TAVRO", c.root, "Trace", "T", "", "1", &m_clock);
        trace.SetTraceLevel(TRACE_LEVEL_DETAIL);
        trace.SetOutput(TRACE_OUTPUT_DEBUGVIEW, 0, 0, nullptr, nullptr);
        ASSERT_TRUE(trace.Start());
        trace.Print(TRACE_LEVEL_DEBUG, "abc");
        trace.PrintW(TRACE_LEVEL_DEBUG, L"\u00e9");
        const char raw[] = {'\x01', '\x02'};
        PrintRaw(trace, TRACE_LEVEL_DEBUG, raw, 2);
        trace.StopAndWait();
        std::lock_guard<std::mutex> lock(g_captureMutex);
        bool bFile = !c.root.empty();
        ASSERT_EQ(g_debugView.size(), bFile ? 3u : 2u) << "a raw record has a dump only with a file";
        EXPECT_EQ(g_debugView[0], c.expectedText);
        EXPECT_EQ(g_debugView[1], "-D-" + kStamp + "\xC3\xA9" + (bFile ? "" : "\r\n"));
        if (bFile) {
            EXPECT_EQ(g_debugView[2], "[03-07 10:20:30] \r\n0102");
        }
    }
    tavro::platform::SetDebugOutputSink(nullptr);
}

TEST_F(DebugTraceTest, TcpOutputReachesOnlyTheFile)
{
    ResetCaptures();
    tavro::platform::SetDebugOutputSink(CaptureDebugView);
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    trace->SetOutput(TRACE_OUTPUT_TCP, 0, 0, CaptureA, CaptureW);
    EXPECT_EQ(trace->GetOutput(), TRACE_OUTPUT_TCP);
    ASSERT_TRUE(trace->Start());
    trace->Print(TRACE_LEVEL_DEBUG, "tcp");
    trace->StopAndWait();
    tavro::platform::SetDebugOutputSink(nullptr);
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-D-" + kStamp + "tcp\r\n");
    std::lock_guard<std::mutex> lock(g_captureMutex);
    EXPECT_TRUE(g_textA.empty());
    EXPECT_TRUE(g_debugView.empty());
}

TEST_F(DebugTraceTest, HexDumpRows)
{
    struct Case {
        size_t n;
        std::string rows;
    };
    const Case cases[] = {
        {0, ""},
        {3, "000102\r\n"},
        {16, "00010203 04050607 08090A0B 0C0D0E0F\r\n"},
        {17, "00010203 04050607 08090A0B 0C0D0E0F\r\n10\r\n"},
    };
    unsigned char data[17];
    for (int i = 0; i < 17; ++i)
        data[i] = static_cast<unsigned char>(i);
    CDebugTrace trace("TAVRO", "", "", "T", "P>", "1", &m_clock);
    for (const Case& c : cases) {
        std::string text;
        ASSERT_TRUE(trace.MakeHexDump(data, c.n, &text));
        EXPECT_EQ(text, "P>[03-07 10:20:30] \r\n" + c.rows) << c.n << " bytes";
    }
    EXPECT_FALSE(trace.MakeHexDump(data, 1, nullptr));
}

TEST_F(DebugTraceTest, RawDataIsWrittenAsHexDumpToTheFile)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    ASSERT_TRUE(trace->Start());
    const unsigned char raw[] = {0xAB, 0xCD, 0xEF};
    PrintRaw(*trace, TRACE_LEVEL_DEBUG, raw, 3);
    trace->StopAndWait();
    EXPECT_EQ(ReadFile(LogPath()), kBOM + kStamp + "\r\nABCDEF\r\n");
}

TEST_F(DebugTraceTest, MessagesStayOneLineAndWithinTheRecord)
{
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(7);
    // A peer's device name that tries to forge a second log line.
    trace->Print(TRACE_LEVEL_ERROR, "name %s", "pad\r\n-C-[01-01 00:00:00] forged\x1b");
    trace->PrintW(TRACE_LEVEL_ERROR, L"w %ls", L"a\nb\u2028c\u202Ed\u0085");
    // The same characters in UTF-8 on the 8-bit path; a stray byte stays as it came.
    trace->Print(TRACE_LEVEL_ERROR, "n %s", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xAE" "d\xE2\x81\xA6" "e\x85");
    // Text printed as it stands, never as a format.
    trace->PrintString(TRACE_LEVEL_ERROR, L"100% %s %n done");
    // Invalid code points are replaced, never thrown.
    std::wstring bad = L"x";
    bad.push_back(static_cast<wchar_t>(0xD800));
    bad.push_back(static_cast<wchar_t>(0x110000));
    trace->PrintString(TRACE_LEVEL_ERROR, bad);
    // A level without a tag gets a fixed one.
    trace->Print(5, "odd level");
    trace->Print(TRACE_LEVEL_ERROR, "ends with newline\n");
    EXPECT_EQ(ReadFile(LogPath()), kBOM + "-E-" + kStamp + "name pad??" "-C-[01-01 00:00:00] forged?\r\n" + "-E-" + kStamp +
                                       "w a?b?c?d?\r\n" + "-E-" + kStamp + "n a?b?c?d?e\x85\r\n" + "-E-" + kStamp + "100% %s %n done\r\n" + "-E-" + kStamp +
                                       "x\xEF\xBF\xBD\xEF\xBF\xBD\r\n" + "-?-" + kStamp + "odd level\r\n" + "-E-" +
                                       kStamp + "ends with newline\r\n");
}

TEST_F(DebugTraceTest, OverlongMessagesAreCutToTheSixteenBitLength)
{
    std::vector<unsigned char> last;
    auto trace = Make(m_dir.Path());
    trace->SetTraceLevel(TRACE_LEVEL_DETAIL);
    std::string longText(70000, 'a');
    trace->Print(TRACE_LEVEL_DEBUG, "%s", longText.c_str());
    std::wstring longWide(40000, L'b');
    trace->PrintW(TRACE_LEVEL_DEBUG, L"%ls", longWide.c_str());
    trace->PrintString(TRACE_LEVEL_DEBUG, longWide);
    std::string log = ReadFile(LogPath());
    std::string head = "-D-" + kStamp;
    std::string line1 = head + std::string(65535 - head.size(), 'a') + "\r\n";
    std::string line2 = head + std::string(32767 - head.size(), 'b') + "\r\n";
    EXPECT_EQ(log, kBOM + line1 + line2 + line2);

    // A raw-data count beyond 16 bits is cut, never wrapped.
    std::vector<char> big(70000, '\x11');
    ResetCaptures();
    CDebugTrace t2("TAVRO", "", "", "T", "", "1", &m_clock);
    t2.SetTraceLevel(TRACE_LEVEL_DETAIL);
    t2.SetOutput(TRACE_OUTPUT_CALLBACK, 0, 0, CaptureA, nullptr);
    ASSERT_TRUE(t2.Start());
    PrintRaw(t2, TRACE_LEVEL_DEBUG, big.data(), 70000);
    PrintRaw(t2, TRACE_LEVEL_DEBUG, big.data(), -1);
    t2.StopAndWait();
    std::lock_guard<std::mutex> lock(g_captureMutex);
    ASSERT_EQ(g_textA.size(), 1u);
    EXPECT_EQ(g_textA[0].size(), 65535u + 2u);
}

TEST_F(DebugTraceTest, SetOutputChoices)
{
    struct Case {
        int eOutput;
        uint16_t usPort;
        TraceCallbackA pfnA;
        int eExpected;
        uint16_t usExpectedPort;
    };
    const Case cases[] = {
        {TRACE_OUTPUT_UDP, 0, nullptr, TRACE_OUTPUT_UDP, 7890},
        {TRACE_OUTPUT_UDP, 1234, nullptr, TRACE_OUTPUT_UDP, 1234},
        {TRACE_OUTPUT_CALLBACK, 0, nullptr, TRACE_OUTPUT_NONE, 7890},
        {TRACE_OUTPUT_CALLBACK, 0, CaptureA, TRACE_OUTPUT_CALLBACK, 7890},
        {9, 0, nullptr, TRACE_OUTPUT_NONE, 7890},
        {-1, 0, nullptr, TRACE_OUTPUT_NONE, 7890},
    };
    for (const Case& c : cases) {
        CDebugTrace trace("TAVRO", "", "", "T", "", "1", &m_clock);
        trace.SetOutput(c.eOutput, c.usPort, CUtilNet::GetIPv4Address("127.0.0.1"), c.pfnA, nullptr);
        EXPECT_EQ(trace.GetOutput(), c.eExpected) << "output " << c.eOutput;
        EXPECT_EQ(trace.GetRemotePort(), c.usExpectedPort);
        // A value out of range must not lock later requests out.
        trace.SetOutput(TRACE_OUTPUT_DEBUGVIEW, 0, 0, nullptr, nullptr);
        EXPECT_EQ(trace.GetOutput(), TRACE_OUTPUT_DEBUGVIEW);
    }
}

TEST(DebugTraceNames, OutputAndLevelNames)
{
    const char* outputs[] = {"None", "UDP", "TCP", "CallBack", "DebugView"};
    const char* levels[] = {"Critical", "Error", "Debug", "Detail"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(CDebugTrace::GetOutputName(i), outputs[i]);
        EXPECT_EQ(CDebugTrace::ParseOutputName(outputs[i]), i);
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(CDebugTrace::GetLevelName(i), levels[i]);
        EXPECT_EQ(CDebugTrace::ParseLevelName(levels[i]), i);
    }
    EXPECT_STREQ(CDebugTrace::GetOutputName(7), "");
    EXPECT_STREQ(CDebugTrace::GetOutputName(-1), "");
    EXPECT_STREQ(CDebugTrace::GetLevelName(4), "");
    EXPECT_EQ(CDebugTrace::ParseOutputName("udp"), 0);
    EXPECT_EQ(CDebugTrace::ParseOutputName(nullptr), 0);
    EXPECT_EQ(CDebugTrace::ParseLevelName("detail"), 0);
    EXPECT_EQ(CDebugTrace::ParseLevelName(nullptr), 0);
}

TEST(DebugTracePacket, HeaderIsBigEndianAndTextIsCutToSixteenBits)
{
    std::vector<unsigned char> out;
    EXPECT_EQ(CDebugTrace::MakePacket(0x0102030405060708ull, "hi", out), 14u);
    const std::vector<unsigned char> expected = {5, 0xAA, 1, 2, 3, 4, 5, 6, 7, 8, 0, 2, 'h', 'i'};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(CDebugTrace::MakePacket(1, std::string(70000, 'z'), out), 12u + 65535u);
    EXPECT_EQ(out[10], 0xFF);
    EXPECT_EQ(out[11], 0xFF);
}

} // namespace
