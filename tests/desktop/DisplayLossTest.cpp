// The display going away under the program (a logout, an X server crash, a forwarded session
// dropped) while its update checks are inside their TLS handshakes. Qt's X11 platform then ends the
// process with exit(1) on the spot, past the main window's shutdown; the checks must not be left
// running in libraries that the exit handlers tear down.
#include "CDesktopFixture.h"
#include "CXServer.h"
#include "OtaServer.h"

#include <sys/stat.h>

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
    // checks wake inside the TLS library as Qt's exit runs.
    const std::chrono::milliseconds gaps[] = {0ms, 0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 50ms};
    for (std::size_t run = 0; run < std::size(gaps); ++run) {
        SCOPED_TRACE("run " + std::to_string(run) + ", connections closed " + std::to_string(gaps[run].count()) +
                     " ms after the X server's end");
        // An X server of the run's own, so that killing it leaves the fixture's desktop alone.
        CXServer xserver;
        ASSERT_TRUE(xserver.Start()) << "Xvfb gave no display:\n" << xserver.Log();
        const std::string strDisplay = xserver.Display();
        std::optional<CSilentService> service(std::in_place);
        ASSERT_TRUE(service->IsListening());

        const std::string strReports = m_Data / ("reports" + std::to_string(run));
        ASSERT_EQ(::mkdir(strReports.c_str(), 0700), 0);
        // The fixture's sanitizer options, with every report written into the run's folder.
        const char* pszAsan = std::getenv("ASAN_OPTIONS");
        const char* pszUbsan = std::getenv("UBSAN_OPTIONS");
        CChildProcess& program = StartProgram(
            {{"DISPLAY", strDisplay},
             {"TAVRO_OTA_HOST", service->HostAndPort()},
             {"ASAN_OPTIONS", std::string(pszAsan ? pszAsan : "") + ":strict_string_checks=0:log_path=" + strReports + "/asan"},
             {"UBSAN_OPTIONS", std::string(pszUbsan ? pszUbsan : "") + ":log_path=" + strReports + "/ubsan"}});

        ASSERT_TRUE(PollUntil([&] { return service->Accept() >= kChecksAtOnce || !program.IsRunning(); }, 60s))
            << "the update checks did not reach the service";
        ASSERT_TRUE(program.IsRunning());

        xserver.Process().Signal(SIGKILL);
        ASSERT_TRUE(xserver.Process().WaitExit(10s).has_value());
        std::this_thread::sleep_for(gaps[run]);
        service.reset();

        const std::optional<int> status = program.WaitExit(30s);
        ASSERT_TRUE(status.has_value()) << "still running 30 s after its display went away";
        EXPECT_EQ(*status, 1) << "not Qt's own end on a lost display";
        EXPECT_EQ(Reports(strReports), "");
    }
}

}  // namespace
