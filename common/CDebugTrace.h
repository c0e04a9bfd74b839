#pragma once

#include "CBaseThread.h"
#include "Clock.h"

#include <netinet/in.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

enum TRACE_LEVEL : uint32_t {
    TRACE_LEVEL_CRITICAL = 0,
    TRACE_LEVEL_ERROR = 1,
    TRACE_LEVEL_DEBUG = 2,
    TRACE_LEVEL_DETAIL = 3,
};

constexpr uint32_t TRACE_MASK_CATEGORY = 0x0FFF0000u;
constexpr uint32_t TRACE_FLAG_BINARY = 0x80000000u;

enum TRACE_OUTPUT : int {
    TRACE_OUTPUT_NONE = 0,
    TRACE_OUTPUT_UDP = 1,
    TRACE_OUTPUT_TCP = 2,
    TRACE_OUTPUT_CALLBACK = 3,
    TRACE_OUTPUT_DEBUGVIEW = 4,
};

enum TRACE_RECORD_KIND : uint8_t {
    TRACE_RECORD_TEXT = 3,
    TRACE_RECORD_WTEXT = 4,
    TRACE_RECORD_PACKET = 5,
};

constexpr uint16_t TRACE_DEFAULT_PORT = 7890;
// A log above this size becomes the backup, at the first record of a new day or, for a busy log,
// at once.
constexpr int64_t TRACE_MAX_FILE_SIZE = 4 * 1024 * 1024;
// A log that cannot be rotated (another process keeps its lock) takes records up to this size;
// those past it are counted and the count is written once the log has room again.
constexpr int64_t TRACE_MAX_LOG_CEILING = 2 * TRACE_MAX_FILE_SIZE;
// After a wait for the rotation's lock has run out, the next wait comes only once the log has
// grown by this much more, or this many seconds later; the records between only try the lock.
constexpr int64_t TRACE_LOCK_RETRY_BYTES = TRACE_MAX_FILE_SIZE / 16;
constexpr int64_t TRACE_LOCK_RETRY_SECONDS = 5;
constexpr size_t TRACE_RECORD_HEADER_SIZE = 12;
constexpr size_t TRACE_MAX_PAYLOAD = 65535;
// The queue holds about a second of the writer's pace; a flood beyond it is counted, not kept.
constexpr size_t TRACE_MAX_QUEUED_RECORDS = 1000;
constexpr size_t TRACE_MAX_QUEUED_BYTES = 1u << 20;
// A repeated line is counted, and the count written at the latest this long after it began.
constexpr int64_t TRACE_REPEAT_SECONDS = 10;

// Payload and its length in bytes (8-bit text, raw data) or in UTF-16 units; on the trace thread.
typedef void (*TraceCallbackA)(const char* pText, uint32_t uiLength);
typedef void (*TraceCallbackW)(const char16_t* pText, uint32_t uiLength);

// The trace writer: a thread that writes each printed message as one line of its log file
// ("<file>_log.txt", rotated to "<file>_log_bk.txt") and hands it to one further output.
// A line equal to the one before it (but for its stamp) is folded into a "Last line repeated"
// line; records refused by a full queue are reported by a "Trace queue full" line where they
// would have been, records refused by a log at its ceiling by a "Log full" line. A full log whose
// backup cannot be replaced starts afresh with a "Log restarted" line.
class CDebugTrace : public CBaseThread {
public:
    // pClock (not owned) stamps lines and drives the date check; nullptr: the installed clock.
    CDebugTrace(const std::string& szThreadName, const std::string& szProgramPath, const std::string& szSubFolderName,
                const std::string& szFileName, const std::string& szTracePrefix, const std::string& szVer,
                tavro::platform::IClock* pClock = nullptr);
    ~CDebugTrace() override;

    void SetTraceLevel(uint32_t uiLevel)
    {
        m_uiTraceLevel.store(uiLevel & 0xFFFFu);
        m_uiTraceMask.store(uiLevel & TRACE_MASK_CATEGORY);
    }

