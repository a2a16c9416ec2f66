/*
 * Sends the usage report as a GET whose query is the provider's text, and either leaves it to the
 * running event loop or spins a local loop until the answer is in.
 */
#include "platform/devservices/HLTrackingReporter.h"

#include "platform/devservices/ReportEndpoint.h"
#include "platform/devservices/WebAccess.h"

#include <QEventLoop>

HLTrackingReporter::HLTrackingReporter(Private, InfoProvider provider)
    : m_provider(std::move(provider))
{ }

HLTrackingReporter::~HLTrackingReporter() = default;

std::shared_ptr<HLTrackingReporter> HLTrackingReporter::reporterWithInfoProvider(InfoProvider provider)
{
    // make_shared needs a public constructor; its Private argument can be named only inside the
    // class.
    return std::make_shared<HLTrackingReporter>(Private(), std::move(provider));
}

void HLTrackingReporter::sendReport(bool asynchronously)
{
    QUrl url = platform::ReportEndpoint::usageReportURL();
    if (url.isEmpty())
        return;
    if (m_provider)
        url.setQuery(m_provider());
    platform::WebAccess *web = platform::webaccess::shared();
    if (!web)
        return;
    if (asynchronously) {
        (void)web->get(url, nullptr, nullptr);
        return;
    }
    QEventLoop loop;
    bool ended = false;
    (void)web->get(url, &loop, [&loop, &ended](const platform::WebAnswer &) {
        ended = true;
        loop.quit();
    });
    // The answer may already have come inside get(), when quit() had no running loop to stop;
    // exec() would then wait for good.
    if (!ended)
        loop.exec();
}
