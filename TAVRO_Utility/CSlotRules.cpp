/*
 * Applies the slot display rules to GamepadModelTable: rows are grouped by family and ordered by
 * match rank, and each rule walks that list to find the row that decides a picture, an offer, a
 * mark or a notice. Decide weighs the gamepad's model and version against each row's image header;
 * DisplayFor, UpgradeRow and XInputChangeBound find one row with a family fallback;
 * BatteryFromMillivolts maps a voltage to a percentage and icon.
 */
#include "CSlotRules.h"

#include "VersionText.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// The rows of a family in the order a gamepad is matched against them.
std::vector<int> FamilyRows(unsigned char ucFamily)
{
    std::vector<int> rows;
    for (int i = 0; i < MODEL_COUNT; ++i)
        if (GamepadModelTable[i].ucDeviceID == ucFamily)
            rows.push_back(i);
    // stable_sort keeps table order among equal ranks, so a tie goes to the earlier row.
    std::stable_sort(rows.begin(), rows.end(), [](int a, int b) {
        return GamepadModelTable[a].iMatchRank < GamepadModelTable[b].iMatchRank;
    });
    return rows;
}

// The first row of the family with the column set, MODEL_NONE for none.
int FamilyRowWith(unsigned char ucDeviceID, bool GamepadModelRow::*pColumn)
{
    // The family of ucDeviceID is taken first, so an alias finds its family's rows.
    for (int iRow : FamilyRows(GamepadFamily(ucDeviceID)))
        if (GamepadModelTable[iRow].*pColumn)
            return iRow;
    return MODEL_NONE;
}

bool NoticeReaches(int iRow, int iShownRow, unsigned char ucFeature, const CSlotRules::ImageModels& rows)
{
    // Whom a row's required version reaches: the shown row only, gamepads whose feature equals the
    // row's image header, or the whole family.
    switch (GamepadModelTable[iRow].eNoticeScope) {
    case NOTICE_SHOWN: return iRow == iShownRow;
    case NOTICE_HEADER_FEATURE: return ucFeature == rows[iRow].ucFeature;
    case NOTICE_FAMILY: return true;
    case NOTICE_NONE: break;
    }
    return false;
}

}  // namespace

unsigned CSlotRules::ParseVersion(const char* pszVersion)
{
    const long long llValue = LeadingVersionNumber(pszVersion);
    // Negative values, values above INT_MAX and non-numbers give 0.
    return llValue < 0 || llValue > INT_MAX ? 0 : static_cast<unsigned>(llValue);
}

CSlotRules::Decision CSlotRules::Decide(unsigned char ucDeviceID, unsigned char ucFeature, unsigned uVersion,
                                        const ImageModels& rows, bool bUpgradeAll)
{
    Decision d;
    const unsigned char ucFamily = GamepadFamily(ucDeviceID);
    const std::vector<int> family = FamilyRows(ucFamily);
    // Aliases stand for their families on both sides: a gamepad reporting 17 matches an "HV" image.
    auto hasImage = [&](int iRow) {
        // A row has an image when the header read for its image key row names the gamepad's
        // family.
        return GamepadFamily(rows[GamepadModelTable[iRow].iImageKeyRow].ucDeviceID) == ucFamily;
    };

    int iShown = MODEL_NONE;
    // The first row in match order with an image and a fitting feature wins; bAnyFeature rows fit
    // any feature.
    for (int iRow : family) {
        if (hasImage(iRow) && (GamepadModelTable[iRow].bAnyFeature || ucFeature == rows[iRow].ucFeature)) {
            iShown = iRow;
            break;
        }
    }
    if (iShown != MODEL_NONE) {
        d.bShow = true;
        d.iOfferRow = iShown;
        // E.g. image 12 against gamepad 11 is offered; equal versions are offered only with
        // bUpgradeAll.
        d.bOffer = bUpgradeAll || static_cast<unsigned>(rows[iShown].iVersion) > uVersion;
        d.bMark = uVersion < GamepadModelTable[iShown].uMarkBelow;
    } else if (!family.empty() && std::none_of(family.begin(), family.end(), hasImage)) {
        d.bShow = true;
        d.bMark = std::any_of(family.begin(), family.end(),
                              [](int iRow) { return GamepadModelTable[iRow].bMarkWithoutImage; });
    }
    // Later rows overwrite, so the notice carries the last reaching row whose requirement the
    // gamepad is below.
    for (int iRow : family) {
        const unsigned uRequired = GamepadModelTable[iRow].uRequiredVersion;
        if (NoticeReaches(iRow, iShown, ucFeature, rows) && uVersion < uRequired)
            d.uNoticeVersion = uRequired;
    }
    return d;
}

CSlotRules::ModelDisplay CSlotRules::DisplayFor(unsigned char ucDeviceID, unsigned char ucFeature)
{
    // The exact row first, then the family row that lends its picture to other features.
    int iRow = FindGamepadModelRow(ucDeviceID, ucFeature);
    if (iRow == MODEL_NONE)
        iRow = FamilyRowWith(ucDeviceID, &GamepadModelRow::bPictureForOtherFeatures);
    if (iRow != MODEL_NONE)
        return {GamepadModelTable[iRow].iPictureId, iRow};
    const unsigned char ucFamily = GamepadFamily(ucDeviceID);
    // No picture; the latest text is cleared only for an unknown family other than
    // IMAGE_ONLY_FAMILY.
    return {0, MODEL_NONE, !HasGamepadFamily(ucFamily) && ucFamily != IMAGE_ONLY_FAMILY};
}

int CSlotRules::UpgradeRow(unsigned char ucDeviceID, unsigned char ucFeature)
{
    const int iRow = FindGamepadModelRow(ucDeviceID, ucFeature);
    return iRow != MODEL_NONE ? iRow : FamilyRowWith(ucDeviceID, &GamepadModelRow::bAnyFeature);
}

unsigned CSlotRules::XInputChangeBound(unsigned char ucDeviceID, unsigned char ucFeature)
{
    const int iRow = FindGamepadModelRow(ucDeviceID, ucFeature);
    return iRow == MODEL_NONE ? 0 : GamepadModelTable[iRow].uRequiredVersion;
}

CSlotRules::Battery CSlotRules::BatteryFromMillivolts(unsigned short usMillivolts)
{
    if (usMillivolts > kChargingMillivolts)
        return {kBatteryCharging, BATTERY_CHARGING};
    constexpr float fSpan = static_cast<float>(kFullMillivolts - kEmptyMillivolts);
    // E.g. 3550 mV gives 550 / 1100 * 100 = 50 per cent, the half icon; the result is clamped to
    // 0..100 and truncated.
    float fPercent = static_cast<float>(static_cast<int>(usMillivolts) - kEmptyMillivolts) / fSpan * 100.0f;
    if (fPercent < 0.0f)
        fPercent = 0.0f;
    if (fPercent > 100.0f)
        fPercent = 100.0f;
    const int iPercent = static_cast<int>(fPercent);
    if (iPercent > kFullAbovePercent)
        return {iPercent, BATTERY_FULL};
    if (iPercent > kHalfAbovePercent)
        return {iPercent, BATTERY_HALF};
    return {iPercent, BATTERY_LOW};
}
