#include "TAVRO_Utility.h"

#include "CTerminationSignal.h"
#include "TAVRO_UtilityDlg.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
const char kInstanceName[] = "TAVRO_Utility_APP";
const char kShowRequest[] = "show\n";

// One step of an ending asked for from outside: the menu or window topmost above the main window
// goes as its Cancel takes it, and once none is left the main window ends as Escape ends it.
void EndStep(CTAVROUtilityDlg& dlg)
{
    if (QWidget* pPopup = QApplication::activePopupWidget()) {
        pPopup->close();
        return;
    }
    QWidget* pModal = QApplication::activeModalWidget();
    if (pModal && pModal != &dlg) {
        if (auto* pDialog = dynamic_cast<CDialogBase*>(pModal))
            pDialog->EndDialog(IDCANCEL);
        else if (auto* pBox = qobject_cast<QDialog*>(pModal))
            pBox->reject();
        else
            pModal->close();
        return;
    }
    dlg.EndDialog(IDCANCEL);
}
}

CTAVROUtilityApp::CTAVROUtilityApp() = default;

CTAVROUtilityApp::~CTAVROUtilityApp()
{
    m_pServer.reset();
    if (m_iLockFd >= 0)
        ::close(m_iLockFd);
}

QString CTAVROUtilityApp::RuntimeFolder()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir(QString::fromLocal8Bit(runtimeDir)).exists())
        return QString::fromLocal8Bit(runtimeDir);
    QString strFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (strFolder.isEmpty())
        strFolder = QDir::tempPath();
    return strFolder;
}

bool CTAVROUtilityApp::AcquireInstanceLock()
{
    const QString strLock = RuntimeFolder() + QLatin1Char('/') + QLatin1String(kInstanceName) + QStringLiteral(".lock");
    m_iLockFd = ::open(QFile::encodeName(strLock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_iLockFd < 0)
        return true;   // no lock to be had: go on as the first instance
    if (::flock(m_iLockFd, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close(m_iLockFd);
    m_iLockFd = -1;
    return false;
}

bool CTAVROUtilityApp::AskRunningInstanceToShow(const QString& strSocketPath)
{
    QLocalSocket socket;
    socket.connectToServer(strSocketPath);
    if (!socket.waitForConnected(2000))
        return false;
    socket.write(kShowRequest);
    const bool bSent = socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
    return bSent;
}

void CTAVROUtilityApp::ListenForOtherInstances(CTAVROUtilityDlg& dlg)
{
    const QString strSocket = RuntimeFolder() + QLatin1Char('/') + QLatin1String(kInstanceName) + QStringLiteral(".sock");
    // The lock is ours, so a socket file left there belongs to an instance that is gone.
    QLocalServer::removeServer(strSocket);
    m_pServer = std::make_unique<QLocalServer>();
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_pServer->listen(strSocket)) {
        m_pServer.reset();
        return;
    }
    QObject::connect(m_pServer.get(), &QLocalServer::newConnection, &dlg, [this, &dlg] {
        while (QLocalSocket* pSocket = m_pServer->nextPendingConnection()) {
            QObject::connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
            QObject::connect(pSocket, &QLocalSocket::readyRead, &dlg, [pSocket, &dlg] {
                if (!pSocket->readAll().contains('\n'))
                    return;
                if (dlg.isMinimized())
                    dlg.showNormal();
                dlg.raise();
                dlg.activateWindow();
            });
        }
    });
}

bool CTAVROUtilityApp::InitInstance()
{
    if (!AcquireInstanceLock()) {
        const QString strSocket = RuntimeFolder() + QLatin1Char('/') + QLatin1String(kInstanceName) + QStringLiteral(".sock");
        AskRunningInstanceToShow(strSocket);
        m_iExitCode = EXIT_SECOND_INSTANCE;
        return false;
    }

    CTAVROUtilityDlg dlg;
    ListenForOtherInstances(dlg);
    // Each step runs in the loop of the window it ends; a box that the ending itself opens goes too.
    QTimer ending;
    ending.setInterval(50);
    QObject::connect(&ending, &QTimer::timeout, &dlg, [&dlg] { EndStep(dlg); });
    const CTerminationSignal termination([&ending] { ending.start(); });
    dlg.DoModal();
    ending.stop();
    dlg.DestroyWindow();
    m_pServer.reset();
    return false;
}
