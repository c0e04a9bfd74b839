#pragma once
// A host stand-in: a raw Unix-domain stream client of an emulated gamepad.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace padsim_test {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// Generous: the machine may be loaded; only waits that succeed are expected to take this long.
constexpr auto kWait = std::chrono::milliseconds(5000);

class PadClient {
public:
    explicit PadClient(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        m_connected = ::connect(m_fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    bool Connected() const { return m_connected; }

    void Send(const Bytes& bytes) { ::send(m_fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Sends without waiting for room; returns how much of bytes the socket took.
    size_t SendWhatFits(const Bytes& bytes)
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(m_fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0)
                break;
            sent += static_cast<size_t>(n);
        }
        return sent;
    }
    void Close() { m_fd.Reset(); }

    // Reads until count bytes came, the peer closed or the time-out passed.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = kWait)
    {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count && !m_closed) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_fd.Get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            uint8_t buffer[4096];
            const ssize_t n = ::recv(m_fd.Get(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) {
                m_closed = true;
                break;
            }
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }
    // Whatever arrives within the window.
    Bytes ReadFor(std::chrono::milliseconds window) { return Read(SIZE_MAX, window); }
    bool WaitClosed(std::chrono::milliseconds timeout = kWait)
    {
        Read(SIZE_MAX, timeout);
        return m_closed;
    }
    // One request, one answer of known length.
    Bytes Ask(const Bytes& request, size_t answerLength)
    {
        Send(request);
        return Read(answerLength);
    }

private:
    tavro::platform::CUniqueFd m_fd;
    bool m_connected = false;
    bool m_closed = false;
};

}  // namespace padsim_test
