// Version texts: the numbers of "1.2.3.4" and the single numbers of a gamepad's version.
#pragma once

#include <string>

// The decimal number at the start of pszText, after blanks and an optional sign; 0 when there is
// none or pszText is null. One beyond the range of long long reads as that range's bound.
long long LeadingVersionNumber(const char* pszText);

// Fills aucVersion from the dotted numbers of strText, each as its low byte. Runs of dots give
// no empty numbers; numbers past the fourth are ignored, and places the text does not reach keep
// their value. Returns how many places were set.
int ReadDottedVersion(const std::string& strText, unsigned char (&aucVersion)[4]);
