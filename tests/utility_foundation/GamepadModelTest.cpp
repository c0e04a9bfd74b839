#include "CUpgradeInfo.h"
#include "GamepadModel.h"
#include "OtaServer.h"
#include "SPPDeviceNames.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

TEST(GamepadModel, RowOfEachModel)
{
    struct Case {
        unsigned char ucDeviceID;
        unsigned char ucFeature;
        GamepadModelIndex eRow;
    };
    const Case cases[] = {
        {2, 0, MODEL_R7},   {17, 0, MODEL_R7},   {5, 4, MODEL_R7X},  {18, 4, MODEL_R7X}, {3, 4, MODEL_R8X},
        {19, 4, MODEL_R8X}, {6, 4, MODEL_R9X},   {5, 1, MODEL_R7M},  {18, 1, MODEL_R7M}, {5, 0, MODEL_R7K},
        {6, 0, MODEL_R9K},  {3, 0, MODEL_R8K},   {19, 0, MODEL_R8K}, {8, 0, MODEL_R4K},  {8, 4, MODEL_R4X},
        {2, 4, MODEL_NONE}, {2, 1, MODEL_NONE},  {4, 0, MODEL_NONE}, {1, 0, MODEL_NONE}, {0, 0, MODEL_NONE},
        {7, 0, MODEL_NONE}, {20, 0, MODEL_NONE}, {6, 1, MODEL_NONE}, {8, 1, MODEL_NONE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindGamepadModelRow(c.ucDeviceID, c.ucFeature), c.eRow)
            << int(c.ucDeviceID) << "," << int(c.ucFeature);
    }
}

// Every header code a row lists must read back as that row's model, and no code may belong to
// two rows: the update client accepts a downloaded image by exactly this match.
TEST(GamepadModel, HeaderCodesReadBackAsTheirRow)
{
    TempFolder folder;
    const std::string strPath = folder / "image.dat";
    std::set<std::string> seen;
    std::set<std::string> files;
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        const GamepadModelRow& row = GamepadModelTable[iRow];
        EXPECT_TRUE(files.insert(row.szImageFileName).second);
        for (const char* szCode : {row.szHeaderCode, row.szAliasHeaderCode}) {
            if (szCode == nullptr)
                continue;
            const std::string strCode = szCode;
            EXPECT_TRUE(seen.insert(strCode).second) << strCode;
            ASSERT_TRUE(WriteTestFile(strPath, strCode + "190000"));
            CUpgradeInfo info;
            ASSERT_TRUE(info.LoadFromFile(strPath));
            EXPECT_EQ(FindGamepadModelRow(info.GetDeviceID(), info.GetFeature()), iRow) << strCode;
        }
    }
    EXPECT_EQ(seen.count(IMAGE_ONLY_FAMILY_HEADER_CODE), 0u) << "the family of no row";
}

TEST(GamepadModel, ImagePathsInTableOrder)
{
    const auto paths = BuildImagePaths("/opt/tavro/Upgrade");
    EXPECT_EQ(paths[MODEL_R7], "/opt/tavro/Upgrade/R7_GamepadImage.dat");
    EXPECT_EQ(paths[MODEL_R4X], "/opt/tavro/Upgrade/R4x_GamepadImage.dat");
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        EXPECT_EQ(paths[iRow].rfind("/opt/tavro/Upgrade/", 0), 0u) << paths[iRow];
        EXPECT_EQ(FindImageFileRow(paths[iRow]), iRow) << paths[iRow];
    }
}

TEST(GamepadModel, RowOfImageFile)
{
    const std::pair<const char*, GamepadModelIndex> cases[] = {
        {"/opt/tavro/Upgrade/R7_GamepadImage.dat", MODEL_R7},
        {"R4x_GamepadImage.dat", MODEL_R4X},
        {"/x/R8k_GamepadImage.dat", MODEL_R8K},
        {"/x/r7_GamepadImage.dat", MODEL_NONE},
        {"/x/R7_GamepadImage.dat.part", MODEL_NONE},
        {"/x/R7_GamepadImage.dat/", MODEL_NONE},
        {"", MODEL_NONE},
    };
    for (const auto& [szPath, eRow] : cases)
        EXPECT_EQ(FindImageFileRow(szPath), eRow) << szPath;
}

