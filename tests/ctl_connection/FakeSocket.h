// A scripted socket for the paths a real peer cannot be made to take on demand:
// pending connects, sockets that stay unwritable, short and refused sends.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BtSocket.h"
#include "sim/BtSimSocket.h"

struct FakeLink {
    std::mutex mutex;
    // Connect
    tavro::platform::BtError eConnect = tavro::platform::BtError::None;
    int iUnwritablePolls = 0;  // connect-wait polls that see the socket not writable yet (each waits its time)
    bool bShutEndsConnect = true; // a shut-down socket ends a connect in progress (the radio may page on)
    tavro::platform::BtError ePending = tavro::platform::BtError::None;
    // The pending errors of the first sockets' connects, one each, before ePending serves.
    std::deque<tavro::platform::BtError> dqPendingPlan;
    int iConnectPolls = 0;     // polls made
    int iSockets = 0;          // sockets the factory made
    // Writing
    int iUnwritableTurns = 0;  // waits for writing that see the socket not writable
    std::function<void()> fnOnUnwritable; // called (under the link's lock) at each of those waits
    // Per send call: > 0 the most bytes it takes, < 0 that error; empty: all bytes.
    std::deque<long> dqSendPlan;
    tavro::platform::BtError eSendError = tavro::platform::BtError::WouldBlock;
    std::function<void()> fnOnSendFailure; // called (under the link's lock) at each planned failure
    std::function<void()> fnOnSend;        // called (under the link's lock) at each send that takes bytes
    size_t uiFailedSends = 0;
    size_t uiSentTotal = 0;
    bool bRecord = true;                   // keep the bytes sent
    std::vector<unsigned char> vecSent;
    std::vector<std::vector<unsigned char>> vecSendCalls;
    std::vector<std::chrono::steady_clock::time_point> vecSendTimes; // of each recorded call
    std::vector<int> vecSendSockets;       // which socket (1 the first made) took each recorded call
    // The output queue: each ask takes the next answer, the last one stays; empty: the socket
    // cannot tell. fnOnQueued (under the link's lock) runs after each answer, given its count.
    std::deque<long> dqQueued;
    std::function<void(size_t)> fnOnQueued;
    size_t uiQueuedAsks = 0;
    // Reading
    std::deque<unsigned char> dqRx;
    bool bEof = false;
    bool bSpuriousReadable = false; // reports readable with nothing to read
};

class FakeSocket : public tavro::platform::CBtSocket {
public:
    explicit FakeSocket(std::shared_ptr<FakeLink> pLink, int iId = 1) : m_pLink(std::move(pLink)), m_iId(iId) {}

