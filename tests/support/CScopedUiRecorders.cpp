/*
 * Installs fresh recorders through SetMessageBoxes and SetUrlOpener, keeps the instances those
 * hand back and reinstalls them on destruction.
 */
#include "CScopedUiRecorders.h"

namespace UiTest {

CScopedUiRecorders::CScopedUiRecorders()
    : m_spBoxes(std::make_shared<CRecordingMessageBoxes>()),
      m_spUrls(std::make_shared<CRecordingUrlOpener>())
{
    m_spPrevBoxes = SetMessageBoxes(m_spBoxes);
    m_spPrevUrls = SetUrlOpener(m_spUrls);
}

CScopedUiRecorders::~CScopedUiRecorders()
{
    SetMessageBoxes(m_spPrevBoxes);
    SetUrlOpener(m_spPrevUrls);
}

}  // namespace UiTest
