// Public interface of the Bluetooth gamepad manager library (libXQK_Gamepad_ctl.so).
// Self-contained: needs only the standard library.
#ifndef XQK_GAMEPAD_CTL_H
#define XQK_GAMEPAD_CTL_H

#include <string>

#define XQK_GAMEPAD_CTL_API __attribute__((visibility("default")))

// The types below are shared with the library's own connection code, which may
// define them first; the guard keeps one definition per translation unit.
#ifndef XQK_SPP_PUBLIC_TYPES_DEFINED
#define XQK_SPP_PUBLIC_TYPES_DEFINED

// Gamepad number 0..3 on every call; the library keys gamepads by slot + 1.
typedef unsigned char GamepadSlot;
#define MAX_GAMEPADS 4

// Event callback: (slot, XQK_SPP_EVENT, value). Called on library threads with no
// library lock held; its result is ignored.
typedef int (*SPP_NotifyReturn)(unsigned char slot, unsigned char event, int value);

enum XQK_SPP_EVENT {
    SPP_EVENT_CONNECTED = 0,
    SPP_EVENT_UPGRADE_STATUS = 1,
    SPP_EVENT_UPGRADE_PERCENT = 2,
    SPP_EVENT_DISCONNECTED = 3,
    SPP_EVENT_BATTERY = 4,
    SPP_EVENT_VERSION = 5,
    SPP_EVENT_MODE = 6,
    SPP_EVENT_OPTIONS = 7,
    SPP_EVENT_INVALID_MODE = 8,
    SPP_EVENT_CALIBRATION = 9,
    SPP_EVENT_BTN_VIBRATION = 10,
    SPP_EVENT_BTN_SWAP = 11,
};

enum XQK_SPP_STATE {
    SPP_STATE_IDLE = 0,
    SPP_STATE_UPGRADE_REQUEST = 3,
    SPP_STATE_UPGRADING = 4,
    SPP_STATE_UPGRADE_SENT = 5,
    SPP_STATE_UPGRADE_FAIL = 6,
    SPP_STATE_NO_DEVICE = 8,
};

// Values of SPP_EVENT_UPGRADE_STATUS; 2 and 3 are derived by the caller from the percentage.
enum XQK_UPGRADE_STATUS {
    UPGRADE_STATUS_START = 1,
    UPGRADE_STATUS_DOWNLOADING = 2,
    UPGRADE_STATUS_UPGRADING = 3,
    UPGRADE_STATUS_DOWNLOADED = 4,
    UPGRADE_STATUS_SUCCESS = 5,
    UPGRADE_STATUS_FAIL = 6,
};

// Fixed to the type the compilers gave it before, so the ABI stays; any value a caller passes
// is then a valid one (the library appends no names for a brand it does not know).
enum Target_Brand : unsigned int {
    Brand_TAVRO = 0,
    Brand_NUVI = 1,
};

// GamepadMode, as SPP_GetMode returns it.
enum GamepadMode {
    PAD_MODE_UNKNOWN = 0,
    PAD_MODE_ANDROID = 1,
    PAD_MODE_WINDOWS = 2,
};

// Gamepad command bytes. The query codes are what SPP_AddCmd is given.
enum GamepadCommand {
    CMD_SET_INDEX = 0x83,
    CMD_GET_VERSION = 0x84,
    CMD_UPGRADE_START = 0x8D,
    CMD_READY_CHECK = 0x8F,
    CMD_VIBRATION = 0x91,
    CMD_GET_BATTERY = 0x93,
    CMD_PARTITION_VERIFY_FAIL = 0x94,
    CMD_UPGRADE_SUCCESS = 0x95,
    CMD_UPGRADE_WRITE_SIZE = 0x96,
    CMD_UPGRADE_ENDTAG = 0x97,
    CMD_ERROR_HEADER = 0x98,
    CMD_SET_OPTION = 0x9C,
    CMD_GET_INDEX = 0x9E,
    CMD_GET_MODE = 0x9F,
    CMD_SET_SLEEP_GUARD_TIME = 0xA1,
    CMD_GET_OPTIONS = 0xA2,
    CMD_SET_LED_BRIGHTNESS = 0xA3,
    CMD_CALIBRATION = 0xAB,
    CMD_SET_BTN_VIBRATION = 0xAD,
    CMD_SET_BTN_SWAP = 0xAF,
    CMD_SET_OPTION2 = 0xB1,
    CMD_GET_BTN_VIBRATION = 0xB2,
    CMD_GET_BTN_SWAP = 0xB3,
    CMD_GET_DEVICE_ID = 0xFF,
};

#endif // XQK_SPP_PUBLIC_TYPES_DEFINED

#ifndef XQK_SPP_SETTINGS_CONSTANTS_DEFINED
#define XQK_SPP_SETTINGS_CONSTANTS_DEFINED

