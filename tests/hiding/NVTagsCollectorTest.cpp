/*
 * Feeds items with chosen tag lists to a tags collector and compares its ordered tags, its change
 * notices and its delegate calls with what those lists imply. The fixture builds a collector with
 * a recording delegate and an observer on `tags`; each test then changes item attributes and hands
 * the items over for processing. Most tests use paths without a file behind them, while the last
 * one creates real files to see what adding a tag writes. Notices and delegate calls are recorded
 * separately because silent processing holds back only the latter.
 */
#include "hiding/NVTagsCollector.h"

#include "../vault/VaultTestSupport.h"
#include "foundation/ChangeNotices.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/groups/NVTag.h"

using namespace vaulttest;

namespace {

// Turns each callback into a line of text, so a test can compare kind, title and order in one
// list.
class RecordingTagsDelegate : public NVTagsCollectorDelegate
{
public:
    void tagsCollectorDidAddTag(NVTagsCollector *, const std::shared_ptr<NVTag> &tag) override
    {
        calls << QStringLiteral("add ") + tag->title();
    }
    void tagsCollectorDidRemoveTag(NVTagsCollector *, const std::shared_ptr<NVTag> &tag) override
    {
        calls << QStringLiteral("remove ") + tag->title();
    }
    QStringList calls;
};

QVariantMap attributesWithTags(const QStringList &tags)
{
    QVariantMap attributes;
    // Each call returns a new map that is fed into the next one, so the tags end up in the order
    // of the list.
    for (const QString &tag : tags)
        attributes = NVFileMetaData::addTag(tag, attributes);
    return attributes;
}

class NVTagsCollectorTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        collector = NVTagsCollector::create();
        delegate = std::make_shared<RecordingTagsDelegate>();
        notices.clear();
        collector->setDelegate(delegate);
        token = collector->addObserver(QStringLiteral("tags"), [this](const platform::KeyValueChange &change) {
            // A change can be announced before and after it happens; only the later announcement
            // is recorded. The text is kind and first index: `2@0` is an insertion at 0 and `3@1`
            // a removal at 1.
            if (!change.isPrior)
                notices << QStringLiteral("%1@%2").arg(int(change.kind)).arg(change.indexes.first());
        });
    }

    // A visible item at `origin` whose attributes carry `tags`.
    static std::shared_ptr<NVItem> itemWithTags(const QString &origin, const QStringList &tags)
    {
        // The path serves only to name the item at this point and need not exist.
        auto item = NVItem::itemWithOriginPath(origin, 1, false, nullptr, nullptr, QString(), nullptr);
        item->setAttributes(attributesWithTags(tags));
        return item;
    }

    // Replaces the whole attribute map, so tags not listed are lost. The tests process the item
    // again afterwards to bring the collector up to date.
    static void retag(const std::shared_ptr<NVItem> &item, const QStringList &tags)
    {
        item->setAttributes(attributesWithTags(tags));
    }

    // Lists the tags in collector order with their item counts, as in `Work=2`.
    QStringList titles() const
    {
        QStringList result;
        for (const auto &tag : collector->tags())
            result << tag->title() + QLatin1Char('=') + QString::number(tag->items().size());
        return result;
    }

    std::shared_ptr<NVTagsCollector> collector;
    std::shared_ptr<RecordingTagsDelegate> delegate;
    platform::ObservationToken token;
    QStringList notices;
};

TEST_F(NVTagsCollectorTest, NewTagStringsAppendTagsAndTellTheDelegateUnlessSilent)
{
    for (const bool silently : { false, true }) {
        SCOPED_TRACE(silently);
        // The framework calls this once per test, so it is repeated here to give each pass an
        // empty collector and fresh records.
        SetUp();
        const auto a = itemWithTags(QStringLiteral("/w/a"), { QStringLiteral("Red\n6"), QStringLiteral("Work") });
        const auto b = itemWithTags(QStringLiteral("/w/b"), { QStringLiteral("Red"), QStringLiteral("Work") });
        // Item `a` creates `Red\n6` at 0 and `Work` at 1; `b` then creates `Red` at 2 and joins
        // the existing `Work`, which makes its count 2.
        collector->processItemsInArray({ a, b }, silently);
        // A name with a colour and the same name without one are two tags.
        EXPECT_EQ(titles(), QStringList({ "Red\n6=1", "Work=2", "Red=1" }));
        // Observers hear of the insertions in both passes; `silently` mutes the delegate alone.
        EXPECT_EQ(notices, QStringList({ "2@0", "2@1", "2@2" }));
        EXPECT_EQ(delegate->calls, silently ? QStringList() : QStringList({ "add Red\n6", "add Work", "add Red" }));
        EXPECT_EQ(collector->tagsStorage().size(), 3);
    }
}

