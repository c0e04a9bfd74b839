/*
 * Runs one emulated gamepad on its own thread. Start or StartRfcomm builds a non-blocking
 * listener, then StartLoop runs Loop, which polls a wake descriptor, the listener and at most one
 * link. Loop feeds received bytes through the CPadProtocol and queues its timed outputs in
 * m_scheduled. When they are due, it moves them into m_outBuffer for non-blocking sends. Other
 * threads change protocol state, queue raw bytes or request drops under m_mutex and then wake the
 * loop. The Wait methods sleep on m_changed, which the loop notifies after each change.
 */
#include "padsim/CPadSim.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <utility>

using tavro::platform::CUniqueFd;
using tavro::platform::CWaker;

namespace padsim {

namespace {

// Formats bytes as upper-case hex pairs separated by spaces, for example "0A 1B".
std::string HexBytes(const Bytes& bytes)
{
    std::string text;
    char part[4];
    for (uint8_t b : bytes) {
        std::snprintf(part, sizeof part, text.empty() ? "%02X" : " %02X", b);
        text += part;
    }
    return text;
}

std::string ErrnoText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

// Accepts exactly six colon-separated pairs of hex digits in either case.
bool ValidAdapterText(const std::string& text)
{
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool colon = i % 3 == 2;
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace

// Only the low 48 bits of the address are kept.
CPadSim::CPadSim(std::string name, uint64_t address) : m_address(address & 0xFFFFFFFFFFFFULL), m_name(std::move(name))
{
}

CPadSim::~CPadSim()
{
    Stop();
}

std::string CPadSim::AddressText(uint64_t address)
{
    // Zero-padded to 12 digits, so 0x1122 gives "000000001122". 16 characters hold the digits and
    // the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%012llX", static_cast<unsigned long long>(address & 0xFFFFFFFFFFFFULL));
    return text;
}

// Built from m_folder as set by Start, so the result names a real file only in folder mode.
std::string CPadSim::SocketPath() const
{
    return m_folder + "/" + AddressText(m_address) + ".sock";
}

std::string CPadSim::NamePath() const
{
    return m_folder + "/" + AddressText(m_address) + ".name";
}

std::string CPadSim::Name() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_name;
}

bool CPadSim::WriteNameFile(std::string* error) const
{
    // Written aside and renamed so that a reader never sees half a name.
    const std::string temp = m_folder + "/." + AddressText(m_address) + ".name.tmp";
    {
        // The leading dot in the temporary name keeps the half-written file out of plain listings.
        // Renaming within the same folder replaces the old name file in one step.
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << Name();
        if (!file.flush()) {
            SetError(error, "cannot write " + temp);
            return false;
        }
    }
    // On failure the temporary file is removed, and any earlier name file is left as it was.
    if (std::rename(temp.c_str(), NamePath().c_str()) != 0) {
        SetError(error, ErrnoText("cannot create " + NamePath(), errno));
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool CPadSim::Start(const std::string& folder, std::string* error)
{
    if (IsRunning()) {
        SetError(error, "already running");
        return false;
    }
    // Set before the paths are built, since SocketPath and NamePath read it.
    m_folder = folder;
    const std::string path = SocketPath();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminator must fit in sun_path.
    if (path.size() >= sizeof addr.sun_path) {
        SetError(error, "socket path too long: " + path);
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // A live gamepad is left alone; the leftover of one that died is replaced.
        CUniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A successful connect means something is listening there. Otherwise the file, whatever it
        // is, is unlinked so that bind can create the socket.
        if (probe.Valid() && ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            SetError(error, "another gamepad already serves " + path);
            return false;
        }
        ::unlink(path.c_str());
    }

    CUniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener.Valid()) {
        SetError(error, ErrnoText("socket", errno));
        return false;
    }
    // bind creates the socket file, so the failures after it remove the file and a bind failure
    // does not.
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SetError(error, ErrnoText("cannot bind " + path, errno));
        return false;
    }
    if (::listen(listener.Get(), 4) != 0) {
        SetError(error, ErrnoText("listen", errno));
        ::unlink(path.c_str());
        return false;
    }
    // The name file is written only once the socket listens.
    if (!WriteNameFile(error)) {
        ::unlink(path.c_str());
        return false;
    }
    // If the thread cannot start, both files are removed, and the listener closes with StartLoop's
    // argument.
    if (!StartLoop(std::move(listener), error)) {
        ::unlink(NamePath().c_str());
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool CPadSim::StartRfcomm(uint8_t channel, const std::string& adapter, std::string* error)
{
    if (IsRunning()) {
        SetError(error, "already running");
        return false;
    }
    // RFCOMM channels run from 1 to 30.
    if (channel < 1 || channel > 30) {
        SetError(error, "RFCOMM channel must be 1 to 30");
        return false;
    }
    sockaddr_rc addr{};
    addr.rc_family = AF_BLUETOOTH;
    addr.rc_channel = channel;
    // The text is checked first so that str2ba only ever sees a well-formed address.
    if (!adapter.empty()) {
        if (!ValidAdapterText(adapter)) {
            SetError(error, "adapter address must look like 00:11:22:33:44:55: " + adapter);
            return false;
        }
        str2ba(adapter.c_str(), &addr.rc_bdaddr);
    }
    CUniqueFd listener(::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM));
    if (!listener.Valid()) {
        // errno is saved before the strings are built, since building them may change it.
        const int e = errno;
        std::string text = ErrnoText("cannot create an RFCOMM socket", e);
        if (e == EAFNOSUPPORT || e == EPROTONOSUPPORT)
            text += " (this kernel has no Bluetooth RFCOMM support)";
        SetError(error, text);
        return false;
    }
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        std::string text = ErrnoText("cannot bind RFCOMM channel " + std::to_string(channel), e);
        if (e == EADDRNOTAVAIL)
            text += " (no such Bluetooth adapter)";
        SetError(error, text);
        return false;
    }
    // A backlog of one; the loop serves one host at a time in any case.
    if (::listen(listener.Get(), 1) != 0) {
        SetError(error, ErrnoText("listen", errno));
        return false;
    }
    // Cleared so that Stop and SetName handle no files in RFCOMM mode.
    m_folder.clear();
    return StartLoop(std::move(listener), error);
}

bool CPadSim::StartLoop(CUniqueFd listener, std::string* error)
{
    // The waker is made before the thread, so Wake finds it for the whole run. On failure, the
    // listener closes with the argument.
    m_pWake = std::make_unique<CWaker>();
    if (!m_pWake->Valid()) {
        SetError(error, ErrnoText("eventfd", errno));
        return false;
    }
    m_listener = std::move(listener);
    // Reset so that a pad stopped earlier can start again.
    m_stop = false;
    m_thread = std::thread(&CPadSim::Loop, this);
    return true;
}

// Does nothing when no thread runs, which lets the destructor call it unconditionally.
void CPadSim::Stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    // The wake makes a blocked poll return so the loop sees m_stop.
    Wake();
    // The loop closes the link on its way out. The listener and waker are released only after the
    // join, because the loop uses them.
    m_thread.join();
    m_listener.Reset();
    m_pWake.reset();
    if (!m_folder.empty()) {
        ::unlink(NamePath().c_str());
        ::unlink(SocketPath().c_str());
    }
}

void CPadSim::Wake()
{
    // Outside a running loop there is no waker, so the call does nothing.
    if (m_pWake)
        m_pWake->Signal();
}

// Runs on the loop thread and reads m_log without a lock, which is why m_log must be set before
// Start.
void CPadSim::Emit(const std::vector<std::string>& log) const
{
    if (!m_log)
        return;
    for (const auto& line : log)
        m_log(AddressText(m_address) + " " + line);
}

// Each output is due at now plus its delay. seq keeps outputs with the same due time in the order
// given, since std::sort is not stable. For example, verdict pieces with delays of 0 and 50 ms
// land at now and at now + 50 ms.
void CPadSim::Schedule(std::vector<PadOutput>& outputs, Clock::time_point now)
{
    for (auto& output : outputs) {
        const auto due = now + output.delay;
        m_scheduled.push_back({due, m_seq++, std::move(output)});
    }
    outputs.clear();
    std::sort(m_scheduled.begin(), m_scheduled.end(), [](const Scheduled& a, const Scheduled& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
}

void CPadSim::Loop()
{
    while (!m_stop) {
        std::vector<std::string> log;
        std::optional<Clock::time_point> next;
        bool reading = true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            next = m_protocol.NextDeadline();
            reading = !m_protocol.ReadingStalled();
        }
        // The poll timeout is set by the earlier of the protocol's deadline and the first
        // scheduled output.
        if (!m_scheduled.empty() && (!next || m_scheduled.front().due < *next))
            next = m_scheduled.front().due;
        int timeout = -1;
        if (next) {
            // Rounded up so that poll does not return just before the deadline and loop again with
            // nothing to do. It is clamped to 0 to 60 s, and -1 waits without limit when nothing
            // is due.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
        }

        // A stalled gamepad leaves the host's bytes unread, so that the host's sends back up.
        pollfd fds[3] = {{m_pWake->Fd(), POLLIN, 0},
                         {m_listener.Get(), POLLIN, 0},
                         {m_link.Get(), static_cast<short>(reading ? POLLIN : 0), 0}};
        // POLLOUT is asked for only while unsent bytes remain.
        if (!m_outBuffer.empty())
            fds[2].events |= POLLOUT;
        // Without a link, only the wake and listener descriptors are polled.
        const nfds_t count = m_link.Valid() ? 3 : 2;
        // A poll failure other than an interruption ends the loop.
        if (::poll(fds, count, timeout) < 0 && errno != EINTR)
            break;
        // Drained so that a past wake does not keep poll returning.
        if (fds[0].revents & POLLIN)
            m_pWake->Drain();
        // The link first: a host that closed and connects again must find the old link gone.
        if (count == 3 && reading && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)))
            ReadLink(log);
        else if (count == 3 && (fds[2].revents & (POLLHUP | POLLERR)))
            CloseLink(log, "closed by the host");
        // At most one connection is accepted per pass.
        if (fds[1].revents & POLLIN)
            AcceptOne(log);

        const auto now = Clock::now();
        std::vector<PadOutput> outputs;
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The count is compared around Poll so that an image ended by idleness is logged.
            const size_t images = m_protocol.ImagesCompleted();
            m_protocol.Poll(now, outputs);
            if (m_protocol.ImagesCompleted() != images)
                log.push_back("image complete: " + std::to_string(m_protocol.Image().size()) + " bytes");
            // Raw bytes from SendRaw join the protocol's outputs and are due at once.
            outputs.insert(outputs.end(), m_pendingOutputs.begin(), m_pendingOutputs.end());
            m_pendingOutputs.clear();
            // The drop request is taken even without a link, so a DropLink made while no host is
            // connected has no later effect.
            drop = std::exchange(m_dropRequested, false);
        }
        // Waiters recheck their conditions, since Poll may have counted images or agreements.
        m_changed.notify_all();
        // Without a link, the outputs from Poll and SendRaw are discarded.
        if (m_link.Valid()) {
            Schedule(outputs, now);
            // A drop closes the link without flushing. Otherwise FlushOutput runs on every pass,
            // not only on POLLOUT, so due outputs go out on time.
            if (drop)
                CloseLink(log, "dropped");
            else
                FlushOutput(Clock::now());
        }
        // Clears anything left for a link that is gone, including one that CloseLink ended above.
        if (!m_link.Valid()) {
            m_scheduled.clear();
            m_outBuffer.clear();
        }
        Emit(log);
    }
    std::vector<std::string> log;
    // The link is closed and logged as stopped before the thread ends.
    if (m_link.Valid())
        CloseLink(log, "stopped");
    Emit(log);
}

