/*
 * Records each requested address and reports success without opening anything.
 */
#include "CRecordingUrlOpener.h"

namespace UiTest {

bool CRecordingUrlOpener::Open(const QUrl& url)
{
    m_Opened.push_back(url);
    return true;
}

}  // namespace UiTest
