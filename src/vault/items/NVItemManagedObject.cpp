/*
 * Reads and sets the item record's relations by name, casting each related object to its expected
 * class; a missing object or one of another class comes back as null.
 */
#include "NVItemManagedObject.h"

#include "NVFileRecord.h"
#include "vault/groups/NVCategoryManagedObject.h"

std::shared_ptr<NVFileRecord> NVItemManagedObject::representedFileRecord() const
{
    return std::dynamic_pointer_cast<NVFileRecord>(relatedObject(QStringLiteral("representedFileRecord")));
}

void NVItemManagedObject::setRepresentedFileRecord(const std::shared_ptr<NVFileRecord> &record)
{
    setRelatedObject(QStringLiteral("representedFileRecord"), record);
}

QList<std::shared_ptr<NVFileRecord>> NVItemManagedObject::childrenRecords() const
{
    QList<std::shared_ptr<NVFileRecord>> records;
    for (const auto &object : relatedObjects(QStringLiteral("childrenRecords"))) {
        // Objects that fail the cast are left out, so the list holds no nulls.
        if (auto record = std::dynamic_pointer_cast<NVFileRecord>(object))
            records << record;
    }
    return records;
}

std::shared_ptr<NVCategoryManagedObject> NVItemManagedObject::category() const
{
    return std::dynamic_pointer_cast<NVCategoryManagedObject>(relatedObject(QStringLiteral("category")));
}

platform::ObjectID NVItemManagedObject::categoryID() const
{
    // A value that holds no ID converts to a default-constructed one.
    return value(QStringLiteral("category")).value<platform::ObjectID>();
}
