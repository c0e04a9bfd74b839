// Trace lines of the manager library open with the class and method that print them and
// the source line ("CInterfaceSPP::ConnectServer:438: "): 8-bit lines through
// "%s:%d: ", wide lines (peer names and paths) through "%ls:%d: ".
#pragma once

#include <string>

#include "CDebugTrace.h"

inline std::string SPPTraceFunc(const char* szClass, const char* szFunc)
{
    return std::string(szClass) + "::" + szFunc;
}

#define SPP_CLASS_TRACE(pTrace, szClass, szFunc, level, fmt, ...)                                              \
    do {                                                                                                       \
        CDebugTrace* pTrace_ = (pTrace);                                                                       \
        if (pTrace_ != nullptr)                                                                                \
            pTrace_->Print((level), "%s:%d: " fmt, SPPTraceFunc(szClass, szFunc).c_str(), __LINE__, ##__VA_ARGS__); \
    } while (0)

#define SPP_CLASS_TRACEW(pTrace, szClass, szFunc, level, fmt, ...)                                          \
    do {                                                                                                    \
        CDebugTrace* pTrace_ = (pTrace);                                                                    \
        if (pTrace_ != nullptr)                                                                             \
            pTrace_->PrintW((level), L"%ls:%d: " fmt, TraceFuncW(SPPTraceFunc(szClass, szFunc).c_str()).c_str(), \
                            __LINE__, ##__VA_ARGS__);                                                       \
    } while (0)
