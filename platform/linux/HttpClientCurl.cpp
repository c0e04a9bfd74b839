#include "HttpClient.h"

#include "FdIo.h"
#include "UniqueFd.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace tavro::platform {
namespace {

struct CurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct SlistDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
struct MultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};

// The easy handle's membership of the multi handle; both handles must outlive it.
class MultiMember {
public:
    MultiMember(CURLM* pMulti, CURL* pCurl)
        : m_pMulti(pMulti), m_pCurl(pCurl), m_bAdded(curl_multi_add_handle(pMulti, pCurl) == CURLM_OK)
    {
    }
    ~MultiMember()
    {
        if (m_bAdded)
            curl_multi_remove_handle(m_pMulti, m_pCurl);
    }
    MultiMember(const MultiMember&) = delete;
    MultiMember& operator=(const MultiMember&) = delete;
    bool Added() const { return m_bAdded; }

private:
    CURLM* m_pMulti;
    CURL* m_pCurl;
    bool m_bAdded;
};

// How long one wait may last when there is no descriptor to wake it.
constexpr int kStopPollMs = 50;
// curl's own pace when nothing happens; its timers shorten it.
constexpr int kIdlePollMs = 1000;

struct Transfer {
    CURL* pCurl = nullptr;
    const HttpBodySink* pSink = nullptr;
    const HttpStop* pStop = nullptr;
    std::uint64_t ullMax = 0;
    std::uint64_t ullReceived = 0;
    bool bChecked = false;
    HttpError eAbort = HttpError::None;
    long lStatus = 0;
    std::int64_t llContentLength = -1;
    std::uint64_t ullMaxHeader = 0;
    std::uint64_t ullHeaderBytes = 0;
    bool bLastLineBlank = false;       // the last header line curl handed over was a blank one
    const char* pszFraming = nullptr;  // why the framing was refused
};

