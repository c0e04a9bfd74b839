// The main window's update checks against the local HTTPS stand-in of the update service.
#include "WindowTestFixture.h"

#include "CAppPaths.h"
#include "CChildProcess.h"
#include "CSilentService.h"
#include "CStuckFifo.h"
#include "OtaServer.h"
#include "UniqueFd.h"
#include "ui/CImageButton.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

using tavro::platform::CUniqueFd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string Image(const char* pszHeader, size_t nBody)
{
    std::string strImage = pszHeader;
    for (size_t i = 0; i < nBody; ++i)
        strImage.push_back(static_cast<char>('a' + i % 26));
    return strImage;
}

std::string FirmwareRoute(int iItem, int iVersion, const std::string& strImageFile)
{
    const std::string strItem = "/tavro_r7/firmware/" + std::to_string(iItem);
    return "\"" + strItem + "/latest\": {\"body\": {\"url\": \"https://updates.example" + strItem +
           "/image.dat\", \"versionCode\": " + std::to_string(iVersion) + "}}, \"" + strItem +
           "/image.dat\": {\"body_file\": \"" + strImageFile + "\"}";
}

std::string ProgramRoute(const std::string& strVersion, const std::string& strUrl)
{
    return "\"/tavro_r7/firmware/2/latest\": {\"body\": {\"url\": \"" + strUrl + "\", \"versionName\": \"" +
           strVersion + "\"}}";
}

class UpdateCheckTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        std::string strError;
        ASSERT_TRUE(m_Server.Start(OtaServer::CertKind::Localhost, &strError)) << strError;
        setenv("TAVRO_OTA_HOST", m_Server.HostAndPort().c_str(), 1);
        setenv("TAVRO_OTA_CAFILE", m_Server.CaFile().c_str(), 1);
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        m_Server.Stop();
        setenv("TAVRO_OTA_HOST", "127.0.0.1:1", 1);
        unsetenv("TAVRO_OTA_CAFILE");
    }
    std::string ServedImage(const char* pszName, const std::string& strContent)
    {
        const std::string strPath = m_Server.Folder() + "/" + pszName;
        std::ofstream(strPath, std::ios::binary) << strContent;
        return strPath;
    }

    // Runs a new window through its modal loop and presses Escape once fnReady holds; returns the
    // time from Escape until the window was shut down and destroyed, its checks all ended.
    std::chrono::milliseconds EscapeWhen(const std::function<bool()>& fnReady)
    {
        m_pDlg = std::make_unique<CRecordingUtilityDlg>();
        m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path()));
        Clock::time_point closed{};
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (QApplication::activeModalWidget() != m_pDlg.get() || !fnReady())
                return;
            poll.stop();
            closed = Clock::now();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(m_pDlg->focusWidget() ? m_pDlg->focusWidget() : m_pDlg.get(), &escape);
        });
        poll.start(10);
        QTimer::singleShot(30000, m_pDlg.get(), [&] { m_pDlg->EndDialog(0); });
        EXPECT_EQ(m_pDlg->DoModal(), IDCANCEL);
        m_pDlg->DestroyWindow();
        for (int r = 0; r < MODEL_COUNT; ++r) {
            EXPECT_FALSE(m_pDlg->OtaClient(r).IsBusy()) << r;
        }
        m_pDlg.reset();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed);
    }

    OtaServer m_Server;
};

}  // namespace

