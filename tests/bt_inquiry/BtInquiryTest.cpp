// The inquiry backends: BlueZ against a mocked bluetoothd on a private bus, and the
// simulation folder.
#include "Backends.h"
#include "CSilentService.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The parent's environment, copied into each Child so the extra variables add to it instead of
// replacing it.
extern char** environ;

using namespace tavro::platform;
using namespace std::chrono_literals;

namespace {

// A child process, terminated and reaped when the object goes.
class Child {
public:
    // Spawns args[0] by its path, as posix_spawn does no PATH search, with stdout and stderr sent
    // to /dev/null; when spawning fails m_pid stays -1 and started() is false.
    Child(std::vector<std::string> args, const std::vector<std::string>& extraEnv)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv, envp;
        // argv and envp point into the strings of args and env, which live until the spawn call is
        // over.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child()
    {
        if (m_pid > 0) {
            // A stopped process would not act on SIGTERM until continued, and the waitpid below
            // would block.
            kill(m_pid, SIGCONT); // a test may have stopped it
            kill(m_pid, SIGTERM);
            int status;
            // Reaping the child keeps the test from leaving zombies; only EINTR is retried.
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

struct BusCloser {
    // Flushes queued messages and closes the connection before dropping the reference.
    void operator()(sd_bus* p) const { sd_bus_flush_close_unref(p); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Returns null while the bus cannot be reached; sd_bus_set_bus_client makes the connection
// register with the bus so it can call names on it. The unique_ptr frees a half-set-up bus on each
// failure path.
Bus Connect(const std::string& address)
{
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
        return nullptr;
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 || sd_bus_start(raw) < 0)
        return nullptr;
    return bus;
}

// A private bus with python-dbusmock's bluetoothd on it.
class MockBlueZ : public ::testing::Test {
protected:
    // Starts a private dbus-daemon on a socket in the temporary folder, polls until it accepts
    // connections, starts the bluez5 mock template with its system bus pointed at that daemon,
    // then polls NameHasOwner until org.bluez is owned. Both waits share one 30 s deadline.
    void SetUp() override
    {
        if (access("/usr/bin/python3", X_OK) != 0 || access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon or python3 missing";
        m_address = "unix:path=" + (m_dir / "bus.sock");
        m_daemon = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=" + m_address},
            std::vector<std::string>{});
        ASSERT_TRUE(m_daemon->started());
        auto deadline = std::chrono::steady_clock::now() + 30s;
        // Connect fails until the daemon has created its socket, so it is retried every 20 ms.
        while (!(m_bus = Connect(m_address)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(m_bus) << "private bus did not come up";
        m_mock = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "bluez5"},
            std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + m_address});
        ASSERT_TRUE(m_mock->started());
        bool owned = false;
        while (!owned && std::chrono::steady_clock::now() < deadline) {
            sd_bus_error error = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(m_bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", "org.bluez") >= 0) {
                int has = 0;
                sd_bus_message_read(reply, "b", &has);
                owned = has != 0;
            }
            sd_bus_message_unref(reply);
            sd_bus_error_free(&error);
            if (!owned)
                std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(owned) << "mocked bluetoothd did not start";
    }

    // Calls a two-string method of org.bluez.Mock on the root object; a failed call marks the test
    // failed without ending it.
    void Mock(const char* method, const char* types, const char* a, const char* b)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus.get(), "org.bluez", "/", "org.bluez.Mock", method, &error, nullptr, types, a, b);
        EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
        sd_bus_error_free(&error);
    }
    void AddAdapter(const char* name = "hci0") { Mock("AddAdapter", "ss", name, "host"); }
    void AddDevice(const char* addr, const char* name) { Mock("AddDevice", "sss", "hci0", addr, name); }
    void Mock(const char* method, const char* types, const char* a, const char* b, const char* c)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus.get(), "org.bluez", "/", "org.bluez.Mock", method, &error, nullptr, types, a, b, c);
        EXPECT_GE(r, 0) << method << ": " << (error.message ? error.message : "");
        sd_bus_error_free(&error);
    }
    // Pairs the device on hci0, which makes the cached pass list it.
    void Pair(const char* addr)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus.get(), "org.bluez", "/", "org.bluez.Mock", "PairDevice", &error, nullptr,
                                   "ssi", "hci0", addr, 0x002508);
        EXPECT_GE(r, 0) << (error.message ? error.message : "");
        sd_bus_error_free(&error);
    }

    // How many times the adapter was asked to discover, from the mock's call log.
    int DiscoveryCalls(const std::string& adapter = "hci0") { return CallCount(adapter, "StartDiscovery"); }

    // How many times the adapter's method was called, from the mock's call log.
    int CallCount(const std::string& adapter, const char* method)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // Stays -1 when GetCalls fails, so an unreachable mock is told apart from zero calls.
        int count = -1;
        if (sd_bus_call_method(m_bus.get(), "org.bluez", ("/org/bluez/" + adapter).c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
                               &error, &reply, "") >= 0) {
            count = 0;
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(tsav)");
            // Each log entry is (timestamp, method name, arguments); the arguments are skipped
            // unread.
            while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "tsav") > 0) {
                uint64_t t;
                const char* name;
                sd_bus_message_read(reply, "ts", &t, &name);
                if (std::strcmp(name, method) == 0)
                    ++count;
                sd_bus_message_skip(reply, "av");
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return count;
    }

    // A short 50 ms second argument; the cancel tests pass 20 s instead so that a fresh pass is
    // still running when Cancel comes.
    std::unique_ptr<CBtInquiry> Inquiry() { return CreateBtInquiryBlueZ(m_address, 50ms); }

    int AdapterCalls(const char* method, const std::string& adapter = "hci0") { return CallCount(adapter, method); }

    TempFolder m_dir;
    std::string m_address;
    std::unique_ptr<Child> m_daemon;
    std::unique_ptr<Child> m_mock;
    Bus m_bus;
};

