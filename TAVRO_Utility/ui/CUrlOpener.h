#pragma once

#include <QString>
#include <QUrl>

#include <memory>

// Opening addresses in the browser goes through this interface so tests can record it.
class IUrlOpener
{
public:
    virtual ~IUrlOpener() = default;
    virtual bool Open(const QUrl& url) = 0;
};

class CDesktopUrlOpener : public IUrlOpener
{
public:
    bool Open(const QUrl& url) override;
};

std::shared_ptr<IUrlOpener> SetUrlOpener(std::shared_ptr<IUrlOpener> spOpener);
// True for an absolute http or https address with a host.
bool IsWebUrl(const QString& strUrl);
// Opens only web addresses; anything else (file:, javascript:, relative paths...) is refused.
bool OpenUrl(const QString& strUrl);
