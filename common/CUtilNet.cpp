/*
 * Wraps POSIX socket calls behind the CUtilNet statics and turns their results into the 0/-1 and
 * NET_ERROR_* codes the header declares. It also reads the host's network adapters through
 * getifaddrs. Every socket it creates carries close-on-exec, and Send never raises SIGPIPE. The
 * adapter queries share the helpers in the anonymous namespace: an address entry is matched to the
 * AF_PACKET entry of the same interface name to get its hardware address, and addresses are
 * printed numerically. GetAdapterInfo depends on GetBestInterfaceIndex, which asks the routing
 * table which local address would reach a destination.
 */
#include "CUtilNet.h"

#include "StringUtil.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

using tavro::platform::CUniqueFd;

namespace {

// Lets a unique_ptr own the list from getifaddrs, so every early return in the adapter queries
// frees it.
struct IfAddrsDeleter {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};
using IfAddrsPtr = std::unique_ptr<ifaddrs, IfAddrsDeleter>;

// Only would-block and out-of-buffer errors keep a code of their own; every other errno, EPIPE and
// ECONNRESET included, becomes -1, so callers cannot tell those apart.
int NetError(int iErr)
{
    if (iErr == EWOULDBLOCK || iErr == EAGAIN)
        return NET_ERROR_WOULDBLOCK;
    if (iErr == ENOBUFS)
        return NET_ERROR_NOBUFS;
    return -1;
}

// The length handed to getnameinfo follows the family of the address. NI_NUMERICHOST keeps it from
// any reverse look-up, and a failure gives an empty text. An IPv6 link-local address may come back
// with a %interface suffix, which GetAdapterList cuts off.
std::string NumericHost(const sockaddr* pAddr)
{
    char acBuf[NI_MAXHOST] = {};
    socklen_t len = pAddr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (::getnameinfo(pAddr, len, acBuf, sizeof acBuf, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return acBuf;
}

// Compares the address bits alone: ports and IPv6 scope are ignored. Any family other than IPv4 or
// IPv6 never matches, so AF_PACKET entries in the list are passed over.
bool SameAddress(const sockaddr* a, const sockaddr* b)
{
    if (a == nullptr || b == nullptr || a->sa_family != b->sa_family)
        return false;
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    if (a->sa_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    return false;
}

// Each interface's hardware address is listed as a separate AF_PACKET entry; the one with the same
// interface name is returned, or nullptr when the interface has none.
const sockaddr_ll* FindLinkAddress(ifaddrs* pList, const char* pszName)
{
    for (ifaddrs* p = pList; p != nullptr; p = p->ifa_next)
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_PACKET && std::strcmp(p->ifa_name, pszName) == 0)
            return reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
    return nullptr;
}

// Each byte is printed with pszByteFormat into a 4-byte buffer, enough for two hex digits and the
// terminator, and the bytes are joined with pszJoin. At most 8 bytes are read, the size of
// sll_addr. A 6-byte address with "%02X" and "-" gives 17 characters such as 00-1A-2B-3C-4D-5E;
// with "%02x" and "" it gives twelve lower-case digits.
std::string MacText(const sockaddr_ll* pLink, const char* pszByteFormat, const char* pszJoin)
{
    std::string out;
    if (pLink == nullptr)
        return out;
    for (int i = 0; i < pLink->sll_halen && i < 8; ++i) {
        if (i > 0)
            out += pszJoin;
        char ac[4];
        std::snprintf(ac, sizeof ac, pszByteFormat, pLink->sll_addr[i]);
        out += ac;
    }
    return out;
}

} // namespace

// SOCK_CLOEXEC is added to every type so the socket is not inherited across exec.
int CUtilNet::CreateSocket(int iFamily, int iType, int iProtocol)
{
    return ::socket(iFamily, iType | SOCK_CLOEXEC, iProtocol);
}

// A negative handle is refused with -1 rather than passed to close.
int CUtilNet::CloseSocket(int iSocket) { return iSocket < 0 ? -1 : ::close(iSocket); }

bool CUtilNet::IsIPv4Text(const std::string& strAddress)
{
    int iDots = 0;
    for (char c : strAddress) {
        if (c == '.')
            ++iDots;
        else if (c < '0' || c > '9')
            return false;
    }
    return iDots == 3;
}

uint32_t CUtilNet::GetIPv4Address(const std::string& strAddress)
{
    // Anything but dotted text is refused: a trace destination never triggers a name look-up.
    if (!IsIPv4Text(strAddress))
        return 0;
    addrinfo strAddrInfo{};
    strAddrInfo.ai_family = AF_INET;
    strAddrInfo.ai_flags = AI_NUMERICHOST;
    addrinfo* pstrResult = nullptr;
    if (::getaddrinfo(strAddress.c_str(), nullptr, &strAddrInfo, &pstrResult) != 0)
        return 0;
    uint32_t ulAddr = 0;
    for (addrinfo* p = pstrResult; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addrlen == sizeof(sockaddr_in)) {
            ulAddr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeaddrinfo(pstrResult);
    return ulAddr;
}

// The length is in-out: the caller passes the buffer size and gets back the size of the peer
// address. accept4 sets close-on-exec on the new socket in the same call, so there is no moment in
// which a fork and exec could inherit it.
int CUtilNet::Accept(int iSocket, sockaddr* pAddr, int* piAddrLen)
{
    if (pAddr == nullptr || piAddrLen == nullptr)
        return -1;
    socklen_t len = static_cast<socklen_t>(*piAddrLen);
    int r = ::accept4(iSocket, pAddr, &len, SOCK_CLOEXEC);
    *piAddrLen = static_cast<int>(len);
    return r;
}

// Bind and SetSockOpt fold every failure into -1, while Connect, Listen and Shutdown pass the
// system result through.
int CUtilNet::Bind(int iSocket, const sockaddr* pAddr, int iAddrLen)
{
    return ::bind(iSocket, pAddr, static_cast<socklen_t>(iAddrLen)) == 0 ? 0 : -1;
}

int CUtilNet::Connect(int iSocket, const sockaddr* pAddr, int iAddrLen)
{
    return ::connect(iSocket, pAddr, static_cast<socklen_t>(iAddrLen));
}

int CUtilNet::Listen(int iSocket, int iBacklog) { return ::listen(iSocket, iBacklog); }

int CUtilNet::Shutdown(int iSocket, int iHow) { return ::shutdown(iSocket, iHow); }

// Same in-out length handling as Accept.
int CUtilNet::GetPeerName(int iSocket, sockaddr* pAddr, int* piAddrLen)
{
    if (pAddr == nullptr || piAddrLen == nullptr)
        return -1;
    socklen_t len = static_cast<socklen_t>(*piAddrLen);
    int r = ::getpeername(iSocket, pAddr, &len);
    *piAddrLen = static_cast<int>(len);
    return r;
}

int CUtilNet::SetSockOpt(int iSocket, int iLevel, int iOption, const void* pValue, int iValueLen)
{
    return ::setsockopt(iSocket, iLevel, iOption, pValue, static_cast<socklen_t>(iValueLen)) == 0 ? 0 : -1;
}

// Read-modify-write of the file status flags, so other flags survive. Any command other than 1, or
// any mode other than 0 or 1, is refused before the socket is touched.
int CUtilNet::SetBlockingMode(int iSocket, int iCommand, int iMode)
{
    if (iCommand != 1 || (iMode != 0 && iMode != 1))
        return -1;
    int iFlags = ::fcntl(iSocket, F_GETFL);
    if (iFlags < 0)
        return -1;
    iFlags = iMode == 0 ? (iFlags | O_NONBLOCK) : (iFlags & ~O_NONBLOCK);
    return ::fcntl(iSocket, F_SETFL, iFlags) == 0 ? 0 : -1;
}

// Negative results keep the NET_ERROR_* codes from NetError. A zero-byte read, which on a stream
// socket means the peer closed, yields 0 while getsockopt still answers on the descriptor and -1
// otherwise. A 0 here therefore means end of stream, or an iSize of 0, never "no data yet".
int CUtilNet::Receive(int iSocket, void* pBuffer, int iSize, int iFlags)
{
    if (pBuffer == nullptr || iSize < 0)
        return -1;
    ssize_t r = ::recv(iSocket, pBuffer, static_cast<size_t>(iSize), iFlags);
    if (r < 0)
        return NetError(errno);
    if (r > 0)
        return static_cast<int>(r);
    return IsSocketAlive(iSocket) == 1 ? 0 : -1;
}

int CUtilNet::Send(int iSocket, const void* pData, int iLength, int iFlags)
{
    if (pData == nullptr || iLength < 0)
        return -1;
    // MSG_NOSIGNAL turns a send on a connection the peer has closed into an EPIPE error, reported
    // as -1, instead of a SIGPIPE that would end the process.
    ssize_t r = ::send(iSocket, pData, static_cast<size_t>(iLength), iFlags | MSG_NOSIGNAL);
    return r < 0 ? NetError(errno) : static_cast<int>(r);
}

// The time-out is in hundredths of a second: 250 becomes 2 s plus 50 × 10000 = 500000 µs, and 0
// polls without waiting. A time-out result of 0 and an error both come back as -1.
int CUtilNet::Select(int nfds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept, uint32_t uiTimeout)
{
    timeval tvSelectWait{};
    tvSelectWait.tv_sec = static_cast<time_t>(uiTimeout / 100);
    tvSelectWait.tv_usec = static_cast<suseconds_t>((uiTimeout % 100) * 10000);
    int r = ::select(nfds, pRead, pWrite, pExcept, &tvSelectWait);
    return r > 0 ? r : -1;
}

// Only whether getsockopt works on the handle is tested, and the keep-alive value it reads is
// ignored, so any open socket counts as alive, even one whose peer has gone.
int CUtilNet::IsSocketAlive(int iSocket)
{
    int iKeepAlive = 0;
    socklen_t len = sizeof iKeepAlive;
    return ::getsockopt(iSocket, SOL_SOCKET, SO_KEEPALIVE, &iKeepAlive, &len) == 0 ? 1 : 0;
}

void CUtilNet::FdZero(fd_set* pSet)
{
    if (pSet != nullptr)
        FD_ZERO(pSet);
}

// Refuses handles outside 0..FD_SETSIZE-1, which FD_SET cannot hold. It counts the current members
// by scanning every slot, so each call costs FD_SETSIZE tests. With 64 members already present, a
// 65th handle is dropped without any report.
void CUtilNet::FdSet(int iSocket, fd_set* pSet)
{
    if (pSet == nullptr || iSocket < 0 || iSocket >= FD_SETSIZE || FD_ISSET(iSocket, pSet))
        return;
    int iCount = 0;
    for (int fd = 0; fd < FD_SETSIZE; ++fd)
        if (FD_ISSET(fd, pSet))
            ++iCount;
    if (iCount < NET_MAX_SET_SOCKETS)
        FD_SET(iSocket, pSet);
}

// Handles outside the set's range read as not set instead of being tested.
int CUtilNet::FdIsSet(int iSocket, fd_set* pSet)
{
    if (pSet == nullptr || iSocket < 0 || iSocket >= FD_SETSIZE)
        return 0;
    return FD_ISSET(iSocket, pSet) ? 1 : 0;
}

uint32_t CUtilNet::GetBestInterfaceIndex(const std::string& strAddress, bool bIPv6)
{
    if (strAddress.empty())
        return 0;
    sockaddr_storage stDest{};
    socklen_t len;
    if (bIPv6) {
        auto* p6 = reinterpret_cast<sockaddr_in6*>(&stDest);
        p6->sin6_family = AF_INET6;
        p6->sin6_port = htons(9);
        if (::inet_pton(AF_INET6, strAddress.c_str(), &p6->sin6_addr) != 1)
            return 0;
        len = sizeof(sockaddr_in6);
    } else {
        if (strAddress == "0.0.0.0")
            return 0;
        auto* p4 = reinterpret_cast<sockaddr_in*>(&stDest);
        p4->sin_family = AF_INET;
        p4->sin_port = htons(9);
        if (::inet_pton(AF_INET, strAddress.c_str(), &p4->sin_addr) != 1)
            return 0;
        len = sizeof(sockaddr_in);
    }
    // Connecting a datagram socket asks the routing table for the source, and sends nothing.
    CUniqueFd sock(::socket(stDest.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.Get() < 0 || ::connect(sock.Get(), reinterpret_cast<sockaddr*>(&stDest), len) != 0)
        return 0;
    // getsockname now holds the source address the kernel chose for that route.
    sockaddr_storage stLocal{};
    socklen_t localLen = sizeof stLocal;
    if (::getsockname(sock.Get(), reinterpret_cast<sockaddr*>(&stLocal), &localLen) != 0)
        return 0;
    ifaddrs* pRaw = nullptr;
    if (::getifaddrs(&pRaw) != 0)
        return 0;
    IfAddrsPtr list(pRaw);
    // The interface that owns that source address gives the index. if_nametoindex itself returns 0
    // on failure, so 0 means not found on every path.
    for (ifaddrs* p = list.get(); p != nullptr; p = p->ifa_next)
        if (SameAddress(p->ifa_addr, reinterpret_cast<sockaddr*>(&stLocal)))
            return ::if_nametoindex(p->ifa_name);
    return 0;
}

// Only a successful call fills the three outputs; on false they keep what they held. The first
// address of the wanted family on the chosen interface is taken, and an IPv6 address may carry a
// %interface suffix. The MAC is upper-case bytes joined by dashes, or empty for an interface
// without a hardware address.
bool CUtilNet::GetAdapterInfo(const std::string& strAddress, std::string& strName, std::string& strIPAddr,
                              std::string& strMacAddress, bool bIPv6)
{
    if (strAddress.empty())
        return false;
    uint32_t uiIndex = GetBestInterfaceIndex(strAddress, bIPv6);
    if (uiIndex == 0)
        return false;
    ifaddrs* pRaw = nullptr;
    if (::getifaddrs(&pRaw) != 0)
        return false;
    IfAddrsPtr list(pRaw);
    int iFamily = bIPv6 ? AF_INET6 : AF_INET;
    for (ifaddrs* p = list.get(); p != nullptr; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != iFamily || ::if_nametoindex(p->ifa_name) != uiIndex)
            continue;
        strName = p->ifa_name;
        strIPAddr = NumericHost(p->ifa_addr);
        strMacAddress = MacText(FindLinkAddress(list.get(), p->ifa_name), "%02X", "-");
        return true;
    }
    return false;
}

// Two passes over the same list put each adapter's IPv4 entries before its IPv6 ones, since a
// multimap keeps equal keys in insertion order. Interfaces that are down or not running are left
// out, and so is loopback, whose hardware type is neither Ethernet nor PPP.
void CUtilNet::GetAdapterList(AdapterList& mapAdapters)
{
    mapAdapters.clear();
    ifaddrs* pRaw = nullptr;
    if (::getifaddrs(&pRaw) != 0)
        return;
    IfAddrsPtr list(pRaw);
    for (int iFamily : {AF_INET, AF_INET6}) {
        for (ifaddrs* p = list.get(); p != nullptr; p = p->ifa_next) {
            if (p->ifa_addr == nullptr || p->ifa_addr->sa_family != iFamily)
                continue;
            if ((p->ifa_flags & IFF_UP) == 0 || (p->ifa_flags & IFF_RUNNING) == 0)
                continue;
            const sockaddr_ll* pLink = FindLinkAddress(list.get(), p->ifa_name);
            // Ethernet (wired or wireless) and PPP links with a 6-byte hardware address.
            if (pLink == nullptr || pLink->sll_halen != 6 ||
                (pLink->sll_hatype != ARPHRD_ETHER && pLink->sll_hatype != ARPHRD_PPP))
                continue;
            std::string strIP = NumericHost(p->ifa_addr);
            // The %interface suffix of a link-local address is cut, so fe80::1%eth0 becomes
            // fe80::1. For any other address find returns npos and substr keeps the whole text.
            if (iFamily == AF_INET6)
                strIP = strIP.substr(0, strIP.find('%'));
            std::string strName(p->ifa_name);
            // The MAC here is twelve lower-case digits without separators, unlike the dashed
            // upper-case form from GetAdapterInfo.
            mapAdapters.emplace(strName, std::make_pair(iFamily == AF_INET ? NET_FAMILY_IPV4 : NET_FAMILY_IPV6,
                                                        std::make_pair(strIP, MacText(pLink, "%02x", ""))));
        }
    }
}
