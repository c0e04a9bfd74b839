#include "ui/CMessageBridge.h"

#include "ui/CMessageEvent.h"

#include <QCoreApplication>

CMessageBridge::CMessageBridge(QObject* pTarget) : m_pTarget(pTarget) {}

void CMessageBridge::Attach(QObject* pTarget)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pTarget = pTarget;
}

void CMessageBridge::Detach()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pTarget = nullptr;
}

bool CMessageBridge::Post(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
{
    // The lock keeps Detach from completing while an event is being queued; Qt drops events still
    // queued for an object when it is destroyed.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pTarget)
        return false;
    QCoreApplication::postEvent(m_pTarget, new CMessageEvent(uMsg, wParam, lParam));
    return true;
}

bool CMessageBridge::IsAttached() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pTarget != nullptr;
}

MessagePoster MakePoster(const std::shared_ptr<CMessageBridge>& spBridge)
{
    return [spBridge](unsigned uMsg, uintptr_t wParam, intptr_t lParam) {
        return spBridge && spBridge->Post(uMsg, wParam, lParam);
    };
}
