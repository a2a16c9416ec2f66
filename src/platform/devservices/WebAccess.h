#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

namespace platform {

// How a web request ended.
struct WebAnswer
{
    // The transfer itself failed (no connection, refused, cancelled, an HTTP error status, ...).
    bool failed = false;
    // The server's HTTP status, when one came.
    std::optional<int> httpStatus;
    // What went wrong, for the log; empty when nothing did.
    QString errorString;

    // Taken: no failure and a 2xx status.
    bool succeeded() const { return !failed && httpStatus && *httpStatus >= 200 && *httpStatus < 300; }
};

// One part of a "multipart/form-data" body: its Content-Disposition header and its bytes.
struct WebFormPart
{
    QByteArray disposition;
    QByteArray body;
};

// The web requests of the reports, the feedback and the sign-up. The toolkit's network library (with its
// Kerberos and proxy libraries) lives in a module loaded next to the program on the first request, so that a start
// loads none of it.
class WebAccess
{
public:
    using Finished = std::function<void(const WebAnswer &)>;

    virtual ~WebAccess() = default;

    // Each starts a request and returns its transfer. `finished` is called once, on the main thread, when the
    // request ends, unless `context` or the transfer has gone first: deleting the transfer cancels the request
    // without a call. A transfer deletes itself after its call.
    virtual QObject *get(const QUrl &url, QObject *context, Finished finished) = 0;
    virtual QObject *post(
        const QUrl &url, const QByteArray &contentType, const QByteArray &body, QObject *context, Finished finished)
        = 0;
    virtual QObject *postForm(const QUrl &url, const QList<WebFormPart> &parts, QObject *context, Finished finished)
        = 0;
};

namespace webaccess {

// The module's file name and its one entry point (extern "C", returns a new WebAccess).
inline constexpr char kModuleFileName[] = "nivello-webaccess.so";
inline constexpr char kFactoryName[] = "nivelloMakeWebAccess";
using Factory = WebAccess *(*)();

// The process's web access, loaded on first use on the main thread and never unloaded. Null when the module
// cannot be loaded; the reason is logged once and given in `reason`.
WebAccess *shared(QString *reason = nullptr);

// Tests only: the module loaded from another path (none: next to the program), and the next use loads it anew.
void setModulePathForTesting(std::optional<QString> path);

} // namespace webaccess

} // namespace platform
