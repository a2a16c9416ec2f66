#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

namespace platform {
struct WebAnswer;
}

// The defaults of the sign-up: the address of the last sign-up, and whether the next launch must send it again.
inline constexpr char kQBSubscriptionEmail[] = "UserSubscriptionEmail";
inline constexpr char kQBSubscribeOnNextLaunch[] = "NeedToSubscribeUser";

// Signs an e-mail address up for the publisher's news with one GET request to the sign-up address fixed at
// build time (the CMake cache variable NIVELLO_SIGNUP_URL, empty by default). The address is remembered at once;
// a sign-up that does not end in a 2xx answer leaves "NeedToSubscribeUser" set, so the next launch sends it
// again. Nobody waits for the answer and the user is not told the outcome. Without a usable sign-up address
// (https) the sign-up is not offered at all: no address is taken or kept and nothing is retried. Main thread only.
class QBEmailSubscriber : public QObject
{
    Q_OBJECT

public:
    // Made on first use (on the main thread) and kept for the whole process.
    static QBEmailSubscriber &sharedInstance();

    // Whether `text` can be an e-mail address: one "@", a local part of at most 64 printable characters that
    // an unquoted address allows, and a domain of at least two labels (letters, digits, inner hyphens). Text
    // with spaces, control characters or angle brackets is refused, so that nothing but an address is sent.
    static bool isPlausibleEmailAddress(const QString &text);

    // Whether this build can send a sign-up: its sign-up address is a usable https address. The tutorial asks
    // for an address only then.
    static bool isSignUpOffered();

    // Signs `address` (surrounding spaces dropped) up. Answers false, stores and sends nothing, when the sign-up
    // is not offered or the text is no plausible address. Otherwise the address is stored under "UserSubscriptionEmail"
    // before anything is sent, an earlier request still running is aborted (its answer no longer counts), and the
    // request goes out; a request that cannot go out is logged and the sign-up stays pending.
    bool subscribeEmail(const QString &address);

    // The launch's retry: when "NeedToSubscribeUser" is set, signs the stored address up again. A stored text
    // that is no plausible address ends the retry. Where the sign-up is not offered, both keys are removed.
    void subscribeAgainIfNeeded();

    // The address of the last sign-up.
    QString userEmail() const { return m_userEmail; }

    // The request of the sign-up: the sign-up address's path "/backend/nivello2signup" with the query "email="
    // and the address, every character but letters, digits and "-._~" percent-encoded, then "&" and the
    // tracking parameters. Invalid (and nothing is sent) without a usable sign-up address, whose reason
    // `why` then gets.
    static QUrl requestURL(const QString &address, QString *why = nullptr);

    // Tests only: another sign-up base address (none puts back the built-in one), and whether plain HTTP to
    // 127.0.0.1 is accepted (a test's own server); every other address must use https.
    static void setBaseURLForTesting(std::optional<QUrl> url);
    static void setAllowsLoopbackHttpForTesting(bool allows);
    // Tests only: aborts a running request and forgets the address.
    void resetForTesting();

signals:
    // A sign-up request has been answered or has failed; `succeeded` when it ends the retry.
    void subscriptionFinished(bool succeeded);

private:
    QBEmailSubscriber();
    void connectionFinished(const QUrl &url, const platform::WebAnswer &answer);
    void connectionFailed(const QString &error);
    void abortConnection();

    QString m_userEmail;
    // The request under way; deleting it cancels it without an answer.
    QPointer<QObject> m_subscribeConnection;
};
