// spp_example: discovers TAVRO gamepads through libXQK_Gamepad_ctl, prints every event
// and each gamepad's state as it arrives, and optionally applies one setting to each
// gamepad that connects.
//
//   spp_example [--time SECONDS] [--filter NAME]... [--brand N] [--trace FOLDER]
//               [--set led=VALUE | sleep=MINUTES | vibration=LEFT,RIGHT]
//
// With TAVRO_BT_SIM set to a folder served by padsim it runs against emulated gamepads.
#include "XQK_Gamepad_ctl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <clocale>
#include <deque>
#include <mutex>
#include <string>

namespace {

// One queued copy of a callback's arguments.
struct Event {
    unsigned char slot;
    unsigned char event;
    int value;
};

// The callback runs on the library's threads: it only queues, main prints.
std::mutex g_mutex;
std::condition_variable g_changed;
std::deque<Event> g_events;
// Written only by the signal handler. The main loop re-checks it at least every 100 ms, because
// its wait times out.
volatile std::sig_atomic_t g_stop = 0;

// Pushes under the lock and notifies after releasing it, so the woken main thread does not
// immediately block on the mutex. It always returns 0.
int OnEvent(unsigned char slot, unsigned char event, int value)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_events.push_back({slot, event, value});
    }
    g_changed.notify_one();
    return 0;
}

void OnSignal(int) { g_stop = 1; }

// Event codes beyond the twelve names in the table print as "?".
const char* EventName(unsigned char event)
{
    static const char* const names[] = {
        "CONNECTED", "UPGRADE_STATUS", "UPGRADE_PERCENT", "DISCONNECTED", "BATTERY",     "VERSION",
        "MODE",      "OPTIONS",        "INVALID_MODE",    "CALIBRATION",  "BTN_VIBRATION", "BTN_SWAP",
    };
    return event < sizeof names / sizeof names[0] ? names[event] : "?";
}

// Joins bytes as upper-case hex separated by spaces: {0x0A, 0x00} gives "0A 00", and `n` of 0
// gives an empty string. `sz` holds a space, two digits and the terminator.
std::string Hex(const unsigned char* p, unsigned n)
{
    std::string s;
    char sz[4];
    for (unsigned i = 0; i < n; ++i) {
        std::snprintf(sz, sizeof sz, i ? " %02X" : "%02X", p[i]);
        s += sz;
    }
    return s;
}

void PrintState(unsigned char slot)
{
    // A null version is shown as "-".
    const char* version = SPP_GetVersion(slot);
    std::string strVersion = version ? version : "-";
    int percent = 0;
    XQK_SPP_STATE state = SPP_GetStatus(slot, &percent);
    std::printf("  slot %u: version %s, battery %u mV, model %u/%u, mode %u, state %d (%d%%)\n", slot,
                strVersion.c_str(), SPP_GetBattery(slot), SPP_GetDeviceID(slot), SPP_GetFeature(slot),
                SPP_GetMode(slot), static_cast<int>(state), percent);
    unsigned char buf[32];
    // Each getter is given the 32-byte capacity; the count it returns is the number of bytes
    // passed to `Hex`.
    unsigned n = SPP_GetOptions(slot, buf, sizeof buf);
    std::printf("          options [%s]", Hex(buf, n).c_str());
    n = SPP_GetBtnVibration(slot, buf, sizeof buf);
    std::printf(" vibration [%s]", Hex(buf, n).c_str());
    n = SPP_GetBtnSwap(slot, buf, sizeof buf);
    std::printf(" swap [%s]\n", Hex(buf, n).c_str());
}

struct Setting {
    enum Kind { None, Led, Sleep, Vibration } kind = None;
    unsigned a = 0, b = 0;
};

// The trailing `%c` matches only when extra characters follow the numbers, which raises the count
// by one and rejects the text. "led=12" gives 1 and is accepted, "led=12x" gives 2 and is
// rejected, and "led=300" fails the range check.
bool ParseSetting(const char* text, Setting& setting)
{
    unsigned a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(text, "led=%u%c", &a, &tail) == 1 && a <= 255)
        setting = {Setting::Led, a, 0};
    else if (std::sscanf(text, "sleep=%u%c", &a, &tail) == 1 && a <= 255)
        setting = {Setting::Sleep, a, 0};
    else if (std::sscanf(text, "vibration=%u,%u%c", &a, &b, &tail) == 2 && a <= 255 && b <= 255)
        setting = {Setting::Vibration, a, b};
    else
        return false;
    return true;
}