// Every row is checked once; the models below keep this order among themselves, and a row added
// may come anywhere.
TEST(GamepadModel, UpdateChecksVisitTheRowsInTheirOrder)
{
    const std::vector<int> known = {MODEL_R7,  MODEL_R7X, MODEL_R7M, MODEL_R7K, MODEL_R9K,
                                    MODEL_R8K, MODEL_R8X, MODEL_R9X, MODEL_R4K, MODEL_R4X};
    const std::array<int, MODEL_COUNT> order = UpdateCheckOrder();
    std::vector<int> knownInOrder;
    for (int iRow : order) {
        if (std::find(known.begin(), known.end(), iRow) != known.end())
            knownInOrder.push_back(iRow);
    }
    EXPECT_EQ(knownInOrder, known);
    std::vector<int> rows(order.begin(), order.end()), all(MODEL_COUNT);
    std::sort(rows.begin(), rows.end());
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(rows, all);
}

// A model is added as one row: the columns that belong to its family must agree with the family's
// other rows, or the slot display would depend on which row it happens to read.
TEST(GamepadModel, RowsOfAFamilyAgreeOnTheFamilysColumns)
{
    std::map<unsigned char, std::vector<int>> families;
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow)
        families[GamepadModelTable[iRow].ucDeviceID].push_back(iRow);
    for (const auto& [ucFamily, rows] : families) {
        SCOPED_TRACE(int(ucFamily));
        const GamepadModelRow& first = GamepadModelTable[rows.front()];
        std::set<int> ranks;
        int nAnyFeature = 0, nOtherFeatures = 0;
        for (int iRow : rows) {
            const GamepadModelRow& row = GamepadModelTable[iRow];
            EXPECT_EQ(row.ucAliasID, first.ucAliasID) << iRow;
            EXPECT_EQ(row.iPictureId, first.iPictureId) << iRow;
            EXPECT_EQ(row.bMarkWithoutImage, first.bMarkWithoutImage) << iRow;
            EXPECT_EQ(GamepadModelTable[row.iImageKeyRow].ucDeviceID, ucFamily) << iRow;
            EXPECT_TRUE(ranks.insert(row.iMatchRank).second) << iRow;
            nAnyFeature += row.bAnyFeature;
            nOtherFeatures += row.bPictureForOtherFeatures;
        }
        EXPECT_LE(nAnyFeature, 1);
        EXPECT_LE(nOtherFeatures, 1);
        EXPECT_EQ(GamepadFamily(ucFamily), ucFamily);
        if (first.ucAliasID != 0) {
            EXPECT_EQ(GamepadFamily(first.ucAliasID), ucFamily);
        }
    }
    EXPECT_FALSE(HasGamepadFamily(IMAGE_ONLY_FAMILY));
}

// A gamepad names itself "TAVRO" and its model over Bluetooth; the library discovers it only when
// one of its built-in names begins that name, so a model row without one shows a model that never
// comes.
TEST(GamepadModel, EveryModelIsDiscoveredByItsBluetoothName)
{
    const DeviceNameFilter listBuiltIn = BuiltInDeviceNames(Brand_TAVRO);
    for (const GamepadModelRow& row : GamepadModelTable) {
        const std::string strModel = row.szModelName;
        const std::wstring wstrName = L"TAVRO " + std::wstring(strModel.begin(), strModel.end());
        EXPECT_TRUE(MatchesDeviceNameFilter(wstrName, listBuiltIn)) << strModel;
    }
}

// And the reverse: a built-in name that begins no model's name lets in gamepads that the program
// has no picture, image or update for. A name's blanks are folded (some names carry two) and its
// first word is the brand.
TEST(GamepadModel, EveryBuiltInNameNamesAModel)
{
    for (Target_Brand eBrand : {Brand_TAVRO, Brand_NUVI}) {
        for (const std::wstring& wstrName : BuiltInDeviceNames(eBrand)) {
            std::string strFolded;
            for (wchar_t ch : wstrName) {
                if (ch != L' ' || (!strFolded.empty() && strFolded.back() != ' '))
                    strFolded += static_cast<char>(ch);
            }
            const std::string::size_type blank = strFolded.find(' ');
            ASSERT_NE(blank, std::string::npos) << strFolded;
            const std::string strModelPart = strFolded.substr(blank + 1);
            EXPECT_TRUE(std::any_of(GamepadModelTable.begin(), GamepadModelTable.end(),
                                    [&](const GamepadModelRow& row) {
                                        return std::string(row.szModelName).rfind(strModelPart, 0) == 0;
                                    }))
                << strFolded;
        }
    }
}
