// Opening and closing a vault's bundle: its key (the key file and the index's key record), the index's store, a
// new password.
#include "NVVault.h"

#include "NVFileMetaData.h"
#include "NVVaultConstants.h"
#include "NVVaultModel.h"
#include "NVVaultShared.h"
#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileDescriptor.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVFileRecord.h"

#include <QFile>

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

using namespace nvvaultparts;

namespace {

// "one" holds a password message of a 32-byte key, about a hundred bytes; anything much larger is not one.
constexpr qint64 kWrappedKeyFileLimit = 4096;

QString keyRecordSubpath()
{
    return QString::fromLatin1(kNVVaultIndexFileName);
}

void removeIndexFiles(const QString &indexPath)
{
    QFile::remove(indexPath);
    QFile::remove(indexPath + QStringLiteral("-journal"));
}

} // namespace

std::shared_ptr<platform::ObjectContext> NVVault::makeContext()
{
    auto context = platform::ObjectContext::create(QStringLiteral("Vault"));
    const auto model = NVVaultModel::model();
    if (model)
        context->setPersistentStoreCoordinator(platform::PersistentStoreCoordinator::create(model));
    return context;
}

bool NVVault::firstLoadWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    {
        std::lock_guard lock(m_mutex);
        m_fresh = true;
    }
    if (!openWithPassword(password))
        return false;
    setDelegate(delegate);
    return true;
}

bool NVVault::openWithPassword(const QString &password, const std::shared_ptr<NVVaultDelegate> &delegate)
{
    return openWithPassword(password) && loadWithDelegate(delegate);
}

platform::Error NVVault::lastOpenError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastOpenError;
}

bool NVVault::attachStore(const QString &indexPath)
{
    try {
        auto context = makeContext();
        const auto coordinator = context->persistentStoreCoordinator();
        if (!coordinator) {
            DDLogError("Vault Error: Cannot create persistent store coordinator");
            return false;
        }
        setContext(context);
        const QVariantMap options { { QString::fromLatin1(platform::kMigratePersistentStoresAutomaticallyOption),
                                        true },
            { QString::fromLatin1(platform::kInferMappingModelAutomaticallyOption), true } };
        platform::Error error;
        if (!coordinator->addPersistentStore(
                QString::fromLatin1(platform::kSQLiteStoreType), QString(), indexPath, options, &error)) {
            DDLogError("Vault Error: Error adding persistent store %@", error);
            setContext(nullptr);
            std::lock_guard lock(m_mutex);
            m_lastOpenError = error;
            return false;
        }
    } catch (const std::exception &exception) {
        DDLogError("Vault Exception: %@", QString::fromLocal8Bit(exception.what()));
        setContext(nullptr);
        return false;
    }
    return true;
}

std::optional<platform::SecureBytes> NVVault::keyFromKeyFile(const QString &password) const
{
    platform::Error error;
    const auto wrapped
        = platform::readSmallRegularFile(joined(vaultPath(), kNVVaultKeyFileName), kWrappedKeyFileLimit, &error);
    if (!wrapped) {
        DDLogError("Vault Error: cant read key file %@", error);
        return std::nullopt;
    }
    return NVKeysMaster().decryptKey(*wrapped, password);
}

bool NVVault::openWithPassword(const QString &password)
{
    {
        std::lock_guard lock(m_mutex);
        m_lastOpenError = platform::Error();
    }
    const QString indexPath = vaultIndexURL().toLocalFile();
    const QString keyFile = joined(vaultPath(), kNVVaultKeyFileName);
    // A bundle is untrusted until its key opens: an index that is not a regular file (a symbolic link, a FIFO,
    // a device) is never opened, and without an index nothing is created before the key is had.
    struct stat indexStat;
    const bool indexExisted = ::lstat(QFile::encodeName(indexPath).constData(), &indexStat) == 0;
    if (indexExisted && !S_ISREG(indexStat.st_mode)) {
        const platform::Error error = platform::Error::fromErrno(EINVAL, indexPath);
        DDLogError("Vault Error: Error adding persistent store %@", error);
        std::lock_guard lock(m_mutex);
        m_lastOpenError = error;
        return false;
    }

    const NVKeysMaster keys;
    std::shared_ptr<NVFileRecord> keyRecord;
    std::optional<platform::SecureBytes> key;
    if (indexExisted) {
        if (!attachStore(indexPath))
            return false;
        keyRecord = fileRecordWithHiddenSubpath(keyRecordSubpath());
        if (keyRecord) {
            QByteArray wrapped;
            context()->performBlockAndWait([&] { wrapped = keyRecord->resourceFork(); });
            key = keys.decryptKey(wrapped, password);
        }
    }
    if (!keyRecord) {
        if (entryExists(keyFile))
            key = keyFromKeyFile(password);
        else if (fresh())
            key = keys.generateSecurityKey();
    }

    // A key that cannot be had, or a copy of it that cannot be stored, leaves the bundle as it was: the store is
    // detached again, and an index that this attempt created is removed.
    const auto fail = [&] {
        detachStore();
        if (!indexExisted)
            removeIndexFiles(indexPath);
        return false;
    };
    if (!key)
        return fail();
    if (!indexExisted && !attachStore(indexPath))
        return fail();
    if (!keyRecord) {
        const auto wrapped = keys.encryptKey(*key, password);
        if (!wrapped || !saveCryptedKey(*wrapped, nullptr))
            return fail();
    }
    if (!entryExists(keyFile)) {
        const auto wrapped = keys.encryptKey(*key, password);
        platform::Error error = platform::Error::make(512, QStringLiteral("The key could not be wrapped."));
        if (!wrapped || !writeKeyFile(*wrapped, &error)) {
            DDLogError("Vault Error: cant save key file %@", error);
            return fail();
        }
    }

    setKey(key);
    {
        std::lock_guard lock(m_mutex);
        m_valueCryptor = NVValueCryptor::cryptorWithKey(*key, *key);
    }
    return true;
}

