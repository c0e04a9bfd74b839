// The Bluetooth names the discovery takes a device for a gamepad by: each brand's built-in name
// prefixes and the rule a device's name is matched by. A gamepad names itself after its brand and
// model, often with a serial number after it ("TAVRO R8x 0001"), so a model no prefix here begins
// is never discovered, however well the program knows it. The program's model table is checked
// against this list by a test of its own.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "XQK_Gamepad_ctl.h"

// The name prefixes a Bluetooth device's name must begin with to be taken for a gamepad, in the
// order they were added, duplicates kept.
using DeviceNameFilter = std::vector<std::wstring>;

// Built-in name prefixes of each brand, in the order they are appended to the filter.
inline constexpr const wchar_t* kTavroNames[] = {
    L"TAVRO R7", L"TAVRO  R7", L"TAVRO R7x", L"TAVRO R7k", L"TAVRO R7m", L"TAVRO R8",  L"TAVRO  R8",
    L"TAVRO R8x", L"TAVRO R9", L"TAVRO  R9", L"TAVRO R9x", L"TAVRO R9k", L"TAVRO R4k", L"TAVRO R4x",
};
inline constexpr const wchar_t* kNuviNames[] = {L"NUVI R7k"};

// The names a brand appends to the filter; none for a brand the library does not know.
inline DeviceNameFilter BuiltInDeviceNames(Target_Brand eBrand)
{
    if (eBrand == Brand_TAVRO)
        return DeviceNameFilter(std::begin(kTavroNames), std::end(kTavroNames));
    if (eBrand == Brand_NUVI)
        return DeviceNameFilter(std::begin(kNuviNames), std::end(kNuviNames));
    return {};
}

// Whether a device's name begins with one of the filter's prefixes.
inline bool MatchesDeviceNameFilter(const std::wstring& wstrName, const DeviceNameFilter& listFilter)
{
    for (const std::wstring& wstrPrefix : listFilter) {
        // An empty prefix would take every device in range for a gamepad.
        if (!wstrPrefix.empty() && wstrName.compare(0, wstrPrefix.size(), wstrPrefix) == 0)
            return true;
    }
    return false;
}
