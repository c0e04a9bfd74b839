/*
 * Checks CSlotRules as plain functions fed by case tables, with no window involved. It covers the
 * refresh decision for a connected gamepad against the update images found per model row, and the
 * battery level and icon from a millivolt reading. It also covers the picture, rows and XInput
 * bound for a DeviceID and Feature, and version-text parsing. One more test ties the model table
 * to CSlotView's icons, so every row's picture must load from the program's resources. Each table
 * loop uses SCOPED_TRACE so a failure names its case.
 */
#include "CSlotRules.h"
#include "CSlotView.h"
#include "GamepadModel.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

// One update image to put in row iRow of an ImageModels set, with the identity and version it
// reports.
struct RowImage
{
    int iRow;
    unsigned char ucDeviceID;
    unsigned char ucFeature;
    int iVersion;
};

// Starts from a value-initialised set, so every row not named stays empty, then writes each image
// into its own row; a later image for the same row replaces an earlier one.
CSlotRules::ImageModels Rows(std::initializer_list<RowImage> images)
{
    CSlotRules::ImageModels rows{};
    for (const RowImage& r : images)
        rows[r.iRow] = {r.ucDeviceID, r.ucFeature, r.iVersion};
    return rows;
}

// One row of the refresh table: the pad's reported identity and version, the images on hand, the
// upgrade-all switch and the whole Decision expected back.
struct DecisionCase
{
    const char* pszName;
    unsigned char ucDeviceID;
    unsigned char ucFeature;
    unsigned uVersion;
    CSlotRules::ImageModels rows;
    bool bUpgradeAll;
    CSlotRules::Decision expected;
};

}  // namespace

TEST(SlotRulesTest, RefreshDecisionTable)
{
    const auto r7 = Rows({{MODEL_R7, 2, 0, 190020}});
    const auto r8x = Rows({{MODEL_R8X, 3, 4, 300020}});
    const auto r7x = Rows({{MODEL_R7X, 5, 4, 200020}});
    // Each expected Decision is written in field order, ending with the notice version. For
    // example, an R7 reporting 190008 against a 190020 image is shown, offered, marked and given
    // notice 190009. At 190009 the notice drops to 0, and at 190010 the mark goes too.
    const DecisionCase cases[] = {
        {"R7 below the notice bound", 2, 0, 190008, r7, false, {true, true, MODEL_R7, true, 190009}},
        {"R7 at the notice bound", 2, 0, 190009, r7, false, {true, true, MODEL_R7, true, 0}},
        {"R7 at the mark bound", 2, 0, 190010, r7, false, {true, true, MODEL_R7, false, 0}},
        {"R7 as new as its image", 2, 0, 190020, r7, false, {true, false, MODEL_R7, false, 0}},
        {"R7 reporting its alias", 17, 0, 190010, r7, false, {true, true, MODEL_R7, false, 0}},
        {"R7 against an alias image", 2, 0, 190010, Rows({{MODEL_R7, 17, 0, 190020}}), false,
         {true, true, MODEL_R7, false, 0}},
        {"R7 without image", 2, 0, 190010, Rows({}), false, {true, false, MODEL_NONE, true, 0}},
        {"R8x below its notice bound", 3, 4, 300006, r8x, false, {true, true, MODEL_R8X, true, 300007}},
        {"R8x at its notice bound", 3, 4, 300007, r8x, false, {true, true, MODEL_R8X, true, 0}},
        {"R8x alias", 19, 4, 300014, r8x, false, {true, true, MODEL_R8X, false, 0}},
        {"family 3 of another feature", 3, 1, 300014, r8x, false, {false, false, MODEL_NONE, false, 0}},
        {"R7x below its notice bound", 5, 4, 200007, r7x, false, {true, true, MODEL_R7X, true, 200008}},
        {"R7m with R7x image, no R7k image", 5, 1, 200000,
         Rows({{MODEL_R7X, 5, 4, 200020}, {MODEL_R7M, 5, 1, 200010}}), false, {true, true, MODEL_R7M, false, 0}},
        {"R9k with both family images", 6, 0, 300001,
         Rows({{MODEL_R9X, 6, 4, 300020}, {MODEL_R9K, 6, 0, 300010}}), false, {true, true, MODEL_R9K, true, 0}},
        {"R9k without R9x image", 6, 0, 300001, Rows({{MODEL_R9K, 6, 0, 300010}}), false,
         {true, false, MODEL_NONE, true, 300006}},
        {"upgrade-and-downgrade offers an older image", 2, 0, 190030, r7, true, {true, true, MODEL_R7, false, 0}},
        {"R4k without images", 8, 0, 1, Rows({}), false, {true, false, MODEL_NONE, false, 0}},
        {"R4x while both R4 images exist", 8, 4, 100, Rows({{MODEL_R4K, 8, 0, 200}, {MODEL_R4X, 8, 4, 300}}), false,
         {true, true, MODEL_R4X, false, 0}},
        {"DeviceID 4", 4, 0, 1, r7, false, {false, false, MODEL_NONE, false, 0}},
        {"DeviceID 7", 7, 0, 1, r7, false, {false, false, MODEL_NONE, false, 0}},
        {"DeviceID above the aliases", 20, 0, 1, r7, false, {false, false, MODEL_NONE, false, 0}},
    };
    for (const DecisionCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const CSlotRules::Decision d = CSlotRules::Decide(c.ucDeviceID, c.ucFeature, c.uVersion, c.rows, c.bUpgradeAll);
        EXPECT_EQ(d.bShow, c.expected.bShow);
        EXPECT_EQ(d.bOffer, c.expected.bOffer);
        // The offered row is compared only for shown cases that name one; cases expecting
        // MODEL_NONE leave it unchecked.
        if (c.expected.bShow && c.expected.iOfferRow != MODEL_NONE) {
            EXPECT_EQ(d.iOfferRow, c.expected.iOfferRow);
        }
        EXPECT_EQ(d.bMark, c.expected.bMark);
        EXPECT_EQ(d.uNoticeVersion, c.expected.uNoticeVersion);
    }
}

