/*
 * Drives the update client CTavroOTA against a local HTTPS server that answers from a JSON
 * scenario of routes, each naming a request path and what to send back: status, body, headers and
 * framing quirks such as pieces, pauses, cuts and interim answers. The fixture starts one server
 * for the whole suite and, before each test, points TAVRO_OTA_HOST and TAVRO_OTA_CAFILE at it and
 * clears its request log; EnvVar members restore both variables afterwards. A test serves routes
 * and builds a client with MakeClient, which reads the local image file at that moment. It then
 * runs a check, either by calling it directly or on the client's own thread through Start and
 * Stop, and judges the server's request log, the image file in a temporary folder and the result
 * messages collected by Posts. A few tests call HttpsGet directly through Answer to judge its
 * framing verdict alone.
 */
#include "CDebugTrace.h"
#include "CStuckFifo.h"
#include "CFirmwareImage.h"
#include "CTavroOTA.h"
#include "CUpgradeInfo.h"
#include "GamepadModel.h"
#include "HttpClient.h"
#include "OtaServer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The path of a numbered service item as the server logs it, with its leading slash: Item(1) gives
// "/tavro_r7/firmware/1/latest", while the client reports the same item without the slash, as
// SetModelChoosesServiceItems shows. In these tests item 2 carries the program reply and item 1
// the R7 firmware reply.
std::string Item(int iItem)
{
    return "/tavro_r7/firmware/" + std::to_string(iItem) + "/latest";
}

// An empty indentation makes the writer put the value on one line, so scenarios and reply bodies
// consist of exactly the given fields with no layout of their own.
std::string ToJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A route with only a status and a body; tests add further keys to the returned object, such as
// chunks, truncate or content_length, before serving it.
Json::Value Route(const std::string& strBody, int iStatus = 200)
{
    Json::Value route;
    route["status"] = iStatus;
    route["body"] = strBody;
    return route;
}

// The program item's reply: a download address and a dotted version name, which the client turns
// into four bytes (see VersionNameTable).
std::string ProgramReply(const std::string& strVersion, const std::string& strUrl = "https://tavro.example/get")
{
    Json::Value reply;
    reply["url"] = strUrl;
    reply["versionName"] = strVersion;
    return ToJson(reply);
}

// A firmware item's reply. Its address names another host and port, yet the tests find the image
// requested from the configured server by the address's path, so only that path has to match an
// image route; "url without product" shows that a path outside tavro_r7 is refused before any
// image is asked for.
std::string FirmwareReply(int iVersion, const std::string& strImagePath)
{
    Json::Value reply;
    reply["url"] = "https://cdn.tavro.example:8443/" + strImagePath;
    reply["versionCode"] = iVersion;
    return ToJson(reply);
}

// A header of the code and the version as six zero-padded digits, then nBody letters cycling from
// a to z. Image("HV", 190005) is "HV190005" followed by 200 bytes, 208 in all, and Image("IL", 7)
// starts "IL000007". With a two-letter code and a version below 1000000 the header is 8 bytes, so
// a body of n - 8 bytes makes an image of exactly n; snprintf cuts a header past 15 characters.
std::string Image(const std::string& strCode, int iVersion, size_t nBody = 200)
{
    char szHeader[16];
    std::snprintf(szHeader, sizeof szHeader, "%s%06d", strCode.c_str(), iVersion);
    std::string strImage(szHeader);
    for (size_t i = 0; i < nBody; ++i)
        strImage.push_back(static_cast<char>('a' + i % 26));
    return strImage;
}

// Whole milliseconds on the steady clock, which changes to the wall clock cannot move.
long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The process's resident size in KiB, 0 when unknown.
long ResidentKiB()
{
    // Reads the "VmRSS:" line of the process status; atol skips the blanks after the colon and
    // stops at the unit, so "VmRSS:   10240 kB" yields 10240. Where the file cannot be opened or
    // holds no such line, the loop ends and 0 comes back.
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);) {
        if (strLine.compare(0, 6, "VmRSS:") == 0)
            return std::atol(strLine.c_str() + 6);
    }
    return 0;
}

// An R7 image of version 190001 with a 50-byte body, 58 bytes in all; tests write it as the image
// already in place and expect it to survive every failed or stopped download byte for byte.
const std::string kOldImage = Image("HV", 190001, 50);

// What the owner of an image file reads of it before it starts a check.
CTavroOTA::LocalImage ReadLocal(const std::string& strPath)
{
    // bHeaderRead is true only when the file exists and its header loads; model and version are
    // copied from the header object either way, so after a failed load they hold whatever
    // CUpgradeInfo reports then.
    CUpgradeInfo header;
    CTavroOTA::LocalImage local;
    local.bPresent = CFirmwareImage::FileExists(strPath);
    local.bHeaderRead = local.bPresent && header.LoadFromFile(strPath);
    local.model = {header.GetDeviceID(), header.GetFeature()};
    local.iVersion = header.GetVersion();
    return local;
}

// Whether some process holds a flock() on the file, seen without taking one: a probe's own lock
// would make the holder-to-be give the file up.
bool HasFlockOn(const std::string& strPath)
{
    // The file's device and inode, formatted as /proc/locks prints them: major and minor in
    // two-digit hex, the inode in decimal, as in "08:01:131074". A file that cannot be stat'ed,
    // one already removed for instance, counts as unlocked.
    struct stat st {};
    if (stat(strPath.c_str(), &st) != 0)
        return false;
    char szId[64];
    std::snprintf(szId, sizeof szId, "%02x:%02x:%lu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    // A lock line reads "number: kind mode access pid file start end"; only the first two fields
    // are read before the waiter check, because a waiter's line carries "->" in the kind's place
    // and every later field shifts along by one.
    for (std::string strLine; std::getline(locks, strLine);) {
        std::istringstream fields(strLine);
        std::string strNumber, strKind, strMode, strAccess, strPid, strFile;
        fields >> strNumber >> strKind;
        if (strKind == "->")   // a waiter, listed under the holder's own line
            continue;
        fields >> strMode >> strAccess >> strPid >> strFile;
        // Only FLOCK entries count, so POSIX record locks on the same file are ignored.
        if (strKind == "FLOCK" && strFile == szId)
            return true;
    }
    return false;
}

// A header line the stand-in sends after its own ones, a repeated name included.
void AddHeaderLine(Json::Value& route, const char* pszName, const char* pszValue)
{
    // Appends one [name, value] pair to the route's extra_headers; a Content-Length added this way
    // gives the answer a second length beside the route's own.
    Json::Value line(Json::arrayValue);
    line.append(pszName);
    line.append(pszValue);
    route["extra_headers"].append(line);
}

// A line the stand-in sends as it stands after its own header lines: a folded continuation, say.
void AddRawHeaderLine(Json::Value& route, const std::string& strLine)
{
    // A one-element array carries the whole line as one string, with no name and colon joined for
    // it, which is how the cases send leading blanks and tabs, inner carriage returns and zero
    // bytes.
    Json::Value line(Json::arrayValue);
    line.append(strLine);
    route["extra_headers"].append(line);
}

// One request as the server logged it. headers maps each name to one value, so a header sent twice
// shows only its last value here.
struct LoggedRequest {
    std::string strMethod;
    std::string strPath;
    std::string strVersion;
    std::map<std::string, std::string> headers;
};

// Collects the client's result messages.
class Posts {
public:
    // The poster may be called from a client's worker thread, hence the lock and the wake-up of
    // WaitFor. It captures this, so a Posts must outlive every client handed the poster; clients
    // are local to test bodies, which end before the fixture and its m_posts are destroyed.
    CTavroOTA::ResultPoster Poster()
    {
        return [this](unsigned uMsg, uintptr_t wParam, intptr_t lParam) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_posts.emplace_back(uMsg, wParam, lParam);
            m_cv.notify_all();
        };
    }
    // Blocks until at least nCount posts have arrived in all, earlier ones included, or 120
    // seconds pass; false means the timeout, which callers turn into a failed ASSERT.
    bool WaitFor(size_t nCount)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_posts.size() >= nCount; });
    }
    // Returns a copy taken under the lock, so a caller can compare or count it while clients keep
    // posting.
    std::vector<std::tuple<unsigned, uintptr_t, intptr_t>> Get()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_posts;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::vector<std::tuple<unsigned, uintptr_t, intptr_t>> m_posts;
};

// Records a variable's value on construction and puts it back on destruction, unsetting it if it
// was unset; Set and Unset change the live value in between. The name is kept only as a pointer,
// so it must outlive the object; every use here passes a string literal.
class EnvVar {
public:
    explicit EnvVar(const char* szName) : m_szName(szName)
    {
        if (const char* v = std::getenv(szName))
            m_saved = v;
    }
    // The casts to void give both arms of the conditional one type.
    ~EnvVar() { m_saved ? (void)setenv(m_szName, m_saved->c_str(), 1) : (void)unsetenv(m_szName); }
    void Set(const std::string& strValue) { setenv(m_szName, strValue.c_str(), 1); }
    void Unset() { unsetenv(m_szName); }

private:
    const char* m_szName;
    std::optional<std::string> m_saved;
};

class TavroOtaTest : public ::testing::Test {
protected:
    // One server serves the whole suite, so each test replaces its routes and clears its log
    // rather than starting a server of its own; Start's error text, when it fails, becomes the
    // failure's message.
    static void SetUpTestSuite()
    {
        s_pServer = new OtaServer;
        std::string strError;
        if (!s_pServer->Start(OtaServer::CertKind::Localhost, &strError))
            FAIL() << strError;
    }
    static void TearDownTestSuite()
    {
        delete s_pServer;
        s_pServer = nullptr;
    }