TEST_F(UpdateCheckTest, NewerImagesAreDownloadedAndShownOnlyInTheirModelsSlots)
{
    const std::string strR7 = Image("HV190030", 2000);
    const std::string strR7x = Image("IV200030", 1500);
    ASSERT_TRUE(m_Server.SetScenario("{\"routes\": {" + FirmwareRoute(1, 190030, ServedImage("r7.dat", strR7)) + ", " +
                                     FirmwareRoute(3, 200030, ServedImage("r7x.dat", strR7x)) + ", " +
                                     ProgramRoute("9.1.0.0", "https://www.tavro.example/download/utility") +
                                     "}, \"default\": {\"status\": 404, \"body\": \"none\"}}"));
    AddPad({"TAVRO R7 01", 0x001122334401ULL, "190010", 4000, 2, 0});
    AddPad({"TAVRO R7x 02", 0x001122334402ULL, "200010", 4000, 5, 4});
    AddPad({"TAVRO R7k 03", 0x001122334403ULL, "200011", 4000, 5, 0});
    m_pRec->m_spBoxes->m_Answers = {IDYES};
    OpenWindow();
    ASSERT_TRUE(WaitForConnected(3));

    const int r7 = SlotOf("190010"), r7x = SlotOf("200010"), r7k = SlotOf("200011");
    ASSERT_TRUE(r7 >= 0 && r7x >= 0 && r7k >= 0);
    ASSERT_TRUE(UiTest::PumpUntil(
        [&] { return m_pDlg->Slot(r7).LatestText() == "190030" && m_pDlg->Slot(r7x).LatestText() == "200030"; }, 30000));
    ASSERT_TRUE(UiTest::PumpUntil([&] { return !m_pRec->m_spBoxes->m_Records.empty(); }, 30000));

    std::ifstream in(ImageFolder() + "/R7_GamepadImage.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), strR7);
    EXPECT_TRUE(m_pDlg->Slot(r7).IsLatestRed());
    EXPECT_TRUE(m_pDlg->Slot(r7).UpgradeButton()->isEnabled());
    EXPECT_TRUE(m_pDlg->Slot(r7x).UpgradeButton()->isEnabled());
    // The R7x version is no business of the R7k next to it, nor of the empty slot.
    EXPECT_TRUE(m_pDlg->Slot(r7k).LatestText().isEmpty()) << m_pDlg->Slot(r7k).LatestText().toStdString();
    for (unsigned char s = 0; s < 4; ++s) {
        if (!m_pDlg->Slot(s).IsConnected()) {
            EXPECT_TRUE(m_pDlg->Slot(s).LatestText().isEmpty());
        }
    }

    const UiTest::MessageBoxRecord& offer = m_pRec->m_spBoxes->m_Records[0];
    EXPECT_EQ(offer.strText, QStringLiteral("New Application Version [9.1] is release. Do you want to download it?"));
    EXPECT_EQ(offer.uType, MB_YESNO);
    ASSERT_EQ(m_pRec->m_spUrls->m_Opened.size(), 1u);
    EXPECT_EQ(m_pRec->m_spUrls->m_Opened[0].toString(), QStringLiteral("https://www.tavro.example/download/utility"));

    // The offer is made once per run.
    m_pDlg->SendMessage(WM_TAVRO_OTA_RESULT, 2, 0);
    EXPECT_EQ(m_pRec->m_spBoxes->m_Records.size(), 1u);
}

TEST_F(UpdateCheckTest, TheUtilityOfferOpensOnlyWebAddressesOfNewerVersions)
{
    struct Case
    {
        const char* pszVersion;
        const char* pszUrl;
        bool bOffered;
        bool bOpened;
    };
    const Case cases[] = {
        {"2.8.0.1", "http://www.tavro.example/utility", true, true},
        {"3.0", "file:///etc/passwd", true, false},
        {"2.8.0.0", "https://www.tavro.example/utility", false, false},
        {"2.7.9.9", "https://www.tavro.example/utility", false, false},
        {"1.9.0.0", "https://www.tavro.example/utility", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszVersion);
        ASSERT_TRUE(m_Server.SetScenario("{\"routes\": {" + ProgramRoute(c.pszVersion, c.pszUrl) +
                                         "}, \"default\": {\"status\": 404, \"body\": \"none\"}}"));
        m_Server.ClearRequestLog();
        m_pRec->m_spBoxes->m_Records.clear();
        m_pRec->m_spUrls->m_Opened.clear();
        m_pRec->m_spBoxes->m_Answers = {IDYES};
        OpenWindow();
        // The R7 client asks for the utility's item; wait until its result was handled.
        ASSERT_TRUE(UiTest::PumpUntil(
            [&] { return !m_pDlg->OtaClient(MODEL_R7).IsBusy() && m_pDlg->Count(WM_TAVRO_OTA_RESULT) > 0; }, 30000));
        ASSERT_TRUE(UiTest::PumpUntil([&] {
            for (int r = 0; r < MODEL_COUNT; ++r)
                if (m_pDlg->OtaClient(r).IsBusy())
                    return false;
            return true;
        }, 30000));
        UiTest::PumpEvents(50);
        EXPECT_EQ(m_pRec->m_spBoxes->m_Records.size(), c.bOffered ? 1u : 0u);
        EXPECT_EQ(m_pRec->m_spUrls->m_Opened.size(), c.bOpened ? 1u : 0u);
        CloseWindow();
    }
}

// The window's end stops every check at once, whatever the service does: the window is closed by
// Escape through its own modal loop, and its shutdown and destruction are over within a second.
TEST_F(UpdateCheckTest, ClosingEndsStalledChecksAtOnce)
{
    CSilentService silent;
    std::string strItems;
    for (int iItem : {1, 3, 4, 6, 7, 8, 9, 10})
        strItems += "\"/tavro_r7/firmware/" + std::to_string(iItem) + "/latest\": {\"body\": {\"url\": " +
                    "\"https://updates.example/tavro_r7/firmware/" + std::to_string(iItem) +
                    "/image.dat\", \"versionCode\": 190100}}, ";
    struct Case
    {
        const char* pszName;
        bool bSilent;
        std::string strScenario;
        std::function<bool()> fnStalled;   // every check waits on the service
    };
    const auto requests = [&](const char* pszPathPart, size_t nCount) {
        return [this, pszPathPart, nCount] {
            size_t n = 0;
            for (const std::string& strLine : m_Server.RequestLog())
                n += strLine.find(pszPathPart) != std::string::npos ? 1 : 0;
            return n >= nCount;
        };
    };
    const Case cases[] = {
        {"no TLS handshake", true, "{}", [&] { return silent.Accept() >= MODEL_COUNT; }},
        {"no answer to the requests", false, "{\"default\": {\"hang\": 120}}", requests("/latest", MODEL_COUNT)},
        {"images trickling at 4 B/s", false,
         "{\"routes\": {" + strItems + ProgramRoute("1.0.0.0", "https://www.tavro.example/utility") +
             "}, \"default\": {\"body\": \"" + std::string(4096, 'x') + "\", \"piece\": 1, \"chunk_delay\": 0.25}}",
         requests("/image.dat", 8)},
    };
    padsim::CPadSim& pad = AddPad({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        setenv("TAVRO_OTA_HOST", (c.bSilent ? silent.HostAndPort() : m_Server.HostAndPort()).c_str(), 1);
        ASSERT_TRUE(m_Server.SetScenario(c.strScenario));
        m_Server.ClearRequestLog();
        const auto elapsed = EscapeWhen([&] {
            bool bConnected = false;
            for (unsigned char s = 0; s < 4; ++s)
                bConnected = bConnected || m_pDlg->Slot(s).IsConnected();
            return bConnected && c.fnStalled();
        });
        EXPECT_LT(elapsed, 1s) << elapsed.count() << " ms";
        EXPECT_TRUE(pad.WaitForDisconnect(5s));
    }
}

// Escape right after the start, while every check sets up its TLS with a CA file that is a FIFO:
// the checks have not waited on it, and the window ends within its usual time.
TEST_F(UpdateCheckTest, AFifoAsCaFileDoesNotHoldTheExit)
{
    CStuckFifo fifo(m_Data.Path() + "/ca.pem");
    ASSERT_TRUE(fifo.Made());
    fifo.ReleaseAfter(5s);
    setenv("TAVRO_OTA_CAFILE", fifo.Path().c_str(), 1);
    ASSERT_TRUE(m_Server.SetScenario("{\"default\": {\"status\": 404, \"body\": \"none\"}}"));
    const auto elapsed = EscapeWhen([&] { return m_pDlg->Count(WM_TAVRO_OTA_CHECK) > 0; });
    EXPECT_LT(elapsed, 1s) << elapsed.count() << " ms";
    EXPECT_TRUE(m_Server.RequestLog().empty());
}

// Neither beside the program nor in the data folder can "Upgrade" be made: the newer images on
// offer are kept nowhere, the program's folder included.
TEST_F(UpdateCheckTest, NoImageFolderKeepsNoImage)
{
    const std::pair<int, const char*> items[] = {{1, "HV"}, {3, "IV"}, {4, "JV"},  {6, "LV"},
                                                 {7, "IS"}, {8, "IB"}, {9, "LB"}, {10, "JB"}};
    std::string strRoutes;
    for (const auto& [iItem, pszCode] : items) {
        const std::string strHeader = std::string(pszCode) + "300000";
        strRoutes += FirmwareRoute(iItem, 300000, ServedImage(pszCode, Image(strHeader.c_str(), 500))) + ", ";
    }
    ASSERT_TRUE(m_Server.SetScenario("{\"routes\": {" + strRoutes +
                                     ProgramRoute("1.0.0.0", "https://www.tavro.example/utility") + "}}"));
    ASSERT_TRUE(WriteTestFile(m_Program.Path() + "/Upgrade", "not a folder"));
    ASSERT_TRUE(WriteTestFile(m_Data.Path() + "/blocked", "not a folder"));
    m_pDlg = std::make_unique<CRecordingUtilityDlg>();
    m_pDlg->SetAppPaths(CAppPaths(m_Program.Path(), m_Data.Path() + "/blocked/TAVRO_Utility"));
    m_pDlg->show();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->Count(WM_TAVRO_OTA_RESULT) >= MODEL_COUNT; }, 30000));
    CloseWindow();
    EXPECT_EQ(FolderEntries(m_Program.Path()), std::set<std::string>{"Upgrade"});
    EXPECT_EQ(FolderEntries(m_Data.Path()), std::set<std::string>{"blocked"});
    EXPECT_EQ(ReadTestFile(m_Program.Path() + "/Upgrade"), "not a folder");
}

