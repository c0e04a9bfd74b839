#pragma once

#include <QString>

#include <memory>

class QLocalServer;
class CTAVROUtilityDlg;

// The program: makes sure one instance runs and runs the main window.
class CTAVROUtilityApp
{
public:
    static constexpr int EXIT_SECOND_INSTANCE = 18;

    CTAVROUtilityApp();
    ~CTAVROUtilityApp();

    // Always false, as the run ends inside it; ExitCode tells how it ended.
    bool InitInstance();
    int ExitCode() const { return m_iExitCode; }

    // The instance lock and socket live in this folder ($XDG_RUNTIME_DIR, else Qt's runtime folder).
    static QString RuntimeFolder();

private:
    bool AcquireInstanceLock();
    static bool AskRunningInstanceToShow(const QString& strSocketPath);
    void ListenForOtherInstances(CTAVROUtilityDlg& dlg);

    int m_iLockFd = -1;
    int m_iExitCode = 0;
    std::unique_ptr<QLocalServer> m_pServer;
};