// Sorted, so comparisons do not depend on the order the backend returns devices in.
std::vector<std::wstring> Names(const std::vector<BtFoundDevice>& devices)
{
    std::vector<std::wstring> names;
    for (const auto& d : devices)
        names.push_back(d.wstrName);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(MockBlueZ, CachedPassListsPairedDevicesOnlyAndFreshPassDiscoversFirst)
{
    AddAdapter();
    AddDevice("00:11:22:33:44:55", "TAVRO R7 0001");
    AddDevice("0A:1b:2C:3d:4E:5f", "Headset");
    AddDevice("66:77:88:99:AA:BB", "TAVRO R8x");
    Pair("00:11:22:33:44:55");
    Pair("0A:1b:2C:3d:4E:5f");

    auto inquiry = Inquiry();
    // The stale entry checks that Lookup replaces the list rather than appending to it.
    std::vector<BtFoundDevice> found{{L"stale", 1}};
    ASSERT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Ok);
    EXPECT_EQ(Names(found), (std::vector<std::wstring>{L"Headset", L"TAVRO R7 0001"}));
    for (const auto& d : found) {
        if (d.wstrName == L"Headset")
            EXPECT_EQ(d.ullAddress, 0x0A1B2C3D4E5Full); // mixed-case text still parses
        else
            EXPECT_EQ(d.ullAddress, 0x001122334455ull);
    }
    // The cached pass lists the paired devices without starting a discovery.
    EXPECT_EQ(DiscoveryCalls(), 0);

    ASSERT_EQ(inquiry->Lookup(BtInquiryPass::Fresh, found), BtInquiryResult::Ok);
    EXPECT_EQ(Names(found), (std::vector<std::wstring>{L"Headset", L"TAVRO R7 0001", L"TAVRO R8x"}));
    EXPECT_EQ(DiscoveryCalls(), 1);
}

// The object manager lists adapters in no fixed order; the gamepad may be in range of any one.
TEST_F(MockBlueZ, FreshPassDiscoversOnEveryAdapter)
{
    AddAdapter("hci1");
    AddAdapter("hci0");
    std::vector<BtFoundDevice> found;
    ASSERT_EQ(Inquiry()->Lookup(BtInquiryPass::Fresh, found), BtInquiryResult::Ok);
    EXPECT_EQ(DiscoveryCalls("hci0"), 1);
    EXPECT_EQ(DiscoveryCalls("hci1"), 1);
}

TEST_F(MockBlueZ, NonAsciiNameArrivesAsWideText)
{
    AddAdapter();
    AddDevice("00:11:22:33:44:55", "TAVRO R7 \xed\x95\x9c"); // U+D55C
    Pair("00:11:22:33:44:55");
    std::vector<BtFoundDevice> found;
    ASSERT_EQ(Inquiry()->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Ok);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].wstrName, L"TAVRO R7 \uD55C");
}

TEST_F(MockBlueZ, NoAdapterIsReportedForBothPasses)
{
    std::vector<BtFoundDevice> found;
    auto inquiry = Inquiry();
    EXPECT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::NoAdapter);
    EXPECT_EQ(inquiry->Lookup(BtInquiryPass::Fresh, found), BtInquiryResult::NoAdapter);
    EXPECT_TRUE(found.empty());
}

