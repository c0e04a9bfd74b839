// The inquiry backends: BlueZ against a mocked bluetoothd on a private bus, and the
// simulation folder.
#include "Backends.h"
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

extern char** environ;

using namespace tavro::platform;
using namespace std::chrono_literals;

namespace {

// A child process, terminated and reaped when the object goes.
class Child {
public:
    Child(std::vector<std::string> args, const std::vector<std::string>& extraEnv)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv, envp;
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
            kill(m_pid, SIGTERM);
            int status;
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    bool started() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

struct BusCloser {
    void operator()(sd_bus* p) const { sd_bus_flush_close_unref(p); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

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
    void Pair(const char* addr)
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_call_method(m_bus.get(), "org.bluez", "/", "org.bluez.Mock", "PairDevice", &error, nullptr,
                                   "ssi", "hci0", addr, 0x002508);
        EXPECT_GE(r, 0) << (error.message ? error.message : "");
        sd_bus_error_free(&error);
    }

    // How many times the adapter was asked to discover, from the mock's call log.
    int DiscoveryCalls(const std::string& adapter = "hci0")
    {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int count = -1;
        if (sd_bus_call_method(m_bus.get(), "org.bluez", ("/org/bluez/" + adapter).c_str(), "org.freedesktop.DBus.Mock", "GetCalls",
                               &error, &reply, "") >= 0) {
            count = 0;
            sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(tsav)");
            while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_STRUCT, "tsav") > 0) {
                uint64_t t;
                const char* name;
                sd_bus_message_read(reply, "ts", &t, &name);
                if (std::strcmp(name, "StartDiscovery") == 0)
                    ++count;
                sd_bus_message_skip(reply, "av");
                sd_bus_message_exit_container(reply);
            }
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return count;
    }

    std::unique_ptr<CBtInquiry> Inquiry() { return CreateBtInquiryBlueZ(m_address, 50ms); }

    TempFolder m_dir;
    std::string m_address;
    std::unique_ptr<Child> m_daemon;
    std::unique_ptr<Child> m_mock;
    Bus m_bus;
};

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
    std::vector<BtFoundDevice> found{{L"stale", 1}};
    ASSERT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Ok);
    EXPECT_EQ(Names(found), (std::vector<std::wstring>{L"Headset", L"TAVRO R7 0001"}));
    for (const auto& d : found) {
        if (d.wstrName == L"Headset")
            EXPECT_EQ(d.ullAddress, 0x0A1B2C3D4E5Full); // mixed-case text still parses
        else
            EXPECT_EQ(d.ullAddress, 0x001122334455ull);
    }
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

TEST(BtInquiryBlueZ, UnreachableBusIsAnErrorNotAHang)
{
    TempFolder dir;
    auto inquiry = CreateBtInquiryBlueZ("unix:path=" + (dir / "none.sock"), 10ms);
    std::vector<BtFoundDevice> found{{L"stale", 1}};
    EXPECT_EQ(inquiry->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::BusError);
    EXPECT_TRUE(found.empty());
}

TEST(BtInquirySim, ListsNamedSocketsOfTheFolderByAddress)
{
    TempFolder dir;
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
    EXPECT_EQ(CreateBtInquiry()->Lookup(BtInquiryPass::Cached, found), BtInquiryResult::Ok);
    unsetenv("TAVRO_BT_SIM");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].wstrName, L"TAVRO R4k");
}
