#pragma once

#include <array>
#include <cstddef>
#include <string>

// The hardware family and variant a gamepad reports and an image header encodes.
struct GamepadModel {
    unsigned char ucDeviceID = 0;
    unsigned char ucFeature = 0;
};

enum GamepadModelIndex : int {
    MODEL_R7 = 0,
    MODEL_R7X,
    MODEL_R8X,
    MODEL_R9X,
    MODEL_R7M,
    MODEL_R7K,
    MODEL_R9K,
    MODEL_R8K,
    MODEL_R4K,
    MODEL_R4X,
    MODEL_COUNT,
    MODEL_NONE = -1
};

struct GamepadModelRow {
    const wchar_t* szModelName;
    unsigned char ucDeviceID;
    unsigned char ucFeature;
    const wchar_t* szImageFileName;
    const char* szHeaderCodes;   // the image header codes of the row, blank-separated
    int iPictureId;              // icon resource of the slot picture
    int iOtaItem;                // firmware item of the update service; 0: none of its own
};

extern const std::array<GamepadModelRow, MODEL_COUNT> GamepadModelTable;

// Folder of the image files, beside the program.
extern const wchar_t* const IMAGE_FOLDER_NAME;

// Aliases 17, 18 and 19 stand for the families 2, 5 and 3.
unsigned char GamepadFamily(unsigned char ucDeviceID);

// The table row of a model (aliases included), MODEL_NONE when it has none.
GamepadModelIndex FindGamepadModelRow(unsigned char ucDeviceID, unsigned char ucFeature);

// Icon resource of the slot picture for a DeviceID; 0 when the value has no picture.
int GamepadPictureId(unsigned char ucDeviceID);

// The row whose image file a path names (by its last component), MODEL_NONE for any other file.
GamepadModelIndex FindImageFileRow(const std::wstring& strPath);

// The ten image file paths: the image folder, a separator and each row's file name.
std::array<std::wstring, MODEL_COUNT> BuildImagePaths(const std::wstring& strImageFolder);

// Visiting orders of the update-client set-up and of the update check.
extern const std::array<int, MODEL_COUNT> UPDATE_CLIENT_INIT_ORDER;
extern const std::array<int, MODEL_COUNT> UPDATE_CHECK_ORDER;
