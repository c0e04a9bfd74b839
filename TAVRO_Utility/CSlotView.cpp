/*
 * Builds one slot's controls on the main window and keeps the slot's state in members. The Show
 * methods change images and members, the Set methods only members, and DoDataExchange copies the
 * text members into the labels. Create must run before any method that touches a control, as the
 * control pointers start null.
 */
#include "CSlotView.h"

#include "DialogLayout.h"
#include "ui/CDialogBase.h"
#include "ui/CImageButton.h"

#include <QLabel>

QIcon CSlotView::Icon(int iId)
{
    // The icon path is built from the id, e.g. 146 names icon_146.svg.
    return QIcon(QStringLiteral(":/tavro/icon_%1.svg").arg(iId));
}

void CSlotView::Create(CDialogBase& window, int iSlot)
{
    m_btnGamepad = window.AddCommand(kGamepadId[iSlot], new CImageButton(&window), MainLayout::SlotPicture(iSlot));
    m_lblVersion = window.AddText(kVersionId[iSlot], QString(), MainLayout::SlotVersion(iSlot));
    m_lblVersion->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_lblLatest = window.AddText(kLatestId[iSlot], QString(), MainLayout::SlotLatest(iSlot));
    m_lblLatest->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_btnUpgrade = window.AddCommand(kUpgradeId[iSlot], new CImageButton(&window), MainLayout::SlotUpgrade(iSlot));
    // The battery picture is a plain control, not a command, and takes no focus.
    m_btnBattery = window.AddControl(kBatteryId[iSlot], new CImageButton(&window), MainLayout::SlotBattery(iSlot));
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
    // The latest text, battery and gamepad token are left as they were; the cleared version
    // reaches its label at the next DoDataExchange.
    m_btnGamepad->SetImage(Icon(ICON_NO_GAMEPAD), QString::number(ICON_NO_GAMEPAD));
}

void CSlotView::EnablePicture(bool bEnable) { m_btnGamepad->setEnabled(bEnable); }

void CSlotView::ShowModel(const CSlotRules::ModelDisplay& display, int iLatestVersion, bool bOffer)
{
    // Upgrade button and red colour follow the offer on every call, even with no picture.
    m_btnUpgrade->setEnabled(bOffer);
    m_bLatestRed = bOffer;
    // Picture id 0 keeps the old picture; the latest text clears only when the display asks.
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
        // The old icon stays, disabled, and the value becomes kBatteryNotShown.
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
    // An empty style sheet drops the red.
    m_lblLatest->setStyleSheet(m_bLatestRed ? QStringLiteral("color: #ff0000;") : QString());
}
