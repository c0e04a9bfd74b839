#pragma once

#include "UniqueFd.h"

#include <cstddef>
#include <string>
#include <vector>

// An update service on a free loopback port that takes connections and never says a word, not
// even the TLS handshake.
class CSilentService
{
public:
    CSilentService();
    CSilentService(const CSilentService&) = delete;
    CSilentService& operator=(const CSilentService&) = delete;

    bool IsListening() const { return m_iPort != 0; }
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(m_iPort); }
    // A connection waits in the listen queue, not taken yet.
    bool HasWaitingConnection() const;
    // Takes the connections that wait and holds them open; returns how many it holds.
    std::size_t Accept();
    // How many of the connections it holds have said something (a TLS client's first words).
    std::size_t Spoken() const;

private:
    tavro::platform::CUniqueFd m_fd;
    int m_iPort = 0;
    std::vector<tavro::platform::CUniqueFd> m_Peers;
};
