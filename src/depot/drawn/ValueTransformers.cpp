#include "ValueTransformers.h"

#include "DrawnArt.h"

#include <QDateTime>
#include <QPainter>

namespace mediumformats {

namespace {

// A format split into pattern letters and literal text, so that fields can be dropped without touching quoted
// text.
struct Token
{
    QString text;
    bool field;
};

QList<Token> tokenize(const QString &format)
{
    QList<Token> tokens;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            const qsizetype end = format.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype stop = end < 0 ? format.size() : end + 1;
            tokens.append({ format.mid(i, stop - i), false });
            i = stop;
        } else if (c.isLetter() && c.unicode() < 128) {
            qsizetype j = i;
            while (j < format.size() && format.at(j) == c)
                ++j;
            tokens.append({ format.mid(i, j - i), true });
            i = j;
        } else {
            tokens.append({ QString(c), false });
            ++i;
        }
    }
    return tokens;
}

bool isSeparator(const Token &token)
{
    return !token.field && !token.text.startsWith(QLatin1Char('\'')) && !token.text.at(0).isLetterOrNumber();
}

// Removes the fields `drop` accepts together with the separators that tied them to their neighbours.
template <typename Drop> QString withoutFields(const QString &format, Drop drop)
{
    QList<Token> tokens = tokenize(format);
    for (qsizetype i = 0; i < tokens.size();) {
        if (!(tokens[i].field && drop(tokens[i].text))) {
            ++i;
            continue;
        }
        tokens.removeAt(i);
        // The separators after the field go with it; a field at the end takes those before it instead.
        qsizetype after = i;
        while (after < tokens.size() && isSeparator(tokens[after]))
            ++after;
        if (after < tokens.size()) {
            tokens.remove(i, after - i);
        } else {
            tokens.remove(i, after - i);
            while (i > 0 && isSeparator(tokens[i - 1]))
                tokens.removeAt(--i);
        }
    }
    QString result;
    for (const Token &token : tokens)
        result += token.text;
    return result.trimmed();
}

} // namespace

// The long date without its weekday and with the month's abbreviated name: "Dec 13, 2026" in the United
// States, "13 Dec 2026" in Britain, "13. Dez. 2026" in Germany; the locale keeps its own order and words.
QString mediumDateFormat(const QLocale &locale)
{
    QString format = withoutFields(locale.dateFormat(QLocale::LongFormat),
        [](const QString &field) { return field.startsWith(QLatin1String("ddd")); });
    QList<Token> tokens = tokenize(format);
    QString result;
    for (Token &token : tokens)
        result += token.field && token.text == QLatin1String("MMMM") ? QStringLiteral("MMM") : token.text;
    return result;
}

// The long time without its time zone: hours, minutes and seconds in the locale's clock.
QString mediumTimeFormat(const QLocale &locale)
{
    return withoutFields(locale.timeFormat(QLocale::LongFormat),
        [](const QString &field) { return field.startsWith(QLatin1Char('t')); });
}

} // namespace mediumformats

namespace {

bool isDate(const QVariant &value)
{
    return (value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid())
        || (value.typeId() == QMetaType::QDate && value.toDate().isValid());
}

QDateTime dateTimeOf(const QVariant &value)
{
    return value.typeId() == QMetaType::QDate ? value.toDate().startOfDay() : value.toDateTime();
}

} // namespace

QVariant NVDateValueTransformer::transformedValue(const QVariant &value, const QLocale &locale)
{
    if (!isDate(value))
        return {};
    return locale.toString(dateTimeOf(value).toLocalTime().date(), mediumformats::mediumDateFormat(locale));
}

QVariant NVFullDateValueTransformer::transformedValue(const QVariant &value, const QLocale &locale)
{
    if (!isDate(value))
        return {};
    const QDateTime local = dateTimeOf(value).toLocalTime();
    return locale.toString(local.date(), mediumformats::mediumDateFormat(locale)) + QLatin1Char(' ')
        + locale.toString(local.time(), mediumformats::mediumTimeFormat(locale));
}

QVariant NVPathToParentPath::transformedValue(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return QString();
    QString path = value.toString();
    // A trailing slash does not make a component of its own.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QVariant NVTagsToImageTransformer::transformedValue(const QVariant &value)
{
    if (!value.canConvert<QVariantList>() || value.typeId() == QMetaType::QString)
        return {};
    QList<int> tags;
    for (const QVariant &tag : value.toList())
        tags.append(tag.toInt());
    if (tags.isEmpty())
        return {};
    return generateImageForTags(lastThreeTagsFromArray(tags), true);
}

QImage NVTagsToImageTransformer::generateImageForTags(const QList<int> &tags, bool retina)
{
    const qreal scale = retina ? 2.0 : 1.0;
    const QSizeF size = imageSizeForTagsCount(tags.size());
    QImage image((size * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    // The last place is drawn first; place 1, the list's first element, ends on top at the left.
    for (qsizetype place = tags.size(); place >= 1; --place)
        drawnart::paintTagDot(painter, QRectF(originForImageAtPlace(place), 0, 11, 11), tags.at(place - 1));
    return image;
}

QList<int> NVTagsToImageTransformer::lastThreeTagsFromArray(const QList<int> &tags)
{
    return QList<int>(tags.rbegin(), tags.rend());
}

QSizeF NVTagsToImageTransformer::imageSizeForTagsCount(qsizetype count)
{
    return QSizeF(qreal(count - 1) * 6 + 11, 11);
}

qreal NVTagsToImageTransformer::originForImageAtPlace(qsizetype place)
{
    return qreal(place - 1) * 6;
}
