// Opens the one TAVRO gamepad present in slot 0 with a window for its device-handle events,
// prints each input report and rumbles it once, and ends when the removal of its input
// collection reaches the window. Lines on standard output: "opened PATH", "report XX ...",
// "rumbled", "removed".
#include <XQK_Gamepad.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>

namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_bReport = false;

int OnReport(unsigned char slot, unsigned char* report, unsigned short length)
{
    std::printf("report");
    for (unsigned short i = 0; i < length; ++i)
        std::printf(" %02X", report[i]);
    std::printf("\n");
    std::fflush(stdout);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_bReport = true;
    }
    g_changed.notify_all();
    return 0;
}

class CRemovalWindow : public CHidNotifyWindow {
public:
    void OnDeviceHandleEvent(HidDeviceEvent eEvent, CHidHandleRegistration* hNotify) override
    {
        if (eEvent != HidDeviceEvent::RemoveComplete)
            return;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            m_setRemoved.insert(hNotify);
        }
        g_changed.notify_all();
    }
    // One registration for each open collection of the slot.
    std::set<void*> m_setRemoved;
};

template <class Predicate> bool WaitFor(Predicate predicate)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, std::chrono::seconds(20), predicate);
}

int Fail(const char* szWhat)
{
    std::printf("failed: %s\n", szWhat);
    Release_All_TAVROHID();
    return 1;
}

} // namespace

int main()
{
    CRemovalWindow window;
    SetWindowsNotifyHandle(&window);
    SetGamepadDataReturn(0, &OnReport);

    char szPath[400] = "";
    char* paths[] = {szPath, nullptr};
    if (GetTAVROHidDevices(paths) != 1 || !IsTAVROHidDevice(szPath))
        return Fail("no TAVRO gamepad among the HID devices");
    if (!Init_TAVROHID(0, szPath))
        return Fail(GetStatus(0));
    void* pNotify = nullptr;
    if (GetConnectedDevInfo(0, &pNotify) == nullptr || pNotify == nullptr)
        return Fail("no device-handle registration");
    std::printf("opened %s\n", szPath);
    std::fflush(stdout);

    if (!WaitFor([] { return g_bReport; }))
        return Fail("no input report");
    if (!IsCommandOn(0) || !SendVibrationData(0, 0x11, 0x22))
        return Fail("rumble not queued");
    std::printf("rumbled\n");
    std::fflush(stdout);

    if (!WaitFor([&] { return window.m_setRemoved.count(pNotify) != 0; }))
        return Fail("no removal of the input collection");
    Release_TAVROHID(0);
    std::printf("removed\n");
    return 0;
}