bool NVVault::writeKeyFile(const QByteArray &wrappedKey, platform::Error *error) const
{
    // Written beside "one" and renamed over it, so a reader sees the old or the new copy whole, and a symbolic
    // link planted at "one" is replaced, never written through.
    const QByteArray target = QFile::encodeName(joined(vaultPath(), kNVVaultKeyFileName));
    QByteArray temporary = QFile::encodeName(vaultPath()) + "/.one.XXXXXX";
    platform::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    const auto fail = [&](int err) {
        if (error)
            *error = platform::Error::fromErrno(err, QFile::decodeName(target), true);
        return false;
    };
    if (!fd)
        return fail(errno);
    qsizetype written = 0;
    while (written < wrappedKey.size()) {
        const ssize_t n = ::write(fd.get(), wrappedKey.constData() + written, size_t(wrappedKey.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(temporary.constData());
            return fail(err);
        }
        written += n;
    }
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(err);
    }
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temporary.constData());
        return fail(err);
    }
    // The new name is on the disk only once the bundle's folder is.
    if (const int err = platform::syncFolder(QFile::encodeName(vaultPath())))
        return fail(err);
    return true;
}

bool NVVault::saveCryptedKey(const QByteArray &wrappedKey, const std::shared_ptr<NVFileRecord> &record)
{
    if (!record) {
        const NVFileMetaData metadata(QVariantMap(), QByteArray(), wrappedKey, QByteArray());
        platform::Error error;
        return addFileRecordWithHiddenSubpath(keyRecordSubpath(), metadata, &error);
    }
    const auto ctx = context();
    if (!ctx)
        return false;
    bool saved = false;
    ctx->performBlockAndWait([&] {
        record->setResourceFork(wrappedKey);
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError("Error updating record inside db %@", error);
    });
    return saved;
}

bool NVVault::setNewPassword(const QString &password)
{
    const auto currentKey = key();
    const auto ctx = context();
    if (!ctx || !currentKey)
        return false;
    const auto record = fileRecordWithHiddenSubpath(keyRecordSubpath());
    QByteArray previous;
    if (record)
        ctx->performBlockAndWait([&] { previous = record->resourceFork(); });
    const auto wrapped = NVKeysMaster().encryptKey(*currentKey, password);
    if (!wrapped || !saveCryptedKey(*wrapped, record))
        return false;
    platform::Error error;
    if (writeKeyFile(*wrapped, &error))
        return true;
    // Both copies stay under the old password: the key record gets its old wrap back (or goes again when
    // this change made it), so the caller can treat the change as not made.
    DDLogError("Vault Error: cant save key file %@", error);
    if (record) {
        (void)saveCryptedKey(previous, record);
    } else if (const auto made = fileRecordWithHiddenSubpath(keyRecordSubpath())) {
        ctx->performBlockAndWait([&] {
            ctx->deleteObject(made);
            platform::Error saveError;
            if (!ctx->save(&saveError))
                DDLogError("Error updating record inside db %@", saveError);
        });
    }
    return false;
}

void NVVault::detachStore()
{
    const auto ctx = context();
    if (ctx) {
        if (const auto coordinator = ctx->persistentStoreCoordinator()) {
            const auto stores = coordinator->persistentStores();
            if (!stores.isEmpty())
                (void)coordinator->removePersistentStore(stores.first());
        }
    }
    setContext(nullptr);
}

void NVVault::unload()
{
    if (onMainThread([this] { unload(); }))
        return;
    willChangeValueForKey(SELECTOR_KEY(NVVault, categories));
    {
        std::lock_guard lock(m_mutex);
        m_categories.clear();
    }
    didChangeValueForKey(SELECTOR_KEY(NVVault, categories));
    setKey(std::nullopt);
    detachStore();
    // Nothing of the vault goes on in its bundle once it is closed (it may be moving, or its drive going);
    // what is left of the copies being removed goes at its next load.
    NVVaultCopyRemover::sharedInstance().stopRemovals(vaultPath());
}
