// Public interface of libXQK_Gamepad: TAVRO gamepads among the HID devices.
//
// Up to four gamepads are opened in the slots 0 to 3; a slot of 4 or more is no slot.
// Each open slot hands its raw input reports (report ID first) to its data callback on the
// slot's own read thread, and writes 4-byte command reports (report ID 0x03) on a write thread.
// Paths are the HID layer's collection paths (platform/HidDevice.h).
#pragma once

#include "HidNotifyWindow.h"

#define XQK_GAMEPAD_API __attribute__((visibility("default")))

#ifndef MAX_GAMEPADS
#define MAX_GAMEPADS 4
#endif
#ifndef INVALID_SLOT
#define INVALID_SLOT 255
#endif

// Called on the slot's read thread for each input report whose second byte is not 0.
// report is lent for the call only; length is the input collection's report length.
// The callback must not release its own slot. Its result is ignored.
typedef int (*GamepadDataReturn)(unsigned char slot, unsigned char* report, unsigned short length);

XQK_GAMEPAD_API bool Init_TAVROHID(unsigned char slot, const char* path);
XQK_GAMEPAD_API void Release_TAVROHID(unsigned char slot);
XQK_GAMEPAD_API void Release_All_TAVROHID();
XQK_GAMEPAD_API void SetGamepadDataReturn(unsigned char slot, GamepadDataReturn fn);
// hwnd receives the device-handle events of slots opened afterwards (HidNotifyWindow.h).
XQK_GAMEPAD_API void SetWindowsNotifyHandle(CHidNotifyWindow* hwnd);
XQK_GAMEPAD_API bool EnableCommand(unsigned char slot);
XQK_GAMEPAD_API bool IsCommandOn(unsigned char slot);
XQK_GAMEPAD_API bool SendVibrationData(unsigned char slot, unsigned char left, unsigned char right);
XQK_GAMEPAD_API bool Send_Custom3_BtnData(unsigned char slot, unsigned char cmd, unsigned char first,
                                          unsigned char second);
XQK_GAMEPAD_API const char* GetStatus(unsigned char slot);
XQK_GAMEPAD_API const char* GetConnectedDevInfo(unsigned char slot, void** ppNotify);
XQK_GAMEPAD_API const char* GetConnectedHIDPath(unsigned char slot);
XQK_GAMEPAD_API unsigned char FindGamepadFromPath(const char* path);
XQK_GAMEPAD_API bool IsTAVROHidDevice(const char* path);
XQK_GAMEPAD_API bool IsXInputHidDevice(const char* path);
// paths: up to four caller buffers of 400 bytes each; a null entry ends the list.
XQK_GAMEPAD_API unsigned char GetTAVROHidDevices(char* paths[]);
XQK_GAMEPAD_API void TAVRO_SetTraceInterface(bool bRemoteTrace, const char* szProgramPath,
                                             const char* szSubFolderName, const char* szVer);
XQK_GAMEPAD_API void TAVRO_ReleaseTraceInterface();
