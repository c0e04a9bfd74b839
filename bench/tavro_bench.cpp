// Figures of the gamepad core against emulated gamepads: idle cost, command latency, firmware
// transfer rate, discovery time, and the program's start-up time and memory. Prints one table.
#include "CEventLog.h"
#include "CFigureTable.h"
#include "CProgramRun.h"
#include "CTempFolder.h"
#include "UniqueFd.h"

#include "XQK_Gamepad_ctl.h"
#include "padsim/CPadSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using tavro::platform::CUniqueFd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Verdict = CFigureTable::Verdict;

namespace {

// The pacing the protocol fixes.
constexpr double kManagerTickMs = 10.0;
// These constants feed the bounds. The latency bound is 10 + 20 = 30 ms, and the transfer pacing
// is 512 B per 70 ms, about 7314 B/s.
constexpr double kWorkerTurnMs = 20.0;
constexpr double kChunkPauseMs = 50.0;
constexpr size_t kChunkBytes = 512;
// Discovery's bound is 1000 + 60 = 1060 ms.
constexpr double kConnectAnswerMs = 1000.0;  // the discovery waits this long for its candidates
constexpr double kIdleBoundPercent = 0.3;
// A transfer this close to the pacing wastes nothing worth having.
constexpr double kTransferRatioBound = 0.95;
// Scheduling slack allowed on top of the discovery's fixed wait.
constexpr double kDiscoverySlackMs = 60.0;
// The program asked to end while its update check stalls: its own shutdown, not the check's time-outs
// (15 s to connect, 30 s to answer).
constexpr double kStalledCloseBoundMs = 1000.0;

constexpr int kPads = MAX_GAMEPADS;
// Set to "1" in the program's environment by ProgramEnvironment.
constexpr const char* kSlotNoteEnv = "TAVRO_SLOT_NOTES";

// Defaults for a full run. Without TAVRO_UTILITY_PATH at build time the utility path is empty, and
// the program rows become "program not found" unless --no-program is given.
struct Options {
    int iIdleSeconds = 30;
    int iCommands = 200;
    size_t uiImageBytes = 256 * 1024;
    std::string strUtility =
#ifdef TAVRO_UTILITY_PATH
        TAVRO_UTILITY_PATH;
#else
        "";
#endif
    bool bProgram = true;
    bool bThreads = false;
};

void Usage()
{
    std::cerr << "usage: tavro_bench [--quick] [--idle-seconds N] [--commands N] [--image-kib N]\n"
                 "                   [--utility PATH | --no-program] [--threads]\n";
}

// Arguments apply in order, so later ones override earlier ones: "--quick --commands 50" runs 50
// commands, the reverse order runs 20. Anything unknown, or a number that fails next, returns
// false and main prints the usage.
bool ParseOptions(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the following argument and accepts only a whole positive decimal: "0", "5x" or
        // a missing value all fail.
        auto next = [&](long& value) {
            if (i + 1 >= argc)
                return false;
            char* end = nullptr;
            value = std::strtol(argv[++i], &end, 10);
            return end != nullptr && *end == '\0' && value > 0;
        };
        long value = 0;
        if (arg == "--quick") {
            opt.iIdleSeconds = 2;
            opt.iCommands = 20;
            opt.uiImageBytes = 16 * 1024;
        } else if (arg == "--idle-seconds" && next(value)) {
            opt.iIdleSeconds = static_cast<int>(value);
        } else if (arg == "--commands" && next(value)) {
            opt.iCommands = static_cast<int>(value);
        } else if (arg == "--image-kib" && next(value)) {
            // The option is given in KiB, so 64 becomes 65536 bytes.
            opt.uiImageBytes = static_cast<size_t>(value) * 1024;
        } else if (arg == "--utility" && i + 1 < argc) {
            opt.strUtility = argv[++i];
        } else if (arg == "--no-program") {
            opt.bProgram = false;
        } else if (arg == "--threads") {
            opt.bThreads = true;
        } else {
            return false;
        }
    }
    return true;
}

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// User plus system CPU time of the whole process, every thread included, in seconds.
double CpuSeconds()
{
    rusage stUsage{};
    ::getrusage(RUSAGE_SELF, &stUsage);
    auto seconds = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
    return seconds(stUsage.ru_utime) + seconds(stUsage.ru_stime);
}

