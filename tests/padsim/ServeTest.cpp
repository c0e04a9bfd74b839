// Serving: the folder layout the host's simulated sockets rely on, one host at a time, the
// command-line program and its gamepad descriptions, and the real RFCOMM listener's failure here.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "PadSimFixture.h"
#include "padsim/CPadDescription.h"

using tavro::platform::CUniqueFd;

// The calling process's environment, handed to posix_spawn so the child program inherits it.
extern char** environ;

namespace padsim_test {
namespace {

using padsim::CPadSim;
using padsim::CPadDescription;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that is missing gives an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

using ServeTest = PadSimFixture;

TEST_F(ServeTest, FolderHoldsSocketAndNameUntilStopped)
{
    // Files are named by the address as 12 uppercase hex digits, one socket file and one name
    // file.
    EXPECT_EQ(pad.SocketPath(), Dir() + "/001122334455.sock");
    EXPECT_EQ(pad.NamePath(), Dir() + "/001122334455.name");
    EXPECT_TRUE(fs::is_socket(pad.SocketPath()));
    EXPECT_EQ(ReadFile(pad.NamePath()), "TAVRO R7 01");
    // The name is written as raw bytes, with no newline and no reformatting of spaces.
    pad.SetName("TAVRO  R8 \xEC\x98\xA4");  // UTF-8 as it stands, no newline
    EXPECT_EQ(ReadFile(pad.NamePath()), "TAVRO  R8 \xEC\x98\xA4");
    // Exactly the two files are in the folder; Stop then removes both.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 2);
    pad.Stop();
    EXPECT_TRUE(fs::is_empty(Dir()));
}

TEST_F(ServeTest, SecondHostIsClosedWhileTheFirstIsServedAndTheNextIsServedAfter)
{
    {
        PadClient first = Connect();
        // A second host is accepted at the socket level and then closed, counted as refused, while
        // the first keeps being served.
        PadClient second(pad.SocketPath());
        EXPECT_TRUE(second.WaitClosed());
        EXPECT_EQ(first.Ask({0x8F}, 3), (Bytes{0x8F, 0x00, 0x00}));
        EXPECT_EQ(pad.RefusedConnections(), 1u);
    }
    // The next host is accepted only after the gamepad has noticed that the first one left.
    ASSERT_TRUE(pad.WaitForDisconnect(kWait));
    PadClient third = Connect();
    EXPECT_EQ(third.Ask({0x8F}, 3), (Bytes{0x8F, 0x00, 0x00}));
    EXPECT_TRUE(pad.IsConnected());
}

// Every 20 short-lived clients must be served in turn rather than refused, and each one's 0x8F
// must be recorded, even though its data and its end of stream arrive together.
TEST_F(ServeTest, HostThatClosesAndComesBackAtOnceIsServed)
{
    // Each short-lived host leaves a packet and its end of stream behind it in one go.
    for (int i = 0; i < 20; ++i)
        PadClient(pad.SocketPath()).Send({0x8F});
    PadClient host(pad.SocketPath());
    EXPECT_EQ(host.Ask({0x84}, 6), (Bytes{0x84, 0x00, 0x03, '2', '1', '0'}));
    EXPECT_EQ(pad.RefusedConnections(), 0u);
    EXPECT_TRUE(pad.WaitForCommand(0x8F, 20, kWait));
}

TEST_F(ServeTest, SeveralGamepadsShareAFolderAndALiveAddressIsNotTaken)
{
    // A second gamepad with its own address and battery shares the folder, and each socket answers
    // with its own state (4000 and 5100).
    CPadSim other("TAVRO R9x 02", 0xA0B1C2D3E4F5ULL);
    other.SetBattery(5100);
    ASSERT_TRUE(other.Start(Dir()));
    EXPECT_EQ(ReadFile(Dir() + "/A0B1C2D3E4F5.name"), "TAVRO R9x 02");
    PadClient a = Connect();
    PadClient b(other.SocketPath());
    EXPECT_EQ(a.Ask({0x93}, 5), (Bytes{0x93, 0x00, 0x02, 0x0F, 0xA0}));
    EXPECT_EQ(b.Ask({0x93}, 5), (Bytes{0x93, 0x00, 0x02, 0x13, 0xEC}));

    // Starting a gamepad with an address that is already live must fail with an error and must
    // leave the live gamepad's socket file in place.
    CPadSim twin("twin", pad.Address());
    std::string error;
    EXPECT_FALSE(twin.Start(Dir(), &error));
    EXPECT_NE(error.find("already serves"), std::string::npos) << error;
    EXPECT_EQ(a.Ask({0x8F}, 3), (Bytes{0x8F, 0x00, 0x00})) << "the live gamepad lost its socket";
}

TEST(ServeFiles, LeftoverSocketFileIsReplacedAndBadFoldersFail)
{
    TempFolder dir;
    // Same address as the default gamepad, so its Start has to deal with this leftover file.
    const std::string stale = dir.Path() + "/001122334455.sock";
    {
        // What a gamepad that died leaves behind: a bound socket nobody listens on.
        CUniqueFd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(dead.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    }
    // Closing the socket leaves its file behind, and Start must replace it with its own listener.
    ASSERT_TRUE(fs::is_socket(stale));
    CPadSim pad;
    std::string error;
    ASSERT_TRUE(pad.Start(dir.Path(), &error)) << error;
    PadClient host(pad.SocketPath());
    EXPECT_EQ(host.Ask({0x8F}, 3), (Bytes{0x8F, 0x00, 0x00}));

    CPadSim lost;
    // A missing folder fails, and the gamepad is not left running.
    EXPECT_FALSE(lost.Start(dir.Path() + "/missing", &error));
    EXPECT_FALSE(lost.IsRunning());
    // 120 characters plus the folder cannot fit in sockaddr_un's sun_path, so Start must report
    // the path as too long.
    EXPECT_FALSE(lost.Start(dir.Path() + "/" + std::string(120, 'x'), &error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;
}

TEST(ServeRfcomm, ListenerFailsClearlyWithoutBluetooth)
{
    CPadSim pad;
    std::string error;
    // Channel 0 lies outside the 1 to 30 range. Five parts are not a full adapter address.
    EXPECT_FALSE(pad.StartRfcomm(0, {}, &error));
    EXPECT_NE(error.find("1 to 30"), std::string::npos) << error;
    EXPECT_FALSE(pad.StartRfcomm(1, "00:11:22:33:44", &error));
    EXPECT_NE(error.find("adapter"), std::string::npos) << error;
    // With a valid channel and no adapter named, success means real Bluetooth is present, so the
    // test stops the listener and skips.
    if (pad.StartRfcomm(1, {}, &error)) {
        pad.Stop();
        GTEST_SKIP() << "this machine has Bluetooth";
    }
    EXPECT_NE(error.find("RFCOMM"), std::string::npos) << error;
}

struct DescriptionCase {
    const char* text;
    bool ok;
};

TEST(PadDescription, ParsesEveryKeyAndRejectsBadValues)
{
    CPadDescription desc;
    std::string error;
    // One description using every key; the checks below show how each value text is converted.
    ASSERT_TRUE(CPadDescription::Parse("name=TAVRO R7 01,addr=00:11:22:33:44:5a,version=190010,battery=5100,mode=android,"
                                "model=5/4,index=3,options=0A:00:00:00:00:0F,btnvib=00.4B.96.FE,btnswap=0100,"
                                "optcmd=C5@6,optcmd=a1@9,image-size=1000,idle-ms=200,write-size-every=512,stall-after=4096,"
                                "verdict=verify-fail,interject-after=1024,interject=error-header+success,start-status=1,"
                                "agree-after-refusal-ms=1500",
                                desc, &error))
        << error;
    EXPECT_EQ(desc.name, "TAVRO R7 01");
    // The address is parsed case-insensitively.
    EXPECT_EQ(desc.address, 0x00112233445AULL);
    EXPECT_EQ(desc.state.version, "190010");
    EXPECT_EQ(desc.state.battery, 5100);
    EXPECT_EQ(desc.state.mode, padsim::kModeAndroid);
    EXPECT_EQ(desc.state.deviceId, 5);
    EXPECT_EQ(desc.state.feature, 4);
    EXPECT_EQ(desc.state.index, 3);
    // options takes colon-separated hex bytes, btnvib dot-separated hex, and btnswap unseparated
    // hex pairs; "0100" gives {1, 0}.
    EXPECT_EQ(desc.state.options, (Bytes{0x0A, 0, 0, 0, 0, 0x0F}));
    EXPECT_EQ(desc.state.btnVibration, (Bytes{0, 75, 150, 254}));
    EXPECT_EQ(desc.state.btnSwap, (Bytes{1, 0}));
    // optcmd codes are parsed case-insensitively, and "a1@9" replaces the entry for 0xA1. The
    // entry 0xA3 at 5 is not in the text, so it stays from the description's start; it matches the
    // LED-brightness setting that changes options byte 5.
    EXPECT_EQ(desc.state.optionCommands, (std::map<uint8_t, size_t>{{0xA1, 9}, {0xA3, 5}, {0xC5, 6}}));
    EXPECT_EQ(desc.upgrade.imageSize, 1000u);
    EXPECT_EQ(desc.upgrade.idleGap, 200ms);
    EXPECT_EQ(desc.upgrade.writeSizeEvery, 512u);
    EXPECT_EQ(desc.upgrade.stallAfter, 4096u);
    // Named verdicts and interjections become sequences of one-byte packets, joined with '+'.
    EXPECT_EQ(desc.upgrade.verdict, (std::vector<Bytes>{{0x97}, {0x94}}));
    EXPECT_EQ(desc.upgrade.interjectAfter, 1024u);
    EXPECT_EQ(desc.upgrade.interjection, (std::vector<Bytes>{{0x98}, {0x97}, {0x95}}));
    EXPECT_EQ(desc.upgrade.startStatus, 1);
    EXPECT_EQ(desc.upgrade.agreeAfterRefusal, 1500ms);

    // An empty description and unseparated addresses are accepted. Truncated or badly separated
    // addresses, values outside their range, unknown names and keys, and a key without '=' are
    // rejected.
    const DescriptionCase cases[] = {
        {"", true},
        {"addr=A0B1C2D3E4F5", true},
        {"mode=2", true},
        {"addr=00:11:22:33:44", false},
        {"addr=00-11-22-33-44-55", false},
        {"addr=0011223344GG", false},
        {"battery=70000", false},
        {"battery=-1", false},
        {"mode=ios", false},
        {"model=2", false},
        {"model=2/256", false},
        {"options=0A0", false},
        {"optcmd=C5", false},
        {"optcmd=C5C6@6", false},
        {"optcmd=C5@253", false},
        {"verdict=maybe", false},
        {"verdict=success+none", false},
        {"interject=error-header+", false},
        {"start-status=256", false},
        {"stall-after=-1", false},
        {"colour=red", false},
        {"name", false},
    };
    for (const auto& c : cases) {
        CPadDescription s;
        EXPECT_EQ(CPadDescription::Parse(c.text, s, &error), c.ok) << c.text << ": " << error;
    }
}

// The command-line program, run as a child process.
class Child {
public:
    // Runs the padsim program with args, its standard output and error sent to /dev/null. If
    // spawning fails, m_pid is -1 and Running() reports false.
    Child(std::vector<std::string> args)
    {
        args.insert(args.begin(), PADSIM_EXE);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // PADSIM_EXE is the program path given by the build.
        if (posix_spawn(&m_pid, PADSIM_EXE, &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A child that was never reaped is killed and reaped, so no test leaves a running server or a
    // zombie behind.
    ~Child()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Exit code, or -1 when it did not end in time.
    int Wait(std::chrono::milliseconds timeout = kWait)
    {
        // Polls with WNOHANG every 10 ms. A child killed by a signal reports 128 plus the signal
        // number, and a child that is reaped is not killed again by the destructor.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
                return -1;
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void Signal(int sig) const { ::kill(m_pid, sig); }
    bool Running() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// Waits up to about 5 seconds (500 checks 10 ms apart) for the program to create a file.
bool WaitForFile(const std::string& path)
{
    // The existence check is repeated after the loop, so a file that appears during the last sleep
    // still counts.
    for (int i = 0; i < 500 && !fs::exists(path); ++i)
        std::this_thread::sleep_for(10ms);
    return fs::exists(path);
}

TEST(PadsimProgram, ServesItsGamepadsUntilTerminatedThenRemovesItsFiles)
{
    TempFolder dir;
    // The second gamepad uses mode android and model 6/4.
    Child child({"--dir", dir.Path(), "--pad", "name=TAVRO R7 01,addr=00:11:22:33:44:55,version=190010",
                 "--pad", "name=TAVRO R9x 02,addr=00:11:22:33:44:66,mode=android,model=6/4"});
    ASSERT_TRUE(child.Running());
    ASSERT_TRUE(WaitForFile(dir.Path() + "/001122334466.name"));
    ASSERT_TRUE(WaitForFile(dir.Path() + "/001122334455.name"));
    EXPECT_EQ(ReadFile(dir.Path() + "/001122334466.name"), "TAVRO R9x 02");

    PadClient first(dir.Path() + "/001122334455.sock");
    EXPECT_EQ(first.Ask({0x84}, 9), (Bytes{0x84, 0x00, 0x06, '1', '9', '0', '0', '1', '0'}));
    PadClient second(dir.Path() + "/001122334466.sock");
    // Two queries in one send get their two frames back to back.
    EXPECT_EQ(second.Ask({0x9F, 0xFF}, 9), (Bytes{0x9F, 0x00, 0x01, 0x01, 0xFF, 0x00, 0x02, 0x06, 0x04}));

    // SIGTERM must end the program with exit code 0, having removed every socket and name file.
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST(PadsimProgram, RefusesBadArgumentsAndRealRfcommWithoutBluetooth)
{
    TempFolder dir;
    // A bad value, a duplicate address or channel 31 gives exit code 1; an unknown option gives 2.
    EXPECT_EQ(Child({"--dir", dir.Path(), "--pad", "battery=lots"}).Wait(), 1);
    EXPECT_EQ(Child({"--dir", dir.Path(), "--pad", "addr=001122334455", "--pad", "addr=001122334455"}).Wait(), 1);
    EXPECT_EQ(Child({"--rfcomm", "31"}).Wait(), 1);
    EXPECT_EQ(Child({"--bogus"}).Wait(), 2);
    // If the program is still running when the wait ends, it got an RFCOMM listener, so the test
    // skips and the destructor kills the program.
    Child rfcomm({"--rfcomm", "1"});
    const int code = rfcomm.Wait();
    if (code == -1)
        GTEST_SKIP() << "this machine has Bluetooth";
    EXPECT_EQ(code, 1);
    // None of the runs, successful or failed, may leave files in the folder.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
}

}  // namespace
}  // namespace padsim_test
