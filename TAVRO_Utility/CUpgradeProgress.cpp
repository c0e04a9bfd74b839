/*
 * Turns the upgrade library's events into what the upgrade dialog shows: a status text, a percent
 * and whether Start and Exit are enabled. Start succeeds once. Until End, SetUpgradeState and
 * SetUpgradePercent update the fields, and percent changes can move the state forward. After End,
 * or Refuse which calls it, both setters ignore every call.
 */
#include "CUpgradeProgress.h"

bool CUpgradeProgress::Start()
{
    // A second press, or a press after the transfer ended, returns false, so the start request
    // goes out only once.
    if (m_bStarted || m_bEnded)
        return false;
    // Both buttons stay disabled until DOWNLOADED, FAIL or End enables Exit.
    m_eStatus = STATUS_READY;
    m_bStarted = true;
    m_bStartEnabled = false;
    m_bExitEnabled = false;
    return true;
}

void CUpgradeProgress::SetUpgradeState(int iState)
{
    if (m_bEnded)
        return;
    m_iState = iState;
    // An unknown state is still stored in m_iState but leaves the text and buttons as they were.
    switch (iState) {
    case UPGRADE_STATUS_START:
        m_eStatus = STATUS_START;
        m_iPercent = 0;
        break;
    case UPGRADE_STATUS_DOWNLOADING:
        m_eStatus = STATUS_DOWNLOADING;
        break;
    case UPGRADE_STATUS_UPGRADING:
        m_eStatus = STATUS_UPGRADING;
        break;
    case UPGRADE_STATUS_DOWNLOADED:
        m_eStatus = STATUS_DOWNLOADED;
        m_bExitEnabled = true;
        break;
    case UPGRADE_STATUS_SUCCESS:
        m_eStatus = STATUS_SUCCESS;
        break;
    case UPGRADE_STATUS_FAIL:
        m_eStatus = STATUS_FAIL;
        m_bExitEnabled = true;
        break;
    default:
        break;
    }
}

void CUpgradeProgress::SetUpgradePercent(int iPercent)
{
    if (m_bEnded || iPercent < 0 || iPercent > 100)
        return;
    m_iPercent = iPercent;
    // A percent of 100 means upgrading, and 1 to 99 means downloading, switched only once. For
    // example, 50 while in START sets DOWNLOADING, and 0 changes only the bar.
    if (iPercent == 100)
        SetUpgradeState(UPGRADE_STATUS_UPGRADING);
    else if (iPercent >= 1 && m_iState != UPGRADE_STATUS_DOWNLOADING)
        SetUpgradeState(UPGRADE_STATUS_DOWNLOADING);
}

void CUpgradeProgress::End()
{
    if (m_bEnded)
        return;
    // A reported success keeps its text; anything else ends as a failure.
    if (m_eStatus != STATUS_SUCCESS)
        SetUpgradeState(UPGRADE_STATUS_FAIL);
    m_bEnded = true;
    m_bStartEnabled = false;
    m_bExitEnabled = true;
}

void CUpgradeProgress::Refuse()
{
    End();
    // End leaves the percent alone, so Refuse clears it afterward.
    m_iPercent = 0;
}
