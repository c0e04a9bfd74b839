/*
 * Builds and strictly parses HID collection paths of the form
 * hid#vid_VVVV&pid_PPPP&colNN#node&serial&0&IIII#backend. Parsing lowercases the text first, then
 * reads it field by field with small cursor helpers that advance pos only on success. Formatting
 * and parsing agree, so a path made by HidFormatPath parses back to the same parts.
 */
#include "HidPath.h"

#include <cctype>
#include <cstdio>
#include <cstring>

bool HidIsPathToken(const std::string& str)
{
    // Accepts 1 to 64 characters; '&' and '#' are excluded, so a token can never swallow a
    // separator, and upper case fails, so callers compare lowercased text.
    if (str.empty() || str.size() > 64)
        return false;
    for (unsigned char c : str) {
        if (!(std::islower(c) || std::isdigit(c) || c == '.' || c == '_' || c == '-' || c == ':'))
            return false;
    }
    return true;
}

std::string HidLowerCase(std::string str)
{
    for (char& c : str)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return str;
}

HidInterfaceInfo HidCollectionInfo(const HidPathParts& parts, uint16_t usVersionNumber, const HidCollectionUsage& usage)
{
    HidInterfaceInfo info;
    // Copies the usage fields into the base part of info.
    static_cast<HidCollectionUsage&>(info) = usage;
    info.strPath = HidFormatPath(parts);
    info.usVendorID = parts.usVendorID;
    info.usProductID = parts.usProductID;
    info.usVersionNumber = usVersionNumber;
    return info;
}

bool HidPathNamesCollection(const HidPathParts& parts, const std::string& strSerial, uint16_t usVendorID,
                            uint16_t usProductID, size_t nCollections)
{
    return parts.strSerial == strSerial && parts.usVendorID == usVendorID && parts.usProductID == usProductID &&
           parts.iCollection >= 1 && static_cast<size_t>(parts.iCollection) <= nCollections;
}

std::string HidFormatPath(const HidPathParts& parts)
{
    char szHead[64];
    // For example, vendor 0x0a12, product 0x0016, collection 2, node "sim", serial "pad1" and
    // backend "sim" give "hid#vid_0a12&pid_0016&col02#sim&pad1&0&0001#sim".
    std::snprintf(szHead, sizeof(szHead), "hid#vid_%04x&pid_%04x&col%02d#", parts.usVendorID, parts.usProductID,
                  parts.iCollection);
    char szTail[16];
    std::snprintf(szTail, sizeof(szTail), "&0&%04x#", parts.iCollection - 1);
    return szHead + parts.strNode + "&" + parts.strSerial + szTail + parts.strBackend;
}

namespace {

bool TakeHex(const std::string& s, size_t& pos, size_t nDigits, unsigned& value)
{
    // Exactly nDigits digits are needed; only lower-case hex passes, which holds because the path
    // was lowercased.
    if (pos + nDigits > s.size())
        return false;
    value = 0;
    for (size_t i = 0; i < nDigits; ++i) {
        const char c = s[pos + i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    pos += nDigits;
    return true;
}

bool TakeLiteral(const std::string& s, size_t& pos, const char* lit)
{
    const size_t n = std::strlen(lit);
    if (s.compare(pos, n, lit) != 0)
        return false;
    pos += n;
    return true;
}

bool TakeToken(const std::string& s, size_t& pos, char end, std::string& token)
{
    // The token runs up to the next end character, which is consumed; an empty token fails
    // HidIsPathToken.
    const size_t stop = s.find(end, pos);
    if (stop == std::string::npos)
        return false;
    token = s.substr(pos, stop - pos);
    pos = stop + 1;
    return HidIsPathToken(token);
}

}  // namespace

bool HidParsePath(const std::string& strPath, HidPathParts& parts)
{
    // Bounds the work and the copy made for an overlong input.
    if (strPath.size() > 512)
        return false;
    const std::string s = HidLowerCase(strPath);

    size_t pos = 0;
    unsigned vid = 0, pid = 0, colIndex = 0;
    if (!TakeLiteral(s, pos, "hid#vid_") || !TakeHex(s, pos, 4, vid) || !TakeLiteral(s, pos, "&pid_") ||
        !TakeHex(s, pos, 4, pid) || !TakeLiteral(s, pos, "&col"))
        return false;
    // The collection number is exactly two decimal digits followed by '#'; "col00" fails the check
    // below.
    if (pos + 3 > s.size() || !std::isdigit(static_cast<unsigned char>(s[pos])) ||
        !std::isdigit(static_cast<unsigned char>(s[pos + 1])) || s[pos + 2] != '#')
        return false;
    const int iCollection = (s[pos] - '0') * 10 + (s[pos + 1] - '0');
    pos += 3;
    HidPathParts out;
    if (iCollection < 1 || !TakeToken(s, pos, '&', out.strNode) || !TakeToken(s, pos, '&', out.strSerial) ||
        !TakeLiteral(s, pos, "0&") || !TakeHex(s, pos, 4, colIndex) || !TakeLiteral(s, pos, "#"))
        return false;
    // The trailing index must be the collection minus one: col02 needs 0001.
    if (colIndex != static_cast<unsigned>(iCollection - 1))
        return false;
    out.strBackend = s.substr(pos);
    // Whatever follows the last '#' must be a whole backend name, so trailing text fails.
    if (out.strBackend != "hidraw" && out.strBackend != "sim")
        return false;
    out.usVendorID = static_cast<uint16_t>(vid);
    out.usProductID = static_cast<uint16_t>(pid);
    out.iCollection = iCollection;
    // parts is changed only on success.
    parts = out;
    return true;
}
