// Serves emulated gamepads in a simulation folder, or one over a real RFCOMM listener, until stopped.

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "padsim/CPadSim.h"
#include "padsim/CPadDescription.h"

using padsim::CPadSim;
using padsim::CPadDescription;

namespace {

// Prints the option summary to the given stream: `--help` sends it to stdout and exits 0, while an
// unknown argument sends it to stderr and exits 2.
void Usage(std::FILE* out)
{
    std::fprintf(out,
                 "usage: padsim [--dir DIR] [--pad DESC]... [--quiet]\n"
                 "       padsim --rfcomm CHANNEL [--adapter XX:XX:XX:XX:XX:XX] [--pad DESC] [--quiet]\n"
                 "Serves emulated gamepads until SIGINT or SIGTERM.\n"
                 "  --dir DIR      simulation folder (default: $TAVRO_BT_SIM)\n"
                 "  --pad DESC     one gamepad, e.g. \"name=TAVRO R7 01,addr=00:11:22:33:44:55,version=190010,\n"
                 "                 battery=4000,mode=windows,model=2/0,index=0,options=0A000000000F,\n"
                 "                 btnvib=0000000000000000,btnswap=00010203040506070809,image-size=0,\n"
                 "                 idle-ms=500,write-size-every=0,stall-after=0,verdict=success\"\n"
                 "  --rfcomm N     serve the first gamepad over real Bluetooth RFCOMM channel N\n"
                 "  --adapter A    bind the RFCOMM listener to this adapter (default: any)\n"
                 "  --quiet        do not print what the gamepads receive\n");
}

// Prefixes the message with the program name and returns 1, so each check in main can end the
// process with a single `return Fail(...)`.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "padsim: %s\n", text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    // The environment variable only sets the default folder; a later `--dir` in the argument loop
    // replaces it.
    std::string dir;
    if (const char* env = std::getenv("TAVRO_BT_SIM"))
        dir = env;
    std::vector<std::string> padTexts;
    int channel = 0;
    std::string adapter;
    bool quiet = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing `i`, so the loop's own `++i` skips past it. It
        // yields null when the option is the last argument, as in `padsim --pad`.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--dir" || arg == "--pad" || arg == "--rfcomm" || arg == "--adapter") {
            const char* v = value();
            if (!v)
                return Fail(arg + " needs a value");
            if (arg == "--dir")
                dir = v;
            else if (arg == "--pad")
                padTexts.push_back(v);
            else if (arg == "--adapter")
                adapter = v;
            else {
                char* end = nullptr;
                const long n = std::strtol(v, &end, 10);
                // Rejects an empty value, trailing characters such as "5x", and numbers outside 1
                // to 30; "07" parses to 7 and is accepted.
                if (*v == '\0' || *end != '\0' || n < 1 || n > 30)
                    return Fail("--rfcomm needs a channel from 1 to 30");
                channel = static_cast<int>(n);
            }
        } else {
            Usage(stderr);
            return 2;
        }
    }
    // Without any `--pad`, one gamepad is served, described by an empty text.
    if (padTexts.empty())
        padTexts.push_back("");

    std::vector<CPadDescription> descriptions;
    std::set<uint64_t> addresses;
    for (size_t i = 0; i < padTexts.size(); ++i) {
        CPadDescription desc;
        // With three `--pad` texts that give no `addr=`, the default addresses differ by 0, 1 and
        // 2.
        desc.address += i;  // distinct defaults for pads given without an address
        std::string error;
        if (!CPadDescription::Parse(padTexts[i], desc, &error))
            return Fail("--pad \"" + padTexts[i] + "\": " + error);
        // `insert` reports false for an address already seen, so two pads both given
        // `addr=00:11:22:33:44:55` fail here, before any pad has started.
        if (!addresses.insert(desc.address).second)
            return Fail("two gamepads with the address " + CPadSim::AddressText(desc.address));
        descriptions.push_back(desc);
    }
    // Every argument check finishes before anything is created or started, so a bad combination
    // leaves nothing behind.
    if (channel != 0 && descriptions.size() > 1)
        return Fail("--rfcomm serves one gamepad");
    if (channel == 0 && dir.empty())
        return Fail("no simulation folder: give --dir or set TAVRO_BT_SIM");
    // The folder is created readable only by its owner; `EEXIST` is accepted, so an existing
    // folder is reused.
    if (channel == 0 && ::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return Fail("cannot create " + dir + ": " + std::strerror(errno));

    // The gamepads' threads inherit the mask, so only sigwait below sees these.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // SIGHUP is blocked too, so it also ends the wait below instead of killing the process with
    // its default action.
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // With SIGPIPE ignored, writing to a peer that has closed returns an error instead of
    // terminating the process.
    signal(SIGPIPE, SIG_IGN);

    std::mutex outMutex;
    // Serialises lines coming from several pads' threads and flushes each one, so piped output
    // arrives whole and at once.
    auto print = [&outMutex](const std::string& line) {
        std::lock_guard<std::mutex> lock(outMutex);
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fflush(stdout);
    };

    // Declared after `outMutex` and `print`, so the pads are destroyed first on any return, while
    // the log target they were given still exists.
    std::vector<std::unique_ptr<CPadSim>> pads;
    for (const auto& desc : descriptions) {
        auto pad = std::make_unique<CPadSim>();
        desc.ApplyTo(*pad);
        if (!quiet)
            pad->SetLog(print);
        std::string error;
        // On the RFCOMM path only one description can reach this point, because of the check
        // above.
        const bool ok = channel != 0 ? pad->StartRfcomm(static_cast<uint8_t>(channel), adapter, &error)
                                     : pad->Start(dir, &error);
        if (!ok)
            return Fail(error);  // pads already started stop and remove their files on the way out
        if (channel != 0)
            print("serving \"" + desc.name + "\" on RFCOMM channel " + std::to_string(channel));
        else
            print("serving \"" + desc.name + "\" at " + pad->SocketPath());
        pads.push_back(std::move(pad));
    }

    int received = 0;
    // Blocks until one of the three blocked signals arrives; which signal it was, stored in
    // `received`, is not used.
    sigwait(&signals, &received);
    for (auto& pad : pads)
        pad->Stop();
    return 0;
}