    void SetUp() override
    {
        // A zero port is taken as no server listening: each test stops here instead of failing
        // later at its first request.
        ASSERT_NE(s_pServer->Port(), 0);
        // The client learns the server only through these variables: MakeClient never calls
        // SetServer, and HostAndPortFromEnvironment shows a new CTavroOTA reading TAVRO_OTA_HOST.
        // The CA file variable is what lets the client accept the server's certificate, as
        // CertificateMustBeTrusted shows.
        m_host.Set(s_pServer->HostAndPort());
        m_caFile.Set(s_pServer->CaFile());
        // The single server's log is shared by the suite; clearing it here makes Requests and
        // RequestedPaths see only this test, and tests that loop over cases clear it again per
        // case.
        s_pServer->ClearRequestLog();
        // Only the path is set: the new folder holds nothing yet, so tests that need an image in
        // place write kOldImage before MakeClient reads it.
        m_strTarget = m_folder / "R7_GamepadImage.dat";
    }

    OtaServer& Server() { return *s_pServer; }

    // alpn: the protocols the stand-in offers in its TLS handshake; null: none.
    void Serve(const std::map<std::string, Json::Value>& routes, const Json::Value& alpn = Json::nullValue)
    {
        // Builds one scenario from the routes, keyed by request path; alpn goes in only when
        // given. Serve is called again within some tests to swap in other routes, as
        // BusyClientRefusesSecondStartAndStops does before its last round.
        Json::Value scenario;
        scenario["routes"] = Json::objectValue;
        for (const auto& [strPath, route] : routes)
            scenario["routes"][strPath] = route;
        if (!alpn.isNull())
            scenario["alpn"] = alpn;
        ASSERT_TRUE(s_pServer->SetScenario(ToJson(scenario)));
    }

    // The usual R7 service: program 2.9.0.1, firmware 190005 with its image.
    std::map<std::string, Json::Value> R7Routes(int iVersion = 190005)
    {
        // Item 2 answers with the program reply, item 1 with a firmware reply whose address points
        // at the third route, and that route holds an R7 image of the same version, so a client
        // with a lower current version downloads exactly what item 1 announced.
        return {{Item(2), Route(ProgramReply("2.9.0.1"))},
                {Item(1), Route(FirmwareReply(iVersion, "tavro_r7/firmware/1/R7.dat"))},
                {"/tavro_r7/firmware/1/R7.dat", Route(Image("HV", iVersion))}};
    }

    // The old image in place, and the usual service whose image pauses after its first 20 bytes.
    void ServeImageThatPauses(double dPauseSec)
    {
        // The old image is written first so the interrupted download has something to keep; chunks
        // [20] sends the first 20 bytes as one piece and chunk_delay holds back what follows for
        // dPauseSec, long enough to stop a client or start a second one mid-download.
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        auto routes = R7Routes();
        Json::Value& image = routes["/tavro_r7/firmware/1/R7.dat"];
        image["chunks"].append(20);
        image["chunk_delay"] = dPauseSec;
        Serve(routes);
    }

    static void WaitUntil(const std::function<bool()>& fnDone)
    {
        // Polls every 5 ms for up to 60 seconds and returns silently on timeout; callers that need
        // the awaited state assert it afterwards.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!fnDone() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::unique_ptr<CTavroOTA> MakeClient(unsigned char ucDeviceID = 2, unsigned char ucFeature = 0,
                                          int iCurrent = 0)
    {
        // Defaults give model (2,0), the R7 row, and current version 0, below any served version.
        // The local image is read here, once, so a file written after MakeClient counts only if
        // SetLocalImage is called again, as several tests do to point the client at another file.
        auto client = std::make_unique<CTavroOTA>();
        client->SetModel(ucDeviceID, ucFeature);
        client->SetCurrentVersion(iCurrent);
        client->SetLocalImage(m_strTarget, ReadLocal(m_strTarget));
        client->SetHwnd(m_posts.Poster());
        return client;
    }

    // The stand-in's answer to one request of HttpsGet, its body thrown away.
    tavro::platform::HttpResponse Answer(const Json::Value& route)
    {
        // Serves a single /answer route and asks for it with HttpsGet directly, without CTavroOTA,
        // so a test judges the transport's error and bEndDeclared alone; the body callback returns
        // true for every piece and drops its bytes.
        Serve({{"/answer", route}});
        tavro::platform::HttpRequest request;
        request.strHost = s_pServer->Host();
        request.iPort = s_pServer->Port();
        request.strPath = "/answer";
        request.strCaFile = s_pServer->CaFile();
        return tavro::platform::HttpsGet(request, [](const char*, std::size_t) { return true; });
    }

    std::vector<LoggedRequest> Requests()
    {
        // Each log line is one JSON object with method, path, version and a headers array of
        // [name, value] pairs.
        std::vector<LoggedRequest> requests;
        for (const std::string& strLine : s_pServer->RequestLog()) {
            Json::Value entry;
            std::istringstream in(strLine);
            in >> entry;
            LoggedRequest r{entry["method"].asString(), entry["path"].asString(), entry["version"].asString(), {}};
            for (const Json::Value& header : entry["headers"])
                r.headers[header[0].asString()] = header[1].asString();
            requests.push_back(r);
        }
        return requests;
    }

    std::vector<std::string> RequestedPaths()
    {
        // Only the paths, in the order the server logged them, which tests compare against the
        // order they expect the client to ask in.
        std::vector<std::string> paths;
        for (const LoggedRequest& r : Requests())
            paths.push_back(r.strPath);
        return paths;
    }

    // The suite's one server, created in SetUpTestSuite and shared by every test of the fixture.
    static OtaServer* s_pServer;
    // Constructed with each test's fixture, these save the variables before SetUp changes them and
    // restore them when that fixture is destroyed.
    EnvVar m_host{"TAVRO_OTA_HOST"};
    EnvVar m_caFile{"TAVRO_OTA_CAFILE"};
    // A fresh temporary folder per test holds the image files; FolderEntries on it shows whether a
    // download left anything behind.
    TempFolder m_folder;
    std::string m_strTarget;
    Posts m_posts;
};

OtaServer* TavroOtaTest::s_pServer = nullptr;

} // namespace

// Each case lists SetModel calls in order and the items the client then reports. A fresh client
// reports item 1 with the program item, as (2,1), a model of no row, shows. (3,4) then (3,0) gives
// item 10 without the program item, whereas (19,0), the same row in RowOfEachModel, keeps it: here
// the item follows the last model but a dropped program item stays dropped. (2,3) after (5,0) and
// (1,0) after (6,0), models of no row, leave the earlier items.
TEST(TavroOtaModel, SetModelChoosesServiceItems)
{
    struct Case {
        std::vector<std::pair<int, int>> models;   // SetModel calls in order
        int iFirmwareItem;
        bool bProgramItem;
    };
    const Case cases[] = {
        {{{2, 0}}, 1, true},   {{{17, 0}}, 1, true},  {{{5, 4}}, 3, false},         {{{18, 4}}, 3, false},
        {{{5, 1}}, 7, true},   {{{5, 0}}, 8, true},   {{{3, 4}}, 4, false},         {{{19, 0}}, 10, true},
        {{{6, 4}}, 6, false},  {{{6, 0}}, 9, true},   {{{4, 0}}, 5, false},         {{{8, 0}}, 1, true},
        {{{8, 4}}, 1, true},   {{{2, 1}}, 1, true},   {{{3, 4}, {3, 0}}, 10, false}, {{{5, 0}, {2, 3}}, 8, true},
        {{{6, 0}, {1, 0}}, 9, true},
    };
    for (const Case& c : cases) {
        CTavroOTA client;
        for (const auto& [iDeviceID, iFeature] : c.models)
            client.SetModel(static_cast<unsigned char>(iDeviceID), static_cast<unsigned char>(iFeature));
        const auto& last = c.models.back();
        EXPECT_EQ(client.GetFirmwareItemPath(), L"tavro_r7/firmware/" + std::to_wstring(c.iFirmwareItem) + L"/latest")
            << last.first << "," << last.second;
        EXPECT_EQ(client.GetProgramItemPath(), c.bProgramItem ? L"tavro_r7/firmware/2/latest" : L"")
            << last.first << "," << last.second;
    }
}

// Tests set limits of their own; these are the ones every user's check runs with.
TEST(TavroOtaModel, BuiltInLimits)
{
    // Worked: 512 KiB at the 1,024 B/s floor takes 512 s, under the 600 s of the ten-minute check
    // time, which the last expectation checks.
    const CTavroOTA::Limits limits;
    EXPECT_EQ(limits.lConnectSec, 15);
    EXPECT_EQ(limits.lStallSec, 30);
    EXPECT_EQ(limits.lMinBytesPerSec, 1024);
    EXPECT_EQ(limits.clsCheckTime, std::chrono::minutes(10));
    // An image of 512 KiB at the floor speed still arrives within the check's time.
    EXPECT_LT(std::chrono::seconds(512 * 1024 / limits.lMinBytesPerSec), limits.clsCheckTime);
}

TEST(TavroOtaModel, HostAndPortFromEnvironment)
{
    // Each case sets or unsets TAVRO_OTA_HOST before a new client reads it: unset gives the
    // built-in host and port 20081; "host:port" splits at the colon; brackets let an IPv6 literal
    // carry a port, while a bare "::1" is taken whole as the host; a port that is not a number or
    // exceeds 65535 falls back to 20081 but keeps the host.
    EnvVar host("TAVRO_OTA_HOST");
    const std::tuple<const char*, std::wstring, int> cases[] = {
        {nullptr, L"ota.tavro.example", 20081},
        {"127.0.0.1:8443", L"127.0.0.1", 8443},
        {"update.example", L"update.example", 20081},
        {"[::1]:9000", L"::1", 9000},
        {"::1", L"::1", 20081},
        {"host.example:notaport", L"host.example", 20081},
        {"host.example:70000", L"host.example", 20081},
    };
    for (const auto& [szValue, strHost, iPort] : cases) {
        szValue ? host.Set(szValue) : host.Unset();
        CTavroOTA client;
        EXPECT_EQ(client.GetServerName(), strHost) << (szValue ? szValue : "(unset)");
        EXPECT_EQ(client.GetServerPort(), iPort) << (szValue ? szValue : "(unset)");
        // A model with an item of its own brings the configured port back.
        client.SetServer(L"elsewhere.example", 1234, true);
        client.SetModel(5, 0);
        EXPECT_EQ(client.GetServerPort(), iPort);
        // The same SetServer followed by (8,0), whose row reports R7's item 1 in
        // SetModelChoosesServiceItems, leaves port 1234 in place.
        client.SetServer(L"elsewhere.example", 1234, true);
        client.SetModel(8, 0);
        EXPECT_EQ(client.GetServerPort(), 1234);
    }
}