void CPadSim::AcceptOne(std::vector<std::string>& log)
{
    // A failed accept leaves the listener as it was.
    CUniqueFd fd(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid())
        return;
    // The old link may hold data ahead of its end; read it all before judging it alive.
    while (m_link.Valid() && ReadLink(log)) {
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stalled old link is not drained and stays, so the newcomer is refused. The refused
    // descriptor closes when fd leaves scope.
    if (m_link.Valid()) {
        // One host at a time: a second one is closed at once rather than left hanging.
        ++m_refused;
        log.push_back("refused a second connection");
    } else {
        m_link = std::move(fd);
        m_connected = true;
        ++m_connections;
        log.push_back("connected");
    }
    // Wakes WaitForConnections and WaitForDisconnect callers.
    m_changed.notify_all();
}

bool CPadSim::ReadLink(std::vector<std::string>& log)
{
    uint8_t buffer[4096];
    // Reads at most 4096 bytes per call, and no more than the stall allowance.
    size_t limit = sizeof buffer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (const std::optional<size_t> allowance = m_protocol.ReadAllowance())
            limit = std::min(limit, *allowance);
    }
    if (limit == 0)
        return false;  // stalled: nothing is read, the link stays
    const ssize_t n = ::recv(m_link.Get(), buffer, limit, MSG_DONTWAIT);
    // A return of 0 from recv means the host closed its end.
    if (n == 0) {
        CloseLink(log, "closed by the host");
        return false;
    }
    // EAGAIN, EWOULDBLOCK and EINTR keep the link; any other error closes it.
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            CloseLink(log, std::strerror(errno));
        return false;
    }
    const auto now = Clock::now();
    std::vector<Bytes> packets;
    std::vector<PadOutput> outputs;
    bool drop = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t take = static_cast<size_t>(n);
        // With a count armed, only that many bytes reach the protocol and the rest of this read is
        // discarded. Armed at 10 with 16 bytes read, 10 are fed, the count reaches 0 and the link
        // closes.
        if (m_dropAfterReceived != 0) {
            take = std::min(take, m_dropAfterReceived);
            m_dropAfterReceived -= take;
            drop = m_dropAfterReceived == 0;
        }
        const size_t images = m_protocol.ImagesCompleted();
        const bool wasReceivingImage = m_protocol.ReceivingImage();
        m_protocol.Receive(buffer, take, now, packets, outputs);
        for (auto& packet : packets)
            m_packets.push_back({packet, now});
        // Logs the switch into image mode, including one caused by an agreed upgrade start in this
        // chunk.
        if (!wasReceivingImage && m_protocol.ReceivingImage())
            log.push_back("receiving a firmware image");
        if (m_protocol.ImagesCompleted() != images)
            log.push_back("image complete: " + std::to_string(m_protocol.Image().size()) + " bytes");
    }
    m_changed.notify_all();
    for (const auto& packet : packets)
        log.push_back("rx " + HexBytes(packet));
    // Closing before Schedule discards the answers to these bytes.
    if (drop) {
        CloseLink(log, "dropped after the bytes asked for");
        return false;
    }
    Schedule(outputs, now);
    return true;
}

