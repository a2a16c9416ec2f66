/*
 * Adapts three group classes to one row interface. Each factory wraps the object's getters in a
 * Reading of closures, and make builds the node and subscribes it to the object's notices. The
 * node's getters call those closures afresh on each request, so it keeps no copy of the title,
 * items or count. The forwarded notices tell the row's own observers when to read again.
 */
#include "NVCategoryNode.h"

#include "foundation/ChangeNotices.h"
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"
#include "vault/items/NVItem.h"

NVCategoryNode::NVCategoryNode(Private, std::shared_ptr<platform::Observable> object, Reading reading)
    : m_object(std::move(object))
    , m_reading(std::move(reading))
{ }

NVCategoryNode::~NVCategoryNode() = default;

std::shared_ptr<NVCategoryNode> NVCategoryNode::make(std::shared_ptr<platform::Observable> object, Reading reading)
{
    auto node = std::make_shared<NVCategoryNode>(Private(), std::move(object), std::move(reading));
    // The same key is observed on the object and posted by the node, so the object has to post its
    // changes under these keys.
    node->forward(SELECTOR_KEY(NVSourceListNode, items));
    node->forward(SELECTOR_KEY(NVSourceListNode, unhiddenItemsCount));
    node->forward(SELECTOR_KEY(NVSourceListNode, title));
    return node;
}

std::shared_ptr<NVCategoryNode> NVCategoryNode::nodeWithCategory(const std::shared_ptr<NVCategory> &category)
{
    if (!category)
        return nullptr;
    NVCategory *object = category.get(); // the node holds the object for as long as the readers live
    // The two nulls leave iconName and icon empty, which those getters answer with an empty string
    // and a null image.
    return make(category,
        { [object] { return object->title(); }, [object] { return observableList(object->items()); },
            [object] { return object->unhiddenItemsCount(); }, nullptr, nullptr });
}

std::shared_ptr<NVCategoryNode> NVCategoryNode::nodeWithNoteCategory(const std::shared_ptr<NVNoteCategory> &category)
{
    if (!category)
        return nullptr;
    NVNoteCategory *object = category.get();
    return make(category,
        { [object] { return object->title(); }, [object] { return observableList(object->items()); },
            [object] { return object->unhiddenItemsCount(); }, nullptr, nullptr });
}

std::shared_ptr<NVCategoryNode> NVCategoryNode::nodeWithTag(const std::shared_ptr<NVTag> &tag)
{
    if (!tag)
        return nullptr;
    NVTag *object = tag.get();
    return make(tag,
        { [object] { return object->title(); }, [object] { return observableList(object->items()); },
            [object] { return object->unhiddenItemsCount(); }, [object] { return object->iconName(); },
            [object] { return object->icon(); } });
}

void NVCategoryNode::forward(const QString &key)
{
    // The observer runs on the posting thread and only repeats the notice; the node is alive while its tokens are.
    m_forwarding.push_back(m_object->addObserver(key, [this, key](const platform::KeyValueChange &change) {
        // A Setting change concerns the whole value and takes the plain key calls; the other kinds
        // pass their indexes on. An insertion at index 2 with isPrior set becomes
        // willChange(Insertion, {2}, key), and without it the matching didChange.
        const bool indexed = change.kind != platform::KeyValueChangeKind::Setting;
        if (change.isPrior) {
            if (indexed)
                willChange(change.kind, change.indexes, key);
            else
                willChangeValueForKey(key);
        } else {
            if (indexed)
                didChange(change.kind, change.indexes, key);
            else
                didChangeValueForKey(key);
        }
    }));
}

QString NVCategoryNode::title() const
{
    // Called unchecked, as are items and unhiddenItemsCount, so each Reading must supply these
    // three; an empty std::function would throw.
    return m_reading.title();
}

QList<std::shared_ptr<platform::Observable>> NVCategoryNode::items() const
{
    return m_reading.items();
}

quint64 NVCategoryNode::unhiddenItemsCount() const
{
    return m_reading.unhiddenItemsCount();
}

QString NVCategoryNode::iconName() const
{
    return m_reading.iconName ? m_reading.iconName() : QString();
}

QImage NVCategoryNode::icon() const
{
    return m_reading.icon ? m_reading.icon() : QImage();
}
