/*
 * Holds one gamepad's last known state behind the single m_clsCacheMutex, so the worker can write
 * replies while any thread reads copies. Each setter for a query reply also ORs its READY_ bit
 * into m_usReadyFlags; no shown method clears those bits. The settings blocks are byte vectors
 * picked by Block, and the upgrade state and percentage are changed through RequestUpgrade and
 * SetProgress.
 */
#include "CSPPCachedState.h"

#include <cstring>
#include <new>

XQK_SPP_STATE CSPPCachedState::GetStatus(int* piPercent)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    if (piPercent != nullptr)
        *piPercent = m_iPercent;
    return m_eState;
}

// Takes no lock itself; both shown callers already hold m_clsCacheMutex. BtnSwap, and any value
// outside the three cases, falls through to m_vecBtnSwap.
std::vector<unsigned char>& CSPPCachedState::Block(SPPSettingsBlock eBlock)
{
    switch (eBlock) {
    case SPPSettingsBlock::Options: return m_vecOptions;
    case SPPSettingsBlock::BtnVibration: return m_vecBtnVibration;
    case SPPSettingsBlock::BtnSwap: break;
    }
    return m_vecBtnSwap;
}

unsigned char CSPPCachedState::CopyBlock(SPPSettingsBlock eBlock, unsigned char* pucBuf, unsigned char ucSize)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    const std::vector<unsigned char>& vecBlock = Block(eBlock);
    // With a 12-byte block, ucSize 8 gives 0 and leaves the buffer untouched, while ucSize 12
    // copies all 12 bytes.
    if (pucBuf == nullptr || vecBlock.empty() || ucSize < vecBlock.size())
        return 0;
    std::memcpy(pucBuf, vecBlock.data(), vecBlock.size());
    // The cast cannot truncate, since the size is at most ucSize, which is at most 255.
    return static_cast<unsigned char>(vecBlock.size());
}

void CSPPCachedState::SetVersion(const std::string& strVersion)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_strFirmwareVersion = strVersion;
    m_usReadyFlags |= READY_VERSION;
}

void CSPPCachedState::SetReadyCheck()
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_usReadyFlags |= READY_CHECK;
}

void CSPPCachedState::SetBattery(unsigned short usBattery)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_usBattery = usBattery;
    m_usReadyFlags |= READY_BATTERY;
}

void CSPPCachedState::SetReportedIndex(unsigned char ucReported, bool bIndexAssigned)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_usReadyFlags |= READY_INDEX;
    // The gamepad reports a zero-based index, so a report of 2 is stored as 3. A host-assigned
    // index is kept instead, though the ready bit is still set.
    if (!bIndexAssigned)
        m_ucDeviceIndex = static_cast<unsigned char>(ucReported + 1);
}

bool CSPPCachedState::SetMode(unsigned char ucMode, bool bMayReport)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_ucMode = ucMode;
    m_usReadyFlags |= READY_MODE;
    // Returns true at most once: the first call with bMayReport set and a nonzero index. An index
    // of 0 means none is known yet.
    if (m_bModeReported || !bMayReport || m_ucDeviceIndex == 0)
        return false;
    m_bModeReported = true;
    return true;
}

void CSPPCachedState::SetModel(unsigned char ucDeviceID, unsigned char ucFeature)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_ucDeviceID = ucDeviceID;
    m_ucFeature = ucFeature;
    m_usReadyFlags |= READY_DEVICE_ID;
}

bool CSPPCachedState::StoreBlock(SPPSettingsBlock eBlock, const unsigned char* pucData, size_t uiLength)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    std::vector<unsigned char>& vecBlock = Block(eBlock);
    try {
        vecBlock.assign(pucData, pucData + uiLength);
    } catch (const std::bad_alloc&) {
        // On allocation failure the block is emptied, capacity included, so CopyBlock returns 0
        // rather than a partial block.
        std::vector<unsigned char>().swap(vecBlock);
        return false;
    }
    return true;
}

void CSPPCachedState::SetPending(unsigned short usFlag)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_usPendingFlags |= usFlag;
}

void CSPPCachedState::ClearPending(unsigned short usFlag)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    // ~ promotes to int, so the cast brings the mask back to 16 bits.
    m_usPendingFlags &= static_cast<unsigned short>(~usFlag);
}

void CSPPCachedState::SetDeviceIndex(unsigned char ucIndex)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_ucDeviceIndex = ucIndex;
}

void CSPPCachedState::ResetDeviceInfo()
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    // Leaves the ready flags, model, settings blocks and upgrade state as they are.
    m_ucDeviceIndex = 0;
    m_strFirmwareVersion.clear();
    m_usBattery = 0;
    m_ucMode = 0;
}

void CSPPCachedState::FreeSettingsBlocks()
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<unsigned char>().swap(m_vecOptions);
    std::vector<unsigned char>().swap(m_vecBtnVibration);
    std::vector<unsigned char>().swap(m_vecBtnSwap);
}

void CSPPCachedState::SetState(XQK_SPP_STATE eState)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_eState = eState;
}

bool CSPPCachedState::RequestUpgrade()
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    // Any state other than UPGRADING, including UPGRADE_REQUEST itself, is taken and starts again
    // at 0 percent.
    if (m_eState == SPP_STATE_UPGRADING)
        return false;
    m_eState = SPP_STATE_UPGRADE_REQUEST;
    m_iPercent = 0;
    return true;
}

void CSPPCachedState::SetProgress(int iPercent, bool bDone)
{
    std::lock_guard<std::mutex> lock(m_clsCacheMutex);
    m_iPercent = iPercent;
    // The percentage is written on every call; the state changes only when bDone is set.
    if (bDone)
        m_eState = SPP_STATE_UPGRADE_SENT;
}
