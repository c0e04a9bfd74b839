// HTTPS GET for the update service, asked in HTTP/1.1 only.
//
// Peer certificate and host name are always verified (the system store, plus an extra CA bundle
// when the request names one); there is no way to switch that off. Only a 200 answer that curl
// read as HTTP/1.1 or 1.0 delivers its body: any other status, a redirect included, fails before a
// byte reaches the sink. The final answer's framing is the one curl read: its own header lines (no
// interim answer's, no trailer's) and the length curl went by. An answer whose Content-Length
// headers disagree with each other or with curl's length, that names both a length and a transfer
// coding, that folds a header line, that has a header line with a bare carriage return, a status
// line with no version, or whose header section never ends is refused. The body is capped, and so
// are the header and trailer lines; the connection phase, a transfer slower than its floor and the
// whole request time out; a raised stop ends the transfer at once. One call runs on the calling
// thread; calls on several threads at once are fine.
#pragma once

#include "HttpStop.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro::platform {

struct HttpRequest {
    std::string strHost;                 // name or address (an IPv6 address without brackets)
    int iPort = 443;
    std::string strPath;                 // path on the host, with or without its leading "/"
    std::vector<std::string> headers;    // "Name: value" lines
    std::string strUserAgent;
    std::string strCaFile;               // extra trusted CA bundle, a regular file; empty: the system store only
    long lConnectTimeoutSec = 15;        // name lookup, TCP and TLS handshake together
    long lStallTimeoutSec = 30;          // slower than the floor for this long ends the transfer
    long lMinBytesPerSec = 1;            // the floor
    long lTotalTimeoutMs = 0;            // the whole request, connection included; 0: no limit
    std::uint64_t ullMaxBodyBytes = 1024 * 1024;
    // Status lines, header lines and trailer lines together.
    std::uint64_t ullMaxHeaderBytes = 64 * 1024;
};

enum class HttpError {
    None,
    Setup,          // the HTTP library could not be set up
    BadRequest,     // host, port, path or CA file unusable
    Stopped,        // the stop flag was raised
    Transport,      // no connection, time-out, TLS failure, broken transfer
    Status,         // an answer other than 200
    TooLarge,       // announced or delivered body, or its header and trailer lines, above their cap
    BadFraming,     // a status line curl did not read as HTTP/1.x, Content-Length headers that disagree
                    // or are no number, one beside a transfer coding, a folded header line, one with a
                    // bare carriage return, or a header section without its end
    Incomplete,     // fewer bytes than the Content-Length announced
    Sink,           // the sink refused the data
};

struct HttpResponse {
    HttpError eError = HttpError::Transport;
    long lStatus = 0;                    // HTTP status, 0 when none arrived
    std::int64_t llContentLength = -1;   // -1 when the answer announced none
    std::uint64_t ullBodyBytes = 0;
    // The answer declared where its body ends (Content-Length, or chunked as its last transfer
    // coding), so that a transfer cut short cannot pass for a whole one; false for a body that
    // merely ended with the connection.
    bool bEndDeclared = false;
    std::string strMessage;              // what went wrong, for the trace

    bool Ok() const { return eError == HttpError::None; }
};

// Receives the body piece by piece; returning false aborts the transfer.
using HttpBodySink = std::function<bool(const char* pData, std::size_t nSize)>;

HttpResponse HttpsGet(const HttpRequest& request, const HttpBodySink& sink, const HttpStop* pStop = nullptr);

// Sets the HTTP library up for the process, as the first HttpsGet otherwise does; false when it
// cannot be. The clean-up of that library and of the TLS library under it joins the exit handlers
// then, so a handler registered after this call runs before it.
bool HttpGlobalInit();

} // namespace tavro::platform
