#include "shell/signup/QBEmailSubscriber.h"

#include "foundation/logging/DDLog.h"
#include "hiding/NVPreferences.h"
#include "platform/devservices/WebAccess.h"
#include "platform/system/UserDefaults.h"

#include <mutex>

#ifndef NIVELLO_SIGNUP_URL
#define NIVELLO_SIGNUP_URL ""
#endif

namespace {

std::mutex g_mutex;
std::optional<QUrl> g_baseURLForTesting;
bool g_allowsLoopbackHttp = false;

constexpr char kSignupPath[] = "/backend/nivello2signup";

QUrl baseURL()
{
    {
        std::lock_guard lock(g_mutex);
        if (g_baseURLForTesting)
            return *g_baseURLForTesting;
    }
    return QUrl(QString::fromUtf8(NIVELLO_SIGNUP_URL), QUrl::StrictMode);
}

bool allowsLoopbackHttp()
{
    std::lock_guard lock(g_mutex);
    return g_allowsLoopbackHttp;
}

// Characters an unquoted local part may hold besides letters and digits.
bool isLocalPartSymbol(QChar c)
{
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isPlausibleLocalPart(QStringView local)
{
    if (local.isEmpty() || local.size() > 64 || local.startsWith(u'.') || local.endsWith(u'.') || local.contains(u".."))
        return false;
    for (const QChar c : local) {
        if (!(c.isLetterOrNumber() || c == u'.' || isLocalPartSymbol(c)))
            return false;
    }
    return true;
}

bool isPlausibleDomain(QStringView domain)
{
    if (domain.size() > 253)
        return false;
    const QList<QStringView> labels = domain.split(u'.');
    if (labels.size() < 2)
        return false;
    for (const QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            if (!(c.isLetterOrNumber() || c == u'-'))
                return false;
        }
    }
    // A top-level domain is never a number.
    const QStringView top = labels.last();
    return std::any_of(top.begin(), top.end(), [](QChar c) { return c.isLetter(); });
}

// The error text for the log, without the request's query: it holds the address.
QString errorOfAnswer(const QUrl &url, const platform::WebAnswer &answer)
{
    if (answer.httpStatus)
        return QStringLiteral("the server answered with HTTP status %1").arg(*answer.httpStatus);
    QString error = answer.errorString;
    const QUrl withoutQuery = url.adjusted(QUrl::RemoveQuery);
    error.replace(url.toString(), withoutQuery.toString());
    error.replace(QString::fromLatin1(url.toEncoded()), QString::fromLatin1(withoutQuery.toEncoded()));
    return error;
}

} // namespace

QBEmailSubscriber &QBEmailSubscriber::sharedInstance()
{
    static QBEmailSubscriber *shared = new QBEmailSubscriber;
    return *shared;
}

QBEmailSubscriber::QBEmailSubscriber() = default;

bool QBEmailSubscriber::isPlausibleEmailAddress(const QString &text)
{
    if (text.isEmpty() || text.size() > 254)
        return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at < 0 || text.indexOf(QLatin1Char('@'), at + 1) >= 0)
        return false;
    return isPlausibleLocalPart(QStringView(text).left(at)) && isPlausibleDomain(QStringView(text).mid(at + 1));
}

namespace {

// The sign-up's base address when it can be used, else none with the reason.
QUrl usableBaseURL(QString *why)
{
    const auto refuse = [why](const char *reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return QUrl();
    };
    const QUrl url = baseURL();
    if (url.isEmpty())
        return refuse("no sign-up address configured");
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return refuse("the sign-up address is not a valid web address");
    const bool loopbackHttp
        = url.scheme() == QLatin1String("http") && allowsLoopbackHttp() && url.host() == QLatin1String("127.0.0.1");
    // The address and the login name travel in the request.
    if (url.scheme() != QLatin1String("https") && !loopbackHttp)
        return refuse("the sign-up address does not use https");
    return url;
}

} // namespace

bool QBEmailSubscriber::isSignUpOffered()
{
    return !usableBaseURL(nullptr).isEmpty();
}

