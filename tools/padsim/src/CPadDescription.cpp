/*
 * Reads a gamepad description, written as comma-separated key=value items, into a CPadDescription,
 * and ApplyTo copies that description into a CPadSim. Parse fills the given desc in place. Each
 * item overwrites only its own field, and a later duplicate key wins. On the first bad item it
 * stops with a message, and fields set by earlier items stay changed. The helpers check numbers
 * against ranges, turn hex text into bytes, and turn '+'-joined message names into the byte
 * messages the gamepad sends.
 */
#include "padsim/CPadDescription.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "padsim/CPadSim.h"

namespace padsim {

namespace {

// Accepts only plain decimal digits. The first-character check rejects a sign or leading space
// that strtoull would take, errno catches overflow, and the end check catches trailing text. With
// max 0xFFFF, "65535" passes and "65536" or "12x" fails. value may be written even when false is
// returned.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long& value)
{
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

// Returns the digit's value 0 to 15 for either case, or -1 for any other character.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// The gamepad's messages by name: one name, or names joined by '+' sent one after the other.
bool ParseMessages(const std::string& text, std::vector<Bytes>& messages)
{
    // The messages are built aside, so messages is left untouched when any name is unknown.
    std::vector<Bytes> out;
    size_t pos = 0;
    // The <= lets a trailing '+', or an empty text, produce an empty name, which matches nothing
    // and fails.
    while (pos <= text.size()) {
        size_t end = text.find('+', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string name = text.substr(pos, end - pos);
        pos = end + 1;
        // "success" and "verify-fail" each expand to two messages, the end tag and then the
        // result. "none" is accepted only as the whole text and yields no messages, so
        // "none+success" fails.
        if (name == "success")
            out.insert(out.end(), {{kUpgradeEndTag}, {kUpgradeSuccess}});
        else if (name == "verify-fail")
            out.insert(out.end(), {{kUpgradeEndTag}, {kPartitionVerifyFail}});
        else if (name == "error-header")
            out.push_back({kErrorHeader});
        else if (name == "write-size")
            out.push_back({kUpgradeWriteSize, 2, 0xFF, 0xFF});
        else if (name == "none" && text == name)
            out.clear();
        else
            return false;
    }
    messages = std::move(out);
    return true;
}

}  // namespace

// Pairs hex digits into bytes, allowing ':', '.' or ' ' between pairs in any mix or number, so
// "0A:b1", "0a.B1" and "0AB1" all give {0x0A, 0xB1}. A separator inside a pair, an odd digit count
// or any other character fails and leaves bytes untouched. An empty text gives no bytes and
// succeeds.
bool CPadDescription::ParseHexBytes(const std::string& text, Bytes& bytes)
{
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ':' || c == '.' || c == ' ') {
            if (high >= 0)
                return false;  // a lone digit between separators
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0)
        return false;
    bytes = std::move(out);
    return true;
}

bool CPadDescription::ParseAddress(const std::string& text, uint64_t& address)
{
    Bytes bytes;
    // Only two forms are taken: 17 characters with colons, or 12 bare digits. A 12-character text
    // with separators yields fewer than six bytes and fails the size test.
    const bool colons = text.size() == 17;
    if (!(colons || text.size() == 12) || !ParseHexBytes(text, bytes) || bytes.size() != 6)
        return false;
    // ParseHexBytes also took '.' and ' ', so the colons at positions 2, 5, 8 and so on are
    // checked here.
    if (colons)
        for (size_t i = 2; i < text.size(); i += 3)
            if (text[i] != ':')
                return false;
    // The first byte is the most significant: "00:11:22:33:44:55" gives 0x001122334455.
    address = 0;
    for (uint8_t b : bytes)
        address = address << 8 | b;
    return true;
}

bool CPadDescription::Parse(const std::string& text, CPadDescription& desc, std::string* error)
{
    // Writes the reason when error is given and returns false, so each check can end with return
    // fail(...).
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    size_t pos = 0;
    // As in ParseMessages, the <= visits the text after the last comma. Empty items, such as those
    // from ",," or a trailing comma, are skipped.
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        if (item.empty())
            continue;
        // Only the first '=' splits the item, so a value may itself contain '='.
        const size_t eq = item.find('=');
        if (eq == std::string::npos)
            return fail("expected key=value: " + item);
        const std::string key = item.substr(0, eq);
        const std::string value = item.substr(eq + 1);
        unsigned long long number = 0;
        if (key == "name") {
            desc.name = value;
        } else if (key == "addr") {
            if (!ParseAddress(value, desc.address))
                return fail("bad address: " + value);
            desc.addressGiven = true;
        } else if (key == "version") {
            // 253 is the most data a standard frame carries, since StandardFrame in
            // CPadProtocol.cpp truncates anything longer.
            if (value.empty() || value.size() > 253)
                return fail("bad version: " + value);
            desc.state.version = value;
        } else if (key == "battery") {
            if (!ParseUnsigned(value, 0xFFFF, number))
                return fail("bad battery: " + value);
            desc.state.battery = static_cast<uint16_t>(number);
        } else if (key == "mode") {
            // Takes the two named modes or any number from 0 to 255.
            if (value == "windows")
                desc.state.mode = kModeWindows;
            else if (value == "android")
                desc.state.mode = kModeAndroid;
            else if (ParseUnsigned(value, 0xFF, number))
                desc.state.mode = static_cast<uint8_t>(number);
            else
                return fail("bad mode: " + value);
        } else if (key == "model") {
            const size_t slash = value.find('/');
            unsigned long long feature = 0;
            // Two decimal numbers from 0 to 255 joined by '/', device id first.
            if (slash == std::string::npos || !ParseUnsigned(value.substr(0, slash), 0xFF, number) ||
                !ParseUnsigned(value.substr(slash + 1), 0xFF, feature))
                return fail("bad model (DEVICEID/FEATURE): " + value);
            desc.state.deviceId = static_cast<uint8_t>(number);
            desc.state.feature = static_cast<uint8_t>(feature);
        } else if (key == "index") {
            if (!ParseUnsigned(value, 0xFF, number))
                return fail("bad index: " + value);
            desc.state.index = static_cast<uint8_t>(number);
        } else if (key == "options" || key == "btnvib" || key == "btnswap") {
            Bytes bytes;
            // Capped at 253 bytes, the most a standard frame carries back to the host.
            if (!ParseHexBytes(value, bytes) || bytes.size() > 253)
                return fail("bad " + key + ": " + value);
            (key == "options" ? desc.state.options : key == "btnvib" ? desc.state.btnVibration : desc.state.btnSwap) =
                bytes;
        } else if (key == "optcmd") {
            // CODE@OFFSET: the hex command code, the options byte it sets.
            const size_t at = value.find('@');
            Bytes code;
            // For example, "a0@5" teaches the one-byte code 0xA0 to set options byte 5. The offset
            // stops at 252, so the options block it grows stays within 253 bytes.
            if (at == std::string::npos || !ParseHexBytes(value.substr(0, at), code) || code.size() != 1 ||
                !ParseUnsigned(value.substr(at + 1), 252, number))
                return fail("bad optcmd (CODE@OFFSET): " + value);
            desc.state.optionCommands[code[0]] = number;
        } else if (key == "image-size") {
            // A value of 0 leaves the image size unknown, so the image ends after idle-ms without
            // bytes rather than at a byte count.
            if (!ParseUnsigned(value, std::numeric_limits<uint32_t>::max(), number))
                return fail("bad image-size: " + value);
            desc.upgrade.imageSize = number;
        } else if (key == "idle-ms") {
            // Zero is refused, because with it an image of unknown size would end at the first
            // poll after its first bytes.
            if (!ParseUnsigned(value, 600000, number) || number == 0)
                return fail("bad idle-ms: " + value);
            desc.upgrade.idleGap = std::chrono::milliseconds(number);
        } else if (key == "stall-after") {
            // A value of 0 disables stalling. Otherwise the gamepad stops reading once the image
            // holds this many bytes.
            if (!ParseUnsigned(value, std::numeric_limits<uint32_t>::max(), number))
                return fail("bad stall-after: " + value);
            desc.upgrade.stallAfter = number;
        } else if (key == "write-size-every") {
            // A value of 0 sends no write-size reports.
            if (!ParseUnsigned(value, 0xFFFF, number))
                return fail("bad write-size-every: " + value);
            desc.upgrade.writeSizeEvery = number;
        } else if (key == "verdict") {
            // The parsed messages replace the verdict only when every name is known.
            if (!ParseMessages(value, desc.upgrade.verdict))
                return fail("bad verdict: " + value);
        } else if (key == "interject-after") {
            // A value of 0 disables the interjection.
            if (!ParseUnsigned(value, std::numeric_limits<uint32_t>::max(), number))
                return fail("bad interject-after: " + value);
            desc.upgrade.interjectAfter = number;
        } else if (key == "interject") {
            if (!ParseMessages(value, desc.upgrade.interjection))
                return fail("bad interject: " + value);
        } else if (key == "start-status") {
            if (!ParseUnsigned(value, 0xFF, number))
                return fail("bad start-status: " + value);
            desc.upgrade.startStatus = static_cast<uint8_t>(number);
        } else if (key == "agree-after-refusal-ms") {
            // A value of 0 means a refused upgrade start is never followed by an unasked
            // agreement; unlike idle-ms, zero is allowed here.
            if (!ParseUnsigned(value, 600000, number))
                return fail("bad agree-after-refusal-ms: " + value);
            desc.upgrade.agreeAfterRefusal = std::chrono::milliseconds(number);
        } else {
            return fail("unknown key: " + key);
        }
    }
    return true;
}

// SetAddress refuses while the pad runs, so the address takes effect only on a stopped pad.
// SetState replaces the whole state, option commands included.
void CPadDescription::ApplyTo(CPadSim& pad) const
{
    pad.SetName(name);
    pad.SetAddress(address);
    pad.SetState(state);
    pad.SetUpgrade(upgrade);
}

}  // namespace padsim
