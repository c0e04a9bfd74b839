// Notifications of the HID layer.
//
// Arrival and removal of collections: CHidArrivalSubscription calls its callback with each
// collection path that appears or disappears, on the layer's monitor thread (one thread for
// the process, running while any subscription or registration exists). On Linux the monitor
// follows udev's hidraw events; the simulated backend watches its folder. Collections present
// when the subscription starts are not reported.
//
// Device-handle events: HidRegisterHandleNotification ties an open collection's path to a
// CHidNotifyWindow, the stand-in for a window that receives device-handle messages; the
// window's OnDeviceHandleEvent runs on the monitor thread when that collection is removed.
//
// Destroying a subscription or registration waits for a callback of it that is running, so
// it must not be destroyed from inside its own callback.
#pragma once

#include "HidNotifyWindow.h"

#include <functional>
#include <memory>
#include <string>

struct HidMonitorEntry;

class CHidArrivalSubscription {
public:
    using Callback = std::function<void(HidDeviceEvent eEvent, const std::string& strPath)>;
    explicit CHidArrivalSubscription(Callback fn);
    ~CHidArrivalSubscription();
    CHidArrivalSubscription(const CHidArrivalSubscription&) = delete;
    CHidArrivalSubscription& operator=(const CHidArrivalSubscription&) = delete;

private:
    std::shared_ptr<HidMonitorEntry> m_pEntry;
};

class CHidHandleRegistration {
public:
    CHidHandleRegistration(const std::string& strPath, CHidNotifyWindow* pWindow);
    ~CHidHandleRegistration();
    CHidHandleRegistration(const CHidHandleRegistration&) = delete;
    CHidHandleRegistration& operator=(const CHidHandleRegistration&) = delete;

private:
    std::shared_ptr<HidMonitorEntry> m_pEntry;
};

// Stops the monitor thread and waits until it has ended, with any callback it was running.
// Subscriptions and registrations that remain hear nothing until the next one is made.
// For a library's unload; never call it from a callback.
void HidStopMonitor();
