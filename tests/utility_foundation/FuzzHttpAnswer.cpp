// libFuzzer entry for the update client's answer reader (built with clang only): a TLS peer on the
// loopback sends the input as the whole answer to HttpsGet and closes. An answer taken as whole,
// its end declared, must be what a strict reading of the same bytes makes of it: one final answer
// after any interim ones, one length or the chunked coding as the last one, no folded line, lines
// ended by CRLF or LF alone, and the same body bytes up to the same end. The strict reading is
// lenient only where no byte of the body depends on it (blanks in the status line and what follows
// its code, field names, what follows a chunk's size, CRs before the LF that ends a chunk, the
// trailer lines after the last chunk). It undoes no compression: where a coding before the chunked
// one compressed the body, only the end is compared.
#include "HttpClient.h"
#include "LoopbackSocket.h"
#include "UniqueFd.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using tavro::platform::CUniqueFd;

namespace {

void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

struct KeyDeleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CertDeleter {
    void operator()(X509* p) const { X509_free(p); }
};
struct ContextDeleter {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslDeleter {
    void operator()(SSL* p) const { SSL_free(p); }
};

// A TLS peer on the loopback whose self-signed certificate for 127.0.0.1 the client trusts through
// its CA file.
class CAnswerPeer {
public:
    CAnswerPeer()
    {
        char szFolder[] = "/tmp/fuzz-http-answer.XXXXXX";
        if (mkdtemp(szFolder) == nullptr)
            return;
        m_strFolder = szFolder;
        m_strCaFile = m_strFolder + "/ca.pem";
        std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
        std::unique_ptr<X509, CertDeleter> cert(X509_new());
        if (!key || !cert)
            return;
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* pName = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert.get(), pName);
        X509V3_CTX v3 {};
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
        for (const auto& [iNid, pszValue] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                                             {NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &v3, iNid, pszValue);
            if (pExt == nullptr)
                return;
            X509_add_ext(cert.get(), pExt, -1);
            X509_EXTENSION_free(pExt);
        }
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
            return;
        FILE* pFile = std::fopen(m_strCaFile.c_str(), "w");
        if (pFile == nullptr)
            return;
        const bool bWritten = PEM_write_X509(pFile, cert.get()) == 1;
        if (std::fclose(pFile) != 0 || !bWritten)
            return;
        m_context.reset(SSL_CTX_new(TLS_server_method()));
        if (!m_context || SSL_CTX_use_certificate(m_context.get(), cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(m_context.get(), key.get()) != 1)
            return;

        int iPort = 0;
        m_listen = BindLoopback(SOCK_STREAM, &iPort);
        if (m_listen.Valid() && ::listen(m_listen.Get(), 4) == 0)
            m_iPort = iPort;
    }
    ~CAnswerPeer()
    {
        if (!m_strCaFile.empty())
            ::unlink(m_strCaFile.c_str());
        if (!m_strFolder.empty())
            ::rmdir(m_strFolder.c_str());
    }
    CAnswerPeer(const CAnswerPeer&) = delete;
    CAnswerPeer& operator=(const CAnswerPeer&) = delete;

    bool Ready() const { return m_iPort != 0; }
    int Port() const { return m_iPort; }
    const std::string& CaFile() const { return m_strCaFile; }

    // Takes one connection, reads the request, sends the answer and closes. Every wait is bounded,
    // so that a client that never came or stopped reading cannot hold it.
    void ServeOne(const std::string& strAnswer) const
    {
        pollfd pfd {m_listen.Get(), POLLIN, 0};
        if (::poll(&pfd, 1, 10000) != 1)
            return;
        const CUniqueFd peer(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.Valid())
            return;
        // The answer and the TLS close go out at once, not after the client's delayed ACK.
        const int iNoDelay = 1;
        setsockopt(peer.Get(), IPPROTO_TCP, TCP_NODELAY, &iNoDelay, sizeof iNoDelay);
        const timeval limit {5, 0};
        setsockopt(peer.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(peer.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(m_context.get()));
        if (!ssl || SSL_set_fd(ssl.get(), peer.Get()) != 1 || SSL_accept(ssl.get()) != 1) {
            ERR_clear_error();
            return;
        }
        std::string strRequest;
        char buffer[2048];
        while (strRequest.find("\r\n\r\n") == std::string::npos) {
            const int iRead = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (iRead <= 0) {
                ERR_clear_error();
                return;
            }
            strRequest.append(buffer, static_cast<std::size_t>(iRead));
        }
        if (!strAnswer.empty() && SSL_write(ssl.get(), strAnswer.data(), static_cast<int>(strAnswer.size())) <= 0) {
            ERR_clear_error();
            return;
        }
        SSL_shutdown(ssl.get());
        ERR_clear_error();
    }

private:
    std::string m_strFolder;
    std::string m_strCaFile;
    std::unique_ptr<SSL_CTX, ContextDeleter> m_context;
    CUniqueFd m_listen;
    int m_iPort = 0;
};

// What the strict reading makes of an answer.
struct StrictAnswer {
    enum class Kind { Invalid, Unframed, Declared };
    Kind eKind = Kind::Invalid;
    int iStatus = 0;
    std::string strBody;      // a declared answer's body, before any compression is undone
    bool bCompressed = false;
};

// Blanks around a value or inside a status line, vertical tabs and form feeds among them: they
// change no number.
constexpr char kBlanks[] = " \t\v\f";

class CStrictReader {
public:
    explicit CStrictReader(const std::string& strBytes) : m_strBytes(strBytes) {}

