#pragma once

#include "CTraceInterface.h"
#include "GamepadModel.h"
#include "HttpStop.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavro::platform {
struct HttpRequest;
}

// Client of the maker's update web service for one gamepad model: asks for the latest utility
// version and the latest firmware of the model, and downloads a newer firmware image into the
// model's image file. Each check runs on a thread of the client's own; the owner's poster hears
// of its end exactly once. RequestStop() ends a running check's transfers at once without waiting,
// so that an owner of several clients stops them all together; Stop() (and the destructor) also
// wait for the check's thread. A check that goes on longer than its deadline, or whose transfer
// stays below the speed floor, fails like any other. Starting a check removes the temporary files
// that a killed download of this client left beside its image file; a download holds its file
// locked, so that another instance's start leaves it alone. Without an image file (an empty local
// path) no firmware is checked.
//
// The service host is a built-in name; TAVRO_OTA_HOST ("host" or "host:port") replaces it and
// TAVRO_OTA_CAFILE names a CA bundle trusted besides the system's, both read at construction.
//
// A client serves the row of the model table that SetModel gave it. The row alone decides the
// firmware item, which images are accepted and the model its result names; a row without a firmware
// item of its own checks no firmware.
//
// A process that ends by exit() while checks run, with no owner's shutdown on the way (Qt's X11
// platform calls exit(1) when its display goes away), stops and waits for them before the exit
// handlers tear down the HTTP and TLS libraries under them.
class CTavroOTA : public CTraceInterface {
public:
    // Receives the result message (RESULT_MESSAGE, DeviceID, Feature) on the check's thread.
    using ResultPoster = std::function<void(unsigned uMsg, uintptr_t wParam, intptr_t lParam)>;

    static constexpr unsigned RESULT_MESSAGE = 0x400 + 142;
    static constexpr int DEFAULT_PORT = 20081;
    static constexpr std::size_t MAX_REPLY_BYTES = 64 * 1024;
    static constexpr std::size_t MAX_IMAGE_BYTES = 16 * 1024 * 1024;

    // Limits of every check. Any service worth the name clears them with room to spare: an image
    // of 512 KiB at the floor speed still arrives before the deadline.
    struct Limits {
        long lConnectSec = 15;                       // name lookup, TCP and TLS handshake
        long lStallSec = 30;                         // below the floor for this long ends a transfer
        long lMinBytesPerSec = 1024;                 // the floor
        std::chrono::milliseconds clsCheckTime{600000}; // the whole check, every request of it
    };

    CTavroOTA();
    ~CTavroOTA() override;
    CTavroOTA(const CTavroOTA&) = delete;
    CTavroOTA& operator=(const CTavroOTA&) = delete;

    // What the owner of the model's image file read of it when the check starts: whether the file
    // was there and, then, whether its header could be read and the model and version it names.
    struct LocalImage {
        bool bPresent = false;
        bool bHeaderRead = false;
        GamepadModel model;
        int iVersion = 0;
    };

    void SetModel(unsigned char ucDeviceID, unsigned char ucFeature);
    void SetCurrentVersion(int iVersion);
    // The model's image file, which a download replaces (UTF-8, as the file system takes it), with
    // what its owner read of it: the check reads it no more. The model an image there names chooses
    // the service items as SetModel would (one without a program item ends the program check), but
    // the client goes on serving its own model.
    void SetLocalImage(const std::string& strLocalPath, const LocalImage& image);
    // The image the last check went by: what its owner gave, or the image it downloaded since.
    LocalImage GetCheckedImage() const;
    void SetHwnd(ResultPoster poster);
    // Plain HTTP is refused: with bSecure false every request fails.
    void SetServer(const std::wstring& strServerName, int iPort, bool bSecure);
    void SetLimits(const Limits& limits);

    bool Start();
    // Ends a running check's transfers at once (it still posts its result); returns at once.
    void RequestStop();
    // Ends a running check and waits for its thread.
    void Stop();
    bool IsBusy() const { return m_bBusy.load(); }

    bool HasProgramInfo() const;
    // Valid while the client lives; read it after the result message.
    const unsigned char* GetProgramVersion() const { return m_aucProgramVersion; }
    std::wstring GetProgramUrl() const;
    bool IsNewProgramVersion(const unsigned char* pucVersion) const;

    int GetLatestVersion() const;
    std::wstring GetDownloadPath() const;
    std::wstring GetProgramItemPath() const;
    std::wstring GetFirmwareItemPath() const;
    std::wstring GetServerName() const;
    int GetServerPort() const;

    bool CheckWindowsApp();
    bool GetGamepadVersion();
    bool CheckGamepadVersion();
    bool DownGamepadVersion();
    void Run();
    static void ThreadProc(CTavroOTA* pClient);

private:
    // The row this client serves and its model; MODEL_NONE (-1) when it serves none.
    GamepadModelIndex ServedRow(GamepadModel* pModel) const;
    // The service items of a model; those it leaves unchanged stay as they are.
    void ChooseItems(const GamepadModel& model);
    // Host, port, trust and time-outs of the next request; false when it may not be sent.
    bool PrepareRequest(const char* pszFunction, tavro::platform::HttpRequest& request, std::size_t nMaxBytes) const;
    void RemoveStaleDownloads() const;
    // Registered with the exit handlers by the first start, after the HTTP library's set-up.
    static void StopRunningChecksAtExit();
    void JoinThread();
    bool FetchReply(const char* pszFunction, std::wstring CTavroOTA::*pPath, std::string& strReply);

    mutable std::mutex m_clsLock;   // every member below but the atomics and the thread
    std::wstring m_strServerName;
    int m_iServerPort = DEFAULT_PORT;
    bool m_bSecure = true;
    tavro::platform::HttpStop m_bStopCheck;
    std::wstring m_strProgramItemPath;
    std::wstring m_strFirmwareItemPath;
    std::wstring m_strProductName;
    std::wstring m_strDownloadPath;
    std::wstring m_wstrProgramUrl;
    std::atomic<bool> m_bBusy{false};
    std::string m_strLocalPath;
    LocalImage m_LocalImage;        // what its owner read of m_strLocalPath, or the check downloaded
    int m_iLatestVersion = 0;
    int m_iCurrentVersion = 0;
    unsigned char m_aucProgramVersion[4] = {0, 0, 0, 0};
    ResultPoster m_hWnd;
    bool m_bProgramInfo = false;
    unsigned char m_ucDeviceID = 2;
    unsigned char m_ucFeature = 0;

    int m_iConfiguredPort = DEFAULT_PORT;   // what SetModel restores: the built-in or TAVRO_OTA_HOST's port
    std::string m_strCaFile;
    Limits m_Limits;
    // End of the running check; empty while none runs, when each request gets a check's time.
    std::chrono::steady_clock::time_point m_clsDeadline;
    std::thread m_clsThread;
};
