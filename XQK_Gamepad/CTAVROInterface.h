// One gamepad slot: the input collection read on a read thread and handed to the slot's data
// callback, the command collection written on a write thread from a queue of 4-byte reports.
#pragma once

#include "CTraceInterface.h"
#include "HidDeviceRecord.h"
#include "HidNotify.h"
#include "XQK_Gamepad.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

constexpr unsigned char HID_REPORT_ID_COMMAND = 0x03;
constexpr unsigned char HID_COMMAND_ENABLE = 0x83;
constexpr unsigned char HID_COMMAND_VIBRATION = 0x91;
constexpr unsigned short HID_COMMAND_REPORT_LENGTH = 4;

using HDEVNOTIFY = CHidHandleRegistration*;

struct HidCommandRecord {
    unsigned char ucKind = 1;  // 1: an output report to write
    std::unique_ptr<unsigned char[]> pData;
    unsigned short usLength = 0;
};

// What the read and the write side have alike: one collection, its thread and registration.
struct HidChannel {
    std::atomic<bool> bOpen{false};
    std::atomic<bool> bStop{false};
    std::thread hThread;
    HidDeviceRecord stDevice;
    std::unique_ptr<CHidHandleRegistration> hDevNotify;
};

struct HidInputChannel : HidChannel {
    GamepadDataReturn pfnGamepadDataReturn = nullptr;  // guarded by clsFnMutex
    std::mutex clsFnMutex;
};

struct HidCommandChannel : HidChannel {
    std::deque<std::unique_ptr<HidCommandRecord>> dqCommands;  // guarded by clsBufferMutex
    std::mutex clsBufferMutex;
    std::condition_variable cvCommands;
};

class CTAVROInterface : public CTraceInterface {
public:
    CTAVROInterface() = default;
    ~CTAVROInterface() override;
    CTAVROInterface(const CTAVROInterface&) = delete;
    CTAVROInterface& operator=(const CTAVROInterface&) = delete;

    void SetSlot(unsigned char ucSlot) { m_ucSlot = ucSlot; }
    void SetNotifyWindow(CHidNotifyWindow* hWnd) { m_hNotifyWnd = hWnd; }
    void SetDataCallback(GamepadDataReturn pfn);

    bool Init_TAVROHID(std::string strDevPath);
    bool FindGamepadCollections(const std::string& szDevPath);
    bool OpenInputChannel(const std::string& path);
    bool OpenCommandChannel(const std::string& path);
    void CloseInputChannel();
    void CloseCommandChannel();

    bool QueueEnableReport(unsigned char ucSlot);
    bool QueueVibrationReport(unsigned char ucLeft, unsigned char ucRight);
    bool QueueCustom3BtnReport(unsigned char ucCmd, unsigned char ucFirst, unsigned char ucSecond);
    void ClearCommandQueue();

    bool EnableCommand();
    bool IsCommandOn() const { return m_stCommand.bOpen; }

    void RegisterDeviceNotifications();
    std::unique_ptr<CHidHandleRegistration> RegisterHandleNotification(const HidDeviceRecord& stDevice);
    void UnregisterDeviceNotifications();
    // Ends one registration; the window hears nothing more of that collection.
    static void UnregisterHandleNotification(std::unique_ptr<CHidHandleRegistration>& hDevNotify);

    void ReleaseHID();

    std::string GetInputPath() const
    {
        std::lock_guard<std::mutex> lock(m_clsPathMutex);
        return m_strInputPath;
    }
    std::string GetSerialID() const
    {
        std::lock_guard<std::mutex> lock(m_clsPathMutex);
        return m_strSerialID;
    }
    std::string GetStatus() const { return m_strStatus; }
    HDEVNOTIFY GetNotifyHandle() const { return m_stInput.hDevNotify.get(); }

    // True on the read thread of any slot: a release from there must not wait for itself.
    static bool IsReadThread();
    // Held shared while a slot prints, exclusively while the library's trace writer is replaced.
    static std::shared_mutex& TraceMutex();

    void AsynchReadThreadProc();
    void AsynchWriteThreadProc();

private:
    // Opens the collection at path for reading or writing into the channel and starts its thread;
    // a collection whose reports on that side are shorter than usMinLength is refused.
    bool OpenChannel(HidChannel& stChannel, const std::string& path, bool bRead, uint16_t usMinLength,
                     void (CTAVROInterface::*pfnThread)());
    bool QueueReport(unsigned char ucCommand, unsigned char ucFirst, unsigned char ucSecond);

    unsigned char m_ucSlot = 0;
    std::string m_strInputPath;
    std::string m_strCommandPath;
    HidDeviceList m_listHIDDevices;
    HidInputChannel m_stInput;
    HidCommandChannel m_stCommand;
    CHidNotifyWindow* m_hNotifyWnd = nullptr;
    std::string m_strStatus;
    std::string m_strSerialID;
    // Other slots' opening and the removal lookups read the input path and serial ID from their
    // own threads; this slot's thread is their only writer.
    mutable std::mutex m_clsPathMutex;
};
