// The image of one firmware transfer: checked when the start is asked for, opened when the
// gamepad agrees, and sent to it unchanged in chunks of SPP_UPGRADE_CHUNK_SIZE bytes, one chunk
// per call, on the connection's worker thread. The connection keeps the transfer's state and
// raises its events; this keeps the image's path, the file and what of it has gone out. The path
// is the one thing a start writes from another thread: the connection guards it with the lock
// under which it takes the start, so that path and state always name the same start.
#pragma once

#include <cstdint>
#include <string>

#include "SPPTiming.h"
#include "UniqueFd.h"
#include "SPPTypes.h"

class CDebugTrace;
namespace tavro::platform {
class CBtSocket;
}

class CSPPFirmwareTransfer {
public:
    enum class ChunkOutcome {
        Sent,       // the whole chunk went out
        ReadFailed, // the image gave no bytes
        SendFailed, // the link refused the chunk
        TimedOut,   // the link took nothing for the send time-out
    };
    struct Chunk {
        ChunkOutcome eOutcome = ChunkOutcome::SendFailed;
        uint64_t ullSentSize = 0; // bytes of the image sent so far
        int iPercent = 0;
        bool bDone = false; // the last chunk
    };

    // The pacing and clock are the connection's, set before its worker starts.
    explicit CSPPFirmwareTransfer(const SPPTiming& stTiming) : m_stTiming(stTiming) {}
    CSPPFirmwareTransfer(const CSPPFirmwareTransfer&) = delete;
    CSPPFirmwareTransfer& operator=(const CSPPFirmwareTransfer&) = delete;

    // Whether the file is a regular file that can be read and is not empty.
    static bool CheckImage(const std::wstring& wstrPath);
    // The image of the start that was taken last; under the connection's start lock.
    void SetImagePath(const std::wstring& wstrPath) { m_wstrUpgradeFile = wstrPath; }
    const std::wstring& ImagePath() const { return m_wstrUpgradeFile; }
    // Opens and sizes the image, from its first byte; false, with the reason traced, when it
    // cannot be read or is empty. The transfer counts as making progress from here.
    bool Open(const std::wstring& wstrPath, CDebugTrace* pTrace);
    void Close();
    bool IsOpen() const { return m_clsFile.Valid(); }
    // Reads the next chunk and sends it whole, trying again while the link is busy.
    Chunk SendChunk(tavro::platform::CBtSocket& clsSocket, CDebugTrace* pTrace);
    // Every chunk has been handed to the link; its bytes may still wait in the link's queue.
    bool AllHandedOver() const { return IsOpen() && m_ullSentSize >= m_ullFileSize; }
    int Percent() const { return m_ullFileSize == 0 ? 0 : static_cast<int>(m_ullSentSize * 100 / m_ullFileSize); }

    enum class Progress {
        None,    // no image open
        Going,   // chunks are left, or the last ones wait in the link's queue, within the time-out
        Taken,   // every byte has left the link's queue, or the link cannot tell
        Stalled, // nothing went out, nor left the queue, for the send time-out
    };
    // Bytes handed to the link have not reached the gamepad yet: after the last chunk the link's
    // output queue is asked, and its shrinking counts as progress. pSocket null: the link is not
    // up, and its queue tells nothing.
    Progress CheckProgress(tavro::platform::CBtSocket* pSocket);

private:
    const SPPTiming& m_stTiming;
    std::wstring m_wstrUpgradeFile;
    tavro::platform::CUniqueFd m_clsFile;
    uint64_t m_ullFileSize = 0;
    uint64_t m_ullSentSize = 0;
    int64_t m_i64ProgressMs = 0; // when the transfer last made progress (SPPTiming::NowMs)
    long m_lQueued = -1;         // the link's queue when last asked after the last chunk; -1 not yet
};
