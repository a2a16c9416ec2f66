#include "platform/devservices/HLTrackingReporter.h"

#include "platform/devservices/ReportEndpoint.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

HLTrackingReporter::HLTrackingReporter(Private, InfoProvider provider)
    : m_provider(std::move(provider))
{ }

HLTrackingReporter::~HLTrackingReporter() = default;

std::shared_ptr<HLTrackingReporter> HLTrackingReporter::reporterWithInfoProvider(InfoProvider provider)
{
    return std::make_shared<HLTrackingReporter>(Private(), std::move(provider));
}

void HLTrackingReporter::sendReport(bool asynchronously)
{
    QUrl url = platform::ReportEndpoint::usageReportURL();
    if (url.isEmpty())
        return;
    if (m_provider)
        url.setQuery(m_provider());
    QNetworkReply *reply = platform::ReportEndpoint::networkAccess().get(QNetworkRequest(url));
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    if (!asynchronously && !reply->isFinished()) {
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
}
