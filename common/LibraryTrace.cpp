/*
 * Builds the library's trace writer from the caller's settings and chooses its level and output;
 * starting the writer is left to the caller.
 */
#include "LibraryTrace.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kTraceName = "TAVRO_ctl";

} // namespace

std::unique_ptr<CDebugTrace> CreateLibraryTrace(bool bRemoteTrace, const char* szProgramPath,
                                                const char* szSubFolderName, const char* szVer)
{
    if (szProgramPath == nullptr || szSubFolderName == nullptr || szVer == nullptr)
        return nullptr;
    std::unique_ptr<CDebugTrace> pTrace;
    // Only an allocation failure is caught; any other exception from the CDebugTrace constructor
    // reaches the caller.
    try {
        pTrace = std::make_unique<CDebugTrace>(kTraceName, szProgramPath, szSubFolderName, kTraceName, "", szVer);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (bRemoteTrace) {
        pTrace->SetTraceLevel(TRACE_LEVEL_DETAIL);
        pTrace->SetOutputTo(TRACE_OUTPUT_UDP, 0, "127.0.0.1", nullptr, nullptr);
    } else {
        // A test rig that cannot ask for the remote trace still keeps the detail lines.
        const char* szDetail = std::getenv("TAVRO_CTL_TRACE_DETAIL");
        // Only the exact value 1 switches detail on; 0, yes or an empty value keep the error
        // level.
        const bool bDetail = szDetail != nullptr && std::strcmp(szDetail, "1") == 0;
        pTrace->SetTraceLevel(bDetail ? TRACE_LEVEL_DETAIL : TRACE_LEVEL_ERROR);
        pTrace->SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
    }
    return pTrace;
}
