// The hidraw backend and the library against a real kernel: a uhid gamepad in the QEMU guest.
#include "XQK_Gamepad.h"
#include "HidNotify.h"

#include <linux/uhid.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Creates a virtual gamepad through /dev/uhid, waits for the arrival monitor to report it, then
// runs the library against it. It checks which device paths the library accepts, initialises slot
// 0 and compares the output reports it writes, feeds input reports and checks which reach the data
// callback, and finally destroys the device and waits for the removal notice. Outputs() both
// collects output reports and drains the uhid queue. g_got is shared with the library's callback
// under g_m, and every CHECK result counts toward the exit code.
static const unsigned char kDesc[] = {
    0x06, 0x52, 0xFF, 0x09, 0x41, 0xA1, 0x01, 0x85, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x0D, 0x81, 0x02, 0xC0,
    0x06, 0x56, 0xFF, 0x09, 0x45, 0xA1, 0x01, 0x85, 0x03, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x03, 0x91, 0x02, 0xC0,
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, 0x85, 0x02, 0x09, 0x30, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x02, 0x81, 0x02, 0xC0,
};

static int g_fails = 0;
// A failed check is counted and printed but does not stop the run, so later checks still report;
// the do/while(0) lets the macro stand as one statement.
#define CHECK(c) do { if (!(c)) { printf("FAIL %s:%d %s\n", __FILE__, __LINE__, #c); ++g_fails; } else printf("ok   %s\n", #c); } while (0)

static std::mutex g_m;
static std::vector<std::vector<unsigned char>> g_got;
static int OnData(unsigned char slot, unsigned char* r, unsigned short n)
{
    std::lock_guard<std::mutex> l(g_m);
    // The report is copied, because the buffer belongs to the caller and the test thread reads it
    // later under the same lock.
    g_got.emplace_back(r, r + n);
    printf("callback slot %d len %d id %02x b1 %02x\n", slot, n, r[0], r[1]);
    return 0;
}

struct Window : CHidNotifyWindow {
    std::atomic<int> removed{0};
    // Counts every device-handle event it is given, whatever its kind.
    void OnDeviceHandleEvent(HidDeviceEvent, CHidHandleRegistration*) override { ++removed; }
};

static int g_uhid = -1;
// A short or failed write is only reported, never retried.
static void Send(const uhid_event& ev) { if (write(g_uhid, &ev, sizeof(ev)) != sizeof(ev)) perror("uhid write"); }

// Reads uhid events until ms have passed, keeping only the payloads of UHID_OUTPUT events; a
// failed read ends the loop early.
static std::vector<std::vector<unsigned char>> Outputs(int ms)
{
    std::vector<std::vector<unsigned char>> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{g_uhid, POLLIN, 0};
        // Polling in 50 ms slices means the deadline is checked at least that often even when no
        // event comes.
        if (poll(&p, 1, 50) <= 0) continue;
        uhid_event ev{};
        if (read(g_uhid, &ev, sizeof(ev)) <= 0) break;
        if (ev.type == UHID_OUTPUT) { const unsigned char* d = (const unsigned char*)&ev.u.output.data[0]; out.emplace_back(d, d + ev.u.output.size); }
        printf("uhid event %u\n", ev.type);
    }
    return out;
}

