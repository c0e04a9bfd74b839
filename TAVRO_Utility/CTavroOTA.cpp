/*
 * Checks the update service for a newer utility version and for newer firmware of one gamepad
 * model, and downloads that firmware into the model's image file, with one thread per client.
 * Start claims the busy flag, removes leftover download files and launches ThreadProc, which calls
 * Run. Run does the program item check, then the firmware check, which may lead to
 * DownGamepadVersion, and then posts the served model to the owner's poster. State shared with the
 * owner is read and written under m_clsLock, and copies are taken before each transfer so the lock
 * is not held during network I/O. A process-wide registry of started and running clients lets an
 * exit handler stop and join checks before the libraries are torn down.
 */
#include "CTavroOTA.h"

#include "CDebugTrace.h"
#include "CUpgradeInfo.h"
#include "FdIo.h"
#include "GamepadModel.h"
#include "HttpClient.h"
#include "StringUtil.h"
#include "UniqueFd.h"
#include "VersionText.h"

#include <json/json.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

using tavro::platform::CUniqueFd;

namespace {

const wchar_t* const kDefaultServerName = L"ota.tavro.example";
const wchar_t* const kProductName = L"tavro_r7";
const char* const kUserAgent = "TAVRO_ImageCheck";
const char* const kContentType = "Content-Type: application/x-www-form-urlencoded";

std::wstring ItemPath(int iItem)
{
    // Builds the service path of an item number; item 1 gives the firmware default and item 2 the
    // program default, both ending in "/latest".
    return L"tavro_r7/firmware/" + std::to_wstring(iItem) + L"/latest";
}

// "host", "host:port" or "[v6]:port"; the port stays as it is when none (or a bad one) is given.
void ParseHostSetting(const std::string& strSetting, std::string& strHost, int& iPort)
{
    // Input examples: "h:8443" gives host "h" and port 8443; "[::1]:443" gives "::1" and 443;
    // "::1" has two colons, so the whole text becomes the host and the port is left alone.
    std::string strPort;
    if (!strSetting.empty() && strSetting[0] == '[') {
        const std::string::size_type close = strSetting.find(']');
        // A bracket that is never closed leaves both outputs untouched, so the caller keeps its
        // default host.
        if (close == std::string::npos)
            return;
        strHost = strSetting.substr(1, close - 1);
        if (close + 1 < strSetting.size() && strSetting[close + 1] == ':')
            strPort = strSetting.substr(close + 2);
    } else {
        const std::string::size_type colon = strSetting.find(':');
        if (colon != std::string::npos && strSetting.find(':', colon + 1) == std::string::npos) {
            strHost = strSetting.substr(0, colon);
            strPort = strSetting.substr(colon + 1);
        } else {
            strHost = strSetting;
        }
    }
    // At most five digits and a value from 1 to 65535; "h:0", "h:70000" and "h:8a" all keep the
    // previous port.
    if (!strPort.empty() && strPort.size() <= 5 && strPort.find_first_not_of("0123456789") == std::string::npos) {
        const int iValue = std::atoi(strPort.c_str());
        if (iValue > 0 && iValue <= 65535)
            iPort = iValue;
    }
}

std::string UpToZero(const std::string& str)
{
    // A string with no NUL is returned whole, because find gives npos and substr takes everything.
    return str.substr(0, str.find('\0'));
}

// One wide character per byte, as the service's texts are taken.
std::wstring WidenBytes(const std::string& str)
{
    std::wstring w;
    w.reserve(str.size());
    // No UTF-8 decoding is done: byte 0xE9 becomes the wide character 0xE9. RequestPathBytes turns
    // such characters back into bytes.
    for (unsigned char c : str)
        w.push_back(static_cast<wchar_t>(c));
    return w;
}

// The service path as the bytes the reply gave, each byte of 0x80 or more as its %XX escape.
std::string RequestPathBytes(const std::wstring& strPath)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string strBytes;
    for (const wchar_t wc : strPath) {
        const auto c = static_cast<unsigned long>(wc);
        if (c > 0xFF)
            return std::string();   // no byte of a reply: unusable
        if (c < 0x80) {
            strBytes.push_back(static_cast<char>(c));
        } else {
            strBytes.push_back('%');
            // For example, wide character 0xE9 becomes "%E9". c is known to be 0x80 to 0xFF here,
            // so both lookups stay inside the 16 digits.
            strBytes.push_back(kHex[c >> 4]);
            strBytes.push_back(kHex[c & 0xF]);
        }
    }
    return strBytes;
}