bool CurlReady()
{
    static std::once_flag once;
    static bool bReady = false;
    std::call_once(once, [] { bReady = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return bReady;
}

// Host names and addresses only: anything else could smuggle a user, port or path into the URL.
bool HostUsable(const std::string& strHost)
{
    if (strHost.empty() || strHost.size() > 253)
        return false;
    for (unsigned char c : strHost) {
        const bool bOk = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '.' || c == '-' || c == ':';
        if (!bOk)
            return false;
    }
    return true;
}

// Printable ASCII without blanks, quotes, backslashes or a fragment mark.
bool PathUsable(const std::string& strPath)
{
    for (unsigned char c : strPath) {
        if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '"' || c == '#' || c == '<' || c == '>')
            return false;
    }
    return true;
}

// The status decides before the first body byte is handed on.
bool CheckAnswer(Transfer& t)
{
    if (t.bChecked)
        return true;
    t.bChecked = true;
    curl_easy_getinfo(t.pCurl, CURLINFO_RESPONSE_CODE, &t.lStatus);
    curl_off_t llLength = -1;
    if (curl_easy_getinfo(t.pCurl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &llLength) == CURLE_OK)
        t.llContentLength = llLength;
    if (t.lStatus != 200) {
        t.eAbort = HttpError::Status;
        return false;
    }
    // HTTP/1.1 was asked for; a service may still answer in HTTP/1.0, whose framing is the same here.
    long lVersion = 0;
    curl_easy_getinfo(t.pCurl, CURLINFO_HTTP_VERSION, &lVersion);
    if (lVersion != CURL_HTTP_VERSION_1_1 && lVersion != CURL_HTTP_VERSION_1_0) {
        t.eAbort = HttpError::BadFraming;
        t.pszFraming = "a status line curl did not read as HTTP/1.x";
        return false;
    }
    if (t.llContentLength >= 0 && static_cast<std::uint64_t>(t.llContentLength) > t.ullMax) {
        t.eAbort = HttpError::TooLarge;
        return false;
    }
    return true;
}

size_t OnBody(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    auto& t = *static_cast<Transfer*>(pUser);
    const size_t nBytes = nSize * nCount;
    if (!CheckAnswer(t))
        return 0;
    if (t.ullReceived + nBytes > t.ullMax) {
        t.eAbort = HttpError::TooLarge;
        return 0;
    }
    t.ullReceived += nBytes;
    if (nBytes > 0 && t.pSink && *t.pSink && !(*t.pSink)(pData, nBytes)) {
        t.eAbort = HttpError::Sink;
        return 0;
    }
    return nBytes;
}

// "HTTP/", a version of a digit, a dot and a digit, SP and a three-digit code, with the blanks curl
// passes over before each. curl takes any other line that begins with "HTTP/", in any case, for an
// HTTP/1.0 answer with status 200, an interim answer's among them, whose length would then cut the
// real answer. No header line begins so: a field name holds no "/".
bool IsVersionedStatusLine(const char* pData, size_t nBytes)
{
    const std::string strLine(pData, nBytes);
    // curl knows a status line by its first five letters in any case, its version only in capitals.
    if (strLine.size() < 5 || strncasecmp(strLine.c_str(), "HTTP/", 5) != 0)
        return true;
    if (strLine.compare(0, 5, "HTTP/") != 0)
        return false;
    auto digitAt = [&strLine](std::string::size_type n) {
        return n < strLine.size() && std::isdigit(static_cast<unsigned char>(strLine[n]));
    };
    std::string::size_type n = strLine.find_first_not_of(" \t", 5);
    if (!digitAt(n) || n + 1 >= strLine.size() || strLine[n + 1] != '.')
        return false;
    n = strLine.find_first_not_of(" \t", n + 2);
    if (!digitAt(n) || n + 1 >= strLine.size() || strLine[n + 1] != ' ')
        return false;
    n = strLine.find_first_not_of(" \t", n + 2);
    return digitAt(n) && digitAt(n + 1) && digitAt(n + 2);
}

size_t RefuseFraming(Transfer& t, const char* pszWhy)
{
    t.eAbort = HttpError::BadFraming;
    t.pszFraming = pszWhy;
    return 0;
}

// Only what curl keeps no trace of is settled here: it reads a folded line as a header of its own
// and the first line alone as the value, takes a line led by a carriage return for the end of a
// header section and keeps a header's value only up to a carriage return inside it. A line led by
// a zero byte ends the whole answer without reaching this callback: the lines handed over then end
// in no blank line.
size_t OnHeader(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    auto& t = *static_cast<Transfer*>(pUser);
    const size_t nBytes = nSize * nCount;
    t.ullHeaderBytes += nBytes;
    if (t.ullHeaderBytes > t.ullMaxHeader) {
        t.eAbort = HttpError::TooLarge;
        return 0;
    }
    t.bLastLineBlank = (nBytes == 1 && pData[0] == '\n') || (nBytes == 2 && pData[0] == '\r' && pData[1] == '\n');
    if (nBytes == 0)
        return nBytes;
    if (pData[0] == ' ' || pData[0] == '\t')
        return RefuseFraming(t, "a folded header line");
    const size_t nText = nBytes >= 2 && pData[nBytes - 2] == '\r' && pData[nBytes - 1] == '\n' ? nBytes - 2 : nBytes;
    if (std::memchr(pData, '\r', nText) != nullptr)
        return RefuseFraming(t, "a header line with a bare carriage return");
    if (!IsVersionedStatusLine(pData, nText))
        return RefuseFraming(t, "a status line with no version");
    return nBytes;
}

// The CA bundle must be a regular file: OpenSSL's open() of a FIFO waits for a writer for ever.
// The checked file itself is handed on through its descriptor, so that nothing can take its place.
bool OpenCaFile(const std::string& strPath, CUniqueFd& fd, std::string& strUsable)
{
    fd = OpenRegularFileAt(AT_FDCWD, strPath, O_PATH, 0, nullptr, LinkAtPath::Follow);
    if (!fd.Valid())
        return false;
    const std::string strThroughFd = "/proc/self/fd/" + std::to_string(fd.Get());
    strUsable = access(strThroughFd.c_str(), R_OK) == 0 ? strThroughFd : strPath;
    return true;
}

int OnProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& t = *static_cast<Transfer*>(pUser);
    if (t.pStop && t.pStop->IsRaised()) {
        t.eAbort = HttpError::Stopped;
        return 1;
    }
    return 0;
}

