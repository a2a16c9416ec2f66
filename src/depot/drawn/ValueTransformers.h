#pragma once

#include <QImage>
#include <QList>
#include <QLocale>
#include <QSizeF>
#include <QString>
#include <QVariant>

// The transformations the depot's cells pass their values through. All are stateless and one-way.

// A date as the locale's medium date, without time; anything that is not a date gives no value.
class NVDateValueTransformer
{
public:
    static QVariant transformedValue(const QVariant &value, const QLocale &locale = QLocale());
    static bool allowsReverseTransformation() { return false; }
};

// A date as the locale's medium date and medium time; anything that is not a date gives no value.
class NVFullDateValueTransformer
{
public:
    static QVariant transformedValue(const QVariant &value, const QLocale &locale = QLocale());
    static bool allowsReverseTransformation() { return false; }
};

// A path without its last component; anything that is not a string gives the empty string.
class NVPathToParentPath
{
public:
    static QVariant transformedValue(const QVariant &value);
    static bool allowsReverseTransformation() { return false; }
};

// A list of tag colour indexes as overlapping dots: the first colour at the right end, each further one
// 6 points to the left and on top. An empty list, or anything that is not a list, gives no image.
class NVTagsToImageTransformer
{
public:
    static QVariant transformedValue(const QVariant &value);
    static bool allowsReverseTransformation() { return false; }

    // The dots of `tags` (in drawing order), drawn at twice the point size when `retina`.
    static QImage generateImageForTags(const QList<int> &tags, bool retina);
    static QList<int> lastThreeTagsFromArray(const QList<int> &tags);
    static QSizeF imageSizeForTagsCount(qsizetype count);
    static qreal originForImageAtPlace(qsizetype place);
};

// The locale's formats chosen for the medium styles (Qt offers only short and long ones).
namespace mediumformats {
QString mediumDateFormat(const QLocale &locale);
QString mediumTimeFormat(const QLocale &locale);
} // namespace mediumformats