// A check goes by the header the window read when it began: an image that turns unreadable while
// the service is still being asked is not taken for a missing version and replaced.
TEST_F(UpdateCheckTest, TheCheckGoesByTheHeaderReadAtItsStart)
{
    std::string strRoutes = FirmwareRoute(1, 190020, ServedImage("r7.dat", Image("HV190020", 800)));
    const std::string strLatest = "/latest\": {";
    strRoutes.replace(strRoutes.find(strLatest), strLatest.size(), strLatest + "\"stall\": 1.5, ");
    ASSERT_TRUE(m_Server.SetScenario("{\"routes\": {" + strRoutes + "}, \"default\": {\"status\": 404, \"body\": \"none\"}}"));
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    const std::string strLocal = ImageFolder() + "/R7_GamepadImage.dat";
    ASSERT_TRUE(WriteTestFile(strLocal, Image("HV190020", 500)));

    OpenWindow();
    const auto asked = [&](const char* pszPath) {
        for (const std::string& strLine : m_Server.RequestLog())
            if (strLine.find(pszPath) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(UiTest::PumpUntil([&] { return asked("/tavro_r7/firmware/1/latest"); }, 30000));
    ASSERT_TRUE(WriteTestFile(strLocal, "HV19"));
    ASSERT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->Count(WM_TAVRO_OTA_RESULT) >= MODEL_COUNT; }, 30000));

    EXPECT_FALSE(asked("/image.dat"));
    EXPECT_EQ(ReadTestFile(strLocal), "HV19");
}

