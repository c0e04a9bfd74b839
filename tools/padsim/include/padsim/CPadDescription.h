#pragma once
// A gamepad described on the command line: "name=TAVRO R7 01,addr=00:11:22:33:44:55,battery=4000,...".

#include <cstdint>
#include <string>

#include "padsim/CPadProtocol.h"

namespace padsim {

class CPadSim;

class CPadDescription {
public:
    // Keys: name, addr, version, battery, mode (windows, android or a number), model (DEVICEID/FEATURE),
    // index, options, btnvib, btnswap (hex bytes, optionally separated by ':' or '.'), optcmd (CODE@OFFSET,
    // repeatable: the hex command code of a one-byte command and the options byte it sets),
    // image-size, idle-ms, write-size-every, stall-after, verdict (success, verify-fail, error-header,
    // write-size, none; names joined by '+' follow one another), interject-after, interject (the
    // verdict's names), start-status, agree-after-refusal-ms.
    static bool Parse(const std::string& text, CPadDescription& desc, std::string* error);
    // "00:11:22:33:44:55" or 12 hex digits.
    static bool ParseAddress(const std::string& text, uint64_t& address);
    static bool ParseHexBytes(const std::string& text, Bytes& bytes);

    void ApplyTo(CPadSim& pad) const;

    std::string name = "TAVRO R7 01";
    uint64_t address = 0x001122334455ULL;
    bool addressGiven = false;
    PadState state;
    UpgradeConfig upgrade;
};

}  // namespace padsim
