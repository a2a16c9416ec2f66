/*
 * Opens a vault on a local SQLite index and gives it a key, read from a file record or newly
 * generated. Creation makes the data folder, then the vault object, then opens it. Opening ignores
 * the password and fails only when the new context has no store coordinator.
 */
#include "NVCloudVault.h"

#include "foundation/logging/DDLog.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/observation/NotificationCenter.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/items/NVFileRecord.h"

#include <QDir>

NVCloudVault::NVCloudVault(Private p, const QUrl &url)
    : NVVault(p, url)
    , m_vaultURL(url)
{ }

std::shared_ptr<NVCloudVault> NVCloudVault::createDefaultVaultWithPassword(
    const QString &, const std::shared_ptr<NVVaultDelegate> &)
{
    return nullptr;
}

std::shared_ptr<NVCloudVault> NVCloudVault::defaultVault()
{
    return nullptr;
}

std::shared_ptr<NVCloudVault> NVCloudVault::createVaultAtURL(
    const QUrl &url, const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    const QString data = url.toLocalFile() + QStringLiteral("/Data");
    // mkpath makes missing parent folders too and succeeds when the folder already exists.
    if (!QDir().mkpath(data)) {
        // errno may be 0 after a failed mkpath; EACCES then stands in, so that the error does not
        // read as success.
        const platform::Error error = platform::Error::fromErrno(errno ? errno : EACCES, data, true);
        throw NVCloudVaultException(QStringLiteral("Error creating vault folder"),
            QStringLiteral("Vault folder cant be created due to reason ") + error.description());
    }
    auto vault = vaultAtURL(url);
    if (vault)
        (void)vault->openWithPassword(password, delegate);
    return vault;
}

std::shared_ptr<NVCloudVault> NVCloudVault::vaultAtURL(const QUrl &url)
{
    return makeVault<NVCloudVault>(url);
}

bool NVCloudVault::openWithPassword(const QString &)
{
    auto context = makeContext();
    const auto coordinator = context->persistentStoreCoordinator();
    if (!coordinator) {
        // Leaves the vault without a context instead of with one that has no coordinator.
        setContext(nullptr);
        return false;
    }
    setContext(context);
    const QVariantMap options { { QString::fromLatin1(platform::kMigratePersistentStoresAutomaticallyOption), true },
        { QString::fromLatin1(platform::kInferMappingModelAutomaticallyOption), true } };
    // Not examined: without a store there is no key record, and a new key serves this dormant marker type.
    (void)coordinator->addPersistentStore(
        QString::fromLatin1(platform::kSQLiteStoreType), QString(), vaultIndexURL().toLocalFile(), options);

    std::optional<platform::SecureBytes> key;
    if (const auto record = fileRecordWithHiddenSubpath(QStringLiteral("zero"))) {
        QByteArray bytes;
        // The bytes are read on the context's own queue. The call waits, so they are complete when
        // the key is made from them. That the record exists decides this branch, not what it
        // holds.
        context->performBlockAndWait([&] { bytes = record->resourceFork(); });
        key = platform::SecureBytes(bytes);
    } else {
        key = NVKeysMaster().generateSecurityKey();
    }
    setKey(key);
    return true;
}

void NVCloudVault::mergeChangesFromICloud(const platform::Notification &notification)
{
    DDLogError("NOTAM %@", notification.name);
    reload();
}

QUrl NVCloudVault::vaultURL() const
{
    // The URL is copied under the lock, so a setVaultURL on another thread cannot be seen half
    // done.
    std::lock_guard lock(m_urlMutex);
    return m_vaultURL;
}

void NVCloudVault::setVaultURL(const QUrl &url)
{
    std::lock_guard lock(m_urlMutex);
    m_vaultURL = url;
}