TEST_F(NVTagsCollectorTest, ReprocessingFollowsEachItemsCurrentTags)
{
    const auto a = itemWithTags(QStringLiteral("/w/a"), { QStringLiteral("Work") });
    const auto b = itemWithTags(QStringLiteral("/w/b"), { QStringLiteral("Work"), QStringLiteral("Home") });
    collector->processItemsInArray({ a, b });
    notices.clear();
    delegate->calls.clear();

    collector->processItem(a); // tags unchanged: nothing happens
    EXPECT_TRUE(notices.isEmpty());
    EXPECT_TRUE(delegate->calls.isEmpty());

    retag(b, { QStringLiteral("Work") }); // b loses its only "Home"
    collector->processItem(b);
    EXPECT_EQ(titles(), QStringList({ "Work=2" }));
    // `Home` was the second tag, hence index 1. The removal comes from its last item losing it,
    // without a call to remove the tag.
    EXPECT_EQ(notices, QStringList({ "3@1" }));
    EXPECT_EQ(delegate->calls, QStringList({ "remove Home" }));
    // The storage keyed by title has to drop the entry together with the ordered list.
    EXPECT_FALSE(collector->tagsStorage().contains(QStringLiteral("Home")));
}

// A tag emptied by an early item of a batch and carried again by a later one keeps its place: the index never
// drops a tag that still has items.
TEST_F(NVTagsCollectorTest, ATagRefilledLaterInTheSameBatchStays)
{
    const auto a = itemWithTags(QStringLiteral("/w/a"), { QStringLiteral("Work") });
    const auto b = itemWithTags(QStringLiteral("/w/b"), {});
    collector->processItemsInArray({ a, b });
    delegate->calls.clear();

    // Item `a` is processed first and leaves `Work` without items for a moment, until `b` takes it
    // up. No delegate call may result, neither a removal nor a second addition.
    retag(a, {});
    retag(b, { QStringLiteral("Work") });
    collector->processItemsInArray({ a, b });
    EXPECT_EQ(titles(), QStringList({ "Work=1" }));
    ASSERT_EQ(collector->tags().size(), 1);
    EXPECT_EQ(collector->tags().first()->items(), QList<std::shared_ptr<NVItem>>({ b }));
    EXPECT_TRUE(delegate->calls.isEmpty());
}

TEST_F(NVTagsCollectorTest, RemovedItemsAreSkippedAndRemovalAlwaysTellsTheDelegate)
{
    const auto a = itemWithTags(QStringLiteral("/w/a"), { QStringLiteral("Work") });
    const auto gone = itemWithTags(QStringLiteral("/w/gone"), { QStringLiteral("Old") });
    // The item leaves its context before it is processed, so its tag `Old` must never appear.
    gone->removeFromContext();
    collector->processItemsInArray({ a, gone }, true);
    EXPECT_EQ(titles(), QStringList({ "Work=1" }));

    collector->removeItem(itemWithTags(QStringLiteral("/w/other"), { QStringLiteral("Nothing") })); // unknown tag
    // The batch above was silent, so no addition was recorded. Removing the last holder of `Work`
    // is reported all the same, while the unknown tag before it causes no call.
    collector->removeItemsInArray({ a });
    EXPECT_TRUE(collector->tags().isEmpty());
    EXPECT_EQ(delegate->calls, QStringList({ "remove Work" }));
}

TEST_F(NVTagsCollectorTest, AddingATagWritesTheFileOnlyForAVisibleItem)
{
    for (const bool hidden : { false, true }) {
        SCOPED_TRACE(hidden);
        const QString origin = makeFile(workFolder() + (hidden ? "/hidden.txt" : "/visible.txt"));
        ::chmod(QFile::encodeName(origin).constData(), 0640);
        const auto item = itemWithTags(origin, { QStringLiteral("Work") });
        // The stored dictionary is older than the file: only the tag list may reach the file.
        QVariantMap stale = item->attributes();
        // The file has mode 0640 and the map claims 0600. Writing the whole map back would change
        // the file's mode, which the last check of the loop would show.
        stale.insert(QString::fromLatin1(FileAttributes::NSFilePosixPermissions), qulonglong(0600));
        item->setAttributes(stale);
        if (hidden)
            item->setIsHidden(true);
        collector->processItem(item);
        const auto tag = NVTag::tagWithName(QStringLiteral("Blue\n4"));

        collector->addTag(tag, item);
        // The item's own attributes gain the tag in both passes, after the one already there;
        // hiding affects only the file.
        EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(item->attributes()),
            QStringList({ QStringLiteral("Work"), QStringLiteral("Blue\n4") }));
        EXPECT_EQ(tag->items().size(), 1);
        platform::Error error;
        const QVariantMap onDisk = FileAttributes::attributesOfItemAtPath(origin, &error);
        // A file without a tag list gives no value, which is treated as an empty list here. For
        // the visible item `Work` arrives too, though it was never on disk before: the complete
        // list is written, not just the new tag.
        EXPECT_EQ(NVFileMetaData::tagNamesFromAttributes(onDisk).value_or(QStringList()),
            hidden ? QStringList() : QStringList({ QStringLiteral("Work"), QStringLiteral("Blue\n4") }));
        EXPECT_EQ(modeOf(origin), 0640);
    }
}

} // namespace
