/*
 * Emulates the gamepad's byte protocol without touching any socket. Receive appends host bytes to
 * m_rx, cuts whole command packets with PacketLength, and answers each from the PadState in
 * Answer. It hands each answer to Emit, where a per-code CommandScript may change, hold, silence,
 * split, delay or cut it into timed PadOutput pieces. An agreed upgrade start switches Receive
 * into image mode. There bytes are collected raw until the configured size is reached or, with no
 * size, until Poll finds the idle gap has passed; then the verdict messages are queued. The owner
 * must call Poll at NextDeadline, honour ReadAllowance when reading and call ResetLink when a link
 * ends.
 */
#include "padsim/CPadProtocol.h"

#include <algorithm>

namespace padsim {

namespace {

// The layout is code, status 0, data length, then the data; data past 253 bytes is dropped. A
// battery of 3700 mV gives {code, 0, 2, 0x0E, 0x74}.
Bytes StandardFrame(uint8_t code, const Bytes& data)
{
    const size_t n = std::min<size_t>(data.size(), 253);
    Bytes frame;
    frame.reserve(3 + n);
    frame.push_back(code);
    frame.push_back(0);
    frame.push_back(static_cast<uint8_t>(n));
    frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    return frame;
}

// Builds a three-byte answer with the given status and no data.
Bytes Ack(uint8_t code, uint8_t status = 0)
{
    return {code, status, 0};
}

// Grows the block with zeros as needed, so setting offset 5 of a two-byte block leaves six bytes.
void SetOptionByte(Bytes& options, size_t offset, uint8_t value)
{
    if (options.size() <= offset)
        options.resize(offset + 1, 0);
    options[offset] = value;
}

}  // namespace

// Returns how many bytes the packet at data takes, or 0 when not all of it has arrived yet. A
// taught option command takes two bytes, but the switch below overrides that for any built-in
// code. Unknown codes take one byte.
size_t CPadProtocol::PacketLength(const uint8_t* data, size_t size) const
{
    if (size == 0)
        return 0;
    size_t need = m_state.optionCommands.count(data[0]) != 0 ? 2 : 1;
    switch (data[0]) {
    case kSetIndex:
        need = 2;
        break;
    case kVibration:
    case kSetOption:
    case kCalibration:
        need = 3;
        break;
    case kSetOption2:
        need = 4;
        break;
    case kSetBtnVibration:
    case kSetBtnSwap:
        if (size < 2)
            return 0;
        // The second byte counts the table bytes, so {code, 3, a, b, c} is five bytes long.
        need = 2 + size_t{data[1]};
        break;
    default:
        break;
    }
    return size >= need ? need : 0;
}

// p holds a whole packet as measured by PacketLength, so the indexes below are in range. Built-in
// codes are matched before taught option commands, so teaching a built-in code changes nothing
// here.
Bytes CPadProtocol::Answer(const Bytes& p)
{
    PadState& s = m_state;
    switch (p[0]) {
    case kSetIndex:
        s.index = p[1];
        return Ack(p[0]);
    case kGetVersion:
        return StandardFrame(p[0], Bytes(s.version.begin(), s.version.end()));
    case kUpgradeStart:
        return Ack(p[0], m_upgrade.startStatus);
    case kReadyCheck:
        return Ack(p[0]);
    case kVibration:
        s.vibrationLeft = p[1];
        s.vibrationRight = p[2];
        return Ack(p[0]);
    case kGetBattery:
        return StandardFrame(p[0], {static_cast<uint8_t>(s.battery >> 8), static_cast<uint8_t>(s.battery & 0xFF)});
    case kSetOption:
        SetOptionByte(s.options, kOptFunc1, p[1]);
        SetOptionByte(s.options, kOptParam1, p[2]);
        return Ack(p[0]);
    case kGetIndex:
        return StandardFrame(p[0], {s.index});
    case kGetMode:
        return StandardFrame(p[0], {s.mode});
    case kGetOptions:
        return StandardFrame(p[0], s.options);
    case kCalibration:
        s.calibrationTarget = p[1];
        s.calibrationAction = p[2];
        ++s.calibrationSteps;
        return StandardFrame(p[0], {p[1], p[2]});
    case kSetBtnVibration:
        s.btnVibration.assign(p.begin() + 2, p.end());
        return Ack(p[0]);
    case kSetBtnSwap:
        s.btnSwap.assign(p.begin() + 2, p.end());
        return Ack(p[0]);
    // Any other button number is answered with status 1 and changes nothing.
    case kSetOption2:
        // Byte 1 names the function button; only the second one is set this way.
        if (p[1] != 1)
            return Ack(p[0], 1);
        SetOptionByte(s.options, kOptFunc2, p[2]);
        SetOptionByte(s.options, kOptParam2, p[3]);
        return Ack(p[0]);
    case kGetBtnVibration:
        return StandardFrame(p[0], s.btnVibration);
    case kGetBtnSwap:
        return StandardFrame(p[0], s.btnSwap);
    case kGetDeviceId:
        return StandardFrame(p[0], {s.deviceId, s.feature});
    default:
        break;
    }
    if (const auto it = s.optionCommands.find(p[0]); it != s.optionCommands.end()) {
        SetOptionByte(s.options, it->second, p[1]);
        return Ack(p[0]);
    }
    return {};  // unknown commands go unanswered
}

// Returns true when a standard frame with status 0 went out unchanged in meaning (not silenced, not raw).
bool CPadProtocol::Emit(uint8_t code, Bytes frame, std::vector<PadOutput>& out)
{
    // The script is copied before its count is spent, so its last use still applies. A script
    // whose times is not above 0 stays until cleared.
    CommandScript script;
    const auto it = m_scripts.find(code);
    if (it != m_scripts.end()) {
        script = it->second;
        if (it->second.times > 0 && --it->second.times == 0)
            m_scripts.erase(it);
    }

    // Only a frame with a status byte can agree; raw bytes never do.
    bool agreed = frame.size() >= 3;
    if (script.raw) {
        frame = *script.raw;
        agreed = false;
    }
    // A silenced answer sends nothing, and any held bytes keep waiting.
    if (script.silent)
        return false;
    if (!script.raw && frame.size() >= 3) {
        if (script.status)
            frame[1] = *script.status;
        // Overriding the length pads the data with zeros or truncates it, and writes the new
        // length into the frame.
        if (script.length) {
            frame.resize(3 + size_t{*script.length}, 0);
            frame[2] = *script.length;
        }
        agreed = agreed && frame[1] == 0;
    }
    // An unanswered command sends nothing unless the script cuts the link. In that case held bytes
    // are still sent and the link closes.
    if (frame.empty() && !script.dropAfter)
        return false;
    // Held bytes go out ahead of the next frame that is not held, so several answers can reach the
    // host as one write.
    if (script.holdForNext) {
        m_held.insert(m_held.end(), frame.begin(), frame.end());
        return agreed;
    }

    Bytes all;
    all.swap(m_held);
    all.insert(all.end(), frame.begin(), frame.end());
    const bool close = script.dropAfter.has_value();
    // Keeps only the first dropAfter bytes, held ones included. The last piece is then marked to
    // close the link once it is sent.
    if (close && all.size() > *script.dropAfter)
        all.resize(*script.dropAfter);

    // Cuts outside the frame, and repeated cuts, are ignored. For example, splitAt {3, 0, 3} on 5
    // bytes gives [0,3) at delay and [3,5) at delay plus splitGap.
    std::vector<size_t> cuts;
    for (size_t at : script.splitAt)
        if (at > 0 && at < all.size())
            cuts.push_back(at);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(all.size());

    size_t from = 0;
    for (size_t i = 0; i < cuts.size(); ++i) {
        PadOutput piece;
        piece.delay = script.delay + script.splitGap * static_cast<int>(i);
        piece.bytes.assign(all.begin() + from, all.begin() + cuts[i]);
        piece.closeAfter = close && i + 1 == cuts.size();
        out.push_back(std::move(piece));
        from = cuts[i];
    }
    // A frame that closes the link never counts as agreement, so no image begins.
    return agreed && !close;
}

void CPadProtocol::Receive(const uint8_t* data, size_t size, Clock::time_point now, std::vector<Bytes>& packets,
                           std::vector<PadOutput>& out)
{
    m_rx.insert(m_rx.end(), data, data + size);
    size_t pos = 0;
    while (pos < m_rx.size()) {
        if (m_receivingImage) {
            // Image bytes are taken raw, limited by the bytes still missing from a known size and
            // by the stall allowance. With imageSize 100, 90 bytes held and 30 arriving, 10 bytes
            // complete the image and the other 20 are parsed as commands on the next pass.
            size_t take = m_rx.size() - pos;
            if (m_upgrade.imageSize != 0)
                take = std::min(take, m_upgrade.imageSize - m_image.size());
            if (const std::optional<size_t> allowance = ReadAllowance())
                take = std::min(take, *allowance);
            if (take == 0)
                break;  // stalled: what is left stays unread
            m_image.insert(m_image.end(), m_rx.begin() + pos, m_rx.begin() + pos + take);
            pos += take;
            m_lastImageByte = now;
            // The interjection is sent once per image, its messages spaced by verdictGap.
            if (m_upgrade.interjectAfter != 0 && !m_interjected && m_image.size() >= m_upgrade.interjectAfter) {
                m_interjected = true;
                for (size_t i = 0; i < m_upgrade.interjection.size(); ++i)
                    out.push_back({m_upgrade.verdictGap * static_cast<int>(i), m_upgrade.interjection[i], false});
            }
            // Sends one report per threshold crossed, carrying the threshold rather than the exact
            // size, capped at 0xFFFE. With a report every 100 bytes and a jump from 0 to 250
            // bytes, reports for 100 and 200 go out.
            while (m_upgrade.writeSizeEvery != 0 && m_image.size() >= m_nextWriteReport) {
                const auto size16 = static_cast<uint16_t>(std::min<size_t>(m_nextWriteReport, 0xFFFE));
                out.push_back({{}, {kUpgradeWriteSize, 2, static_cast<uint8_t>(size16 >> 8),
                                     static_cast<uint8_t>(size16 & 0xFF)}, false});
                m_nextWriteReport += m_upgrade.writeSizeEvery;
            }
            if (m_upgrade.imageSize != 0 && m_image.size() >= m_upgrade.imageSize)
                FinishImage(out);
            continue;
        }
        const size_t length = PacketLength(m_rx.data() + pos, m_rx.size() - pos);
        // An incomplete packet waits in m_rx for the next call.
        if (length == 0)
            break;
        Bytes packet(m_rx.begin() + pos, m_rx.begin() + pos + length);
        pos += length;
        Bytes frame = Answer(packet);
        const bool agreed = Emit(packet[0], std::move(frame), out);
        // Any upgrade start cancels a pending unasked agreement. Bytes after an agreed start in
        // this same chunk are then treated as image bytes.
        if (packet[0] == kUpgradeStart) {
            m_unaskedAgreementDue.reset();
            if (agreed)
                BeginImage(now);
            else if (m_upgrade.agreeAfterRefusal.count() > 0)
                m_unaskedAgreementDue = now + m_upgrade.agreeAfterRefusal;
        }
        packets.push_back(std::move(packet));
    }
    // Only consumed bytes are removed; an incomplete packet or stalled image bytes stay for later.
    m_rx.erase(m_rx.begin(), m_rx.begin() + pos);
}

// The previous image is discarded, so Image reports the one under way.
void CPadProtocol::BeginImage(Clock::time_point now)
{
    m_receivingImage = true;
    m_image.clear();
    m_lastImageByte = now;
    m_nextWriteReport = m_upgrade.writeSizeEvery;
    m_interjected = false;
}

// Verdict messages are queued at 0, verdictGap, twice verdictGap and so on after the image ends.
void CPadProtocol::FinishImage(std::vector<PadOutput>& out)
{
    m_receivingImage = false;
    ++m_imagesCompleted;
    for (size_t i = 0; i < m_upgrade.verdict.size(); ++i)
        out.push_back({m_upgrade.verdictGap * static_cast<int>(i), m_upgrade.verdict[i], false});
}

void CPadProtocol::Poll(Clock::time_point now, std::vector<PadOutput>& out)
{
    // The idle end is checked first, so an image that ended by idleness is finished before an
    // unasked agreement starts a new one.
    const auto imageEnd = ImageEndDeadline();
    if (imageEnd && now >= *imageEnd)
        FinishImage(out);
    if (m_unaskedAgreementDue && now >= *m_unaskedAgreementDue) {
        m_unaskedAgreementDue.reset();
        ++m_unaskedAgreements;
        // The unasked agreement bypasses scripts and always carries status 0.
        out.push_back({{}, Ack(kUpgradeStart), false});
        BeginImage(now);
    }
}

std::optional<Clock::time_point> CPadProtocol::ImageEndDeadline() const
{
    // A stalled gamepad's image never ends by itself.
    if (!m_receivingImage || m_upgrade.imageSize != 0 || m_image.empty() || ReadingStalled())
        return std::nullopt;
    return m_lastImageByte + m_upgrade.idleGap;
}

// Returns the earlier of the idle end and the unasked agreement, or nullopt when neither is
// pending.
std::optional<Clock::time_point> CPadProtocol::NextDeadline() const
{
    const auto imageEnd = ImageEndDeadline();
    if (!imageEnd || (m_unaskedAgreementDue && *m_unaskedAgreementDue < *imageEnd))
        return m_unaskedAgreementDue;
    return imageEnd;
}

// nullopt means no limit. With stallAfter 1000 and 600 image bytes held, 400 more may be read;
// from 1000 on, none may.
std::optional<size_t> CPadProtocol::ReadAllowance() const
{
    if (!m_receivingImage || m_upgrade.stallAfter == 0)
        return std::nullopt;
    return m_upgrade.stallAfter - std::min(m_image.size(), m_upgrade.stallAfter);
}

// Drops only link-bound state. The image bytes, the counters, the scripts and the pad state
// survive, so Image still shows an image cut off by the link.
void CPadProtocol::ResetLink()
{
    m_rx.clear();
    m_held.clear();
    m_receivingImage = false;
    m_unaskedAgreementDue.reset();
}

}  // namespace padsim