void CPadSim::FlushOutput(Clock::time_point now)
{
    // Moves due outputs into the buffer in due order. It stops after one marked closeAfter, so
    // nothing scheduled after it is written before the close.
    while (!m_closeWhenFlushed && !m_scheduled.empty() && m_scheduled.front().due <= now) {
        PadOutput& output = m_scheduled.front().output;
        m_outBuffer.insert(m_outBuffer.end(), output.bytes.begin(), output.bytes.end());
        m_closeWhenFlushed = output.closeAfter;
        m_scheduled.erase(m_scheduled.begin());
    }
    std::vector<std::string> log;
    while (!m_outBuffer.empty()) {
        // A partial send removes only what was sent; the rest waits for POLLOUT. MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        const ssize_t n = ::send(m_link.Get(), m_outBuffer.data(), m_outBuffer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return;
            // This method has no caller's log to fill, so it emits its own lines.
            CloseLink(log, std::strerror(errno));
            Emit(log);
            return;
        }
        m_outBuffer.erase(m_outBuffer.begin(), m_outBuffer.begin() + n);
    }
    // The link closes only after the whole buffer has been sent.
    if (m_closeWhenFlushed) {
        CloseLink(log, "dropped by script");
        Emit(log);
    }
}

void CPadSim::CloseLink(std::vector<std::string>& log, const char* why)
{
    // Loop-only state is reset without the lock, shared state under it. Pending SendRaw bytes and
    // a drop request end with the link, but a count armed by DropLinkAfterReceived carries over to
    // the next link.
    m_link.Reset();
    m_scheduled.clear();
    m_outBuffer.clear();
    m_closeWhenFlushed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_protocol.ResetLink();
        m_connected = false;
        m_dropRequested = false;
        m_pendingOutputs.clear();
    }
    m_changed.notify_all();
    log.push_back(std::string("disconnected (") + why + ")");
}

