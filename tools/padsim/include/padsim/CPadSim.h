#pragma once
// One emulated gamepad serving the host over a Unix-domain socket in a simulation folder
// (<folder>/<ADDR>.sock with its name in <folder>/<ADDR>.name) or over a real RFCOMM listener.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "padsim/CPadProtocol.h"
#include "UniqueFd.h"
#include "Waker.h"

namespace padsim {

struct PadPacket {
    Bytes bytes;
    Clock::time_point time;
};

class CPadSim {
public:
    // address: the 48-bit Bluetooth address, 00:11:22:33:44:55 being 0x001122334455.
    explicit CPadSim(std::string name = "TAVRO R7 01", uint64_t address = 0x001122334455ULL);
    ~CPadSim();
    CPadSim(const CPadSim&) = delete;
    CPadSim& operator=(const CPadSim&) = delete;

    // Listens on <folder>/<ADDR>.sock and writes <folder>/<ADDR>.name.
    bool Start(const std::string& folder, std::string* error = nullptr);
    // Listens for a real RFCOMM connection on the channel, on every adapter or on the one given
    // as "XX:XX:XX:XX:XX:XX".
    bool StartRfcomm(uint8_t channel, const std::string& adapter = {}, std::string* error = nullptr);
    // Closes the link and the listener, joins the thread and removes the files it made.
    void Stop();
    bool IsRunning() const { return m_thread.joinable(); }

    static std::string AddressText(uint64_t address);  // 12 upper-case hex digits
    std::string SocketPath() const;
    std::string NamePath() const;
    uint64_t Address() const { return m_address; }
    std::string Name() const;

    // Prints one line per event from the gamepad's thread (received packets, connects); set before Start.
    void SetLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }

    // State; every setter may be called at any time.
    void SetName(const std::string& name);
    bool SetAddress(uint64_t address);  // false while running
    void SetVersion(const std::string& version);
    void SetBattery(uint16_t millivolts);
    void SetMode(uint8_t mode);
    void SetModel(uint8_t deviceId, uint8_t feature);
    void SetIndex(uint8_t index);
    void SetOptions(const Bytes& options);
    // Teaches the gamepad a one-byte command that sets byte offset of its options block.
    void SetOptionCommand(uint8_t code, size_t offset);
    void SetBtnVibration(const Bytes& table);
    void SetBtnSwap(const Bytes& table);
    void SetState(const PadState& state);
    PadState State() const;
    void SetUpgrade(const UpgradeConfig& upgrade);

    // Scripted behaviour per command code.
    void SetScript(uint8_t code, const CommandScript& script);
    void ClearScripts();
    // Sends bytes unasked on the current link.
    void SendRaw(const Bytes& bytes);
    // Closes the current link now; the gamepad accepts the next connection.
    void DropLink();
    // Closes the link (this one or the next) once it has received this many more bytes.
    void DropLinkAfterReceived(size_t bytes);

    // What the host sent.
    std::vector<PadPacket> Packets() const;
    void ClearPackets();
    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForCommand(uint8_t code, size_t count, std::chrono::milliseconds timeout) const;
    Bytes Image() const;
    size_t ImagesCompleted() const;
    bool WaitForImages(size_t count, std::chrono::milliseconds timeout) const;
    // Until the image under way, or the last one, holds at least count bytes.
    bool WaitForImageBytes(size_t count, std::chrono::milliseconds timeout) const;
    // Until the gamepad has sent count agreements unasked after refusals (UpgradeConfig).
    bool WaitForUnaskedAgreements(size_t count, std::chrono::milliseconds timeout) const;

    size_t Connections() const;
    size_t RefusedConnections() const;
    bool IsConnected() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForDisconnect(std::chrono::milliseconds timeout) const;

private:
    struct Scheduled {
        Clock::time_point due;
        uint64_t seq;
        PadOutput output;
    };

    bool StartLoop(tavro::platform::CUniqueFd listener, std::string* error);
    void Loop();
    void AcceptOne(std::vector<std::string>& log);
    bool ReadLink(std::vector<std::string>& log);  // true when bytes came
    void FlushOutput(Clock::time_point now);
    void CloseLink(std::vector<std::string>& log, const char* why);
    void Schedule(std::vector<PadOutput>& outputs, Clock::time_point now);
    void Wake();
    bool WriteNameFile(std::string* error) const;
    void Emit(const std::vector<std::string>& log) const;

    std::function<void(const std::string&)> m_log;
    uint64_t m_address;
    std::string m_folder;  // empty when serving RFCOMM
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    tavro::platform::CUniqueFd m_listener;
    tavro::platform::CUniqueFd m_link;
    std::unique_ptr<tavro::platform::CWaker> m_pWake;  // from the loop's start to its end

    // Touched only by the loop thread.
    std::vector<Scheduled> m_scheduled;
    uint64_t m_seq = 0;
    Bytes m_outBuffer;
    bool m_closeWhenFlushed = false;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::string m_name;
    CPadProtocol m_protocol;
    std::vector<PadPacket> m_packets;
    std::vector<PadOutput> m_pendingOutputs;
    bool m_dropRequested = false;
    size_t m_dropAfterReceived = 0;  // 0: no drop armed
    bool m_connected = false;
    size_t m_connections = 0;
    size_t m_refused = 0;
};

}  // namespace padsim
