/*
 * Derives the report addresses from one base, the built-in address or a test's override; an empty
 * base stays empty, which tells callers that there is nowhere to send.
 */
#include "platform/devservices/ReportEndpoint.h"

#include <mutex>

#ifndef NIVELLO_REPORT_URL
#define NIVELLO_REPORT_URL ""
#endif

namespace platform {

namespace {

std::mutex g_mutex;
std::optional<QUrl> g_forTesting;

QUrl below(const QString &path)
{
    QUrl url = ReportEndpoint::baseURL();
    if (url.isEmpty())
        return url;
    QString base = url.path();
    // A base path of "/api/" is cut to "/api", so the usage path becomes "/api/usage" without a
    // doubled slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + path);
    return url;
}

} // namespace

QUrl ReportEndpoint::baseURL()
{
    {
        std::lock_guard lock(g_mutex);
        // The override is taken unchecked, so an empty one stands for a build without an address.
        if (g_forTesting)
            return *g_forTesting;
    }
    const QUrl url(QString::fromUtf8(NIVELLO_REPORT_URL), QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

QUrl ReportEndpoint::crashReportsURL()
{
    return below(QStringLiteral("/crashreports"));
}

QUrl ReportEndpoint::usageReportURL()
{
    return below(QStringLiteral("/usage"));
}

void ReportEndpoint::setBaseURLForTesting(std::optional<QUrl> url)
{
    std::lock_guard lock(g_mutex);
    g_forTesting = std::move(url);
}

} // namespace platform
