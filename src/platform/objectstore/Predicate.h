#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

namespace platform {

// One side of a comparison: a constant (also a list for IN), a key path, or the object itself (SELF).
class Expression
{
public:
    enum class Type { Constant = 0, EvaluatedObject = 1, KeyPath = 3 };

    static Expression constant(const QVariant &value);
    static Expression keyPath(const QString &path);
    static Expression evaluatedObject();

    Type type() const { return m_type; }
    const QVariant &constantValue() const { return m_value; }
    const QString &keyPath() const { return m_keyPath; }

    QString format() const;

private:
    Type m_type = Type::Constant;
    QVariant m_value;
    QString m_keyPath;
};

// A filter for fetch requests: comparisons joined by AND, OR and NOT. Built in code or from a format such as
// "(hiddenSubPath == %@)" or "ANY items.title CONTAINS[c] %@".
class Predicate
{
public:
    enum class Type { Comparison, And, Or, Not };
    enum class Operator {
        LessThan = 0,
        LessThanOrEqualTo = 1,
        GreaterThan = 2,
        GreaterThanOrEqualTo = 3,
        EqualTo = 4,
        NotEqualTo = 5,
        Matches = 6, // REGEXP: case-insensitive, true when the pattern matches somewhere in the text
        Like = 7, // * and ? are wildcards
        BeginsWith = 8,
        EndsWith = 9,
        In = 10,
        Contains = 99,
    };
    enum class Modifier { Direct = 0, Any = 2 };
    enum Option { CaseInsensitive = 1, DiacriticInsensitive = 2 };
    using Pointer = std::shared_ptr<const Predicate>;

    static Pointer comparison(const Expression &left, Operator op, const Expression &right,
        Modifier modifier = Modifier::Direct, int options = 0);
    static Pointer andPredicate(const QList<Pointer> &subpredicates);
    static Pointer orPredicate(const QList<Pointer> &subpredicates);
    static Pointer notPredicate(const Pointer &subpredicate);

    // Parses a predicate format. Arguments replace %@ (a value) and %K (a key path) in order. Answers nothing
    // and describes the problem when the format does not parse.
    static Pointer withFormat(const QString &format, const QVariantList &arguments = {}, QString *problem = nullptr);

    Type type() const { return m_type; }
    Operator comparisonOperator() const { return m_operator; }
    Modifier modifier() const { return m_modifier; }
    int options() const { return m_options; }
    const Expression &left() const { return m_left; }
    const Expression &right() const { return m_right; }
    const QList<Pointer> &subpredicates() const { return m_subpredicates; }

    QString predicateFormat() const;
    QString description() const { return predicateFormat(); }

    // Every key path the predicate compares.
    QStringList keyPaths() const;

    // Evaluates the predicate the way the store's SQL does. `values` answers the storage forms (SqlValue) a key
    // path reaches from the object (several through a to-many relationship); `self` is the object's own
    // storage form.
    using KeyPathValues = std::function<QVariantList(const QString &keyPath)>;
    bool evaluate(const KeyPathValues &values, const QVariant &self) const;

    // The LIKE pattern (with '\' as escape character) for a string compared with a LIKE-family operator: the
    // user's text is matched literally by BEGINSWITH, ENDSWITH and CONTAINS, and LIKE's * and ? become its only
    // wildcards.
    static QString likePattern(Operator op, const QString &text);

private:
    Type m_type = Type::Comparison;
    Operator m_operator = Operator::EqualTo;
    Modifier m_modifier = Modifier::Direct;
    int m_options = 0;
    Expression m_left;
    Expression m_right;
    QList<Pointer> m_subpredicates;
};

} // namespace platform