TEST(SlotRulesTest, BatteryThresholds)
{
    struct Case
    {
        unsigned short usMillivolts;
        int iValue;
        CSlotRules::BatteryIcon eIcon;
    };
    // Readings up to 5000 give a percentage capped at 100, with the icon chosen by band: low up to
    // 30, half up to 80, full above that. Anything over 5000 counts as charging and passes the raw
    // reading through, so 5001 gives 5000. The last case is 70000 cut to 16 bits, 4464, which
    // lands in the full band.
    const Case cases[] = {
        {0, 0, CSlotRules::BATTERY_LOW},
        {3000, 0, CSlotRules::BATTERY_LOW},
        {3330, 30, CSlotRules::BATTERY_LOW},
        {3341, 31, CSlotRules::BATTERY_HALF},
        {3880, 80, CSlotRules::BATTERY_HALF},
        {3891, 81, CSlotRules::BATTERY_FULL},
        {4100, 100, CSlotRules::BATTERY_FULL},
        {5000, 100, CSlotRules::BATTERY_FULL},
        {5001, 5000, CSlotRules::BATTERY_CHARGING},
        {static_cast<unsigned short>(70000 & 0xFFFF), 100, CSlotRules::BATTERY_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usMillivolts);
        const CSlotRules::Battery b = CSlotRules::BatteryFromMillivolts(c.usMillivolts);
        EXPECT_EQ(b.iValue, c.iValue);
        EXPECT_EQ(b.eIcon, c.eIcon);
    }
}