    // With TRACE_FLAG_BINARY in uiLevel, pszFormat points at raw bytes and the one variable
    // argument is their count (int).
    void Print(uint32_t uiLevel, const char* pszFormat, ...) __attribute__((format(printf, 3, 4)));
    void PrintW(uint32_t uiLevel, const wchar_t* pwszFormat, ...);
    // The text is printed as it stands, never read as a format.
    void PrintString(uint32_t uiLevel, const std::wstring& wstrText);

    void Run() override;
    void ProcessMessage();
    void OpenLogFile();
    void CloseLogFile();
    static int64_t GetLogFileSize(int iFile);
    bool ClearBuffer();
    bool Clear() { return ClearBuffer(); }
    bool Initialize() { return true; }

    // Outputs.
    void SetOutput(int eOutput, uint16_t usPort, uint32_t ulAddress, TraceCallbackA pfnA, TraceCallbackW pfnW);
    void SetOutputTo(int eOutput, uint16_t usPort, const std::string& strAddress, TraceCallbackA pfnA,
                     TraceCallbackW pfnW);
    void OpenOutput();
    void CloseOutput();
    void OpenSocket();
    void CloseSocket();
    int SendDatagram(const void* pData, size_t nLength);
    // Rows of 16 bytes as four groups of eight digits, behind the prefix and a stamp line.
    bool MakeHexDump(const void* pData, size_t nLen, std::string* pText) const;
    // Writes up to the first zero unit (at most nUnits) as UTF-8; the result is always false.
    bool WriteUTF8(int iFile, const char16_t* pwszText, size_t nUnits, std::string& strUTF8);
    // A kind-5 block: header with ui64Id and the text's length, then the text (cut to 65,535 bytes).
    static size_t MakePacket(uint64_t ui64Id, const std::string& strText, std::vector<unsigned char>& vecOut);
    static void DebugViewPrint(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
    static const char* GetOutputName(int eOutput);
    static int ParseOutputName(const char* pszName);
    static const char* GetLevelName(int iLevel);
    static int ParseLevelName(const char* pszName);

    int GetOutput() const { return m_eOutput; }
    uint16_t GetRemotePort() const { return m_usRemotePort; }
    std::string GetLogFilePath() const;

protected:
    void OnStarting() override;
    void OnStopRequested() override;

private:
    using TraceRecord = std::vector<unsigned char>;

    // One record waiting for the thread, and what became of the prints right behind it.
    struct TraceQueueEntry {
        TraceRecord vecRecord;
        const char* pszTag = nullptr; // level tag of a text record
        // Where the payload holds the time stamp, the one part in which equal lines differ.
        size_t nStampAt = 0;
        size_t nStampSize = 0;
        uint32_t uiRepeats = 0;      // equal lines folded into this one while it waited
        uint32_t uiDroppedAfter = 0; // records refused behind it while the queue was full
    };

    bool Passes(uint32_t uiLevel) const;
    static const char* LevelTag(uint32_t uiLevel);
    TraceQueueEntry MakeTextEntry(const char* pszTag, std::string strMessage) const;
    // A stamped line with its CR LF, as the log file holds it.
    std::string LogLine(const char* pszTag, const std::string& strMessage) const;
    static bool SameLine(const TraceQueueEntry& a, const TraceQueueEntry& b);
    void QueueOrWrite(TraceQueueEntry&& entry);
    // Blocks while nothing is buffered and no stop is requested; wakes each second while a
    // repeat count waits to be written.
    void WaitForRecord();
    void ProcessEntry(TraceQueueEntry& entry);
    void ProcessRecord(TraceRecord& record);
    void WriteNotice(const char* pszTag, const std::string& strMessage);
    void FlushRepeats();
    void FlushRepeatsIfDue();
    void OpenLogFileLocked();
    // Under m_clsFileMutex: writes one line (or hex dump) to the open log, or counts it as shed
    // when it would take the log past its ceiling.
    void WriteLogLocked(const void* pData, size_t nSize);
    // Under m_clsFileMutex: a line of the writer's own, to the log file only.
    void WriteLogNoticeLocked(const std::string& strMessage);
    // The rotation's lock on the log of i64Size bytes: a wait of about 100 ms, or one try.
    bool LockForRotation(int iFile, int64_t i64Size);
    void CloseLogFileLocked();
    std::string FormatStamp(bool bLineEnd) const;
    tavro::platform::IClock& Clock() const;
    std::string BuildFolderPath() const;

    tavro::platform::IClock* m_pClock;
    int m_iSocket = -1;
    sockaddr_in m_stRemoteAddr{};
    std::string m_strProgramPath;
    std::string m_strSubFolderName;
    std::string m_strFileName;
    std::string m_strTracePrefix;
    std::wstring m_wstrTracePrefix;
    std::u16string m_u16strTracePrefix;
    std::string m_strVersion;
    int m_iLogFile = -1;
    tavro::platform::LocalTime m_stLastCheckTime{};
    std::atomic<uint32_t> m_uiTraceLevel{0};
    std::atomic<uint32_t> m_uiTraceMask{0};
    int m_eOutput = TRACE_OUTPUT_NONE;
    uint32_t m_ulRemoteAddr = 0;
    uint16_t m_usRemotePort = TRACE_DEFAULT_PORT;
    TraceCallbackA m_pfnCallbackA = nullptr;
    TraceCallbackW m_pfnCallbackW = nullptr;
    std::mutex m_clsBufferMutex;
    std::deque<TraceQueueEntry> m_dqBuffer;
    size_t m_nBufferedBytes = 0;
    // Set when the queue is full; records are refused until it has drained to half.
    bool m_bShedding = false;
    std::condition_variable m_cvBuffer; // a record was buffered or the stop requested
    // Set by the thread once it has taken its last records; later prints go straight to the file.
    bool m_bDrained = false;
    // The log file is written by the thread and, while it does not run, by the printing threads.
    std::mutex m_clsFileMutex;
    int64_t m_i64MaxFileSize = TRACE_MAX_FILE_SIZE;
    // Under m_clsFileMutex: a wait for the rotation's lock ran out, and when the next may come.
    bool m_bLockWaitFailed = false;
    int64_t m_i64LockRetrySize = 0;
    int64_t m_i64LockRetryAt = 0;
    // Under m_clsFileMutex: records not written since the log reached its ceiling.
    uint64_t m_ui64ShedRecords = 0;
    bool m_bTimeStamp = true;
    uint64_t m_ui64Sequence = 0;
    // Trace thread only: the last line written, and the count of its repeats not yet written.
    TraceQueueEntry m_stLastLine;
    int64_t m_i64LastLineAt = 0;
    uint64_t m_ui64Repeats = 0;
    int64_t m_i64RepeatsSince = 0;
    bool m_bEnable = true;
};

// Function-name prefix of wide trace lines.
inline std::wstring TraceFuncW(const char* pszFunc)
{
    std::wstring w;
    for (const char* p = pszFunc; p && *p; ++p)
        w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return w;
}

// Trace lines open with the calling function and line: "%s:%d: " / "%ls:%d: ".
// pTrace may be empty (tracing off); it is read once.
#define TRACE_PRINT(pTrace, uiLevel, fmt, ...)                                                     \
    do {                                                                                           \
        CDebugTrace* pTraceTmp_ = (pTrace);                                                        \
        if (pTraceTmp_ != nullptr)                                                                 \
            pTraceTmp_->Print((uiLevel), "%s:%d: " fmt, __func__, __LINE__, ##__VA_ARGS__);        \
    } while (0)

#define TRACE_PRINTW(pTrace, uiLevel, fmt, ...)                                                    \
    do {                                                                                           \
        CDebugTrace* pTraceTmp_ = (pTrace);                                                        \
        if (pTraceTmp_ != nullptr)                                                                 \
            pTraceTmp_->PrintW((uiLevel), L"%ls:%d: " fmt, TraceFuncW(__func__).c_str(), __LINE__, \
                               ##__VA_ARGS__);                                                     \
    } while (0)