// Parses a reply into an object; false for anything else, hostile input included.
bool ParseObject(const std::string& strReply, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    // The nesting limit stops a deeply nested reply from exhausting the stack during parsing.
    builder["stackLimit"] = 64;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Only the text before an embedded NUL is parsed.
    const std::string strText = UpToZero(strReply);
    std::string strErrors;
    try {
        if (!reader->parse(strText.data(), strText.data() + strText.size(), &root, &strErrors))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // A reply that parses but is an array or a plain value is still rejected, because callers look
    // up named members.
    return root.isObject();
}

// What mkostemp makes of a download's template: the image's name, a dot and six letters or digits.
bool IsDownloadLeftover(const std::string& strName, const std::string& strImageName)
{
    // Example: with image "pad.bin", only names like "pad.bin.a1B2c3" match, meaning exactly seven
    // more characters, a dot and then six letters or digits.
    if (strName.size() != strImageName.size() + 7 || strName.compare(0, strImageName.size(), strImageName) != 0 ||
        strName[strImageName.size()] != '.')
        return false;
    return std::all_of(strName.end() - 6, strName.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// A download's file beside its target, made and locked for as long as the descriptor stays open.
// Another instance's clean-up removes only files that nobody locks, so one that vanished between
// its making and its lock is made anew.
CUniqueFd MakeLockedTemp(const std::string& strTarget, std::string& strTemp)
{
    // Eight attempts at most. Each retry makes a fresh name because the template is rebuilt before
    // mkostemp replaces the Xs.
    for (int iTry = 0; iTry < 8; ++iTry) {
        strTemp = strTarget + ".XXXXXX";
        // An empty target yields -1 without calling mkostemp, so callers see a failure instead of
        // a file named only by its suffix.
        CUniqueFd fd(strTarget.empty() ? -1 : mkostemp(strTemp.data(), O_CLOEXEC));
        if (!fd.Valid())
            return fd;
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK)
                return fd;   // no locks on this file system
            continue;        // a clean-up holds it and removes it
        }
        struct stat st {};
        // A link count of zero means the clean-up unlinked the file after mkostemp made it, so
        // that file would never become the image.
        if (fstat(fd.Get(), &st) == 0 && st.st_nlink > 0)
            return fd;
    }
    // All eight attempts were lost to clean-ups, so an invalid descriptor is returned.
    return CUniqueFd();
}

// The clients with a check thread, so that an exit can end them.
struct RunningChecks {
    std::mutex clsLock;
    std::condition_variable clsEnded;
    std::set<CTavroOTA*> started;   // from Start until the thread is joined
    std::set<CTavroOTA*> running;   // from Start until the check has posted its result
};

RunningChecks& Running()
{
    // Start calls this before registering the exit handler, so the static exists by then. It is
    // therefore destroyed only after that handler has run.
    static RunningChecks s_running;
    return s_running;
}

// How long an exit waits for stopped checks, which end within one turn of their transfer.
constexpr std::chrono::seconds kExitWait{10};

template <typename... Args>
void TraceError(CDebugTrace* pTrace, const char* pszFormat, Args... args)
{
    // With no trace object, errors are dropped silently.
    if (pTrace != nullptr)
        pTrace->Print(TRACE_LEVEL_ERROR, pszFormat, args...);
}

} // namespace

CTavroOTA::CTavroOTA()
    : m_strServerName(kDefaultServerName),
      m_strProgramItemPath(ItemPath(2)),
      m_strFirmwareItemPath(ItemPath(1)),
      m_strProductName(kProductName)
{
    // An unset or empty variable keeps the built-in host and DEFAULT_PORT.
    if (const char* szHost = std::getenv("TAVRO_OTA_HOST"); szHost != nullptr && *szHost != '\0') {
        std::string strHost;
        ParseHostSetting(szHost, strHost, m_iConfiguredPort);
        if (!strHost.empty())
            m_strServerName = UTF8ToWideLossy(strHost);
        // The parsed port, or DEFAULT_PORT when none was valid, becomes the server port even if
        // the host part came out empty.
        m_iServerPort = m_iConfiguredPort;
    }
    if (const char* szCaFile = std::getenv("TAVRO_OTA_CAFILE"); szCaFile != nullptr)
        m_strCaFile = szCaFile;
}

CTavroOTA::~CTavroOTA()
{
    Stop();
}

