#pragma once

#include "GamepadModel.h"

#include <array>

// The decisions of the main window's slot display, free of widgets and libraries. What they
// depend on by model is a column of the model table.
class CSlotRules
{
public:
    // What the image header of a model row gave (all 0 when it was never read).
    struct ImageModel
    {
        unsigned char ucDeviceID = 0;
        unsigned char ucFeature = 0;
        int iVersion = 0;
    };
    using ImageModels = std::array<ImageModel, MODEL_COUNT>;

    struct Decision
    {
        bool bShow = false;              // the model display is updated
        bool bOffer = false;             // the upgrade is offered
        int iOfferRow = MODEL_NONE;      // the row the offer was decided from
        bool bMark = false;              // the old-firmware mark is set
        unsigned uNoticeVersion = 0;     // 0: no upgrade notice
    };

    // The picture (icon id, 0 none) and the row whose image version is the latest text
    // (MODEL_NONE none) of the model display. Aliases show as their families.
    struct ModelDisplay
    {
        int iPictureId = 0;
        int iRow = MODEL_NONE;
        bool bClearLatest = false;   // a DeviceID of no known family empties the latest-version text
    };

    // The battery rules. A gamepad reports above kChargingMillivolts while it is on its charger;
    // otherwise kEmptyMillivolts to kFullMillivolts read as 0 to 100 per cent.
    static constexpr int kChargingMillivolts = 5000;
    static constexpr int kEmptyMillivolts = 3000;
    static constexpr int kFullMillivolts = 4100;
    // Above these percentages the full and the half picture show; at or below kHalfAbovePercent, low.
    static constexpr int kFullAbovePercent = 80;
    static constexpr int kHalfAbovePercent = 30;
    // Battery values that are no percentage: the charger marker lies above every percentage, so
    // that "value < kBatteryCharging" asks whether the gamepad is off its charger.
    static constexpr int kBatteryCharging = 5000;
    static constexpr int kBatteryNotShown = -1;

    enum BatteryIcon { BATTERY_FULL = 146, BATTERY_HALF = 147, BATTERY_LOW = 148, BATTERY_CHARGING = 149 };
    struct Battery
    {
        int iValue = 0;        // 0..100 per cent, or kBatteryCharging
        BatteryIcon eIcon = BATTERY_LOW;
    };

    // A gamepad's version text read as a decimal number; text that is not one gives 0.
    static unsigned ParseVersion(const char* pszVersion);

    // The refresh decision for a gamepad of (ucDeviceID, ucFeature) with firmware uVersion.
    static Decision Decide(unsigned char ucDeviceID, unsigned char ucFeature, unsigned uVersion,
                           const ImageModels& rows, bool bUpgradeAll);

    static ModelDisplay DisplayFor(unsigned char ucDeviceID, unsigned char ucFeature);

    // The row whose image file an upgrade of this gamepad sends.
    static int UpgradeRow(unsigned char ucDeviceID, unsigned char ucFeature);

    // The version below which the upgrade warns that the XInput function changes; 0 none.
    static unsigned XInputChangeBound(unsigned char ucDeviceID, unsigned char ucFeature);

    static Battery BatteryFromMillivolts(unsigned short usMillivolts);
};