TEST_F(TavroOtaTest, CheckAsksProgramAndFirmwareThenDownloads)
{
    // Default routes and MakeClient: R7 at version 0 with no image file, so the whole flow runs.
    Serve(R7Routes());
    auto client = MakeClient();
    client->Run();

    const std::vector<LoggedRequest> requests = Requests();
    // Three requests in this order, each a GET in HTTP/1.1 with the same fixed headers, Host
    // naming the configured host and port, and no Content-Length since no body is sent.
    ASSERT_EQ(requests.size(), 3u);
    const char* const paths[] = {"/tavro_r7/firmware/2/latest", "/tavro_r7/firmware/1/latest",
                                 "/tavro_r7/firmware/1/R7.dat"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(requests[i].strMethod, "GET");
        EXPECT_EQ(requests[i].strPath, paths[i]);
        EXPECT_EQ(requests[i].strVersion, "HTTP/1.1");
        EXPECT_EQ(requests[i].headers.at("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_EQ(requests[i].headers.at("User-Agent"), "TAVRO_ImageCheck");
        EXPECT_EQ(requests[i].headers.at("Host"), Server().HostAndPort());
        EXPECT_EQ(requests[i].headers.count("Content-Length"), 0u);
    }
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
    // Only the image file remains, so the download left nothing else in the folder on its way.
    EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"});
    EXPECT_EQ(client->GetLatestVersion(), 190005);
    EXPECT_EQ(client->GetDownloadPath(), L"tavro_r7/firmware/1/R7.dat");
    EXPECT_TRUE(client->HasProgramInfo());
    const unsigned char* pucVersion = client->GetProgramVersion();
    EXPECT_EQ(std::vector<int>(pucVersion, pucVersion + 4), (std::vector<int>{2, 9, 0, 1}));
    EXPECT_EQ(client->GetProgramUrl(), L"https://tavro.example/get");
    // One result post per Run, its two parameters carrying the model set by SetModel: (2,0) here.
    EXPECT_EQ(m_posts.Get(), (std::vector<std::tuple<unsigned, uintptr_t, intptr_t>>{{0x48E, 2, 0}}));
    EXPECT_FALSE(client->IsBusy());
}

TEST_F(TavroOtaTest, ModelWithoutProgramItemAsksOnlyItsFirmware)
{
    // The (5,4) row's firmware item 3 and an image with code "IL" and version 7; item 2 has no
    // route, and this model never asks it.
    Serve({{Item(3), Route(FirmwareReply(7, "tavro_r7/firmware/3/R7x.dat"))},
           {"/tavro_r7/firmware/3/R7x.dat", Route(Image("IL", 7))}});
    auto client = MakeClient(5, 4);
    // The R7 path from SetUp is replaced by this model's own file, absent here, so the download
    // lands under that name.
    client->SetLocalImage(m_folder / "R7x_GamepadImage.dat", ReadLocal(m_folder / "R7x_GamepadImage.dat"));
    client->Run();
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{Item(3), "/tavro_r7/firmware/3/R7x.dat"}));
    EXPECT_EQ(ReadTestFile(m_folder / "R7x_GamepadImage.dat"), Image("IL", 7));
    EXPECT_FALSE(client->HasProgramInfo());
    EXPECT_EQ(m_posts.Get(), (std::vector<std::tuple<unsigned, uintptr_t, intptr_t>>{{0x48E, 5, 4}}));
}

TEST_F(TavroOtaTest, DownloadsOnlyANewerVersion)
{
    // Each case is current version, served version and whether a download follows: only a served
    // version strictly above the current one is fetched, and 0 fetches 190005. CheckGamepadVersion
    // asks no program item, so one request means it stopped after the firmware item.
    const std::tuple<int, int, bool> cases[] = {
        {0, 190005, true}, {190004, 190005, true}, {190005, 190005, false}, {190006, 190005, false},
    };
    for (const auto& [iCurrent, iLatest, bDownload] : cases) {
        // Each case writes the old image again so the previous case's download cannot stand in for
        // this one's result.
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        Server().ClearRequestLog();
        Serve(R7Routes(iLatest));
        auto client = MakeClient(2, 0, iCurrent);
        EXPECT_TRUE(client->CheckGamepadVersion()) << iCurrent;
        EXPECT_EQ(ReadTestFile(m_strTarget), bDownload ? Image("HV", iLatest) : kOldImage) << iCurrent;
        EXPECT_EQ(RequestedPaths().size(), bDownload ? 2u : 1u) << iCurrent;
    }
}

