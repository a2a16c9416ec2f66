/*
 * Turns QtKeychain's asynchronous jobs into blocking calls that answer with this program's status
 * codes. Each operation passes a body to onMainThread, which runs it directly or through the main
 * queue; the body builds a job on the stack and runJob waits for it to finish. A null Error means
 * success throughout, and the public methods translate it into their own return values.
 */
#include "platform/system/SecretStoreQtKeychain.h"

#include "platform/crypto/SecureBytes.h"
#include "platform/dispatch/MainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <qt6keychain/keychain.h>

namespace platform {

namespace {

// Several causes share a status: a missing backend and an unimplemented one both become
// NotAvailable. Error values without a case of their own leave the switch and become
// InternalFailure.
qint64 statusFor(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return 0;
    case QKeychain::EntryNotFound:
        return SecretStore::ItemNotFound;
    case QKeychain::AccessDeniedByUser:
        return SecretStore::UserCanceled;
    case QKeychain::AccessDenied:
        return SecretStore::AuthorizationFailed;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return SecretStore::NotAvailable;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError:
        break;
    }
    return SecretStore::InternalFailure;
}

Error runJob(QKeychain::Job &job)
{
    // The caller owns the job on its stack, so it must not delete itself, and its error is still
    // read after it finishes.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool done = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        loop.quit();
    });
    job.start();
    // A job may finish inside start(). The quit() would then come before exec() and have no
    // effect, and the loop would wait for a signal already sent; `done` prevents that.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (job.error() == QKeychain::NoError)
        return {};
    return Error::make(statusFor(job.error()), job.errorString());
}

} // namespace

std::shared_ptr<SecretStore> SecretStore::systemStore()
{
    // Created on the first call and shared by all later ones; the static pointer keeps it alive
    // until the process exits.
    static const auto store = std::make_shared<SecretStoreQtKeychain>();
    return store;
}

// Jobs are made, run and dropped on the main thread, where QtKeychain and libsecret deliver their replies.
Error SecretStoreQtKeychain::onMainThread(const std::function<Error()> &body)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return Error::make(NotAvailable, QStringLiteral("No application to run the secret store on"));
    // Already on the main thread, the body runs in place, since waiting for the main queue here
    // would mean waiting for ourselves.
    if (QThread::currentThread() == app->thread())
        return body();
    // Through the main queue, which releases its waiters when the main loop has ended: a blocking queued call
    // would wait for ever once the main thread has left its loop to end the process.
    Error result = Error::make(NotAvailable, QStringLiteral("The program is ending"));
    (void)runOnMainQueueSync([&] { result = body(); });
    // Still the NotAvailable error set above if the queue gave up without running the body.
    return result;
}

SecretStore::Lookup SecretStoreQtKeychain::find(const SecretItem &item, Error *error)
{
    const Error failure = onMainThread([&] {
        QKeychain::ReadPasswordJob job(item.service);
        job.setKey(item.account);
        const Error result = runJob(job);
        // The store answers with the secret; it is not kept.
        QByteArray secret = job.binaryData();
        secureWipe(secret.data(), std::size_t(secret.size()));
        return result;
    });
    if (failure.isNull())
        return Lookup::Found;
    // Absence is an answer rather than a failure, so `error` is left untouched.
    if (failure.code == ItemNotFound)
        return Lookup::NotFound;
    if (error)
        *error = failure;
    return Lookup::Failed;
}

bool SecretStoreQtKeychain::store(const SecretItem &item, const QString &secret, Error *error)
{
    const Error failure = onMainThread([&] {
        QKeychain::WritePasswordJob job(item.service);
        job.setKey(item.account);
        job.setTextData(secret);
        return runJob(job);
    });
    if (failure.isNull())
        return true;
    if (error)
        *error = failure;
    return false;
}

// Unlike find, an absent item reported by the job is a failure here, and ItemNotFound reaches the
// caller through `error`.
bool SecretStoreQtKeychain::remove(const SecretItem &item, Error *error)
{
    const Error failure = onMainThread([&] {
        QKeychain::DeletePasswordJob job(item.service);
        job.setKey(item.account);
        return runJob(job);
    });
    if (failure.isNull())
        return true;
    if (error)
        *error = failure;
    return false;
}

} // namespace platform
