// A socket on the loopback at a port of the system's choosing, for the stand-in peers of tests.
#pragma once

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A socket of iType (SOCK_STREAM or SOCK_DGRAM, with SOCK_NONBLOCK where wanted) bound to 127.0.0.1
// on a free port, which *piPort receives; an empty owner and port 0 when that failed.
inline tavro::platform::CUniqueFd BindLoopback(int iType, int* piPort)
{
    *piPort = 0;
    tavro::platform::CUniqueFd fd(::socket(AF_INET, iType | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    *piPort = ntohs(addr.sin_port);
    return fd;
}
