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

// Which gamepads of its family a row's upgrade notice reaches.
enum NoticeScope {
    NOTICE_NONE = 0,
    NOTICE_SHOWN,            // the gamepads shown from the row
    NOTICE_HEADER_FEATURE,   // the family's gamepads whose Feature equals the row's image header's
    NOTICE_FAMILY,           // every gamepad of the family
};

// One model: everything the program decides by a gamepad's model is a column here.
struct GamepadModelRow {
    const char* szModelName;
    unsigned char ucDeviceID;       // the family
    unsigned char ucFeature;
    unsigned char ucAliasID;        // another DeviceID that stands for the family; 0: none
    const char* szImageFileName;
    const char* szHeaderCode;       // the code an image header gives the row's images
    const char* szAliasHeaderCode;  // the code that gives them as the alias; nullptr: none
    unsigned uHeaderFromVersion;    // below this version the row's code names EARLY_IMAGE_FAMILY
    int iPictureId;                 // icon resource of the slot picture
    int iOtaItem;                   // firmware item of the update service; 0: none of its own
    bool bNoProgramItem;            // the row's update client does not ask for the program's version
    int iCheckRank;                 // place of the row in the update checks at start
    // How the slot display and the upgrade button treat the model's gamepads.
    bool bAnyFeature;               // the row takes its family's gamepads whatever their Feature
    bool bPictureForOtherFeatures;  // the slot shows the row for a Feature of the family without a row
    int iImageKeyRow;               // the row whose image header tells whether the row can be offered
    int iMatchRank;                 // place of the row when a gamepad is matched against its family
    unsigned uMarkBelow;            // old-firmware mark below this version, shown from the row; 0: none
    bool bMarkWithoutImage;         // the family's gamepads are marked while the key row has no image
    unsigned uRequiredVersion;      // below it: upgrade notice and XInput-change warning; 0: none
    NoticeScope eNoticeScope;       // whom the upgrade notice reaches
};

extern const std::array<GamepadModelRow, MODEL_COUNT> GamepadModelTable;

// A family that image headers and the update service know, with no row: no picture, no image.
constexpr unsigned char IMAGE_ONLY_FAMILY = 4;
constexpr const char* IMAGE_ONLY_FAMILY_HEADER_CODE = "KV";
constexpr int IMAGE_ONLY_FAMILY_OTA_ITEM = 5;
// What an image header of a row's code names below the row's version bound: a family with no row.
constexpr unsigned char EARLY_IMAGE_FAMILY = 1;

// The row whose update client's answer about the program itself is used.
constexpr GamepadModelIndex PROGRAM_UPDATE_ROW = MODEL_R7;

// Folder of the image files, beside the program.
extern const char* const IMAGE_FOLDER_NAME;

// The family a DeviceID stands for (aliases resolved; other values unchanged).
unsigned char GamepadFamily(unsigned char ucDeviceID);

// True when the table has rows of the family.
bool HasGamepadFamily(unsigned char ucFamily);

// The table row of a model (aliases included), MODEL_NONE when it has none.
GamepadModelIndex FindGamepadModelRow(unsigned char ucDeviceID, unsigned char ucFeature);

// The model an image header's code and version name; (0, 0) for a code of no model.
GamepadModel ModelOfImageHeader(const char* szCode, unsigned uVersion);

// The row whose image file a path names (by its last component), MODEL_NONE for any other file.
GamepadModelIndex FindImageFileRow(const std::string& strPath);

// The ten image file paths (UTF-8, as the file system takes them): the image folder, a separator
// and each row's file name; ten empty paths for an empty folder (no image folder).
std::array<std::string, MODEL_COUNT> BuildImagePaths(const std::string& strImageFolder);

// The rows in the order of the update checks at start.
std::array<int, MODEL_COUNT> UpdateCheckOrder();
