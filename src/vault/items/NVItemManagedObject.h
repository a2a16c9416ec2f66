#pragma once

#include "platform/objectstore/ManagedObject.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class NVFileRecord;
class NVCategoryManagedObject;

// The stored record of one item. Every attribute holds value-cryptor output (see NVItem for the plain forms).
// Use it inside its context's performBlock/performBlockAndWait.
class NVItemManagedObject : public platform::ManagedObject
{
public:
    static QString entityName() { return QStringLiteral("NVItemManagedObject"); }

    // A data attribute; null bytes when it holds nothing.
    QByteArray bytes(const QString &key) const { return value(key).toByteArray(); }
    // Sets a data attribute; null bytes clear it.
    bool setBytes(const QString &key, const QByteArray &bytes)
    {
        return setValue(key, bytes.isNull() ? QVariant() : QVariant(bytes));
    }

    std::shared_ptr<NVFileRecord> representedFileRecord() const;
    void setRepresentedFileRecord(const std::shared_ptr<NVFileRecord> &record);
    QList<std::shared_ptr<NVFileRecord>> childrenRecords() const;
    std::shared_ptr<NVCategoryManagedObject> category() const;
    // The stored group's ID without reading the group; null when the item has none.
    platform::ObjectID categoryID() const;
};