    StrictAnswer Read()
    {
        StrictAnswer answer;
        // Interim answers first, each with its header section and no body.
        for (;;) {
            const std::optional<int> status = StatusLine();
            if (!status)
                return answer;
            Fields fields;
            if (!FieldSection(fields))
                return answer;
            if (*status >= 100 && *status < 200 && *status != 101)
                continue;
            answer.iStatus = *status;
            return Body(fields, answer);
        }
    }

private:
    struct Fields {
        std::vector<std::string> lengths;
        std::vector<std::string> codings;
    };

    // The bytes up to the next LF, which is passed; none when the bytes end first.
    std::optional<std::string> RawLine()
    {
        const std::size_t nEnd = m_strBytes.find('\n', m_nPos);
        if (nEnd == std::string::npos)
            return std::nullopt;
        std::string strLine = m_strBytes.substr(m_nPos, nEnd - m_nPos);
        m_nPos = nEnd + 1;
        return strLine;
    }

    // A line of a header section, its CR before the LF taken off; none when the bytes end first or
    // the line holds another CR or a zero byte.
    std::optional<std::string> Line()
    {
        std::optional<std::string> line = RawLine();
        if (!line)
            return line;
        if (!line->empty() && line->back() == '\r')
            line->pop_back();
        if (line->find_first_of(std::string("\r\0", 2)) != std::string::npos)
            return std::nullopt;
        return line;
    }

    // "HTTP/", a version of two digits around a dot, SP and the status code, with blanks before
    // either digit and before the code as curl allows them; what follows the code changes nothing.
    std::optional<int> StatusLine()
    {
        const std::optional<std::string> line = Line();
        if (!line || line->compare(0, 5, "HTTP/") != 0)
            return std::nullopt;
        std::size_t nPos = line->find_first_not_of(kBlanks, 5);
        if (nPos == std::string::npos || !std::isdigit(Byte(*line, nPos)) || Byte(*line, nPos + 1) != '.')
            return std::nullopt;
        nPos = line->find_first_not_of(kBlanks, nPos + 2);
        if (nPos == std::string::npos || !std::isdigit(Byte(*line, nPos)) || Byte(*line, nPos + 1) != ' ')
            return std::nullopt;
        nPos = line->find_first_not_of(kBlanks, nPos + 2);
        if (nPos == std::string::npos || line->size() < nPos + 3)
            return std::nullopt;
        for (std::size_t i = nPos; i < nPos + 3; ++i) {
            if (!std::isdigit(Byte(*line, i)))
                return std::nullopt;
        }
        return std::stoi(line->substr(nPos, 3));
    }

    // Field lines up to the empty line; a folded line or one without a colon is no field line. A
    // name with a blank in it, or none, is no length nor coding, for curl as for this reading.
    bool FieldSection(Fields& fields)
    {
        for (;;) {
            const std::optional<std::string> line = Line();
            if (!line)
                return false;
            if (line->empty())
                return true;
            const std::size_t nColon = line->find(':');
            if (nColon == std::string::npos || (*line)[0] == ' ' || (*line)[0] == '\t')
                return false;
            const std::string strName = Lower(line->substr(0, nColon));
            const std::string strValue = Trim(line->substr(nColon + 1));
            if (strName == "content-length")
                fields.lengths.push_back(strValue);
            else if (strName == "transfer-encoding")
                fields.codings.push_back(strValue);
        }
    }