// Handed what its owner read of the image file, the check goes by that and not by what lies in the
// file by then: each case's file says the opposite of what was read.
TEST_F(TavroOtaTest, CheckGoesByTheImageItsOwnerRead)
{
    struct Case {
        const char* pszName;
        CTavroOTA::LocalImage read;
        std::string strOnDisk;
        bool bDownload;
    };
    // The current version 190005 equals the served one. A read that found a file with an
    // unreadable header, or a header of the (5,4) model, leads to a download; a read that found no
    // file, or an R7 header, leaves the disk as written.
    const Case cases[] = {
        {"an R7 header, the file unreadable since", {true, true, {2, 0}}, "HV19", false},
        {"no file, one there since", {false, false, {}}, "HV19", false},
        {"an unreadable header, a good one since", {true, false, {}}, kOldImage, true},
        {"a foreign header, an R7 one since", {true, true, {5, 4}}, kOldImage, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Serve(R7Routes());
        Server().ClearRequestLog();
        // MakeClient reads this file, but SetLocalImage then replaces that read with the case's
        // own, so only c.read steers the check.
        ASSERT_TRUE(WriteTestFile(m_strTarget, c.strOnDisk));
        auto client = MakeClient(2, 0, 190005);
        client->SetLocalImage(m_strTarget, c.read);
        EXPECT_TRUE(client->CheckGamepadVersion());
        EXPECT_EQ(ReadTestFile(m_strTarget), c.bDownload ? Image("HV", 190005) : c.strOnDisk);
        EXPECT_EQ(RequestedPaths().size(), c.bDownload ? 2u : 1u);
    }
}

// The check hands back the image it went by, so that its owner need not read the file again: the
// one its owner read, or the one it downloaded and kept.
TEST_F(TavroOtaTest, CheckHandsBackTheImageItWentBy)
{
    // Flattens a LocalImage into a tuple so EXPECT_EQ can compare two of them field by field and
    // print both on a mismatch.
    const auto fields = [](const CTavroOTA::LocalImage& image) {
        return std::make_tuple(image.bPresent, image.bHeaderRead, image.model.ucDeviceID, image.model.ucFeature,
                               image.iVersion);
    };
    struct Case {
        const char* pszName;
        int iCurrent;
        std::string strServed;
        CTavroOTA::LocalImage expected;
    };
    // What MakeClient reads from kOldImage: present, readable, model (2,0), version 190001.
    const CTavroOTA::LocalImage old = {true, true, {2, 0}, 190001};
    // With current 190005 nothing newer comes; with 190001 the served 190005 R7 image is kept and
    // handed back; an "IV" image of 200005 is refused as not this model's, so the old read stands.
    const Case cases[] = {
        {"no newer version", 190005, Image("HV", 190005), old},
        {"a newer version", 190001, Image("HV", 190005), {true, true, {2, 0}, 190005}},
        {"a newer version for another model", 190001, Image("IV", 200005), old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        auto routes = R7Routes();
        routes["/tavro_r7/firmware/1/R7.dat"] = Route(c.strServed);
        Serve(routes);
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        auto client = MakeClient(2, 0, c.iCurrent);
        // Before any check the client hands back exactly what MakeClient gave it.
        ASSERT_EQ(fields(client->GetCheckedImage()), fields(old));
        client->CheckGamepadVersion();
        EXPECT_EQ(fields(client->GetCheckedImage()), fields(c.expected));
    }
}

TEST_F(TavroOtaTest, UnreadableLocalImageIsReplaced)
{
    Serve(R7Routes());
    // "HV19" is four bytes, shorter than the eight-byte header, so the read fails; the current
    // version 999999 exceeds the served 190005, yet the image is replaced, since no readable
    // header backs that version.
    ASSERT_TRUE(WriteTestFile(m_strTarget, "HV19"));
    auto client = MakeClient(2, 0, 999999);
    EXPECT_TRUE(client->CheckGamepadVersion());
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
}

// A download that cannot be kept says why in the trace: its file cannot be made (and no image is
// asked for), or the finished image cannot take the image file's name.
TEST_F(TavroOtaTest, DownloadFailuresAreTraced)
{
    struct Case {
        const char* szName;
        std::string strTarget;
        std::vector<std::string> requests;
        const char* szTrace;
    };
    const std::string strFolderTarget = m_folder / "R7_GamepadImage.dat";
    // The first case's target lies in a folder that does not exist, so the download's file cannot
    // be made and only item 1 is asked; the second has a folder, with a file in it, where the
    // image file should be, so the image arrives whole and then cannot take that name.
    const Case cases[] = {
        {"uncreatable", m_folder / "missing/R7_GamepadImage.dat", {Item(1)}, ": Fail to Create File"},
        {"rename refused", strFolderTarget, {Item(1), "/tavro_r7/firmware/1/R7.dat"}, ": Fail to rename "},
    };
    // This folder stands at the R7 image's path for the whole test.
    ASSERT_EQ(mkdir(strFolderTarget.c_str(), 0755), 0);
    ASSERT_TRUE(WriteTestFile(strFolderTarget + "/keep", "a folder with something in it"));
    Serve(R7Routes());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Server().ClearRequestLog();
        TempFolder logFolder;
        std::string strLog;
        {
            // A trace logging to a file in its own temporary folder; the client holds a pointer to
            // it through SetDebugTrace, and being declared after the trace it is destroyed first
            // at the block's end.
            CDebugTrace trace("TEST", logFolder.Path(), "", "TEST", "", "0.0.1");
            trace.SetTraceLevel(TRACE_LEVEL_ERROR);
            trace.SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
            ASSERT_TRUE(trace.Start());
            auto client = MakeClient();
            client->SetLocalImage(c.strTarget, ReadLocal(c.strTarget));
            client->SetDebugTrace(&trace);
            EXPECT_FALSE(client->CheckGamepadVersion());
            // The log is read only after StopAndWait returns.
            trace.StopAndWait();
            strLog = ReadTestFile(trace.GetLogFilePath());
        }
        EXPECT_EQ(RequestedPaths(), c.requests);
        EXPECT_NE(strLog.find("CTavroOTA::DownGamepadVersion:"), std::string::npos) << strLog;
        EXPECT_NE(strLog.find(c.szTrace), std::string::npos) << strLog;
    }
    // Neither failure left a file of its own in the folder: only the folder at the image's name
    // remains.
    EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"});
}

TEST_F(TavroOtaTest, RepliesAndImagesInPiecesAreWhole)
{
    auto routes = R7Routes();
    const std::string strBigImage = Image("HV", 190005, 5000);
    routes["/tavro_r7/firmware/1/R7.dat"] = Route(strBigImage);
    // The chunks lists split both JSON replies and the 5,008-byte image into small pieces, so the
    // client must join pieces before parsing or storing them.
    for (auto* pRoute : {&routes[Item(2)], &routes[Item(1)]}) {
        (*pRoute)["chunks"].append(3);
        (*pRoute)["chunks"].append(10);
        (*pRoute)["chunks"].append(1);
    }
    Json::Value& image = routes["/tavro_r7/firmware/1/R7.dat"];
    for (int iSize : {5, 1000, 1, 2000})
        image["chunks"].append(iSize);
    Serve(routes);
    auto client = MakeClient();
    client->Run();
    EXPECT_TRUE(client->HasProgramInfo());
    EXPECT_EQ(client->GetProgramVersion()[1], 9);
    EXPECT_EQ(ReadTestFile(m_strTarget), strBigImage);
}

TEST_F(TavroOtaTest, BadAnswersKeepTheOldImage)
{
    const std::string strImagePath = "/tavro_r7/firmware/1/R7.dat";
    struct Case {
        const char* szName;
        std::function<void(std::map<std::string, Json::Value>&)> change;
        bool bImageRequested;
        bool bCheckOk;
    };
    // A body without a length, cut by the close, under this status line.
    const auto unframedUnder = [&](const char* pszStatusLine) {
        // A 4,096-byte image under the given status line, without Content-Length and cut after
        // 2,000 bytes. pszStatusLine is captured by value because the outer call's parameter is
        // gone when the change runs; strImagePath, by reference, lives for the whole test.
        return [&, pszStatusLine](std::map<std::string, Json::Value>& r) {
            r[strImagePath]["status_line"] = pszStatusLine;
            r[strImagePath]["body"] = Image("HV", 190005, 4088);
            r[strImagePath]["content_length"] = Json::nullValue;
            r[strImagePath]["truncate"] = 2000;
        };
    };
    const auto foldedLength = [&](const char* pszContinuation) {
        // Declares Content-Length 100 on a 4,096-byte body and adds the continuation line, so the
        // header reads "100" with "4096" folded after it.
        return [&, pszContinuation](std::map<std::string, Json::Value>& r) {
            r[strImagePath]["body"] = Image("HV", 190005, 4088);
            r[strImagePath]["content_length"] = 100;
            AddRawHeaderLine(r[strImagePath], pszContinuation);
        };
    };
    // An interim answer that names the chunked coding and ends its header section with a line led
    // by a carriage return, which curl takes for the section's end; then a body without a length,
    // cut by the close.
    const auto interimEndedBy = [&](const char* pszEnd) {
        return [&, pszEnd](std::map<std::string, Json::Value>& r) {
            // The route's first interim answer: status 100 with a Transfer-Encoding: chunked line
            // and the given string as its section's end, followed by the same unframed, cut body
            // as unframedUnder.
            Json::Value& interim = r[strImagePath]["interim"][0];
            interim["status"] = 100;
            AddHeaderLine(interim, "Transfer-Encoding", "chunked");
            interim["end"] = pszEnd;
            r[strImagePath]["body"] = Image("HV", 190005, 4088);
            r[strImagePath]["content_length"] = Json::nullValue;
            r[strImagePath]["truncate"] = 2000;
        };
    };
    // Every case fails the check and keeps the old image; bImageRequested tells whether the client
    // got as far as asking for the image, once.
    const Case cases[] = {
        {"item 404", [&](auto& r) { r[Item(1)]["status"] = 404; }, false, false},
        {"image 404", [&](auto& r) { r[strImagePath]["status"] = 404; }, true, false},
        {"image 500", [&](auto& r) { r[strImagePath]["status"] = 500; }, true, false},
        {"image redirect",
         [&](auto& r) {
             // A redirect for the image: with status 302 the check fails and the old image stays.
             r[strImagePath]["status"] = 302;
             r[strImagePath]["headers"]["Location"] = "https://127.0.0.1:1/tavro_r7/x.dat";
         },
         true, false},
        {"short body",
         [&](auto& r) {
             // 208 is the whole default image, 8 header bytes and 200 of body; the answer is cut
             // after 100.
             r[strImagePath]["content_length"] = 208;
             r[strImagePath]["truncate"] = 100;
         },
         true, false},
        {"shorter than a header", [&](auto& r) { r[strImagePath]["body"] = "HV1900"; }, true, false},
        // curl takes the last of two lengths: the first 50 bytes would pass for a whole image.
        {"two lengths, the whole one first",
         [&](auto& r) {
             // The route's own length comes first, then an added one of 50.
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             AddHeaderLine(r[strImagePath], "Content-Length", "50");
         },
         true, false},
        {"two lengths, the whole one last",
         [&](auto& r) {
             // Reversed: 50 first, then 4,096; the last length would frame the whole body, yet two
             // lengths fail the answer either way round.
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             r[strImagePath]["content_length"] = 50;
             AddHeaderLine(r[strImagePath], "Content-Length", "4096");
         },
         true, false},
        {"a length beside the chunked coding",
         [&](auto& r) {
             // Chunked framing plus an added length of 50.
             r[strImagePath]["chunked"] = true;
             AddHeaderLine(r[strImagePath], "Content-Length", "50");
         },
         true, false},
        // Only the line after an interim answer's end is a status line: a header line that merely
        // begins like one must not wipe the length already read.
        {"a header line like a status line, then a second length",
         [&](auto& r) {
             // The added line reads "HTTP/1.1: x", then comes a second length.
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             AddHeaderLine(r[strImagePath], "HTTP/1.1", "x");
             AddHeaderLine(r[strImagePath], "Content-Length", "50");
         },
         true, false},
        {"the chunked coding, a line like a status line, then a length",
         [&](auto& r) {
             // The same under chunked framing, where the length after it would be a second
             // framing.
             r[strImagePath]["chunked"] = true;
             AddHeaderLine(r[strImagePath], "HTTP/1.1", "x");
             AddHeaderLine(r[strImagePath], "Content-Length", "50");
         },
         true, false},
        {"two lengths after an interim answer",
         [&](auto& r) {
             // A 100 interim answer, then a final answer with its own length and an added one of
             // 50.
             r[strImagePath]["interim"][0]["status"] = 100;
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             AddHeaderLine(r[strImagePath], "Content-Length", "50");
         },
         true, false},
        // The status line's version is the service's word only: the connection is HTTP/1.1, where
        // a body without a length ends with the close, wherever that cuts it.
        {"an HTTP/2 status line, no length, cut by the close", unframedUnder("HTTP/2 200"), true, false},
        {"an HTTP/2 status line, chunked, cut by the close",
         [&](auto& r) {
             // HTTP/2 in the status line over chunked framing, cut at 2,000 of 4,096 bytes before
             // the last chunk.
             r[strImagePath]["status_line"] = "HTTP/2 200";
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["truncate"] = 2000;
         },
         true, false},
        // HTTP/1.0 has no other end for a body without a length than the close, wherever it cuts.
        {"an HTTP/1.0 status line, no length, cut by the close", unframedUnder("HTTP/1.0 200 OK"), true, false},
        // curl reads the length from a folded header's first line alone: 100 of 4,096 bytes.
        {"a length folded onto a line led by a space", foldedLength(" 4096"), true, false},
        {"a length folded onto a line led by a tab", foldedLength("\t4096"), true, false},
        // curl frames by "identity" and reads to the close; the folded value merely contains "chunked".
        {"a transfer coding folded onto a second line, cut by the close",
         [&](auto& r) {
             // identity named as the coding, then the folded line " xchunked"; no length, so the
             // body runs to the close and is cut at 2,000 bytes.
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             r[strImagePath]["transfer_encoding"] = "identity";
             AddRawHeaderLine(r[strImagePath], " xchunked");
             r[strImagePath]["content_length"] = Json::nullValue;
             r[strImagePath]["truncate"] = 2000;
         },
         true, false},
        // curl keeps a header's value only up to a carriage return inside it.
        {"a length cut by a carriage return inside its line",
         [&](auto& r) {
             // The only length is this raw line: "100", a carriage return, then "4096", on a
             // 4,096-byte body.
             r[strImagePath]["body"] = Image("HV", 190005, 4088);
             r[strImagePath]["content_length"] = Json::nullValue;
             AddRawHeaderLine(r[strImagePath], "Content-Length: 100\r4096");
         },
         true, false},
        {"a folded line in another header",
         [&](auto& r) {
             // The folded continuation lies in a header that has nothing to do with framing, and
             // the answer still fails.
             AddHeaderLine(r[strImagePath], "X-Note", "a");
             AddRawHeaderLine(r[strImagePath], " b");
         },
         true, false},
        // Only chunked as the last coding declares the end; after it the body runs to the close.
        {"the chunked coding before gzip",
         [&](auto& r) {
             // The codings are named as chunked, then gzip.
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["gzip"] = true;
             r[strImagePath]["transfer_encoding"] = "chunked, gzip";
         },
         true, false},
        {"an interim answer's section ended by CR X CR LF", interimEndedBy("\rX\r\n"), true, false},
        {"an interim answer's section ended by CR CR LF", interimEndedBy("\r\r\n"), true, false},
        {"an interim answer's section ended by CR X LF", interimEndedBy("\rX\n"), true, false},
        {"another model's image", [&](auto& r) { r[strImagePath]["body"] = Image("IV", 190005); }, true, false},
        {"R7 below the new numbering", [&](auto& r) { r[strImagePath]["body"] = Image("HV", 180000); }, true,
         false},
        {"header not digits", [&](auto& r) { r[strImagePath]["body"] = "HV19x005" + std::string(100, 'z'); },
         true, false},
        {"announced too large",
         [&](auto& r) {
             // 17 MiB, 17,825,792 bytes, announced with only 100 sent; the image is still asked
             // for once.
             r[strImagePath]["content_length"] = 17 * 1024 * 1024;
             r[strImagePath]["truncate"] = 100;
         },
         true, false},
        {"url without product",
         [&](auto& r) { r[Item(1)]["body"] = FirmwareReply(190005, "other/firmware/1/R7.dat"); }, false, false},
        {"empty item reply", [&](auto& r) { r[Item(1)]["body"] = ""; }, false, false},
    };
    // Each case starts from the old image and a cleared log and edits a fresh copy of the usual
    // routes, so no case inherits another's change.
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        Server().ClearRequestLog();
        auto routes = R7Routes();
        c.change(routes);
        Serve(routes);
        auto client = MakeClient();
        EXPECT_EQ(client->CheckGamepadVersion(), c.bCheckOk) << c.szName;
        EXPECT_EQ(ReadTestFile(m_strTarget), kOldImage) << c.szName;
        EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"}) << c.szName;
        const auto paths = RequestedPaths();
        // The image path is counted rather than the list compared, so a case need not say which
        // items came first.
        EXPECT_EQ(std::count(paths.begin(), paths.end(), strImagePath), c.bImageRequested ? 1 : 0) << c.szName;
    }
}

