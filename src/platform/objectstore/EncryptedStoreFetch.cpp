// Fetching in EncryptedStore: a fetch request becomes one SELECT with joins over dotted key paths, a WHERE clause
// from the predicate, an ORDER BY from the sort descriptors and a LIMIT.
#include "EncryptedStore.h"

#include "ObjectStoreError.h"
#include "SqlValue.h"
#include "platform/core/Console.h"

#include <QSet>

#include <algorithm>

using namespace platform;

namespace {

// Joins, predicates, sort keys and reads by position all report their refusals through this one
// code, so it also covers key paths that come from no predicate.
Error unsupported(const QString &text)
{
    return Error::make(ObjectStoreErrorCode::UnsupportedPredicate, text);
}

// Makes a table or column name an SQL identifier, so that a model name that happens to be an SQL
// keyword still parses.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The four text-matching operators share LIKE, and what tells them apart is the pattern bound for
// them, made by Predicate::likePattern(). The null answer for a value outside the cases is what
// recursiveWhereClause() turns into an error.
const char *sqlOperator(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::LessThan:
        return "<";
    case Predicate::Operator::LessThanOrEqualTo:
        return "<=";
    case Predicate::Operator::GreaterThan:
        return ">";
    case Predicate::Operator::GreaterThanOrEqualTo:
        return ">=";
    case Predicate::Operator::EqualTo:
        return "=";
    case Predicate::Operator::NotEqualTo:
        return "!=";
    case Predicate::Operator::Matches:
        return "REGEXP";
    case Predicate::Operator::Like:
    case Predicate::Operator::BeginsWith:
    case Predicate::Operator::EndsWith:
    case Predicate::Operator::Contains:
        return "LIKE";
    case Predicate::Operator::In:
        return "IN";
    }
    return nullptr;
}

// Must name the same operators that sqlOperator() maps to LIKE: they get a pattern instead of the
// plain text, an ESCAPE clause, and no UPPER() folding.
bool isLike(Predicate::Operator op)
{
    return op == Predicate::Operator::Like || op == Predicate::Operator::BeginsWith
        || op == Predicate::Operator::EndsWith || op == Predicate::Operator::Contains;
}

// Only these two types are spread over several parameter marks; a constant of another type is
// bound as one value.
bool isList(const QVariant &value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

} // namespace

// Gives the alias of a joined table from the path that leads to it, so ["a", "b"] becomes [a.b].
// The brackets let the dots stand inside one identifier. joinClause() declares these aliases and
// keyPathOperand() refers to them, so both must keep building them here.
QString EncryptedStore::joinedTableNameForComponents(const QStringList &components)
{
    return QLatin1Char('[') + components.join(QLatin1Char('.')) + QLatin1Char(']');
}

// The entity and its quoted table come first because the three clauses resolve their key paths
// against them. The first clause that fails stops the chain with its error set, and the caller
// must then not use the partly filled `sql`.
bool EncryptedStore::buildFetch(const FetchRequest &request, FetchSQL &sql, Error *error)
{
    sql.entity = m_model->entity(request.entityName());
    if (!sql.entity) {
        setError(error,
            Error::make(ObjectStoreErrorCode::InvalidObject,
                QStringLiteral("The model has no entity named %1.").arg(request.entityName())));
        return false;
    }
    sql.table = quoted(tableNameForEntity(sql.entity));
    // Set before the WHERE clause is built, as an ANY comparison there may still turn it on;
    // callers read it after buildFetch() returns.
    sql.distinct = request.returnsDistinctResults();
    return joinClause(request, sql, error) && whereClause(request, sql, error) && orderClause(request, sql, error);
}

// Collects the dotted paths of the sort descriptors and the predicate and turns their relationship
// steps into joins. These are inner joins, so a record whose path leads to no row drops out of the
// answer, also when the path only serves for sorting.
bool EncryptedStore::joinClause(const FetchRequest &request, FetchSQL &sql, Error *error)
{
    QStringList keys;
    for (const SortDescriptor &sd : request.sortDescriptors()) {
        if (sd.key.contains(QLatin1Char('.')))
            keys << sd.key;
    }
    if (request.predicate()) {
        for (const QString &path : request.predicate()->keyPaths()) {
            if (path.contains(QLatin1Char('.')))
                keys << path;
        }
    }
    QStringList statements;
    QSet<QString> made;
    for (const QString &key : keys) {
        const QStringList components = key.split(QLatin1Char('.'));
        QString current = sql.table;
        const EntityDescription *entity = sql.entity;
        // The last component is the property itself and needs no join: "a.b.name" joins [a] and
        // then [a.b], while its column is left to keyPathOperand().
        for (int i = 0; i + 1 < components.size(); ++i) {
            const RelationshipDescription *r = entity->relationship(components[i]);
            if (!r) {
                setError(error, unsupported(QStringLiteral("The key path %1 does not follow relationships.").arg(key)));
                return false;
            }
            const QString alias = joinedTableNameForComponents(components.mid(0, i + 1));
            // A to-many step has no column on this side, so the related rows are found by the
            // inverse's foreign key pointing back at the current row; one record can then appear
            // once for each related row. A to-one step follows its own foreign key to the other
            // table's ID.
            const QString link = r->isToMany()
                ? QStringLiteral("%1.ID = %2.%3")
                      .arg(current, alias, quoted(r->inverseRelationship()->foreignKeyColumn()))
                : QStringLiteral("%1.%2 = %3.ID").arg(current, quoted(r->foreignKeyColumn()), alias);
            const QString statement = QStringLiteral("JOIN %1 AS %2 ON %3")
                                          .arg(quoted(tableNameForEntity(r->destinationEntity())), alias, link);
            // Paths with a common start produce the same join text, as "a.name" and "a.size" both
            // do for [a], and declaring an alias twice would make its columns ambiguous. The set
            // only tests for repeats; the list keeps the order, since a join refers to the alias
            // made before it.
            if (!made.contains(statement)) {
                made.insert(statement);
                statements << statement;
            }
            current = alias;
            entity = r->destinationEntity();
        }
    }
    // The leading space lets the callers append the joins straight after the table name, and an
    // empty string leaves the statement as it is.
    sql.joins = statements.isEmpty() ? QString() : QLatin1Char(' ') + statements.join(QLatin1Char(' '));
    return true;
}

