/*
 * Exercises the network wrapper on real sockets. It covers address text parsing, the wrapper's own
 * descriptor sets, blocking mode, and select with a time-out in hundredths of a second. It also
 * covers the error codes of send and receive, socket calls on loopback, and interface and adapter
 * look-up. The SocketPair fixture supplies two connected local stream sockets and closes whichever
 * ends are still open after each test.
 */
#include "CUtilNet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

TEST(UtilNet, IPv4TextAndAddress)
{
    struct Case {
        const char* text;
        bool isText;
    };
    const Case cases[] = {{"127.0.0.1", true}, {"...", true},      {"999.1.1.1", true}, {"", false},
                          {"1.2.3.4.5", false}, {"1.2.3.a", false}, {"localhost", false}};
    for (const Case& c : cases)
        EXPECT_EQ(CUtilNet::IsIPv4Text(c.text), c.isText) << c.text;

    uint32_t ul = CUtilNet::GetIPv4Address("127.0.0.1");
    // The address comes back in network byte order, so its bytes read 127, 0, 0, 1 in memory on
    // any host.
    const auto* b = reinterpret_cast<const unsigned char*>(&ul);
    EXPECT_EQ(b[0], 127);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(b[3], 1);
    // No host-name look-up for anything but dotted digits, and no range-less guess.
    for (const char* text : {"localhost", "...", "999.1.1.1", "example.invalid", ""})
        EXPECT_EQ(CUtilNet::GetIPv4Address(text), 0u) << text;
}

TEST(UtilNet, FdSetHoldsEachSocketOnceAndAtMost64)
{
    fd_set set;
    CUtilNet::FdZero(&set);
    for (int fd = 0; fd < 70; ++fd)
        CUtilNet::FdSet(fd, &set);
    int count = 0;
    for (int fd = 0; fd < 70; ++fd)
        count += CUtilNet::FdIsSet(fd, &set);
    // Of descriptors 0 to 69 only the first 64 are held. A descriptor at or beyond FD_SETSIZE is
    // not held either.
    EXPECT_EQ(count, 64);
    EXPECT_EQ(CUtilNet::FdIsSet(64, &set), 0);
    CUtilNet::FdSet(3, &set); // already in: no change
    EXPECT_EQ(CUtilNet::FdIsSet(3, &set), 1);
    CUtilNet::FdSet(FD_SETSIZE + 5, &set);
    EXPECT_EQ(CUtilNet::FdIsSet(FD_SETSIZE + 5, &set), 0);
}

class SocketPair : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, m_fd), 0); }
    void TearDown() override
    {
        for (int fd : m_fd)
            if (fd >= 0)
                ::close(fd);
    }
    int m_fd[2] = {-1, -1};
};

TEST_F(SocketPair, BlockingModeSelectSendAndReceive)
{
    // Command 2 and argument 7 are both rejected with -1. Command 1 with argument 0 switches the
    // socket to non-blocking.
    EXPECT_EQ(CUtilNet::SetBlockingMode(m_fd[0], 2, 0), -1);
    EXPECT_EQ(::fcntl(m_fd[0], F_GETFL) & O_NONBLOCK, 0) << "command 2 touches nothing";
    EXPECT_EQ(CUtilNet::SetBlockingMode(m_fd[0], 1, 7), -1);
    ASSERT_EQ(CUtilNet::SetBlockingMode(m_fd[0], 1, 0), 0);
    EXPECT_NE(::fcntl(m_fd[0], F_GETFL) & O_NONBLOCK, 0);

    char buf[8];
    // With nothing sent yet, a non-blocking receive reports NET_ERROR_WOULDBLOCK. A null buffer
    // gives plain -1.
    EXPECT_EQ(CUtilNet::Receive(m_fd[0], buf, sizeof buf, 0), NET_ERROR_WOULDBLOCK);
    EXPECT_EQ(CUtilNet::Receive(m_fd[0], nullptr, 8, 0), -1);

    // A time-out of 0 polls: nothing is readable yet.
    fd_set rd;
    CUtilNet::FdZero(&rd);
    CUtilNet::FdSet(m_fd[0], &rd);
    // The wrapper returns -1, not 0, when nothing becomes ready.
    EXPECT_EQ(CUtilNet::Select(m_fd[0] + 1, &rd, nullptr, nullptr, 0), -1);

    EXPECT_EQ(CUtilNet::Send(m_fd[1], "abc", 3, 0), 3);
    CUtilNet::FdZero(&rd);
    CUtilNet::FdSet(m_fd[0], &rd);
    // A wait of 2000 hundredths is 20 seconds, but the bytes already sent make the socket readable
    // at once.
    EXPECT_EQ(CUtilNet::Select(m_fd[0] + 1, &rd, nullptr, nullptr, 2000), 1);
    EXPECT_EQ(CUtilNet::Receive(m_fd[0], buf, sizeof buf, 0), 3);

    // An orderly close on a still valid socket reads as 0.
    ::close(m_fd[1]);
    m_fd[1] = -1;
    ASSERT_EQ(CUtilNet::SetBlockingMode(m_fd[0], 1, 1), 0);
    // The 0 is the peer's close. IsSocketAlive still reports 1 because this end's descriptor is
    // open.
    EXPECT_EQ(CUtilNet::Receive(m_fd[0], buf, sizeof buf, 0), 0);
    EXPECT_EQ(CUtilNet::IsSocketAlive(m_fd[0]), 1);
    EXPECT_EQ(CUtilNet::IsSocketAlive(-1), 0);
    // Writing to a closed peer is an error, not a signal that ends the process.
    EXPECT_EQ(CUtilNet::Send(m_fd[0], "x", 1, 0), -1);
}

