/*
 * Runs the main window of the gamepad utility: it shows each connected gamepad in one of MAX_SLOTS
 * slots, lets the user configure or upgrade it, and reacts to device arrivals and firmware update
 * checks. Library, monitor and check threads never touch the window directly; they post numbered
 * messages through a shared bridge, and BuildMessageMap routes each one to a handler that runs on
 * the window's thread. OnInitDialog must run before anything talks to the gamepad library, and
 * DestroyWindow undoes that once, in a fixed order. Per-slot gamepad tokens let handlers that run
 * after a modal loop or a queued post tell whether the slot still holds the same gamepad.
 */
#include "TAVRO_UtilityDlg.h"

#include "CAboutDlg.h"
#include "CAppPaths.h"
#include "CConfigDlg.h"
#include "CConfigFlow.h"
#include "CDebugTrace.h"
#include "CUpdateFlow.h"
#include "CUpgradeDlg.h"
#include "CUtilNet.h"
#include "DialogLayout.h"
#include "HidNotify.h"
#include "StringUtil.h"
#include "TAVRO_UtilityVersion.h"
#include "VersionText.h"
#include "XQK_Gamepad.h"
#include "XQK_Gamepad_ctl.h"
#include "ui/CClickLabel.h"
#include "ui/CImageButton.h"
#include "ui/CMessageBoxes.h"
#include "ui/CTextFormat.h"
#include "ui/CUrlOpener.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QThread>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>

// Atomic because the library's notify thread reads it in SPPNotifyProc while the window thread
// stores it in OnInitDialog and clears it in DestroyWindow; a null value makes the callback drop
// the event instead of posting it.
std::atomic<CTAVROUtilityDlg*> g_pUtilityDlg{nullptr};

// Pictures live in a static library, whose resources are registered by hand.
static void InitUtilityResources()
{
    // Qt requires Q_INIT_RESOURCE to be called from outside any namespace, which is why this
    // wrapper sits at file scope instead of in the anonymous namespace below.
    Q_INIT_RESOURCE(utility);
}

namespace {

// The program's trace writer; created by EnableDebugTrace, stopped and deleted by the shutdown.
std::unique_ptr<CDebugTrace> g_pDebugTrace;

// Posts reach the window through this bridge; it outlives the window, so a library thread that
// reports after the shutdown posts nowhere.
CMessageBridge& UtilityBridge()
{
    // A function-local static is built on first use and destroyed only at program exit, after the
    // dialog, so Post and Detach never reach a destroyed bridge.
    static CMessageBridge bridge;
    return bridge;
}

// Partner device names that go before the built-in names of the manager.
const wchar_t* const kPartnerNames[5] = {L"Corvane Gamepad", L"HALYX gamepad", L"ferlo Gaming Quasar", L"fG Tarrow",
                                         L"fG Bellim"};

// Short converter so the text table's wide strings can be handed to Qt widgets in one call.
QString Q(const std::wstring& str) { return QString::fromStdWString(str); }

// Text a gamepad sent, with the characters that would change how the line reads replaced.
QString PeerText(std::wstring str)
{
    // The text comes from the gamepad and is cleaned before it is shown; the by-value parameter
    // lets the copy be changed in place.
    ReplaceUnsafeChars(str);
    return QString::fromStdWString(str);
}

// A version text as the gamepad sent it: each byte one character.
QString PeerText(const char* psz)
{
    // Each byte is widened as a code point from 0 to 255 with no decoding, so "1.2" becomes L"1.2"
    // and a byte 0xE9 becomes U+00E9; malformed multibyte text cannot make the conversion fail.
    std::wstring str;
    for (; *psz; ++psz)
        str.push_back(static_cast<unsigned char>(*psz));
    return PeerText(std::move(str));
}

// An image path as text in a box or a trace line; the file system gets the bytes themselves.
std::wstring ShownPath(const std::string& strPath) { return UTF8ToWideLossy(strPath); }

}  // namespace

const char* const CTAVROUtilityDlg::CUSTOMER_SERVICE_URL = "https://support.tavro.example/chat";
const char* const CTAVROUtilityDlg::WEB_SITE_URL = "https://www.tavro.example/";

// Called by the gamepad library on its own thread, so it only posts. Slots above 3 are refused
// with -1; a dropped or posted event both return 0.
int SPPNotifyProc(unsigned char ucSlot, unsigned char ucEvent, int iValue)
{
    if (ucSlot > 3)
        return -1;
    if (g_pUtilityDlg.load()) {
        // Packs the event into bits 8 to 15 and the slot into the low byte; slot 2 with event 0x05
        // gives 0x0502. OnTavroSPPMsg unpacks it the same way.
        const uintptr_t wParam = (static_cast<uintptr_t>(ucEvent) << 8) | ucSlot;
        UtilityBridge().Post(WM_TAVRO_SPP_MSG, wParam, static_cast<intptr_t>(iValue));
    }
    return 0;
}