// A check that downloads nothing opens the image file once, when it starts: its end takes the header
// the check went by instead of reading the file again.
TEST_F(UpdateCheckTest, ACheckWithoutDownloadOpensTheImageOnce)
{
    ASSERT_TRUE(m_Server.SetScenario("{\"routes\": {" +
                                     FirmwareRoute(1, 190020, ServedImage("r7.dat", Image("HV190020", 800))) +
                                     "}, \"default\": {\"status\": 404, \"body\": \"none\"}}"));
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    const std::string strLocal = ImageFolder() + "/R7_GamepadImage.dat";
    ASSERT_TRUE(WriteTestFile(strLocal, Image("HV190020", 500)));
    const CUniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.Valid());
    ASSERT_GE(inotify_add_watch(watch.Get(), ImageFolder().c_str(), IN_OPEN), 0);

    OpenWindow();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->Count(WM_TAVRO_OTA_RESULT) >= MODEL_COUNT; }, 30000));
    UiTest::PumpEvents(50);

    int iOpens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = read(watch.Get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t i = 0; i < n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(buffer + i);
            if ((pEvent->mask & IN_OPEN) && pEvent->len > 0 && std::string(pEvent->name) == "R7_GamepadImage.dat")
                ++iOpens;
            i += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    CloseWindow();
    for (const std::string& strLine : m_Server.RequestLog())
        EXPECT_EQ(strLine.find("/image.dat"), std::string::npos) << strLine;
    EXPECT_EQ(iOpens, 1);
}