void CTavroOTA::SetModel(unsigned char ucDeviceID, unsigned char ucFeature)
{
    // ChooseItems takes m_clsLock itself, so it must run before this lock is taken. The mutex is
    // not recursive.
    ChooseItems({ucDeviceID, ucFeature});
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_ucDeviceID = ucDeviceID;
    m_ucFeature = ucFeature;
}

void CTavroOTA::ChooseItems(const GamepadModel& model)
{
    // A model found neither in the table nor in the image-only family changes nothing here.
    int iFirmwareItem = 0;       // 0: unchanged
    bool bClearProgram = false;
    if (const GamepadModelIndex eRow = FindGamepadModelRow(model.ucDeviceID, model.ucFeature); eRow != MODEL_NONE) {
        iFirmwareItem = GamepadModelTable[eRow].iOtaItem;
        bClearProgram = GamepadModelTable[eRow].bNoProgramItem;
    } else if (GamepadFamily(model.ucDeviceID) == IMAGE_ONLY_FAMILY) {
        iFirmwareItem = IMAGE_ONLY_FAMILY_OTA_ITEM;
        bClearProgram = true;
    }

    std::lock_guard<std::mutex> lock(m_clsLock);
    if (iFirmwareItem != 0) {
        m_strFirmwareItemPath = ItemPath(iFirmwareItem);
        // A model with its own firmware item also undoes SetServer: secure mode, the configured
        // port and the built-in product name come back.
        m_bSecure = true;
        m_iServerPort = m_iConfiguredPort;
        m_strProductName = kProductName;
    }
    if (bClearProgram)
        m_strProgramItemPath.clear();
}

void CTavroOTA::SetCurrentVersion(int iVersion)
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_iCurrentVersion = iVersion;
}

void CTavroOTA::SetLocalImage(const std::string& strLocalPath, const LocalImage& image)
{
    // ChooseItems runs only when the file was there, and before the lock for the same reason as in
    // SetModel. The served model in m_ucDeviceID and m_ucFeature does not change.
    if (image.bPresent)
        ChooseItems(image.model);
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_strLocalPath = strLocalPath;
    m_LocalImage = image;
}

CTavroOTA::LocalImage CTavroOTA::GetCheckedImage() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_LocalImage;
}

void CTavroOTA::SetHwnd(ResultPoster poster)
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_hWnd = std::move(poster);
}

void CTavroOTA::SetServer(const std::wstring& strServerName, int iPort, bool bSecure)
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_strServerName = strServerName;
    m_iServerPort = iPort;
    m_bSecure = bSecure;
}

void CTavroOTA::SetLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    m_Limits = limits;
}

bool CTavroOTA::Start()
{
    bool bIdle = false;
    // Only one caller can switch the flag from idle to busy; while a check runs, Start returns
    // false.
    if (!m_bBusy.compare_exchange_strong(bIdle, true))
        return false;
    // The previous check has posted its result and is leaving; collect its thread.
    JoinThread();
    // Clears the stop flag that a previous Stop or RequestStop raised, which would otherwise end
    // the new check's transfers at once.
    m_bStopCheck.Reset();
    // Runs on the caller's thread before the new download can make its own temporary file.
    RemoveStaleDownloads();
    // The exit handlers run in the reverse order of their registration: this one, registered
    // after the TLS library's clean-up, runs before it.
    static std::once_flag s_exitHook;
    std::call_once(s_exitHook, [] {
        Running();
        tavro::platform::HttpGlobalInit();
        std::atexit(&CTavroOTA::StopRunningChecksAtExit);
    });
    RunningChecks& running = Running();
    {
        std::lock_guard<std::mutex> lock(running.clsLock);
        running.started.insert(this);
        // The client enters both sets before the thread exists, so an exit handler cannot miss a
        // check that has just started.
        running.running.insert(this);
    }
    try {
        m_clsThread = std::thread(&CTavroOTA::ThreadProc, this);
    } catch (const std::system_error&) {
        // The thread could not be created: undo the registration and the busy flag so that a later
        // Start can try again.
        std::lock_guard<std::mutex> lock(running.clsLock);
        running.started.erase(this);
        running.running.erase(this);
        m_bBusy = false;
        return false;
    }
    return true;
}

