#include "CSlotView.h"

#include "ui/CDialogBase.h"
#include "ui/CImageButton.h"

#include <QLabel>

QIcon CSlotView::Icon(int iId)
{
    return QIcon(QStringLiteral(":/tavro/icon_%1.svg").arg(iId));
}

void CSlotView::Create(CDialogBase& window, int iSlot)
{
    // The template's slots 1 and 3 sit one column right of slots 0 and 2, slots 2 and 3 one row down.
    const bool bRight = iSlot % 2 != 0;
    const int dy = iSlot / 2 ? 44 : 0;

    m_btnGamepad = window.AddCommand(kGamepadId[iSlot], new CImageButton(&window), 28 + (bRight ? 82 : 0), 28 + dy, 19, 19);
    m_lblVersion = window.AddText(kVersionId[iSlot], QString(), 20 + (bRight ? 84 : 0), 49 + dy, 35, 8);
    m_lblVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_lblLatest = window.AddText(kLatestId[iSlot], QString(), 65 + (bRight ? 83 : 0), 49 + dy, bRight ? 26 : 27, 8);
    m_lblLatest->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_btnUpgrade = window.AddCommand(kUpgradeId[iSlot], new CImageButton(&window), 65 + (bRight ? 83 : 0), 28 + dy, 19, 19);
    m_btnBattery = window.AddControl(kBatteryId[iSlot], new CImageButton(&window), 52 + (bRight ? 82 : 0), 28 + dy, 8, 20);
    m_btnBattery->setFocusPolicy(Qt::NoFocus);
}

void CSlotView::ShowFirstImages()
{
    m_btnGamepad->SetImage(Icon(ICON_NO_GAMEPAD), QString::number(ICON_NO_GAMEPAD));
    m_btnBattery->SetImage(Icon(ICON_BATTERY_FIRST), QString::number(ICON_BATTERY_FIRST));
    m_btnUpgrade->SetImage(Icon(ICON_UPGRADE), QString::number(ICON_UPGRADE));
}

void CSlotView::SetGamepad(const QString& strVersion, unsigned char ucDeviceID, unsigned char ucFeature)
{
    m_strVersion = strVersion;
    m_ucDeviceID = ucDeviceID;
    m_ucFeature = ucFeature;
}

void CSlotView::Forget()
{
    m_bConnected = false;
    m_strVersion.clear();
    m_ucDeviceID = 0;
    m_ucFeature = 0;
    m_bOldFirmware = false;
    m_btnGamepad->SetImage(Icon(ICON_NO_GAMEPAD), QString::number(ICON_NO_GAMEPAD));
}

void CSlotView::EnablePicture(bool bEnable) { m_btnGamepad->setEnabled(bEnable); }

void CSlotView::ShowModel(const CSlotRules::ModelDisplay& display, int iLatestVersion, bool bOffer)
{
    m_btnUpgrade->setEnabled(bOffer);
    m_bLatestRed = bOffer;
    if (display.iPictureId == 0) {
        if (display.bClearLatest)
            m_strLatest.clear();
    } else {
        m_btnGamepad->SetImage(Icon(display.iPictureId), QString::number(display.iPictureId));
        if (iLatestVersion != 0)
            m_strLatest = QString::number(iLatestVersion);
    }
}

void CSlotView::ShowBattery(bool bShow, unsigned short usMillivolts)
{
    if (!bShow) {
        m_iBattery = CSlotRules::kBatteryNotShown;
        m_btnBattery->setEnabled(false);
        return;
    }
    m_btnBattery->setEnabled(true);
    const CSlotRules::Battery battery = CSlotRules::BatteryFromMillivolts(usMillivolts);
    m_iBattery = battery.iValue;
    m_btnBattery->SetImage(Icon(battery.eIcon), QString::number(battery.eIcon));
}

void CSlotView::DoDataExchange()
{
    m_lblVersion->setText(m_strVersion);
    m_lblLatest->setText(m_strLatest);
    m_lblLatest->setStyleSheet(m_bLatestRed ? QStringLiteral("color: #ff0000;") : QString());
}
