#pragma once

#include <sys/select.h>
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

constexpr int NET_ERROR_WOULDBLOCK = -319;
constexpr int NET_ERROR_NOBUFS = -267;

// Members of a socket set as the helpers count them (the set itself is the system's).
constexpr int NET_MAX_SET_SOCKETS = 64;

// One entry per unicast address: key the adapter's name (UTF-8), value the family (2 IPv4,
// 23 IPv6) and the pair (numeric address, MAC as twelve lower-case hex digits).
constexpr int NET_FAMILY_IPV4 = 2;
constexpr int NET_FAMILY_IPV6 = 23;
using AdapterList = std::multimap<std::string, std::pair<int, std::pair<std::string, std::string>>>;

// Thin socket and adapter helpers; failures are reported by result alone.
class CUtilNet {
public:
    virtual ~CUtilNet() = default;

    static int CreateSocket(int iFamily, int iType, int iProtocol);
    static int CloseSocket(int iSocket);
    // Dotted IPv4 text to an address in network byte order; 0 for anything else (no look-up).
    static uint32_t GetIPv4Address(const std::string& strAddress);
    static bool IsIPv4Text(const std::string& strAddress);
    static int Accept(int iSocket, sockaddr* pAddr, int* piAddrLen);
    static int Bind(int iSocket, const sockaddr* pAddr, int iAddrLen);
    static int Connect(int iSocket, const sockaddr* pAddr, int iAddrLen);
    static int Listen(int iSocket, int iBacklog);
    static int Shutdown(int iSocket, int iHow);
    static int GetPeerName(int iSocket, sockaddr* pAddr, int* piAddrLen);
    static int SetSockOpt(int iSocket, int iLevel, int iOption, const void* pValue, int iValueLen);
    // Command 1 alone: mode 0 non-blocking, mode 1 blocking.
    static int SetBlockingMode(int iSocket, int iCommand, int iMode);
    static int Receive(int iSocket, void* pBuffer, int iSize, int iFlags);
    static int Send(int iSocket, const void* pData, int iLength, int iFlags);
    // Time-out in hundredths of a second; -1 for a time-out and for an error alike.
    static int Select(int nfds, fd_set* pRead, fd_set* pWrite, fd_set* pExcept, uint32_t uiTimeout);
    static int IsSocketAlive(int iSocket);
    static void FdZero(fd_set* pSet);
    // Adds the socket unless it is in the set already or the set holds NET_MAX_SET_SOCKETS.
    static void FdSet(int iSocket, fd_set* pSet);
    static int FdIsSet(int iSocket, fd_set* pSet);
    static uint32_t GetBestInterfaceIndex(const std::string& strAddress, bool bIPv6);
    static bool GetAdapterInfo(const std::string& strAddress, std::string& strName, std::string& strIPAddr,
                               std::string& strMacAddress, bool bIPv6);
    static void GetAdapterList(AdapterList& mapAdapters);
};
