/*
 * Out-of-line members of the gamepad table: each lookup, insertion and removal takes the table
 * lock for its own step only. Removal hands the owning pointer to the caller, who ends it through
 * DestroyConnection once the lock is released.
 */
#include "CGamepadTable.h"

bool CGamepadTable::IsIndexUsed(unsigned char ucIndex)
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    return m_mapInterfaceSPP.count(ucIndex) != 0;
}

unsigned char CGamepadTable::LowestFreeIndex()
{
    unsigned char ucIndex = 1;
    // Each probe takes the lock again; with indices 1 and 2 held the result is 3, and with all
    // four held it is 5.
    while (ucIndex <= MAX_GAMEPADS && IsIndexUsed(ucIndex))
        ++ucIndex;
    return ucIndex;
}

unsigned char CGamepadTable::FindInterfaceByName(const std::wstring& wstrName)
{
    return FindIndex([&](CInterfaceSPP* pSPP) { return pSPP->GetDeviceName() == wstrName; });
}

unsigned char CGamepadTable::FindByThreadName(const std::string& strThreadName)
{
    return FindIndex([&](CInterfaceSPP* pSPP) { return pSPP->GetThreadName() == strThreadName; });
}

std::vector<BTDevInfo> CGamepadTable::Devices()
{
    std::vector<BTDevInfo> listDevices;
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    for (auto& entry : m_mapInterfaceSPP) {
        BTDevInfo info;
        info.wstrName = entry.second->GetDeviceName();
        info.ullAddress = entry.second->GetBthAddr();
        listDevices.push_back(std::move(info));
    }
    return listDevices;
}

void CGamepadTable::Insert(unsigned char ucIndex, SPPPtr pSPP)
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    m_mapInterfaceSPP[ucIndex] = std::move(pSPP);
}

CGamepadTable::SPPPtr CGamepadTable::Remove(unsigned char ucIndex)
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    auto it = m_mapInterfaceSPP.find(ucIndex);
    if (it == m_mapInterfaceSPP.end())
        return nullptr;
    SPPPtr pSPP = std::move(it->second);
    m_mapInterfaceSPP.erase(it);
    return pSPP;
}

CGamepadTable::SPPPtr CGamepadTable::RemoveAny()
{
    std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
    if (m_mapInterfaceSPP.empty())
        return nullptr;
    // An unordered map, so which connection comes out is unspecified.
    auto it = m_mapInterfaceSPP.begin();
    SPPPtr pSPP = std::move(it->second);
    m_mapInterfaceSPP.erase(it);
    return pSPP;
}

void CGamepadTable::DestroyConnection(SPPPtr pSPP, std::chrono::milliseconds finishPoll)
{
    // Events are cut off before the stop so the ending worker raises none, and the trace only
    // after the wait, so the worker can still print while it finishes.
    pSPP->SetNotifyReturn(nullptr);
    pSPP->StopAndWait(static_cast<int>(finishPoll.count()));
    pSPP->SetDebugTrace(nullptr);
    pSPP.reset();
}