// Resolves a key path to the column that a comparison or sort uses: "name" gives the fetched
// table's "name", and "a.b.name" gives [a.b]."name". It makes no join itself, so a dotted path
// must also have been seen by joinClause().
bool EncryptedStore::keyPathOperand(const QString &keyPath, const FetchSQL &sql, QString &operand, Error *error)
{
    const QStringList components = keyPath.split(QLatin1Char('.'));
    const EntityDescription *entity = sql.entity;
    for (int i = 0; i + 1 < components.size(); ++i) {
        const RelationshipDescription *r = entity ? entity->relationship(components[i]) : nullptr;
        if (!r) {
            setError(error, unsupported(QStringLiteral("The key path %1 does not follow relationships.").arg(keyPath)));
            return false;
        }
        entity = r->destinationEntity();
    }
    // Columns are always qualified, so a join can never make a name ambiguous.
    const QString table
        = components.size() > 1 ? joinedTableNameForComponents(components.mid(0, components.size() - 1)) : sql.table;
    const PropertyDescription *p = entity->property(components.last());
    if (!p) {
        setError(error, unsupported(QStringLiteral("%1 has no property %2.").arg(entity->name(), components.last())));
        return false;
    }
    // A to-one relationship is compared through its foreign-key column, which holds the related
    // row's number. A to-many relationship has no column in this table, so it can be a step of a
    // path but not its end.
    if (p->isRelationship()) {
        const auto *r = static_cast<const RelationshipDescription *>(p);
        if (r->isToMany()) {
            setError(
                error, unsupported(QStringLiteral("The to-many relationship %1 cannot be compared.").arg(keyPath)));
            return false;
        }
        operand = table + QLatin1Char('.') + quoted(r->foreignKeyColumn());
    } else {
        operand = table + QLatin1Char('.') + quoted(p->name());
    }
    return true;
}

// Puts the entity condition in front of the predicate's text. The type numbers are written into
// the SQL rather than bound, so the predicate's bindings keep their positions from the first
// parameter on.
bool EncryptedStore::whereClause(const FetchRequest &request, FetchSQL &sql, Error *error)
{
    WhereClause where;
    if (request.predicate() && !recursiveWhereClause(*request.predicate(), sql, where, error))
        return false;
    const EntityDescription *entity = sql.entity;
    QString entityCondition;
    const auto numbers = [](const QList<quint32> &list) {
        QStringList parts;
        for (quint32 n : list)
            parts << QString::number(n);
        return parts.join(QStringLiteral(", "));
    };
    // A sub-entity shares its root's table, so its fetch needs a type condition. A root without
    // sub-entities has the table to itself, and a root fetched with its sub-entities wants all the
    // rows, so neither gets a condition.
    if (entity->superEntity()) {
        if (!entity->subEntities().isEmpty() && request.includesSubentities())
            entityCondition
                = QStringLiteral("%1.\"_entityType\" IN (%2)").arg(sql.table, numbers(entity->entityTypeNumbers()));
        else
            entityCondition = QStringLiteral("%1.\"_entityType\" = %2").arg(sql.table).arg(entity->entityTypeNumber());
    } else if (!entity->subEntities().isEmpty() && !request.includesSubentities()) {
        // Rows without a type number count as the root's own, the same reading that the fetch
        // loops give a NULL there; testing for equality alone would lose them.
        entityCondition = QStringLiteral("(%1.\"_entityType\" IS NULL OR %1.\"_entityType\" = %2)")
                              .arg(sql.table)
                              .arg(entity->entityTypeNumber());
    }
    // The AND can be put in front without regrouping, because recursiveWhereClause() wraps its
    // AND, OR and NOT results in parentheses; a bare "x OR y" would otherwise escape the entity
    // condition.
    if (!entityCondition.isEmpty())
        where.query = where.query.isEmpty() ? entityCondition : entityCondition + QStringLiteral(" AND ") + where.query;
    if (!where.query.isEmpty())
        where.query = QStringLiteral(" WHERE ") + where.query;
    sql.where = where;
    return true;
}

