/*
 * Parses version numbers: the leading decimal of a text, and up to four dot-separated numbers,
 * each cut to a byte.
 */
#include "VersionText.h"

#include <cerrno>
#include <cstdlib>

long long LeadingVersionNumber(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    // Reset so that an ERANGE seen after the call comes from this strtoll alone.
    errno = 0;
    return std::strtoll(pszText, nullptr, 10);
}

int ReadDottedVersion(const std::string& strText, unsigned char (&aucVersion)[4])
{
    int iPlaces = 0;
    std::string::size_type pos = 0;
    while (iPlaces < 4 && pos < strText.size()) {
        std::string::size_type end = strText.find('.', pos);
        if (end == std::string::npos)
            end = strText.size();
        // Empty fields are skipped, so "1..300" sets two places: 1 and 300 & 0xFF = 44.
        if (end > pos)
            aucVersion[iPlaces++] =
                static_cast<unsigned char>(LeadingVersionNumber(strText.substr(pos, end - pos).c_str()) & 0xFF);
        pos = end + 1;
    }
    return iPlaces;
}
