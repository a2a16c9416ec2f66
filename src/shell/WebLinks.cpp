/*
 * Joins a path-and-query format to the configured base address and passes the result to the
 * desktop or to an installed opener. The base is checked again at each call, and an unusable one
 * gives an empty URL, which goWebWithLink answers with an alert. The overrides for base and opener
 * live in function-local statics that the setters replace.
 */
#include "shell/WebLinks.h"

#include "foundation/logging/DDLog.h"
#include "hiding/NVPreferences.h"
#include "platform/system/StringTable.h"
#include "shell/NVAlertManager.h"

#include <QDesktopServices>

#ifndef NIVELLO_WEB_URL
#define NIVELLO_WEB_URL ""
#endif

namespace WebLinks {

namespace {

std::optional<QUrl> &baseOverride()
{
    static std::optional<QUrl> url;
    return url;
}

Opener &opener()
{
    static Opener installed;
    return installed;
}

} // namespace

QUrl baseURL()
{
    // An override passes the same checks as the built-in address, so an http one counts as no
    // address.
    const QUrl url = baseOverride() ? *baseOverride() : QUrl(QString::fromUtf8(NIVELLO_WEB_URL));
    // The tracking parameters name the user's login: they travel encrypted or not at all.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        return {};
    return url;
}

QUrl linkWithFormat(const QString &format)
{
    const QUrl base = baseURL();
    if (base.isEmpty())
        return {};
    QString pathAndQuery = format;
    if (const qsizetype placeholder = pathAndQuery.indexOf(QLatin1String("%@")); placeholder >= 0)
        pathAndQuery.replace(placeholder, 2, NVPreferences::sharedInstance().defaultTrackingParameters());
    QString prefix = base.toString(QUrl::FullyEncoded);
    // The formats bring their own leading slash: a base ending in "/app/" and "/index.php" join as
    // "/app/index.php", not with a double slash.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    return QUrl(prefix + pathAndQuery, QUrl::TolerantMode);
}

bool goWebWithLink(const QString &format)
{
    const QUrl link = linkWithFormat(format);
    if (link.isEmpty()) {
        NVAlert alert;
        alert.messageText = platform::localizedString(QStringLiteral("No web address is configured in this build."));
        alert.buttonTitles = { platform::localizedString(QStringLiteral("OK")) };
        (void)alert.runModal();
        return false;
    }
    return openURL(link);
}

bool openURL(const QUrl &url)
{
    // An installed opener replaces the desktop entirely, and its answer is returned unchanged.
    if (opener())
        return opener()(url);
    if (!QDesktopServices::openUrl(url)) {
        DDLogError("The desktop could not open %@.", url.toString());
        return false;
    }
    return true;
}

void setOpenerForTesting(Opener installed)
{
    opener() = std::move(installed);
}

void setBaseURLForTesting(std::optional<QUrl> url)
{
    baseOverride() = std::move(url);
}

} // namespace WebLinks