// Translates the predicate tree depth first, collecting text and bindings in the same
// left-to-right order, since parameters are matched by position alone. For NOT (a = 1 AND b IN {2,
// 3}) on table "t" the text is (NOT ("t"."a" = ? AND "t"."b" IN (?, ?))) and the bindings are 1,
// 2, 3.
bool EncryptedStore::recursiveWhereClause(const Predicate &predicate, FetchSQL &sql, WhereClause &out, Error *error)
{
    switch (predicate.type()) {
    case Predicate::Type::And:
    case Predicate::Type::Or: {
        QStringList conditions;
        for (const Predicate::Pointer &sub : predicate.subpredicates()) {
            WhereClause w;
            if (!recursiveWhereClause(*sub, sql, w, error))
                return false;
            conditions << w.query;
            // Appended in the order of the conditions; a different order would bind values to the
            // wrong marks.
            out.bindings += w.bindings;
        }
        const bool isAnd = predicate.type() == Predicate::Type::And;
        // An empty AND holds for every record and an empty OR for none, written as the constants 1
        // and 0 so that the surrounding SQL stays valid.
        if (conditions.isEmpty())
            out.query = isAnd ? QStringLiteral("1") : QStringLiteral("0");
        else
            out.query = QLatin1Char('(') + conditions.join(isAnd ? QStringLiteral(" AND ") : QStringLiteral(" OR "))
                + QLatin1Char(')');
        return true;
    }
    case Predicate::Type::Not: {
        if (predicate.subpredicates().size() != 1) {
            setError(error, unsupported(QStringLiteral("NOT takes exactly one predicate.")));
            return false;
        }
        WhereClause w;
        if (!recursiveWhereClause(*predicate.subpredicates().first(), sql, w, error))
            return false;
        out.query = QStringLiteral("(NOT %1)").arg(w.query);
        out.bindings = w.bindings;
        return true;
    }
    case Predicate::Type::Comparison:
        break;
    }

    // An ANY path goes through a to-many join, which returns a record once per matching related
    // row; DISTINCT folds these into one. The flag belongs to the whole SELECT, even when the
    // comparison sits deep inside the tree.
    if (predicate.modifier() == Predicate::Modifier::Any)
        sql.distinct = true;
    const Predicate::Operator op = predicate.comparisonOperator();
    const char *sqlOp = sqlOperator(op);
    if (!sqlOp) {
        setError(error, unsupported(QStringLiteral("Unsupported operator in %1.").arg(predicate.predicateFormat())));
        return false;
    }

    // One side as SQL: a qualified column, the row ID, or parameter marks with their bindings.
    const auto operand = [&](const Expression &e, QString &text, QVariantList &bindings) -> bool {
        switch (e.type()) {
        case Expression::Type::KeyPath:
            return keyPathOperand(e.keyPath(), sql, text, error);
        case Expression::Type::EvaluatedObject:
            // The row number stands for the record itself, which lets a predicate select records
            // by their IDs.
            text = sql.table + QStringLiteral(".ID");
            return true;
        case Expression::Type::Constant: {
            const QVariant &value = e.constantValue();
            // A list yields several marks in parentheses, a form that the other operators cannot
            // take as an operand.
            if (isList(value)) {
                if (op != Predicate::Operator::In) {
                    setError(error, unsupported(QStringLiteral("A list is compared with IN only.")));
                    return false;
                }
                const QVariantList elements = value.metaType().id() == QMetaType::QStringList
                    ? [&] {
                          QVariantList l;
                          for (const QString &s : value.toStringList())
                              l << s;
                          return l;
                      }()
                    : value.toList();
                QStringList marks;
                for (const QVariant &element : elements) {
                    const QVariant form = SqlValue::storageForm(element);
                    // An element without a storage form is refused only when it really holds
                    // something. A null element passes and is later bound as NULL by
                    // bindWhereClause().
                    if (!form.isValid() && element.isValid() && !element.isNull()) {
                        setError(error,
                            unsupported(
                                QStringLiteral("A value of %1 cannot be compared.").arg(predicate.predicateFormat())));
                        return false;
                    }
                    marks << QStringLiteral("?");
                    bindings << form;
                }
                // Three elements give (?, ?, ?). An empty list gives (), which SQLite accepts
                // after IN and which matches no row.
                text = QLatin1Char('(') + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
                return true;
            }
            // Under a LIKE operator the text is bound as a pattern made for that operator. The
            // pattern goes through a parameter too, so quotes in the text cannot end the SQL
            // string.
            if (value.metaType().id() == QMetaType::QString && isLike(op)) {
                bindings << Predicate::likePattern(op, value.toString());
                text = QStringLiteral("?");
                return true;
            }
            const QVariant form = SqlValue::storageForm(value);
            if (!form.isValid() && value.isValid() && !value.isNull()) {
                setError(error,
                    unsupported(QStringLiteral("A value of %1 cannot be compared.").arg(predicate.predicateFormat())));
                return false;
            }
            bindings << form;
            // IN needs a parenthesised right side even for a single value: "x IN (?)" parses where
            // "x IN ?" does not.
            text = op == Predicate::Operator::In ? QStringLiteral("(?)") : QStringLiteral("?");
            return true;
        }
        }
        return false;
    };

    QString left, right;
    QVariantList leftBindings, rightBindings;
    if (!operand(predicate.left(), left, leftBindings))
        return false;

    // Comparing with nil tests for NULL: "= NULL" would match nothing.
    const Expression &r = predicate.right();
    const bool rightIsNil
        = r.type() == Expression::Type::Constant && (!r.constantValue().isValid() || r.constantValue().isNull());
    // Only equality and inequality have a NULL test. With another operator nil is bound as NULL,
    // and such a comparison is true for no row.
    if (rightIsNil && (op == Predicate::Operator::EqualTo || op == Predicate::Operator::NotEqualTo)) {
        out.query
            = left + (op == Predicate::Operator::EqualTo ? QStringLiteral(" IS NULL") : QStringLiteral(" IS NOT NULL"));
        // The left side may itself be a constant with a mark of its own, so its bindings must go
        // along even though the right side has none.
        out.bindings = leftBindings;
        return true;
    }
    if (!operand(r, right, rightBindings))
        return false;

    // A case-insensitive comparison folds both sides; LIKE ignores ASCII case and REGEXP is case-insensitive.
    if ((predicate.options() & Predicate::CaseInsensitive) && !isLike(op) && op != Predicate::Operator::Matches
        && op != Predicate::Operator::In) {
        // Turns "t"."name" = ? into UPPER("t"."name") = UPPER(?). The operands are wrapped after
        // they are built, so the marks and their bindings stay as they were. An index on the plain
        // column does not serve such a comparison.
        left = QStringLiteral("UPPER(%1)").arg(left);
        right = QStringLiteral("UPPER(%1)").arg(right);
    }
    out.query = left + QLatin1Char(' ') + QLatin1String(sqlOp) + QLatin1Char(' ') + right;
    // The C++ literal holds a single backslash for SQLite, which makes the pattern character after
    // it literal, so that a percent sign or an underscore can be matched as itself.
    if (isLike(op))
        out.query += QStringLiteral(" ESCAPE '\\'");
    // Left before right, as the two sides stand in the text.
    out.bindings = leftBindings + rightBindings;
    return true;
}

