/*
 * Converts between values and keyed archives, binary property lists whose objects sit in one flat
 * table and refer to each other by index. decode() checks the outer dictionary and lets a Decoder
 * follow the references recursively from the root; encode() lets an Encoder append to the table
 * while it walks the value, then wraps the table up. Failure at any depth makes the whole result
 * an empty optional, whereas a decoded nil is a filled optional holding an invalid QVariant. A
 * Decoder or Encoder carries the state of one archive and serves one call.
 */
#include "KeyedArchive.h"

#include "PropertyList.h"

#include <QDateTime>

#include <QHash>
#include <QSet>
#include <QVariantList>
#include <cmath>

namespace KeyedArchive {

namespace {

// Bounds the recursion, and so the stack, in both directions. The root has depth 0; depth 512 is
// still accepted and 513 is refused.
constexpr int kMaxDepth = 512;
constexpr qint64 kReferenceDateMSecs = 978307200000LL; // 2001-01-01T00:00:00Z
const QString kArchiver = QStringLiteral("NSKeyedArchiver");

bool isUid(const QVariant &value)
{
    return value.typeId() == qMetaTypeId<PropertyList::Uid>();
}

// Turns the object table back into a tree of values. The cache, the sizes and the running count
// belong together: an object enters the first two only after it was decoded and counted within the
// limit.
class Decoder
{
public:
    Decoder(const QVariantList &objects, qint64 maxValues)
        : m_objects(objects)
        , m_maxValues(maxValues)
    { }

    // Resolves one reference. Callers must tell an empty optional, which is failure, from an
    // invalid QVariant, which is nil.
    std::optional<QVariant> object(const QVariant &reference, int depth)
    {
        if (!isUid(reference) || depth > kMaxDepth)
            return std::nullopt;
        const quint64 uid = reference.value<PropertyList::Uid>().value;
        if (uid >= quint64(m_objects.size()))
            return std::nullopt;
        if (uid == 0)
            return QVariant(); // "$null": nil
        if (const auto cached = m_cache.constFind(uid); cached != m_cache.cend()) {
            // A shared object is decoded once, but it stands in the value as often as it is referred to.
            if (!count(m_sizes.value(uid)))
                return std::nullopt;
            return *cached;
        }
        // Without this check a cycle would recurse until the depth limit. The mark covers just the
        // time the object is being decoded, so two siblings may still share it.
        if (m_inProgress.contains(uid))
            return std::nullopt; // an object that contains itself
        m_inProgress.insert(uid);
        // The growth of the count during decoding is the object's size: an array of ten different
        // strings adds ten, then one for itself, so 11 is stored. A second reference to that array
        // adds 11 again. Arrays that each refer twice to the next one thus double in cost per
        // level and soon reach the limit, though the table is small.
        const qint64 before = m_values;
        const auto value = decode(m_objects.at(qsizetype(uid)), depth);
        m_inProgress.remove(uid);
        if (!value || !count(1))
            return std::nullopt;
        m_cache.insert(uid, *value);
        m_sizes.insert(uid, m_values - before);
        return value;
    }

private:
    // The sum cannot overflow: the count before and the size added are both within the limit. Once
    // the limit is passed, the failure travels up to the root.
    bool count(qint64 values)
    {
        m_values += values;
        return m_values <= m_maxValues;
    }