// ---- state ----

void CPadSim::SetName(const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = name;
    }
    // In folder mode the name file is rewritten at once, and a write failure is ignored.
    if (IsRunning() && !m_folder.empty())
        WriteNameFile(nullptr);
}

bool CPadSim::SetAddress(uint64_t address)
{
    // Refused while running, since the socket and name paths are derived from the address.
    if (IsRunning())
        return false;
    m_address = address & 0xFFFFFFFFFFFFULL;
    return true;
}

void CPadSim::SetVersion(const std::string& version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // State is changed under m_mutex because the loop reads it while answering. A change takes
    // effect with the next packet.
    m_protocol.State().version = version;
}

void CPadSim::SetBattery(uint16_t millivolts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().battery = millivolts;
}

void CPadSim::SetMode(uint8_t mode)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().mode = mode;
}

void CPadSim::SetModel(uint8_t deviceId, uint8_t feature)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().deviceId = deviceId;
    m_protocol.State().feature = feature;
}

void CPadSim::SetIndex(uint8_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().index = index;
}

void CPadSim::SetOptions(const Bytes& options)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().options = options;
}

void CPadSim::SetOptionCommand(uint8_t code, size_t offset)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().optionCommands[code] = offset;
}

void CPadSim::SetBtnVibration(const Bytes& table)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().btnVibration = table;
}

