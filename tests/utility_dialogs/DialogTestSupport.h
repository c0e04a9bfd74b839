// A stand-in for the main window that records what the dialogs post to it.
#pragma once

#include "ui/CDialogBase.h"

#include <vector>

struct PostedMessage {
    unsigned uMsg;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const PostedMessage& o) const
    {
        return uMsg == o.uMsg && wParam == o.wParam && lParam == o.lParam;
    }
};

class CRecordingWindow : public CDialogBase
{
public:
    CRecordingWindow() : CDialogBase(nullptr) {}
    std::vector<PostedMessage> m_Messages;

protected:
    intptr_t OnMessage(unsigned uMsg, uintptr_t wParam, intptr_t lParam) override
    {
        m_Messages.push_back({uMsg, wParam, lParam});
        return 0;
    }
};