// curl takes a header line led by a zero byte for the end of the whole answer and reports no error:
// such an answer is no whole one, whatever coding it named before.
TEST_F(TavroOtaTest, AnswerEndedInsideItsHeaderLinesIsBadFraming)
{
    // A single zero byte; a raw line led by it ends the answer inside its header section.
    const std::string strZero(1, '\0');
    const std::pair<const char*, std::function<void(Json::Value&)>> cases[] = {
        {"xchunked, then a line led by a zero byte",
         [&](Json::Value& route) {
             route["transfer_encoding"] = "xchunked";
             AddRawHeaderLine(route, strZero);
         }},
        {"a line led by a zero byte", [&](Json::Value& route) { AddRawHeaderLine(route, strZero + "X-Note: a"); }},
    };
    for (const auto& [szName, change] : cases) {
        // No length, so the answer's framing rests on its header lines alone.
        Json::Value route = Route(Image("HV", 190005));
        route["content_length"] = Json::nullValue;
        change(route);
        const tavro::platform::HttpResponse response = Answer(route);
        // BadFraming with bEndDeclared false means no caller can take the body for a whole one.
        EXPECT_EQ(response.eError, tavro::platform::HttpError::BadFraming) << szName << ": " << response.strMessage;
        EXPECT_FALSE(response.bEndDeclared) << szName;
    }
}

// curl takes any first line that begins with "HTTP/" for an HTTP/1.0 answer with status 200: an
// interim answer's too, whose length then cuts the final answer's status line for a whole body.
// A service that answers the HTTP/1.1 request in HTTP/1.0, with a length, is heard.
TEST_F(TavroOtaTest, OnlyAnHttp1StatusLineIsHeard)
{
    const struct {
        const char* szName;
        std::function<void(Json::Value&)> change;
        bool bTaken;
    } cases[] = {
        {"an interim answer whose status line names no version",
         [](Json::Value& route) {
             // An interim 103 whose status line names version "x", carrying a length of 5 that
             // would frame what follows.
             route["interim"][0]["status_line"] = "HTTP/x 103 Early";
             AddHeaderLine(route["interim"][0], "Content-Length", "5");
         },
         false},
        {"a final status line that names no version", [](Json::Value& route) { route["status_line"] = "HTTP/x 200 OK"; },
         false},
        {"a status line led by HTTP/ in small letters",
         [](Json::Value& route) { route["status_line"] = "HTTp/1.1 200 OK"; }, false},
        {"an HTTP/2 status line", [](Json::Value& route) { route["status_line"] = "HTTP/2 200"; }, false},
        {"an HTTP/2.0 status line", [](Json::Value& route) { route["status_line"] = "HTTP/2.0 200 OK"; }, false},
        {"an HTTP/1.0 status line with a length", [](Json::Value& route) { route["status_line"] = "HTTP/1.0 200 OK"; },
         true},
    };
    for (const auto& c : cases) {
        Json::Value route = Route(Image("HV", 190005));
        c.change(route);
        const tavro::platform::HttpResponse response = Answer(route);
        // A taken answer must be both Ok and have its end declared, here by the route's own
        // length.
        if (c.bTaken) {
            EXPECT_TRUE(response.Ok() && response.bEndDeclared) << c.szName << ": " << response.strMessage;
        } else {
            EXPECT_EQ(response.eError, tavro::platform::HttpError::BadFraming) << c.szName << ": " << response.strMessage;
        }
    }
}

// The client's framing rules are HTTP/1.1's: a service that also offers HTTP/2 is still asked in
// HTTP/1.1.
TEST_F(TavroOtaTest, ServiceOfferingHttp2IsAskedInHttp11)
{
    ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
    // The server offers h2 first in its handshake, then http/1.1.
    Json::Value alpn(Json::arrayValue);
    alpn.append("h2");
    alpn.append("http/1.1");
    Serve(R7Routes(), alpn);
    auto client = MakeClient();
    client->Run();
    EXPECT_TRUE(client->HasProgramInfo());
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
    const std::vector<LoggedRequest> requests = Requests();
    // Three requests, the whole flow, each logged as HTTP/1.1.
    EXPECT_EQ(requests.size(), 3u);
    for (const LoggedRequest& r : requests)
        EXPECT_EQ(r.strVersion, "HTTP/1.1") << r.strPath;
}

// An image of exactly the cap is taken and one byte more is not, whether its length was announced
// or only its last chunk tells it.
TEST_F(TavroOtaTest, ImageIsCappedAtItsLastByte)
{
    const std::string strImagePath = "/tavro_r7/firmware/1/R7.dat";
    for (const bool bChunked : {true, false}) {
        for (const size_t nSize : {CTavroOTA::MAX_IMAGE_BYTES, CTavroOTA::MAX_IMAGE_BYTES + 1}) {
            SCOPED_TRACE(std::string(bChunked ? "chunked, " : "announced, ") + std::to_string(nSize));
            ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
            // The header takes 8 bytes, so nSize - 8 body bytes make an image of exactly nSize.
            const std::string strImage = Image("HV", 190005, nSize - 8);
            // The large image lies in a file in the server's folder, named by body_file, instead
            // of travelling as a string inside the scenario.
            const std::string strServed = Server().Folder() + "/big.dat";
            ASSERT_TRUE(WriteTestFile(strServed, strImage));
            auto routes = R7Routes();
            routes[strImagePath] = Json::Value(Json::objectValue);
            routes[strImagePath]["body_file"] = strServed;
            routes[strImagePath]["chunked"] = bChunked;
            // Pieces of 64 KiB with no delay, so even the largest image arrives quickly.
            routes[strImagePath]["piece"] = 65536;
            routes[strImagePath]["chunk_delay"] = 0;
            Serve(routes);
            auto client = MakeClient();
            const bool bFits = nSize <= CTavroOTA::MAX_IMAGE_BYTES;
            // Exactly MAX_IMAGE_BYTES succeeds; one byte more fails, and either way only the image
            // file remains.
            EXPECT_EQ(client->CheckGamepadVersion(), bFits);
            // A failed EXPECT_TRUE prints no image bytes, unlike EXPECT_EQ on two strings this
            // large.
            EXPECT_TRUE(ReadTestFile(m_strTarget) == (bFits ? strImage : kOldImage));
            EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"});
        }
    }
}

