/*
 * Carries a window message's three values in a QEvent whose type is registered once, on first use,
 * and shared by every instance.
 */
#include "ui/CMessageEvent.h"

CMessageEvent::CMessageEvent(unsigned uMsg, uintptr_t wParam, intptr_t lParam)
    : QEvent(EventType()), m_uMsg(uMsg), m_wParam(wParam), m_lParam(lParam)
{
}

QEvent::Type CMessageEvent::EventType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