TEST(UtilNet, SelectWaitsHundredthsOfASecond)
{
    int fd[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(fd[0], &rd);
    auto start = std::chrono::steady_clock::now();
    // A time-out of 5 means 5 hundredths, or 50 ms. The lower bound checked is 45 ms.
    EXPECT_EQ(CUtilNet::Select(fd[0] + 1, &rd, nullptr, nullptr, 5), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
    ::close(fd[0]);
    ::close(fd[1]);
}

TEST(UtilNet, SocketWrappersOnLoopback)
{
    int s = CUtilNet::CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    // CreateSocket marks the new descriptor close-on-exec.
    EXPECT_NE(::fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = CUtilNet::GetIPv4Address("127.0.0.1");
    // Port 0 lets the system pick a port, and getsockname reads it back for the client to connect
    // to.
    ASSERT_EQ(CUtilNet::Bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(CUtilNet::Listen(s, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);

    int c = CUtilNet::CreateSocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(CUtilNet::Connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in peer{};
    int peerLen = sizeof peer;
    // A null address with a length pointer fails, and the pending connection stays queued for the
    // next accept.
    EXPECT_EQ(CUtilNet::Accept(s, nullptr, &peerLen), -1);
    int a = CUtilNet::Accept(s, reinterpret_cast<sockaddr*>(&peer), &peerLen);
    ASSERT_GE(a, 0);
    sockaddr_in name{};
    int nameLen = sizeof name;
    EXPECT_EQ(CUtilNet::GetPeerName(c, reinterpret_cast<sockaddr*>(&name), &nameLen), 0);
    // The client's peer is the listener, so both ports match.
    EXPECT_EQ(name.sin_port, addr.sin_port);
    EXPECT_EQ(CUtilNet::GetPeerName(c, nullptr, &nameLen), -1);
    int one = 1;
    EXPECT_EQ(CUtilNet::SetSockOpt(c, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one), 0);
    // An unknown option number is rejected with -1.
    EXPECT_EQ(CUtilNet::SetSockOpt(c, SOL_SOCKET, 12345, &one, sizeof one), -1);
    EXPECT_EQ(CUtilNet::Shutdown(c, SHUT_WR), 0);
    for (int fd : {a, c, s})
        EXPECT_EQ(CUtilNet::CloseSocket(fd), 0);
}

TEST(UtilNet, BestInterfaceAndAdapterInfoForLoopback)
{
    // The any-address, an empty text or unparsable text gives index 0.
    EXPECT_EQ(CUtilNet::GetBestInterfaceIndex("0.0.0.0", false), 0u);
    EXPECT_EQ(CUtilNet::GetBestInterfaceIndex("", false), 0u);
    EXPECT_EQ(CUtilNet::GetBestInterfaceIndex("not an address", false), 0u);
    unsigned lo = ::if_nametoindex("lo");
    if (lo == 0)
        GTEST_SKIP() << "no loopback interface";
    EXPECT_EQ(CUtilNet::GetBestInterfaceIndex("127.0.0.1", false), lo);

    std::string name, ip, mac;
    EXPECT_FALSE(CUtilNet::GetAdapterInfo("", name, ip, mac, false));
    ASSERT_TRUE(CUtilNet::GetAdapterInfo("127.0.0.1", name, ip, mac, false));
    EXPECT_EQ(name, "lo");
    EXPECT_EQ(ip, "127.0.0.1");
    // Loopback has an all-zero hardware address, given as six dash-separated pairs.
    EXPECT_EQ(mac, "00-00-00-00-00-00");

    // Loopback is no Ethernet, wireless or PPP link: never listed.
    AdapterList list;
    // The stale entry must be gone afterwards, so GetAdapterList replaces the map's content rather
    // than adding to it.
    list.emplace("stale", std::make_pair(2, std::make_pair(std::string(), std::string())));
    CUtilNet::GetAdapterList(list);
    EXPECT_EQ(list.count("stale"), 0u);
    EXPECT_EQ(list.count("lo"), 0u);
    for (const auto& entry : list) {
        // Each entry's hardware address is 12 characters, unlike the dashed form from
        // GetAdapterInfo, and its address text carries no % zone suffix.
        EXPECT_TRUE(entry.second.first == NET_FAMILY_IPV4 || entry.second.first == NET_FAMILY_IPV6);
        EXPECT_EQ(entry.second.second.second.size(), 12u);
        EXPECT_EQ(entry.second.second.first.find('%'), std::string::npos);
    }
}

} // namespace