// FunctionCode of a function button (SPP_AddOptionCmd / SPP_AddOption2Cmd).
enum FunctionCode {
    FUNC_NONE = 0,
    FUNC_SCREEN_CAPTURE = 2,
    FUNC_TURBO = 3,
    FUNC_VIRTUAL_MOUSE = 4,
    FUNC_SNIPER = 5,
    FUNC_HOME = 6,
    FUNC_CALL_MEDIA = 7,
    FUNC_BACK = 8,
    FUNC_DPAD_LEFT_STICK = 12,
};

// CalibrationTarget: base code of a stick or trigger; base + 1 is its second phase.
enum CalibrationTarget {
    CALIB_LEFT_STICK = 0,
    CALIB_RIGHT_STICK = 2,
    CALIB_LEFT_TRIGGER = 4,
    CALIB_RIGHT_TRIGGER = 6,
};

enum CalibrationAction {
    CALIB_ACTION_END = 0,
    CALIB_ACTION_START = 1,
    CALIB_ACTION_SAVE = 2,
    CALIB_ACTION_DISCARD = 3,
};

// Sizes of the settings blocks the gamepad keeps.
#define BUTTON_VIBRATION_TABLE_SIZE 8
#define BUTTON_SWAP_TABLE_SIZE 10
// The builders of the two button tables refuse this length and more.
#define MAX_BUTTON_TABLE_LEN 18

#endif // XQK_SPP_SETTINGS_CONSTANTS_DEFINED

// Set-up: call before SPP_InitManager, from one thread.
XQK_GAMEPAD_CTL_API void SPP_SetTraceInterface(bool bRemoteTrace, const char* szProgramPath,
                                               const char* szSubFolderName, const char* szVer);
XQK_GAMEPAD_CTL_API void SPP_AddFilterName(std::wstring& name);
XQK_GAMEPAD_CTL_API void SPP_SetNotifyReturn(SPP_NotifyReturn callback);
XQK_GAMEPAD_CTL_API bool SPP_InitManager(Target_Brand brand);

// Requests, carried out later on the manager thread in the order queued.
XQK_GAMEPAD_CTL_API void SPP_DiscoverTAVRO();
XQK_GAMEPAD_CTL_API void SPP_AddUpdateCmd(unsigned char slot);
XQK_GAMEPAD_CTL_API void SPP_AddDeleteCmd(unsigned char slot);
XQK_GAMEPAD_CTL_API void SPP_AddCmd(unsigned char slot, unsigned char cmd);
XQK_GAMEPAD_CTL_API void SPP_AddVibrationCmd(unsigned char slot, unsigned char left, unsigned char right);
XQK_GAMEPAD_CTL_API void SPP_AddOptionCmd(unsigned char slot, unsigned char function, unsigned char param);
XQK_GAMEPAD_CTL_API void SPP_AddOption2Cmd(unsigned char slot, unsigned char function, unsigned char param);
XQK_GAMEPAD_CTL_API void SPP_AddSleepGuardTimeCmd(unsigned char slot, unsigned char minutes);
XQK_GAMEPAD_CTL_API void SPP_AddLEDBrightnessCmd(unsigned char slot, unsigned char value);
XQK_GAMEPAD_CTL_API void SPP_AddButtonVibrationCmd(unsigned char slot, unsigned char* data, unsigned char len);
XQK_GAMEPAD_CTL_API void SPP_AddButtonSwapCmd(unsigned char slot, unsigned char* data, unsigned char len);
XQK_GAMEPAD_CTL_API void SPP_AddCalibrationCmd(unsigned char slot, unsigned char target, unsigned char action);
// path: the image file's name, its UTF-8 as wide text; a byte of it that is not part of valid UTF-8
// comes as the code point U+DC00 + byte, and the file is opened under the bytes as they were.
XQK_GAMEPAD_CTL_API void SPP_AddUpgradeCmd(unsigned char slot, std::wstring& path);

// Cached state of a gamepad; 0 / nullptr / SPP_STATE_NO_DEVICE when the slot has none.
XQK_GAMEPAD_CTL_API unsigned short SPP_GetBattery(unsigned char slot);
// The text stays valid on the calling thread until its next SPP_GetVersion call.
XQK_GAMEPAD_CTL_API const char* SPP_GetVersion(unsigned char slot);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetDeviceID(unsigned char slot);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetFeature(unsigned char slot);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetMode(unsigned char slot);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetOptions(unsigned char slot, unsigned char* buf, unsigned char size);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetBtnVibration(unsigned char slot, unsigned char* buf, unsigned char size);
XQK_GAMEPAD_CTL_API unsigned char SPP_GetBtnSwap(unsigned char slot, unsigned char* buf, unsigned char size);
XQK_GAMEPAD_CTL_API XQK_SPP_STATE SPP_GetStatus(unsigned char slot, int* percent);
// Never nullptr; valid on the calling thread until its next call.
XQK_GAMEPAD_CTL_API const wchar_t* SPP_GetLastModeErrorName();

// Shutdown, in this order after the deletions: close the manager, then stop the trace.
XQK_GAMEPAD_CTL_API bool SPP_ClsoeManager();
XQK_GAMEPAD_CTL_API void SPP_StopTrace();

#endif // XQK_GAMEPAD_CTL_H