// A service that sends trailer lines after the last chunk until the client leaves: the client
// leaves soon, and its memory stays bounded while it listens.
TEST_F(TavroOtaTest, EndlessTrailersAreRefusedWithBoundedMemory)
{
    ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
    auto routes = R7Routes();
    Json::Value& image = routes["/tavro_r7/firmware/1/R7.dat"];
    image["chunked"] = true;
    // After the last chunk the server keeps sending trailer lines, 1 KiB pieces with no delay.
    image["endless_trailers"] = true;
    image["piece"] = 1024;
    image["chunk_delay"] = 0;
    Serve(routes);
    auto client = MakeClient();
    // Trailer lines are no body: only the stall window would end them, after these 6 s.
    CTavroOTA::Limits limits;
    // Both limits lie above the 3-second bound below, so neither can be what ends the check within
    // it.
    limits.lStallSec = 6;
    limits.clsCheckTime = std::chrono::seconds(20);
    client->SetLimits(limits);

    // The resident size before the check; the sampler records the highest value every 5 ms while
    // the check runs.
    const long lBefore = ResidentKiB();
    std::atomic<long> lPeak{lBefore};
    std::atomic<bool> bDone{false};
    std::thread sampler([&] {
        while (!bDone) {
            // Only the sampler writes lPeak, so the load and store cannot lose a higher value; the
            // main thread reads it after join.
            lPeak = std::max(lPeak.load(), ResidentKiB());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = Clock::now();
    const bool bOk = client->CheckGamepadVersion();
    const long long llElapsedMs = MsSince(start);
    bDone = true;
    sampler.join();
    EXPECT_FALSE(bOk);
    EXPECT_LT(llElapsedMs, 3000);
    // Sizes are in KiB, so 32 * 1024 is 32 MiB of growth at most.
    EXPECT_LT(lPeak.load() - lBefore, 32 * 1024) << "KiB grown";
    EXPECT_EQ(ReadTestFile(m_strTarget), kOldImage);
}

// The image's path goes out with the bytes the reply gave it, not widened and encoded again; a
// character a URL may carry as it is goes as it is.
TEST_F(TavroOtaTest, DownloadPathKeepsTheRepliesBytes)
{
    // The first path carries two bytes above 0x7F, which go out percent-encoded one by one as
    // %C3%A9; the second's ~, _ and - go unchanged. Each image route is keyed by the expected
    // request path, so a path encoded otherwise finds no image.
    const std::pair<const char*, const char*> cases[] = {
        {"tavro_r7/firmware/1/caf\xc3\xa9.dat", "/tavro_r7/firmware/1/caf%C3%A9.dat"},
        {"tavro_r7/firmware/1/R7~1_-.dat", "/tavro_r7/firmware/1/R7~1_-.dat"},
    };
    for (const auto& [szInReply, szRequested] : cases) {
        SCOPED_TRACE(szRequested);
        Server().ClearRequestLog();
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        auto routes = R7Routes();
        routes[Item(1)] = Route(FirmwareReply(190005, szInReply));
        routes[szRequested] = Route(Image("HV", 190005));
        Serve(routes);
        auto client = MakeClient();
        EXPECT_TRUE(client->CheckGamepadVersion());
        // Only item 1 and the image: CheckGamepadVersion asks no program item.
        EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{Item(1), szRequested}));
        EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
    }
}

// A CA file that is a FIFO fails the check at once instead of waiting in TLS set-up for a writer.
TEST_F(TavroOtaTest, FifoAsCaFileFailsAtOnce)
{
    // A FIFO at the CA file's path; ReleaseAfter is given 3 seconds, past the 1-second bound
    // below, so a client that waited on the FIFO would miss it.
    CStuckFifo fifo(m_folder / "ca.pem");
    ASSERT_TRUE(fifo.Made());
    fifo.ReleaseAfter(std::chrono::seconds(3));
    m_caFile.Set(fifo.Path());
    ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
    Serve(R7Routes());
    auto client = MakeClient();
    const auto start = Clock::now();
    client->Run();
    EXPECT_LT(MsSince(start), 1000);
    // No request was logged, so the check failed before any exchange with the server.
    EXPECT_TRUE(RequestedPaths().empty());
    EXPECT_FALSE(client->HasProgramInfo());
    EXPECT_EQ(ReadTestFile(m_strTarget), kOldImage);
}

// A second instance on the same image folder starts its checks while the first one downloads:
// its clean-up of killed downloads leaves the live one alone, which then lands.
TEST_F(TavroOtaTest, SecondInstanceLeavesARunningDownload)
{
    // The one-second pause keeps the first client's download running while the second starts.
    ServeImageThatPauses(1.0);
    auto first = MakeClient();
    ASSERT_TRUE(first->Start());
    // The file shows before its lock: only a locked one is the running download's.
    WaitUntil([&] {
        // Any name besides the image file that carries a flock is the live download's file.
        for (const std::string& strName : FolderEntries(m_folder.Path())) {
            if (strName != "R7_GamepadImage.dat" && HasFlockOn(m_folder / strName))
                return true;
        }
        return false;
    });
    const std::set<std::string> during = FolderEntries(m_folder.Path());
    // The image file plus that one download file.
    ASSERT_EQ(during.size(), 2u);

    auto second = MakeClient(2, 0, 190005);   // already up to date: it downloads nothing itself
    // Starting the second client must leave the locked file alone: the folder is compared right
    // after Start returns.
    ASSERT_TRUE(second->Start());
    EXPECT_EQ(FolderEntries(m_folder.Path()), during);
    // Two posts, one per client, show both checks finished before either Stop.
    ASSERT_TRUE(m_posts.WaitFor(2));
    first->Stop();
    second->Stop();
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
    // After the first download lands, its file is gone and the image is the new one.
    EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"});
}

TEST_F(TavroOtaTest, UrlWithoutProductStillStoresVersion)
{
    // Only item 1 is served; its address's path lies outside tavro_r7.
    Serve({{Item(1), Route(FirmwareReply(190009, "downloads/R7.dat"))}});
    auto client = MakeClient();
    // The check fails, yet the announced version is kept and no download path is set.
    EXPECT_FALSE(client->GetGamepadVersion());
    EXPECT_EQ(client->GetLatestVersion(), 190009);
    EXPECT_TRUE(client->GetDownloadPath().empty());
}

// Only an image whose end was declared and reached replaces the old one, and no check runs on
// for ever: a transfer below the floor and a check past its time end with the old image intact.
TEST_F(TavroOtaTest, ImageIsStoredOnlyWhenWholeAndInTime)
{
    const std::string strImagePath = "/tavro_r7/firmware/1/R7.dat";
    const std::string strNewImage = Image("HV", 190005, 4088);   // 4,096 bytes
    // A reply that arrives in pieces above the floor but takes about 2.5 s.
    const auto slowReply = [](Json::Value& route) {
        // Adds a 400-character pad to the reply and sends it 40 bytes every 0.25 s: 160 B/s, above
        // the 64 B/s floor used below, so neither floor nor stall ends it, but two such replies of
        // some 450 bytes each take longer than the 4-second check.
        Json::Value reply;
        std::istringstream(route["body"].asString()) >> reply;
        reply["pad"] = std::string(400, 'p');
        route["body"] = ToJson(reply);
        route["piece"] = 40;
        route["chunk_delay"] = 0.25;
    };
    struct Case {
        const char* szName;
        std::function<void(std::map<std::string, Json::Value>&)> change;
        long lCheckMs;
        bool bStored;
        int iMaxSeconds;
    };
    // Each case gives a route change, the check's time in ms, whether the new image is stored, and
    // a bound in seconds on the whole Run.
    const Case cases[] = {
        {"declared length", [](auto&) {}, 60000, true, 10},
        {"chunked, ended properly",
         [&](auto& r) {
             r[strImagePath]["chunked"] = true;
             for (int iSize : {5, 1000, 1})
                 r[strImagePath]["chunks"].append(iSize);
         },
         60000, true, 10},
        // Only a header of that very name is a length: these are no second length to weigh.
        {"a header whose name only begins with Content-Length",
         [&](auto& r) { AddHeaderLine(r[strImagePath], "Content-Length-X", "5"); }, 60000, true, 10},
        {"chunked, beside a header whose name only begins with Content-Length",
         [&](auto& r) {
             r[strImagePath]["chunked"] = true;
             AddHeaderLine(r[strImagePath], "Content-Length-X", "5");
         },
         60000, true, 10},
        {"chunked, named in capitals",
         [&](auto& r) {
             // "Chunked" in capitals is still the chunked coding.
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["transfer_encoding"] = "Chunked";
         },
         60000, true, 10},
        {"gzip, then the chunked coding",
         [&](auto& r) {
             // gzip first and chunked last, so the chunked framing declares the end.
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["gzip"] = true;
             r[strImagePath]["transfer_encoding"] = "gzip, chunked";
         },
         60000, true, 10},
        {"an interim answer with a length of its own",
         [&](auto& r) {
             // A 103 interim answer with a length of 5 of its own, which does not frame the final
             // answer.
             r[strImagePath]["interim"][0]["status"] = 103;
             r[strImagePath]["interim"][0]["extra_headers"][0][0] = "Content-Length";
             r[strImagePath]["interim"][0]["extra_headers"][0][1] = "5";
         },
         60000, true, 10},
        {"chunked, cut at 100",
         [&](auto& r) {
             // Cut at 100 bytes, so the last chunk never comes.
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["truncate"] = 100;
         },
         60000, false, 10},
        {"no length, cut at 100 by the close",
         [&](auto& r) {
             // Without a length only the close ends the body, and the close declares no end: this
             // case and the next, where the whole image arrives before the close, both keep the
             // old image.
             r[strImagePath]["content_length"] = Json::nullValue;
             r[strImagePath]["truncate"] = 100;
         },
         60000, false, 10},
        {"no length, whole up to the close",
         [&](auto& r) { r[strImagePath]["content_length"] = Json::nullValue; }, 60000, false, 10},
        {"trickling at 4 B/s",
         [&](auto& r) {
             // One byte every 0.25 s is 4 B/s, under the 64 B/s floor.
             r[strImagePath]["piece"] = 1;
             r[strImagePath]["chunk_delay"] = 0.25;
         },
         60000, false, 12},
        {"item reply silent after its headers", [](auto& r) { r[Item(1)]["stall"] = 30; }, 60000, false, 12},
        {"endless chunked body",
         [&](auto& r) {
             // 1 KiB every 5 ms is some 200 KiB/s, fast and never stalled, so only the 4-second
             // check time ends it.
             r[strImagePath]["chunked"] = true;
             r[strImagePath]["endless"] = true;
             r[strImagePath]["piece"] = 1024;
             r[strImagePath]["chunk_delay"] = 0.005;
         },
         4000, false, 12},
        {"each reply slow, together past the check's time",
         [&](auto& r) {
             slowReply(r[Item(2)]);
             slowReply(r[Item(1)]);
         },
         4000, false, 12},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
        auto routes = R7Routes();
        routes[strImagePath] = Route(strNewImage);
        c.change(routes);
        Serve(routes);
        auto client = MakeClient();
        CTavroOTA::Limits limits;
        // A 2-second stall window and a 64 B/s floor for every case, so each failure ends within
        // its iMaxSeconds.
        limits.lStallSec = 2;
        limits.lMinBytesPerSec = 64;
        limits.clsCheckTime = std::chrono::milliseconds(c.lCheckMs);
        client->SetLimits(limits);
        const size_t nPostsBefore = m_posts.Get().size();
        const auto start = Clock::now();
        client->Run();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(c.iMaxSeconds)) << c.szName;
        EXPECT_EQ(ReadTestFile(m_strTarget), c.bStored ? strNewImage : kOldImage) << c.szName;
        EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"}) << c.szName;
        // Every case, stored or not, posts exactly one result.
        EXPECT_EQ(m_posts.Get().size(), nPostsBefore + 1) << c.szName;
    }
}