QUrl QBEmailSubscriber::requestURL(const QString &address, QString *why)
{
    QUrl url = usableBaseURL(why);
    if (url.isEmpty())
        return {};

    QString base = url.path();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    url.setPath(base + QLatin1String(kSignupPath));
    // Every character of the address that has a meaning in a query ("&", "=", "#", "%", "+") is encoded, so
    // the address is one value and adds no parameter.
    const QString query = QLatin1String("email=") + QString::fromLatin1(QUrl::toPercentEncoding(address))
        + QLatin1Char('&') + NVPreferences::sharedInstance().defaultTrackingParameters();
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

bool QBEmailSubscriber::subscribeEmail(const QString &address)
{
    // A build that cannot send a sign-up keeps no address and nothing to retry.
    if (!isSignUpOffered())
        return false;
    const QString email = address.trimmed();
    if (!isPlausibleEmailAddress(email)) {
        DDLogWarn("E-mail sign-up refused: the text is no plausible e-mail address.");
        return false;
    }
    abortConnection();
    m_userEmail = email;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(m_userEmail, QString::fromLatin1(kQBSubscriptionEmail));

    QString why;
    const QUrl url = requestURL(m_userEmail, &why);
    if (!url.isValid()) {
        connectionFailed(why);
        return true;
    }
    QString reason;
    platform::WebAccess *web = platform::webaccess::shared(&reason);
    if (!web) {
        connectionFailed(reason);
        return true;
    }
    m_subscribeConnection
        = web->get(url, this, [this, url](const platform::WebAnswer &answer) { connectionFinished(url, answer); });
    return true;
}

void QBEmailSubscriber::subscribeAgainIfNeeded()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QString pendingKey = QString::fromLatin1(kQBSubscribeOnNextLaunch);
    const QString addressKey = QString::fromLatin1(kQBSubscriptionEmail);
    if (!isSignUpOffered()) {
        // Without a sign-up address nothing can ever be sent: an address an earlier build kept, and its retry, go.
        if (defaults.boolForKey(pendingKey))
            DDLogInfo("E-mail sign-up: this build has no sign-up address; the pending sign-up is dropped.");
        defaults.removeObjectForKey(pendingKey);
        defaults.removeObjectForKey(addressKey);
        return;
    }
    if (!defaults.boolForKey(pendingKey))
        return;
    // Text that is no address would be retried at every launch for ever.
    if (!subscribeEmail(defaults.stringForKey(addressKey)))
        defaults.setBool(false, pendingKey);
}

void QBEmailSubscriber::connectionFinished(const QUrl &url, const platform::WebAnswer &answer)
{
    m_subscribeConnection = nullptr;
    // Only an answer that took the sign-up ends the retry; an error status would lose it.
    if (answer.succeeded()) {
        platform::UserDefaults::standardUserDefaults().setBool(false, QString::fromLatin1(kQBSubscribeOnNextLaunch));
        emit subscriptionFinished(true);
        return;
    }
    connectionFailed(errorOfAnswer(url, answer));
}

void QBEmailSubscriber::connectionFailed(const QString &error)
{
    DDLogError("Subscribe connection failed with error: %@", error);
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(m_userEmail, QString::fromLatin1(kQBSubscriptionEmail));
    defaults.setBool(true, QString::fromLatin1(kQBSubscribeOnNextLaunch));
    emit subscriptionFinished(false);
}

void QBEmailSubscriber::abortConnection()
{
    // Deleting the request cancels it without an answer, which would count as the answer of the new one.
    delete std::exchange(m_subscribeConnection, nullptr).data();
}

void QBEmailSubscriber::setBaseURLForTesting(std::optional<QUrl> url)
{
    std::lock_guard lock(g_mutex);
    g_baseURLForTesting = std::move(url);
}

void QBEmailSubscriber::setAllowsLoopbackHttpForTesting(bool allows)
{
    std::lock_guard lock(g_mutex);
    g_allowsLoopbackHttp = allows;
}

void QBEmailSubscriber::resetForTesting()
{
    abortConnection();
    m_userEmail.clear();
}
