// What a connection knows of its gamepad, with the cache lock that guards it: the replies'
// values and readiness bits, the three settings blocks, and the transfer's state and
// percentage. The worker replaces them while the manager's getters copy them; every
// operation takes the lock for itself alone, so none is held while an event is raised.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "SPPTypes.h"

class CSPPCachedState {
public:
    // ---- Copies ----
    unsigned short GetReadyFlags() { return Copy(m_usReadyFlags); }
    unsigned short GetBattery() { return Copy(m_usBattery); }
    unsigned char GetDeviceID() { return Copy(m_ucDeviceID); }
    unsigned char GetFeature() { return Copy(m_ucFeature); }
    unsigned char GetDeviceIndex() { return Copy(m_ucDeviceIndex); }
    unsigned char GetMode() { return Copy(m_ucMode); }
    std::string GetVersion() { return Copy(m_strFirmwareVersion); }
    XQK_SPP_STATE GetState() { return Copy(m_eState); }
    // Returns the state and writes the percentage through piPercent (may be nullptr).
    XQK_SPP_STATE GetStatus(int* piPercent);
    // Copies a settings block: 0 (buf untouched) when none is held, buf is null or size is
    // smaller than the block; else the block's length.
    unsigned char CopyBlock(SPPSettingsBlock eBlock, unsigned char* pucBuf, unsigned char ucSize);

    // ---- The replies ----
    void SetVersion(const std::string& strVersion);
    void SetReadyCheck();
    void SetBattery(unsigned short usBattery);
    // The gamepad's own index counts only while the host assigns none.
    void SetReportedIndex(unsigned char ucReported, bool bIndexAssigned);
    // True once per connection: the first mode reply that finds an index and may be reported.
    bool SetMode(unsigned char ucMode, bool bMayReport);
    void SetModel(unsigned char ucDeviceID, unsigned char ucFeature);
    // Replaces a block whole; false, with the block gone, when the copy cannot be made.
    bool StoreBlock(SPPSettingsBlock eBlock, const unsigned char* pucData, size_t uiLength);

    // ---- Settings queries awaiting their reply ----
    unsigned short GetPendingFlags() { return Copy(m_usPendingFlags); }
    void SetPending(unsigned short usFlag);
    void ClearPending(unsigned short usFlag);

    // ---- The connection's own changes ----
    void SetDeviceIndex(unsigned char ucIndex);
    // Forgets index, version, battery and mode before the initial queries.
    void ResetDeviceInfo();
    void FreeSettingsBlocks();
    void SetState(XQK_SPP_STATE eState);
    // Takes a start unless chunks are being sent.
    bool RequestUpgrade();
    // A chunk went out whole; the last one leaves the transfer sent.
    void SetProgress(int iPercent, bool bDone);

private:
    std::vector<unsigned char>& Block(SPPSettingsBlock eBlock);

    // A copy of one member, taken under the lock.
    template <typename T>
    T Copy(const T& member)
    {
        std::lock_guard<std::mutex> lock(m_clsCacheMutex);
        return member;
    }

    std::mutex m_clsCacheMutex;
    std::string m_strFirmwareVersion;
    unsigned short m_usBattery = 0;
    unsigned char m_ucDeviceIndex = 0;
    unsigned char m_ucMode = 0;
    unsigned char m_ucDeviceID = 0;
    unsigned char m_ucFeature = 0;
    std::vector<unsigned char> m_vecOptions;
    std::vector<unsigned char> m_vecBtnVibration;
    std::vector<unsigned char> m_vecBtnSwap;
    unsigned short m_usReadyFlags = 0;
    unsigned short m_usPendingFlags = 0;
    bool m_bModeReported = false;
    XQK_SPP_STATE m_eState = SPP_STATE_IDLE;
    int m_iPercent = 0;
};
