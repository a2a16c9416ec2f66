#pragma once

#include <QString>

#include <functional>
#include <memory>

// The usage report: one request per start to the report address, carrying the parameters its info provider
// gives (product, version, user, system, languages). Without a report address the provider is never asked
// and nothing leaves the machine. Main thread only.
class HLTrackingReporter
{
    struct Private
    {
    };

public:
    // The query text of the report.
    using InfoProvider = std::function<QString()>;

    explicit HLTrackingReporter(Private, InfoProvider provider);
    ~HLTrackingReporter();

    static std::shared_ptr<HLTrackingReporter> reporterWithInfoProvider(InfoProvider provider);

    // Sends the report. Asynchronously: the request runs on the event loop, also after the reporter is gone.
    // Otherwise the call returns once the answer is in, serving the event loop meanwhile.
    void sendReport(bool asynchronously);

private:
    InfoProvider m_provider;
};
