#pragma once
// The gamepad's side of its RFCOMM byte protocol, without any I/O: host packets in, answer frames out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace padsim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// Host to gamepad packets.
constexpr uint8_t kSetIndex = 0x83;
constexpr uint8_t kGetVersion = 0x84;
constexpr uint8_t kUpgradeStart = 0x8D;
constexpr uint8_t kReadyCheck = 0x8F;
constexpr uint8_t kVibration = 0x91;
constexpr uint8_t kGetBattery = 0x93;
constexpr uint8_t kSetOption = 0x9C;
constexpr uint8_t kGetIndex = 0x9E;
constexpr uint8_t kGetMode = 0x9F;
constexpr uint8_t kSetSleepGuardTime = 0xA1;
constexpr uint8_t kGetOptions = 0xA2;
constexpr uint8_t kSetLedBrightness = 0xA3;
constexpr uint8_t kCalibration = 0xAB;
constexpr uint8_t kSetBtnVibration = 0xAD;
constexpr uint8_t kSetBtnSwap = 0xAF;
constexpr uint8_t kSetOption2 = 0xB1;
constexpr uint8_t kGetBtnVibration = 0xB2;
constexpr uint8_t kGetBtnSwap = 0xB3;
constexpr uint8_t kGetDeviceId = 0xFF;

// Gamepad to host messages of the firmware transfer.
constexpr uint8_t kPartitionVerifyFail = 0x94;
constexpr uint8_t kUpgradeSuccess = 0x95;
constexpr uint8_t kUpgradeWriteSize = 0x96;
constexpr uint8_t kUpgradeEndTag = 0x97;
constexpr uint8_t kErrorHeader = 0x98;

constexpr uint8_t kModeAndroid = 1;
constexpr uint8_t kModeWindows = 2;

// Offsets inside the options block.
constexpr size_t kOptPowerOff = 0;
constexpr size_t kOptFunc1 = 1;
constexpr size_t kOptParam1 = 2;
constexpr size_t kOptFunc2 = 3;
constexpr size_t kOptParam2 = 4;
constexpr size_t kOptLed = 5;

// What the gamepad keeps and reports.
struct PadState {
    std::string version = "190010";  // decimal digits, sent as they stand
    uint16_t battery = 4000;         // millivolts; above 5000 means charging
    uint8_t index = 0;               // slot reported to the index query
    uint8_t mode = kModeWindows;
    uint8_t deviceId = 2;
    uint8_t feature = 0;
    Bytes options{10, 0, 0, 0, 0, 15};
    // One-byte commands that set a byte of the options block: command code -> offset. A setting
    // the gamepad learns later is one more pair here (key "optcmd" of --pad).
    std::map<uint8_t, size_t> optionCommands{{kSetSleepGuardTime, kOptPowerOff}, {kSetLedBrightness, kOptLed}};
    Bytes btnVibration = Bytes(8, 0);
    Bytes btnSwap{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t vibrationLeft = 0;
    uint8_t vibrationRight = 0;
    uint8_t calibrationTarget = 0;  // last calibration step acknowledged
    uint8_t calibrationAction = 0;
    size_t calibrationSteps = 0;
};

// How the gamepad takes a firmware image after it agreed to 0x8D.
struct UpgradeConfig {
    // Image length; 0 ends the image when its bytes stop for idleGap.
    size_t imageSize = 0;
    std::chrono::milliseconds idleGap{500};
    // Sent one by one, verdictGap apart, when the image is complete.
    std::vector<Bytes> verdict{{kUpgradeEndTag}, {kUpgradeSuccess}};
    std::chrono::milliseconds verdictGap{20};
    // A write-size frame each time this many more image bytes arrived; 0 sends none.
    size_t writeSizeEvery = 0;
    // The gamepad stops reading once this many bytes of an image came, and keeps its link open:
    // a hung firmware or a stalled radio. 0 reads every image to its end.
    size_t stallAfter = 0;
    // Sent one by one, verdictGap apart, once this many bytes of an image came, while the gamepad
    // reads on: a gamepad that finds the image's header bad midway, or that says more after it.
    // 0 sends nothing.
    size_t interjectAfter = 0;
    std::vector<Bytes> interjection;
    // The status the gamepad answers a start with; not 0 refuses it.
    uint8_t startStatus = 0;
    // After it refused a start, the gamepad agrees unasked (8D 00 00) this much later and takes
    // an image. 0: it does not.
    std::chrono::milliseconds agreeAfterRefusal{0};
};

// Changes what goes on the wire for one command code; the gamepad's state is updated all the same.
struct CommandScript {
    int times = -1;  // packets it applies to; -1 for ever
    bool silent = false;
    std::chrono::milliseconds delay{0};
    std::optional<uint8_t> status;  // standard frames only
    std::optional<uint8_t> length;  // announced n; the data is cut or zero-padded to it
    std::optional<Bytes> raw;       // sent instead of the answer
    std::vector<size_t> splitAt;    // offsets where the answer is cut; pieces go splitGap apart
    std::chrono::milliseconds splitGap{30};
    bool holdForNext = false;        // sent in one write with the next answer
    std::optional<size_t> dropAfter; // the link is closed after this many answer bytes
};

struct PadOutput {
    std::chrono::milliseconds delay{0};
    Bytes bytes;
    bool closeAfter = false;
};

class CPadProtocol {
public:
    // Length of the host packet at the front of data, 0 while it is incomplete.
    size_t PacketLength(const uint8_t* data, size_t size) const;

