/*
 * Opens web addresses through a replaceable IUrlOpener held in a mutex-guarded shared_ptr, which
 * defaults to the desktop service. OpenUrl checks the text with IsWebUrl and calls the opener
 * after releasing the lock.
 */
#include "ui/CUrlOpener.h"

#include <QDesktopServices>

#include <mutex>

namespace {
std::mutex g_openerLock;
std::shared_ptr<IUrlOpener>& Opener()
{
    static std::shared_ptr<IUrlOpener> spOpener = std::make_shared<CDesktopUrlOpener>();
    return spOpener;
}
}

bool CDesktopUrlOpener::Open(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::shared_ptr<IUrlOpener> SetUrlOpener(std::shared_ptr<IUrlOpener> spOpener)
{
    if (!spOpener)
        spOpener = std::make_shared<CDesktopUrlOpener>();
    std::lock_guard<std::mutex> guard(g_openerLock);
    Opener().swap(spOpener);
    return spOpener;
}

bool IsWebUrl(const QString& strUrl)
{
    // Strict parsing of the trimmed text. An address with a scheme but no host, such as
    // "http:foo", is refused.
    const QUrl url(strUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    // The scheme is compared in lower case, so "HTTPS" passes too.
    const QString strScheme = url.scheme().toLower();
    return strScheme == QLatin1String("http") || strScheme == QLatin1String("https");
}

bool OpenUrl(const QString& strUrl)
{
    if (!IsWebUrl(strUrl))
        return false;
    std::shared_ptr<IUrlOpener> spOpener;
    {
        std::lock_guard<std::mutex> guard(g_openerLock);
        spOpener = Opener();
    }
    // Parses the same way as the check did, so the address opened is the one that was checked.
    return spOpener->Open(QUrl(strUrl.trimmed(), QUrl::StrictMode));
}