// The values of the final answer's own header lines of that name, in their order: no interim
// answer's, no trailer's.
std::vector<std::string> FinalHeaderValues(CURL* pCurl, const char* pszName)
{
    std::vector<std::string> values;
    curl_header* pHeader = nullptr;
    if (curl_easy_header(pCurl, pszName, 0, CURLH_HEADER, -1, &pHeader) != CURLHE_OK)
        return values;
    const std::size_t nAmount = pHeader->amount;
    for (std::size_t i = 0; i < nAmount; ++i) {
        if (curl_easy_header(pCurl, pszName, i, CURLH_HEADER, -1, &pHeader) == CURLHE_OK)
            values.emplace_back(pHeader->value);
    }
    return values;
}

// The last transfer coding of the lists, lower case; empty when none is named.
std::string LastCoding(const std::vector<std::string>& lists)
{
    std::string strLast;
    for (const std::string& strList : lists) {
        std::istringstream list(strList);
        for (std::string strCoding; std::getline(list, strCoding, ',');) {
            const std::string::size_type first = strCoding.find_first_not_of(" \t");
            if (first == std::string::npos)
                continue;
            strLast = strCoding.substr(first, strCoding.find_last_not_of(" \t") - first + 1);
        }
    }
    for (char& c : strLast)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strLast;
}

struct Framing {
    const char* pszRefused = nullptr;
    // The answer declared where its body ends; see HttpResponse.
    bool bEndDeclared = false;
};

// The final answer's framing as curl read it: only a length or the chunked coding as the last one
// declares the end.
Framing ReadFraming(const Transfer& t)
{
    Framing framing;
    CURL* pCurl = t.pCurl;
    // Trailer lines come after a header section's end, and curl hands over no blank line after them.
    if (!t.bLastLineBlank && curl_easy_nextheader(pCurl, CURLH_TRAILER, -1, nullptr) == nullptr) {
        framing.pszRefused = "the header section never ended";
        return framing;
    }
    const std::vector<std::string> lengths = FinalHeaderValues(pCurl, "Content-Length");
    const std::vector<std::string> codings = FinalHeaderValues(pCurl, "Transfer-Encoding");
    std::int64_t llLength = -1;
    for (const std::string& strValue : lengths) {
        const bool bNumber = !strValue.empty() && strValue.size() <= 18 &&
                             strValue.find_first_not_of("0123456789") == std::string::npos;
        const std::int64_t llValue = bNumber ? std::stoll(strValue) : -1;
        if (!bNumber || (llLength >= 0 && llValue != llLength)) {
            framing.pszRefused = "contradictory or unreadable length headers";
            return framing;
        }
        llLength = llValue;
    }
    if (llLength >= 0 && !codings.empty()) {
        framing.pszRefused = "a length beside a transfer coding";
        return framing;
    }
    if (llLength != t.llContentLength) {
        framing.pszRefused = "a length other than the one curl went by";
        return framing;
    }
    // curl fails a chunked body whose last chunk never came, so one that got here ended properly.
    framing.bEndDeclared = llLength >= 0 || LastCoding(codings) == "chunked";
    return framing;
}

