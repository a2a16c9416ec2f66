#include "vault/crypto/NVRecordsReadAhead.h"

#include "foundation/logging/DDLog.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Predicate.h"
#include "vault/items/NVItem.h"

#include <algorithm>

NVRecordsReadAhead::NVRecordsReadAhead(const QList<std::shared_ptr<NVItem>> &items)
{
    m_items.reserve(items.size());
    for (const auto &item : items) {
        if (!item || m_positions.contains(item.get()))
            continue;
        m_positions.insert(item.get(), m_items.size());
        m_items << item;
    }
}

std::optional<QList<NVRecordsReadAhead::Record>> NVRecordsReadAhead::take(const NVItem &item)
{
    // Unsaved changes of the item's own context are not in the index: its records are read as that context sees
    // them, by the caller.
    const auto ctx = item.context();
    if (!ctx || ctx->hasChanges())
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto position = m_positions.constFind(&item);
    // Only the item given, alive: another one made since at the address of one gone is not it.
    if (position == m_positions.constEnd() || m_items[*position].lock().get() != &item)
        return std::nullopt;
    if (*position >= m_readThrough)
        readFrom(*position, item);
    const auto found = m_read.find(&item);
    if (found == m_read.end())
        return std::nullopt;
    QList<Record> records = std::move(*found);
    m_read.erase(found);
    return records;
}

void NVRecordsReadAhead::prepare(const NVItem &item)
{
    const auto ctx = item.context();
    if (!ctx || ctx->hasChanges())
        return;
    std::lock_guard lock(m_mutex);
    const auto position = m_positions.constFind(&item);
    if (position != m_positions.constEnd() && *position >= m_readThrough && m_items[*position].lock().get() == &item)
        readFrom(*position, item);
}

int NVRecordsReadAhead::readCount() const
{
    std::lock_guard lock(m_mutex);
    return m_reads;
}

void NVRecordsReadAhead::readFrom(qsizetype first, const NVItem &asking)
{
    // Items met before `first` and not read stay for their own reads: an item reads ahead of itself only.
    const qsizetype end = std::min(m_items.size(), first + ItemsPerRead);
    m_readThrough = end;
    const auto vault = asking.parentVault();
    QHash<platform::ObjectID, const NVItem *> owners;
    QVariantList ids;
    for (qsizetype i = first; i < end; ++i) {
        const auto item = m_items[i].lock();
        // Only the asking item's vault's index holds the records of the items read with it: an item of another
        // vault is left to read its own (its records are not in this index, and an empty list would say it has
        // none).
        if (!item || item->parentVault() != vault)
            continue;
        const platform::ObjectID id = item->managedObjectID();
        if (id.isNull())
            continue;
        owners.insert(id, item.get());
        ids << QVariant::fromValue(id);
    }
    const auto ctx = asking.context();
    if (ids.isEmpty() || !ctx)
        return;
    std::optional<platform::ObjectRows> rows;
    platform::Error error;
    ctx->performBlockAndWait([&] {
        platform::FetchRequest request(NVFileRecord::entityName());
        request.setPredicate(platform::Predicate::withFormat(QStringLiteral("parent IN %@"), { QVariant(ids) }));
        request.setPropertiesToFetch({ QStringLiteral("parent"), QStringLiteral("hiddenSubPath"),
            QStringLiteral("binaryAttributes"), QStringLiteral("finderInfo"), QStringLiteral("resourceFork"),
            QStringLiteral("extendedSecurityOptions") });
        rows = ctx->fetchRowValues(request, &error);
    });
    ++m_reads;
    if (!rows) {
        DDLogError("Records Read Ahead: Error reading the records of %lu items %@",
            static_cast<unsigned long>(ids.size()), error);
        return;
    }
    // Every item read has its list, empty when it has no records.
    for (const NVItem *owner : std::as_const(owners))
        m_read.insert(owner, {});
    for (qsizetype row = 0; row < rows->size(); ++row) {
        const auto owner = owners.constFind(rows->value(row, 0).value<platform::ObjectID>());
        if (owner == owners.constEnd())
            continue;
        m_read[*owner] << Record { rows->value(row, 1).toString(),
            { rows->value(row, 2).toByteArray(), rows->value(row, 3).toByteArray(), rows->value(row, 4).toByteArray(),
                rows->value(row, 5).toByteArray() } };
    }
}
