#pragma once

#include <string>

// How a thread's owner hears that the thread failed to start or has ended. Both are called on
// the ending thread itself: a receiver must not delete the thread object from inside them.
class CThreadCallbackInterface {
public:
    virtual ~CThreadCallbackInterface() = default;
    virtual void OnThreadEnd(const std::string& strThreadName) = 0;
    virtual void OnThreadStartFail(const std::string& strThreadName) = 0;
};
