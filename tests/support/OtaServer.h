// Test fixture: the local HTTPS update-service stand-in (ota_server.py) on a free loopback port,
// with a certificate made by openssl for this run. Everything lives in a private temp folder that
// Stop (or the destructor) removes together with the server process.
#pragma once

#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class OtaServer {
public:
    enum class CertKind {
        Localhost,      // names localhost and 127.0.0.1
        OtherHost,      // names only "wrong.example": host-name check fails on 127.0.0.1
    };

    OtaServer() = default;
    ~OtaServer();
    OtaServer(const OtaServer&) = delete;
    OtaServer& operator=(const OtaServer&) = delete;

    // Makes the folder and certificate, writes an empty scenario and starts the server.
    bool Start(CertKind eCert = CertKind::Localhost, std::string* pError = nullptr);
    void Stop();

    int Port() const { return m_iPort; }
    std::string Host() const { return "127.0.0.1"; }
    // "127.0.0.1:<port>", the form TAVRO_OTA_HOST takes.
    std::string HostAndPort() const;
    // The server's certificate: trust it to reach the server.
    const std::string& CaFile() const { return m_strCaFile; }
    // Private temp folder; tests may keep their own files in it.
    const std::string& Folder() const { return m_strFolder; }

    // Replaces the scenario (JSON as ota_server.py documents it); the next request reads it.
    bool SetScenario(const std::string& strJson);
    // One JSON object per request served so far, oldest first.
    std::vector<std::string> RequestLog() const;
    void ClearRequestLog();

private:
    std::string m_strFolder;
    std::string m_strCaFile;
    std::string m_strScenario;
    std::string m_strLog;
    int m_iPort = 0;
    pid_t m_pid = -1;
    int m_fdStdin = -1;
};

// Starts the server answering the utility's version question with a newer program, and nothing else.
bool StartOfferingProgram(OtaServer& server, const std::string& strVersion, std::string* pError);

// Writes a file in one go; true when every byte landed.
bool WriteTestFile(const std::string& strPath, const std::string& strContent);
std::string ReadTestFile(const std::string& strPath);
// Names in a folder, without "." and "..".
std::set<std::string> FolderEntries(const std::string& strFolder);