// Only the files that a killed download leaves beside an image go at start.
TEST_F(UpdateCheckTest, StartRemovesLeftoversOfKilledDownloadsOnly)
{
    ASSERT_TRUE(m_Server.SetScenario("{\"default\": {\"status\": 404, \"body\": \"none\"}}"));
    ASSERT_EQ(mkdir(ImageFolder().c_str(), 0755), 0);
    const std::string strImage = Image("HV190020", 64);
    const std::pair<const char*, bool> files[] = {
        {"R7_GamepadImage.dat.Ab3dE9", false},  {"R9x_GamepadImage.dat.zzzzzz", false},
        {"R4k_GamepadImage.dat.000000", false}, {"R7_GamepadImage.dat", true},
        {"R8k_GamepadImage.dat", true},         {"R7_GamepadImage.dat.bak", true},
        {"R7_GamepadImage.dat.Ab3dE", true},    {"R7_GamepadImage.dat.Ab3dE9x", true},
        {"R7_GamepadImage.dat.Ab-dE9", true},   {"R7_GamepadImage.Ab3dE9", true},
        {"R7_GamepadImage.dat-backup", true},
        {"notes.txt.Ab3dE9", true},
    };
    std::set<std::string> kept;
    for (const auto& [pszName, bKept] : files) {
        std::ofstream(ImageFolder() + "/" + pszName, std::ios::binary) << strImage;
        if (bKept)
            kept.insert(pszName);
    }
    ASSERT_EQ(mkdir((ImageFolder() + "/R7_GamepadImage.dat.Folder").c_str(), 0755), 0);
    kept.insert("R7_GamepadImage.dat.Folder");

    OpenWindow();
    ASSERT_TRUE(UiTest::PumpUntil([&] { return m_pDlg->Count(WM_TAVRO_OTA_RESULT) >= MODEL_COUNT; }, 30000));
    EXPECT_EQ(FolderEntries(ImageFolder()), kept);
    std::ifstream in(ImageFolder() + "/R7_GamepadImage.dat", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), strImage);
}

namespace {

// The program laid out below prefix as a package installs it; the folder it lies in.
std::string InstallProgram(const TempFolder& prefix)
{
    const std::string strBin = prefix / "bin";
    std::filesystem::create_directories(strBin);
    std::filesystem::create_directories(prefix / "share/applications");
    WriteTestFile(prefix / CAppPaths::DESKTOP_ENTRY, "[Desktop Entry]\n");
    std::filesystem::copy_file(TAVRO_UTILITY_EXE, strBin + "/TAVRO_Utility");
    return strBin;
}

}  // namespace

// The program as a package installs it, run as root with a marker beside it: its image and trace
// folders go to the user's data folder, and nothing is written beside the program, not even when
// the data folder cannot be made.
TEST(InstalledProgramTest, WritesNothingBesideItself)
{
    struct Case {
        const char* szName;
        bool bDataUsable;
    };
    for (const Case& c : {Case{"data folder", true}, Case{"no data folder", false}}) {
        TempFolder prefix, runtime, sim, data;
        chmod(runtime.Path().c_str(), 0700);
        const std::string strBin = InstallProgram(prefix);
        ASSERT_TRUE(WriteTestFile(strBin + "/enabledebug.txt", ""));
        // A data folder below a plain file can never be made.
        ASSERT_TRUE(WriteTestFile(data / "file", ""));
        const std::string strDataHome = c.bDataUsable ? data.Path() : data / "file/share";
        // The update checks begin once the window has settled its trace and image folders.
        CSilentService service;
        ASSERT_TRUE(service.IsListening());
        const CChildProcess::Environment env = {{"XDG_RUNTIME_DIR", runtime.Path()},
                                                {"TAVRO_BT_SIM", sim.Path()},
                                                {"XDG_DATA_HOME", strDataHome},
                                                {"TAVRO_OTA_HOST", service.HostAndPort()},
                                                {"QT_QPA_PLATFORM", "offscreen"}};

        CChildProcess program;
        ASSERT_TRUE(program.Start({strBin + "/TAVRO_Utility"}, env, true));
        const auto deadline = Clock::now() + 60s;
        while (!service.HasWaitingConnection() && program.IsRunning() && Clock::now() < deadline)
            usleep(20000);
        EXPECT_TRUE(service.HasWaitingConnection()) << c.szName;
        EXPECT_TRUE(program.IsRunning()) << c.szName;
        program.Signal(SIGTERM);
        program.WaitExit(30s);

        EXPECT_EQ(FolderEntries(strBin), (std::set<std::string>{"TAVRO_Utility", "enabledebug.txt"})) << c.szName;
        const std::string strDataFolder = data / "TAVRO_Utility";
        EXPECT_EQ(PathExists(strDataFolder + "/Upgrade"), c.bDataUsable) << c.szName;
        EXPECT_EQ(PathExists(strDataFolder + "/Trace"), c.bDataUsable) << c.szName;
    }
}

