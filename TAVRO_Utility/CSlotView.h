#pragma once

#include "CSlotRules.h"

#include <QIcon>
#include <QString>

class CDialogBase;
class CImageButton;
class QLabel;

// One of the main window's four gamepad slots: its picture, version texts, upgrade and battery
// buttons, and what the window knows of the gamepad shown there.
class CSlotView
{
public:
    // Pictures of a slot: none shown, the upgrade button's, and the battery's before it is known.
    enum : int { ICON_NO_GAMEPAD = 128, ICON_UPGRADE = 151, ICON_BATTERY_FIRST = 146 };
    // Control ids of the slots' controls, in slot order.
    static constexpr int kGamepadId[4] = {1009, 1010, 1012, 1014};
    static constexpr int kVersionId[4] = {1019, 1021, 1027, 1029};
    static constexpr int kLatestId[4] = {1023, 1025, 1031, 1033};
    static constexpr int kUpgradeId[4] = {1042, 1044, 1046, 1048};
    static constexpr int kBatteryId[4] = {1049, 1050, 1052, 1054};

    // The program's icon resource iId.
    static QIcon Icon(int iId);

    // Makes the slot's controls on the main window where its template puts slot iSlot.
    void Create(CDialogBase& window, int iSlot);
    // The pictures every slot starts with.
    void ShowFirstImages();

    void SetConnected(bool bConnected) { m_bConnected = bConnected; }
    // The gamepad's version text and model, as the latest refresh read them.
    void SetGamepad(const QString& strVersion, unsigned char ucDeviceID, unsigned char ucFeature);
    void MarkOldFirmware() { m_bOldFirmware = true; }
    void SetLatestText(const QString& strLatest) { m_strLatest = strLatest; }
    // Back to no gamepad: not connected, no version, no model, no mark, the empty picture.
    void Forget();
    // The gamepad shown here has gone (or another took its place): whatever was opened for it must
    // not reach the gamepad that holds the slot next.
    void GamepadLeft() { ++m_uGamepad; }
    // Changes each time the slot's gamepad leaves; a dialog keeps the value it was opened with.
    unsigned GamepadToken() const { return m_uGamepad; }

    void EnablePicture(bool bEnable);
    // Picture, upgrade button and latest-version text for a model; iLatestVersion is the version of
    // the display's row image (0: the text stays as it is).
    void ShowModel(const CSlotRules::ModelDisplay& display, int iLatestVersion, bool bOffer);
    void ShowBattery(bool bShow, unsigned short usMillivolts);
    // Moves the texts into the controls; the latest version is red while the upgrade is offered.
    void DoDataExchange();

    bool IsConnected() const { return m_bConnected; }
    const QString& VersionText() const { return m_strVersion; }
    const QString& LatestText() const { return m_strLatest; }
    bool IsLatestRed() const { return m_bLatestRed; }
    int BatteryValue() const { return m_iBattery; }
    bool IsOldFirmware() const { return m_bOldFirmware; }
    unsigned char DeviceID() const { return m_ucDeviceID; }
    unsigned char Feature() const { return m_ucFeature; }
    CImageButton* GamepadButton() const { return m_btnGamepad; }
    CImageButton* UpgradeButton() const { return m_btnUpgrade; }
    CImageButton* BatteryButton() const { return m_btnBattery; }

private:
    CImageButton* m_btnGamepad = nullptr;
    QLabel* m_lblVersion = nullptr;
    QLabel* m_lblLatest = nullptr;
    CImageButton* m_btnUpgrade = nullptr;
    CImageButton* m_btnBattery = nullptr;

    bool m_bConnected = false;
    QString m_strVersion;
    QString m_strLatest;
    unsigned char m_ucDeviceID = 0;
    unsigned char m_ucFeature = 0;
    int m_iBattery = 0;          // a CSlotRules battery value, or kBatteryNotShown
    bool m_bOldFirmware = false;
    bool m_bLatestRed = false;
    unsigned m_uGamepad = 0;
};
