#pragma once

#include <QList>
#include <QMimeData>
#include <QString>

#include <memory>

class NVItem;
class NVNote;
class NVVault;

// The data of a drag of item-table rows ("NivelloLocalDropFilePaths") or notes-list rows ("NivelloLocalDropNotes")
// inside the depot window. The rows travel as references into this process's vaults, in row order, inside this
// object; another application that reads the drag finds the type with nothing in it, never a name or a path. Drop
// targets read rows only from this object itself: anything else naming these types (another application's data,
// or a copy of ours) is refused.
class LocalDragData : public QMimeData
{
    Q_OBJECT

public:
    static constexpr char kItemsType[] = "NivelloLocalDropFilePaths";
    static constexpr char kNotesType[] = "NivelloLocalDropNotes";

    // A dragged item with the vault that held it when the drag started.
    struct ItemEntry
    {
        std::weak_ptr<NVItem> item;
        std::weak_ptr<NVVault> vault;
    };

    static LocalDragData *withItems(const QList<std::shared_ptr<NVItem>> &items);
    static LocalDragData *withNotes(const QList<std::shared_ptr<NVNote>> &notes);
    // The drag data behind `data` when this process made it; null for anything else.
    static const LocalDragData *fromMimeData(const QMimeData *data);

    bool carriesItems() const { return m_carriesItems; }
    bool carriesNotes() const { return !m_carriesItems; }
    const QList<ItemEntry> &items() const { return m_items; }
    const QList<std::weak_ptr<NVNote>> &notes() const { return m_notes; }

private:
    explicit LocalDragData(bool carriesItems);

    const bool m_carriesItems;
    QList<ItemEntry> m_items;
    QList<std::weak_ptr<NVNote>> m_notes;
};
