#pragma once

#include "platform/system/SecretStore.h"

#include <QByteArray>
#include <QMap>

#include <mutex>
#include <optional>

namespace platform {

// An in-memory secret store for tests, with scripted failures.
class SecretStoreFake final : public SecretStore
{
public:
    [[nodiscard]] Lookup find(const SecretItem &item, Error *error = nullptr) override;
    [[nodiscard]] bool store(const SecretItem &item, const QString &secret, Error *error = nullptr) override;
    [[nodiscard]] bool remove(const SecretItem &item, Error *error = nullptr) override;

    // The UTF-8 bytes held for the item; none when absent.
    std::optional<QByteArray> secret(const SecretItem &item) const;
    int itemCount() const;

    // The next call of that kind fails with `status` (0: succeeds again).
    void failFind(qint64 status);
    void failStore(qint64 status);
    void failRemove(qint64 status);

private:
    static QString keyOf(const SecretItem &item);
    [[nodiscard]] bool takeFailure(qint64 &scripted, Error *error);

    mutable std::mutex m_mutex;
    QMap<QString, QByteArray> m_items;
    qint64 m_findFailure = 0;
    qint64 m_storeFailure = 0;
    qint64 m_removeFailure = 0;
};

} // namespace platform