void CPadSim::SetBtnSwap(const Bytes& table)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.State().btnSwap = table;
}

void CPadSim::SetState(const PadState& state)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces every field, taught option commands and tables included.
    m_protocol.State() = state;
}

PadState CPadSim::State() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocol.State();
}

void CPadSim::SetUpgrade(const UpgradeConfig& upgrade)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Applies at once, even to an image under way.
    m_protocol.Upgrade() = upgrade;
}

void CPadSim::SetScript(uint8_t code, const CommandScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.SetScript(code, script);
}

void CPadSim::ClearScripts()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.ClearScripts();
}

void CPadSim::SendRaw(const Bytes& bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Queued with no delay and sent on the loop's next pass. If there is no link at that
        // moment, the bytes are discarded.
        m_pendingOutputs.push_back({{}, bytes, false});
    }
    Wake();
}

void CPadSim::DropLink()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Acted on by the loop's next pass. If there is no link at that moment, the request is
        // discarded.
        m_dropRequested = true;
    }
    Wake();
}

void CPadSim::DropLinkAfterReceived(size_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Replaces any earlier count. A count of 0 disarms counting and asks for an immediate drop
        // instead.
        m_dropAfterReceived = bytes;
        m_dropRequested = m_dropRequested || bytes == 0;
    }
    Wake();
}

// ---- records ----

std::vector<PadPacket> CPadSim::Packets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so the caller may read it while the loop keeps recording.
    return m_packets;
}

void CPadSim::ClearPackets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // No notification is sent, since clearing cannot make any wait condition true.
    m_packets.clear();
}

bool CPadSim::WaitForPackets(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts the packets recorded since the last ClearPackets, and returns the condition's value
    // when the timeout ends.
    return m_changed.wait_for(lock, timeout, [&] { return m_packets.size() >= count; });
}

bool CPadSim::WaitForCommand(uint8_t code, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        // Every recorded packet has at least one byte, since PacketLength cuts no empty packets.
        return static_cast<size_t>(std::count_if(m_packets.begin(), m_packets.end(), [&](const PadPacket& p) {
                   return p.bytes[0] == code;
               })) >= count;
    });
}

Bytes CPadSim::Image() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns the image under way or the last one completed. The bytes of an image cut off by a
    // closed link remain.
    return m_protocol.Image();
}

size_t CPadSim::ImagesCompleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocol.ImagesCompleted();
}

bool CPadSim::WaitForImages(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_protocol.ImagesCompleted() >= count; });
}

bool CPadSim::WaitForImageBytes(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // BeginImage clears the image, so the previous image can satisfy this until a new one starts.
    return m_changed.wait_for(lock, timeout, [&] { return m_protocol.Image().size() >= count; });
}

bool CPadSim::WaitForUnaskedAgreements(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_protocol.UnaskedAgreements() >= count; });
}

size_t CPadSim::Connections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counts every accepted link since construction; it is never reset.
    return m_connections;
}

size_t CPadSim::RefusedConnections() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refused;
}

bool CPadSim::IsConnected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connected;
}

bool CPadSim::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_connections >= count; });
}

bool CPadSim::WaitForDisconnect(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns at once when no host is connected, including before any connection.
    return m_changed.wait_for(lock, timeout, [&] { return !m_connected; });
}

}  // namespace padsim