void CTavroOTA::StopRunningChecksAtExit()
{
    RunningChecks& running = Running();
    std::unique_lock<std::mutex> lock(running.clsLock);
    // Every running client is told to stop first, so their transfers end together instead of one
    // after another.
    for (CTavroOTA* pClient : running.running)
        pClient->RequestStop();
    // A check whose own thread calls exit() cannot be waited for.
    const std::thread::id idSelf = std::this_thread::get_id();
    const auto own = [idSelf](const CTavroOTA* pClient) { return pClient->m_clsThread.get_id() == idSelf; };
    // Waits until the only running entries left are checks whose own thread is exiting; each
    // ThreadProc end signals clsEnded.
    const bool bEnded = running.clsEnded.wait_for(
        lock, kExitWait, [&] { return std::all_of(running.running.begin(), running.running.end(), own); });
    // The handlers still to come would pull the libraries from under it.
    if (!bEnded)
        std::_Exit(EXIT_FAILURE);
    // The threads' own ends still use the TLS library (its per-thread state goes then).
    std::vector<CTavroOTA*> threads;
    // The joins happen after unlocking, because JoinThread takes clsLock itself.
    std::copy_if(running.started.begin(), running.started.end(), std::back_inserter(threads),
                 [&](const CTavroOTA* pClient) { return !own(pClient); });
    lock.unlock();
    for (CTavroOTA* pClient : threads)
        pClient->JoinThread();
}

void CTavroOTA::RequestStop()
{
    m_bStopCheck.Raise();
}

void CTavroOTA::Stop()
{
    RequestStop();
    JoinThread();
}

void CTavroOTA::JoinThread()
{
    // A client that was never started, or was already joined, has nothing to wait for.
    if (!m_clsThread.joinable())
        return;
    m_clsThread.join();
    RunningChecks& running = Running();
    std::lock_guard<std::mutex> lock(running.clsLock);
    // The client leaves the started set only after the join, so the exit handler still joins a
    // thread that has posted but not ended.
    running.started.erase(this);
}

void CTavroOTA::ThreadProc(CTavroOTA* pClient)
{
    if (pClient == nullptr)
        return;
    pClient->Run();
    RunningChecks& running = Running();
    std::lock_guard<std::mutex> lock(running.clsLock);
    // The client leaves the running set only after Run has posted its result, which is when the
    // exit handler may stop waiting for it.
    running.running.erase(pClient);
    running.clsEnded.notify_all();
}

void CTavroOTA::Run()
{
    bool bProgramItem = false;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        // An empty program item, as ChooseItems leaves for models without one, skips the program
        // check.
        bProgramItem = m_strProgramItemPath.size() > 4;
        // One deadline covers both checks and the download; PrepareRequest gives each request only
        // the time still left.
        m_clsDeadline = std::chrono::steady_clock::now() + m_Limits.clsCheckTime;
    }
    if (bProgramItem)
        CheckWindowsApp();
    CheckGamepadVersion();
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        // With no deadline, a request made outside a check gets the full check time again.
        m_clsDeadline = {};
    }

    GamepadModel model;
    // The posted model is the one SetModel gave, not the one an image file names.
    ServedRow(&model);
    ResultPoster poster;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        poster = m_hWnd;
    }
    // Idle before the post, so that the receiver may start the next check at once.
    m_bBusy = false;
    if (poster)
        poster(RESULT_MESSAGE, model.ucDeviceID, model.ucFeature);
}

GamepadModelIndex CTavroOTA::ServedRow(GamepadModel* pModel) const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    if (pModel)
        *pModel = {m_ucDeviceID, m_ucFeature};
    return FindGamepadModelRow(m_ucDeviceID, m_ucFeature);
}

