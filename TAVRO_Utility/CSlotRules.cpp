#include "CSlotRules.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace SlotRules {

unsigned ParseVersion(const char* pszVersion)
{
    if (!pszVersion)
        return 0;
    errno = 0;
    char* pEnd = nullptr;
    const long lValue = std::strtol(pszVersion, &pEnd, 10);
    if (pEnd == pszVersion || errno == ERANGE || lValue < 0 || lValue > INT_MAX)
        return 0;
    return static_cast<unsigned>(lValue);
}

namespace {

struct Builder
{
    const std::array<ImageModel, MODEL_COUNT>& rows;
    unsigned uVersion;
    bool bUpgradeAll;
    Decision d;

    void ShowWithOffer(int iRow)
    {
        d.bShow = true;
        d.iOfferRow = iRow;
        d.bOffer = bUpgradeAll || static_cast<unsigned>(rows[iRow].iVersion) > uVersion;
    }
    void ShowWithoutOffer()
    {
        d.bShow = true;
        d.bOffer = false;
        d.iOfferRow = MODEL_NONE;
    }
    void MarkBelow(unsigned uBound)
    {
        if (uVersion < uBound)
            d.bMark = true;
    }
    void NoticeBelow(unsigned uBound)
    {
        if (uVersion < uBound)
            d.uNoticeVersion = uBound;
    }
};

}  // namespace

Decision Decide(unsigned char ucDeviceID, unsigned char ucFeature, unsigned uVersion,
                const std::array<ImageModel, MODEL_COUNT>& rows, bool bUpgradeAll)
{
    Builder b{rows, uVersion, bUpgradeAll, {}};
    const unsigned char ucFamily = GamepadFamily(ucDeviceID);
    // Aliases stand for their families on both sides: a gamepad reporting 17 matches an "HV" image.
    auto familyOf = [&](int iRow) { return GamepadFamily(rows[iRow].ucDeviceID); };
    auto featureOf = [&](int iRow) { return rows[iRow].ucFeature; };

    switch (ucFamily) {
    case 2:
        if (familyOf(MODEL_R7) == ucFamily) {
            b.ShowWithOffer(MODEL_R7);
            b.MarkBelow(190010);
        } else {
            b.ShowWithoutOffer();
            b.d.bMark = true;
        }
        b.NoticeBelow(190009);
        break;
    case 3:
        if (familyOf(MODEL_R8X) != ucFamily) {
            b.ShowWithoutOffer();
            b.d.bMark = true;
        } else if (ucFeature == featureOf(MODEL_R8X)) {
            b.ShowWithOffer(MODEL_R8X);
            b.MarkBelow(300014);
            b.NoticeBelow(300007);
        } else if (ucFeature == featureOf(MODEL_R8K)) {
            b.ShowWithOffer(MODEL_R8K);
        }
        break;
    case 5:
        if (familyOf(MODEL_R7X) != ucFamily) {
            b.ShowWithoutOffer();
            b.d.bMark = true;
        } else if (ucFeature == featureOf(MODEL_R7X)) {
            b.ShowWithOffer(MODEL_R7X);
            b.NoticeBelow(200008);
            b.MarkBelow(200013);
        } else if (ucFeature == featureOf(MODEL_R7K)) {
            b.ShowWithOffer(MODEL_R7K);
        } else if (ucFeature == featureOf(MODEL_R7M)) {
            b.ShowWithOffer(MODEL_R7M);
        }
        break;
    case 6:
        if (familyOf(MODEL_R9X) != ucFamily) {
            b.ShowWithoutOffer();
            b.d.bMark = true;
        } else if (ucFeature == featureOf(MODEL_R9X)) {
            b.ShowWithOffer(MODEL_R9X);
            b.MarkBelow(300014);
        } else if (ucFeature == featureOf(MODEL_R9K)) {
            b.ShowWithOffer(MODEL_R9K);
            b.MarkBelow(300002);
        }
        if (ucFeature == featureOf(MODEL_R9X))
            b.NoticeBelow(300006);
        break;
    case 8: {
        // Each of the two rows is tried on its own, so an R4x is shown also while an R4k image exists.
        const bool bR4k = familyOf(MODEL_R4K) == ucFamily;
        const bool bR4x = familyOf(MODEL_R4X) == ucFamily;
        if (bR4k && ucFeature == featureOf(MODEL_R4K))
            b.ShowWithOffer(MODEL_R4K);
        else if (bR4x && ucFeature == featureOf(MODEL_R4X))
            b.ShowWithOffer(MODEL_R4X);
        else if (!bR4k && !bR4x)
            b.ShowWithoutOffer();
        break;
    }
    default:
        break;
    }
    return b.d;
}

ModelDisplay DisplayFor(unsigned char ucDeviceID, unsigned char ucFeature)
{
    switch (GamepadFamily(ucDeviceID)) {
    case 2: return {156, MODEL_R7};
    case 3: return {157, ucFeature == 0 ? MODEL_R8K : MODEL_R8X};
    case 5:
        if (ucFeature == 0) return {156, MODEL_R7K};
        if (ucFeature == 1) return {156, MODEL_R7M};
        if (ucFeature == 4) return {156, MODEL_R7X};
        return {};
    case 6:
        if (ucFeature == 0) return {155, MODEL_R9K};
        if (ucFeature == 4) return {155, MODEL_R9X};
        return {};
    case 8:
        if (ucFeature == 0) return {158, MODEL_R4K};
        if (ucFeature == 4) return {158, MODEL_R4X};
        return {};
    case 4: return {};
    default: return {0, MODEL_NONE, true};
    }
}

int UpgradeRow(unsigned char ucDeviceID, unsigned char ucFeature)
{
    if (GamepadFamily(ucDeviceID) == 2)
        return MODEL_R7;
    return FindGamepadModelRow(ucDeviceID, ucFeature);
}

unsigned XInputChangeBound(unsigned char ucDeviceID, unsigned char ucFeature)
{
    switch (GamepadFamily(ucDeviceID)) {
    case 2: return ucFeature == 0 ? 190009 : 0;
    case 3: return ucFeature == 4 ? 300007 : 0;
    case 5: return ucFeature == 4 ? 200008 : 0;
    case 6: return ucDeviceID == 6 && ucFeature == 4 ? 300006 : 0;
    default: return 0;
    }
}

Battery BatteryFromMillivolts(unsigned short usMillivolts)
{
    if (usMillivolts > 5000)
        return {5000, BATTERY_CHARGING};
    float fPercent = static_cast<float>(static_cast<int>(usMillivolts) - 3000) / 1100.0f * 100.0f;
    if (fPercent < 0.0f)
        fPercent = 0.0f;
    if (fPercent > 100.0f)
        fPercent = 100.0f;
    const int iPercent = static_cast<int>(fPercent);
    if (iPercent > 80)
        return {iPercent, BATTERY_FULL};
    if (iPercent > 30)
        return {iPercent, BATTERY_HALF};
    return {iPercent, BATTERY_LOW};
}

}  // namespace SlotRules
