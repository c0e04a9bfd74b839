/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the Qt event loop. The constructor makes a
 * nonblocking pipe, publishes its write end in g_iWakeFd, watches the read end with a
 * QSocketNotifier and installs OnSignal, which only writes one byte. OnReadable drains the pipe
 * and calls the callback, and the destructor puts the former actions back and unpublishes the
 * pipe.
 */
#include "CTerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Write end that the handler reaches; -1 means no instance is installed, which is also what keeps
// a second instance from installing.
std::atomic<int> g_iWakeFd{-1};
}

CTerminationSignal::CTerminationSignal(std::function<void()> fnTerminate) : m_fnTerminate(std::move(fnTerminate))
{
    int aiPipe[2];
    // A second instance, or a failed pipe, returns here with m_bInstalled false and no action
    // changed.
    if (g_iWakeFd.load() >= 0 || ::pipe2(aiPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_Read.Reset(aiPipe[0]);
    m_Write.Reset(aiPipe[1]);
    // Published before any handler exists, so a signal arriving right after installation already
    // finds the pipe.
    g_iWakeFd.store(m_Write.Get());

    m_pNotifier = std::make_unique<QSocketNotifier>(m_Read.Get(), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(), [this] { OnReadable(); });

    struct sigaction action = {};
    action.sa_handler = &CTerminationSignal::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool bFailed = false;
    for (std::size_t i = 0; i < kSignalCount && !bFailed; ++i) {
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0)
            bFailed = true;
        else if (current.sa_handler != SIG_IGN || kSignals[i] == SIGTERM)
            bFailed = !(m_abHandled[i] = ::sigaction(kSignals[i], &action, &m_Previous[i]) == 0);
    }
    m_bInstalled = !bFailed;
    if (!m_bInstalled) {
        RestoreActions();
        m_pNotifier.reset();
        g_iWakeFd.store(-1);
    }
}

CTerminationSignal::~CTerminationSignal()
{
    RestoreActions();
    m_pNotifier.reset();
    // Only the instance that published the pipe clears it, so a refused second instance leaves the
    // first one's pipe in place.
    if (m_bInstalled)
        g_iWakeFd.store(-1);
}

void CTerminationSignal::RestoreActions()
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (m_abHandled[i])
            ::sigaction(kSignals[i], &m_Previous[i], nullptr);
        m_abHandled[i] = false;
    }
}

void CTerminationSignal::OnSignal(int)
{
    // write may change errno, and the interrupted code may still read it.
    const int iSavedErrno = errno;
    const int fd = g_iWakeFd.load();
    if (fd >= 0) {
        const char c = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &c, 1);
    }
    errno = iSavedErrno;
}

void CTerminationSignal::OnReadable()
{
    char buffer[64];
    // Reads until the nonblocking pipe is empty, so several pending signals lead to one callback.
    while (::read(m_Read.Get(), buffer, sizeof buffer) > 0) {
    }
    if (m_fnTerminate)
        m_fnTerminate();
}
