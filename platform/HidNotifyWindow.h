// The receiver of device-handle events: the stand-in for a window that hears when an open
// HID collection is removed. Part of the HID library's public interface (SetWindowsNotifyHandle),
// so it needs nothing but the standard language.
#pragma once

enum class HidDeviceEvent {
    Arrival,
    RemoveComplete,
};

// Opaque to the receiver: it only compares the handle with the one it was given for a slot.
class CHidHandleRegistration;

class CHidNotifyWindow {
public:
    virtual ~CHidNotifyWindow() = default;
    // hNotify is the registration the event belongs to (what RegisterHandleNotification gave).
    // Runs on the HID layer's monitor thread.
    virtual void OnDeviceHandleEvent(HidDeviceEvent eEvent, CHidHandleRegistration* hNotify) = 0;
};