    // Takes bytes from the host; completed packets go to packets, answers to out.
    void Receive(const uint8_t* data, size_t size, Clock::time_point now, std::vector<Bytes>& packets,
                 std::vector<PadOutput>& out);
    // Ends an image whose bytes stopped coming.
    void Poll(Clock::time_point now, std::vector<PadOutput>& out);
    std::optional<Clock::time_point> NextDeadline() const;
    // Bytes the gamepad still reads before it stalls; nullopt while nothing limits it.
    std::optional<size_t> ReadAllowance() const;
    bool ReadingStalled() const
    {
        const std::optional<size_t> allowance = ReadAllowance();
        return allowance && *allowance == 0;
    }
    // Forgets everything tied to the link that just ended.
    void ResetLink();

    PadState& State() { return m_state; }
    const PadState& State() const { return m_state; }
    UpgradeConfig& Upgrade() { return m_upgrade; }
    void SetScript(uint8_t code, const CommandScript& script) { m_scripts[code] = script; }
    void ClearScripts() { m_scripts.clear(); }

    bool ReceivingImage() const { return m_receivingImage; }
    const Bytes& Image() const { return m_image; }
    size_t ImagesCompleted() const { return m_imagesCompleted; }
    // Agreements the gamepad sent unasked after a refusal.
    size_t UnaskedAgreements() const { return m_unaskedAgreements; }

private:
    Bytes Answer(const Bytes& packet);
    bool Emit(uint8_t code, Bytes frame, std::vector<PadOutput>& out);
    std::optional<Clock::time_point> ImageEndDeadline() const;
    void BeginImage(Clock::time_point now);
    void FinishImage(std::vector<PadOutput>& out);

    PadState m_state;
    UpgradeConfig m_upgrade;
    std::map<uint8_t, CommandScript> m_scripts;
    Bytes m_rx;
    Bytes m_held;
    bool m_receivingImage = false;
    Clock::time_point m_lastImageByte{};
    size_t m_nextWriteReport = 0;
    bool m_interjected = false;
    Bytes m_image;
    size_t m_imagesCompleted = 0;
    std::optional<Clock::time_point> m_unaskedAgreementDue;
    size_t m_unaskedAgreements = 0;
};

}  // namespace padsim
