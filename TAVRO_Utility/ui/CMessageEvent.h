#pragma once

#include <QEvent>
#include <cstdint>

// A posted window message: (message, wParam, lParam) delivered to CDialogBase::OnMessage.
class CMessageEvent : public QEvent
{
public:
    CMessageEvent(unsigned uMsg, uintptr_t wParam, intptr_t lParam);

    static QEvent::Type EventType();

    unsigned Message() const { return m_uMsg; }
    uintptr_t WParam() const { return m_wParam; }
    intptr_t LParam() const { return m_lParam; }

private:
    unsigned m_uMsg;
    uintptr_t m_wParam;
    intptr_t m_lParam;
};
