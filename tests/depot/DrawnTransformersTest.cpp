/*
 * Checks the transformers that turn a stored value into something to display: dates into text, a
 * path into its parent, and a list of tag numbers into an image of overlapping dots. Each one is a
 * static call on a QVariant, so the tests need no window and share no state. Wrong input matters
 * as much as right input: the date and tag transformers answer with an invalid value, the path
 * transformer with an empty string.
 */
#include "depot/drawn/DrawnArt.h"
#include "depot/drawn/ValueTransformers.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// An hour after noon tells the 12-hour clock from the 24-hour one: 15:04:05 must come out as
// 3:04:05 PM in en_US.
const QDateTime kAfternoon(QDate(2026, 12, 13), QTime(15, 4, 5));

TEST(NVDateValueTransformer, WritesTheMediumDateOfTheLocale)
{
    struct Case
    {
        const char *locale;
        const char *date;
        const char *full;
    };
    const Case cases[] = {
        { "en_US", "Dec 13, 2026", "Dec 13, 2026 3:04:05 PM" },
        { "en_GB", "13 Dec 2026", "13 Dec 2026 15:04:05" },
        { "de_DE", "13. Dez. 2026", "13. Dez. 2026 15:04:05" },
        { "fr_FR", "13 déc. 2026", "13 déc. 2026 15:04:05" },
        { "ja_JP", "2026年12月13日", "2026年12月13日 15時04分05秒" },
    };
    for (const Case &c : cases) {
        // The locale names are plain ASCII, but the expected texts hold accents and Japanese
        // characters and so have to be read as UTF-8.
        const QLocale locale(QString::fromLatin1(c.locale));
        EXPECT_EQ(NVDateValueTransformer::transformedValue(kAfternoon, locale).toString(), QString::fromUtf8(c.date))
            << c.locale;
        EXPECT_EQ(
            NVFullDateValueTransformer::transformedValue(kAfternoon, locale).toString(), QString::fromUtf8(c.full))
            << c.locale;
    }
}

TEST(NVDateValueTransformer, AnythingButADateGivesNoValue)
{
    // The last value has the right type but holds no valid date, so looking at the type alone
    // would not be enough.
    for (const QVariant &value :
        { QVariant(), QVariant(QStringLiteral("2026-12-13")), QVariant(42), QVariant(QDateTime()) }) {
        EXPECT_FALSE(NVDateValueTransformer::transformedValue(value).isValid()) << value.typeName();
        EXPECT_FALSE(NVFullDateValueTransformer::transformedValue(value).isValid()) << value.typeName();
    }
    EXPECT_FALSE(NVDateValueTransformer::allowsReverseTransformation());
}

TEST(NVPathToParentPath, DropsTheLastComponent)
{
    // A slash at the end does not count as a component, the root is its own parent, and a bare
    // file name has no parent and gives an empty string.
    const std::pair<QVariant, QString> cases[] = {
        { QStringLiteral("/home/ann/Documents/report.pdf"), QStringLiteral("/home/ann/Documents") },
        { QStringLiteral("/home/ann/Documents/"), QStringLiteral("/home/ann") },
        { QStringLiteral("/report.pdf"), QStringLiteral("/") },
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("report.pdf"), QString() },
        { QStringLiteral("/home/ann/Mes documents/été 2026"), QStringLiteral("/home/ann/Mes documents") },
        { QVariant(7), QString() },
        { QVariant(), QString() },
    };
    for (const auto &[path, parent] : cases) {
        const QVariant result = NVPathToParentPath::transformedValue(path);
        // An invalid QVariant also reads as an empty string, so the type is checked separately:
        // even a number or no value at all must give a real string.
        EXPECT_EQ(result.typeId(), QMetaType::QString) << path.toString().toStdString();
        EXPECT_EQ(result.toString(), parent) << path.toString().toStdString();
    }
}

// One dot drawn alone at 2x, for comparing the pixels of a dot in the tag image.
QColor dotCentre(int colorIndex)
{
    QImage image(22, 22, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // At ratio 2 the 22 pixels are 11 units for the painter, so the dot's rectangle fills the
    // image. pixelColor() still counts pixels, which puts the centre at (11, 11).
    image.setDevicePixelRatio(2);
    QPainter painter(&image);
    drawnart::paintTagDot(painter, QRectF(0, 0, 11, 11), colorIndex);
    painter.end();
    return image.pixelColor(11, 11);
}

TEST(NVTagsToImageTransformer, SizesTheImageByTheNumberOfTags)
{
    // The first dot takes 11 points and each further one adds 6, because the dots overlap: three
    // tags give 11 + 2 * 6 = 23, seven give 11 + 6 * 6 = 47.
    const std::pair<QVariantList, QSize> cases[] = {
        { { 6 }, QSize(11, 11) },
        { { 6, 4 }, QSize(17, 11) },
        { { 6, 4, 2 }, QSize(23, 11) },
        { { 1, 2, 3, 4, 5, 6, 7 }, QSize(47, 11) },
    };
    for (const auto &[tags, points] : cases) {
        const QImage image = NVTagsToImageTransformer::transformedValue(tags).value<QImage>();
        EXPECT_EQ(image.deviceIndependentSize().toSize(), points) << tags.size();
        EXPECT_EQ(image.size(), points * 2) << "drawn at twice the size";
    }
}

TEST(NVTagsToImageTransformer, TheLastTagIsTheLeftmostDotOnTop)
{
    // Two dots make 17 points, or 34 pixels. The left dot covers pixels 0 to 21 and the right one
    // 12 to 33, so their centres are at 11 and 23, and 17 lies in both.
    const QImage image = NVTagsToImageTransformer::transformedValue(QVariantList { 6, 4 }).value<QImage>();
    const QColor blue = dotCentre(4);
    const QColor red = dotCentre(6);
    EXPECT_EQ(image.pixelColor(11, 11), blue); // the leftmost dot's centre
    EXPECT_EQ(image.pixelColor(23, 11), red); // the right dot's centre
    EXPECT_EQ(image.pixelColor(17, 11), blue); // where they overlap, the later one lies on top
}

TEST(NVTagsToImageTransformer, UnknownColoursDrawTheEmptyDotAndNonListsNoImage)
{
    EXPECT_EQ(QString::fromLatin1(drawnart::tagColorWord(0)), QStringLiteral("Empty"));
    EXPECT_EQ(QString::fromLatin1(drawnart::tagColorWord(9)), QStringLiteral("Empty"));
    EXPECT_EQ(QString::fromLatin1(drawnart::tagColorWord(7)), QStringLiteral("Orange"));
    const QImage unknown = NVTagsToImageTransformer::transformedValue(QVariantList { 9 }).value<QImage>();
    const QImage none = NVTagsToImageTransformer::transformedValue(QVariantList { 0 }).value<QImage>();
    EXPECT_EQ(unknown, none);
    // Guards the equality above: if every number drew the empty dot, that check would pass as
    // well.
    EXPECT_NE(unknown, NVTagsToImageTransformer::transformedValue(QVariantList { 1 }).value<QImage>());

    // An empty list counts as nothing to draw and gives no value, just like input that is not a
    // list.
    for (const QVariant &value : { QVariant(QVariantList()), QVariant(3), QVariant(QStringLiteral("Red")), QVariant() })
        EXPECT_FALSE(NVTagsToImageTransformer::transformedValue(value).isValid()) << value.typeName();
}

} // namespace
