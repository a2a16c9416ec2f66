/*
 * Mirrors the tags of a collector as source-list rows. The factory builds the first rows and then
 * registers the reflector as the collector's delegate; from there on, the delegate calls append or
 * remove single rows, each edit framed by a pair of indexed notices. Rows are matched to tags by
 * object address, not by name.
 */
#include "NVTagsReflector.h"

#include "NVCategoryNode.h"
#include "foundation/ChangeNotices.h"
#include "platform/system/StringTable.h"
#include "vault/groups/NVTag.h"

using platform::KeyValueChangeKind;

NVTagsReflector::NVTagsReflector(Private)
    : m_title(platform::localizedString(QStringLiteral("Tags")).toUpper())
{ }

NVTagsReflector::~NVTagsReflector() = default;

std::shared_ptr<NVTagsReflector> NVTagsReflector::tagsReflectorWithCollector(
    const std::shared_ptr<NVTagsCollector> &collector)
{
    if (!collector)
        return nullptr;
    auto reflector = std::make_shared<NVTagsReflector>(Private());
    reflector->m_collector = collector;
    for (const auto &tag : collector->tags()) {
        if (auto row = NVCategoryNode::nodeWithTag(tag))
            reflector->m_categories << row;
    }
    // Set after the rows are filled, so the delegate calls start from a complete list.
    collector->setDelegate(reflector);
    return reflector;
}

bool NVTagsReflector::isOwnCollector(const NVTagsCollector *collector) const
{
    // Once the collector is destroyed the lock yields null, and calls naming another collector are
    // ignored as well.
    const auto own = m_collector.lock();
    return own && own.get() == collector;
}

qsizetype NVTagsReflector::indexOfTag(const NVTag *tag) const
{
    for (qsizetype i = 0; i < m_categories.size(); ++i) {
        if (tag && m_categories.at(i)->representedObject().get() == tag)
            return i;
    }
    return -1;
}

void NVTagsReflector::tagsCollectorDidAddTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag)
{
    // A tag already listed is not listed twice.
    if (!tag || !isOwnCollector(collector) || indexOfTag(tag.get()) >= 0)
        return;
    const int index = int(m_categories.size());
    const QString key = SELECTOR_KEY(NVTagsReflector, categories);
    // Both notices must frame the edit and carry the same index: with three rows listed, the new
    // row is announced at 3 and lands there.
    willChange(KeyValueChangeKind::Insertion, platform::IndexSet(index), key);
    m_categories.append(NVCategoryNode::nodeWithTag(tag));
    didChange(KeyValueChangeKind::Insertion, platform::IndexSet(index), key);
}

void NVTagsReflector::tagsCollectorDidRemoveTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag)
{
    if (!isOwnCollector(collector))
        return;
    const qsizetype index = indexOfTag(tag.get());
    // A tag without a row, or a null one, is left without a notice, since nothing changes.
    if (index < 0)
        return;
    const QString key = SELECTOR_KEY(NVTagsReflector, categories);
    // The index is the row's place before the removal, in both notices.
    willChange(KeyValueChangeKind::Removal, platform::IndexSet(int(index)), key);
    m_categories.removeAt(index);
    didChange(KeyValueChangeKind::Removal, platform::IndexSet(int(index)), key);
}
