#pragma once

#include <memory>

#include "CDebugTrace.h"

// The trace writer a library makes when the program hands it the trace settings: thread and file
// name "TAVRO_ctl", in szSubFolderName under szProgramPath, version szVer; the log file alone at
// TRACE_LEVEL_ERROR, or for the remote trace also UDP datagrams to 127.0.0.1 at
// TRACE_LEVEL_DETAIL (the log file alone also at TRACE_LEVEL_DETAIL when the environment sets
// TAVRO_CTL_TRACE_DETAIL=1, for test rigs). Not yet started; nullptr when a text is missing or the writer cannot be made.
std::unique_ptr<CDebugTrace> CreateLibraryTrace(bool bRemoteTrace, const char* szProgramPath,
                                                const char* szSubFolderName, const char* szVer);