TEST_F(TavroOtaTest, HostileJsonFailsTheCheckOnly)
{
    // A reply nested 100,000 levels deep that never closes.
    const std::string strDeep(100000, '[');
    // Bodies that are not JSON, JSON of another shape, fields of the wrong type or range, a cut
    // object, and a 70,000-character pad; each is served for both items.
    const std::string cases[] = {
        "not json at all",
        "[1, 2, 3]",
        "\"tavro_r7/firmware/1/R7.dat\"",
        "190005",
        "null",
        "{\"url\": 5, \"versionCode\": 190005, \"versionName\": \"1.2.3.4\"}",
        "{\"url\": [\"tavro_r7/a.dat\"], \"versionName\": 1.2}",
        "{\"url\": {\"x\": \"tavro_r7/a.dat\"}, \"versionName\": [\"1\"]}",
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": \"190005\", \"versionName\": null}",
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": 1.5, \"versionName\": true}",
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": 1e30, \"versionName\": 7}",
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": -99999999999, \"versionName\": {}}",
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": 190005",
        strDeep,
        "{\"url\": \"tavro_r7/a.dat\", \"versionCode\": 190005, \"pad\": \"" + std::string(70000, 'x') + "\"}",
    };
    for (const std::string& strBody : cases) {
        Server().ClearRequestLog();
        // The same body answers the program and firmware items; the image route exists but no case
        // may reach it.
        Serve({{Item(2), Route(strBody)},
               {Item(1), Route(strBody)},
               {"/tavro_r7/a.dat", Route(Image("HV", 190005))}});
        auto client = MakeClient();
        const size_t nPostsBefore = m_posts.Get().size();
        client->Run();
        // The first 60 characters name the case, keeping the long bodies out of the messages.
        const std::string strName = strBody.substr(0, 60);
        // Both items are asked and nothing else, and with no valid reply no image file is created.
        EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{Item(2), Item(1)})) << strName;
        EXPECT_FALSE(PathExists(m_strTarget)) << strName;
        EXPECT_FALSE(client->HasProgramInfo()) << strName;
        EXPECT_TRUE(client->GetProgramUrl().empty()) << strName;
        EXPECT_EQ(client->GetLatestVersion(), 0) << strName;
        EXPECT_EQ(m_posts.Get().size(), nPostsBefore + 1) << strName;
    }
}

TEST_F(TavroOtaTest, VersionNameTable)
{
    struct Case {
        const char* szFirst;    // served first (nullptr: fresh client)
        const char* szVersion;
        std::array<int, 4> expected;
    };
    // 300 comes out as 44, that is 300 - 256; a non-number field gives 0; empty fields are
    // skipped, so "..1..2" fills two places and the rest keep an earlier reply's 9 and 9, or 0 on
    // a fresh client; an empty name leaves all four; fields past the fourth are dropped; a huge
    // number and "-1" give 255; "3b" gives 3.
    const Case cases[] = {
        {nullptr, "1.2.3.4", {1, 2, 3, 4}},
        {nullptr, "2.5", {2, 5, 0, 0}},
        {nullptr, "1.2.300.4", {1, 2, 44, 4}},
        {nullptr, "1.x.3.4", {1, 0, 3, 4}},
        {nullptr, "..1..2", {1, 2, 0, 0}},
        {"9.9.9.9", "..1..2", {1, 2, 9, 9}},
        {"9.9.9.9", "", {9, 9, 9, 9}},
        {nullptr, "1.2.3.4.5.6", {1, 2, 3, 4}},
        {nullptr, "99999999999999999999.7", {255, 7, 0, 0}},
        {nullptr, "3b.-1", {3, 255, 0, 0}},
    };
    for (const Case& c : cases) {
        auto client = MakeClient();
        if (c.szFirst) {
            // The first reply sets the values that a later, partial name may leave in place.
            Serve({{Item(2), Route(ProgramReply(c.szFirst))}});
            ASSERT_TRUE(client->CheckWindowsApp());
        }
        // The address carries two bytes above 0x7F; the last expectation shows each widened into a
        // wide character of the same value, not decoded as UTF-8.
        Serve({{Item(2), Route(ProgramReply(c.szVersion, "https://tavro.example/\xc3\xa9"))}});
        EXPECT_TRUE(client->CheckWindowsApp()) << c.szVersion;
        EXPECT_TRUE(client->HasProgramInfo());
        const unsigned char* p = client->GetProgramVersion();
        EXPECT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), c.expected) << c.szVersion;
        // Each byte of the address is one character.
        EXPECT_EQ(client->GetProgramUrl(), std::wstring(L"https://tavro.example/") + wchar_t(0xC3) + wchar_t(0xA9));
    }
}

TEST_F(TavroOtaTest, NewProgramVersionComparesInOrder)
{
    auto client = MakeClient();
    const unsigned char aucZero[4] = {0, 0, 0, 0};
    EXPECT_FALSE(client->IsNewProgramVersion(aucZero));
    Serve({{Item(2), Route(ProgramReply("1.1.5.0"))}});
    ASSERT_TRUE(client->CheckWindowsApp());
    const std::pair<std::array<unsigned char, 4>, bool> cases[] = {
        {{1, 0, 9, 9}, true},    {{1, 2, 0, 0}, false},       {{1, 1, 5, 0}, false}, {{1, 1, 4, 255}, true},
        {{0, 255, 255, 255}, true}, {{1, 1, 5, 1}, false}, {{2, 0, 0, 0}, false},
    };
    for (const auto& [running, bNewer] : cases)
        EXPECT_EQ(client->IsNewProgramVersion(running.data()), bNewer)
            << int(running[0]) << "." << int(running[1]) << "." << int(running[2]) << "." << int(running[3]);
    // A null running version is never reported older.
    EXPECT_FALSE(client->IsNewProgramVersion(nullptr));
}

TEST_F(TavroOtaTest, CertificateMustBeTrusted)
{
    Serve(R7Routes());
    ASSERT_TRUE(WriteTestFile(m_strTarget, kOldImage));
    // Without the CA file variable the server's certificate is not accepted: no request is logged,
    // the old image stays, and one result is still posted.
    m_caFile.Unset();
    auto client = MakeClient();
    client->Run();
    EXPECT_TRUE(Requests().empty());
    EXPECT_FALSE(client->HasProgramInfo());
    EXPECT_EQ(ReadTestFile(m_strTarget), kOldImage);
    EXPECT_EQ(m_posts.Get().size(), 1u);
}

TEST_F(TavroOtaTest, CertificateMustNameTheHost)
{
    // A second server whose certificate, by its CertKind, names another host; its CA file is
    // trusted below, so only the name can make the client refuse it.
    OtaServer other;
    std::string strError;
    ASSERT_TRUE(other.Start(OtaServer::CertKind::OtherHost, &strError)) << strError;
    Json::Value scenario;
    scenario["routes"][Item(1)] = Route(FirmwareReply(190005, "tavro_r7/x.dat"));
    ASSERT_TRUE(other.SetScenario(ToJson(scenario)));
    // Host and CA are switched to the second server; the fixture's EnvVar members restore both
    // afterwards.
    m_host.Set(other.HostAndPort());
    m_caFile.Set(other.CaFile());
    auto client = MakeClient();
    EXPECT_FALSE(client->GetGamepadVersion());
    EXPECT_TRUE(other.RequestLog().empty());
    EXPECT_EQ(client->GetLatestVersion(), 0);
}

TEST_F(TavroOtaTest, PlainHttpIsRefused)
{
    Serve(R7Routes());
    auto client = MakeClient();
    // With the third argument false the client asks nothing, though a server listens on that port,
    // and posts its one result.
    client->SetServer(L"127.0.0.1", Server().Port(), false);
    client->Run();
    EXPECT_TRUE(Requests().empty());
    EXPECT_FALSE(PathExists(m_strTarget));
    EXPECT_EQ(m_posts.Get().size(), 1u);
}