// Sorting by "a.name" descending gives ORDER BY [a]."name" DESC, "t".ID. Dotted keys rely on the
// joins that joinClause() made for the same descriptors, and a to-one relationship sorts by the
// row number of its related record.
bool EncryptedStore::orderClause(const FetchRequest &request, FetchSQL &sql, Error *error)
{
    QStringList entries;
    for (const SortDescriptor &sd : request.sortDescriptors()) {
        QString column;
        if (!keyPathOperand(sd.key, sql, column, error))
            return false;
        entries << column + (sd.ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
    }
    // Records that sort alike, and all records without sort descriptors, come in the order they were made. Named,
    // since SQLite may otherwise walk an index (a foreign-key column's, say) and answer in that index's order.
    entries << sql.table + QStringLiteral(".ID");
    // As the row number is unique the order is total, so a limited fetch of unchanged data answers
    // the same records each time.
    sql.order = QStringLiteral(" ORDER BY ") + entries.join(QStringLiteral(", "));
    return true;
}

// Binds the values to the marks in order, and SQLite counts parameters from 1. The cases are the
// types that SqlValue::storageForm() results and LIKE patterns are expected in; a value of another
// type, an invalid one included, becomes NULL, so a new storage type needs a case here.
void EncryptedStore::bindWhereClause(const WhereClause &where, sqlite::Statement &statement)
{
    for (int i = 0; i < where.bindings.size(); ++i) {
        const QVariant &value = where.bindings[i];
        const int index = i + 1;
        switch (value.metaType().id()) {
        case QMetaType::LongLong:
            statement.bindInt64(index, value.toLongLong());
            break;
        case QMetaType::Double:
            statement.bindDouble(index, value.toDouble());
            break;
        case QMetaType::QString:
            statement.bindText(index, value.toString());
            break;
        case QMetaType::QByteArray:
            statement.bindBlob(index, value.toByteArray());
            break;
        default:
            statement.bindNull(index);
            break;
        }
    }
}

// Keeps one statement and compares its whole text. Two requests that differ only in bound values
// share it, whereas another LIMIT or another number of IN elements prepares a new one. Equal text
// also means equal marks, so bindWhereClause() replaces every binding of the run before.
sqlite::Statement &EncryptedStore::KeptStatement::prepare(const sqlite::Database &database, const QString &sql)
{
    if (!statement || text != sql) {
        statement = std::make_unique<sqlite::Statement>(database, sql);
        text = sql;
    } else if (database.trace()) {
        consoleLog("SQL DEBUG: %@", sql); // a new statement writes its text when made
    }
    return *statement;
}

// Runs the request as one SELECT and answers the IDs; `values`, when given, receives one map per
// ID at the same index. Result column 0 is the row number, column 1 the type number when the root
// has sub-entities, and the stored values follow. After a failure `values` may hold rows already
// read, so callers must ignore it. The caller holds m_mutex.
std::optional<QList<ObjectID>> EncryptedStore::fetchRows(
    const FetchRequest &request, QList<QVariantMap> *values, Error *error)
{
    FetchSQL sql;
    if (!buildFetch(request, sql, error))
        return std::nullopt;
    // Whether rows carry a type depends on the root, because the table is the root's even when the
    // fetch names a sub-entity.
    const EntityDescription *root = sql.entity->rootEntity();
    const bool typed = !root->subEntities().isEmpty();

    // With values, the same statement also reads every stored column of the table.
    QStringList columns;
    QHash<QString, int> columnIndex;
    const QStringList &wanted = request.propertiesToFetch();
    const auto isWanted
        = [&wanted](const PropertyDescription *p) { return wanted.isEmpty() || wanted.contains(p->name()); };
    if (values) {
        const int first = typed ? 2 : 1;
        // Walks the whole entity tree from the root, since a row may be of an entity deeper than
        // the fetched one and needs that entity's columns too. With attributes a and b on the root
        // and c on a sub-entity, the positions are a = 2, b = 3 and c = 4.
        const auto gather = [&](const auto &self, const EntityDescription *e) -> void {
            for (const PropertyDescription *p : storedProperties(e)) {
                if (!isWanted(p))
                    continue;
                const QString column = p->isRelationship()
                    ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                    : p->name();
                // Inherited properties turn up again at the sub-entities; their column is selected
                // once and shared.
                if (columnIndex.contains(column))
                    continue;
                columnIndex.insert(column, first + static_cast<int>(columns.size()));
                columns << sql.table + QLatin1Char('.') + quoted(column);
            }
            for (const EntityDescription *sub : e->subEntities())
                self(self, sub);
        };
        gather(gather, root);
    }
    const QString extra = (typed ? QStringLiteral(", %1.\"_entityType\"").arg(sql.table) : QString())
        + (columns.isEmpty() ? QString() : QStringLiteral(", ") + columns.join(QStringLiteral(", ")));
    const QString limit = request.fetchLimit() > 0 ? QStringLiteral(" LIMIT %1").arg(request.fetchLimit()) : QString();
    // The strings are filled in by one arg() call, which replaces the markers in a single pass;
    // chained calls would also replace a "%1" that came in with an inserted text.
    const QString text = QStringLiteral("SELECT %1%2.ID%3 FROM %2%4%5%6%7;")
                             .arg(sql.distinct ? QStringLiteral("DISTINCT ") : QString(), sql.table, extra, sql.joins,
                                 sql.where.query, sql.order, limit);
    sqlite::Statement &st = m_fetchStatement.prepare(m_database, text);
    bindWhereClause(sql.where, st);
    QList<ObjectID> ids;
    if (request.fetchLimit() > 0) {
        ids.reserve(request.fetchLimit());
        if (values)
            values->reserve(request.fetchLimit());
    }
    // Column positions per concrete entity, worked out once.
    QHash<const EntityDescription *, QList<QPair<const PropertyDescription *, int>>> layouts;
    // step() ends the loop both after the last row and on an error; which of the two it was shows
    // only in the answer of reset() below.
    while (st.step()) {
        const EntityDescription *entity = sql.entity;
        if (typed) {
            entity = root;
            // A row without a type, or with a number the model does not know, is answered as the
            // root entity.
            if (st.columnType(1) != SQLITE_NULL) {
                if (const auto *concrete = m_model->entityForTypeNumber(static_cast<quint32>(st.columnInt64(1))))
                    entity = concrete;
            }
        }
        ids << newObjectIDForEntity(entity, static_cast<quint64>(st.columnInt64(0)));
        if (!values)
            continue;
        auto layout = layouts.find(entity);
        // A layout lists the properties of one concrete entity with their result columns, so mixed
        // rows read only what belongs to their own entity.
        if (layout == layouts.end()) {
            QList<QPair<const PropertyDescription *, int>> positions;
            for (const PropertyDescription *p : storedProperties(entity)) {
                if (!isWanted(p))
                    continue;
                const QString column = p->isRelationship()
                    ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                    : p->name();
                // The lookup finds its column because the gathering above visited the root and its
                // sub-entities with the same isWanted() test. If the two ever differed, value()
                // would answer 0 and the row number would be read as the property.
                positions << qMakePair(p, columnIndex.value(column));
            }
            // In the map's key order, so that each value is placed at the end without a search.
            std::sort(positions.begin(), positions.end(),
                [](const auto &a, const auto &b) { return a.first->name() < b.first->name(); });
            layout = layouts.insert(entity, positions);
        }
        QVariantMap row;
        for (const auto &[property, column] : std::as_const(*layout)) {
            const QVariant value = valueForProperty(property, st, column);
            // A property without a valid value is left out of the map, so readers see a missing
            // key rather than a null entry. The hint at the end fits because the positions are
            // sorted by name.
            if (value.isValid())
                row.insert(row.cend(), property->name(), value);
        }
        *values << row;
    }
    // Resetting ends the run, which releases its lock on the file, and reports an error met while
    // stepping. The rows read before an error are thrown away, so a caller gets the full answer or
    // none.
    const Error e = st.reset();
    if (!e.isNull()) {
        m_fetchStatement.statement.reset(); // prepared afresh next time
        setError(error, e);
        return std::nullopt;
    }
    return ids;
}

// Released values are dropped before the read, so that the test below does not mistake the
// leftovers of a record no context holds for a current entry.
std::optional<QList<ObjectID>> EncryptedStore::executeFetchRequest(
    const FetchRequest &request, Error *error, bool prefetchValues)
{
    std::lock_guard lock(m_mutex);
    dropReleasedNodesLocked();
    // With prefetching the records' values are cached at once instead of one SELECT per record later.
    QList<QVariantMap> values;
    const auto ids = fetchRows(request, prefetchValues ? &values : nullptr, error);
    if (!ids || !prefetchValues)
        return ids;
    for (qsizetype i = 0; i < ids->size(); ++i) {
        const ObjectID &id = ids->at(i);
        // An entry already in the cache stays: contexts may hold that record, and a fetch must not
        // replace the values under them.
        if (!m_nodeCache.contains(id))
            m_nodeCache.insert(id, QSNIncrementalStoreNode(id, values.at(i), 1));
    }
    return ids;
}

// Reads as a prefetching fetch does but leaves the node cache alone, so a large read does not fill
// it with records that no context registers.
std::optional<QList<ObjectSnapshot>> EncryptedStore::fetchSnapshots(const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    QList<QVariantMap> values;
    const auto ids = fetchRows(request, &values, error);
    if (!ids)
        return std::nullopt;
    QList<ObjectSnapshot> snapshots;
    snapshots.reserve(ids->size());
    for (qsizetype i = 0; i < ids->size(); ++i)
        snapshots << ObjectSnapshot { ids->at(i), values.at(i) };
    return snapshots;
}

// Runs the shared reading code on the store's own connection, whose kept statement and list of
// placed values are guarded by m_mutex.
std::optional<ObjectRows> EncryptedStore::fetchRowValues(
    const FetchRequest &request, Error *error, QByteArray *bytes, ObjectRows *spare)
{
    std::lock_guard lock(m_mutex);
    return readRowValues(m_database, m_rowValuesStatement, m_placedValues, identifier(), request, error, bytes, spare);
}

// Works on the connection, statement and list it is handed, because a RowReader calls it without
// taking m_mutex. Code added here must not touch m_database, m_nodeCache or the store's kept
// statements. The values come back in one flat list, row after row: with a width of 3, value 1 of
// record 2 is at 2 * 3 + 1 = 7, counting from 0.
std::optional<ObjectRows> EncryptedStore::readRowValues(const sqlite::Database &database, KeptStatement &kept,
    std::vector<PlacedValue> &placed, const QString &storeIdentifier, const FetchRequest &request, Error *error,
    QByteArray *bytes, ObjectRows *spare)
{
    FetchSQL sql;
    if (!buildFetch(request, sql, error))
        return std::nullopt;
    const QStringList &names = request.propertiesToFetch();
    if (names.isEmpty()) {
        setError(error, unsupported(QStringLiteral("A read by position names the values it reads.")));
        return std::nullopt;
    }
    // Each named value is a column; a dotted path is read through LEFT JOINs of its own (aliases apart from the
    // predicate's joins), so a record whose path leads nowhere is still answered, without that value.
    QStringList columns;
    QList<const PropertyDescription *> properties;
    QStringList joins;
    for (const QString &name : names) {
        const QStringList components = name.split(QLatin1Char('.'));
        QString current = sql.table;
        const EntityDescription *entity = sql.entity;
        for (qsizetype i = 0; i + 1 < components.size(); ++i) {
            const RelationshipDescription *r = entity->relationship(components[i]);
            // A to-many step would give several rows for one record and break the fixed width of
            // one row per record.
            if (!r || r->isToMany()) {
                setError(error,
                    unsupported(QStringLiteral("The key path %1 does not follow to-one relationships.").arg(name)));
                return std::nullopt;
            }
            // The path "a.b.name" uses the aliases [read.a] and [read.a.b], which cannot clash
            // with the [a] and [a.b] of the predicate's joins in the same statement.
            const QString alias
                = QStringLiteral("[read.") + components.mid(0, i + 1).join(QLatin1Char('.')) + QLatin1Char(']');
            const QString join = QStringLiteral(" LEFT JOIN %1 AS %2 ON %3.%4 = %2.ID")
                                     .arg(quoted(tableNameForEntity(r->destinationEntity())), alias, current,
                                         quoted(r->foreignKeyColumn()));
            // Names with a common start share their joins, and the list keeps the order in which
            // one alias builds on another.
            if (!joins.contains(join))
                joins << join;
            current = alias;
            entity = r->destinationEntity();
        }
        const PropertyDescription *p = entity->property(components.last());
        if (!p || (p->isRelationship() && static_cast<const RelationshipDescription *>(p)->isToMany())) {
            setError(error, unsupported(QStringLiteral("%1 has no stored value %2.").arg(entity->name(), name)));
            return std::nullopt;
        }
        // properties[c] and columns[c] belong together, and the value is read from result column
        // first + c. A name given twice is read twice, as the caller counts by position.
        properties << p;
        columns << current + QLatin1Char('.')
                + quoted(p->isRelationship() ? static_cast<const RelationshipDescription *>(p)->foreignKeyColumn()
                                             : p->name());
    }
    const EntityDescription *root = sql.entity->rootEntity();
    const bool typed = !root->subEntities().isEmpty();
    const int first = typed ? 2 : 1;
    const QString limit = request.fetchLimit() > 0 ? QStringLiteral(" LIMIT %1").arg(request.fetchLimit()) : QString();
    // The joins for reading follow the predicate's joins and come before WHERE. DISTINCT still
    // folds the repeats of an ANY comparison, because to-one paths give the same values for each
    // repeat of a record.
    const QString text = QStringLiteral("SELECT %1%2.ID%3, %4 FROM %2%5%6%7%8%9;")
                             .arg(sql.distinct ? QStringLiteral("DISTINCT ") : QString(), sql.table,
                                 typed ? QStringLiteral(", %1.\"_entityType\"").arg(sql.table) : QString(),
                                 columns.join(QStringLiteral(", ")), sql.joins, joins.join(QString()), sql.where.query,
                                 sql.order, limit);
    sqlite::Statement &st = kept.prepare(database, text);
    bindWhereClause(sql.where, st);
    ObjectRows rows;
    // The spare lists are taken over only here, after the request has been checked, so a refused
    // request leaves them with the caller. If the read itself fails later they are gone.
    if (spare) {
        rows = std::move(*spare);
        rows.objectIDs.clear(); // capacity kept
        rows.values.clear();
    }
    rows.width = properties.size();
    if (request.fetchLimit() > 0) {
        rows.objectIDs.reserve(request.fetchLimit());
        rows.values.reserve(request.fetchLimit() * rows.width);
    }
    // With a buffer, binary and text values are appended to it and placed as views once it has stopped growing: the
    // reading thread makes no string, the caller decodes text where it uses it (sqlite::textFromBytes).
    std::vector<bool> inBuffer(size_t(rows.width), false);
    if (bytes) {
        // Emptied with its memory kept. Values that an earlier read placed in the same buffer are
        // views of it and must no longer be used from here on.
        bytes->resize(0);
        for (qsizetype c = 0; c < rows.width; ++c) {
            const PropertyDescription *p = properties[c];
            if (p->isRelationship())
                continue;
            const AttributeType type = static_cast<const AttributeDescription *>(p)->type();
            inBuffer[size_t(c)] = type == AttributeType::Binary || type == AttributeType::String;
        }
    }
    placed.clear(); // capacity kept
    // IDs are made from the store's identifier and each entity's shared pointer taken once for the whole read,
    // not looked up (a lock, and a count on the model shared by every ID) for every record and to-one value.
    std::vector<std::shared_ptr<const EntityDescription>> sharedEntities; // the few a read meets
    const auto idFor = [&](const EntityDescription *entity, qint64 row) {
        auto shared = std::find_if(sharedEntities.cbegin(), sharedEntities.cend(),
            [entity](const auto &known) { return known.get() == entity; });
        // The iterator is taken anew after push_back(), since growing the vector invalidates the
        // old one. The linear search suits the handful of entities that a read meets.
        if (shared == sharedEntities.cend()) {
            sharedEntities.push_back(entity->shared());
            shared = sharedEntities.cend() - 1;
        }
        return ObjectID(*shared, storeIdentifier, static_cast<quint64>(row));
    };
    // Holds the destination entity per to-one column and null for attributes, so the row loop
    // tests a pointer instead of asking the property for every value.
    std::vector<const EntityDescription *> toOne(size_t(rows.width), nullptr);
    for (qsizetype c = 0; c < rows.width; ++c) {
        if (properties[c]->isRelationship())
            toOne[size_t(c)] = static_cast<const RelationshipDescription *>(properties[c])->destinationEntity();
    }
    while (st.step()) {
        const EntityDescription *entity = sql.entity;
        if (typed) {
            entity = root;
            if (st.columnType(1) != SQLITE_NULL) {
                if (const auto *concrete = m_model->entityForTypeNumber(static_cast<quint32>(st.columnInt64(1))))
                    entity = concrete;
            }
        }
        rows.objectIDs << idFor(entity, st.columnInt64(0));
        for (qsizetype c = 0; c < rows.width; ++c) {
            const int column = first + int(c);
            // The ID carries the relationship's declared destination entity. A related row of a
            // sub-entity is not looked up here; entityForObjectID() finds its real entity.
            if (const EntityDescription *destination = toOne[size_t(c)]) {
                if (st.columnType(column) == SQLITE_NULL)
                    rows.values.emplace_back();
                else
                    rows.values.push_back(QVariant::fromValue(idFor(destination, st.columnInt64(column))));
                continue;
            }
            if (!inBuffer[size_t(c)]) {
                rows.values.push_back(valueForProperty(properties[c], st, column));
                continue;
            }
            // Each call into SQLite takes the connection's lock: a value's type is asked only when it has no bytes.
            // A text value's bytes are read as a blob's, as stored (no conversion).
            const QByteArrayView blob = st.columnBlobView(column);
            // SQLite gives a null pointer for an empty blob as well as for NULL, so the type
            // decides between the two: NULL becomes an invalid value, while an empty one goes on
            // and is placed with size 0.
            if (blob.data() == nullptr && st.columnType(column) == SQLITE_NULL) {
                rows.values.emplace_back();
                continue;
            }
            // Notes where the value belongs and where its bytes will start, before either list
            // grows. With 10 bytes in the buffer, a value of 4 bytes is placed at offset 10 and
            // the next one at 14. The empty value pushed below holds the position until the views
            // are made.
            placed.push_back({ rows.values.size(), bytes->size(), blob.size() });
            // Appending may move the buffer, so a view made at this point could be left pointing
            // at freed memory.
            bytes->append(blob);
            rows.values.emplace_back();
        }
    }
    const Error e = st.reset();
    if (!e.isNull()) {
        kept.statement.reset(); // prepared afresh next time
        setError(error, e);
        return std::nullopt;
    }
    // The buffer has its final address now. The views neither copy nor own their bytes, so the
    // caller must keep the buffer alive and unchanged for as long as it uses the values.
    for (const PlacedValue &p : placed) {
        // An empty value stays a non-null empty array, as columnBlob() reads it.
        rows.values[p.value]
            = p.size == 0 ? QByteArray("") : QByteArray::fromRawData(bytes->constData() + p.offset, p.size);
    }
    return rows;
}

// The inner SELECT keeps the joins, DISTINCT and limit, so with 12 matching records and a limit of
// 5 the answer is 5. ORDER BY is left out because it cannot change a count, though a sort key that
// cannot be resolved still fails the request in buildFetch().
std::optional<qint64> EncryptedStore::countForFetchRequest(const FetchRequest &request, Error *error)
{
    std::lock_guard lock(m_mutex);
    FetchSQL sql;
    if (!buildFetch(request, sql, error))
        return std::nullopt;
    // Counted over the rows the same request would fetch, limit included.
    const QString limit = request.fetchLimit() > 0 ? QStringLiteral(" LIMIT %1").arg(request.fetchLimit()) : QString();
    sqlite::Statement st(m_database,
        QStringLiteral("SELECT COUNT(*) FROM (SELECT %1%2.ID FROM %2%3%4%5);")
            .arg(sql.distinct ? QStringLiteral("DISTINCT ") : QString(), sql.table, sql.joins, sql.where.query, limit));
    bindWhereClause(sql.where, st);
    const bool hasRow = st.step();
    // A failed step also gives 0 here, so the number counts only once finish() below has reported
    // no error.
    const qint64 count = hasRow ? st.columnInt64(0) : 0;
    const Error e = st.finish();
    if (!e.isNull()) {
        setError(error, e);
        return std::nullopt;
    }
    return count;
}

// The identifier is copied once, so making IDs later needs nothing from the store's guarded state.
// m_store must stay declared before m_identifier, which is initialised from it. The connection is
// not opened here.
EncryptedStore::RowReader::RowReader(std::shared_ptr<EncryptedStore> store)
    : m_store(std::move(store))
    , m_identifier(m_store->identifier())
{ }

// This holds because members are destroyed in reverse order of declaration: m_statement must stay
// declared after m_database.
EncryptedStore::RowReader::~RowReader() = default; // the statement is finalised before the connection closes

// Takes no lock: the kept statement and the placed values belong to this reader, so several
// readers can run side by side, but one reader must not be used by two threads at once.
std::optional<ObjectRows> EncryptedStore::RowReader::fetchRowValues(
    const FetchRequest &request, Error *error, QByteArray *bytes, ObjectRows *spare)
{
    return m_store->readRowValues(m_database, m_statement, m_placed, m_identifier, request, error, bytes, spare);
}

// An empty table and a failure both answer nothing, and only a failure sets `error`. The range is
// that of the whole table, so for an entity that shares its root's table the ends may be rows of
// another entity, although the IDs name the one asked for.
std::optional<std::pair<ObjectID, ObjectID>> EncryptedStore::RowReader::rowRange(
    const QString &entityName, Error *error)
{
    const EntityDescription *entity = m_store->m_model->entity(entityName);
    if (!entity) {
        setError(error,
            Error::make(ObjectStoreErrorCode::InvalidObject,
                QStringLiteral("The model has no entity named %1.").arg(entityName)));
        return std::nullopt;
    }
    // The table's first and last row numbers, each one step down its key's tree.
    sqlite::Statement st(
        m_database, QStringLiteral("SELECT MIN(ID), MAX(ID) FROM %1;").arg(quoted(tableNameForEntity(entity))));
    const bool hasRow = st.step();
    // MIN and MAX over an empty table still return one row, with NULL in both columns, so the
    // presence of a row does not prove that there are records.
    const bool empty = !hasRow || st.columnType(0) == SQLITE_NULL;
    // Both numbers are copied out before finish(), after which the statement has no row to read
    // from.
    const qint64 first = empty ? 0 : st.columnInt64(0);
    const qint64 last = empty ? 0 : st.columnInt64(1);
    // Checked before the empty case, since a failed step also leaves `empty` set and would
    // otherwise pass for an empty table.
    if (const Error e = st.finish(); !e.isNull()) {
        setError(error, e);
        return std::nullopt;
    }
    if (empty)
        return std::nullopt;
    return std::pair { objectID(entityName, quint64(first)), objectID(entityName, quint64(last)) };
}

// Builds the ID from the model and the copied identifier without running a statement. An entity
// name that the model does not know gives a default-constructed ID.
ObjectID EncryptedStore::RowReader::objectID(const QString &entityName, quint64 reference) const
{
    const EntityDescription *entity = m_store->m_model->entity(entityName);
    return entity ? ObjectID(entity->shared(), m_identifier, reference) : ObjectID();
}
