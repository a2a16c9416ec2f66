/*
 * Keeps secrets in a map in memory and lets a test script a failure for the next find, store or
 * remove. Those calls lock the mutex, then use up their own scripted failure before they touch the
 * map, so a scripted failure leaves the items unchanged.
 */
#include "platform/system/SecretStoreFake.h"

namespace platform {

QString SecretStoreFake::keyOf(const SecretItem &item)
{
    // The null character marks where the service ends: without it, "ab" with "c" and "a" with "bc"
    // would share one key.
    return item.service + QChar(0) + item.account;
}

// Call with m_mutex held. Clearing `scripted` makes the failure happen once, and true is returned
// even when the caller passed no `error`.
bool SecretStoreFake::takeFailure(qint64 &scripted, Error *error)
{
    if (!scripted)
        return false;
    if (error)
        *error = Error::make(scripted, QStringLiteral("Scripted failure"));
    scripted = 0;
    return true;
}

SecretStore::Lookup SecretStoreFake::find(const SecretItem &item, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (takeFailure(m_findFailure, error))
        return Lookup::Failed;
    return m_items.contains(keyOf(item)) ? Lookup::Found : Lookup::NotFound;
}

bool SecretStoreFake::store(const SecretItem &item, const QString &secret, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (takeFailure(m_storeFailure, error))
        return false;
    m_items.insert(keyOf(item), secret.toUtf8());
    return true;
}

bool SecretStoreFake::remove(const SecretItem &item, Error *error)
{
    std::lock_guard lock(m_mutex);
    if (takeFailure(m_removeFailure, error))
        return false;
    if (m_items.remove(keyOf(item)) == 0) {
        if (error)
            *error = Error::make(ItemNotFound, QStringLiteral("The item could not be found"));
        return false;
    }
    return true;
}

std::optional<QByteArray> SecretStoreFake::secret(const SecretItem &item) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_items.constFind(keyOf(item));
    if (it == m_items.constEnd())
        return std::nullopt;
    // The result is built before the lock is released.
    return *it;
}

int SecretStoreFake::itemCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_items.size());
}

void SecretStoreFake::failFind(qint64 status)
{
    std::lock_guard lock(m_mutex);
    // One status is held, so a second call before the next find replaces the first.
    m_findFailure = status;
}

void SecretStoreFake::failStore(qint64 status)
{
    std::lock_guard lock(m_mutex);
    m_storeFailure = status;
}

void SecretStoreFake::failRemove(qint64 status)
{
    std::lock_guard lock(m_mutex);
    m_removeFailure = status;
}

} // namespace platform