bool CTavroOTA::PrepareRequest(const char* pszFunction, tavro::platform::HttpRequest& request, std::size_t nMaxBytes) const
{
    bool bSecure = true;
    std::chrono::milliseconds clsLeft{0};
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        bSecure = m_bSecure;
        request.strHost = WideToUTF8Lossy(m_strServerName);
        request.iPort = m_iServerPort;
        request.strCaFile = m_strCaFile;
        request.lConnectTimeoutSec = m_Limits.lConnectSec;
        request.lStallTimeoutSec = m_Limits.lStallSec;
        request.lMinBytesPerSec = m_Limits.lMinBytesPerSec;
        clsLeft = m_Limits.clsCheckTime;
        // Example: with the deadline 2500 ms away, the request may take 2500 ms in total; once it
        // has passed, the count is zero or negative and the request is refused.
        if (m_clsDeadline != std::chrono::steady_clock::time_point{})
            clsLeft = std::chrono::duration_cast<std::chrono::milliseconds>(m_clsDeadline -
                                                                            std::chrono::steady_clock::now());
    }
    if (!bSecure) {
        TraceError(GetDebugTrace(), "%s:%d: Plain HTTP refused", pszFunction, __LINE__);
        return false;
    }
    if (clsLeft.count() <= 0) {
        TraceError(GetDebugTrace(), "%s:%d: Check time is up", pszFunction, __LINE__);
        return false;
    }
    // duration_cast truncates, so less than one millisecond left has already counted as none.
    request.lTotalTimeoutMs = static_cast<long>(clsLeft.count());
    // curl drops its default Accept line for an empty one.
    request.headers = {kContentType, "Accept:"};
    request.strUserAgent = kUserAgent;
    // The body limit goes with the request: MAX_REPLY_BYTES for replies and MAX_IMAGE_BYTES for
    // images.
    request.ullMaxBodyBytes = nMaxBytes;
    return true;
}

bool CTavroOTA::FetchReply(const char* pszFunction, std::wstring CTavroOTA::*pPath, std::string& strReply)
{
    tavro::platform::HttpRequest request;
    if (!PrepareRequest(pszFunction, request, MAX_REPLY_BYTES))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        // The member pointer picks the program or the firmware item path, and it is read under the
        // lock because the owner may change it.
        request.strPath = WideToUTF8Lossy(this->*pPath);
    }
    strReply.clear();
    const tavro::platform::HttpResponse response = tavro::platform::HttpsGet(
        request,
        [&strReply](const char* pData, std::size_t nSize) {
            strReply.append(pData, nSize);
            return true;
        },
        &m_bStopCheck);
    if (response.eError == tavro::platform::HttpError::Setup) {
        TraceError(GetDebugTrace(), "%s:%d: Fail to InternetOpen", pszFunction, __LINE__);
        return false;
    }
    if (!response.Ok()) {
        TraceError(GetDebugTrace(), "%s:%d: %s failed: %s", pszFunction, __LINE__, request.strPath.c_str(),
                   response.strMessage.c_str());
        return false;
    }
    // A successful transfer with an empty body still counts as no reply.
    return !strReply.empty();
}

bool CTavroOTA::CheckWindowsApp()
{
    std::string strReply;
    Json::Value root;
    if (!FetchReply("CTavroOTA::CheckWindowsApp", &CTavroOTA::m_strProgramItemPath, strReply) ||
        !ParseObject(strReply, root))
        return false;

    // Both members are optional; a reply with neither counts as a failure but changes nothing.
    const Json::Value* pUrl = root.isMember("url") ? &root["url"] : nullptr;
    const Json::Value* pVersion = root.isMember("versionName") ? &root["versionName"] : nullptr;
    // A member of the wrong type spoils the whole reply.
    if ((pUrl && !pUrl->isString()) || (pVersion && !pVersion->isString()))
        return false;

    std::lock_guard<std::mutex> lock(m_clsLock);
    if (pUrl)
        m_wstrProgramUrl = WidenBytes(UpToZero(pUrl->asString()));
    if (pVersion) {
        ReadDottedVersion(UpToZero(pVersion->asString()), m_aucProgramVersion);
        // Program information counts as present only when a version was given, whatever the URL.
        m_bProgramInfo = true;
    }
    return pUrl != nullptr || pVersion != nullptr;
}

bool CTavroOTA::GetGamepadVersion()
{
    std::string strReply;
    Json::Value root;
    if (!FetchReply("CTavroOTA::GetGamepadVersion", &CTavroOTA::m_strFirmwareItemPath, strReply) ||
        !ParseObject(strReply, root))
        return false;

    const Json::Value* pUrl = root.isMember("url") ? &root["url"] : nullptr;
    const Json::Value* pCode = root.isMember("versionCode") ? &root["versionCode"] : nullptr;
    // versionCode must fit an int; a non-integer or oversized number rejects the whole reply.
    if ((pUrl && !pUrl->isString()) || (pCode && !pCode->isInt()))
        return false;

    bool bResult = false;
    std::lock_guard<std::mutex> lock(m_clsLock);
    if (pUrl) {
        const std::wstring strUrl = WidenBytes(UpToZero(pUrl->asString()));
        const std::wstring::size_type pos = strUrl.find(m_strProductName);
        if (!m_strProductName.empty() && pos != std::wstring::npos) {
            m_strDownloadPath = strUrl.substr(pos);
            bResult = true;
        }
    }
    if (pCode)
        m_iLatestVersion = pCode->asInt();
    return bResult;
}

