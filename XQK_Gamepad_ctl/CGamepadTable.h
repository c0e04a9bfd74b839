// The manager's gamepad table: DeviceIndex 1 to 4 to the gamepad's connection, which the table
// owns, and the table lock, held for every lookup, insertion, removal and walk and released
// before any wait and any event. Entries are made and removed on the manager thread only, so a
// connection that thread found here stays valid after the lock is released.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "CInterfaceSPP.h"
#include "SPPTypes.h"

class CGamepadTable {
public:
    using SPPPtr = std::unique_ptr<CInterfaceSPP>;

    // fn's result for the connection at ucIndex, run under the table lock; fallback when none.
    template <typename R, typename Fn>
    R WithConnection(unsigned char ucIndex, R fallback, Fn fn)
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        auto it = m_mapInterfaceSPP.find(ucIndex);
        if (it == m_mapInterfaceSPP.end())
            return fallback;
        return fn(it->second.get());
    }
    // fn for every connection, under the table lock.
    template <typename Fn>
    void ForEach(Fn fn)
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        for (auto& entry : m_mapInterfaceSPP)
            fn(entry.first, entry.second.get());
    }

    bool IsIndexUsed(unsigned char ucIndex);
    // The lowest DeviceIndex no gamepad holds; MAX_GAMEPADS + 1 when all are held.
    unsigned char LowestFreeIndex();
    // The index of the first connection whose Bluetooth name equals wstrName exactly; 0 when none.
    unsigned char FindInterfaceByName(const std::wstring& wstrName);
    // The index of the connection whose worker has this name; 0 when none.
    unsigned char FindByThreadName(const std::string& strThreadName);
    // Name and address of every gamepad held.
    std::vector<BTDevInfo> Devices();

    void Insert(unsigned char ucIndex, SPPPtr pSPP);
    // Takes the connection at ucIndex out of the table; nullptr when none.
    SPPPtr Remove(unsigned char ucIndex);
    // Takes some connection out; nullptr when the table is empty.
    SPPPtr RemoveAny();

    // The tear-down of a connection no longer in the table: no more events, its worker stopped
    // and waited for (polled every finishPoll), no more trace, then freed. Never with the table
    // lock held: the ending worker's end callback takes it.
    static void DestroyConnection(SPPPtr pSPP, std::chrono::milliseconds finishPoll);

private:
    // The index of the first connection that fits, under the table lock; 0 when none does.
    template <typename Pred>
    unsigned char FindIndex(Pred fits)
    {
        std::lock_guard<std::mutex> lock(m_clsInterfaceMutex);
        for (auto& entry : m_mapInterfaceSPP) {
            if (fits(entry.second.get()))
                return entry.first;
        }
        return 0;
    }

    std::mutex m_clsInterfaceMutex;
    std::unordered_map<unsigned char, SPPPtr> m_mapInterfaceSPP;
};
