/*
 * Evaluates comparisons, LIKE patterns and regular expressions on values in memory, following
 * SQLite's storage classes. A value first goes through storageForm(), which reduces it to a
 * qint64, double, QString, QByteArray or an invalid QVariant. compare() and likeText() expect that
 * reduced form and branch on its class; likeText() supplies the string that likeMatches() can
 * test. The functions keep no state between calls, and a value or pattern they cannot use shows in
 * the result, not as an error.
 */
#include "SqlValue.h"

#include "ObjectID.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QDateTime>
#include <QRegularExpression>

#include <cstring>

namespace platform {

namespace {

// compare() orders values of different classes by these numbers, so they must stay in ascending
// sort order.
enum StorageClass { Null = 0, Numeric = 1, Text = 2, Blob = 3 };

StorageClass storageClass(const QVariant &v)
{
    if (!v.isValid())
        return Null;
    switch (v.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Double:
        return Numeric;
    case QMetaType::QString:
        return Text;
    // Any other type lands here, a plain int included, so values must have passed through
    // storageForm() first.
    default:
        return Blob;
    }
}

} // namespace

bool SqlValue::isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool SqlValue::isFloatingType(int typeId)
{
    return typeId == QMetaType::Double || typeId == QMetaType::Float;
}

QVariant SqlValue::storageForm(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QVariant();
    const int typeId = value.metaType().id();
    if (isIntegerType(typeId))
        return QVariant::fromValue<qint64>(value.toLongLong());
    if (isFloatingType(typeId))
        return QVariant(value.toDouble());
    switch (typeId) {
    case QMetaType::QString:
        return value;
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QDateTime:
        // Dividing as a double keeps the fraction of a second: 1500 ms is stored as 1.5.
        return QVariant(static_cast<double>(value.toDateTime().toMSecsSinceEpoch()) / 1000.0);
    default:
        break;
    }
    if (value.canConvert<ObjectID>()) {
        const ObjectID id = value.value<ObjectID>();
        // A null object ID has no row number to store and falls through to the invalid result.
        if (!id.isNull())
            return QVariant::fromValue<qint64>(static_cast<qint64>(id.referenceObject()));
    }
    return QVariant();
}

int SqlValue::compare(const QVariant &a, const QVariant &b)
{
    const StorageClass ca = storageClass(a);
    const StorageClass cb = storageClass(b);
    // Differing classes settle the order without a look at the values: the number 9 sorts before
    // the text "1", because Numeric is 1 and Text is 2.
    if (ca != cb)
        return ca < cb ? -1 : 1;
    switch (ca) {
    case Null:
        return 0;
    case Numeric:
        // Two integers are compared as integers because a double has 53 bits of precision:
        // 9007199254740993 and 9007199254740992 would come out equal.
        if (a.metaType().id() == QMetaType::LongLong && b.metaType().id() == QMetaType::LongLong) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        } else {
            const double x = a.toDouble(), y = b.toDouble();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    case Text: {
        // Bytes and UTF-16 units can sort differently: U+1F600 starts with the unit D83D, below
        // U+FF5E, but with the byte F0, above EF.
        const QByteArray x = wtf8FromString(a.toString()), y = wtf8FromString(b.toString());
        const int c = std::memcmp(x.constData(), y.constData(), static_cast<size_t>(std::min(x.size(), y.size())));
        if (c != 0)
            return c < 0 ? -1 : 1;
        // With equal common bytes the shorter text sorts first: "ab" against "abc" gives -1.
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    case Blob: {
        const QByteArray x = a.toByteArray(), y = b.toByteArray();
        const int c = std::memcmp(x.constData(), y.constData(), static_cast<size_t>(std::min(x.size(), y.size())));
        if (c != 0)
            return c < 0 ? -1 : 1;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    }
    return 0;
}

QString SqlValue::upperAscii(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        // Lower and upper case ASCII letters lie 32 apart: 'a' (97) becomes 'A' (65). Letters such
        // as é stay as they are.
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return out;
}

QString SqlValue::likeText(const QVariant &value)
{
    switch (storageClass(value)) {
    case Numeric:
        if (value.metaType().id() == QMetaType::LongLong)
            return QString::number(value.toLongLong());
        return QString::number(value.toDouble(), 'g', 15);
    case Text:
        return value.toString();
    case Blob:
        return QString::fromUtf8(value.toByteArray());
    case Null:
        break;
    }
    return QString();
}

// On a mismatch the last % takes in one more character and matching resumes behind it. With "a%c"
// and "abcbc", the first c matches but leaves text over, so the matcher returns to the % and goes
// on until the final c ends both strings.
bool SqlValue::likeMatches(const QString &pattern, const QString &text, QChar escape)
{
    const QString p = upperAscii(pattern);
    const QString t = upperAscii(text);
    // Iterative matcher with backtracking to the last '%'.
    qsizetype pi = 0, ti = 0, starP = -1, starT = -1;
    while (ti < t.size()) {
        if (pi < p.size()) {
            QChar pc = p[pi];
            if (pc == QLatin1Char('%')) {
                starP = ++pi;
                starT = ti;
                continue;
            }
            bool literal = false;
            // The escaped character loses its wildcard meaning, and the pattern advances by 2 to
            // pass both characters.
            if (pc == escape && pi + 1 < p.size()) {
                pc = p[pi + 1];
                literal = true;
            }
            if ((!literal && pc == QLatin1Char('_')) || pc == t[ti]) {
                pi += literal ? 2 : 1;
                ++ti;
                continue;
            }
        }
        if (starP < 0)
            return false;
        pi = starP;
        ti = ++starT;
    }
    // The text is used up, and a remaining % may match nothing, so "ab%" matches "ab".
    while (pi < p.size() && p[pi] == QLatin1Char('%'))
        ++pi;
    return pi == p.size();
}

int SqlValue::regexpMatchCount(const QString &pattern, const QString &text)
{
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid())
        return 0;
    int count = 0;
    // Matching goes on behind the previous match, so "ana" is counted once in "banana".
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

} // namespace platform
