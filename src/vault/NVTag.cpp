/*
 * Keeps a tag's title, colour index and item list, plus a count of its unhidden items. The list,
 * title and colour are guarded by m_mutex and the count by m_countMutex, and change notices go out
 * with neither lock held. addItem() and removeItem() edit the list first and then adjust the count
 * while registering or unregistering the tag as a listener of the item. After that, hide and
 * unhide calls move the count through changeCount().
 */
#include "NVTag.h"

#include "NVItem.h"
#include "NVUnhiddenCount.h"
#include "platform/core/Format.h"

#include <limits>

namespace {

// Compares with isEqual() and not by pointer, so a second object for the same item counts as
// already listed. Gives -1 when nothing matches.
int indexOfItem(const QList<std::shared_ptr<NVItem>> &items, const NVItem &item)
{
    for (int i = 0; i < items.size(); ++i) {
        if (items.at(i)->isEqual(item))
            return i;
    }
    return -1;
}

} // namespace

// The title keeps the whole name, including the line feed and the number from which the colour
// index is read.
NVTag::NVTag(Private, const QString &name)
    : m_title(name)
    , m_colorIndex(colorIndexFromTagString(name))
{ }

NVTag::~NVTag()
{
    // Items can outlive the tag, so it takes itself off each one still listed before it goes.
    for (const auto &item : std::as_const(m_items))
        item->unregisterHiddenStateListener(this);
}

// Tags are made through a shared pointer because addItem() calls shared_from_this().
std::shared_ptr<NVTag> NVTag::tagWithName(const QString &name)
{
    return std::make_shared<NVTag>(Private(), name);
}

// Reads the integer that follows the first line feed, after optional white space and a sign, and
// stops at the first non-digit: "Work\n6" gives 6 and "Work\n -3x" gives -3. No line feed or no
// digits gives 0.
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
        // Stops before value * 10 + 9 could pass the qint64 maximum. An overlong number therefore
        // keeps the digits read so far and is not raised to the maximum.
        if (value > (std::numeric_limits<qint64>::max() - 9) / 10)
            break;
        value = value * 10 + (rest.at(i).unicode() - '0');
    }
    return negative ? -value : value;
}

QString NVTag::description() const
{
    const QString name = title();
    return platform::format("<Class %@ : %p %@ ; Color Index = %ld>", QStringLiteral("NVTag"),
        static_cast<const void *>(this), name.section(QLatin1Char('\n'), 0, 0), static_cast<long>(colorIndex()));
}

void NVTag::addItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    // The index is the list size before the append, so the fourth item is announced at 3. The lock
    // is released between the check and the append so that observers are called without it.
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        if (indexOfItem(m_items, *item) >= 0)
            return;
        index = static_cast<int>(m_items.size());
    }
    willChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        m_items.append(item);
    }
    didChange(platform::KeyValueChangeKind::Insertion, platform::IndexSet(index), QStringLiteral("items"));
    // Counted and registered under the count's lock, so a hidden-state change in between is not lost.
    {
        std::lock_guard lock(m_countMutex);
        // The answer says whether the item is hidden at this moment; just an unhidden one raises
        // the count.
        if (!item->registerHiddenStateListener(std::static_pointer_cast<NVTag>(shared_from_this())))
            ++m_unhiddenItemsCount;
    }
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVTag::removeItem(const std::shared_ptr<NVItem> &item)
{
    if (!item)
        return;
    int index = -1;
    {
        std::lock_guard lock(m_mutex);
        index = indexOfItem(m_items, *item);
    }
    if (index < 0)
        return;
    willChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), QStringLiteral("items"));
    {
        std::lock_guard lock(m_mutex);
        m_items.removeAt(index);
    }
    didChange(platform::KeyValueChangeKind::Removal, platform::IndexSet(index), QStringLiteral("items"));
    {
        std::lock_guard lock(m_countMutex);
        // The unregistering stands first in the condition so that it happens even when the count
        // is zero. The second test keeps the unsigned count from wrapping.
        if (!item->unregisterHiddenStateListener(this) && m_unhiddenItemsCount > 0)
            --m_unhiddenItemsCount;
    }
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

QString NVTag::iconName() const
{
    static const char *const names[] = { "Empty", "Gray", "Green", "Purple", "Blue", "Yellow", "Red", "Orange" };
    // Indexes outside 1 to 7, negative ones included, use the first name: 6 gives "TagRed", while
    // 0 and 12 give "TagEmpty".
    const qint64 index = colorIndex();
    return QStringLiteral("Tag") + QString::fromLatin1(index >= 1 && index <= 7 ? names[index] : names[0]);
}

QImage NVTag::icon() const
{
    return QImage(QStringLiteral(":/images/") + iconName() + QStringLiteral(".png"));
}

void NVTag::setUnhiddenItemsCount(quint64 count)
{
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        std::lock_guard lock(m_countMutex);
        m_unhiddenItemsCount = count;
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVTag::changeCount(qint64 delta)
{
    postWillChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
    {
        std::lock_guard lock(m_countMutex);
        // The result is ignored: a decrease at zero leaves the count at 0, and the notices are
        // posted all the same.
        addToUnhiddenCount(m_unhiddenItemsCount, delta);
    }
    postDidChangeOnMainThread(QStringLiteral("unhiddenItemsCount"));
}

void NVTag::didHideItem(NVItem *)
{
    changeCount(-1);
}

void NVTag::didUnhideItem(NVItem *)
{
    changeCount(1);
}

QString NVTag::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

// The colour index is not read again from the new title; it stays until setColorIndex() changes
// it.
void NVTag::setTitle(const QString &title)
{
    willChangeValueForKey(QStringLiteral("title"));
    {
        std::lock_guard lock(m_mutex);
        m_title = title;
    }
    didChangeValueForKey(QStringLiteral("title"));
}

// Hands out a copy, so the caller can go through it without the lock while items are added or
// removed.
QList<std::shared_ptr<NVItem>> NVTag::items() const
{
    std::lock_guard lock(m_mutex);
    return m_items;
}

quint64 NVTag::unhiddenItemsCount() const
{
    std::lock_guard lock(m_countMutex);
    return m_unhiddenItemsCount;
}

qint64 NVTag::colorIndex() const
{
    std::lock_guard lock(m_mutex);
    return m_colorIndex;
}

// Stores any value without a range check and leaves the title as it is; iconName() deals with
// values that have no icon of their own.
void NVTag::setColorIndex(qint64 colorIndex)
{
    willChangeValueForKey(QStringLiteral("colorIndex"));
    {
        std::lock_guard lock(m_mutex);
        m_colorIndex = colorIndex;
    }
    didChangeValueForKey(QStringLiteral("colorIndex"));
}
