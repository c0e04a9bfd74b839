/*
 * Holds the table of gamepad models and the lookups that turn device IDs, image headers and file
 * names into rows. GamepadFamily resolves alias IDs first, and FindGamepadModelRow matches the
 * resulting family and a feature. ModelOfImageHeader reads the table in the other direction, from
 * an image code to a family and feature. BuildImagePaths and FindImageFileRow link rows to image
 * files by the same file names. Every row index doubles as a GamepadModelIndex, so row order must
 * follow that enum.
 */
#include "GamepadModel.h"

#include <algorithm>
#include <cstring>
#include <numeric>

// Row i must be the model GamepadModelIndex i, because the lookups cast positions straight to the
// enum and the path array is indexed the same way.
const std::array<GamepadModelRow, MODEL_COUNT> GamepadModelTable = {{
//   model  id feat alias image file              code  alias code from    pic  item no prog check any feat other feat key row    match mark    no img required notice
    {"R7",  2, 0,   17,   "R7_GamepadImage.dat",  "HV", "HP",      190000, 156, 1,   false,  0,    true,    true,      MODEL_R7,  0,    190010, true,  190009,  NOTICE_FAMILY},
    {"R7x", 5, 4,   18,   "R7x_GamepadImage.dat", "IV", "IL",      0,      156, 3,   true,   1,    false,   false,     MODEL_R7X, 0,    200013, true,  200008,  NOTICE_SHOWN},
    {"R8x", 3, 4,   19,   "R8x_GamepadImage.dat", "JV", "JD",      0,      157, 4,   true,   6,    false,   true,      MODEL_R8X, 0,    300014, true,  300007,  NOTICE_SHOWN},
    {"R9x", 6, 4,   0,    "R9x_GamepadImage.dat", "LV", nullptr,   0,      155, 6,   true,   7,    false,   false,     MODEL_R9X, 0,    300014, true,  300006,  NOTICE_HEADER_FEATURE},
    {"R7m", 5, 1,   18,   "R7m_GamepadImage.dat", "IS", nullptr,   0,      156, 7,   false,  2,    false,   false,     MODEL_R7X, 2,    0,      true,  0,       NOTICE_NONE},
    {"R7k", 5, 0,   18,   "R7k_GamepadImage.dat", "IB", nullptr,   0,      156, 8,   false,  3,    false,   false,     MODEL_R7X, 1,    0,      true,  0,       NOTICE_NONE},
    {"R9k", 6, 0,   0,    "R9k_GamepadImage.dat", "LB", nullptr,   0,      155, 9,   false,  4,    false,   false,     MODEL_R9X, 1,    300002, true,  0,       NOTICE_NONE},
    {"R8k", 3, 0,   19,   "R8k_GamepadImage.dat", "JB", nullptr,   0,      157, 10,  false,  5,    false,   false,     MODEL_R8X, 1,    0,      true,  0,       NOTICE_NONE},
    {"R4k", 8, 0,   0,    "R4k_GamepadImage.dat", "NB", nullptr,   0,      158, 0,   false,  8,    false,   false,     MODEL_R4K, 0,    0,      false, 0,       NOTICE_NONE},
    {"R4x", 8, 4,   0,    "R4x_GamepadImage.dat", "NV", nullptr,   0,      158, 0,   false,  9,    false,   false,     MODEL_R4X, 1,    0,      false, 0,       NOTICE_NONE},
}};

const char* const IMAGE_FOLDER_NAME = "Upgrade";

unsigned char GamepadFamily(unsigned char ucDeviceID)
{
    // Rows whose alias is 0 are skipped, since 0 means no alias. For example 17 resolves to family
    // 2. Several rows share alias 18, but all of them name family 5, so which row matches first
    // doesn't change the result.
    for (const GamepadModelRow& row : GamepadModelTable)
        if (row.ucAliasID != 0 && row.ucAliasID == ucDeviceID)
            return row.ucDeviceID;
    // A non-alias ID comes back unchanged even if no row has it; HasGamepadFamily tells the two
    // cases apart.
    return ucDeviceID;
}

bool HasGamepadFamily(unsigned char ucFamily)
{
    return std::any_of(GamepadModelTable.begin(), GamepadModelTable.end(),
                       [ucFamily](const GamepadModelRow& row) { return row.ucDeviceID == ucFamily; });
}

GamepadModelIndex FindGamepadModelRow(unsigned char ucDeviceID, unsigned char ucFeature)
{
    const unsigned char ucFamily = GamepadFamily(ucDeviceID);
    // The first row in table order with this family and feature wins. For example alias 18 with
    // feature 1 resolves to family 5 and then to MODEL_R7M.
    for (std::size_t i = 0; i < GamepadModelTable.size(); ++i) {
        if (GamepadModelTable[i].ucDeviceID == ucFamily && GamepadModelTable[i].ucFeature == ucFeature)
            return static_cast<GamepadModelIndex>(i);
    }
    return MODEL_NONE;
}

GamepadModel ModelOfImageHeader(const char* szCode, unsigned uVersion)
{
    for (const GamepadModelRow& row : GamepadModelTable) {
        // Below the row's version bound the main code names EARLY_IMAGE_FAMILY; for example "HV"
        // with a version under 190000 does. A bound of 0 never applies, because the version is
        // unsigned. An alias code gives the alias ID whatever the version.
        if (std::strcmp(szCode, row.szHeaderCode) == 0)
            return {uVersion >= row.uHeaderFromVersion ? row.ucDeviceID : EARLY_IMAGE_FAMILY, row.ucFeature};
        if (row.szAliasHeaderCode != nullptr && std::strcmp(szCode, row.szAliasHeaderCode) == 0)
            return {row.ucAliasID, row.ucFeature};
    }
    // This code has no row, so the feature is 0.
    if (std::strcmp(szCode, IMAGE_ONLY_FAMILY_HEADER_CODE) == 0)
        return {IMAGE_ONLY_FAMILY, 0};
    // A default GamepadModel is (0, 0), the result for an unknown code.
    return {};
}

GamepadModelIndex FindImageFileRow(const std::string& strPath)
{
    // Only '/' separates folders. A path without one is compared whole, and a trailing slash
    // leaves an empty name that matches no row.
    const std::string::size_type slash = strPath.find_last_of('/');
    const std::string strName = slash == std::string::npos ? strPath : strPath.substr(slash + 1);
    for (std::size_t i = 0; i < GamepadModelTable.size(); ++i) {
        if (strName == GamepadModelTable[i].szImageFileName)
            return static_cast<GamepadModelIndex>(i);
    }
    return MODEL_NONE;
}

std::array<std::string, MODEL_COUNT> BuildImagePaths(const std::string& strImageFolder)
{
    std::array<std::string, MODEL_COUNT> paths;
    // No image folder: no image file, rather than one in some other folder.
    if (strImageFolder.empty())
        return paths;
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = strImageFolder + "/" + GamepadModelTable[i].szImageFileName;
    return paths;
}

std::array<int, MODEL_COUNT> UpdateCheckOrder()
{
    std::array<int, MODEL_COUNT> order;
    // Indices 0 to 9 are sorted by iCheckRank, which gives 0, 1, 4, 5, 6, 7, 2, 3, 8, 9 for the
    // current table. The sort is stable, so rows of equal rank would keep their table order.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [](int a, int b) {
        return GamepadModelTable[a].iCheckRank < GamepadModelTable[b].iCheckRank;
    });
    return order;
}
