#pragma once

#include "ui/CUrlOpener.h"

#include <QUrl>

#include <vector>

namespace UiTest {

// Records the addresses the program asks to open, and opens none.
class CRecordingUrlOpener : public IUrlOpener
{
public:
    bool Open(const QUrl& url) override;
    std::vector<QUrl> m_Opened;
};

}  // namespace UiTest
