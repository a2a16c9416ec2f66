#pragma once

#include <QUrl>

#include <optional>

namespace platform {

// Where the developer services send their reports: an address fixed at build time (the CMake cache variable
// NIVELLO_REPORT_URL), empty by default. Without one nothing is gathered for sending and nothing leaves the
// machine.
namespace ReportEndpoint {

QUrl baseURL();
// Crash and exception reports are posted here: the base address plus "/crashreports".
QUrl crashReportsURL();
// The usage report is a GET of this address with its parameters as the query: the base plus "/usage".
QUrl usageReportURL();

// Tests only: another base address; none puts back the built-in one.
void setBaseURLForTesting(std::optional<QUrl> url);

} // namespace ReportEndpoint

} // namespace platform
