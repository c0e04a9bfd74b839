#include "GamepadModel.h"

const std::array<GamepadModelRow, MODEL_COUNT> GamepadModelTable = {{
    {L"R7", 2, 0, L"R7_GamepadImage.dat", "HV HP", 156, 1},
    {L"R7x", 5, 4, L"R7x_GamepadImage.dat", "IV IL", 156, 3},
    {L"R8x", 3, 4, L"R8x_GamepadImage.dat", "JV JD", 157, 4},
    {L"R9x", 6, 4, L"R9x_GamepadImage.dat", "LV", 155, 6},
    {L"R7m", 5, 1, L"R7m_GamepadImage.dat", "IS", 156, 7},
    {L"R7k", 5, 0, L"R7k_GamepadImage.dat", "IB", 156, 8},
    {L"R9k", 6, 0, L"R9k_GamepadImage.dat", "LB", 155, 9},
    {L"R8k", 3, 0, L"R8k_GamepadImage.dat", "JB", 157, 10},
    {L"R4k", 8, 0, L"R4k_GamepadImage.dat", "NB", 158, 0},
    {L"R4x", 8, 4, L"R4x_GamepadImage.dat", "NV", 158, 0},
}};

const wchar_t* const IMAGE_FOLDER_NAME = L"Upgrade";

const std::array<int, MODEL_COUNT> UPDATE_CLIENT_INIT_ORDER = {0, 1, 2, 3, 9, 4, 5, 6, 7, 8};
const std::array<int, MODEL_COUNT> UPDATE_CHECK_ORDER = {0, 1, 4, 5, 6, 7, 2, 3, 8, 9};

unsigned char GamepadFamily(unsigned char ucDeviceID)
{
    switch (ucDeviceID) {
    case 17: return 2;
    case 18: return 5;
    case 19: return 3;
    default: return ucDeviceID;
    }
}

GamepadModelIndex FindGamepadModelRow(unsigned char ucDeviceID, unsigned char ucFeature)
{
    const unsigned char ucFamily = GamepadFamily(ucDeviceID);
    for (std::size_t i = 0; i < GamepadModelTable.size(); ++i) {
        if (GamepadModelTable[i].ucDeviceID == ucFamily && GamepadModelTable[i].ucFeature == ucFeature)
            return static_cast<GamepadModelIndex>(i);
    }
    return MODEL_NONE;
}

int GamepadPictureId(unsigned char ucDeviceID)
{
    switch (GamepadFamily(ucDeviceID)) {
    case 2:
    case 5: return 156;
    case 3: return 157;
    case 6: return 155;
    case 8: return 158;
    default: return 0;
    }
}

GamepadModelIndex FindImageFileRow(const std::wstring& strPath)
{
    const std::wstring::size_type slash = strPath.find_last_of(L'/');
    const std::wstring strName = slash == std::wstring::npos ? strPath : strPath.substr(slash + 1);
    for (std::size_t i = 0; i < GamepadModelTable.size(); ++i) {
        if (strName == GamepadModelTable[i].szImageFileName)
            return static_cast<GamepadModelIndex>(i);
    }
    return MODEL_NONE;
}

std::array<std::wstring, MODEL_COUNT> BuildImagePaths(const std::wstring& strImageFolder)
{
    std::array<std::wstring, MODEL_COUNT> paths;
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = strImageFolder + L"/" + GamepadModelTable[i].szImageFileName;
    return paths;
}