// CPU ticks of each thread of this process, by thread name.
std::vector<std::pair<std::string, long>> ThreadTicks()
{
    std::vector<std::pair<std::string, long>> out;
    DIR* pDir = ::opendir("/proc/self/task");
    if (pDir == nullptr)
        return out;
    while (dirent* pEntry = ::readdir(pDir)) {
        // Skips the "." and ".." entries.
        if (pEntry->d_name[0] == '.')
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + pEntry->d_name + "/stat");
        std::string strStat((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t uiOpen = strStat.find('(');
        // rfind finds the last ')', because a thread name may itself hold ')' or spaces. uiClose +
        // 2 then skips ") " to the state field.
        size_t uiClose = strStat.rfind(')');
        if (uiOpen == std::string::npos || uiClose == std::string::npos)
            continue;
        std::istringstream rest(strStat.substr(uiClose + 2));
        std::string strField;
        long lUser = 0;
        long lSystem = 0;
        // Fields after the name: state is the 3rd of the line, utime the 14th, stime the 15th.
        for (int iField = 3; iField <= 15 && rest >> strField; ++iField) {
            if (iField == 14)
                lUser = std::atol(strField.c_str());
            if (iField == 15)
                lSystem = std::atol(strField.c_str());
        }
        // Keyed "name/tid", so threads sharing a name stay apart. The value is in clock ticks.
        out.emplace_back(strStat.substr(uiOpen + 1, uiClose - uiOpen - 1) + "/" + pEntry->d_name, lUser + lSystem);
    }
    ::closedir(pDir);
    return out;
}

// Nearest rank: with 200 values and 0.99, the rank is 198 and the value is element 197 of the
// sorted copy. The clamp keeps small fractions at the first element. The vector must not be empty,
// and MeasureLatency calls this only with at least one latency.
double Percentile(std::vector<double> values, double dFraction)
{
    std::sort(values.begin(), values.end());
    size_t uiRank = static_cast<size_t>(std::ceil(dFraction * values.size()));
    return values[std::clamp<size_t>(uiRank, 1, values.size()) - 1];
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    // An even count averages the two middle values: {1, 2, 3, 4} gives 2.5.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string PadName(int i)
{
    // PadName(0) is "TAVRO R7 01" and PadName(3) is "TAVRO R7 04".
    return "TAVRO R7 0" + std::to_string(i + 1);
}

// Four emulated gamepads serving one simulation folder.
bool StartPads(const std::string& strFolder, uint64_t ullFirstAddress,
               std::vector<std::unique_ptr<padsim::CPadSim>>& pads, std::string& strError)
{
    for (int i = 0; i < kPads; ++i) {
        // Addresses are consecutive from ullFirstAddress. On a failure, the pads already started
        // stay in the caller's vector.
        auto pad = std::make_unique<padsim::CPadSim>(PadName(i), ullFirstAddress + static_cast<uint64_t>(i));
        if (!pad->Start(strFolder, &strError))
            return false;
        pads.push_back(std::move(pad));
    }
    return true;
}

std::vector<uint8_t> MakeImage(size_t uiBytes)
{
    // The fixed seed makes every run produce the same image bytes.
    std::mt19937 rng(0x7A1B);
    std::vector<uint8_t> image(uiBytes);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(rng());
    return image;
}

// ---------------------------------------------------------------- library phases

struct LibraryRun {
    // References to the run's shared pieces. bConnected is set only by MeasureDiscovery, and every
    // later phase checks it before measuring.
    const Options& opt;
    CFigureTable& table;
    std::vector<std::unique_ptr<padsim::CPadSim>>& pads;
    const CTempFolder& temp;
    bool bConnected = false;
};

void MeasureDiscovery(LibraryRun& run)
{
    const std::string strFigure = "discovery of 4 gamepads (SPP_DiscoverTAVRO to last connected)";
    const double dBoundMs = kConnectAnswerMs + kDiscoverySlackMs;
    const std::string strBound =
        "<= " + CFigureTable::Fixed(dBoundMs, 0) + " ms (1 s answer wait + " + CFigureTable::Fixed(kDiscoverySlackMs, 0) + " ms)";
    // Cleared so that only events from this discovery count.
    CEventLog::Get().Clear();
    const Clock::time_point start = Clock::now();
    SPP_DiscoverTAVRO();
    // The latest connection time, recomputed on every predicate call. Taking the maximum keeps it
    // stable across calls.
    Clock::time_point last{};
    bool bAll = CEventLog::Get().WaitUntil(
        [&](const std::vector<CEventLog::Event>& events) {
            std::set<int> slots;
            for (const auto& e : events) {
                // Only value 0 counts as a connection. The set counts a slot reported twice only
                // once.
                if (e.ucEvent == SPP_EVENT_CONNECTED && e.iValue == 0) {
                    slots.insert(e.ucSlot);
                    last = std::max(last, e.time);
                }
            }
            return slots.size() == kPads;
        },
        20s);
    if (!bAll) {
        run.table.AddMissing(strFigure, strBound, "not all 4 gamepads connected");
        return;
    }
    run.bConnected = true;
    // Measured from just before the call to the last of the four connection events.
    const double dMs = Ms(last - start);
    run.table.Add(strFigure, CFigureTable::Fixed(dMs, 0) + " ms", strBound, CFigureTable::Judge(dMs <= dBoundMs));
}

// CPU share of one core that the whole process used while it slept for the given time.
double IdlePercent(int iSeconds, bool bThreads)
{
    // Per-thread ticks are sampled only when --threads asks for the breakdown.
    const auto ticksBefore = bThreads ? ThreadTicks() : decltype(ThreadTicks()){};
    const double dCpuBefore = CpuSeconds();
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
    const double dWall = std::chrono::duration<double>(Clock::now() - start).count();
    // For example, 0.03 s of CPU over 30 s of wall time is 0.1 %.
    const double dPercent = (CpuSeconds() - dCpuBefore) / dWall * 100.0;
    if (bThreads) {
        const long lHz = ::sysconf(_SC_CLK_TCK);
        for (const auto& after : ThreadTicks()) {
            long lBefore = 0;
            for (const auto& before : ticksBefore)
                if (before.first == after.first)
                    lBefore = before.second;
            // Ticks over ticks per second over wall time: 3 ticks at 100 Hz over 30 s is 0.1 %. A
            // thread absent from the first sample counts from 0.
            std::cerr << "  thread " << after.first << ": "
                      << CFigureTable::Fixed((after.second - lBefore) * 100.0 / lHz / dWall, 3) << " %\n";
        }
    }
    return dPercent;
}

void MeasureIdle(LibraryRun& run)
{
    const std::string strFigure =
        "idle CPU, 4 gamepads connected (user+sys over " + std::to_string(run.opt.iIdleSeconds) + " s)";
    const std::string strTraced = "idle CPU, as above with the library trace on";
    const std::string strBound = "<= " + CFigureTable::Fixed(kIdleBoundPercent, 1) + " % of one core";
    if (!run.bConnected) {
        run.table.AddMissing(strFigure, strBound, "no gamepads");
        run.table.AddMissing(strTraced, strBound, "no gamepads");
        return;
    }
    // The initial queries and their answers are over well within this.
    std::this_thread::sleep_for(1s);
    double dPercent = IdlePercent(run.opt.iIdleSeconds, run.opt.bThreads);
    run.table.Add(strFigure, CFigureTable::Fixed(dPercent, 3) + " % of one core", strBound,
                  CFigureTable::Judge(dPercent <= kIdleBoundPercent));

    // What a user who turned the trace on pays: its writer thread joins the idle process.
    SPP_SetTraceInterface(false, run.temp.Path().c_str(), "Trace", "bench");
    dPercent = IdlePercent(run.opt.iIdleSeconds, run.opt.bThreads);
    run.table.Add(strTraced, CFigureTable::Fixed(dPercent, 3) + " % of one core", strBound,
                  CFigureTable::Judge(dPercent <= kIdleBoundPercent));
}

void MeasureLatency(LibraryRun& run)
{
    const std::string strMedian =
        "command latency, median of " + std::to_string(run.opt.iCommands) + " (SPP_AddVibrationCmd to bytes at gamepad)";
    const std::string strP99 = "command latency, 99th percentile";
    const double dBoundMs = kManagerTickMs + kWorkerTurnMs;
    const std::string strBound = "<= " + CFigureTable::Fixed(dBoundMs, 0) + " ms (10 ms tick + 20 ms turn)";
    if (!run.bConnected) {
        run.table.AddMissing(strMedian, strBound, "no gamepads");
        run.table.AddMissing(strP99, strBound, "no gamepads");
        return;
    }
    // The fixed seed makes the gaps, and so the runs, repeatable.
    std::mt19937 rng(0x5EED);
    // Random gaps keep the calls from locking onto the manager's and the workers' turns.
    std::uniform_int_distribution<int> gapUs(0, 25000);
    std::vector<double> latencies;
    std::string strFault;
    for (int i = 0; i < run.opt.iCommands && strFault.empty(); ++i) {
        // Commands go round the four slots in turn.
        const int iSlot = i % kPads;
        padsim::CPadSim& pad = *run.pads[static_cast<size_t>(iSlot)];
        // left cycles 50..250 with each command, and right moves on every fifth command. The
        // gamepad is expected to receive value / 50: for i = 7, left is 150 and arrives as 3,
        // right is 100 and arrives as 2.
        const unsigned char ucLeft = static_cast<unsigned char>(50 * (1 + i % 5));
        const unsigned char ucRight = static_cast<unsigned char>(50 * (1 + (i / 5) % 5));
        // Cleared so that Packets holds only this command's traffic.
        pad.ClearPackets();
        const Clock::time_point called = Clock::now();
        SPP_AddVibrationCmd(static_cast<unsigned char>(iSlot), ucLeft, ucRight);
        if (!pad.WaitForCommand(padsim::kVibration, 1, 5s)) {
            strFault = "a command never arrived";
            break;
        }
        // Only the first vibration packet is timed: its arrival at the gamepad minus the time of
        // the call.
        for (const padsim::PadPacket& packet : pad.Packets()) {
            if (packet.bytes.empty() || packet.bytes[0] != padsim::kVibration)
                continue;
            const padsim::Bytes expected{padsim::kVibration, static_cast<uint8_t>(ucLeft / 50),
                                         static_cast<uint8_t>(ucRight / 50)};
            // A mismatch ends the loop after this pass. Its latency is still pushed, but all
            // latencies are then discarded for missing rows.
            if (packet.bytes != expected)
                strFault = "a command arrived changed";
            latencies.push_back(Ms(packet.time - called));
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(gapUs(rng)));
    }
    if (!strFault.empty() || latencies.empty()) {
        run.table.AddMissing(strMedian, strBound, strFault);
        run.table.AddMissing(strP99, strBound, strFault);
        return;
    }
    const double dMedian = Median(latencies);
    const double dP99 = Percentile(latencies, 0.99);
    run.table.Add(strMedian, CFigureTable::Fixed(dMedian, 1) + " ms", strBound, CFigureTable::Judge(dMedian <= dBoundMs));
    run.table.Add(strP99, CFigureTable::Fixed(dP99, 1) + " ms (max " +
                              CFigureTable::Fixed(*std::max_element(latencies.begin(), latencies.end()), 1) + ")",
                  strBound, CFigureTable::Judge(dP99 <= dBoundMs));
}

void MeasureTransfer(LibraryRun& run)
{
    const size_t uiBytes = run.opt.uiImageBytes;
    const std::string strRate = "firmware transfer, " + std::to_string(uiBytes / 1024) + " KiB image";
    const std::string strRatio = "firmware transfer, share of the pacing bound";
    // 512 B / 0.07 s is about 7314 B/s.
    const double dPacingRate = kChunkBytes / ((kWorkerTurnMs + kChunkPauseMs) / 1000.0);
    const std::string strRateBound =
        "<= " + CFigureTable::Fixed(dPacingRate, 0) + " B/s (512 B per 20 ms turn + 50 ms pause)";
    const std::string strRatioBound = ">= " + CFigureTable::Fixed(kTransferRatioBound, 2) + ", image byte for byte";
    if (!run.bConnected) {
        run.table.AddMissing(strRate, strRateBound, "no gamepads");
        run.table.AddMissing(strRatio, strRatioBound, "no gamepads");
        return;
    }
    const std::vector<uint8_t> image = MakeImage(uiBytes);
    const std::string strPath = run.temp.Path() + "/image.bin";
    {
        std::ofstream file(strPath, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    padsim::CPadSim& pad = *run.pads[0];
    // Gamepad 0, reached through slot 0 below, is told the image size it should receive.
    padsim::UpgradeConfig upgrade;
    upgrade.imageSize = uiBytes;
    pad.SetUpgrade(upgrade);

    CEventLog::Get().Clear();
    std::wstring wstrPath(strPath.begin(), strPath.end());
    SPP_AddUpgradeCmd(0, wstrPath);
    CEventLog::Event started{};
    CEventLog::Event first{};
    CEventLog::Event sent{};
    CEventLog::Event verdict{};
    std::string strFault;
    // The pacing gives the whole image this long; twice that is the give-up point.
    const auto transferBound = std::chrono::milliseconds(
        static_cast<long>(2 * (uiBytes / kChunkBytes + 1) * (kWorkerTurnMs + kChunkPauseMs)) + 5000);
    // Each wait scans the whole log from its oldest event, so an event that arrived during an
    // earlier wait satisfies its wait at once. The waits run in the order the upgrade reports its
    // stages.
    if (!CEventLog::Get().WaitFirst(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_START, 10s, started))
        strFault = "the transfer did not start";
    else if (!CEventLog::Get().WaitFirst(SPP_EVENT_UPGRADE_PERCENT, -1, 10s, first))
        strFault = "no chunk was sent";
    else if (!CEventLog::Get().WaitFirst(SPP_EVENT_UPGRADE_PERCENT, 100, transferBound, sent))
        strFault = "the transfer did not finish";
    else if (!CEventLog::Get().WaitFirst(SPP_EVENT_UPGRADE_STATUS, UPGRADE_STATUS_SUCCESS, 10s, verdict))
        strFault = "no success verdict";
    else if (pad.Image() != image)
        strFault = "the received image differs";
    if (!strFault.empty()) {
        run.table.AddMissing(strRate, strRateBound, strFault);
        run.table.AddMissing(strRatio, strRatioBound, strFault);
        return;
    }
    // Chunk to chunk: the first chunk's own send is not timed, only the pacing after it.
    const double dSeconds = std::chrono::duration<double>(sent.time - first.time).count();
    // The first chunk's bytes are left out, matching the untimed first send. For 16 KiB that is
    // (16384 − 512) / seconds. min keeps an image smaller than one chunk from wrapping; it then
    // counts 0 bytes.
    const double dRate = dSeconds > 0 ? (uiBytes - std::min<size_t>(uiBytes, kChunkBytes)) / dSeconds : 0;
    const double dTotal = std::chrono::duration<double>(verdict.time - started.time).count();
    const double dRatio = dRate / dPacingRate;
    // The rate may exceed the pacing by 1 % to allow for timestamp jitter.
    run.table.Add(strRate, CFigureTable::Fixed(dRate, 0) + " B/s (start to verdict " + CFigureTable::Fixed(dTotal, 1) + " s)",
                  strRateBound, CFigureTable::Judge(dRate <= dPacingRate * 1.01));
    run.table.Add(strRatio, CFigureTable::Fixed(dRatio, 3) + ", image identical", strRatioBound,
                  CFigureTable::Judge(dRatio >= kTransferRatioBound));
}

void RunLibrary(const Options& opt, CFigureTable& table)
{
    CTempFolder temp("tavro_bench");
    std::vector<std::unique_ptr<padsim::CPadSim>> pads;
    std::string strError;
    // An invalid temporary folder leaves strFolder empty, and the error is printed with an empty
    // message.
    const std::string strFolder = temp.Valid() ? temp.Sub("pads") : std::string();
    if (strFolder.empty() || !StartPads(strFolder, 0x00A0B0C0D001ULL, pads, strError)) {
        std::cerr << "tavro_bench: emulated gamepads: " << strError << "\n";
        table.AddMissing("discovery of 4 gamepads", "-", "emulator did not start");
        return;
    }
    ::setenv("TAVRO_BT_SIM", strFolder.c_str(), 1);
    // Set before SPP_InitManager, so no event from start-up is missed.
    SPP_SetNotifyReturn(&CEventLog::Callback);
    if (!SPP_InitManager(Brand_TAVRO)) {
        table.AddMissing("discovery of 4 gamepads", "-", "the manager did not start");
        return;
    }
    LibraryRun run{opt, table, pads, temp};
    // Discovery must run first, because it sets bConnected. Idle runs before the latency and
    // transfer phases, which add traffic.
    MeasureDiscovery(run);
    MeasureIdle(run);
    MeasureLatency(run);
    MeasureTransfer(run);

    // Each slot is deleted, then up to 10 s are allowed for four disconnection events before
    // shutdown, in the order the header asks: close the manager, stop the trace, then drop the
    // callback.
    for (unsigned char ucSlot = 0; ucSlot < MAX_GAMEPADS; ++ucSlot)
        SPP_AddDeleteCmd(ucSlot);
    CEventLog::Get().WaitUntil(
        [](const std::vector<CEventLog::Event>& events) {
            return std::count_if(events.begin(), events.end(), [](const CEventLog::Event& e) {
                       return e.ucEvent == SPP_EVENT_DISCONNECTED;
                   }) >= MAX_GAMEPADS;
        },
        10s);
    SPP_ClsoeManager();
    SPP_StopTrace();
    SPP_SetNotifyReturn(nullptr);
    ::unsetenv("TAVRO_BT_SIM");
}

// ---------------------------------------------------------------- the program

// Everything the program reaches stays inside the temporary folder or on loopback.
std::map<std::string, std::string> ProgramEnvironment(CTempFolder& temp, const std::string& strPads,
                                                      const std::string& strOtaHost)
{
    // Each Sub call creates its folder. TAVRO_OTA_HOST is loopback port 1 for MeasureProgram and
    // the bench's own listening socket for MeasureStalledClose.
    return {
        {"TAVRO_BT_SIM", strPads},
        {"TAVRO_HID_SIM", temp.Sub("hid")},
        {"TAVRO_OTA_HOST", strOtaHost},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"XDG_RUNTIME_DIR", temp.Sub("runtime")},
        {"XDG_DATA_HOME", temp.Sub("data")},
        {"XDG_CONFIG_HOME", temp.Sub("config")},
        {"HOME", temp.Sub("home")},
        {kSlotNoteEnv, "1"},
    };
}

void MeasureProgram(const Options& opt, CFigureTable& table)
{
    const std::string strTime = "program: start to 4 slots shown";
    const std::string strMemory = "program: resident memory with 4 slots shown";
    const std::string strTimeBound = "none set (discovery above + start-up)";
    const std::string strMemoryBound = "none set";
    if (!opt.bProgram)
        return;
    // The program must exist and be executable; otherwise both rows record the path that was
    // tried.
    if (opt.strUtility.empty() || ::access(opt.strUtility.c_str(), X_OK) != 0) {
        table.AddMissing(strTime, strTimeBound, "program not found: " + opt.strUtility);
        table.AddMissing(strMemory, strMemoryBound, "program not found");
        return;
    }
    CTempFolder temp("tavro_bench_program");
    std::vector<std::unique_ptr<padsim::CPadSim>> pads;
    std::string strError;
    const std::string strPads = temp.Valid() ? temp.Sub("pads") : std::string();
    if (strPads.empty() || !StartPads(strPads, 0x00A0B0C0E001ULL, pads, strError)) {
        table.AddMissing(strTime, strTimeBound, "emulator did not start: " + strError);
        table.AddMissing(strMemory, strMemoryBound, "emulator did not start");
        return;
    }
    const std::map<std::string, std::string> mapEnv = ProgramEnvironment(temp, strPads, "127.0.0.1:1");
    CProgramRun program;
    const std::string strErrors = temp.Path() + "/program.err";
    // The clock starts before Start, so the figure includes fork and exec.
    const Clock::time_point start = Clock::now();
    if (!program.Start(opt.strUtility, mapEnv, strErrors, &strError)) {
        table.AddMissing(strTime, strTimeBound, strError);
        table.AddMissing(strMemory, strMemoryBound, strError);
        return;
    }
    std::set<std::string> shown;
    const bool bShown = program.ReadUntil(
        [&](const std::string& strLine) {
            // Lines starting "slot " and containing " shown" go into a set. A repeated line counts
            // once, and four distinct lines end the wait.
            if (strLine.compare(0, 5, "slot ") == 0 && strLine.find(" shown") != std::string::npos)
                shown.insert(strLine);
            return shown.size() == kPads;
        },
        60s);
    const double dMs = Ms(Clock::now() - start);
    // Memory is read while the program still runs, before Stop.
    const long lKiB = bShown ? program.ResidentKiB() : -1;
    program.Stop();
    if (!bShown) {
        std::ifstream errors(strErrors);
        std::string strFirst;
        // Only the first line of its standard error is quoted, cut to 80 characters.
        std::getline(errors, strFirst);
        const std::string strWhy = std::to_string(shown.size()) + " of 4 slots shown" +
                                   (strFirst.empty() ? std::string() : "; stderr: " + strFirst.substr(0, 80));
        table.AddMissing(strTime, strTimeBound, strWhy);
        table.AddMissing(strMemory, strMemoryBound, strWhy);
        return;
    }
    table.Add(strTime, CFigureTable::Fixed(dMs, 0) + " ms", strTimeBound, Verdict::Reported);
    if (lKiB < 0)
        table.AddMissing(strMemory, strMemoryBound, "no VmRSS");
    else
        table.Add(strMemory, CFigureTable::Fixed(lKiB / 1024.0, 1) + " MiB", strMemoryBound, Verdict::Reported);
}

// SIGTERM ends the program as Escape at its window does; meanwhile its update check waits on a
// service that takes the connection and never answers.
void MeasureStalledClose(const Options& opt, CFigureTable& table)
{
    const std::string strFigure = "program: SIGTERM to its end, update check stalled";
    const std::string strBound = "<= " + CFigureTable::Fixed(kStalledCloseBoundMs, 0) + " ms, status 0";
    if (!opt.bProgram)
        return;
    if (opt.strUtility.empty() || ::access(opt.strUtility.c_str(), X_OK) != 0) {
        table.AddMissing(strFigure, strBound, "program not found: " + opt.strUtility);
        return;
    }
    // Non-blocking, so accept4 returns at once when no connection is waiting, and the loop below
    // sleeps 10 ms between tries.
    CUniqueFd service(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the kernel choose a port, and getsockname reads the chosen one back for strHost.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uiLength = sizeof addr;
    if (!service.Valid() || ::bind(service.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(service.Get(), 8) != 0 ||
        ::getsockname(service.Get(), reinterpret_cast<sockaddr*>(&addr), &uiLength) != 0) {
        table.AddMissing(strFigure, strBound, "no loopback service");
        return;
    }
    CTempFolder temp("tavro_bench_close");
    const std::string strHost = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    std::vector<std::unique_ptr<padsim::CPadSim>> pads;
    std::string strError = "no temporary folder";
    const std::string strPads = temp.Valid() ? temp.Sub("pads") : std::string();
    CProgramRun program;
    if (strPads.empty() || !StartPads(strPads, 0x00A0B0C0E101ULL, pads, strError) ||
        !program.Start(opt.strUtility, ProgramEnvironment(temp, strPads, strHost), temp.Path() + "/program.err", &strError)) {
        table.AddMissing(strFigure, strBound, strError);
        return;
    }
    // Up and running: its gamepads shown.
    int iShown = 0;
    // The result is not checked: the phase goes on after 60 s even if fewer than four slots were
    // shown.
    program.ReadUntil([&](const std::string& strLine) {
        iShown += strLine.compare(0, 5, "slot ") == 0 && strLine.find(" shown") != std::string::npos ? 1 : 0;
        return iShown == kPads;
    }, 60s);
    // Held open, unanswered, until the program has ended.
    std::vector<CUniqueFd> held;
    for (const Clock::time_point deadline = Clock::now() + 30s; held.empty() && Clock::now() < deadline;) {
        CUniqueFd connection(::accept4(service.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.Valid())
            held.push_back(std::move(connection));
        else
            std::this_thread::sleep_for(10ms);
    }
    if (held.empty()) {
        program.Stop();
        table.AddMissing(strFigure, strBound, "no update check reached the service");
        return;
    }
    // Only Stop is timed: SIGTERM to the reap, forced after 5 s.
    const Clock::time_point start = Clock::now();
    const int iExit = program.Stop();
    const double dMs = Ms(Clock::now() - start);
    // A negative iExit prints "forced". That covers a SIGKILL after the grace and also a child
    // ended by a signal. Both the time and status 0 are needed to meet the bound.
    table.Add(strFigure, CFigureTable::Fixed(dMs, 0) + " ms, " + (iExit < 0 ? "forced" : "status " + std::to_string(iExit)),
              strBound, CFigureTable::Judge(dMs <= kStalledCloseBoundMs && iExit == 0));
}

} // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        Usage();
        return 2;
    }
    CFigureTable table;
    RunLibrary(opt, table);
    MeasureProgram(opt, table);
    MeasureStalledClose(opt, table);
    table.Print(std::cout);
    std::cout.flush();
    // 1 when any row is NotMeasured and 0 otherwise; a Misses verdict alone still exits 0. Bad
    // arguments exit 2 above.
    return table.AllMeasured() ? 0 : 1;
}
