#pragma once

#include "CAppPaths.h"
#include "CSlotRules.h"
#include "CSlotView.h"
#include "CTavroOTA.h"
#include "CTextTable.h"
#include "CTraceInterface.h"
#include "CUpdateFlow.h"
#include "CUpgradeRequestDlg.h"
#include "GamepadModel.h"
#include "ui/CDialogBase.h"
#include "ui/CMergedMessageBox.h"

#include <QPointer>
#include <QString>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

class CClickLabel;
class CConfigDlg;
class CDebugTrace;
class CHidArrivalSubscription;
class CUpgradeDlg;
class QGroupBox;
class QPushButton;
class QTranslator;

// Control ids of the main window.
enum : int {
    IDC_REFRESH = 1000,
    IDC_STATUS_TEXT = 1006,
    IDC_GAMEPAD_GROUP = 1051,
    IDC_CUSTOMER_SERVICE = 1057,
    IDC_WEB_SITE = 1058,
};

// The event callback the gamepad manager library calls on its own threads.
int SPPNotifyProc(unsigned char ucSlot, unsigned char ucEvent, int iValue);

// The program's main window: four gamepad slots, the update checks and the program's dialogs.
class CTAVROUtilityDlg : public CDialogBase, public CTraceInterface
{
    Q_OBJECT

public:
    explicit CTAVROUtilityDlg(QWidget* pParent = nullptr);
    ~CTAVROUtilityDlg() override;

    // Where marker files, traces and images are looked for; set before the window is shown.
    void SetAppPaths(const CAppPaths& paths) { m_AppPaths = paths; }

    // The shutdown: releases gamepads, closes the manager, stops checks and traces. Runs once.
    bool DestroyWindow();

    // Message handlers (UI thread).
    intptr_t OnTavroSPPMsg(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroDiscover(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroPadConnected(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroHidUnplug(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroCalibrationCmd(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroUpgradeStart(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroNoticeClosed(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroOtaCheck(uintptr_t wParam, intptr_t lParam);
    intptr_t OnTavroOtaResult(uintptr_t wParam, intptr_t lParam);
    void OnDeviceChange(unsigned uEvent, const std::string& strPath);

    // Commands.
    void OnRefresh();
    void OnExit();
    void OnStatusTextClicked();
    void OnSysCommand(unsigned uCommand);
    void OnCustomerService();
    void OnWebSite();
    // The slots' pictures: the settings of the slot's gamepad.
    void OnGamepad1();
    void OnGamepad2();
    void OnGamepad3();
    void OnGamepad4();
    void OnUpgradeGamepad(unsigned char ucSlot);
    void ConfigureGamepad(unsigned char ucSlot);

    // Slot display.
    void RefreshSlot(unsigned char ucSlot);
    void ShowSlotModel(unsigned char ucSlot, unsigned char ucDeviceID, unsigned char ucFeature, bool bOffer);
    void ShowBattery(unsigned char ucSlot, bool bShow, unsigned short usMillivolts);
    void EnableSlot(unsigned char ucSlot, bool bEnable);
    void ShowModeWarning(unsigned char ucSlot, int iMode);
    void WarnXInputChange(unsigned char ucSlot);
    void GetChargeRequiredText(QString& strText) const;

    // Set-up steps.
    void InitImagePaths();
    void InitUpdateClients();
    bool InitSppManager();
    void EnableDebugTrace();
    void ReadFileVersion();
    void InitTexts();
    void CloseManager();
    // Members to controls (the other direction has nothing to read).
    void UpdateData(bool bSaveAndValidate);
    void DoDataExchange();

    // State the tests look at.
    const CSlotView& Slot(unsigned char ucSlot) const { return m_Slots[ucSlot]; }
    bool IsUpgradeAll() const { return m_bUpgradeAll; }
    bool HasUpgradeNotice() const { return !m_pUpgradeNotice.isNull(); }
    CUpgradeRequestDlg* UpgradeNotice() const { return m_pUpgradeNotice.data(); }
    CUpgradeDlg* UpgradeDialog() const { return m_pUpgradeDlg; }
    CConfigDlg* ConfigDialog() const { return m_pConfigDlg; }
    CTavroOTA& OtaClient(int iRow) { return m_UpdateFlow.OtaClient(iRow); }
    const CTextTable& TextTable() const { return m_TextTable; }

    static constexpr int MAX_SLOTS = 4;

    // The web addresses of the two links (Korean interface only).
    static const char* const CUSTOMER_SERVICE_URL;
    static const char* const WEB_SITE_URL;

protected:
    bool OnInitDialog() override;
    void OnTimer(unsigned uId) override;
    void OnOK() override;
    void OnClose() override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

private:
    void BuildControls();
    void BuildMessageMap();
    // The device arrivals the HID monitor queued, one OnDeviceChange each.
    intptr_t OnDeviceArrivals(uintptr_t wParam, intptr_t lParam);
    void ShowUpgradeNotice(unsigned uVersion);
    // The slot's gamepad has gone: the dialogs opened for it stop sending to the slot.
    void OnGamepadLeft(unsigned char ucSlot);

    // Controls (children of the window).
    std::array<CSlotView, MAX_SLOTS> m_Slots;   // each slot's controls and what they show
    QGroupBox* m_pGroup = nullptr;
    CClickLabel* m_pStatus = nullptr;
    CClickLabel* m_pCustomerService = nullptr;
    CClickLabel* m_pWebSite = nullptr;
    QPushButton* m_pRefresh = nullptr;
    QPushButton* m_pExit = nullptr;

    CUpgradeDlg* m_pUpgradeDlg = nullptr;            // set while the modal upgrade dialog runs
    CConfigDlg* m_pConfigDlg = nullptr;              // set while the modal settings dialog runs
    // Per slot, the gamepad the last settings dialog was opened for: calibration commands still on
    // their way when it leaves are dropped.
    std::array<unsigned, MAX_SLOTS> m_auCalibrationGamepad{};
    // The notice deletes itself when its close box destroys it; the guarded pointer forgets it then.
    QPointer<CUpgradeRequestDlg> m_pUpgradeNotice;
    bool m_bAutoRediscover = true;
    bool m_bManagerStarted = false;
    std::string m_strDevicePath;
    unsigned char m_aucFileVersion[4] = {0, 0, 0, 0};
    unsigned short m_usLanguage = LANGUAGE_ENGLISH;
    bool m_bUpdateCheck = true;
    unsigned char m_ucClickCount = 0;
    bool m_bUpgradeAll = false;
    QString m_strStatus;
    CAppPaths m_AppPaths;
    CTextTable m_TextTable;

    // Device arrivals come from the HID monitor thread; the window takes their paths here.
    struct DeviceArrivals
    {
        std::mutex lock;
        std::deque<std::string> paths;
    };
    std::shared_ptr<DeviceArrivals> m_spArrivals;
    std::unique_ptr<CHidArrivalSubscription> m_pDevNotify;

    // Boxes that gamepad events open: one of each kind at a time.
    CMergedMessageBox m_InvalidModeBox;
    CMergedMessageBox m_ModeWarningBox;
    // Qt's own texts (standard buttons) in the interface language.
    std::unique_ptr<QTranslator> m_pQtTranslator;

    bool m_bShutDown = false;
    // Last: the checks stop and are joined before anything they use goes away.
    CUpdateFlow m_UpdateFlow{m_TextTable};
};

// The main window the event callback posts to; set while the window is initialised.
extern std::atomic<CTAVROUtilityDlg*> g_pUtilityDlg;