// The program as its users start it keeps its image when the service frames the image so that curl
// would take a part of it for the whole: a length folded onto a second line (curl reads the first
// line's 100 of 4,096 bytes), or an interim answer naming the chunked coding whose header section
// ends with a line led by a carriage return, before an answer without a length cut by the close.
TEST(InstalledProgramTest, KeepsItsImageWhenTheServiceMisframesTheImage)
{
    struct Case {
        const char* szName;
        const char* szRoute;   // the image route's framing, as JSON members
    };
    const Case cases[] = {
        {"a length folded after a space", "\"content_length\": 100, \"extra_headers\": [[\" 4096\"]]"},
        {"a length folded after a tab", "\"content_length\": 100, \"extra_headers\": [[\"\\t4096\"]]"},
        {"an interim answer ended by CR X CR LF",
         "\"interim\": [{\"status\": 100, \"extra_headers\": [[\"Transfer-Encoding\", \"chunked\"]], "
         "\"end\": \"\\rX\\r\\n\"}], \"content_length\": null, \"truncate\": 2000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        TempFolder prefix, runtime, sim, data;
        chmod(runtime.Path().c_str(), 0700);
        const std::string strBin = InstallProgram(prefix);
        const std::string strImages = data / "TAVRO_Utility/Upgrade";
        ASSERT_TRUE(std::filesystem::create_directories(strImages));
        const std::string strOld = Image("HV190001", 50);
        ASSERT_TRUE(WriteTestFile(strImages + "/R7_GamepadImage.dat", strOld));

        OtaServer service;
        std::string strError;
        ASSERT_TRUE(service.Start(OtaServer::CertKind::Localhost, &strError)) << strError;
        const std::string strServed = service.Folder() + "/r7.dat";
        ASSERT_TRUE(WriteTestFile(strServed, Image("HV190030", 4088)));
        ASSERT_TRUE(service.SetScenario(
            "{\"routes\": {\"/tavro_r7/firmware/1/latest\": {\"body\": {\"url\": "
            "\"https://updates.example/tavro_r7/firmware/1/image.dat\", \"versionCode\": 190030}}, "
            "\"/tavro_r7/firmware/1/image.dat\": {\"body_file\": \"" + strServed + "\", " + c.szRoute +
            "}}, \"default\": {\"status\": 404, \"body\": \"none\"}}"));

        CChildProcess program;
        ASSERT_TRUE(program.Start({strBin + "/TAVRO_Utility"},
                                  {{"XDG_RUNTIME_DIR", runtime.Path()},
                                   {"TAVRO_BT_SIM", sim.Path()},
                                   {"XDG_DATA_HOME", data.Path()},
                                   {"TAVRO_OTA_HOST", service.HostAndPort()},
                                   {"TAVRO_OTA_CAFILE", service.CaFile()},
                                   {"QT_QPA_PLATFORM", "offscreen"}},
                                  true));
        // The download writes beside the image from before its request until it is kept or dropped.
        const auto imageAsked = [&] {
            for (const std::string& strLine : service.RequestLog())
                if (strLine.find("/image.dat") != std::string::npos)
                    return true;
            return false;
        };
        const auto deadline = Clock::now() + 60s;
        while (!(imageAsked() && FolderEntries(strImages) == std::set<std::string>{"R7_GamepadImage.dat"}) &&
               program.IsRunning() && Clock::now() < deadline)
            usleep(20000);
        EXPECT_TRUE(imageAsked());
        EXPECT_TRUE(program.IsRunning());
        program.Signal(SIGTERM);
        program.WaitExit(30s);

        EXPECT_EQ(FolderEntries(strImages), std::set<std::string>{"R7_GamepadImage.dat"});
        EXPECT_EQ(ReadTestFile(strImages + "/R7_GamepadImage.dat"), strOld);
    }
}