int main()
{
    std::mutex am; std::vector<std::string> arrivals;
    // Subscribed before the device is created, so its arrivals are not missed.
    CHidArrivalSubscription sub([&](HidDeviceEvent e, const std::string& p) {
        std::lock_guard<std::mutex> l(am);
        printf("monitor %s %s\n", e == HidDeviceEvent::Arrival ? "arrival" : "removal", p.c_str());
        if (e == HidDeviceEvent::Arrival) arrivals.push_back(p);
    });
    g_uhid = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    CHECK(g_uhid >= 0);
    uhid_event ev{};
    ev.type = UHID_CREATE2;
    strcpy((char*)ev.u.create2.name, "TAVRO rig pad");
    ev.u.create2.rd_size = sizeof(kDesc);
    ev.u.create2.bus = 0x05;
    ev.u.create2.vendor = 0x0A12;
    ev.u.create2.product = 0x0016;
    memcpy(ev.u.create2.rd_data, kDesc, sizeof(kDesc));
    Send(ev);
    // Lets the kernel's events after creation pass; any outputs here are dropped.
    Outputs(500);
    // Waits at most 100 × 50 ms = 5 s for three arrivals, releasing the lock before each sleep so
    // the monitor can add to the list.
    for (int i = 0; i < 100; ++i) { { std::lock_guard<std::mutex> l(am); if (arrivals.size() >= 3) break; } std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
    { std::lock_guard<std::mutex> l(am); CHECK(arrivals.size() == 3); for (auto& a : arrivals) printf("  %s tavro=%d\n", a.c_str(), IsTAVROHidDevice(a.c_str())); }

    // A null-terminated array of two 400-byte buffers.
    char b0[400], b1[400]; char* paths[] = {b0, b1, nullptr};
    CHECK(GetTAVROHidDevices(paths) == 1);
    printf("input path %s\n", b0);
    // Sibling paths are derived from the input path: "col01" becomes "col02" and the last "&0000"
    // becomes "&0001". If either text is missing, find gives npos and replace throws
    // std::out_of_range.
    std::string cmd(b0); cmd.replace(cmd.find("col01"), 5, "col02"); cmd.replace(cmd.rfind("&0000"), 5, "&0001");
    std::string pad(b0); pad.replace(pad.find("col01"), 5, "col03"); pad.replace(pad.rfind("&0000"), 5, "&0002");
    CHECK(IsTAVROHidDevice(b0));
    CHECK(IsTAVROHidDevice(cmd.c_str()));
    CHECK(!IsTAVROHidDevice(pad.c_str()));

    Window w;
    SetWindowsNotifyHandle(&w);
    SetGamepadDataReturn(0, OnData);
    CHECK(Init_TAVROHID(0, ""));
    printf("status [%s]\n", GetStatus(0));
    CHECK(IsCommandOn(0));
    auto outs = Outputs(500);
    // Init is expected to write exactly one output report, 03 83 01 00.
    CHECK(outs.size() == 1 && outs[0] == std::vector<unsigned char>({0x03, 0x83, 0x01, 0x00}));
    CHECK(SendVibrationData(0, 10, 20));
    outs = Outputs(500);
    CHECK(outs.size() == 1 && outs[0] == std::vector<unsigned char>({0x03, 0x91, 10, 20}));

    auto input = [](std::vector<unsigned char> r) {
        uhid_event e{}; e.type = UHID_INPUT2; e.u.input2.size = r.size(); memcpy(e.u.input2.data, r.data(), r.size()); Send(e);
    };
    // Of these three reports, only the second is expected at the callback: the one starting 0x02
    // and the 0x01 report whose second byte is 0 must not arrive.
    input({0x02, 0x11, 0x22});
    input({0x01, 0x05, 0x06, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    input({0x01, 0x00, 0x06, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17});
    // A fixed wait, not a poll, gives the reports time to pass through the library.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    {
        std::lock_guard<std::mutex> l(g_m);
        CHECK(g_got.size() == 1);
        CHECK(!g_got.empty() && g_got[0].size() == 14 && g_got[0][0] == 0x01 && g_got[0][1] == 0x05 && g_got[0][13] == 17);
    }
    CHECK(FindGamepadFromPath(cmd.c_str()) == 0);

    ev = uhid_event{}; ev.type = UHID_DESTROY; Send(ev);
    // Waits up to 5 s for the notify window to see the device go.
    for (int i = 0; i < 100 && w.removed < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CHECK(w.removed >= 1);
    Release_All_TAVROHID();
    close(g_uhid);
    printf(g_fails ? "RIG: FAIL\n" : "RIG: OK\n");
    return g_fails ? 1 : 0;
}
