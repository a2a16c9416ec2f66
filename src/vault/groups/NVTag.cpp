/*
 * Turns a tag string into an observable group of items. The constructor keeps the whole string as
 * the title and reads the colour index out of it once; a later setTitle leaves the index alone.
 * The calls that change or read the list and the count go straight to m_listed, which gets this
 * tag's two keys at construction, so m_mutex here guards just the title and the colour index.
 */
#include "NVTag.h"

#include "foundation/ChangeNotices.h"
#include "platform/core/Format.h"
#include "vault/items/NVItem.h"

#include <QImageReader>

#include <limits>

NVTag::NVTag(Private, const QString &name)
    : m_title(name)
    , m_colorIndex(colorIndexFromTagString(name))
    , m_listed(*this, *this, SELECTOR_KEY(NVTag, items), SELECTOR_KEY(NVTag, unhiddenItemsCount))
{ }

NVTag::~NVTag() = default;

std::shared_ptr<NVTag> NVTag::tagWithName(const QString &name)
{
    return std::make_shared<NVTag>(Private(), name);
}

// "Work\n 6" gives 6, "Work\n-2x" gives -2, and "Work" or "Work\nx" gives 0. Text after the digits
// is ignored, and the range is left to the callers to check.
qint64 NVTag::colorIndexFromTagString(const QString &tag)
{
    const qsizetype lineFeed = tag.indexOf(QLatin1Char('\n'));
    if (lineFeed < 0)
        return 0;
    const QString rest = tag.mid(lineFeed + 1);
    qsizetype i = 0;
    while (i < rest.size() && rest.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest.at(i) == QLatin1Char('+') || rest.at(i) == QLatin1Char('-'))) {
        negative = rest.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < rest.size() && rest.at(i) >= QLatin1Char('0') && rest.at(i) <= QLatin1Char('9'); ++i) {
        // A value that passes this test can take one more digit of up to 9 without overflow.
        // Longer numbers stop here and keep the digits read so far.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (rest.at(i).unicode() - '0');
    }
    return negative ? -value : value;
}

QString NVTag::description() const
{
    // The part after the line feed is cut off, so the text stays on one line.
    const QString name = title();
    return platform::format("<Class %@ : %p %@ ; Color Index = %ld>", QStringLiteral("NVTag"),
        static_cast<const void *>(this), name.section(QLatin1Char('\n'), 0, 0), static_cast<long>(colorIndex()));
}

void NVTag::addItem(const std::shared_ptr<NVItem> &item)
{
    m_listed.add({ item });
}

void NVTag::removeItem(const std::shared_ptr<NVItem> &item)
{
    m_listed.remove({ item });
}

void NVTag::addItems(const QList<std::shared_ptr<NVItem>> &items)
{
    m_listed.add(items);
}

void NVTag::removeItems(const QList<std::shared_ptr<NVItem>> &items)
{
    m_listed.remove(items);
}

QString NVTag::iconName() const
{
    static const char *const names[] = { "Empty", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange" };
    // The place in the table is the colour index: 6 gives "TagRed", while 0, -2 and 8 give
    // "TagEmpty".
    const qint64 index = colorIndex();
    return QStringLiteral("Tag") + QString::fromLatin1(index >= 1 && index <= 7 ? names[index] : names[0]);
}

QImage NVTag::icon() const
{
    // Through Qt's image plugin, which loads the SVG library with the first picture instead of at start.
    QImageReader reader(QStringLiteral(":/images/") + iconName() + QStringLiteral(".svg"));
    const QImage picture = reader.read();
    if (picture.isNull())
        return QImage();
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void NVTag::setUnhiddenItemsCount(quint64 count)
{
    m_listed.setUnhiddenItemsCount(count);
}

void NVTag::didHideItem(NVItem *item)
{
    m_listed.itemDidHide(item);
}

void NVTag::didUnhideItem(NVItem *item)
{
    m_listed.itemDidUnhide(item);
}

QString NVTag::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

void NVTag::setTitle(const QString &title)
{
    // Both notices go out with m_mutex free, so an observer can call title() from inside them.
    willChangeValueForKey(SELECTOR_KEY(NVTag, title));
    {
        std::lock_guard lock(m_mutex);
        m_title = title;
    }
    didChangeValueForKey(SELECTOR_KEY(NVTag, title));
}

QList<std::shared_ptr<NVItem>> NVTag::items() const
{
    return m_listed.items();
}

quint64 NVTag::unhiddenItemsCount() const
{
    return m_listed.unhiddenItemsCount();
}

qint64 NVTag::colorIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_colorIndex;
}

void NVTag::setColorIndex(qint64 colorIndex)
{
    willChangeValueForKey(SELECTOR_KEY(NVTag, colorIndex));
    {
        std::lock_guard lock(m_mutex);
        m_colorIndex = colorIndex;
    }
    didChangeValueForKey(SELECTOR_KEY(NVTag, colorIndex));
}
