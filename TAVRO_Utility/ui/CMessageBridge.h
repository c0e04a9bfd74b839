#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

// Posts window messages to a QObject from any thread. Threads that may outlive the window hold the
// bridge (a shared_ptr), not the window: once the window detaches, posts go nowhere.
class CMessageBridge
{
public:
    explicit CMessageBridge(QObject* pTarget = nullptr);

    void Attach(QObject* pTarget);
    void Detach();

    // False when nothing is attached any more.
    bool Post(unsigned uMsg, uintptr_t wParam, intptr_t lParam);
    bool IsAttached() const;

private:
    mutable std::mutex m_lock;
    QObject* m_pTarget;
};

using MessagePoster = std::function<bool(unsigned uMsg, uintptr_t wParam, intptr_t lParam)>;

// A poster that keeps the bridge alive and posts through it.
MessagePoster MakePoster(const std::shared_ptr<CMessageBridge>& spBridge);