bool CTavroOTA::CheckGamepadVersion()
{
    // Only a row with a firmware item of its own is checked, and only for that item: any other
    // would fetch a foreign model's image.
    const GamepadModelIndex eRow = ServedRow(nullptr);
    if (eRow == MODEL_NONE || GamepadModelTable[eRow].iOtaItem == 0)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        // No image folder, no image file: nothing downloaded could be kept.
        if (m_strLocalPath.empty())
            return false;
        // The row's item replaces whatever ChooseItems set from the local image's model.
        m_strFirmwareItemPath = ItemPath(GamepadModelTable[eRow].iOtaItem);
    }

    if (!GetGamepadVersion())
        return false;

    LocalImage local;
    int iCurrentVersion = 0;
    int iLatestVersion = 0;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        local = m_LocalImage;
        iCurrentVersion = m_iCurrentVersion;
        iLatestVersion = m_iLatestVersion;
    }
    // An unreadable or foreign image in the row's file is no version of the row: replace it.
    if (local.bPresent &&
        (!local.bHeaderRead || FindGamepadModelRow(local.model.ucDeviceID, local.model.ucFeature) != eRow))
        iCurrentVersion = 0;
    // Example: current version 4 and latest 5 leads to a download, while latest 4 does not. A
    // replaced image counts as 0, so any positive latest version downloads.
    if (iLatestVersion <= iCurrentVersion)
        return true;
    return DownGamepadVersion();
}

bool CTavroOTA::DownGamepadVersion()
{
    static const char* const kFunction = "CTavroOTA::DownGamepadVersion";
    const GamepadModelIndex eRow = ServedRow(nullptr);
    std::string strTarget;
    std::wstring strDownloadPath;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        strTarget = m_strLocalPath;
        strDownloadPath = m_strDownloadPath;
    }

    // The image goes to a file beside the target and replaces it only once it proved whole.
    std::string strTemp;
    // The descriptor keeps the file locked, so another instance's RemoveStaleDownloads leaves it
    // alone.
    CUniqueFd file = MakeLockedTemp(strTarget, strTemp);
    if (file.Get() < 0) {
        TraceError(GetDebugTrace(), "%s:%d: Fail to Create File", kFunction, __LINE__);
        return false;
    }
    const auto discard = [&]() {
        // The file is unlinked while still locked, so no other instance can claim the name before
        // it is gone.
        unlink(strTemp.c_str());
        file.Close();
        return false;
    };

    tavro::platform::HttpRequest request;
    // A download path of two characters or fewer, or no served row, fails before any request is
    // sent.
    if (strDownloadPath.size() <= 2 || eRow == MODEL_NONE || !PrepareRequest(kFunction, request, MAX_IMAGE_BYTES))
        return discard();
    // A path with a character above 0xFF turns into an empty request path.
    request.strPath = RequestPathBytes(strDownloadPath);

    bool bWriteFailed = false;
    const tavro::platform::HttpResponse response = tavro::platform::HttpsGet(
        request,
        [&](const char* pData, std::size_t nSize) {
            // Every chunk is written as it arrives; the flag records a failed write for the error
            // trace.
            bWriteFailed = !tavro::platform::WriteAll(file.Get(), pData, nSize);
            return !bWriteFailed;
        },
        &m_bStopCheck);
    if (response.eError == tavro::platform::HttpError::Setup) {
        TraceError(GetDebugTrace(), "%s:%d: Fail to InternetOpen", kFunction, __LINE__);
        return discard();
    }
    if (!response.Ok()) {
        TraceError(GetDebugTrace(), "%s:%d: %s failed: %s%s", kFunction, __LINE__, request.strPath.c_str(),
                   response.strMessage.c_str(), bWriteFailed ? " (write)" : "");
        return discard();
    }
    // A body that merely ended with the connection may have been cut anywhere.
    if (!response.bEndDeclared) {
        TraceError(GetDebugTrace(), "%s:%d: %s refused: its length was not declared", kFunction, __LINE__,
                   request.strPath.c_str());
        return discard();
    }
    // The lock stays until the rename: the file is ours until it is the image.
    if (response.ullBodyBytes < CUpgradeInfo::HEADER_SIZE || fsync(file.Get()) != 0)
        return discard();

    CUpgradeInfo header;
    // The header's model must resolve to the served row, so an image of another model never
    // replaces this one.
    if (!header.LoadFromFile(strTemp) || FindGamepadModelRow(header.GetDeviceID(), header.GetFeature()) != eRow) {
        TraceError(GetDebugTrace(), "%s:%d: Image for another model refused (%u, %u)", kFunction, __LINE__,
                   static_cast<unsigned>(header.GetDeviceID()), static_cast<unsigned>(header.GetFeature()));
        return discard();
    }
    // rename replaces the target in one step, so readers see either the old image or the whole new
    // one.
    if (rename(strTemp.c_str(), strTarget.c_str()) != 0) {
        const int iError = errno;
        TraceError(GetDebugTrace(), "%s:%d: Fail to rename %s to %s: %s", kFunction, __LINE__, strTemp.c_str(),
                   strTarget.c_str(), std::strerror(iError));
        return discard();
    }
    file.Close();
    std::lock_guard<std::mutex> lock(m_clsLock);
    // The image now on disk is what GetCheckedImage reports and what the next check compares with.
    m_LocalImage = {true, true, {header.GetDeviceID(), header.GetFeature()}, header.GetVersion()};
    return true;
}