    StrictAnswer& Body(const Fields& fields, StrictAnswer& answer)
    {
        if (!fields.codings.empty()) {
            if (!fields.lengths.empty())
                return answer;   // a length beside a coding: invalid
            std::vector<std::string> codings;
            for (const std::string& strList : fields.codings) {
                std::size_t nStart = 0;
                for (;;) {
                    const std::size_t nComma = strList.find(',', nStart);
                    const std::string strCoding = Trim(strList.substr(nStart, nComma - nStart));
                    if (!strCoding.empty())
                        codings.push_back(Lower(strCoding));
                    if (nComma == std::string::npos)
                        break;
                    nStart = nComma + 1;
                }
            }
            if (codings.empty() || codings.back() != "chunked") {
                answer.eKind = StrictAnswer::Kind::Unframed;
                return answer;
            }
            if (Chunks(answer.strBody))
                answer.eKind = StrictAnswer::Kind::Declared;
            answer.bCompressed = std::any_of(codings.begin(), codings.end() - 1,
                                             [](const std::string& strCoding) { return strCoding != "identity"; });
            return answer;
        }
        if (fields.lengths.empty()) {
            answer.eKind = StrictAnswer::Kind::Unframed;
            return answer;
        }
        for (const std::string& strValue : fields.lengths) {
            if (strValue.empty() || strValue.size() > 18 || strValue.find_first_not_of("0123456789") != std::string::npos ||
                std::stoll(strValue) != std::stoll(fields.lengths[0]))
                return answer;
        }
        const std::size_t nLength = static_cast<std::size_t>(std::stoll(fields.lengths[0]));
        if (m_strBytes.size() - m_nPos < nLength)
            return answer;   // cut short: no whole answer
        answer.strBody = m_strBytes.substr(m_nPos, nLength);
        answer.eKind = StrictAnswer::Kind::Declared;
        return answer;
    }

    // chunk-size, anything up to the LF (what follows the size changes no byte of the body), data,
    // CRs and an LF; up to the last chunk.
    bool Chunks(std::string& strBody)
    {
        for (;;) {
            const std::optional<std::string> line = RawLine();
            if (!line)
                return false;
            const std::size_t nDigits = line->find_first_not_of("0123456789abcdefABCDEF");
            const std::size_t nHex = nDigits == std::string::npos ? line->size() : nDigits;
            if (nHex == 0 || nHex > 15)
                return false;
            const std::size_t nSize = std::stoull(line->substr(0, nHex), nullptr, 16);
            if (nSize == 0)
                return true;   // the trailer lines after it change neither the body nor its end
            if (m_strBytes.size() - m_nPos < nSize)
                return false;
            strBody.append(m_strBytes, m_nPos, nSize);
            m_nPos += nSize;
            const std::optional<std::string> end = RawLine();
            if (!end || end->find_first_not_of('\r') != std::string::npos)
                return false;
        }
    }

    // The byte at i, 0 past the end.
    static int Byte(const std::string& str, std::size_t i) { return i < str.size() ? static_cast<unsigned char>(str[i]) : 0; }
    static std::string Lower(std::string str)
    {
        for (char& c : str)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return str;
    }
    static std::string Trim(const std::string& str)
    {
        const std::size_t nFirst = str.find_first_not_of(kBlanks);
        return nFirst == std::string::npos ? std::string() : str.substr(nFirst, str.find_last_not_of(kBlanks) - nFirst + 1);
    }

    const std::string& m_strBytes;
    std::size_t m_nPos = 0;
};

CAnswerPeer* g_pPeer = nullptr;

} // namespace

// Every answer makes curl set up a TLS context and its buffers anew: memory the sanitizer would
// hold back and fill again for each run costs more than the run itself.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=16:max_malloc_fill_size=0";
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The peer writes to a client that may have left.
    std::signal(SIGPIPE, SIG_IGN);
    static CAnswerPeer peer;
    if (!peer.Ready()) {
        std::fprintf(stderr, "the answering peer could not be set up\n");
        std::exit(1);
    }
    g_pPeer = &peer;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const std::string strAnswer(reinterpret_cast<const char*>(pData), uiSize);
    tavro::platform::HttpRequest request;
    request.strHost = "127.0.0.1";
    request.iPort = g_pPeer->Port();
    request.strPath = "/image.dat";
    request.strCaFile = g_pPeer->CaFile();
    request.lConnectTimeoutSec = 5;
    request.lStallTimeoutSec = 5;
    request.lTotalTimeoutMs = 5000;

    std::string strReceived;
    std::thread peer([&] { g_pPeer->ServeOne(strAnswer); });
    const tavro::platform::HttpResponse response =
        tavro::platform::HttpsGet(request, [&](const char* pBody, std::size_t nSize) {
            strReceived.append(pBody, nSize);
            return true;
        });
    peer.join();

    if (!response.Ok() || !response.bEndDeclared)
        return 0;
    const StrictAnswer strict = CStrictReader(strAnswer).Read();
    Check(strict.eKind == StrictAnswer::Kind::Declared);
    Check(strict.iStatus == 200);
    Check(strict.bCompressed || strict.strBody == strReceived);
    return 0;
}