TEST_F(TavroOtaTest, RowsWithoutFirmwareItemCheckNothing)
{
    // R7 routes are served, so any request these models made would show in the log.
    Serve(R7Routes());
    const std::tuple<int, int, const char*> cases[] = {
        {8, 0, "R4k_GamepadImage.dat"}, {8, 4, "R4x_GamepadImage.dat"}, {4, 0, "image.dat"},
        {2, 1, "image.dat"},            {0, 0, "image.dat"},
        {8, 0, "R7_GamepadImage.dat"},   // the model decides, not the file's name
    };
    for (const auto& [iDeviceID, iFeature, szFile] : cases) {
        Server().ClearRequestLog();
        auto client = MakeClient(static_cast<unsigned char>(iDeviceID), static_cast<unsigned char>(iFeature));
        client->SetLocalImage(m_folder / szFile, ReadLocal(m_folder / szFile));
        EXPECT_FALSE(client->CheckGamepadVersion());
        EXPECT_TRUE(RequestedPaths().empty()) << iDeviceID << "," << iFeature << " " << szFile;
        // No file is created for these models either.
        EXPECT_FALSE(PathExists(m_folder / szFile));
    }
}

// The model read from whatever lies in a row's file must not move the client to another row.
TEST_F(TavroOtaTest, ForeignImageInRowFileDoesNotMoveClient)
{
    Serve(R7Routes());
    const std::string strR4k = m_folder / "R4k_GamepadImage.dat";
    ASSERT_TRUE(WriteTestFile(strR4k, kOldImage));
    auto r4k = MakeClient(8, 0);
    r4k->SetLocalImage(strR4k, ReadLocal(strR4k));   // an R7 image, as its owner read it
    r4k->SetCurrentVersion(190001);
    // The (8,0) client asks at most the program item and leaves the R7 image in its file
    // untouched.
    r4k->Run();
    for (const std::string& strPath : RequestedPaths())
        EXPECT_EQ(strPath, Item(2));
    EXPECT_EQ(ReadTestFile(strR4k), kOldImage);

    // An R7x image in the R7 file: the R7 client still asks for and takes the R7 image.
    Server().ClearRequestLog();
    ASSERT_TRUE(WriteTestFile(m_strTarget, Image("IV", 200000)));
    auto r7 = MakeClient(2, 0);   // its owner read an R7x image, which takes the program item away
    r7->SetCurrentVersion(200000);   // the foreign image's version counts for nothing
    r7->Run();
    // No program item: only R7's firmware item and image.
    EXPECT_EQ(RequestedPaths(), (std::vector<std::string>{Item(1), "/tavro_r7/firmware/1/R7.dat"}));
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
    // Each post carries its client's own model: (8,0), then (2,0).
    EXPECT_EQ(m_posts.Get(), (std::vector<std::tuple<unsigned, uintptr_t, intptr_t>>{{0x48E, 8, 0}, {0x48E, 2, 0}}));
}

TEST_F(TavroOtaTest, BusyClientRefusesSecondStartAndStops)
{
    auto routes = R7Routes();
    // The program item stalls for 60 s, so the check stays busy until Stop.
    routes[Item(2)]["stall"] = 60;
    Serve(routes);
    auto client = MakeClient();
    // A transfer that missed the stop's wake-up would notice it at curl's next timer, some 200 ms
    // later, at every stop; a busy machine delays only some stops, so the fastest of three tells.
    long long llFastestMs = 0;
    for (size_t nStop = 1; nStop <= 3; ++nStop) {
        SCOPED_TRACE(nStop);
        Server().ClearRequestLog();
        ASSERT_TRUE(client->Start());
        EXPECT_FALSE(client->Start());
        EXPECT_TRUE(client->IsBusy());
        // Waits for the first request to reach the server, then 50 ms more so the transfer sits on
        // the stalled reply when Stop is timed.
        WaitUntil([&] { return !RequestedPaths().empty(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = Clock::now();
        client->Stop();
        const long long llMs = MsSince(start);
        llFastestMs = nStop == 1 ? llMs : std::min(llFastestMs, llMs);
        EXPECT_FALSE(client->IsBusy());
        // Each stop posts one result, so the count equals the stops so far.
        EXPECT_EQ(m_posts.Get().size(), nStop);
    }
    EXPECT_LT(llFastestMs, 150) << "no stop of three came before curl's own 200 ms timer";

    // Usual routes replace the stalling ones; the same client, stopped three times, starts again
    // and finishes with the fourth post.
    Serve(R7Routes());
    ASSERT_TRUE(client->Start());
    ASSERT_TRUE(m_posts.WaitFor(4));
    client->Stop();
    EXPECT_EQ(m_posts.Get().size(), 4u);
    EXPECT_EQ(ReadTestFile(m_strTarget), Image("HV", 190005));
}

TEST_F(TavroOtaTest, StoppedDownloadKeepsOldImage)
{
    // A 60-second pause: no download finishes on its own within the test.
    ServeImageThatPauses(60);
    // A stop left to curl's own 200 ms timer costs every round that much; a busy machine delays
    // only some of them, so the fastest of a few rounds tells the two apart.
    constexpr size_t kRounds = 3;
    long long llFastestMs = 0;
    for (size_t nRound = 1; nRound <= kRounds; ++nRound) {
        SCOPED_TRACE(nRound);
        auto client = MakeClient();
        ASSERT_TRUE(client->Start());
        // The log is not cleared between rounds, so round n waits for 3n requests: program item,
        // firmware item and image each round.
        WaitUntil([&] { return RequestedPaths().size() >= 3 * nRound; });
        ASSERT_EQ(RequestedPaths().size(), 3 * nRound);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));   // the transfer waits for its next piece
        const auto start = Clock::now();
        // Destroying the client mid-download must end the check, post its result and leave no
        // download file.
        client.reset();   // the owner goes away mid-download
        const long long llMs = MsSince(start);
        llFastestMs = nRound == 1 ? llMs : std::min(llFastestMs, llMs);
        EXPECT_EQ(ReadTestFile(m_strTarget), kOldImage);
        EXPECT_EQ(FolderEntries(m_folder.Path()), std::set<std::string>{"R7_GamepadImage.dat"});
        EXPECT_EQ(m_posts.Get().size(), nRound);
        // One fast round shows the stop did not wait for curl's timer, so later rounds are
        // skipped.
        if (llFastestMs < 150)
            break;
    }
    EXPECT_LT(llFastestMs, 150) << "no stop of " << kRounds << " came before curl's own 200 ms timer";
}

TEST_F(TavroOtaTest, TenClientsAtOnce)
{
    // The program item for every row that asks it; firmware items and images are added per row
    // below.
    std::map<std::string, Json::Value> routes = {{Item(2), Route(ProgramReply("3.0.0.0"))}};
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        const GamepadModelRow& row = GamepadModelTable[iRow];
        // A row with no firmware item gets no route; its client must ask nothing and create no
        // file.
        if (row.iOtaItem == 0)
            continue;
        const std::string strImage = "tavro_r7/firmware/" + std::to_string(row.iOtaItem) + "/image.dat";
        const std::string strCode = std::string(row.szHeaderCode);
        // Version 190100 + iRow and a body of 1000 + iRow bytes make each row's image distinct, so
        // a client storing another row's image would show.
        routes[Item(row.iOtaItem)] = Route(FirmwareReply(190100 + iRow, strImage));
        routes["/" + strImage] = Route(Image(strCode, 190100 + iRow, 1000 + iRow));
    }
    Serve(routes);

    const auto paths = BuildImagePaths(m_folder.Path());
    std::array<std::unique_ptr<CTavroOTA>, MODEL_COUNT> clients;
    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        clients[iRow] = std::make_unique<CTavroOTA>();
        clients[iRow]->SetModel(GamepadModelTable[iRow].ucDeviceID, GamepadModelTable[iRow].ucFeature);
        clients[iRow]->SetCurrentVersion(0);
        clients[iRow]->SetLocalImage(paths[iRow], ReadLocal(paths[iRow]));
        clients[iRow]->SetHwnd(m_posts.Poster());
    }
    // Clients start in UpdateCheckOrder and run at the same time; MODEL_COUNT posts mean every one
    // finished.
    for (int iRow : UpdateCheckOrder())
        ASSERT_TRUE(clients[iRow]->Start());
    ASSERT_TRUE(m_posts.WaitFor(MODEL_COUNT));
    for (auto& client : clients)
        client->Stop();

    // Multisets, so a model posted twice and another never is caught even when the totals match.
    std::multiset<std::pair<uintptr_t, intptr_t>> posted, expected;
    for (const auto& [uMsg, wParam, lParam] : m_posts.Get()) {
        EXPECT_EQ(uMsg, CTavroOTA::RESULT_MESSAGE);
        posted.insert({wParam, lParam});
    }
    for (const GamepadModelRow& row : GamepadModelTable)
        expected.insert({row.ucDeviceID, row.ucFeature});
    EXPECT_EQ(posted, expected);

    for (int iRow = 0; iRow < MODEL_COUNT; ++iRow) {
        const GamepadModelRow& row = GamepadModelTable[iRow];
        const std::string& strPath = paths[iRow];
        if (row.iOtaItem == 0) {
            EXPECT_FALSE(PathExists(strPath)) << iRow;
        } else {
            const std::string strCode = std::string(row.szHeaderCode);
            EXPECT_EQ(ReadTestFile(strPath), Image(strCode, 190100 + iRow, 1000 + iRow)) << iRow;
        }
    }
    // Each row that keeps the program item asks for it (only R7's answer is used), and each firmware
    // item of a row is asked for once; nothing else is asked for.
    std::map<std::string, int> itemCounts, expectedCounts;
    for (const std::string& strPath : RequestedPaths()) {
        const std::string strEnd = "/latest";
        // Only paths ending in "/latest", the items, are counted; image downloads are not.
        if (strPath.size() >= strEnd.size() && strPath.substr(strPath.size() - strEnd.size()) == strEnd)
            ++itemCounts[strPath];
    }
    for (const GamepadModelRow& row : GamepadModelTable) {
        if (!row.bNoProgramItem)
            ++expectedCounts[Item(2)];
        if (row.iOtaItem != 0)
            ++expectedCounts[Item(row.iOtaItem)];
    }
    EXPECT_EQ(itemCounts, expectedCounts);
    // The program reply reaches the client of row 0.
    EXPECT_TRUE(clients[0]->HasProgramInfo());
}