void CTavroOTA::RemoveStaleDownloads() const
{
    std::string strTarget;
    {
        std::lock_guard<std::mutex> lock(m_clsLock);
        strTarget = m_strLocalPath;
    }
    const std::string::size_type slash = strTarget.find_last_of('/');
    // Example: "img/pad.bin" gives folder "img/" and name "pad.bin"; a path without a slash uses
    // ".". A path ending in a slash has no name, and nothing is removed.
    const std::string strFolder = slash == std::string::npos ? "." : strTarget.substr(0, slash + 1);
    const std::string strImageName = strTarget.substr(slash == std::string::npos ? 0 : slash + 1);
    if (strImageName.empty())
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(strFolder.c_str()), &closedir);
    if (!dir)
        return;
    while (const dirent* pEntry = readdir(dir.get())) {
        const std::string strName = pEntry->d_name;
        if (!IsDownloadLeftover(strName, strImageName))
            continue;
        // A download of another instance holds its file locked until it is renamed.
        struct stat st {};
        const CUniqueFd fd = tavro::platform::OpenRegularFileAt(dirfd(dir.get()), strName, O_RDONLY | O_NOCTTY, 0, &st);
        if (!fd.Valid())
            continue;
        // If flock fails for any reason other than a lock held elsewhere, the file is still
        // examined for removal.
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            TraceError(GetDebugTrace(), "%s:%d: %s left: a download in progress holds it", "CTavroOTA::Start",
                       __LINE__, strName.c_str());
            continue;
        }
        struct stat now {};
        // The file is removed only if the name still refers to the file that was opened, so a file
        // put in its place meanwhile survives.
        if (fstatat(dirfd(dir.get()), strName.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino &&
            now.st_dev == st.st_dev)
            unlinkat(dirfd(dir.get()), strName.c_str(), 0);
    }
}

bool CTavroOTA::IsNewProgramVersion(const unsigned char* pucVersion) const
{
    if (pucVersion == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_clsLock);
    for (int i = 0; i < 4; ++i) {
        if (m_aucProgramVersion[i] != pucVersion[i])
            return m_aucProgramVersion[i] > pucVersion[i];
    }
    // Equal versions are not new.
    return false;
}

bool CTavroOTA::HasProgramInfo() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_bProgramInfo;
}

std::wstring CTavroOTA::GetProgramUrl() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_wstrProgramUrl;
}

int CTavroOTA::GetLatestVersion() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_iLatestVersion;
}

std::wstring CTavroOTA::GetDownloadPath() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_strDownloadPath;
}

std::wstring CTavroOTA::GetProgramItemPath() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_strProgramItemPath;
}

std::wstring CTavroOTA::GetFirmwareItemPath() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_strFirmwareItemPath;
}

std::wstring CTavroOTA::GetServerName() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    return m_strServerName;
}

int CTavroOTA::GetServerPort() const
{
    std::lock_guard<std::mutex> lock(m_clsLock);
    // This is DEFAULT_PORT or TAVRO_OTA_HOST's port at first, SetServer's port after that call,
    // and the configured port again once ChooseItems picks a firmware item.
    return m_iServerPort;
}