// A close during the fresh pass cancels it: the pass returns at once instead of inquiring on,
// and the adapter is told to stop discovering.
TEST_F(MockBlueZ, CancelEndsAFreshPassAtOnceAndStopsTheDiscovery)
{
    AddAdapter();
    AddDevice("00:11:22:33:44:55", "TAVRO R7 0001");
    // The long second argument keeps the fresh pass from ending on its own before Cancel.
    auto inquiry = CreateBtInquiryBlueZ(m_address, 20s);
    std::vector<BtFoundDevice> found{{L"stale", 1}};
    BtInquiryResult result = BtInquiryResult::Ok;
    std::thread pass([&] { result = inquiry->Lookup(BtInquiryPass::Fresh, found); });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits until the adapter has logged StartDiscovery, so Cancel comes during the discovery and
    // not before it.
    while (DiscoveryCalls() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    inquiry->Cancel();
    pass.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_EQ(result, BtInquiryResult::Cancelled);
    EXPECT_TRUE(found.empty());
    bool stopped = false;
    // StopDiscovery may reach the mock after Lookup has returned, so the log is polled for about 2
    // s.
    for (int i = 0; i < 100 && !stopped; ++i) {
        stopped = AdapterCalls("StopDiscovery") == 1;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(stopped) << "the adapter was not told to stop discovering";
    EXPECT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Cancelled) << "later passes end at once";
}

// A bluetoothd that does not answer (stopped) holds a pass for the call time-out, not sd-bus's
// 25 s default, and a cancel during the stalled call ends the pass when that call gives up.
TEST_F(MockBlueZ, AStalledBluetoothdHoldsAPassOnlyForTheCallTimeout)
{
    AddAdapter();
    // SIGSTOP freezes the mock so calls to org.bluez get no answer; Child's destructor continues
    // it before terminating it.
    ASSERT_EQ(kill(m_mock->pid(), SIGSTOP), 0);
    // The call time-out plus 1.5 s of slack for process and bus overhead.
    const auto bound = kBtBusCallTimeout + 1500ms;
    for (BtInquiryPass pass : {BtInquiryPass::Cached, BtInquiryPass::Fresh}) {
        std::vector<BtFoundDevice> found;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Inquiry()->Lookup(pass, found), BtInquiryResult::BusError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    }
    auto inquiry = CreateBtInquiryBlueZ(m_address, 20s);
    std::vector<BtFoundDevice> found;
    const auto start = std::chrono::steady_clock::now();
    std::thread pass([&] { inquiry->Lookup(BtInquiryPass::Fresh, found); });
    // The cancel comes 200 ms into a stalled call, and the pass must still be over within the same
    // bound.
    std::this_thread::sleep_for(200ms);
    inquiry->Cancel();
    pass.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
    kill(m_mock->pid(), SIGCONT);
}

// Names decoded strictly: every ill-formed part is one U+FFFD, so an overlong "/" or a surrogate
// never turns into the character it would spell when read loosely.
TEST(BtNameFromUtf8, InvalidSequencesBecomeReplacementCharacters)
{
    const struct {
        const char* what;
        std::string bytes;
        std::wstring name;
    } cases[] = {
        {"ASCII and Hangul", "R7 \xed\x95\x9c", L"R7 \uD55C"},
        {"four bytes, highest", "\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
        {"overlong slash C0 AF", "a\xc0\xaf" "b", L"a\uFFFD\uFFFDb"},
        {"overlong C1 BF", "\xc1\xbf", L"\uFFFD\uFFFD"},
        {"overlong three bytes E0 80 AF", "\xe0\x80\xaf", L"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes F0 80 80 AF", "\xf0\x80\x80\xaf", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"surrogate U+D800", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"surrogate U+DFFF", "\xed\xbf\xbf", L"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF: U+110000", "\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead F5", "\xf5\x80\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead FF", "x\xff", L"x\uFFFD"},
        {"stray continuation", "\x80x", L"\uFFFDx"},
        {"cut three-byte character", "\xed\x95", L"\uFFFD"},
        {"cut before ASCII", "\xe2\x82z", L"\uFFFDz"},
        {"cut four-byte character at the end", "ok\xf0\x9f\x98", L"ok\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BtNameFromUtf8(c.bytes), c.name) << c.what;
}

TEST(BtInquiryBlueZ, UnreachableBusIsAnErrorNotAHang)
{
    TempFolder dir;
    // Nothing listens on none.sock, so the connection fails at once.
    auto inquiry = CreateBtInquiryBlueZ("unix:path=" + (dir / "none.sock"), 10ms);
    std::vector<BtFoundDevice> found{{L"stale", 1}};
    EXPECT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::BusError);
    EXPECT_TRUE(found.empty());
}

// A bus that takes the connection and never answers (a stopped dbus-daemon): sd-bus would wait
// 90 s for its greeting. A pass gives up within the call time-out, a cancel ends it at once; on
// a private address and on the system bus the environment names.
TEST(BtInquiryBlueZ, ABusThatNeverAnswersHoldsAPassOnlyForTheCallTimeout)
{
    const auto bound = 5 * kBtBusCallTimeout; // against the 90 s the bus set-up would cost
    for (bool bSystemBus : {false, true}) {
        SCOPED_TRACE(bSystemBus ? "system bus" : "private address");
        // Accepts connections and never answers, standing in for a daemon that never greets.
        CSilentService bus;
        ASSERT_TRUE(bus.IsListening());
        // HostAndPort is host:port; only the port after the first colon is kept.
        const std::string address = "tcp:host=127.0.0.1,port=" + bus.HostAndPort().substr(bus.HostAndPort().find(':') + 1);
        if (bSystemBus) {
            ASSERT_EQ(setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1), 0);
        }
        // An empty address is the system-bus case, which takes its address from
        // DBUS_SYSTEM_BUS_ADDRESS as set above.
        auto makeInquiry = [&] { return CreateBtInquiryBlueZ(bSystemBus ? std::string() : address, 50ms); };

        std::vector<BtFoundDevice> found{{L"stale", 1}};
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(makeInquiry()->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::BusError);
        EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
        EXPECT_TRUE(found.empty());
        EXPECT_EQ(bus.Accept(), 1u) << "the pass reached the bus";

        auto inquiry = makeInquiry();
        BtInquiryResult result = BtInquiryResult::Ok;
        std::thread pass([&] { result = inquiry->Lookup(BtInquiryPass::Fresh, found); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // Cancel is sent only once the service holds the pass's connection, so it comes during the
        // bus set-up.
        while (!bus.HasWaitingConnection() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        start = std::chrono::steady_clock::now();
        inquiry->Cancel();
        pass.join();
        // At once, not when the set-up's own bound runs out.
        const auto cancelTook = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(cancelTook, kBtBusCallTimeout / 2) << "the cancel took " << cancelTook.count() << " ms";
        EXPECT_EQ(result, BtInquiryResult::Cancelled);
        if (bSystemBus)
            unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

TEST(BtInquirySim, ListsNamedSocketsOfTheFolderByAddress)
{
    TempFolder dir;
    // Writes a file into the temporary folder; empty content still creates it.
    auto touch = [&](const std::string& file, const std::string& content) {
        std::ofstream(dir / file, std::ios::binary) << content;
    };
    touch("AABBCCDDEEFF.sock", "");
    touch("AABBCCDDEEFF.name", "TAVRO R9x");
    touch("001122334455.sock", "");
    touch("001122334455.name", "TAVRO \xed\x95\x9c");
    touch("0011223344AA.sock", "");               // no name file: not a device
    touch("aabbccddee00.sock", "");               // lower-case digits are not the layout
    touch("aabbccddee00.name", "lower");
    touch("112233445566.name", "no socket");      // a name alone is not a device
    // Three digits are not an address, so this socket is skipped.
    touch("123.sock", "");

    auto inquiry = CreateBtInquirySim(dir.Path());
    for (BtInquiryPass pass : {BtInquiryPass::Cached, BtInquiryPass::Fresh}) {
        std::vector<BtFoundDevice> found;
        ASSERT_EQ(inquiry->Lookup(pass, found), BtInquiryResult::Ok);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].ullAddress, 0x001122334455ull);
        EXPECT_EQ(found[0].wstrName, L"TAVRO \uD55C");
        EXPECT_EQ(found[1].ullAddress, 0xAABBCCDDEEFFull);
        EXPECT_EQ(found[1].wstrName, L"TAVRO R9x");
    }

    std::vector<BtFoundDevice> found;
    // A folder that does not exist is reported as no adapter.
    EXPECT_EQ(CreateBtInquirySim(dir / "missing")->Lookup(BtInquiryPass::Cached, found),
              BtInquiryResult::NoAdapter);
}

TEST(BtInquirySim, SelectedByEnvironment)
{
    TempFolder dir;
    std::ofstream(dir / "010203040506.sock") << "";
    std::ofstream(dir / "010203040506.name") << "TAVRO R4k";
    ASSERT_EQ(setenv("TAVRO_BT_SIM", dir.Path().c_str(), 1), 0);
    std::vector<BtFoundDevice> found;
    // With TAVRO_BT_SIM set, CreateBtInquiry is expected to read that simulation folder.
    EXPECT_EQ(CreateBtInquiry()->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Ok);
    // Unset before the assertions, so a failing size check cannot leave the variable set for later
    // tests.
    unsetenv("TAVRO_BT_SIM");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].wstrName, L"TAVRO R4k");
}
