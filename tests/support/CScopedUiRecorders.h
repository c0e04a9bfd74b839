#pragma once

#include "CRecordingMessageBoxes.h"
#include "CRecordingUrlOpener.h"

#include <memory>

namespace UiTest {

// Installs recorders for its lifetime and restores the previous ones afterwards.
class CScopedUiRecorders
{
public:
    CScopedUiRecorders();
    ~CScopedUiRecorders();
    CScopedUiRecorders(const CScopedUiRecorders&) = delete;
    CScopedUiRecorders& operator=(const CScopedUiRecorders&) = delete;

    std::shared_ptr<CRecordingMessageBoxes> m_spBoxes;
    std::shared_ptr<CRecordingUrlOpener> m_spUrls;

private:
    std::shared_ptr<IMessageBoxes> m_spPrevBoxes;
    std::shared_ptr<IUrlOpener> m_spPrevUrls;
};

}  // namespace UiTest
