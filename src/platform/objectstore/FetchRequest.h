#pragma once

#include "ObjectID.h"
#include "Predicate.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace platform {

struct SortDescriptor
{
    QString key; // an attribute, a to-one relationship, or a dotted path through to-one relationships
    bool ascending = true;
};

// What to fetch: records of one entity (and, unless switched off, of its sub-entities), optionally filtered,
// sorted and limited. Without sort descriptors the order is the store's.
class FetchRequest
{
public:
    enum class ResultType { ManagedObjects = 0, ObjectIDs = 1, Count = 4 };

    explicit FetchRequest(const QString &entityName)
        : m_entityName(entityName)
    { }
    static FetchRequest fetchRequestWithEntityName(const QString &entityName) { return FetchRequest(entityName); }

    const QString &entityName() const { return m_entityName; }

    const Predicate::Pointer &predicate() const { return m_predicate; }
    void setPredicate(const Predicate::Pointer &predicate) { m_predicate = predicate; }

    const QList<SortDescriptor> &sortDescriptors() const { return m_sortDescriptors; }
    void setSortDescriptors(const QList<SortDescriptor> &descriptors) { m_sortDescriptors = descriptors; }

    // 0: no limit.
    int fetchLimit() const { return m_fetchLimit; }
    void setFetchLimit(int limit) { m_fetchLimit = limit; }

    bool returnsDistinctResults() const { return m_distinct; }
    void setReturnsDistinctResults(bool distinct) { m_distinct = distinct; }

    bool includesSubentities() const { return m_includesSubentities; }
    void setIncludesSubentities(bool include) { m_includesSubentities = include; }

    ResultType resultType() const { return m_resultType; }
    void setResultType(ResultType type) { m_resultType = type; }

    // The values a snapshot fetch answers (attribute and to-one relationship names); empty: every value.
    const QStringList &propertiesToFetch() const { return m_propertiesToFetch; }
    void setPropertiesToFetch(const QStringList &names) { m_propertiesToFetch = names; }

private:
    QString m_entityName;
    Predicate::Pointer m_predicate;
    QList<SortDescriptor> m_sortDescriptors;
    int m_fetchLimit = 0;
    bool m_distinct = false;
    bool m_includesSubentities = true;
    ResultType m_resultType = ResultType::ManagedObjects;
    QStringList m_propertiesToFetch;
};

// A record's values as a context sees them, read without making an object for it.
struct ObjectSnapshot
{
    ObjectID objectID;
    QVariantMap values; // attributes and to-one relationship IDs by name
};

// Records' values read by position, for bulk reads that want neither a map nor an object per record: the value of
// the request's propertiesToFetch()[column] for record `row` is value(row, column), invalid when absent. A name may
// be a dotted path through to-one relationships; a record whose path leads to no record has no value there.
struct ObjectRows
{
    QList<ObjectID> objectIDs;
    qsizetype width = 0; // the number of properties named
    // Row after row. A QList grows by moving its values' bytes (QVariant is relocatable), where a vector would
    // move-construct each one again: a read of many rows does not know their number beforehand.
    QList<QVariant> values;

    qsizetype size() const { return objectIDs.size(); }
    const QVariant &value(qsizetype row, qsizetype column) const { return values[row * width + column]; }
    QVariant &value(qsizetype row, qsizetype column) { return values[row * width + column]; }
};

} // namespace platform
