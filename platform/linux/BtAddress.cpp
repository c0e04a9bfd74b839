/*
 * Converts 48-bit Bluetooth addresses between a uint64_t and text. BtAddressToHex is the base
 * form, BtAddressToString adds colons to it, and BtAddressFromString reads either form back.
 */
#include "linux/BtAddress.h"

#include <cstdio>

namespace tavro::platform {

std::string BtAddressToHex(uint64_t ullAddress)
{
    char szText[13];
    // Bits above 48 are masked off, so the result always has 12 digits; 13 bytes hold them plus
    // the terminator. For example, 0x1A2B3C4D5E6F gives "1A2B3C4D5E6F".
    std::snprintf(szText, sizeof(szText), "%012llX",
                  static_cast<unsigned long long>(ullAddress & 0xFFFFFFFFFFFFULL));
    return szText;
}

std::string BtAddressToString(uint64_t ullAddress)
{
    std::string strHex = BtAddressToHex(ullAddress);
    std::string strText;
    // Takes two digits at a time and puts a colon before every pair but the first: "1A2B3C4D5E6F"
    // becomes "1A:2B:3C:4D:5E:6F".
    for (size_t i = 0; i < strHex.size(); i += 2) {
        if (i)
            strText += ':';
        strText.append(strHex, i, 2);
    }
    return strText;
}

bool BtAddressFromString(const std::string& strText, uint64_t& ullAddress)
{
    std::string strDigits;
    if (strText.size() == 17) {
        for (size_t i = 0; i < strText.size(); ++i) {
            // In the 17-character form, positions 2, 5, 8, 11 and 14 (i % 3 == 2) must be colons.
            // The other 12 characters are collected as digits.
            if (i % 3 == 2) {
                if (strText[i] != ':')
                    return false;
            } else {
                strDigits += strText[i];
            }
        }
    } else if (strText.size() == 12) {
        strDigits = strText;
    } else {
        return false;
    }
    uint64_t ullValue = 0;
    for (char c : strDigits) {
        int iNibble;
        if (c >= '0' && c <= '9')
            iNibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            iNibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            iNibble = c - 'A' + 10;
        else
            return false;
        // Twelve nibbles fill exactly 48 bits, so the value cannot overflow. ullAddress is written
        // only once every digit has parsed.
        ullValue = (ullValue << 4) | static_cast<uint64_t>(iNibble);
    }
    ullAddress = ullValue;
    return true;
}

} // namespace tavro::platform