// Runs the transfer to its end; a raised stop wakes the wait at once and ends it.
CURLcode Perform(CURLM* pMulti, Transfer& t)
{
    const int iWakeFd = t.pStop ? t.pStop->WaitFd() : -1;
    for (;;) {
        int iRunning = 0;
        if (curl_multi_perform(pMulti, &iRunning) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int iLeft = 0;
        while (CURLMsg* pMsg = curl_multi_info_read(pMulti, &iLeft)) {
            if (pMsg->msg == CURLMSG_DONE)
                return pMsg->data.result;
        }
        if (iRunning == 0)
            return CURLE_RECV_ERROR;
        if (t.pStop && t.pStop->IsRaised()) {
            t.eAbort = HttpError::Stopped;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        curl_waitfd wake{iWakeFd, CURL_WAIT_POLLIN, 0};
        const bool bWake = iWakeFd >= 0;
        const int iWaitMs = t.pStop && !bWake ? kStopPollMs : kIdlePollMs;
        if (curl_multi_poll(pMulti, bWake ? &wake : nullptr, bWake ? 1 : 0, iWaitMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
}

} // namespace

bool HttpGlobalInit()
{
    return CurlReady();
}

HttpResponse HttpsGet(const HttpRequest& request, const HttpBodySink& sink, const HttpStop* pStop)
{
    HttpResponse response;
    if (!HostUsable(request.strHost) || request.iPort <= 0 || request.iPort > 65535 ||
        !PathUsable(request.strPath)) {
        response.eError = HttpError::BadRequest;
        response.strMessage = "unusable host, port or path";
        return response;
    }
    if (pStop && pStop->IsRaised()) {
        response.eError = HttpError::Stopped;
        return response;
    }
    if (!CurlReady()) {
        response.eError = HttpError::Setup;
        response.strMessage = "libcurl could not be initialised";
        return response;
    }
    CUniqueFd caFile;
    std::string strCaFile;
    if (!request.strCaFile.empty() && !OpenCaFile(request.strCaFile, caFile, strCaFile)) {
        response.eError = HttpError::BadRequest;
        response.strMessage = "the CA file is not a readable regular file";
        return response;
    }
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!curl || !multi) {
        response.eError = HttpError::Setup;
        response.strMessage = "libcurl handle could not be created";
        return response;
    }

    const bool bIPv6 = request.strHost.find(':') != std::string::npos;
    std::string strUrl = "https://";
    strUrl += bIPv6 ? "[" + request.strHost + "]" : request.strHost;
    strUrl += ":" + std::to_string(request.iPort);
    if (request.strPath.empty() || request.strPath[0] != '/')
        strUrl += "/";
    strUrl += request.strPath;

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const std::string& strLine : request.headers) {
        curl_slist* pNext = curl_slist_append(headers.get(), strLine.c_str());
        if (!pNext) {
            response.strMessage = "out of memory";
            return response;
        }
        headers.release();
        headers.reset(pNext);
    }

    Transfer t;
    t.pCurl = curl.get();
    t.pSink = &sink;
    t.pStop = pStop;
    t.ullMax = request.ullMaxBodyBytes;
    t.ullMaxHeader = request.ullMaxHeaderBytes;

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // curl believes the version a status line names; offering HTTP/1.1 alone makes any other a lie.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!strCaFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, strCaFile.c_str());
    if (headers)
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (!request.strUserAgent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, request.strUserAgent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.lConnectTimeoutSec);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, request.lMinBytesPerSec > 0 ? request.lMinBytesPerSec : 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.lStallTimeoutSec);
    if (request.lTotalTimeoutMs > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request.lTotalTimeoutMs);
    // A name lookup still running when the transfer ends is left to finish on its own.
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    if (request.ullMaxBodyBytes < static_cast<std::uint64_t>(INT64_MAX))
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.ullMaxBodyBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const MultiMember member(multi.get(), c);
    const CURLcode rc = member.Added() ? Perform(multi.get(), t) : CURLE_FAILED_INIT;
    if (rc == CURLE_OK)
        CheckAnswer(t);  // an empty body never reached the write callback
    else if (!t.bChecked)
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.lStatus);
    const Framing framing = rc == CURLE_OK ? ReadFraming(t) : Framing();
    response.lStatus = t.lStatus;
    response.llContentLength = t.llContentLength;
    response.ullBodyBytes = t.ullReceived;
    response.bEndDeclared = framing.bEndDeclared;

    if (t.eAbort != HttpError::None) {
        response.eError = t.eAbort;
    } else if (rc == CURLE_FILESIZE_EXCEEDED) {
        response.eError = HttpError::TooLarge;
    } else if (rc == CURLE_PARTIAL_FILE) {
        response.eError = HttpError::Incomplete;
    } else if (rc != CURLE_OK) {
        response.eError = HttpError::Transport;
    } else if (framing.pszRefused != nullptr) {
        response.eError = HttpError::BadFraming;
        t.pszFraming = framing.pszRefused;
    } else if (t.lStatus != 200) {
        response.eError = HttpError::Status;
    } else if (t.llContentLength >= 0 && t.ullReceived != static_cast<std::uint64_t>(t.llContentLength)) {
        response.eError = HttpError::Incomplete;
    } else {
        response.eError = HttpError::None;
    }
    if (response.eError == HttpError::Status)
        response.strMessage = "HTTP status " + std::to_string(t.lStatus);
    else if (response.eError == HttpError::BadFraming)
        response.strMessage = t.pszFraming ? t.pszFraming : "bad framing";
    else if (t.eAbort == HttpError::TooLarge && t.ullHeaderBytes > t.ullMaxHeader)
        response.strMessage = "header and trailer lines above " + std::to_string(t.ullMaxHeader) + " bytes";
    else if (rc != CURLE_OK)
        response.strMessage = curl_easy_strerror(rc);
    return response;
}

} // namespace tavro::platform
