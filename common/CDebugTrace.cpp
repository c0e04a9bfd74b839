/*
 * Collects trace lines from any thread as records with a fixed header and writes them through one
 * worker thread to a log file, rotated by size, and to one chosen output: UDP datagram, callback
 * or debug output. Print, PrintW and PrintString filter by level, build a record of prefix, level
 * tag, time stamp and message, and hand it to QueueOrWrite. QueueOrWrite appends it to a bounded
 * queue, folds an identical line into a repeat count or sheds records during a flood. Run takes
 * records one by one, folds repeats again against the last written line and writes repeat and drop
 * notices; after a stop it drains the queue, and only then do prints go straight to the file. The
 * buffer mutex guards the queue; the file mutex guards the log descriptor, rotation and the record
 * sequence number.
 */
#include "CDebugTrace.h"

#include "CUtilNet.h"
#include "DebugOutput.h"
#include "FdIo.h"
#include "StringUtil.h"
#include "TimeUtil.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <type_traits>
#include <utility>

using tavro::platform::CUniqueFd;

namespace {

const unsigned char aucUTF8Header[3] = {0xEF, 0xBB, 0xBF};
const char* const kUnknownLevelTag = "-?-";
constexpr size_t kMaxWideUnits = TRACE_MAX_PAYLOAD / 2;

// Writes the low iBytes bytes of v, most significant first: v = 0x0102 with iBytes = 2 gives p[0]
// = 0x01 and p[1] = 0x02. Higher bytes of v are dropped.
void PutBE(unsigned char* p, uint64_t v, int iBytes)
{
    for (int i = iBytes - 1; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

// A message must stay one line and read as written: a trailing line end is dropped and other
// control, separator and bidirectional characters (which a radio peer can put into its device
// name) become '?'.
void FlattenControls(std::string& str)
{
    while (!str.empty() && (str.back() == '\n' || str.back() == '\r'))
        str.pop_back();
    ReplaceUnsafeCharsUTF8(str);
}

void FlattenControls(std::wstring& wstr)
{
    while (!wstr.empty() && (wstr.back() == L'\n' || wstr.back() == L'\r'))
        wstr.pop_back();
    ReplaceUnsafeChars(wstr);
}

// Cuts UTF-8 text to at most nMax bytes without splitting a sequence.
void CutUTF8(std::string& str, size_t nMax)
{
    if (str.size() <= nMax)
        return;
    size_t n = nMax;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on a sequence start: for "ab"
    // followed by the three bytes E2 82 AC and nMax = 3, str[3] is a continuation byte, n drops to
    // 2, and the result is "ab".
    while (n > 0 && (static_cast<unsigned char>(str[n]) & 0xC0) == 0x80)
        --n;
    str.resize(n);
}

// The buffer holds the header, the payload and nTail zero bytes beyond the length the header
// states. The tail carries the line end and terminator that the file writers include and the
// datagram leaves out. The sequence field stays zero until ProcessRecord.
std::vector<unsigned char> NewRecord(uint8_t ucKind, uint8_t ucMarker, size_t nPayload, size_t nTail)
{
    std::vector<unsigned char> rec(TRACE_RECORD_HEADER_SIZE + nPayload + nTail, 0);
    rec[0] = ucKind;
    rec[1] = ucMarker;
    auto usLen = static_cast<uint16_t>(nPayload);
    std::memcpy(&rec[10], &usLen, 2); // host order while queued
    return rec;
}

} // namespace

CDebugTrace::CDebugTrace(const std::string& szThreadName, const std::string& szProgramPath,
                         const std::string& szSubFolderName, const std::string& szFileName,
                         const std::string& szTracePrefix, const std::string& szVer, tavro::platform::IClock* pClock)
    : CBaseThread(szThreadName),
      m_pClock(pClock),
      m_strProgramPath(szProgramPath),
      m_strSubFolderName(szSubFolderName),
      m_strFileName(szFileName),
      m_strTracePrefix(szTracePrefix),
      m_strVersion(szVer)
{
    // Opening the log at once lets prints made before the thread starts go straight to the file.
    OpenLogFile();
    m_wstrTracePrefix = ToWide(m_strTracePrefix);
    m_u16strTracePrefix = WideToUTF16(m_wstrTracePrefix);
}

CDebugTrace::~CDebugTrace()
{
    // The thread runs this object's Run: it must be gone before the members are.
    if (!IsFinished() && !IsCurrentThread())
        StopAndWait();
    CloseOutput();
    CloseLogFile();
    ClearBuffer();
}

tavro::platform::IClock& CDebugTrace::Clock() const { return m_pClock ? *m_pClock : tavro::platform::GetClock(); }

// With a nonzero mask, only levels that carry a category bit pass. The low 16 bits are then the
// level number, which must not exceed the trace level, so level 3 needs a trace level of at least
// 3.
bool CDebugTrace::Passes(uint32_t uiLevel) const
{
    if (m_uiTraceMask.load() != 0 && (uiLevel & TRACE_MASK_CATEGORY) == 0)
        return false;
    return (uiLevel & 0xFFFFu) <= m_uiTraceLevel.load();
}

const char* CDebugTrace::LevelTag(uint32_t uiLevel)
{
    static const char* const apszTags[] = {"-C-", "-E-", "-D-", "-T-"};
    uint32_t ui = uiLevel & 0xFFFFu;
    // Level numbers beyond the table get a placeholder tag instead of reading past it.
    return ui < 4 ? apszTags[ui] : kUnknownLevelTag;
}

std::string CDebugTrace::FormatStamp(bool bLineEnd) const
{
    if (!m_bTimeStamp)
        return std::string();
    tavro::platform::LocalTime lt = Clock().LocalNow();
    char acDateTime[64];
    // The form with a line end is used by the hex dump, whose rows start on the next line.
    std::snprintf(acDateTime, sizeof acDateTime, bLineEnd ? "[%02d-%02d %02d:%02d:%02d] \r\n" : "[%02d-%02d %02d:%02d:%02d] ",
                  lt.wMonth, lt.wDay, lt.wHour, lt.wMinute, lt.wSecond);
    return acDateTime;
}

void CDebugTrace::Print(uint32_t uiLevel, const char* pszFormat, ...)
{
    if (pszFormat == nullptr || !Passes(uiLevel))
        return;
    va_list args;
    va_start(args, pszFormat);
    // In binary mode the format pointer is the data itself and the first variadic argument is its
    // byte count; a negative count drops the print and a count above the payload limit is cut to
    // it.
    if (uiLevel & TRACE_FLAG_BINARY) {
        int n = va_arg(args, int);
        va_end(args);
        if (n < 0)
            return;
        size_t nLen = std::min(static_cast<size_t>(n), TRACE_MAX_PAYLOAD);
        // The zero tail keeps a reader that looks for a terminator inside the block.
        TraceQueueEntry entry;
        // Marker 0x00 marks raw data: it is never folded, is hex-dumped to the file, and is
        // dropped when no thread takes records.
        entry.vecRecord = NewRecord(TRACE_RECORD_TEXT, 0x00, nLen, 2);
        std::memcpy(entry.vecRecord.data() + TRACE_RECORD_HEADER_SIZE, pszFormat, nLen);
        QueueOrWrite(std::move(entry));
        return;
    }
    std::string strMessage;
    FormatStringV(strMessage, pszFormat, args);
    va_end(args);
    FlattenControls(strMessage);
    QueueOrWrite(MakeTextEntry(LevelTag(uiLevel), std::move(strMessage)));
}

CDebugTrace::TraceQueueEntry CDebugTrace::MakeTextEntry(const char* pszTag, std::string strMessage) const
{
    TraceQueueEntry entry;
    entry.pszTag = pszTag;
    const std::string strStamp = FormatStamp(false);
    std::string strHead = m_strTracePrefix + pszTag;
    // The stamp's offset and size within the payload are kept so SameLine can compare two lines
    // while skipping their time stamps. If prefix and tag alone fill the payload, the stamp is cut
    // away and nStampSize becomes zero.
    entry.nStampAt = std::min(strHead.size(), TRACE_MAX_PAYLOAD);
    strHead += strStamp;
    if (strHead.size() > TRACE_MAX_PAYLOAD)
        strHead.resize(TRACE_MAX_PAYLOAD);
    entry.nStampSize = strHead.size() - entry.nStampAt;
    // The message gets the room that is left, cut on a UTF-8 boundary: a 30-byte head leaves
    // TRACE_MAX_PAYLOAD - 30 bytes.
    CutUTF8(strMessage, TRACE_MAX_PAYLOAD - strHead.size());
    size_t nPayload = strHead.size() + strMessage.size();
    // The three tail bytes hold CR, LF and a zero that ends the line for readers that look for a
    // terminator.
    entry.vecRecord = NewRecord(TRACE_RECORD_TEXT, 0xAA, nPayload, 3);
    unsigned char* p = entry.vecRecord.data() + TRACE_RECORD_HEADER_SIZE;
    std::memcpy(p, strHead.data(), strHead.size());
    std::memcpy(p + strHead.size(), strMessage.data(), strMessage.size());
    p[nPayload] = '\r';
    p[nPayload + 1] = '\n';
    return entry;
}

void CDebugTrace::PrintW(uint32_t uiLevel, const wchar_t* pwszFormat, ...)
{
    if (pwszFormat == nullptr || !Passes(uiLevel) || (uiLevel & TRACE_FLAG_BINARY))
        return;
    va_list args;
    va_start(args, pwszFormat);
    std::wstring wstrMessage;
    FormatWStringCappedV(wstrMessage, pwszFormat, args, kMaxWideUnits, true);
    va_end(args);
    PrintString(uiLevel, wstrMessage);
}

void CDebugTrace::PrintString(uint32_t uiLevel, const std::wstring& wstrText)
{
    if (!Passes(uiLevel) || (uiLevel & TRACE_FLAG_BINARY))
        return;
    std::wstring wstrMessage(wstrText);
    FlattenControls(wstrMessage);
    TraceQueueEntry entry;
    entry.pszTag = LevelTag(uiLevel);
    std::u16string u16 = m_u16strTracePrefix;
    // The tag and stamp are ASCII, so each byte widens to one UTF-16 unit.
    for (const char* pTag = entry.pszTag; *pTag; ++pTag)
        u16.push_back(static_cast<char16_t>(*pTag));
    const size_t nStampUnitsAt = u16.size();
    for (char c : FormatStamp(false))
        u16.push_back(static_cast<char16_t>(c));
    const size_t nStampUnitsEnd = u16.size();
    u16 += WideToUTF16(wstrMessage);
    if (u16.size() > kMaxWideUnits) {
        // A cut that leaves a high surrogate last drops it, so no half pair is written.
        u16.resize(kMaxWideUnits);
        if (u16.back() >= 0xD800 && u16.back() <= 0xDBFF)
            u16.pop_back();
    }
    size_t nUnits = u16.size();
    // Offsets are in bytes, two per unit, and are clamped to the cut length so SameLine never
    // compares past the payload.
    entry.nStampAt = 2 * std::min(nStampUnitsAt, nUnits);
    entry.nStampSize = 2 * std::min(nStampUnitsEnd, nUnits) - entry.nStampAt;
    // The six tail bytes hold CR and LF as two units each, followed by a zero unit.
    entry.vecRecord = NewRecord(TRACE_RECORD_WTEXT, 0xAA, 2 * nUnits, 6);
    unsigned char* p = entry.vecRecord.data() + TRACE_RECORD_HEADER_SIZE;
    // The line end is appended after the length is fixed, so it lands in the tail and is not
    // counted.
    u16 += u"\r\n";
    // Little-endian units, whatever the host.
    for (size_t i = 0; i < u16.size(); ++i) {
        p[2 * i] = static_cast<unsigned char>(u16[i] & 0xFF);
        p[2 * i + 1] = static_cast<unsigned char>(u16[i] >> 8);
    }
    QueueOrWrite(std::move(entry));
}

bool CDebugTrace::SameLine(const TraceQueueEntry& a, const TraceQueueEntry& b)
{
    const TraceRecord& x = a.vecRecord;
    const TraceRecord& y = b.vecRecord;
    if (x.size() != y.size() || x.size() < TRACE_RECORD_HEADER_SIZE || x[1] != 0xAA || y[1] != 0xAA ||
        a.nStampAt != b.nStampAt || a.nStampSize != b.nStampSize)
        return false;
    const size_t nStampBegin = TRACE_RECORD_HEADER_SIZE + a.nStampAt;
    const size_t nStampEnd = nStampBegin + a.nStampSize;
    return std::memcmp(x.data(), y.data(), nStampBegin) == 0 &&
           std::memcmp(x.data() + nStampEnd, y.data() + nStampEnd, x.size() - nStampEnd) == 0;
}

void CDebugTrace::QueueOrWrite(TraceQueueEntry&& entry)
{
    {
        std::unique_lock<std::mutex> lock(m_clsBufferMutex);
        // m_bDrained is set once Run has emptied the queue after a stop; from then on prints
        // bypass the queue so none is left behind unwritten.
        if (IsRunning() && !m_bDrained) {
            const size_t nSize = entry.vecRecord.size();
            if (!m_dqBuffer.empty()) {
                TraceQueueEntry& back = m_dqBuffer.back();
                // An identical line right behind the last queued one only raises that entry's
                // repeat count. An entry that already has drops recorded after it is not folded
                // into, so the drop report stays in order.
                if (back.uiDroppedAfter == 0 && back.uiRepeats < UINT32_MAX && SameLine(back, entry)) {
                    ++back.uiRepeats;
                    return;
                }
                // Refusing until half is drained makes one gap and one report of it in a lasting
                // flood, not one per record.
                if (m_dqBuffer.size() >= TRACE_MAX_QUEUED_RECORDS || m_nBufferedBytes + nSize > TRACE_MAX_QUEUED_BYTES)
                    m_bShedding = true;
                else if (m_dqBuffer.size() <= TRACE_MAX_QUEUED_RECORDS / 2 &&
                         m_nBufferedBytes + nSize <= TRACE_MAX_QUEUED_BYTES / 2)
                    m_bShedding = false;
                // The dropped count is carried by the last accepted record and reported after that
                // record is written.
                if (m_bShedding) {
                    if (back.uiDroppedAfter < UINT32_MAX)
                        ++back.uiDroppedAfter;
                    return;
                }
            }
            // An empty queue always accepts, even a record above the byte bound.
            m_bShedding = false;
            m_nBufferedBytes += nSize;
            m_dqBuffer.push_back(std::move(entry));
            lock.unlock();
            // Notifying after unlocking keeps the woken writer from blocking on the mutex straight
            // away.
            m_cvBuffer.notify_one();
            return;
        }
    }
    // No thread takes records: text goes to the file at once, raw data is dropped.
    const TraceRecord& record = entry.vecRecord;
    if (record[1] != 0xAA)
        return;
    uint16_t usLen;
    std::memcpy(&usLen, &record[10], 2);
    const unsigned char* pPayload = record.data() + TRACE_RECORD_HEADER_SIZE;
    std::lock_guard<std::mutex> lock(m_clsFileMutex);
    if (m_iLogFile < 0)
        return;
    if (record[0] == TRACE_RECORD_WTEXT) {
        std::string strUTF8;
        // The length counts only the message; the two extra units reach into the tail to include
        // CR LF, and WriteUTF8 stops at the zero unit after them.
        WriteUTF8(m_iLogFile, reinterpret_cast<const char16_t*>(pPayload), usLen / 2u + 2u, strUTF8);
    } else {
        // usLen + 2 bytes writes the message together with its CR LF.
        WriteLogLocked(pPayload, usLen + 2u);
    }
}

void CDebugTrace::OnStarting()
{
    std::lock_guard<std::mutex> lock(m_clsBufferMutex);
    // Cleared before the thread exists, and after the running flag is set, so prints made during
    // the start are queued rather than written ahead of it.
    m_bDrained = false;
}

void CDebugTrace::OnStopRequested()
{
    // The flag is already set: a waiter has either not yet tested it or hears this.
    { std::lock_guard<std::mutex> lock(m_clsBufferMutex); }
    m_cvBuffer.notify_all();
}

void CDebugTrace::WaitForRecord()
{
    std::unique_lock<std::mutex> lock(m_clsBufferMutex);
    auto ready = [this] { return !m_dqBuffer.empty() || IsStopRequested(); };
    // While repeats are pending, the wait is limited to one second so FlushRepeatsIfDue can report
    // them even when no new record comes.
    if (m_ui64Repeats > 0)
        m_cvBuffer.wait_for(lock, std::chrono::seconds(1), ready);
    else
        m_cvBuffer.wait(lock, ready);
}

void CDebugTrace::Run()
{
    while (IsRunning() && !IsStopRequested()) {
        ProcessMessage();
        // One record per millisecond as before; an empty buffer is waited on, not polled.
        SleepMs(1);
        WaitForRecord();
        FlushRepeatsIfDue();
    }
    // What was printed before the stop is still written. A print that comes while the rest is
    // written is queued behind it; prints go to the file directly only once the queue is empty,
    // so no line overtakes one printed before it.
    for (;;) {
        std::deque<TraceQueueEntry> dqRest;
        {
            std::lock_guard<std::mutex> lock(m_clsBufferMutex);
            // Pending repeats also keep the loop going, so their report is written before the
            // drain ends.
            if (m_dqBuffer.empty() && m_ui64Repeats == 0) {
                m_bDrained = true;
                break;
            }
            dqRest.swap(m_dqBuffer);
            m_nBufferedBytes = 0;
            m_bShedding = false;
        }
        for (TraceQueueEntry& entry : dqRest)
            ProcessEntry(entry);
        // An empty round means only a repeat count was left; flushing it clears the count so the
        // next round ends.
        if (dqRest.empty())
            FlushRepeats();
    }
    // Lines written straight to the file come next; none of them is seen to compare with.
    m_stLastLine = TraceQueueEntry();
}

void CDebugTrace::ProcessMessage()
{
    TraceQueueEntry entry;
    {
        std::lock_guard<std::mutex> lock(m_clsBufferMutex);
        if (m_dqBuffer.empty())
            return;
        entry = std::move(m_dqBuffer.front());
        m_dqBuffer.pop_front();
        // Keeps the byte total matched to the queue so the shedding bounds stay accurate.
        m_nBufferedBytes -= entry.vecRecord.size();
    }
    ProcessEntry(entry);
}

void CDebugTrace::ProcessEntry(TraceQueueEntry& entry)
{
    // With output disabled, dequeued records are dropped without touching the repeat state.
    if (!m_bEnable)
        return;
    const int64_t i64Now = Clock().MonotonicSeconds();
    // A line that comes back long after it was written is written again, with its own stamp.
    const bool bFold = m_ui64Repeats > 0 || i64Now - m_i64LastLineAt < TRACE_REPEAT_SECONDS;
    if (bFold && SameLine(entry, m_stLastLine)) {
        if (m_ui64Repeats == 0)
            m_i64RepeatsSince = i64Now;
        // The entry counts for itself plus the copies that were folded into it while queued.
        m_ui64Repeats += 1u + entry.uiRepeats;
    } else {
        FlushRepeats();
        // Raw records have no tag; they reset the last line so nothing folds into them.
        if (entry.pszTag != nullptr)
            m_stLastLine = entry; // before the record is stamped for the outputs
        else
            m_stLastLine = TraceQueueEntry();
        m_i64LastLineAt = i64Now;
        ProcessRecord(entry.vecRecord);
        // Copies folded in the queue behind a newly written line open a repeat count for it,
        // reported later like any other.
        if (entry.uiRepeats > 0) {
            m_ui64Repeats = entry.uiRepeats;
            m_i64RepeatsSince = i64Now;
        }
    }
    // The drop notice follows the last record accepted before the drop, after that record's
    // repeats are reported.
    if (entry.uiDroppedAfter > 0) {
        FlushRepeats();
        char acText[80];
        std::snprintf(acText, sizeof acText, "Trace queue full: %u record%s dropped", entry.uiDroppedAfter,
                      entry.uiDroppedAfter == 1 ? "" : "s");
        WriteNotice(LevelTag(TRACE_LEVEL_ERROR), acText);
    }
    FlushRepeatsIfDue();
}

void CDebugTrace::WriteNotice(const char* pszTag, const std::string& strMessage)
{
    TraceQueueEntry entry = MakeTextEntry(pszTag, strMessage);
    ProcessRecord(entry.vecRecord);
    // Nothing folds into a notice: the next line is written whole.
    m_stLastLine = TraceQueueEntry();
}

void CDebugTrace::FlushRepeats()
{
    if (m_ui64Repeats == 0)
        return;
    char acText[80];
    std::snprintf(acText, sizeof acText, "Last line repeated %llu time%s",
                  static_cast<unsigned long long>(m_ui64Repeats), m_ui64Repeats == 1 ? "" : "s");
    m_ui64Repeats = 0;
    // The notice carries the repeated line's tag, so it is filed at that line's level.
    WriteNotice(m_stLastLine.pszTag, acText);
}

void CDebugTrace::FlushRepeatsIfDue()
{
    if (m_ui64Repeats > 0 && Clock().MonotonicSeconds() - m_i64RepeatsSince >= TRACE_REPEAT_SECONDS)
        FlushRepeats();
}

void CDebugTrace::ProcessRecord(TraceRecord& rec)
{
    if (!m_bEnable)
        return;
    const bool bWide = rec[0] == TRACE_RECORD_WTEXT;
    const bool bText = rec[1] == 0xAA;
    uint16_t usLen;
    std::memcpy(&usLen, &rec[10], 2);
    unsigned char* pPayload = rec.data() + TRACE_RECORD_HEADER_SIZE;
    bool bLogOpen = false;
    std::string strDump;
    bool bDump = false;
    {
        std::lock_guard<std::mutex> lock(m_clsFileMutex);
        OpenLogFileLocked();
        // Each processed record takes the next sequence number under the file mutex, and the
        // length is rewritten big-endian; usLen was read beforehand in host order.
        PutBE(&rec[2], m_ui64Sequence++, 8);
        PutBE(&rec[10], usLen, 2);
        bLogOpen = m_iLogFile >= 0;
        if (bLogOpen) {
            if (bText && bWide) {
                std::string strUTF8;
                WriteUTF8(m_iLogFile, reinterpret_cast<const char16_t*>(pPayload), usLen / 2u + 2u, strUTF8);
                // After the file write the line end is zeroed, so the callback and debug output
                // receive the bare message; when no file is open the line end stays.
                pPayload[usLen] = 0;
                pPayload[usLen + 1] = 0;
            } else if (bText) {
                WriteLogLocked(pPayload, usLen + 2u);
                pPayload[usLen] = 0;
            } else {
                bDump = MakeHexDump(pPayload, usLen, &strDump);
                if (bDump)
                    WriteLogLocked(strDump.data(), strDump.size());
            }
        }
    }

    switch (m_eOutput) {
    case TRACE_OUTPUT_UDP:
        // The datagram carries the header and payload only; the tail is left out.
        SendDatagram(rec.data(), TRACE_RECORD_HEADER_SIZE + usLen);
        break;
    case TRACE_OUTPUT_CALLBACK:
        if (bWide) {
            if (m_pfnCallbackW)
                m_pfnCallbackW(reinterpret_cast<const char16_t*>(pPayload), usLen / 2u);
        } else if (m_pfnCallbackA) {
            m_pfnCallbackA(reinterpret_cast<const char*>(pPayload), usLen);
        }
        break;
    case TRACE_OUTPUT_DEBUGVIEW:
        if (!bText) {
            if (bDump) {
                std::string_view sv(strDump);
                // The dump's final line end is dropped for the debug output.
                if (sv.size() >= 2 && sv.substr(sv.size() - 2) == "\r\n")
                    sv.remove_suffix(2);
                tavro::platform::DebugOutputWrite(sv);
            }
        } else if (bWide) {
            // Up to the first zero unit: the bare message, or with its line end when no file took it.
            size_t nUnits = 0;
            const size_t nMax = usLen / 2u + 2u;
            while (nUnits < nMax && (pPayload[2 * nUnits] | pPayload[2 * nUnits + 1]) != 0)
                ++nUnits;
            std::u16string u16(nUnits, u'\0');
            for (size_t i = 0; i < nUnits; ++i)
                u16[i] = static_cast<char16_t>(pPayload[2 * i] | (pPayload[2 * i + 1] << 8));
            tavro::platform::DebugOutputWrite(UTF16ToUTF8Lossy(u16.data(), u16.size()));
        } else {
            const char* psz = reinterpret_cast<const char*>(pPayload);
            // strnlen stops at the zeroed line end, or at the tail zero when no file took the
            // line.
            tavro::platform::DebugOutputWrite(std::string_view(psz, ::strnlen(psz, usLen + 2u)));
        }
        break;
    default:
        break;
    }
}

std::string CDebugTrace::BuildFolderPath() const
{
    if (m_strSubFolderName.empty())
        return m_strProgramPath;
    return m_strProgramPath + "/" + m_strSubFolderName;
}

std::string CDebugTrace::GetLogFilePath() const
{
    std::string strFolder = BuildFolderPath();
    struct stat st {};
    // Falls back to the program folder when the subfolder does not exist.
    if (::stat(strFolder.c_str(), &st) != 0)
        strFolder = m_strProgramPath;
    return strFolder + "/" + m_strFileName + "_log.txt";
}

void CDebugTrace::OpenLogFile()
{
    std::lock_guard<std::mutex> lock(m_clsFileMutex);
    OpenLogFileLocked();
}

void CDebugTrace::OpenLogFileLocked()
{
    // A program path shorter than two characters keeps file logging off.
    if (m_strProgramPath.size() < 2)
        return;
    tavro::platform::LocalTime strCurrentTime = Clock().LocalNow();
    const bool bNewDay =
        strCurrentTime.wMonth != m_stLastCheckTime.wMonth || strCurrentTime.wDay != m_stLastCheckTime.wDay;
    // Within a day a busy log is rotated by its size alone.
    struct stat stOpen {};
    const bool bOpen = m_iLogFile >= 0 && ::fstat(m_iLogFile, &stOpen) == 0;
    const bool bOversized = bOpen && static_cast<int64_t>(stOpen.st_size) > m_i64MaxFileSize;
    // A log that could not be opened is retried only when the month or day changes; an open log is
    // replaced only because of its size.
    if (!bNewDay && !bOversized)
        return;
    if (bNewDay)
        m_stLastCheckTime = strCurrentTime;
    if (bOpen && !bOversized)
        return;
    // Kept open to the end: the rotation's lock is held on it.
    CUniqueFd previous(std::exchange(m_iLogFile, -1));

    std::string szFullName = BuildFolderPath();
    struct stat st {};
    // When the subfolder can be neither found nor created, the log goes into the program folder.
    if (::stat(szFullName.c_str(), &st) != 0 && ::mkdir(szFullName.c_str(), 0755) != 0)
        szFullName = m_strProgramPath;
    std::string szBackupFullName = szFullName + "/" + m_strFileName + "_log_bk.txt";
    szFullName += "/" + m_strFileName + "_log.txt";

    if (!bOpen)
        previous = tavro::platform::OpenRegularFile(szFullName, O_RDONLY);
    // Other writers of the same log (the other library, another program) check and rotate it
    // too: under the lock, the path must still name the full file, or one of them has rotated it
    // already and the path names its fresh log, which is opened, not rotated over the backup.
    // The lock is held until the fresh log has its byte-order mark.
    const int64_t i64Previous = previous.Valid() ? GetLogFileSize(previous.Get()) : 0;
    bool bLocked = false;
    // Only a file above the bound is locked; a smaller or missing file is simply opened for
    // append.
    if (i64Previous > m_i64MaxFileSize) {
        bLocked = LockForRotation(previous.Get(), i64Previous);
        if (!bLocked && bOpen) {
            // Someone else keeps the lock: the log goes on where it is, and grows past its
            // bound until a later record gets the lock.
            m_iLogFile = previous.Release();
            return;
        }
    }
    bool bRotate = false;
    struct stat stPrevious {};
    struct stat stPath {};
    // Rotation goes ahead only if, under the lock, the file is still over the bound and the path
    // still names that same file by device and inode.
    if (bLocked && ::fstat(previous.Get(), &stPrevious) == 0 && static_cast<int64_t>(stPrevious.st_size) > m_i64MaxFileSize &&
        ::stat(szFullName.c_str(), &stPath) == 0)
        bRotate = stPath.st_dev == stPrevious.st_dev && stPath.st_ino == stPrevious.st_ino;
    int iRenameError = 0;
    if (bRotate) {
        ::unlink(szBackupFullName.c_str());
        if (::rename(szFullName.c_str(), szBackupFullName.c_str()) != 0)
            iRenameError = errno;
    }
    // Opens whatever the path names now: the fresh file after a rotation, or the same file when no
    // rotation happened.
    m_iLogFile = tavro::platform::OpenRegularFile(szFullName, O_WRONLY | O_CREAT | O_APPEND, 0644).Release();
    // A full log that cannot become the backup (a folder stands in the backup's place) would grow
    // without bound: it starts afresh, still under the lock, so that another writer waiting for
    // the lock finds it small and leaves it.
    bool bRestarted = false;
    struct stat stLog {};
    if (iRenameError != 0 && m_iLogFile >= 0 && ::fstat(m_iLogFile, &stLog) == 0 &&
        stLog.st_dev == stPrevious.st_dev && stLog.st_ino == stPrevious.st_ino)
        bRestarted = ::ftruncate(m_iLogFile, 0) == 0;
    // A file under two bytes gets the byte-order mark; a larger one is taken to have it already.
    if (m_iLogFile >= 0 && GetLogFileSize(m_iLogFile) < 2)
        tavro::platform::WriteAll(m_iLogFile, aucUTF8Header, sizeof aucUTF8Header);
    if (bRestarted)
        WriteLogNoticeLocked("Log restarted: " + m_strFileName + "_log_bk.txt could not be replaced (" +
                             std::error_code(iRenameError, std::generic_category()).message() + ")");
}

void CDebugTrace::WriteLogLocked(const void* pData, size_t nSize)
{
    if (m_iLogFile < 0)
        return;
    // What was shed is said in front of the first record that fits again.
    std::string strShed;
    if (m_ui64ShedRecords > 0) {
        char acText[80];
        std::snprintf(acText, sizeof acText, "Log full: %llu record%s dropped",
                      static_cast<unsigned long long>(m_ui64ShedRecords), m_ui64ShedRecords == 1 ? "" : "s");
        strShed = LogLine(LevelTag(TRACE_LEVEL_ERROR), acText);
    }
    // A record that would carry the file past the ceiling is only counted. Each later record tries
    // again, so writing resumes, led by the shed notice, once there is room.
    if (GetLogFileSize(m_iLogFile) + static_cast<int64_t>(strShed.size() + nSize) > TRACE_MAX_LOG_CEILING) {
        ++m_ui64ShedRecords;
        return;
    }
    if (!strShed.empty()) {
        tavro::platform::WriteAll(m_iLogFile, strShed.data(), strShed.size());
        m_ui64ShedRecords = 0;
    }
    tavro::platform::WriteAll(m_iLogFile, pData, nSize);
}

void CDebugTrace::WriteLogNoticeLocked(const std::string& strMessage)
{
    const std::string strLine = LogLine(LevelTag(TRACE_LEVEL_ERROR), strMessage);
    if (m_iLogFile >= 0)
        tavro::platform::WriteAll(m_iLogFile, strLine.data(), strLine.size());
}

std::string CDebugTrace::LogLine(const char* pszTag, const std::string& strMessage) const
{
    const TraceQueueEntry entry = MakeTextEntry(pszTag, strMessage);
    uint16_t usLen;
    std::memcpy(&usLen, &entry.vecRecord[10], 2);
    const auto* p = reinterpret_cast<const char*>(entry.vecRecord.data() + TRACE_RECORD_HEADER_SIZE);
    // The CR LF from the tail is included, so the line is ready for the file.
    return std::string(p, usLen + 2u);
}

bool CDebugTrace::LockForRotation(int iFile, int64_t i64Size)
{
    // A writer holds the lock only while it rotates the log, but anyone who can read the log can
    // take it and keep it. Once a whole wait has run out, later records only try it, until the
    // log has grown by a step or some seconds have passed; a stopping writer never waits.
    const int64_t i64Now = Clock().MonotonicSeconds();
    const bool bWait = !IsStopRequested() &&
                       (!m_bLockWaitFailed || i64Size >= m_i64LockRetrySize || i64Now >= m_i64LockRetryAt);
    for (int i = 0;; ++i) {
        if (::flock(iFile, LOCK_EX | LOCK_NB) == 0) {
            m_bLockWaitFailed = false;
            return true;
        }
        // The loop makes up to about a hundred tries one millisecond apart; any error other than
        // contention or an interrupt ends the wait at once.
        if ((errno != EWOULDBLOCK && errno != EINTR) || !bWait || i >= 100 || IsStopRequested())
            break;
        SleepMs(1);
    }
    // Only a full wait that failed sets the back-off; a single try leaves it unchanged.
    if (bWait) {
        m_bLockWaitFailed = true;
        m_i64LockRetrySize = i64Size + TRACE_LOCK_RETRY_BYTES;
        m_i64LockRetryAt = i64Now + TRACE_LOCK_RETRY_SECONDS;
    }
    return false;
}

void CDebugTrace::CloseLogFile()
{
    std::lock_guard<std::mutex> lock(m_clsFileMutex);
    CloseLogFileLocked();
}

void CDebugTrace::CloseLogFileLocked()
{
    if (m_iLogFile >= 0)
        ::close(m_iLogFile);
    m_iLogFile = -1;
}

int64_t CDebugTrace::GetLogFileSize(int iFile)
{
    struct stat st {};
    if (iFile < 0 || ::fstat(iFile, &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_size);
}

bool CDebugTrace::ClearBuffer()
{
    std::lock_guard<std::mutex> lock(m_clsBufferMutex);
    m_dqBuffer.clear();
    m_nBufferedBytes = 0;
    m_bShedding = false;
    return true;
}

// ---- Outputs ----

void CDebugTrace::SetOutput(int eOutput, uint16_t usPort, uint32_t ulAddress, TraceCallbackA pfnA, TraceCallbackW pfnW)
{
    CloseOutput();
    // An unknown output makes none, and later requests still take effect.
    if (eOutput < TRACE_OUTPUT_NONE || eOutput > TRACE_OUTPUT_DEBUGVIEW)
        eOutput = TRACE_OUTPUT_NONE;
    m_eOutput = eOutput;
    // Port 0 selects the default port.
    m_usRemotePort = usPort != 0 ? usPort : TRACE_DEFAULT_PORT;
    m_ulRemoteAddr = ulAddress;
    if (eOutput == TRACE_OUTPUT_CALLBACK) {
        // A callback output without a narrow callback falls back to none. A null callback of
        // either kind leaves the earlier one in place.
        if (pfnA != nullptr)
            m_pfnCallbackA = pfnA;
        else
            m_eOutput = TRACE_OUTPUT_NONE;
        if (pfnW != nullptr)
            m_pfnCallbackW = pfnW;
    }
    OpenOutput();
}

void CDebugTrace::SetOutputTo(int eOutput, uint16_t usPort, const std::string& strAddress, TraceCallbackA pfnA,
                              TraceCallbackW pfnW)
{
    SetOutput(eOutput, usPort, CUtilNet::GetIPv4Address(strAddress), pfnA, pfnW);
}

void CDebugTrace::OpenOutput()
{
    if (m_eOutput == TRACE_OUTPUT_UDP)
        OpenSocket();
}

void CDebugTrace::CloseOutput()
{
    if (m_eOutput == TRACE_OUTPUT_UDP)
        CloseSocket();
}

void CDebugTrace::OpenSocket()
{
    // An open socket is kept along with its address; SetOutput closes it first only when UDP was
    // the previous output.
    if (m_iSocket != -1)
        return;
    m_iSocket = CUtilNet::CreateSocket(AF_INET, SOCK_DGRAM, 0);
    m_stRemoteAddr = sockaddr_in{};
    m_stRemoteAddr.sin_family = AF_INET;
    m_stRemoteAddr.sin_port = htons(m_usRemotePort);
    m_stRemoteAddr.sin_addr.s_addr = m_ulRemoteAddr;
}

void CDebugTrace::CloseSocket()
{
    if (m_iSocket != -1) {
        CUtilNet::CloseSocket(m_iSocket);
        m_iSocket = -1;
    }
    m_stRemoteAddr = sockaddr_in{};
}

int CDebugTrace::SendDatagram(const void* pData, size_t nLength)
{
    if (m_iSocket == -1)
        return -1;
    // Non-blocking and without SIGPIPE: a trace datagram that cannot be sent at once is lost
    // rather than stalling the writer.
    ssize_t r = ::sendto(m_iSocket, pData, nLength, MSG_NOSIGNAL | MSG_DONTWAIT,
                         reinterpret_cast<const sockaddr*>(&m_stRemoteAddr), sizeof m_stRemoteAddr);
    return static_cast<int>(r);
}

bool CDebugTrace::MakeHexDump(const void* pData, size_t nLen, std::string* pText) const
{
    if (pText == nullptr)
        return false;
    std::string& out = *pText;
    const size_t rows = nLen / 16 + 1;
    out.clear();
    out.reserve(m_strTracePrefix.size() + 19 + 1 + rows * 5 + 2 * nLen);
    out += m_strTracePrefix;
    out += FormatStamp(true);
    auto p = static_cast<const unsigned char*>(pData);
    for (size_t i = 0; i < nLen && p != nullptr; i += 16) {
        size_t nRow = std::min<size_t>(16, nLen - i);
        for (size_t j = 0; j < nRow; ++j) {
            // Rows hold 16 bytes in groups of four separated by spaces, so 20 bytes give one full
            // row and a row of four.
            if (j > 0 && j % 4 == 0)
                out.push_back(' ');
            char ac[2];
            BinToHex(p + i + j, 1, ac, 2);
            out.append(ac, 2);
        }
        out += "\r\n";
    }
    return true;
}

bool CDebugTrace::WriteUTF8(int iFile, const char16_t* pwszText, size_t nUnits, std::string& strUTF8)
{
    if (iFile < 0 || pwszText == nullptr)
        return false;
    size_t n = 0;
    // Converts up to the first zero unit or nUnits units, whichever comes first.
    while (n < nUnits && pwszText[n] != 0)
        ++n;
    strUTF8 = UTF16ToUTF8Lossy(pwszText, n);
    WriteLogLocked(strUTF8.data(), strUTF8.size());
    return false;
}

size_t CDebugTrace::MakePacket(uint64_t ui64Id, const std::string& strText, std::vector<unsigned char>& vecOut)
{
    // Builds a standalone record with the given id in the sequence field, the length already
    // big-endian and no tail; longer text is cut to the payload size.
    size_t nText = std::min(strText.size(), TRACE_MAX_PAYLOAD);
    vecOut.assign(TRACE_RECORD_HEADER_SIZE + nText, 0);
    vecOut[0] = TRACE_RECORD_PACKET;
    vecOut[1] = 0xAA;
    PutBE(&vecOut[2], ui64Id, 8);
    PutBE(&vecOut[10], nText, 2);
    std::memcpy(vecOut.data() + TRACE_RECORD_HEADER_SIZE, strText.data(), nText);
    return vecOut.size();
}

void CDebugTrace::DebugViewPrint(const char* pszFormat, ...)
{
    if (pszFormat == nullptr)
        return;
    std::string strText;
    va_list args;
    va_start(args, pszFormat);
    FormatStringV(strText, pszFormat, args);
    va_end(args);
    // One byte below the payload limit, cut on a UTF-8 boundary.
    CutUTF8(strText, TRACE_MAX_PAYLOAD - 1);
    tavro::platform::DebugOutputWrite(strText);
}

const char* CDebugTrace::GetOutputName(int eOutput)
{
    static const char* const apszNames[] = {"None", "UDP", "TCP", "CallBack", "DebugView"};
    // Values outside the table give an empty name instead of reading past it.
    return eOutput >= 0 && eOutput <= 4 ? apszNames[eOutput] : "";
}

int CDebugTrace::ParseOutputName(const char* pszName)
{
    if (pszName == nullptr)
        return TRACE_OUTPUT_NONE;
    // Unmatched names, including null, give TRACE_OUTPUT_NONE.
    for (int i = 1; i <= 4; ++i)
        if (std::strcmp(pszName, GetOutputName(i)) == 0)
            return i;
    return TRACE_OUTPUT_NONE;
}

const char* CDebugTrace::GetLevelName(int iLevel)
{
    static const char* const apszNames[] = {"Critical", "Error", "Debug", "Detail"};
    return iLevel >= 0 && iLevel <= 3 ? apszNames[iLevel] : "";
}

int CDebugTrace::ParseLevelName(const char* pszName)
{
    if (pszName == nullptr)
        return 0;
    for (int i = 0; i <= 3; ++i)
        if (std::strcmp(pszName, GetLevelName(i)) == 0)
            return i;
    // Unknown or null names give level 0.
    return 0;
}