TEST(SlotRulesTest, PicturesRowsAndWarningsTreatAliasesAsFamilies)
{
    struct Case
    {
        unsigned char ucDeviceID, ucFeature;
        int iPicture, iDisplayRow, iUpgradeRow;
        unsigned uXInputBound;
        bool bClearLatest;
    };
    // Only a DeviceID of no family empties the latest-version text; a known family with an
    // unknown Feature, and DeviceID 4, leave it as it is.
    const Case cases[] = {
        {2, 0, 156, MODEL_R7, MODEL_R7, 190009, false},   {17, 0, 156, MODEL_R7, MODEL_R7, 190009, false},
        {2, 4, 156, MODEL_R7, MODEL_R7, 0, false},        {18, 4, 156, MODEL_R7X, MODEL_R7X, 200008, false},
        {5, 1, 156, MODEL_R7M, MODEL_R7M, 0, false},      {19, 0, 157, MODEL_R8K, MODEL_R8K, 0, false},
        {3, 4, 157, MODEL_R8X, MODEL_R8X, 300007, false}, {6, 4, 155, MODEL_R9X, MODEL_R9X, 300006, false},
        {8, 4, 158, MODEL_R4X, MODEL_R4X, 0, false},      {8, 1, 0, MODEL_NONE, MODEL_NONE, 0, false},
        {5, 2, 0, MODEL_NONE, MODEL_NONE, 0, false},      {6, 1, 0, MODEL_NONE, MODEL_NONE, 0, false},
        {4, 0, 0, MODEL_NONE, MODEL_NONE, 0, false},      {0, 0, 0, MODEL_NONE, MODEL_NONE, 0, true},
        {7, 0, 0, MODEL_NONE, MODEL_NONE, 0, true},       {20, 4, 0, MODEL_NONE, MODEL_NONE, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ucDeviceID) + "/" + std::to_string(c.ucFeature));
        // UpgradeRow and XInputChangeBound are checked against the same identity as DisplayFor, so
        // an alias DeviceID such as 17 must give the same picture and rows as 2.
        const CSlotRules::ModelDisplay display = CSlotRules::DisplayFor(c.ucDeviceID, c.ucFeature);
        EXPECT_EQ(display.iPictureId, c.iPicture);
        EXPECT_EQ(display.iRow, c.iDisplayRow);
        EXPECT_EQ(display.bClearLatest, c.bClearLatest);
        EXPECT_EQ(CSlotRules::UpgradeRow(c.ucDeviceID, c.ucFeature), c.iUpgradeRow);
        EXPECT_EQ(CSlotRules::XInputChangeBound(c.ucDeviceID, c.ucFeature), c.uXInputBound);
    }
}

// A model's picture is named by its row and drawn from the program's resources: a row whose
// picture is not among them shows an empty slot button.
static void InitUtilityPictures()
{
    // Called from a function at global scope because Qt's resource macro cannot be used inside a
    // namespace.
    Q_INIT_RESOURCE(utility);
}

TEST(SlotRulesTest, EveryModelsPictureIsAmongTheResources)
{
    // The main window registers the pictures when it is made; none is made here.
    InitUtilityPictures();
    // The model table drives this loop, so a row whose picture is missing fails here with its
    // model name; a null 38-by-38 pixmap counts as missing.
    for (const GamepadModelRow& row : GamepadModelTable)
        EXPECT_FALSE(CSlotView::Icon(row.iPictureId).pixmap(38, 38).isNull()) << row.szModelName;
}

TEST(SlotRulesTest, VersionTextsThatAreNoNumberGiveZero)
{
    // ParseVersion skips leading blanks and stops at the first non-digit (" 12x" gives 12); text
    // with no digits, a minus sign, a value too large and a null pointer all give 0.
    EXPECT_EQ(CSlotRules::ParseVersion("190010"), 190010u);
    EXPECT_EQ(CSlotRules::ParseVersion(" 12x"), 12u);
    EXPECT_EQ(CSlotRules::ParseVersion("abc"), 0u);
    EXPECT_EQ(CSlotRules::ParseVersion("99999999999"), 0u);
    EXPECT_EQ(CSlotRules::ParseVersion("-5"), 0u);
    EXPECT_EQ(CSlotRules::ParseVersion(nullptr), 0u);
}
