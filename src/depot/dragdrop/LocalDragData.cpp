#include "LocalDragData.h"

#include "notes/NVNote.h"
#include "vault/items/NVItem.h"

LocalDragData::LocalDragData(bool carriesItems)
    : m_carriesItems(carriesItems)
{
    // The type alone, with nothing in it: the rows stay in this object.
    setData(QString::fromLatin1(carriesItems ? kItemsType : kNotesType), QByteArray());
}

LocalDragData *LocalDragData::withItems(const QList<std::shared_ptr<NVItem>> &items)
{
    auto *data = new LocalDragData(true);
    for (const auto &item : items) {
        if (item)
            data->m_items.append({ item, item->parentVault() });
    }
    return data;
}

LocalDragData *LocalDragData::withNotes(const QList<std::shared_ptr<NVNote>> &notes)
{
    auto *data = new LocalDragData(false);
    for (const auto &note : notes) {
        if (note)
            data->m_notes.append(note);
    }
    return data;
}

const LocalDragData *LocalDragData::fromMimeData(const QMimeData *data)
{
    // Only the object this process made carries rows; whatever arrives from elsewhere is another object, however
    // it names its types.
    return qobject_cast<const LocalDragData *>(data);
}
