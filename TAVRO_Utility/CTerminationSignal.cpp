#include "CTerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {
std::atomic<int> g_iWakeFd{-1};
}

CTerminationSignal::CTerminationSignal(std::function<void()> fnTerminate) : m_fnTerminate(std::move(fnTerminate))
{
    int aiPipe[2];
    if (g_iWakeFd.load() >= 0 || ::pipe2(aiPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_Read.Reset(aiPipe[0]);
    m_Write.Reset(aiPipe[1]);
    g_iWakeFd.store(m_Write.Get());

    m_pNotifier = std::make_unique<QSocketNotifier>(m_Read.Get(), QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, m_pNotifier.get(), [this] { OnReadable(); });

    struct sigaction action = {};
    action.sa_handler = &CTerminationSignal::OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_bInstalled = ::sigaction(SIGTERM, &action, &m_Previous) == 0;
    if (!m_bInstalled) {
        m_pNotifier.reset();
        g_iWakeFd.store(-1);
    }
}

CTerminationSignal::~CTerminationSignal()
{
    if (m_bInstalled)
        ::sigaction(SIGTERM, &m_Previous, nullptr);
    m_pNotifier.reset();
    if (m_bInstalled)
        g_iWakeFd.store(-1);
}

void CTerminationSignal::OnSignal(int)
{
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
    while (::read(m_Read.Get(), buffer, sizeof buffer) > 0) {
    }
    if (m_fnTerminate)
        m_fnTerminate();
}
