// The display going away under the program (a logout, an X server crash, a forwarded session
// dropped) while its update checks are inside their TLS handshakes. Qt's X11 platform then ends the
// process with exit(1) on the spot, past the main window's shutdown; the checks must not be left
// running in libraries that the exit handlers tear down.
#include "CDesktopFixture.h"
#include "CXServer.h"
#include "OtaServer.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Every row's first request is under way at once after the start.
constexpr std::size_t kChecksAtOnce = 10;

class DisplayLossTest : public CDesktopFixture
{
protected:
    // What the sanitizers reported into the folder, one file a report.
    static std::string Reports(const std::string& strFolder)
    {
        std::string strAll;
        for (const std::string& strName : FolderEntries(strFolder)) {
            std::ostringstream text;
            text << std::ifstream(strFolder + "/" + strName).rdbuf();
            strAll += strName + ":\n" + text.str().substr(0, 1500);
        }
        return strAll;
    }
};

TEST_F(DisplayLossTest, TheProgramEndsQuietlyWhenItsXServerDiesDuringTheUpdateChecks)
{
    // How long after the X server's death the service closes the connections it holds: the
    // checks wake inside the TLS library as Qt's exit runs. None: a stalled service holds every
    // check until the program has gone, so that only the exit's own stop can end them.
    const std::optional<std::chrono::milliseconds> gaps[] = {0ms, 0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms, std::nullopt};
    // The exit stops the checks at once; one that waited for them would sit out its whole wait.
    constexpr auto kStoppedExit = 2s;
    // A check loads its CA bundle once it has sent its first words, and no stop cuts that short: a
    // bundle of one certificate (never used, as the service never answers) keeps it out of the
    // time the stalled row measures.
    const std::string strCaFile = m_Data / "ca.pem";
    ASSERT_EQ(CChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                  "-nodes", "-keyout", m_Data / "key.pem", "-out", strCaFile, "-days", "2", "-subj",
                                  "/CN=localhost"},
                                 {}, nullptr),
              0);
    for (std::size_t run = 0; run < std::size(gaps); ++run) {
        const bool bStalled = !gaps[run];
        SCOPED_TRACE("run " + std::to_string(run) +
                     (bStalled ? ", connections held by a stalled service"
                               : ", connections closed " + std::to_string(gaps[run]->count()) +
                                     " ms after the X server's end"));
        // An X server of the run's own, so that killing it leaves the fixture's desktop alone.
        CXServer xserver;
        ASSERT_TRUE(xserver.Start()) << "Xvfb gave no display:\n" << xserver.Log();
        const std::string strDisplay = xserver.Display();
        std::optional<CSilentService> service(std::in_place);
        ASSERT_TRUE(service->IsListening());

        const std::string strReports = m_Data / ("reports" + std::to_string(run));
        ASSERT_EQ(::mkdir(strReports.c_str(), 0700), 0);
        // The fixture's sanitizer options, with every report written into the run's folder. The
        // leak scan at the end takes seconds on a loaded machine: the stalled row, which times
        // the exit, goes without it, the other rows keep it.
        const char* pszAsan = std::getenv("ASAN_OPTIONS");
        const char* pszUbsan = std::getenv("UBSAN_OPTIONS");
        CChildProcess::Environment env = {
            {"DISPLAY", strDisplay},
            {"TAVRO_OTA_HOST", service->HostAndPort()},
            {"ASAN_OPTIONS", std::string(pszAsan ? pszAsan : "") + ":strict_string_checks=0:log_path=" + strReports +
                                 "/asan" + (bStalled ? ":detect_leaks=0" : "")},
            {"UBSAN_OPTIONS", std::string(pszUbsan ? pszUbsan : "") + ":log_path=" + strReports + "/ubsan"}};
        if (bStalled)
            env["TAVRO_OTA_CAFILE"] = strCaFile;
        CChildProcess& program = StartProgram(env);

        // A stalled row waits until every check has sent its first words and waits for the answer.
        ASSERT_TRUE(PollUntil(
            [&] {
                return (service->Accept() >= kChecksAtOnce && (!bStalled || service->Spoken() >= kChecksAtOnce)) ||
                       !program.IsRunning();
            },
            60s))
            << "the update checks did not reach the service";
        ASSERT_TRUE(program.IsRunning());

        xserver.Process().Signal(SIGKILL);
        ASSERT_TRUE(xserver.Process().WaitExit(10s).has_value());
        const auto lost = std::chrono::steady_clock::now();
        if (!bStalled) {
            std::this_thread::sleep_for(*gaps[run]);
            service.reset();
        }

        const std::optional<int> status = program.WaitExit(30s);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
        ASSERT_TRUE(status.has_value()) << "still running 30 s after its display went away";
        EXPECT_EQ(*status, 1) << "not Qt's own end on a lost display";
        if (bStalled) {
            EXPECT_LT(took, kStoppedExit) << "gone " << took.count() << " ms after its display";
        }
        EXPECT_EQ(Reports(strReports), "");
    }
}

}  // namespace
