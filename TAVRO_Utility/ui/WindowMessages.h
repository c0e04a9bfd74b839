// Window messages and timer ids of the utility's windows. Message numbers keep the values the
// program's windows and the libraries' event bridge agree on (WM_USER based).
#pragma once

#include <cstdint>

constexpr unsigned WM_USER = 0x0400;

constexpr unsigned WM_TAVRO_DISCOVER = WM_USER + 100;         // wParam 0, or 1 from Refresh
constexpr unsigned WM_TAVRO_PAD_CONNECTED = WM_USER + 110;    // wParam slot
constexpr unsigned WM_TAVRO_HID_UNPLUG = WM_USER + 111;       // wParam slot
constexpr unsigned WM_TAVRO_SPP_MSG = WM_USER + 120;          // wParam (event << 8) | slot, lParam value
constexpr unsigned WM_TAVRO_UPGRADE_START = WM_USER + 140;    // wParam 1, lParam slot
constexpr unsigned WM_TAVRO_OTA_CHECK = WM_USER + 141;
constexpr unsigned WM_TAVRO_OTA_RESULT = WM_USER + 142;       // wParam DeviceID, lParam Feature
constexpr unsigned WM_TAVRO_UPGRADE_CLOSE = WM_USER + 150;
constexpr unsigned WM_TAVRO_NOTICE_CLOSED = WM_USER + 151;    // wParam 1 after OK, 0 when destroyed
constexpr unsigned WM_TAVRO_CALIBRATION_REPLY = WM_USER + 160;
constexpr unsigned WM_TAVRO_CALIBRATION_CMD = WM_USER + 161;  // wParam (slot << 8) | target, lParam action

// The main window's system-menu commands, and the device arrivals it is told of.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned SC_CLOSE = 0xF060;
constexpr unsigned WM_DEVICECHANGE = 0x0219;
constexpr unsigned DBT_DEVICEARRIVAL = 0x8000;

// Timers of the main window; the per-slot ones add the slot (0..3).
constexpr unsigned TIMER_STOP_VIBRATION = 2;
constexpr unsigned TIMER_REREAD_SETTINGS = 6;
constexpr unsigned TIMER_CLICK_RESET = 10;
constexpr unsigned TIMER_REDISCOVER = 11;
constexpr unsigned TIMER_ENABLE_REFRESH = 12;

constexpr unsigned TIMER_STOP_VIBRATION_MS = 3000;
constexpr unsigned TIMER_REREAD_SETTINGS_MS = 500;
constexpr unsigned TIMER_CLICK_RESET_MS = 5000;
constexpr unsigned TIMER_REDISCOVER_MS = 2000;
constexpr unsigned TIMER_ENABLE_REFRESH_MS = 2000;

// Dialog results and message-box types, with the values callers compare against.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

constexpr unsigned MB_OK = 0x00;
constexpr unsigned MB_OKCANCEL = 0x01;
constexpr unsigned MB_YESNO = 0x04;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
