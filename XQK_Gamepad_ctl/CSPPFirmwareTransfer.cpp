/*
 * Reads a firmware image and sends it to a Bluetooth socket in fixed-size chunks, and tells a
 * finished transfer from a stalled one. Open resets the byte counts and starts the progress clock.
 * Each SendChunk reads the next bytes and sends them whole, retrying a busy link a few times.
 * After the last chunk, CheckProgress watches the link's output queue drain. Every positive send
 * and every shrink of that queue resets the clock, and the clock against the send time-out decides
 * Stalled.
 */
#include "CSPPFirmwareTransfer.h"

#include "BtSocket.h"
#include "FdIo.h"
#include "SPPTrace.h"
#include "StringUtil.h"
#include "TimeUtil.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <utility>

using tavro::platform::BtError;
using tavro::platform::CUniqueFd;
using tavro::platform::OpenRegularFile;
using tavro::platform::ReadUpTo;

// The transfer's lines are the connection's: named after the operation of the protocol that
// prints them.
#define TRANSFER_TRACEW(szFunc, level, fmt, ...) \
    SPP_CLASS_TRACEW(pTrace, "CInterfaceSPP", szFunc, level, fmt, ##__VA_ARGS__)

namespace {

// The caller's bytes as they were: a name that is not UTF-8 comes with each such byte escaped.
std::string PathText(const std::wstring& wstrPath)
{
    return WideToFileName(wstrPath);
}

} // namespace

bool CSPPFirmwareTransfer::CheckImage(const std::wstring& wstrPath)
{
    off_t size = 0;
    // The descriptor closes when this returns. The file is only probed here, and Open checks it
    // again.
    const CUniqueFd clsFile =
        OpenRegularFile(PathText(wstrPath), O_RDONLY | O_NOCTTY, 0, &size, tavro::platform::LinkAtPath::Follow);
    return clsFile.Valid() && size > 0;
}

bool CSPPFirmwareTransfer::Open(const std::wstring& wstrPath, CDebugTrace* pTrace)
{
    // Closing first means a failed Open leaves no earlier image open and the counts at zero.
    Close();
    off_t size = 0;
    CUniqueFd clsFile =
        OpenRegularFile(PathText(wstrPath), O_RDONLY | O_NOCTTY, 0, &size, tavro::platform::LinkAtPath::Follow);
    if (!clsFile.Valid()) {
        const int iErrno = errno;
        // Opened, but no regular file whose size could be read.
        if (iErrno == EINVAL)
            TRANSFER_TRACEW("InitUpgrade", TRACE_LEVEL_ERROR, L"Get File Size Error : %ls", wstrPath.c_str());
        else
            TRANSFER_TRACEW("InitUpgrade", TRACE_LEVEL_ERROR, L"File 1 Open Error (%d) : %ls", iErrno,
                            wstrPath.c_str());
        return false;
    }
    // The empty file closes as clsFile leaves scope, and the transfer stays closed.
    if (size <= 0) {
        TRANSFER_TRACEW("InitUpgrade", TRACE_LEVEL_ERROR, L"Upgrade image is empty : %ls", wstrPath.c_str());
        return false;
    }
    m_clsFile = std::move(clsFile);
    m_ullFileSize = static_cast<uint64_t>(size);
    m_ullSentSize = 0;
    // -1 makes the first queue reading after the last chunk a baseline, not progress.
    m_lQueued = -1;
    // A stall is measured from the open, even before the first chunk goes out.
    m_i64ProgressMs = m_stTiming.NowMs();
    return true;
}

void CSPPFirmwareTransfer::Close()
{
    m_clsFile.Reset();
    m_ullFileSize = 0;
    m_ullSentSize = 0;
    m_lQueued = -1;
}

CSPPFirmwareTransfer::Chunk CSPPFirmwareTransfer::SendChunk(tavro::platform::CBtSocket& clsSocket,
                                                            CDebugTrace* pTrace)
{
    Chunk stChunk;
    unsigned char aucChunk[SPP_UPGRADE_CHUNK_SIZE];
    // The remainder cannot wrap below zero. For a file two and a half chunks long, the third call
    // wants half a chunk and a fourth wants 0, which ends in ReadFailed.
    size_t uiWanted = static_cast<size_t>(
        std::min<uint64_t>(SPP_UPGRADE_CHUNK_SIZE, m_ullFileSize - std::min(m_ullSentSize, m_ullFileSize)));
    // Only the bytes actually read are sent and counted, so a short read is continued from there
    // on the next call.
    size_t uiRead = uiWanted && m_clsFile.Valid() ? ReadUpTo(m_clsFile.Get(), aucChunk, uiWanted) : 0;
    if (uiRead == 0) {
        TRANSFER_TRACEW("ProcessUpgrade", TRACE_LEVEL_ERROR, L"Read Upgrade Fail");
        stChunk.eOutcome = ChunkOutcome::ReadFailed;
        return stChunk;
    }

    size_t uiSent = 0;
    int iTries = 0;
    while (uiSent < uiRead) {
        long lSent = clsSocket.Send(aucChunk + uiSent, uiRead - uiSent);
        if (lSent > 0) {
            m_i64ProgressMs = m_stTiming.NowMs();
            uiSent += static_cast<size_t>(lSent);
            continue;
        }
        int iErrno = clsSocket.LastSystemError();
        // A send that returns 0 is taken as a closed link.
        BtError eError = lSent == 0 ? BtError::Closed : clsSocket.LastError();
        // Measured from the last progress, not from this chunk's start, so earlier slowness counts
        // toward the time-out.
        if (m_stTiming.IsTimeoutMs(m_i64ProgressMs, m_stTiming.i64SendTimeoutMs)) {
            TRANSFER_TRACEW("ProcessUpgrade", TRACE_LEVEL_ERROR, L"UpgradeTiemout %d", iErrno);
            stChunk.eOutcome = ChunkOutcome::TimedOut;
            return stChunk;
        }
        if (eError == BtError::WouldBlock || eError == BtError::NoBuffers) {
            // iTries is per chunk and is not reset by partial sends. The first and second busy
            // failures sleep and retry, and the third gives SendFailed.
            if (++iTries < 3) {
                TRANSFER_TRACEW("ProcessUpgrade", TRACE_LEVEL_ERROR, L"Upgrade Send again %d %d", iErrno, iTries);
                ::SleepMs(m_stTiming.iSendRetrySleepMs);
                continue;
            }
            TRANSFER_TRACEW("ProcessUpgrade", TRACE_LEVEL_ERROR, L"Send fail %d - retry[%d]", iErrno, iTries);
        } else {
            TRANSFER_TRACEW("ProcessUpgrade", TRACE_LEVEL_ERROR, L"Upgrade Send fail %d", iErrno);
        }
        stChunk.eOutcome = ChunkOutcome::SendFailed;
        return stChunk;
    }

    // Counted only once the whole chunk went out. Sent 250 of a 1000-byte image gives Percent 25.
    m_ullSentSize += uiRead;
    stChunk.eOutcome = ChunkOutcome::Sent;
    stChunk.ullSentSize = m_ullSentSize;
    stChunk.iPercent = Percent();
    stChunk.bDone = m_ullSentSize >= m_ullFileSize;
    return stChunk;
}

CSPPFirmwareTransfer::Progress CSPPFirmwareTransfer::CheckProgress(tavro::platform::CBtSocket* pSocket)
{
    if (!IsOpen())
        return Progress::None;
    if (AllHandedOver() && pSocket != nullptr) {
        const long lQueued = pSocket->QueuedOutput();
        // Zero or a negative answer means the queue is empty or the link cannot tell, and both
        // count as taken.
        if (lQueued <= 0)
            return Progress::Taken;
        // Only a reading below the smallest one so far counts as progress. The readings 500, 500,
        // 300 store 500 as the baseline, change nothing, then reset the clock and store 300. A
        // growing queue moves neither.
        if (m_lQueued >= 0 && lQueued < m_lQueued)
            m_i64ProgressMs = m_stTiming.NowMs();
        if (m_lQueued < 0 || lQueued < m_lQueued)
            m_lQueued = lQueued;
    }
    // Before the last chunk, or with no socket, only SendChunk's last progress time decides
    // between Going and Stalled.
    return m_stTiming.IsTimeoutMs(m_i64ProgressMs, m_stTiming.i64SendTimeoutMs) ? Progress::Stalled : Progress::Going;
}