    tavro::platform::BtError Connect(uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        m_bConnecting = m_pLink->eConnect == tavro::platform::BtError::WouldBlock;
        if (!m_pLink->dqPendingPlan.empty()) {
            m_ePlanned = m_pLink->dqPendingPlan.front();
            m_bPlanned = true;
            m_pLink->dqPendingPlan.pop_front();
        }
        return m_eLast = m_pLink->eConnect;
    }
    tavro::platform::BtError PendingError() override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        if (m_bPlanned && m_pLink->ePending != tavro::platform::BtError::Closed)
            return m_eLast = m_ePlanned;
        return m_eLast = m_pLink->ePending;
    }
    bool Wait(bool bWantRead, bool bWantWrite, int iTimeoutMs, bool& bReadable, bool& bWritable) override
    {
        std::unique_lock<std::mutex> lock(m_pLink->mutex);
        bReadable = bWantRead && (!m_pLink->dqRx.empty() || m_pLink->bEof || m_bShut || m_pLink->bSpuriousReadable);
        bWritable = false;
        if (!bWantWrite)
            return true;
        if (m_bConnecting) {
            ++m_pLink->iConnectPolls;
            // A shut-down socket ends a connect in progress, as the kernel's does.
            const bool bEnded = m_bShut && m_pLink->bShutEndsConnect;
            if (m_pLink->iUnwritablePolls > 0 && !bEnded) {
                --m_pLink->iUnwritablePolls;
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(iTimeoutMs));
                return true;
            }
            if (bEnded)
                m_pLink->ePending = tavro::platform::BtError::Closed;
            m_bConnecting = false;
            bWritable = true;
            return true;
        }
        if (m_pLink->iUnwritableTurns > 0) {
            --m_pLink->iUnwritableTurns;
            if (m_pLink->fnOnUnwritable)
                m_pLink->fnOnUnwritable();
            return true;
        }
        bWritable = true;
        return true;
    }
    long Send(const void* pData, size_t uiLength) override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        if (m_bShut) {
            m_eLast = tavro::platform::BtError::Closed;
            return -1;
        }
        long lTake = static_cast<long>(uiLength);
        if (!m_pLink->dqSendPlan.empty()) {
            long lPlan = m_pLink->dqSendPlan.front();
            m_pLink->dqSendPlan.pop_front();
            if (lPlan < 0) {
                ++m_pLink->uiFailedSends;
                if (m_pLink->fnOnSendFailure)
                    m_pLink->fnOnSendFailure();
                m_eLast = m_pLink->eSendError;
                return -1;
            }
            lTake = std::min(lTake, lPlan);
        }
        m_pLink->uiSentTotal += static_cast<size_t>(lTake);
        if (m_pLink->fnOnSend)
            m_pLink->fnOnSend();
        if (m_pLink->bRecord) {
            const auto* p = static_cast<const unsigned char*>(pData);
            m_pLink->vecSent.insert(m_pLink->vecSent.end(), p, p + lTake);
            m_pLink->vecSendCalls.emplace_back(p, p + lTake);
            m_pLink->vecSendTimes.push_back(std::chrono::steady_clock::now());
            m_pLink->vecSendSockets.push_back(m_iId);
        }
        return lTake;
    }
    long QueuedOutput() override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        if (m_pLink->dqQueued.empty())
            return -1;
        const long lQueued = m_pLink->dqQueued.front();
        if (m_pLink->dqQueued.size() > 1)
            m_pLink->dqQueued.pop_front();
        if (m_pLink->fnOnQueued)
            m_pLink->fnOnQueued(++m_pLink->uiQueuedAsks);
        return lQueued;
    }
    long Recv(void* pData, size_t uiLength) override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        if (m_pLink->dqRx.empty()) {
            if (m_pLink->bEof || m_bShut)
                return 0;
            m_eLast = tavro::platform::BtError::WouldBlock;
            return -1;
        }
        size_t n = 0;
        auto* p = static_cast<unsigned char*>(pData);
        while (n < uiLength && !m_pLink->dqRx.empty()) {
            p[n++] = m_pLink->dqRx.front();
            m_pLink->dqRx.pop_front();
        }
        return static_cast<long>(n);
    }
    void Shutdown() override
    {
        std::lock_guard<std::mutex> lock(m_pLink->mutex);
        m_bShut = true;
    }
    void Close() override {}
    bool IsOpen() const override { return true; }
    tavro::platform::BtError LastError() const override { return m_eLast; }
    int LastSystemError() const override { return 0; }

private:
    std::shared_ptr<FakeLink> m_pLink;
    int m_iId;
    bool m_bConnecting = false;
    bool m_bShut = false;
    tavro::platform::BtError m_eLast = tavro::platform::BtError::None;
    tavro::platform::BtError m_ePlanned = tavro::platform::BtError::None;
    bool m_bPlanned = false;
};

inline auto FakeFactory(std::shared_ptr<FakeLink> pLink)
{
    return [pLink](tavro::platform::BtError* peError, int* piErrno) -> std::unique_ptr<tavro::platform::CBtSocket> {
        int iId = 0;
        {
            std::lock_guard<std::mutex> lock(pLink->mutex);
            iId = ++pLink->iSockets;
        }
        if (peError)
            *peError = tavro::platform::BtError::None;
        if (piErrno)
            *piErrno = 0;
        return std::make_unique<FakeSocket>(pLink, iId);
    };
}

// Sockets of the simulated backend in a given folder, whatever the environment says.
inline auto SimFactory(const std::string& strFolder)
{
    return [strFolder](tavro::platform::BtError* peError, int* piErrno) {
        return tavro::platform::CreateBtSocketSim(strFolder, peError, piErrno);
    };
}
