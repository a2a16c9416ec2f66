#pragma once

#include "vault/items/NVFileRecord.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

class NVItem;

// The stored file records of the items of one unhide request, read from the index for many of them in one read
// when the first of them asks, instead of one read each.
//
// Every restore reads its item's records before it writes anything, on the index's one connection, and that
// connection is taken, flushes and all, by the writes of the items of the same request that are finishing
// meanwhile: read one by one, each item waited for a write before it could start, and the items of a request
// restored in turn. Read ahead, they restore side by side and meet at the writes, which they then share.
//
// The items are given in the order they run; a read takes the asking item and the items after it not read yet,
// at most ItemsPerRead of them (a request of one-file items; a folder's records are read by its own restore, as
// they may be many). A read takes only the items of the asking item's vault (its index); the others read their own.
// Each item's records are handed out once. An item whose own context has unsaved changes is
// not answered from the read: its restore reads the records as its context sees them.
class NVRecordsReadAhead
{
public:
    static constexpr qsizetype ItemsPerRead = 256;

    struct Record
    {
        QString hiddenSubpath;
        NVFileRecord::SealedParts parts;
    };

    explicit NVRecordsReadAhead(const QList<std::shared_ptr<NVItem>> &items);

    // The records of `item` (any thread), read with those of the items after it when not read yet. Nothing when
    // `item` is not one of the items, was answered already, has unsaved changes in its context, or the read
    // failed: the caller then reads its own.
    std::optional<QList<Record>> take(const NVItem &item);

    // Reads the records of `item` and of the items after it when not read yet, handing out nothing: a later take()
    // of them answers at once.
    void prepare(const NVItem &item);

    // How many reads of the index the read-ahead made (tests).
    int readCount() const;

private:
    void readFrom(qsizetype first, const NVItem &asking);

    mutable std::mutex m_mutex;
    QList<std::weak_ptr<NVItem>> m_items;
    QHash<const NVItem *, qsizetype> m_positions;
    qsizetype m_readThrough = 0; // items before it were read (or skipped)
    QHash<const NVItem *, QList<Record>> m_read; // read and not taken yet
    int m_reads = 0;
};
