#pragma once

#include "ObjectID.h"

#include <QList>
#include <QVariantMap>

namespace platform {

// One record of a save: its ID and entity, and its values by property name (attribute values, ObjectIDs for
// to-one relationships, an invalid QVariant for nothing). Inserted records carry every value, updated records
// their changed values, deleted records none.
struct SaveChange
{
    ObjectID objectID;
    QVariantMap values;
};

struct SaveChangesRequest
{
    QList<SaveChange> insertedObjects;
    QList<SaveChange> updatedObjects;
    QList<SaveChange> deletedObjects;

    bool isEmpty() const { return insertedObjects.isEmpty() && updatedObjects.isEmpty() && deletedObjects.isEmpty(); }
};

} // namespace platform