    std::optional<QVariant> decode(const QVariant &stored, int depth)
    {
        // Strings, numbers and other plain values stand in the table as they are. A bare reference
        // or list there is refused, and a dictionary must name its class.
        if (stored.typeId() != QMetaType::QVariantMap)
            return isUid(stored) || stored.typeId() == QMetaType::QVariantList ? std::nullopt
                                                                               : std::optional<QVariant>(stored);
        const QVariantMap fields = stored.toMap();
        const auto classReference = fields.value(QStringLiteral("$class"));
        const auto className = classNameOf(classReference);
        if (!className)
            return std::nullopt;
        // Elements must be references, since object() refuses anything else. One bad element fails
        // the whole list, so positions never shift.
        auto list = [&](const QString &key) -> std::optional<QVariantList> {
            const QVariant references = fields.value(key);
            if (references.typeId() != QMetaType::QVariantList)
                return std::nullopt;
            QVariantList values;
            for (const QVariant &reference : references.toList()) {
                const auto value = object(reference, depth + 1);
                if (!value)
                    return std::nullopt;
                values.append(*value);
            }
            return values;
        };
        if (*className == QLatin1String("NSDictionary") || *className == QLatin1String("NSMutableDictionary")) {
            const auto keys = list(QStringLiteral("NS.keys"));
            const auto values = list(QStringLiteral("NS.objects"));
            // Keys and values are paired by position, so unequal lengths cannot be matched. Of two
            // equal keys the later one wins, and the map sorts by key, so the stored order is not
            // kept.
            if (!keys || !values || keys->size() != values->size())
                return std::nullopt;
            QVariantMap map;
            for (qsizetype i = 0; i < keys->size(); ++i) {
                if (keys->at(i).typeId() != QMetaType::QString)
                    return std::nullopt;
                map.insert(keys->at(i).toString(), values->at(i));
            }
            return QVariant(map);
        }
        // Arrays and sets both become a QVariantList, so a decoded set is encoded again as an
        // array.
        if (*className == QLatin1String("NSArray") || *className == QLatin1String("NSMutableArray")
            || *className == QLatin1String("NSSet") || *className == QLatin1String("NSMutableSet")) {
            const auto values = list(QStringLiteral("NS.objects"));
            return values ? std::optional<QVariant>(QVariant(*values)) : std::nullopt;
        }
        // The content may be inline or behind a reference. A failed reference and a nil both
        // become an invalid QVariant here, which the type check then refuses.
        auto plain = [&](const QString &key, QMetaType::Type type) -> std::optional<QVariant> {
            auto value = fields.value(key);
            if (isUid(value))
                value = object(value, depth + 1).value_or(QVariant());
            return value.typeId() == type ? std::optional<QVariant>(value) : std::nullopt;
        };
        if (*className == QLatin1String("NSString") || *className == QLatin1String("NSMutableString"))
            return plain(QStringLiteral("NS.string"), QMetaType::QString);
        if (*className == QLatin1String("NSData") || *className == QLatin1String("NSMutableData"))
            return plain(QStringLiteral("NS.data"), QMetaType::QByteArray);
        // An explicit null object stays distinct from nil, so that it can stand as an element and
        // be encoded as an object again.
        if (*className == QLatin1String("NSNull"))
            return QVariant::fromValue(Null {});
        if (*className == QLatin1String("NSDate")) {
            const QVariant time = fields.value(QStringLiteral("NS.time"));
            bool ok = false;
            const double seconds = time.toDouble(&ok);
            // The bound keeps llround() and the sum within 64 bits: 9.0e15 seconds are 9.0e18
            // milliseconds, and adding about 9.8e11 stays below the maximum of about 9.22e18. A
            // missing or non-numeric time leaves ok false.
            if (!ok || !std::isfinite(seconds) || std::fabs(seconds) > 9.0e15)
                return std::nullopt;
            return QVariant(
                QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + std::llround(seconds * 1000.0), Qt::UTC));
        }
        // A class not handled above is kept by name with its fields, for the caller to interpret.
        // A nil field stays in the map as an invalid QVariant.
        Object result { *className, {} };
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (it.key() == QLatin1String("$class"))
                continue;
            if (isUid(it.value())) {
                const auto value = object(it.value(), depth + 1);
                if (!value)
                    return std::nullopt;
                result.fields.insert(it.key(), *value);
            } else if (it.value().typeId() == QMetaType::QVariantList
                || it.value().typeId() == QMetaType::QVariantMap) {
                return std::nullopt; // coded values are references or plain values, never inline collections
            } else {
                result.fields.insert(it.key(), it.value());
            }
        }
        return QVariant::fromValue(result);
    }

    // Looks at the class's own name and not at its superclasses, so a subclass of a known
    // collection is not treated as that collection. Index 0 is nil and cannot be a class; an entry
    // that is no dictionary yields an empty map and fails the name check.
    std::optional<QString> classNameOf(const QVariant &reference) const
    {
        if (!isUid(reference))
            return std::nullopt;
        const quint64 uid = reference.value<PropertyList::Uid>().value;
        if (uid == 0 || uid >= quint64(m_objects.size()))
            return std::nullopt;
        const QVariant name = m_objects.at(qsizetype(uid)).toMap().value(QStringLiteral("$classname"));
        if (name.typeId() != QMetaType::QString || name.toString().isEmpty())
            return std::nullopt;
        return name.toString();
    }

    const QVariantList m_objects;
    const qint64 m_maxValues;
    qint64 m_values = 0; // the values of the tree decoded so far, each shared one as often as it appears
    QHash<quint64, QVariant> m_cache;
    QHash<quint64, qint64> m_sizes; // the values each cached object stands for
    QSet<quint64> m_inProgress;
};

// Builds the object table while walking a value. On failure, half-built entries stay in the table,
// which does no harm because archive() then returns nothing.
class Encoder
{
public:
    // Nil must occupy index 0, because uid(0) stands for it and the Decoder reads it so.
    Encoder() { m_objects.append(QStringLiteral("$null")); }