CTAVROUtilityDlg::CTAVROUtilityDlg(QWidget* pParent)
    : CDialogBase(pParent, 9),
      m_AppPaths(CAppPaths::FromEnvironment()),
      m_spArrivals(std::make_shared<DeviceArrivals>()),
      m_InvalidModeBox(QStringLiteral("Invalid Mode"), MB_ICONWARNING | MB_OK),
      m_ModeWarningBox(QStringLiteral("Warning Gamepad mode"), MB_ICONWARNING | MB_OK)
{
    InitUtilityResources();
    // An empty locale name takes LC_CTYPE from the environment, so the C library's multibyte and
    // wide conversions follow the user's settings rather than the default "C" locale.
    std::setlocale(LC_CTYPE, "");
    // Keeps the low ten bits of the language id, so a Korean UI language of any region compares
    // equal to LANGUAGE_KOREAN.
    m_usLanguage = GetUserDefaultUILanguage() & 0x3FF;
    m_TextTable.SetLanguage(m_usLanguage);
    if (m_usLanguage == LANGUAGE_KOREAN) {
        auto pTranslator = std::make_unique<QTranslator>();
        // Loads Qt's own Korean strings for standard buttons and dialogs; if the file is missing,
        // nothing is installed and those texts stay in English.
        if (pTranslator->load(QLocale(QLocale::Korean), QStringLiteral("qtbase"), QStringLiteral("_"),
                              QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(pTranslator.get());
            // Qt does not own an installed translator, so the member keeps it alive for as long as
            // the dialog.
            m_pQtTranslator = std::move(pTranslator);
        }
    }
    // Widgets are made before the message map, because the mapped commands refer to the control
    // ids that BuildControls registers.
    BuildControls();
    BuildMessageMap();
}

CTAVROUtilityDlg::~CTAVROUtilityDlg()
{
    // Ending the window through the same DestroyWindow as an explicit close means the shutdown
    // steps run even if nothing called it earlier; its m_bShutDown guard keeps a second call from
    // repeating them.
    DestroyWindow();
}

void CTAVROUtilityDlg::BuildControls()
{
    // The flags keep the title bar, system menu, minimize and close buttons but no maximize
    // button, as the layout is a fixed size.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    SetDialogSize(MainLayout::kClient);

    m_pGroup = AddControl(IDC_GAMEPAD_GROUP, new QGroupBox(QStringLiteral("TAVRO Gamepads"), this), MainLayout::kGamepadGroup);

    // One numbered frame per slot, labelled 1 upward, drawn behind the slot's own controls that
    // Create adds next.
    for (int i = 0; i < MAX_SLOTS; ++i)
        AddControl(0, new QGroupBox(QString::number(i + 1), this), MainLayout::SlotFrame(i))->setAlignment(Qt::AlignHCenter);

    for (int i = 0; i < MAX_SLOTS; ++i)
        m_Slots[i].Create(*this, i);

    // These three are commands rather than plain labels, so a click on them reaches the handlers
    // that BuildMessageMap maps to their ids.
    m_pStatus = AddCommand(IDC_STATUS_TEXT, new CClickLabel(this), MainLayout::kStatusText);
    m_pCustomerService = AddCommand(IDC_CUSTOMER_SERVICE, new CClickLabel(this), MainLayout::kCustomerService);
    m_pWebSite = AddCommand(IDC_WEB_SITE, new CClickLabel(this), MainLayout::kWebSite);
    for (CClickLabel* pLink : {m_pCustomerService, m_pWebSite}) {
        pLink->setAlignment(Qt::AlignRight | Qt::AlignTop);
        pLink->setCursor(Qt::PointingHandCursor);
    }

    m_pRefresh = AddButton(IDC_REFRESH, QStringLiteral("Refresh"), MainLayout::kRefresh);
    // Refresh takes Enter only while it has focus; Exit is the dialog's default button, so Enter
    // elsewhere asks to close.
    m_pRefresh->setAutoDefault(true);
    m_pExit = AddButton(IDOK, QStringLiteral("Exit"), MainLayout::kExit);
    m_pExit->setDefault(true);

    setWindowIcon(CSlotView::Icon(CSlotView::ICON_NO_GAMEPAD));
}

void CTAVROUtilityDlg::BuildMessageMap()
{
    // Turns a member-function pointer into a callable bound to this dialog, so every message entry
    // has the same signature and dispatches to its handler.
    auto handler = [this](intptr_t (CTAVROUtilityDlg::*pHandler)(uintptr_t, intptr_t)) {
        return [this, pHandler](uintptr_t wParam, intptr_t lParam) { return (this->*pHandler)(wParam, lParam); };
    };
    MapMessage(WM_TAVRO_DISCOVER, handler(&CTAVROUtilityDlg::OnTavroDiscover));
    MapMessage(WM_TAVRO_PAD_CONNECTED, handler(&CTAVROUtilityDlg::OnTavroPadConnected));
    MapMessage(WM_TAVRO_HID_UNPLUG, handler(&CTAVROUtilityDlg::OnTavroHidUnplug));
    MapMessage(WM_TAVRO_SPP_MSG, handler(&CTAVROUtilityDlg::OnTavroSPPMsg));
    MapMessage(WM_TAVRO_UPGRADE_START, handler(&CTAVROUtilityDlg::OnTavroUpgradeStart));
    MapMessage(WM_TAVRO_OTA_CHECK, handler(&CTAVROUtilityDlg::OnTavroOtaCheck));
    MapMessage(WM_TAVRO_OTA_RESULT, handler(&CTAVROUtilityDlg::OnTavroOtaResult));
    MapMessage(WM_TAVRO_NOTICE_CLOSED, handler(&CTAVROUtilityDlg::OnTavroNoticeClosed));
    MapMessage(WM_TAVRO_CALIBRATION_CMD, handler(&CTAVROUtilityDlg::OnTavroCalibrationCmd));
    // The arrival subscription posts WM_DEVICECHANGE itself, so this entry handles queued arrivals
    // rather than a system notification.
    MapMessage(WM_DEVICECHANGE, handler(&CTAVROUtilityDlg::OnDeviceArrivals));

    MapCommand(IDOK, [this] { OnExit(); });
    MapCommand(IDC_REFRESH, [this] { OnRefresh(); });
    MapCommand(IDC_STATUS_TEXT, [this] { OnStatusTextClicked(); });
    MapCommand(CSlotView::kGamepadId[0], [this] { OnGamepad1(); });
    MapCommand(CSlotView::kGamepadId[1], [this] { OnGamepad2(); });
    MapCommand(CSlotView::kGamepadId[2], [this] { OnGamepad3(); });
    MapCommand(CSlotView::kGamepadId[3], [this] { OnGamepad4(); });
    // The slot number is captured by value; a captured reference to s would hold MAX_SLOTS by the
    // time any button is pressed.
    for (unsigned char s = 0; s < MAX_SLOTS; ++s)
        MapCommand(CSlotView::kUpgradeId[s], [this, s] { OnUpgradeGamepad(s); });
    MapCommand(IDC_CUSTOMER_SERVICE, [this] { OnCustomerService(); });
    MapCommand(IDC_WEB_SITE, [this] { OnWebSite(); });
}

bool CTAVROUtilityDlg::OnInitDialog()
{
    // Shows the empty slot views and status before the library can report anything.
    UpdateData(false);
    ReadFileVersion();
    setWindowTitle(CTextFormat::Format(QStringLiteral("TAVRO Utility %d.%d"),
                                       {m_aucFileVersion[0], m_aucFileVersion[1]}));

    // The global and the bridge are set before tracing and the library start, so events reported
    // during start-up already reach this window.
    g_pUtilityDlg.store(this);
    UtilityBridge().Attach(this);
    EnableDebugTrace();
    InitImagePaths();

    // Arrivals of HID collections: the monitor thread queues the path and posts.
    {
        // The callback captures shared copies of the queue and bridge, not this, so the monitor
        // thread touches no dialog member and both objects live as long as the callback does.
        std::shared_ptr<DeviceArrivals> spArrivals = m_spArrivals;
        std::shared_ptr<CMessageBridge> spBridge = Bridge();
        try {
            m_pDevNotify = std::make_unique<CHidArrivalSubscription>(
                [spArrivals, spBridge](HidDeviceEvent eEvent, const std::string& strPath) {
                    if (eEvent != HidDeviceEvent::Arrival)
                        return;
                    {
                        std::lock_guard<std::mutex> guard(spArrivals->lock);
                        spArrivals->paths.push_back(strPath);
                    }
                    // Several arrivals may queue before the window runs; each post drains the
                    // whole queue, so later posts find it empty and do nothing.
                    spBridge->Post(WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
                });
        } catch (const std::exception&) {
            // A failed subscription leaves the pointer null, which the warning below tests; the
            // program keeps running without arrival handling.
            m_pDevNotify.reset();
        }
        if (!m_pDevNotify)
            ShowMessageBox(this,
                           QStringLiteral("Failed registering HID device class notifications. New devices won't be handled."),
                           QStringLiteral("HID Notify Error"), MB_ICONWARNING | MB_OK);
    }

    for (CSlotView& slot : m_Slots)
        slot.ShowFirstImages();
    // Every slot starts disabled with no battery or model shown, until a connection event enables
    // it.
    for (unsigned char s = 0; s < MAX_SLOTS; ++s)
        EnableSlot(s, false);
    for (unsigned char s = 0; s < MAX_SLOTS; ++s)
        ShowSlotModel(s, 0, 0, false);

    // The partner names are added before the notify callback is set and before InitSppManager
    // starts the manager, so the first discovery already matches them.
    for (const wchar_t* pszName : kPartnerNames) {
        std::wstring strName = pszName;
        SPP_AddFilterName(strName);
    }
    SPP_SetNotifyReturn(SPPNotifyProc);

    InitTexts();

    // A style sheet's decoration does not reach these labels; the font's underline does.
    QFont fontLink = font();
    fontLink.setUnderline(true);
    for (CClickLabel* pLink : {m_pCustomerService, m_pWebSite}) {
        pLink->setFont(fontLink);
        QPalette palette = pLink->palette();
        palette.setColor(QPalette::WindowText, QColor(0x1a, 0x56, 0xb0));
        pLink->setPalette(palette);
    }
    // The support links are only shown and clickable for Korean users; OnCustomerService and
    // OnWebSite check the language again, since a hidden label may still be clicked through its
    // command.
    if (m_usLanguage == LANGUAGE_KOREAN) {
        m_pCustomerService->setText(Q(m_TextTable[TextId::CustomerService]));
        m_pCustomerService->setToolTip(QString::fromLatin1(CUSTOMER_SERVICE_URL));
        m_pWebSite->setText(Q(m_TextTable[TextId::TavroInformation]));
        m_pWebSite->setToolTip(QString::fromLatin1(WEB_SITE_URL));
    } else {
        for (CClickLabel* pLink : {m_pCustomerService, m_pWebSite}) {
            pLink->setVisible(false);
            pLink->setEnabled(false);
        }
    }

    InitUpdateClients();
    InitSppManager();

    // Posted, not called, so the update check and first discovery run from the event loop after
    // OnInitDialog has returned and the window is up.
    PostMessage(WM_TAVRO_OTA_CHECK, 0, 0);
    PostMessage(WM_TAVRO_DISCOVER, 0, 0);
    return true;
}

void CTAVROUtilityDlg::ReadFileVersion()
{
    // The dotted version text fills m_aucFileVersion, whose first two parts give the title, the
    // about box and the check for a newer program.
    ReadDottedVersion(TAVRO_FILE_VERSION, m_aucFileVersion);
}

void CTAVROUtilityDlg::EnableDebugTrace()
{
    const CAppPaths& paths = m_AppPaths;
    bool bRemote;
    // The first marker found wins: enabledebug.txt gives error-level tracing with no output, and
    // enabledebugrt.txt gives detailed tracing sent over UDP to the local host; with neither, no
    // trace exists and GetDebugTrace stays null.
    if (paths.HasMarker("enabledebug.txt"))
        bRemote = false;
    else if (paths.HasMarker("enabledebugrt.txt"))
        bRemote = true;
    else
        return;

    // An empty base means no writable trace folder was found; a program run from its own folder
    // then writes its trace beside itself.
    std::string strBase = paths.GetWritableBase("Trace");
    if (strBase.empty()) {
        // An installed program never writes beside itself (a system bin folder may be writable to root).
        if (paths.IsInstalled())
            return;
        strBase = paths.GetProgramFolder();
    }
    g_pDebugTrace = std::make_unique<CDebugTrace>("TAVRO", strBase, "Trace", "TAVRO", "", "0.1.0");
    if (bRemote) {
        g_pDebugTrace->SetTraceLevel(TRACE_LEVEL_DETAIL);
        g_pDebugTrace->SetOutput(TRACE_OUTPUT_UDP, 0, CUtilNet::GetIPv4Address("127.0.0.1"), nullptr, nullptr);
    } else {
        g_pDebugTrace->SetTraceLevel(TRACE_LEVEL_ERROR);
        g_pDebugTrace->SetOutput(TRACE_OUTPUT_NONE, 0, 0, nullptr, nullptr);
    }
    g_pDebugTrace->Start();
    // Other code reaches the trace only through SetDebugTrace and GetDebugTrace, so every Print is
    // guarded by a null check on the latter.
    SetDebugTrace(g_pDebugTrace.get());
    SPP_SetTraceInterface(bRemote, strBase.c_str(), "Trace", "0.1.0");
    g_pDebugTrace->Print(TRACE_LEVEL_DEBUG, "%s:%d: Debug for TAVRO is Started!", "CTAVROUtilityDlg::EnableDebugTrace",
                         __LINE__);
}

void CTAVROUtilityDlg::InitImagePaths() { m_UpdateFlow.SetImageFolder(m_AppPaths.GetImageFolder()); }

void CTAVROUtilityDlg::InitUpdateClients() { m_UpdateFlow.InitUpdateClients(); }

bool CTAVROUtilityDlg::InitSppManager()
{
    // Calling again after success does nothing; m_bManagerStarted is true only when
    // SPP_InitManager succeeded, and CloseManager clears it.
    if (m_bManagerStarted)
        return true;
    m_bManagerStarted = SPP_InitManager(Brand_TAVRO);
    return m_bManagerStarted;
}

void CTAVROUtilityDlg::InitTexts()
{
    m_pExit->setText(Q(m_TextTable[TextId::Exit]));
    m_pGroup->setTitle(Q(m_TextTable[TextId::TavroGamepad]));
    m_pRefresh->setText(Q(m_TextTable[TextId::Refresh]));
    for (int i = 0; i < MAX_SLOTS; ++i) {
        // The tooltips number slots from 1 to match the slot frames.
        m_Slots[i].GamepadButton()->setToolTip(CTextFormat::Format(m_TextTable[TextId::ConfigureGamepadN], {i + 1}));
        m_Slots[i].UpgradeButton()->setToolTip(CTextFormat::Format(m_TextTable[TextId::UpgradeGamepadN], {i + 1}));
    }
}

void CTAVROUtilityDlg::UpdateData(bool bSaveAndValidate)
{
    // Only the display direction exists: with true nothing is read back from the widgets.
    if (!bSaveAndValidate)
        DoDataExchange();
}

void CTAVROUtilityDlg::DoDataExchange()
{
    for (CSlotView& slot : m_Slots)
        slot.DoDataExchange();
    m_pStatus->setText(m_strStatus);
}

void CTAVROUtilityDlg::CloseManager()
{
    if (m_bManagerStarted) {
        // Only a started manager is closed, so a failed start or a second shutdown makes no call
        // into the library.
        SPP_ClsoeManager();
        m_bManagerStarted = false;
    }
}

bool CTAVROUtilityDlg::DestroyWindow()
{
    // The guard makes the shutdown run at most once, whether reached from the destructor or an
    // earlier close.
    if (m_bShutDown)
        return true;
    m_bShutDown = true;
    // Stops the unplug handler from arming the rediscover timer while the window is closing.
    m_bAutoRediscover = false;
    // Every check ends its transfers now, beside the rest of the shutdown; they are waited for below.
    m_UpdateFlow.RequestStop();

    if (IsInitialised()) {
        // Each connected gamepad is queued for deletion before the manager closes, so the library
        // tears down every open link it holds.
        for (unsigned char s = 0; s < MAX_SLOTS; ++s)
            if (m_Slots[s].IsConnected())
                SPP_AddDeleteCmd(s);
        // The arrival subscription goes before the manager closes, so no arrival posts a discovery
        // against a closed library.
        m_pDevNotify.reset();
        CloseManager();
        SPP_StopTrace();
        TAVRO_ReleaseTraceInterface();
    }

    // Nothing reaches this window from now on: library threads and checks post into the void.
    g_pUtilityDlg.store(nullptr);
    UtilityBridge().Detach();
    // After these steps no posted message or library callback reaches a handler; Stop then waits
    // for the checks that RequestStop told to end.
    DetachMessages();
    m_UpdateFlow.Stop();

    if (g_pDebugTrace) {
        // Tracing is unhooked before it is stopped, so no caller prints into a stopping writer;
        // the loop polls every 100 ms until the writer thread has finished.
        SetDebugTrace(nullptr);
        g_pDebugTrace->Stop();
        while (!g_pDebugTrace->IsFinished())
            QThread::msleep(100);
        g_pDebugTrace.reset();
    }

    // The notice was released from its unique_ptr when shown, so the dialog deletes it here if
    // OnTavroNoticeClosed has not already done so.
    delete m_pUpgradeNotice.data();
    m_pUpgradeNotice = nullptr;
    return true;
}

intptr_t CTAVROUtilityDlg::OnDeviceArrivals(uintptr_t wParam, intptr_t)
{
    std::deque<std::string> paths;
    {
        // The queue is swapped out under the lock and handled after it is released, so the monitor
        // thread is never blocked while a discovery is posted.
        std::lock_guard<std::mutex> guard(m_spArrivals->lock);
        paths.swap(m_spArrivals->paths);
    }
    for (const std::string& strPath : paths)
        OnDeviceChange(static_cast<unsigned>(wParam), strPath);
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroSPPMsg(uintptr_t wParam, intptr_t lParam)
{
    // Reverses the packing in SPPNotifyProc: low byte slot, next byte event; the value travels
    // whole in lParam.
    const unsigned char ucSlot = static_cast<unsigned char>(wParam & 0xFF);
    const unsigned char ucEvent = static_cast<unsigned char>((wParam >> 8) & 0xFF);
    const int iValue = static_cast<int>(lParam);

    if (CDebugTrace* pTrace = GetDebugTrace())
        pTrace->Print(TRACE_LEVEL_DEBUG, "%s:%d: Message from SPP [%d] E: 0x%02x - D: 0x%02x!",
                      "CTAVROUtilityDlg::OnTavroSPPMsg", __LINE__, ucSlot, ucEvent, iValue);
    // Traced before this check, so reports for slots outside the range still show up in the trace.
    if (ucSlot >= MAX_SLOTS)
        return 0;

    switch (ucEvent) {
    case SPP_EVENT_CONNECTED:
        // A value of 0 means the connect happened; the slot is enabled later by the posted
        // WM_TAVRO_PAD_CONNECTED handler.
        if (iValue == 0) {
            PostMessage(WM_TAVRO_PAD_CONNECTED, ucSlot, 0);
            // A new gamepad in the slot: whatever was open for the slot's last one is not its.
            OnGamepadLeft(ucSlot);
        }
        break;
    case SPP_EVENT_UPGRADE_STATUS:
        // Only the dialog of the gamepad being upgraded hears of it.
        if (m_pUpgradeDlg && ucSlot == m_pUpgradeDlg->GetGamepad())
            m_pUpgradeDlg->SetUpgradeState(iValue);
        break;
    case SPP_EVENT_UPGRADE_PERCENT:
        if (m_pUpgradeDlg && ucSlot == m_pUpgradeDlg->GetGamepad())
            m_pUpgradeDlg->SetUpgradePercent(iValue);
        break;
    case SPP_EVENT_DISCONNECTED:
        if (iValue == 0) {
            PostMessage(WM_TAVRO_HID_UNPLUG, ucSlot, 0);
            // At once, not with the unplug: the next gamepad may be in the slot before that runs.
            OnGamepadLeft(ucSlot);
        }
        break;
    case SPP_EVENT_BATTERY:
        // Only the low 16 bits of the value are passed as the battery reading, in millivolts.
        ShowBattery(ucSlot, true, static_cast<unsigned short>(iValue & 0xFFFF));
        break;
    case SPP_EVENT_VERSION:
        RefreshSlot(ucSlot);
        break;
    case SPP_EVENT_MODE:
        ShowModeWarning(ucSlot, iValue);
        break;
    case SPP_EVENT_INVALID_MODE: {
        // A null name from the library is shown as empty text in the warning.
        const wchar_t* pszName = SPP_GetLastModeErrorName();
        m_InvalidModeBox.Show(
            this, CTextFormat::Format(m_TextTable[TextId::ConnectInWindowsMode], {PeerText(pszName ? pszName : L"")}));
        break;
    }
    case SPP_EVENT_CALIBRATION:
        // Calibration replies go only to an open configuration dialog of the same slot; otherwise
        // they are dropped.
        if (m_pConfigDlg && ucSlot == m_pConfigDlg->GetSlot()) {
            if (CDebugTrace* pTrace = GetDebugTrace())
                pTrace->Print(TRACE_LEVEL_DEBUG, "%s:%d: Recv Calibration Data [%02x]", "CTAVROUtilityDlg::OnTavroSPPMsg",
                              __LINE__, iValue & 0xFF);
            m_pConfigDlg->OnCalibrationReply(static_cast<unsigned char>(iValue & 0xFF));
        }
        break;
    default:
        break;
    }
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroDiscover(uintptr_t, intptr_t)
{
    // Both the first discovery and Refresh (wParam 1) land here; wParam is not read.
    SPP_DiscoverTAVRO();
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroPadConnected(uintptr_t wParam, intptr_t)
{
    const unsigned char ucSlot = static_cast<unsigned char>(wParam & 0xFF);
    // Marks the slot connected before RefreshSlot reads its version and device data from the
    // library.
    if (ucSlot < MAX_SLOTS) {
        m_Slots[ucSlot].SetConnected(true);
        EnableSlot(ucSlot, true);
        RefreshSlot(ucSlot);
        ShowBattery(ucSlot, true, SPP_GetBattery(ucSlot));
    }
    // The display is pushed even when the slot number is out of range; it then only redraws the
    // current state.
    UpdateData(false);
    // Start-up measurements wait for this note; it is off unless asked for.
    if (ucSlot < MAX_SLOTS && std::getenv("TAVRO_SLOT_NOTES") != nullptr) {
        std::printf("slot %d shown\n", ucSlot + 1);
        std::fflush(stdout);
    }
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroHidUnplug(uintptr_t wParam, intptr_t)
{
    const unsigned char ucSlot = static_cast<unsigned char>(wParam & 0xFF);
    if (ucSlot < MAX_SLOTS) {
        OnGamepadLeft(ucSlot);
        EnableSlot(ucSlot, false);
        // Forgetting the slot happens after the disable, which already cleared battery and model
        // from the view.
        m_Slots[ucSlot].Forget();
        if (CDebugTrace* pTrace = GetDebugTrace())
            pTrace->Print(TRACE_LEVEL_DEBUG, "%s:%d: Unpluged Gameapd [%d]!", "CTAVROUtilityDlg::OnTavroHidUnplug",
                          __LINE__, ucSlot);
        if (m_bAutoRediscover) {
            // Killing before setting restarts the delay, so a run of unplugs leads to one
            // rediscovery after the last of them.
            KillTimer(TIMER_REDISCOVER);
            SetTimer(TIMER_REDISCOVER, TIMER_REDISCOVER_MS);
        }
    }
    UpdateData(false);
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroCalibrationCmd(uintptr_t wParam, intptr_t lParam)
{
    // The slot travels in bits 8 to 15 of wParam and the command byte in its low byte; lParam's
    // low byte is the value passed on.
    const unsigned char ucSlot = static_cast<unsigned char>((wParam >> 8) & 0xFF);
    // Posted before its gamepad left, handled after: it would reach the slot's next gamepad.
    if (ucSlot < MAX_SLOTS && m_auCalibrationGamepad[ucSlot] != m_Slots[ucSlot].GamepadToken())
        return 0;
    SPP_AddCalibrationCmd(ucSlot, static_cast<unsigned char>(wParam & 0xFF), static_cast<unsigned char>(lParam & 0xFF));
    return 0;
}

void CTAVROUtilityDlg::OnGamepadLeft(unsigned char ucSlot)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    // The slot view is told first, then any upgrade or configuration dialog on the same slot; the
    // upgrade dialog is told only once, while it does not yet know the gamepad is gone.
    m_Slots[ucSlot].GamepadLeft();
    if (m_pUpgradeDlg && m_pUpgradeDlg->GetGamepad() == ucSlot && !m_pUpgradeDlg->IsGamepadGone())
        m_pUpgradeDlg->OnGamepadLeft();
    if (m_pConfigDlg && m_pConfigDlg->GetSlot() == ucSlot)
        m_pConfigDlg->OnGamepadLeft();
}

void CTAVROUtilityDlg::OnDeviceChange(unsigned uEvent, const std::string& strPath)
{
    // Only arrivals matter; a removal is reported by the library as a disconnect event instead.
    if (uEvent != DBT_DEVICEARRIVAL)
        return;
    m_strDevicePath = strPath;
    // Only paths that belong to this brand's HID devices start a discovery, so other devices
    // plugged in cause no library work.
    if (IsTAVROHidDevice(m_strDevicePath.c_str()))
        PostMessage(WM_TAVRO_DISCOVER, 0, 0);
}

void CTAVROUtilityDlg::OnRefresh()
{
    // The button stays disabled until TIMER_ENABLE_REFRESH fires, so repeated clicks cannot queue
    // discoveries back to back.
    m_pRefresh->setEnabled(false);
    PostMessage(WM_TAVRO_DISCOVER, 1, 0);
    SetTimer(TIMER_ENABLE_REFRESH, TIMER_ENABLE_REFRESH_MS);
}

void CTAVROUtilityDlg::OnStatusTextClicked()
{
    // The first click starts the reset timer; the count then has to pass 5 before it fires, so six
    // clicks within TIMER_CLICK_RESET_MS of the first toggle m_bUpgradeAll.
    if (m_ucClickCount == 0) {
        KillTimer(TIMER_CLICK_RESET);
        SetTimer(TIMER_CLICK_RESET, TIMER_CLICK_RESET_MS);
        m_ucClickCount = 1;
        return;
    }
    // On the sixth click the count becomes 6, the mode flips and the count and timer are cleared,
    // so the next click starts a fresh series.
    if (++m_ucClickCount > 5) {
        m_bUpgradeAll = !m_bUpgradeAll;
        const TextId eText = m_bUpgradeAll ? TextId::UpgradeAndDowngradeEnabled : TextId::OnlyUpgradeEnabled;
        ShowMessageBox(this, Q(m_TextTable[eText]), QString(), MB_OK);
        m_ucClickCount = 0;
        KillTimer(TIMER_CLICK_RESET);
    }
}

void CTAVROUtilityDlg::OnSysCommand(unsigned uCommand)
{
    // The low four bits are masked off before the comparison, so the about command matches with
    // any of them set.
    if ((uCommand & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.m_strCaption = Q(m_TextTable[TextId::UtilityInformation]);
        dlgAbout.m_strVersionText =
            CTextFormat::Format(QStringLiteral("%s %d.%d"),
                                {m_TextTable[TextId::UtilityVersionLabel], m_aucFileVersion[0], m_aucFileVersion[1]});
        dlgAbout.DoModal();
        return;
    }
    // Closing from the title bar asks the same question as Exit but ends with IDCANCEL, so callers
    // of the modal loop can tell the two apart.
    if (uCommand == SC_CLOSE) {
        if (ShowMessageBox(this, Q(m_TextTable[TextId::CloseQuestion]), QStringLiteral("Warning"),
                           MB_ICONQUESTION | MB_YESNO) == IDNO)
            return;
        EndDialog(IDCANCEL);
    }
}

void CTAVROUtilityDlg::OnExit()
{
    if (ShowMessageBox(this, Q(m_TextTable[TextId::CloseQuestion]), QStringLiteral("Warning"),
                       MB_ICONQUESTION | MB_YESNO) == IDNO)
        return;
    QThread::msleep(500);
    // With true, UpdateData reads nothing back; it is kept only for symmetry with the display
    // path.
    UpdateData(true);
    EndDialog(IDOK);
}

void CTAVROUtilityDlg::OnOK() { OnExit(); }
void CTAVROUtilityDlg::OnClose() { OnSysCommand(SC_CLOSE); }

void CTAVROUtilityDlg::contextMenuEvent(QContextMenuEvent* pEvent)
{
    QMenu menu(this);
    QAction* pAbout = menu.addAction(QStringLiteral("Utility Information(&A)..."));
    // exec blocks until the menu closes and returns the chosen action, or null if the user
    // dismissed it.
    if (menu.exec(pEvent->globalPos()) == pAbout)
        OnSysCommand(IDM_ABOUTBOX);
}

void CTAVROUtilityDlg::OnCustomerService()
{
    if (m_usLanguage == LANGUAGE_KOREAN)
        OpenUrl(QString::fromLatin1(CUSTOMER_SERVICE_URL));
}

void CTAVROUtilityDlg::OnWebSite()
{
    if (m_usLanguage == LANGUAGE_KOREAN)
        OpenUrl(QString::fromLatin1(WEB_SITE_URL));
}

void CTAVROUtilityDlg::OnTimer(unsigned uId)
{
    // Each per-slot timer id is its base plus the slot number, so the slot is recovered by
    // subtraction; every timer is killed when it fires, making each one a one-shot.
    if (uId >= TIMER_STOP_VIBRATION && uId < TIMER_STOP_VIBRATION + MAX_SLOTS) {
        KillTimer(uId);
        // Zero strengths end the short vibration that ConfigureGamepad started for this slot.
        SPP_AddVibrationCmd(static_cast<unsigned char>(uId - TIMER_STOP_VIBRATION), 0, 0);
    } else if (uId >= TIMER_REREAD_SETTINGS && uId < TIMER_REREAD_SETTINGS + MAX_SLOTS) {
        KillTimer(uId);
        const unsigned char ucSlot = static_cast<unsigned char>(uId - TIMER_REREAD_SETTINGS);
        // After new settings are written, the three settings are read back from the gamepad once
        // the delay has passed.
        SPP_AddCmd(ucSlot, CMD_GET_OPTIONS);
        SPP_AddCmd(ucSlot, CMD_GET_BTN_VIBRATION);
        SPP_AddCmd(ucSlot, CMD_GET_BTN_SWAP);
    } else if (uId == TIMER_CLICK_RESET) {
        KillTimer(uId);
        m_ucClickCount = 0;
    } else if (uId == TIMER_REDISCOVER) {
        KillTimer(uId);
        // The automatic rediscovery goes through the same path as the Refresh button, including
        // its temporary disable.
        OnRefresh();
    } else if (uId == TIMER_ENABLE_REFRESH) {
        KillTimer(uId);
        m_pRefresh->setEnabled(true);
    }
}

void CTAVROUtilityDlg::ShowModeWarning(unsigned char ucSlot, int iMode)
{
    // Only a gamepad outside Windows mode is warned about and then treated as unplugged.
    if (iMode == PAD_MODE_WINDOWS)
        return;
    // The text escapes its placeholder as "%%d"; the box names the slot as its frame does (1 to 4).
    QString strFormat = Q(m_TextTable[TextId::NotXInputMode]);
    // For slot index 2 the text's "%%d" becomes "%d" and then "3".
    strFormat.replace(QStringLiteral("%%d"), QStringLiteral("%d"));
    // A slot merged into an open warning is cleared at once; the box still names it.
    m_ModeWarningBox.Show(this, CTextFormat::Format(strFormat, {ucSlot + 1}));
    // Posting the unplug clears the slot through the normal unplug handler, after the warning box
    // has been shown.
    PostMessage(WM_TAVRO_HID_UNPLUG, ucSlot, 0);
}

void CTAVROUtilityDlg::RefreshSlot(unsigned char ucSlot)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    const char* pszVersion = SPP_GetVersion(ucSlot);
    const unsigned char ucDeviceID = SPP_GetDeviceID(ucSlot);
    const unsigned char ucFeature = SPP_GetFeature(ucSlot);
    // The device ID and feature are read first, but nothing changes if the library has no version
    // for the slot yet.
    if (!pszVersion)
        return;
    // The parsed number feeds the rules, while the raw text, widened byte by byte, is what the
    // slot shows.
    const unsigned uVersion = CSlotRules::ParseVersion(pszVersion);
    m_Slots[ucSlot].SetGamepad(PeerText(pszVersion), ucDeviceID, ucFeature);

    // Decide gives four answers from the model, version, the available images and the upgrade-all
    // mode: whether to show the model, whether to offer an upgrade, whether to mark old firmware,
    // and a required version for the notice, where 0 means no notice.
    const CSlotRules::Decision d = CSlotRules::Decide(ucDeviceID, ucFeature, uVersion, m_UpdateFlow.ImageModels(), m_bUpgradeAll);
    if (d.bShow)
        ShowSlotModel(ucSlot, ucDeviceID, ucFeature, d.bOffer);
    else
        UpdateData(false);
    if (d.bMark)
        m_Slots[ucSlot].MarkOldFirmware();
    if (d.uNoticeVersion)
        ShowUpgradeNotice(d.uNoticeVersion);
}

void CTAVROUtilityDlg::ShowUpgradeNotice(unsigned uVersion)
{
    // At most one notice is open; later requests are ignored until OnTavroNoticeClosed clears the
    // pointer.
    if (m_pUpgradeNotice)
        return;
    // A window of this one: the modal loop of the main window leaves it answerable, and it stays above.
    auto pNotice = std::make_unique<CUpgradeRequestDlg>(this);
    pNotice->m_strMessage =
        CTextFormat::Format(m_TextTable[TextId::GamepadVersionRequired], {static_cast<long long>(uVersion)})
            .toStdWString();
    // The notice gets the dialog's poster so it can send messages back to this window.
    pNotice->m_hOwner = Poster();
    // Ownership leaves the unique_ptr here; the notice is then deleted by OnTavroNoticeClosed with
    // a nonzero wParam, or by DestroyWindow.
    m_pUpgradeNotice = pNotice.release();
    m_pUpgradeNotice->show();
    m_pUpgradeNotice->raise();
    m_pUpgradeNotice->activateWindow();
}

void CTAVROUtilityDlg::ShowSlotModel(unsigned char ucSlot, unsigned char ucDeviceID, unsigned char ucFeature, bool bOffer)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    const CSlotRules::ModelDisplay display = CSlotRules::DisplayFor(ucDeviceID, ucFeature);
    // With no model row the latest version shown is 0, so no image header is read for an empty or
    // unknown gamepad.
    const int iLatestVersion = display.iRow == MODEL_NONE ? 0 : m_UpdateFlow.Image(display.iRow).Header().GetVersion();
    m_Slots[ucSlot].ShowModel(display, iLatestVersion, bOffer);
    UpdateData(false);
}

void CTAVROUtilityDlg::ShowBattery(unsigned char ucSlot, bool bShow, unsigned short usMillivolts)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    m_Slots[ucSlot].ShowBattery(bShow, usMillivolts);
    UpdateData(false);
}

void CTAVROUtilityDlg::EnableSlot(unsigned char ucSlot, bool bEnable)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    m_Slots[ucSlot].EnablePicture(bEnable);
    // Enabling only shows the picture; model and battery come later from RefreshSlot and
    // ShowBattery, while disabling clears both at once.
    if (!bEnable) {
        ShowBattery(ucSlot, false, 0);
        ShowSlotModel(ucSlot, 0, 0, false);
    }
}

void CTAVROUtilityDlg::WarnXInputChange(unsigned char ucSlot)
{
    const char* pszVersion = SPP_GetVersion(ucSlot);
    const unsigned char ucDeviceID = SPP_GetDeviceID(ucSlot);
    const unsigned char ucFeature = SPP_GetFeature(ucSlot);
    if (!pszVersion)
        return;
    // A bound of 0 means this model never needs the warning; otherwise it is shown when the
    // gamepad's version is below the bound.
    const unsigned uBound = CSlotRules::XInputChangeBound(ucDeviceID, ucFeature);
    if (uBound && CSlotRules::ParseVersion(pszVersion) < uBound)
        ShowMessageBox(this, Q(m_TextTable[TextId::XInputChangedReregister]), QString(), MB_OK);
}

void CTAVROUtilityDlg::GetChargeRequiredText(QString& strText) const { strText = Q(m_TextTable[TextId::ChargeToUpgrade]); }

void CTAVROUtilityDlg::OnUpgradeGamepad(unsigned char ucSlot)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    const CSlotView& slot = m_Slots[ucSlot];
    // A battery value below kBatteryCharging stops the upgrade before anything else with a request
    // to charge.
    if (slot.BatteryValue() < CSlotRules::kBatteryCharging) {
        QString strText;
        GetChargeRequiredText(strText);
        ShowMessageBox(this, strText, QString(), MB_OK);
        return;
    }
    // The token is taken before the warning, whose modal loop lets other messages run.
    const unsigned uGamepad = slot.GamepadToken();
    WarnXInputChange(ucSlot);
    // The warning's loop ran events: the gamepad may have gone, or another taken the slot.
    if (m_pUpgradeDlg || slot.GamepadToken() != uGamepad || !slot.IsConnected())
        return;

    std::string strPath;
    // On failure strPath still names the image, and the message shows it converted for display.
    const bool bUsable = m_UpdateFlow.UpgradeImage(slot.DeviceID(), slot.Feature(), strPath);
    if (!bUsable) {
        ShowMessageBox(this, Q(m_TextTable[TextId::ImageVersionUnreadable] + ShownPath(strPath)), QString(), MB_ICONWARNING | MB_OK);
        return;
    }

    CUpgradeDlg dlg(this);
    dlg.SetImagePath(strPath);
    dlg.SetGamepad(ucSlot);
    dlg.LoadTexts(m_TextTable);
    // m_pUpgradeDlg points at the stack dialog only while DoModal runs; the start and progress
    // handlers use it to reach that dialog and must see null once it is gone.
    m_pUpgradeDlg = &dlg;
    dlg.DoModal();
    m_pUpgradeDlg = nullptr;
}

intptr_t CTAVROUtilityDlg::OnTavroUpgradeStart(uintptr_t wParam, intptr_t lParam)
{
    const unsigned char ucSlot = static_cast<unsigned char>(lParam & 0xFF);
    // A start needs wParam 1, the slot of the open upgrade dialog, and a gamepad that has not
    // left; any other start request is ignored.
    if (ucSlot < MAX_SLOTS && m_pUpgradeDlg && wParam == 1 && ucSlot == m_pUpgradeDlg->GetGamepad() &&
        !m_pUpgradeDlg->IsGamepadGone()) {
        // The library refuses a start while it sends an image, and says nothing: the dialog would
        // follow that other transfer as if it were its own.
        int iPercent = 0;
        // Only the status matters; the percent output is filled but not used.
        if (SPP_GetStatus(ucSlot, &iPercent) == SPP_STATE_UPGRADING) {
            m_pUpgradeDlg->RefuseStart();
            return 0;
        }
        // The library takes the path as wide text; a folder whose name is not UTF-8 keeps its bytes.
        std::wstring strPath = FileNameToWide(m_pUpgradeDlg->GetImagePath());
        SPP_AddUpgradeCmd(ucSlot, strPath);
    }
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroNoticeClosed(uintptr_t wParam, intptr_t)
{
    if (!m_pUpgradeNotice)
        return 0;
    // A zero wParam only forgets the notice and leaves its deletion to the sender; nonzero deletes
    // it here.
    if (wParam != 0)
        delete m_pUpgradeNotice.data();
    m_pUpgradeNotice = nullptr;
    return 0;
}

void CTAVROUtilityDlg::OnGamepad1() { ConfigureGamepad(0); }
void CTAVROUtilityDlg::OnGamepad2() { ConfigureGamepad(1); }
void CTAVROUtilityDlg::OnGamepad3() { ConfigureGamepad(2); }
void CTAVROUtilityDlg::OnGamepad4() { ConfigureGamepad(3); }

void CTAVROUtilityDlg::ConfigureGamepad(unsigned char ucSlot)
{
    if (ucSlot >= MAX_SLOTS)
        return;
    // Each press restarts the slot's short vibration, which OnTimer stops when
    // TIMER_STOP_VIBRATION_MS has passed; this happens even if no gamepad is connected.
    KillTimer(TIMER_STOP_VIBRATION + ucSlot);
    SPP_AddVibrationCmd(ucSlot, 230, 230);
    SetTimer(TIMER_STOP_VIBRATION + ucSlot, TIMER_STOP_VIBRATION_MS);
    if (!m_Slots[ucSlot].IsConnected())
        return;
    const unsigned uGamepad = m_Slots[ucSlot].GamepadToken();
    // The token is stored so OnTavroCalibrationCmd can drop calibration commands queued for this
    // gamepad after it leaves.
    m_auCalibrationGamepad[ucSlot] = uGamepad;
    CConfigDlg dlg(&m_TextTable, this);
    dlg.SetSlot(ucSlot);
    // Gamepads marked as old firmware by RefreshSlot get the dialog with calibration turned off.
    dlg.SetDisableCalibration(m_Slots[ucSlot].IsOldFirmware());
    const CConfigFlow flow(ucSlot);
    dlg.SetSettings(flow.ReadSettings());
    // Like the upgrade dialog, the pointer is valid only during DoModal, for calibration replies
    // and leave notices.
    m_pConfigDlg = &dlg;
    dlg.SetDebugTrace(GetDebugTrace());
    const int iResult = dlg.DoModal();
    m_pConfigDlg = nullptr;
    // Settings read from one gamepad are never written to another that took the slot meanwhile.
    if (iResult != IDOK || m_bShutDown || m_Slots[ucSlot].GamepadToken() != uGamepad)
        return;
    // The write is followed by a delayed read-back so the dialog's values can be checked against
    // the gamepad.
    flow.ApplySettings(dlg.GetSettings());
    KillTimer(TIMER_REREAD_SETTINGS + ucSlot);
    SetTimer(TIMER_REREAD_SETTINGS + ucSlot, TIMER_REREAD_SETTINGS_MS);
}

intptr_t CTAVROUtilityDlg::OnTavroOtaCheck(uintptr_t, intptr_t)
{
    std::shared_ptr<CMessageBridge> spBridge = Bridge();
    m_UpdateFlow.SetDebugTrace(GetDebugTrace());
    // The callback holds its own reference to the bridge, so a check that ends after DestroyWindow
    // posts into a detached bridge rather than a freed window.
    m_UpdateFlow.StartChecks(
        [spBridge](unsigned uMsg, uintptr_t wParam, intptr_t lParam) { spBridge->Post(uMsg, wParam, lParam); },
        m_bUpdateCheck);
    UpdateData(false);
    return 0;
}

intptr_t CTAVROUtilityDlg::OnTavroOtaResult(uintptr_t wParam, intptr_t lParam)
{
    // The check posts the model's device ID in wParam's low byte and its feature in lParam's low
    // byte.
    const unsigned char ucDeviceID = static_cast<unsigned char>(wParam & 0xFF);
    const unsigned char ucFeature = static_cast<unsigned char>(lParam & 0xFF);
    bool bHeaderRead = false;
    // TakeResult returns the image row for that model, or MODEL_NONE when there is nothing to act
    // on; bHeaderRead says whether a new image header was read.
    const int iRow = m_UpdateFlow.TakeResult(ucDeviceID, ucFeature, bHeaderRead);
    if (iRow == MODEL_NONE)
        return 0;

    const CUpgradeInfo& info = m_UpdateFlow.Image(iRow).Header();
    if (bHeaderRead) {
        // The version belongs to this row's model only: other models and empty slots keep theirs.
        const int iImageRow = FindGamepadModelRow(info.GetDeviceID(), info.GetFeature());
        for (unsigned char s = 0; s < MAX_SLOTS; ++s) {
            CSlotView& slot = m_Slots[s];
            // iImageRow does not change inside the loop: when the header's own model maps to
            // another row, no slot is updated.
            if (!slot.IsConnected() || slot.DeviceID() == 0 || iImageRow != iRow)
                continue;
            if (CSlotRules::DisplayFor(slot.DeviceID(), slot.Feature()).iRow != iRow)
                continue;
            slot.SetLatestText(QString::number(info.GetVersion()));
            RefreshSlot(s);
        }
        UpdateData(false);
    }

    // The program's own update row is checked even without a new header; TakeProgramOffer returns
    // a client only when it offers a newer program than m_aucFileVersion.
    if (iRow == PROGRAM_UPDATE_ROW) {
        if (const CTavroOTA* pClient = m_UpdateFlow.TakeProgramOffer(m_aucFileVersion)) {
            const unsigned char* pucVersion = pClient->GetProgramVersion();
            const QString strText = CTextFormat::Format(m_TextTable[TextId::NewUtilityVersion], {pucVersion[0], pucVersion[1]});
            if (ShowMessageBox(this, strText, QString(), MB_YESNO) == IDYES)
                OpenUrl(Q(pClient->GetProgramUrl()));
        }
    }
    return 0;
}
