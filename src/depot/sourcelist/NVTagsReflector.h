#pragma once

#include "NVSourceListNode.h"
#include "hiding/NVTagsCollector.h"

#include <QList>

// The source-list group of the Finder tags: one row per tag of the tags collector, in the collector's order,
// later tags appended. It is the collector's delegate and announces each row added or removed as an indexed
// notice of "categories". It holds the collector weakly.
class NVTagsReflector : public NVSourceListNode, public NVTagsCollectorDelegate
{
    struct Private
    {
    };

public:
    explicit NVTagsReflector(Private);
    ~NVTagsReflector() override;

    static std::shared_ptr<NVTagsReflector> tagsReflectorWithCollector(
        const std::shared_ptr<NVTagsCollector> &collector);

    QString title() const override { return m_title; }
    QString iconName() const override { return QStringLiteral("TagsVaultIcon"); }
    bool isGroup() const override { return true; }
    bool isNotesVault() const override { return false; }
    QList<std::shared_ptr<NVSourceListNode>> categories() const override { return m_categories; }
    std::shared_ptr<NVTagsCollector> collector() const { return m_collector.lock(); }

    void tagsCollectorDidAddTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag) override;
    void tagsCollectorDidRemoveTag(NVTagsCollector *collector, const std::shared_ptr<NVTag> &tag) override;

private:
    bool isOwnCollector(const NVTagsCollector *collector) const;
    qsizetype indexOfTag(const NVTag *tag) const;

    QString m_title;
    std::weak_ptr<NVTagsCollector> m_collector;
    QList<std::shared_ptr<NVSourceListNode>> m_categories;
};