// Only queues commands. LED and sleep changes are followed by an options request, and `None`
// returns before the message is printed.
void Apply(unsigned char slot, const Setting& setting)
{
    switch (setting.kind) {
    case Setting::Led:
        SPP_AddLEDBrightnessCmd(slot, static_cast<unsigned char>(setting.a));
        SPP_AddCmd(slot, CMD_GET_OPTIONS); // shows the new block as an OPTIONS event
        break;
    case Setting::Sleep:
        SPP_AddSleepGuardTimeCmd(slot, static_cast<unsigned char>(setting.a));
        SPP_AddCmd(slot, CMD_GET_OPTIONS);
        break;
    case Setting::Vibration:
        SPP_AddVibrationCmd(slot, static_cast<unsigned char>(setting.a), static_cast<unsigned char>(setting.b));
        break;
    case Setting::None:
        return;
    }
    std::printf("  slot %u: setting queued\n", slot);
}

int Usage()
{
    std::fprintf(stderr, "usage: spp_example [--time SECONDS] [--filter NAME]... [--brand N] [--trace FOLDER]\n"
                         "                   [--set led=VALUE|sleep=MINUTES|vibration=LEFT,RIGHT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 10;
    int brand = Brand_TAVRO;
    std::string traceFolder;
    Setting setting;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Every option takes a value, so an option given last, with no value, falls through to
        // `Usage`; `i` skips the value at the end of the loop body.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (std::strcmp(arg, "--time") == 0 && value) {
            // A non-numeric value makes `atoi` return 0, which sets the deadline to now, so the
            // event loop never runs.
            seconds = std::atoi(value);
        } else if (std::strcmp(arg, "--brand") == 0 && value) {
            brand = std::atoi(value);
        } else if (std::strcmp(arg, "--filter") == 0 && value) {
            std::wstring name;
            // Each byte is widened to a `wchar_t` unchanged, which is correct only for ASCII
            // input.
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
                name.push_back(static_cast<wchar_t>(*p)); // ASCII prefixes
            SPP_AddFilterName(name);
        } else if (std::strcmp(arg, "--trace") == 0 && value) {
            traceFolder = value;
        } else if (std::strcmp(arg, "--set") == 0 && value) {
            if (!ParseSetting(value, setting))
                return Usage();
        } else {
            return Usage();
        }
        ++i;
    }

    // Adopts the user's locale so that `%ls` can convert the wide mode-error name when it is
    // printed.
    std::setlocale(LC_ALL, "");
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Line buffering makes each line appear as soon as it is printed, even when stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    if (!traceFolder.empty())
        SPP_SetTraceInterface(false, traceFolder.c_str(), "Trace", "0.1.0");
    // The callback is registered before the manager starts and before discovery begins.
    SPP_SetNotifyReturn(&OnEvent);
    if (!SPP_InitManager(static_cast<Target_Brand>(brand))) {
        std::fprintf(stderr, "spp_example: the manager thread did not start\n");
        return 1;
    }
    std::printf("discovering for %d seconds...\n", seconds);
    SPP_DiscoverTAVRO();

    // Records which slots are connected, so that closing sends delete commands only to gamepads
    // that are still connected.
    bool connected[MAX_GAMEPADS] = {};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        std::deque<Event> events;
        {
            std::unique_lock<std::mutex> lock(g_mutex);
            // Returns when the queue is non-empty or after 100 ms. Swapping takes every queued
            // event at once, and printing happens outside the lock so callbacks are not held up.
            g_changed.wait_for(lock, std::chrono::milliseconds(100), [] { return !g_events.empty(); });
            events.swap(g_events);
        }
        for (const Event& e : events) {
            std::printf("event %-15s slot %u value %d\n", EventName(e.event), e.slot, e.value);
            // An out-of-range slot is still printed, but is never used to index `connected`.
            if (e.slot >= MAX_GAMEPADS)
                continue;
            if (e.event == SPP_EVENT_CONNECTED) {
                connected[e.slot] = true;
                PrintState(e.slot);
                Apply(e.slot, setting);
            } else if (e.event == SPP_EVENT_DISCONNECTED) {
                connected[e.slot] = false;
            } else if (e.event == SPP_EVENT_INVALID_MODE) {
                std::wstring name = SPP_GetLastModeErrorName();
                std::printf("  refused for its mode: %ls\n", name.c_str());
            } else if (e.event != SPP_EVENT_UPGRADE_PERCENT) {
                PrintState(e.slot);
            }
        }
    }

    std::printf("closing\n");
    for (unsigned char slot = 0; slot < MAX_GAMEPADS; ++slot) {
        if (connected[slot])
            SPP_AddDeleteCmd(slot);
    }
    SPP_ClsoeManager();
    SPP_StopTrace();
    // After the callback is unregistered, any events queued in the meantime are printed while
    // holding the lock.
    SPP_SetNotifyReturn(nullptr);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Event& e : g_events)
        std::printf("event %-15s slot %u value %d\n", EventName(e.event), e.slot, e.value);
    return 0;
}
