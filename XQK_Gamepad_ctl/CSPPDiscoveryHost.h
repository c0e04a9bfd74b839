// What a discovery needs from the one that runs it, and where it hands what it found: the
// gamepads it accepted, the events they raise and the name of one it refused for its mode. The
// manager is the host; the discovery sees nothing else of it.
#pragma once

#include <memory>
#include <string>

#include "SPPTypes.h"

class CDebugTrace;
class CInterfaceSPP;
class CThreadCallbackInterface;

class CSPPDiscoveryHost {
public:
    CSPPDiscoveryHost() = default;
    CSPPDiscoveryHost(const CSPPDiscoveryHost&) = delete;
    CSPPDiscoveryHost& operator=(const CSPPDiscoveryHost&) = delete;

    // The trace the discovery prints to; it can change between two runs.
    virtual CDebugTrace* DiscoveryTrace() const = 0;
    // Once true the discovery takes nothing more and ends its inquiry.
    virtual bool IsDiscoveryStopped() const = 0;
    // Where a candidate's worker reports that it ended.
    virtual CThreadCallbackInterface* CandidateCallback() = 0;

    // The candidate passed every check: it belongs to the host under ucIndex from here on.
    virtual void OnGamepadAccepted(unsigned char ucIndex, std::unique_ptr<CInterfaceSPP> pSPP) = 0;
    // An event of a gamepad the discovery accepted or refused.
    virtual void OnDiscoveryEvent(unsigned char ucSlot, XQK_SPP_EVENT eEvent, int iValue) = 0;
    // The discovery refused a gamepad for its mode; raised before its event.
    virtual void OnModeRefused(const std::wstring& wstrName) = 0;

protected:
    ~CSPPDiscoveryHost() = default;
};
