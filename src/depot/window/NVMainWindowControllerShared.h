// What the depot window controller's files share: the user-defaults keys, localized texts and the stored
// selections of the tables. Internal to src/depot.
#pragma once

#include "depot/items/NVContentArrayController.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "foundation/KTLocalizationHelper.h"
#include "platform/core/Format.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "vault/archive/KeyedArchive.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTableView>

#include <algorithm>
#include <limits>
#include <memory>

namespace nvdepotwindow {

inline const QString kSelectedVaultIndex = QStringLiteral("SelectedVaultIndex");
inline const QString kSelectedCatIndex = QStringLiteral("SelectedCatIndex");
inline const QString kLastSavedFilesIndexes = QStringLiteral("LastSavedFilesIndexes");
inline const QString kLastSavedNotesIndexes = QStringLiteral("LastSavedNotesIndexes");
inline const QString kNotesListWidth = QStringLiteral("NotesListWidth");
inline const QString kDepotWindowBounds = QStringLiteral("DepotWindowBounds");
inline const QString kGateWindowCenterPosition = QStringLiteral("GateWindowCenterPosition");
inline constexpr qint64 kNotFound = std::numeric_limits<qint64>::max(); // what "no selected row" stores

inline platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Keys are read as Latin-1, so a key with characters outside that set would not match its entry in
// the table.
inline QString localized(const char *key)
{
    return platform::localizedString(QString::fromLatin1(key));
}

// A localized format with one `%@`, filled once.
inline QString localizedFormat(const char *key, const QString &argument)
{
    // The UTF-8 bytes are a temporary that lives until the end of this statement, so the pointer
    // must not be kept for later.
    return platform::format(localized(key).toUtf8().constData(), argument);
}

// False for an invalid index, whose model is null, and for an index of any model that is not the
// source list's own, such as a proxy.
inline bool isNewGroupRow(const QModelIndex &index)
{
    const auto *model = qobject_cast<const NVSourceListModel *>(index.model());
    return model && std::dynamic_pointer_cast<NVNewCategoryReflector>(model->nodeForIndex(index)) != nullptr;
}

// The selected rows of a table as a keyed archive of an index set (the row numbers in ascending order).
inline QByteArray archiveOfRows(const QList<int> &rows)
{
    QVariantList indexes;
    // Rows are written in the order given; the ascending order comes from selectedRowsOf(), which
    // sorts them.
    for (int row : rows)
        indexes << qlonglong(row);
    KeyedArchive::Object set { QStringLiteral("NSIndexSet"), { { QStringLiteral("NSIndexes"), indexes } } };
    // A failed encoding gives empty bytes instead of an error.
    return KeyedArchive::encode(QVariant::fromValue(set)).value_or(QByteArray());
}

// Data that cannot be decoded, or that holds another class, gives an empty list, just as a stored
// empty selection does. The numbers are not checked against a table here; selectRowsAlone() drops
// those that no longer fit.
inline QList<int> rowsOfArchive(const QByteArray &data)
{
    QList<int> rows;
    const auto decoded = KeyedArchive::decode(data);
    if (!decoded || !decoded->canConvert<KeyedArchive::Object>())
        return rows;
    const auto set = decoded->value<KeyedArchive::Object>();
    if (set.className != QLatin1String("NSIndexSet"))
        return rows;
    for (const QVariant &index : set.fields.value(QStringLiteral("NSIndexes")).toList())
        rows << index.toInt();
    return rows;
}

inline QList<int> selectedRowsOf(const QTableView *table)
{
    QList<int> rows;
    // A table without a model has no selection model yet and counts as having nothing selected.
    if (!table->selectionModel())
        return rows;
    for (const QModelIndex &index : table->selectionModel()->selectedRows())
        rows << index.row();
    // Qt returns the selected rows in no promised order.
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Replaces the whole selection in one call. In a table of five rows, { 1, 7 } selects row 1 alone,
// and an empty list clears the selection.
inline void selectRowsAlone(QTableView *table, const QList<int> &rows)
{
    QItemSelectionModel *selection = table->selectionModel();
    if (!selection || !table->model())
        return;
    QItemSelection wanted;
    for (int row : rows) {
        if (row >= 0 && row < table->model()->rowCount())
            wanted.select(table->model()->index(row, 0), table->model()->index(row, 0));
    }
    // The ranges cover column 0 only; the Rows flag widens them to full rows.
    selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

inline QString smartForm(const char *word, qsizetype count)
{
    return KTLocalizationHelper::sharedInstance().smartFormFromString(QString::fromLatin1(word), quint64(count));
}

// Rows whose object is missing or of another type are skipped, so the result can be shorter than
// `rows` and its positions need not match them.
template <typename T>
QList<std::shared_ptr<T>> objectsOfRows(const NVContentArrayController *model, const QList<int> &rows)
{
    QList<std::shared_ptr<T>> objects;
    if (!model)
        return objects;
    for (int row : rows) {
        if (auto object = std::dynamic_pointer_cast<T>(model->objectAt(row)))
            objects << object;
    }
    return objects;
}

// The menu items of the menu that holds `item`.
inline QList<QAction *> siblingsOf(const QAction *item)
{
    // An action can be attached to several objects; the first menu among them wins, and the list
    // returned includes `item` itself.
    for (QObject *object : item->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(object))
            return menu->actions();
    }
    return {};
}

inline QAction *siblingWithTag(const QAction *item, int tag)
{
    for (QAction *sibling : siblingsOf(item)) {
        // An action without the property reads as 0, so a search for tag 0 also matches untagged
        // actions, separators included.
        if (sibling->property("tag").toInt() == tag)
            return sibling;
    }
    return nullptr;
}

} // namespace nvdepotwindow
