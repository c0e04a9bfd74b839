/*
 * Reads the fixed header at the start of a firmware image file and turns it into a device ID, a
 * feature and a version. LoadFromFile stores the path and then parses, while
 * GetUpgradeInfoFromFile parses whatever path is already stored. Parsing follows a symbolic link,
 * reads exactly HEADER_SIZE bytes and requires bytes 2 to 7 to be decimal digits. It then passes
 * the first two bytes and the version to ModelOfImageHeader. Errors go to the debug trace only
 * when one is attached. On any failure DeviceID and Feature drop to 0, but the version keeps its
 * earlier value.
 */
#include "CUpgradeInfo.h"

#include "CDebugTrace.h"
#include "FdIo.h"
#include "GamepadModel.h"
#include "StringUtil.h"
#include "UniqueFd.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

using tavro::platform::CUniqueFd;

namespace {

// Without an attached trace object the message is silently dropped.
template <typename... Args>
void TraceError(CDebugTrace* pTrace, const wchar_t* pwszFormat, Args... args)
{
    if (pTrace != nullptr)
        pTrace->PrintW(TRACE_LEVEL_ERROR, pwszFormat, args...);
}

} // namespace

bool CUpgradeInfo::LoadFromFile(std::string strFilePath)
{
    m_strFilePath = std::move(strFilePath);
    return GetUpgradeInfoFromFile();
}

bool CUpgradeInfo::GetUpgradeInfoFromFile()
{
    static const wchar_t* const kFunction = L"CUpgradeInfo::GetUpgradeInfoFromFile";
    bool bResult = false;
    unsigned char ucDeviceID = 0;
    unsigned char ucFeature = 0;

    // Trace lines name the path as text; the file itself is opened by its bytes.
    const std::wstring strShownPath = UTF8ToWideLossy(m_strFilePath);
    // The length is counted on the wide, lossily converted path, so a name under four characters
    // fails before any open is tried.
    if (strShownPath.size() < 4) {
        TraceError(GetDebugTrace(), L"%ls:%d: Invalid File Name : %ls\n", kFunction, __LINE__, strShownPath.c_str());
    } else {
        // An image may be a link to a file kept elsewhere.
        const CUniqueFd file = tavro::platform::OpenRegularFile(m_strFilePath, O_RDONLY | O_NOCTTY, 0, nullptr,
                                                                tavro::platform::LinkAtPath::Follow);
        if (!file.Valid()) {
            // errno is copied at once, before the trace call can overwrite it.
            const int iError = errno;
            TraceError(GetDebugTrace(), L"%ls:%d: File 1 Open Error (%d) : %ls\n", kFunction, __LINE__,
                         iError, strShownPath.c_str());
        } else {
            unsigned char aucHeader[HEADER_SIZE] = {};
            // A file shorter than the header gives a short count and fails here, not a partly zero
            // header.
            if (tavro::platform::ReadUpTo(file.Get(), aucHeader, HEADER_SIZE) != HEADER_SIZE) {
                TraceError(GetDebugTrace(), L"%ls:%d: Read File Header Fail %ls\n", kFunction, __LINE__,
                             strShownPath.c_str());
            } else {
                int iVersion = 0;
                bool bDigits = true;
                // Bytes 2 to 7 build the number; for example the digits '1','9','0','0','1','0'
                // give 190010. Six digits stay within an int.
                for (std::size_t i = 2; i < HEADER_SIZE; ++i) {
                    if (aucHeader[i] < '0' || aucHeader[i] > '9') {
                        bDigits = false;
                        break;
                    }
                    iVersion = iVersion * 10 + (aucHeader[i] - '0');
                }
                if (!bDigits) {
                    TraceError(GetDebugTrace(), L"%ls:%d: Invalid Version in Header %ls\n", kFunction,
                                 __LINE__, strShownPath.c_str());
                } else {
                    m_iVersion = iVersion;
                    // The two code bytes are null-terminated here so that ModelOfImageHeader can
                    // compare them with strcmp.
                    const char szCode[3] = {static_cast<char>(aucHeader[0]), static_cast<char>(aucHeader[1]), '\0'};
                    // An unknown code gives model (0, 0), yet the load still counts as a success.
                    const GamepadModel model = ModelOfImageHeader(szCode, static_cast<unsigned>(iVersion));
                    ucDeviceID = model.ucDeviceID;
                    ucFeature = model.ucFeature;
                    bResult = true;
                }
            }
        }
    }

    // This runs on every path, so a failed load clears the device ID and feature left by an
    // earlier load.
    m_ucDeviceID = ucDeviceID;
    m_ucFeature = ucFeature;
    return bResult;
}
