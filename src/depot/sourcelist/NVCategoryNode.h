#pragma once

#include "NVSourceListNode.h"

#include <QList>

#include <vector>

class NVCategory;
class NVNoteCategory;
class NVTag;

// A row of the source list that stands for an engine group: a vault's user group (NVCategory), a notes group
// (NVNoteCategory) or a tag (NVTag). It answers the object's `title`, `items` and `unhiddenItemsCount` (and a
// tag's icon) and repeats the object's notices of those keys as its own, on the thread that posted them.
class NVCategoryNode : public NVSourceListNode
{
    struct Private
    {
    };

public:
    struct Reading
    {
        std::function<QString()> title;
        std::function<QList<std::shared_ptr<platform::Observable>>()> items;
        std::function<quint64()> unhiddenItemsCount;
        std::function<QString()> iconName;
        std::function<QImage()> icon;
    };

    NVCategoryNode(Private, std::shared_ptr<platform::Observable> object, Reading reading);
    ~NVCategoryNode() override;

    static std::shared_ptr<NVCategoryNode> nodeWithCategory(const std::shared_ptr<NVCategory> &category);
    static std::shared_ptr<NVCategoryNode> nodeWithNoteCategory(const std::shared_ptr<NVNoteCategory> &category);
    static std::shared_ptr<NVCategoryNode> nodeWithTag(const std::shared_ptr<NVTag> &tag);

    QString title() const override;
    QList<std::shared_ptr<platform::Observable>> items() const override;
    quint64 unhiddenItemsCount() const override;
    QString iconName() const override;
    QImage icon() const override;
    std::shared_ptr<platform::Observable> representedObject() const override { return m_object; }

private:
    static std::shared_ptr<NVCategoryNode> make(std::shared_ptr<platform::Observable> object, Reading reading);
    void forward(const QString &key);

    const std::shared_ptr<platform::Observable> m_object;
    const Reading m_reading;
    std::vector<platform::ObservationToken> m_forwarding;
};