    std::optional<QVariant> reference(const QVariant &value, int depth)
    {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (!value.isValid())
            return uid(0);
        switch (value.typeId()) {
        case QMetaType::QString:
        case QMetaType::QByteArray:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            // Plain values are not shared: the same string met twice gets two entries.
            return add(value);
        case QMetaType::QDateTime: {
            const double seconds = double(value.toDateTime().toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
            return addObject(
                { { QStringLiteral("NS.time"), seconds } }, { QStringLiteral("NSDate"), QStringLiteral("NSObject") });
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            // The slot is taken before the elements, so a container precedes its contents. For a
            // root list holding "a", the list gets index 1, the string 2 and the class description
            // 3.
            const qsizetype slot = reserve();
            QVariantList references;
            for (const QVariant &element : value.toList()) {
                const auto ref = reference(element, depth + 1);
                if (!ref)
                    return std::nullopt;
                references.append(*ref);
            }
            return fill(slot, { { QStringLiteral("NS.objects"), references } },
                { QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject") });
        }
        case QMetaType::QVariantMap: {
            const qsizetype slot = reserve();
            const QVariantMap map = value.toMap();
            QVariantList keys, values;
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                const auto key = reference(it.key(), depth + 1);
                const auto ref = reference(it.value(), depth + 1);
                if (!key || !ref)
                    return std::nullopt;
                keys.append(*key);
                values.append(*ref);
            }
            return fill(slot, { { QStringLiteral("NS.keys"), keys }, { QStringLiteral("NS.objects"), values } },
                { QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject") });
        }
        default:
            break;
        }
        // The ids of these registered types are assigned at run time, so they cannot be case
        // labels.
        if (value.typeId() == qMetaTypeId<Null>())
            return addObject({}, { QStringLiteral("NSNull"), QStringLiteral("NSObject") });
        if (value.typeId() == qMetaTypeId<Object>()) {
            const Object object = value.value<Object>();
            // Names beginning with a dollar sign are reserved for the archive itself; a field
            // called $class, for example, would be overwritten by fill().
            if (object.className.isEmpty() || object.className.startsWith(QLatin1Char('$')))
                return std::nullopt;
            const qsizetype slot = reserve();
            QVariantMap fields;
            for (auto it = object.fields.cbegin(); it != object.fields.cend(); ++it) {
                if (it.key().startsWith(QLatin1Char('$')))
                    return std::nullopt;
                const auto ref = reference(it.value(), depth + 1);
                if (!ref)
                    return std::nullopt;
                fields.insert(it.key(), *ref);
            }
            return fill(slot, fields, { object.className, QStringLiteral("NSObject") });
        }
        return std::nullopt;
    }

    std::optional<QByteArray> archive(const QVariant &root)
    {
        const auto top = reference(root, 0);
        if (!top)
            return std::nullopt;
        QVariantMap archive;
        archive.insert(QStringLiteral("$archiver"), kArchiver);
        archive.insert(QStringLiteral("$version"), qlonglong(100000));
        archive.insert(QStringLiteral("$top"), QVariantMap { { QStringLiteral("root"), *top } });
        archive.insert(QStringLiteral("$objects"), m_objects);
        return PropertyList::writeBinary(archive);
    }

private:
    static QVariant uid(quint64 value) { return QVariant::fromValue(PropertyList::Uid { value }); }

    QVariant add(const QVariant &value)
    {
        m_objects.append(value);
        return uid(quint64(m_objects.size() - 1));
    }
    // Hands out an index and not a reference to the entry, because later appends may move the
    // list's storage.
    qsizetype reserve()
    {
        m_objects.append(QVariant());
        return m_objects.size() - 1;
    }
    QVariant fill(qsizetype slot, QVariantMap fields, const QStringList &classes)
    {
        fields.insert(QStringLiteral("$class"), classReference(classes));
        m_objects[slot] = fields;
        return uid(quint64(slot));
    }
    QVariant addObject(const QVariantMap &fields, const QStringList &classes)
    {
        return fill(reserve(), fields, classes);
    }

    // Writes one description per class name and reuses it. The first name is the class itself, the
    // rest its superclasses; the list given at first use is the one kept.
    QVariant classReference(const QStringList &classes)
    {
        const QString name = classes.first();
        if (const auto known = m_classes.constFind(name); known != m_classes.cend())
            return uid(*known);
        const QVariant ref = add(QVariantMap { { QStringLiteral("$classname"), name },
            { QStringLiteral("$classes"), QVariantList(classes.cbegin(), classes.cend()) } });
        m_classes.insert(name, ref.value<PropertyList::Uid>().value);
        return ref;
    }

    QVariantList m_objects;
    QHash<QString, quint64> m_classes;
};

} // namespace

std::optional<QVariant> decode(const QByteArray &data)
{
    const auto parsed = PropertyList::read(data, true);
    if (!parsed || parsed->format != PropertyList::Format::Binary || parsed->value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap archive = parsed->value.toMap();
    const QVariant objects = archive.value(QStringLiteral("$objects"));
    const QVariant top = archive.value(QStringLiteral("$top"));
    // A missing $archiver converts to an empty string and fails the comparison. The $version entry
    // is not checked.
    if (archive.value(QStringLiteral("$archiver")).toString() != kArchiver
        || objects.typeId() != QMetaType::QVariantList || top.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    // Without shared collections every value of the tree costs at least one reference byte of the archive.
    const qint64 maxValues = 2 * qint64(data.size()) + 4096;
    // An archive of 1000 bytes may yield 6096 values. A $top without a root gives an invalid
    // QVariant, which is no reference and is refused.
    return Decoder(objects.toList(), maxValues).object(top.toMap().value(QStringLiteral("root")), 0);
}

std::optional<QByteArray> encode(const QVariant &root)
{
    return Encoder().archive(root);
}

} // namespace KeyedArchive
