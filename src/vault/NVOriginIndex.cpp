#include "NVOriginIndex.h"

#include "vault/items/NVItem.h"

#include <QDir>

void NVOriginIndex::insert(const QList<std::shared_ptr<NVItem>> &items)
{
    std::lock_guard lock(m_mutex);
    for (const auto &item : items) {
        if (item && !m_originOf.contains(item.get()))
            insertLocked(*item);
    }
}

void NVOriginIndex::remove(const QList<std::shared_ptr<NVItem>> &items)
{
    std::lock_guard lock(m_mutex);
    for (const auto &item : items) {
        if (item)
            removeLocked(*item);
    }
}

void NVOriginIndex::update(const NVItem &item)
{
    std::lock_guard lock(m_mutex);
    if (!m_originOf.contains(&item))
        return;
    removeLocked(item);
    insertLocked(item);
}

void NVOriginIndex::insertLocked(const NVItem &item)
{
    // Filed even without an origin, so that a later origin is filed too; an empty key never matches.
    const QString origin = QDir::cleanPath(item.originPath());
    m_originOf.insert(&item, origin);
    if (!origin.isEmpty())
        m_byOrigin[origin].append(&item);
}

void NVOriginIndex::removeLocked(const NVItem &item)
{
    const auto it = m_originOf.constFind(&item);
    if (it == m_originOf.cend())
        return;
    const auto entry = m_byOrigin.find(it.value());
    if (entry != m_byOrigin.end()) {
        entry.value().removeOne(&item);
        if (entry.value().isEmpty())
            m_byOrigin.erase(entry);
    }
    m_originOf.erase(it);
}

bool NVOriginIndex::hasOther(const QList<const NVItem *> &entry, const NVItem *except)
{
    for (const NVItem *item : entry) {
        if (item != except)
            return true;
    }
    return false;
}

NVOriginIndex::Matches NVOriginIndex::matches(const QString &path, const NVItem *except) const
{
    Matches found;
    std::lock_guard lock(m_mutex);
    if (const auto it = m_byOrigin.constFind(path); it != m_byOrigin.cend())
        found.equal = hasOther(it.value(), except);
    // Origins below the path sort together, right after "path/".
    const QString folder = path + QLatin1Char('/');
    for (auto it = m_byOrigin.lowerBound(folder); it != m_byOrigin.cend() && it.key().startsWith(folder); ++it) {
        if (hasOther(it.value(), except)) {
            found.containsItem = true;
            break;
        }
    }
    // Origins above the path: each of its folders, the root included.
    for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash >= 0 && !found.insideItem;
         slash = path.indexOf(QLatin1Char('/'), slash + 1)) {
        const QString above = slash == 0 ? QStringLiteral("/") : path.left(slash);
        if (const auto it = m_byOrigin.constFind(above); it != m_byOrigin.cend())
            found.insideItem = hasOther(it.value(), except);
    }
    return found;
}
