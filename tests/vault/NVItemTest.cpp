/*
 * Drives NVItem through a real vault and checks what it remembers, what its record stores and what
 * its listeners and observers hear. The usual path is to make an item, store it, change it, then
 * load a second object over the same record, so that the expectation rests on the store and not on
 * the first object's memory. Tests on deleted records, pictures and file size go further and save
 * or reopen the whole vault. The fixture owns the vault, and its helpers use whichever vault it
 * holds at that moment. An item has to be stored before it can be loaded again, and its record is
 * read inside a block run by its context.
 */
#include "VaultTestSupport.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "vault/NVFileMetaData.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItemHiddenStateListener.h"
#include "vault/items/NVItemManagedObject.h"

#include <QPainter>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

using namespace vaulttest;

namespace {

// Counts the notifications of the items it is registered with. The counters are atomic because a
// listener is called on the thread that changes the item, and they start at zero, so a test
// compares them with the number of calls it expects since the listener was made.
class CountingListener : public NVItemHiddenStateListener
{
public:
    void didHideItem(NVItem *) override { ++hides; }
    void didUnhideItem(NVItem *) override { ++unhides; }
    void didUpdateAttributes(NVItem *) override { ++updates; }
    std::atomic<int> hides { 0 };
    std::atomic<int> unhides { 0 };
    std::atomic<int> updates { 0 };
};

// Gives a test its own loaded vault and two ways to get an item: freshItem for one without a
// record, loadAgain for a second object over a record that exists.
class NVItemTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        // An override replaces the base's set-up, so it has to be called by hand, before the vault
        // is made.
        VaultFixture::SetUp();
        vault = createLoadedVault();
        // A fatal failure during set-up makes GoogleTest skip the test body, so the tests use the
        // vault without checking it again.
        ASSERT_TRUE(vault);
    }

    // The item exists in memory until setupAndSaveToParentContext gives it a record; reading its
    // stored attributes or loading it again comes after that. The path is not opened here, so most
    // tests can name files that do not exist.
    std::shared_ptr<NVItem> freshItem(const QString &path, const QString &prefix = QString(), quint64 size = 0)
    {
        return NVItem::itemWithOriginPath(path, size, false, vault->context(), vault, prefix, vault->valueCryptor());
    }

    // Gives null when the record is gone, which the test of a removed item relies on. The prefix
    // has to be the one the stored path was cut by: a relative path is made whole with it.
    std::shared_ptr<NVItem> loadAgain(const NVItem &item, const QString &prefix = QString())
    {
        return NVItem::itemWithManagedObjectID(
            item.managedObjectID(), vault->context(), vault, prefix, vault->valueCryptor());
    }

    // The decrypted string of an item record's attribute, as the item's own context sees it.
    QString storedString(const NVItem &item, const QString &key)
    {
        QString value;
        // The block has finished when the call returns, so it may write to a local by reference. A
        // value that cannot be decrypted becomes an empty string and so fails a comparison with
        // any expected path.
        item.context()->performBlockAndWait([&] {
            value = vault->valueCryptor()->decryptStringFromData(item.managedObject()->bytes(key)).value_or(QString());
        });
        return value;
    }

    // The bytes as the record holds them, without decryption: enough to tell whether an attribute
    // was written, not what it says.
    QByteArray storedBytes(const NVItem &item, const QString &key)
    {
        QByteArray value;
        item.context()->performBlockAndWait([&] { value = item.managedObject()->bytes(key); });
        return value;
    }

    // Tests that reopen the vault assign the new one here, because the helpers above take context
    // and cryptor from this member at each call.
    std::shared_ptr<NVVault> vault;
};

// An origin path and the volume prefix offered with it, then the outcome: the prefix the item
// keeps, empty when the path does not lie below it, and the decrypted path found in the record.
struct PrefixCase
{
    // Becomes part of the GoogleTest name, so it has to be unique in its suite and made of
    // letters, digits and underscores.
    const char *name;
    QString path;
    QString prefix;
    QString keptPrefix;
    QString stored;
};

// GoogleTest finds this by argument-dependent lookup, so it stays in the namespace of its type.
// Failure messages then show the case's name.
void PrintTo(const PrefixCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVItemPrefixTest : public NVItemTest, public ::testing::WithParamInterface<PrefixCase>
{
};

TEST_P(NVItemPrefixTest, OriginIsStoredRelativeToTheVolumeAndLoadsWhole)
{
    const PrefixCase &c = GetParam();
    const auto item = freshItem(c.path, c.prefix);
    EXPECT_EQ(item->volumePrefix(), c.keptPrefix);
    ASSERT_TRUE(item->setupAndSaveToParentContext(true));
    EXPECT_EQ(storedString(*item, QStringLiteral("originPath")), c.stored);
    // Loaded with the prefix the item kept, not the one it was offered. For "on_volume" the stored
    // "Docs/a.txt" is joined to "/media/u/Data" and gives the full path again; where no prefix was
    // kept, the stored path is whole already.
    const auto loaded = loadAgain(*item, c.keptPrefix);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->originPath(), c.path);
}

// The two awkward cases are the volume itself, whose relative path would be empty and is therefore
// stored whole, and the sibling: "/media/u/Database/a.txt" begins with the characters of
// "/media/u/Data" but is not inside it, and a plain text comparison would cut it to "base/a.txt".
INSTANTIATE_TEST_SUITE_P(Paths, NVItemPrefixTest,
    ::testing::Values(
        PrefixCase { "on_volume", QStringLiteral("/media/u/Data/Docs/a.txt"), QStringLiteral("/media/u/Data"),
            QStringLiteral("/media/u/Data"), QStringLiteral("Docs/a.txt") },
        PrefixCase { "volume_itself", QStringLiteral("/media/u/Data"), QStringLiteral("/media/u/Data"), QString(),
            QStringLiteral("/media/u/Data") },
        PrefixCase {
            "no_volume", QStringLiteral("/home/u/a.txt"), QString(), QString(), QStringLiteral("/home/u/a.txt") },
        PrefixCase { "sibling_name", QStringLiteral("/media/u/Database/a.txt"), QStringLiteral("/media/u/Data"),
            QString(), QStringLiteral("/media/u/Database/a.txt") }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVItemTest, LoadingAWholeStoredPathRewritesItRelative)
{
    // Written without a prefix, read with one: the stored value becomes relative, the origin stays whole.
    const auto item = freshItem(QStringLiteral("/media/u/Data/Docs/a.txt"));
    ASSERT_TRUE(item->setupAndSaveToParentContext(true));
    const auto loaded = loadAgain(*item, QStringLiteral("/media/u/Data"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->originPath(), QStringLiteral("/media/u/Data/Docs/a.txt"));
    // Read through the loaded item's context without saving the vault first: loading alone has
    // changed the value.
    EXPECT_EQ(storedString(*loaded, QStringLiteral("originPath")), QStringLiteral("Docs/a.txt"));
}

// An item size on either side of a limit, and whether the item then counts as quick to hide. The
// limit depends on whether the item has a volume prefix.
struct QuickHideCase
{
    const char *name;
    bool otherVolume;
    quint64 size;
    bool quick;
};

void PrintTo(const QuickHideCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVItemQuickHideTest : public NVItemTest, public ::testing::WithParamInterface<QuickHideCase>
{
};

TEST_P(NVItemQuickHideTest, QuickHideFollowsSizeAndVolume)
{
    const QuickHideCase &c = GetParam();
    // Another volume is expressed by the prefix alone; the path is the same in both kinds of case.
    const auto item = freshItem(
        QStringLiteral("/media/u/Data/a.bin"), c.otherVolume ? QStringLiteral("/media/u/Data") : QString(), c.size);
    // The flag is off although the size was given at creation; it follows the size once
    // updateQuickHide has run. Without this check a flag set at creation would pass unnoticed.
    EXPECT_FALSE(item->quickHide());
    item->updateQuickHide();
    EXPECT_EQ(item->quickHide(), c.quick);
}

// Both limits are exclusive: with a prefix 999,999 bytes is quick and 1,000,000 is not, without
// one 14,999,999 is quick and 15,000,000 is not. An empty file is quick too.
INSTANTIATE_TEST_SUITE_P(Sizes, NVItemQuickHideTest,
    ::testing::Values(QuickHideCase { "other_below", true, 999999, true },
        QuickHideCase { "other_limit", true, 1000000, false }, QuickHideCase { "home_below", false, 14999999, true },
        QuickHideCase { "home_limit", false, 15000000, false }, QuickHideCase { "empty", false, 0, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVItemTest, ListenersHearOnlyRealChangesWhileTheStoreIsWrittenEachTime)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto listener = std::make_shared<CountingListener>();
    item->registerHiddenStateListener(listener);
    // Registering the same listener again has no effect; if it were held twice, the single change
    // to hidden below would count as two.
    item->registerHiddenStateListener(listener);
    item->setIsHidden(true);
    item->setIsHidden(true);
    item->setIsHidden(false);
    item->setIsHidden(false);
    EXPECT_EQ(listener->hides, 1);
    EXPECT_EQ(listener->unhides, 1);
    // The vault's count moves with real changes as well: one item hidden and unhidden gives 1
    // again, and the repeated calls do not push it to 2.
    EXPECT_EQ(vault->unhiddenItemsCount(), 1u);
    // The store holds the last state written.
    item->setIsHidden(true);
    const auto loaded = loadAgain(*item);
    EXPECT_TRUE(loaded->isHidden());
    EXPECT_EQ(vault->unhiddenItemsCount(), 0u);
}

// A listener that is still hearing an unhide when another thread hides the item: it must hear the hide after the
// unhide, or a count it keeps ends one too high. The first call waits a while for the second to overtake it.
TEST_F(NVItemTest, ListenersHearHiddenStatesInTheOrderTheyWereSet)
{
    // Makes a wrong order visible. The unhide call waits up to 300 ms for a hide call to begin. If
    // the item lets the hide through meanwhile, "hide" is noted first and the test fails; if it
    // holds the hide back, the wait runs out and "unhide" is noted first.
    class OrderListener : public NVItemHiddenStateListener
    {
    public:
        void didHideItem(NVItem *) override
        {
            // Set before the lock is taken, so the waiting unhide call learns of an overtaking
            // hide at once.
            hidesStarted = true;
            std::lock_guard lock(mutex);
            heard << QStringLiteral("hide");
        }
        void didUnhideItem(NVItem *) override
        {
            inside = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (!hidesStarted && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Locked after the wait, not before: holding the mutex while waiting would make the
            // listener itself keep the hide back and cover up a wrong order in the item.
            std::lock_guard lock(mutex);
            heard << QStringLiteral("unhide");
        }
        std::atomic<bool> inside { false };
        std::atomic<bool> hidesStarted { false };
        std::mutex mutex;
        QStringList heard;
    };
    const auto item = freshItem(QStringLiteral("/home/u/a.txt"));
    // Done before the listener is registered, so that the list it keeps begins with the unhide.
    item->setIsHidden(true);
    const auto listener = std::make_shared<OrderListener>();
    item->registerHiddenStateListener(listener);
    std::thread unhider([&] { item->setIsHidden(false); });
    // The second thread may start once the unhide is being delivered. Started sooner, it could set
    // hidden on an item that is still hidden, which is no change and would not be heard.
    ASSERT_TRUE(testsupport::waitFor([&] { return listener->inside.load(); }));
    std::thread hider([&] { item->setIsHidden(true); });
    unhider.join();
    hider.join();
    EXPECT_EQ(listener->heard, QStringList({ QStringLiteral("unhide"), QStringLiteral("hide") }));
    EXPECT_TRUE(item->isHidden());
}

TEST_F(NVItemTest, HiddenBeforeSetUpIsStoredBySetUp)
{
    const auto item = freshItem(QStringLiteral("/home/u/a.txt"));
    const auto listener = std::make_shared<CountingListener>();
    item->registerHiddenStateListener(listener);
    item->setIsHidden(true);
    // Listeners are told straight away, even though the item has no record yet; set-up then writes
    // the state that memory holds.
    EXPECT_EQ(listener->hides, 1);
    EXPECT_FALSE(item->isSetted());
    ASSERT_TRUE(item->setupAndSaveToParentContext(true));
    EXPECT_TRUE(loadAgain(*item)->isHidden());
    // A second set-up stores no second record.
    EXPECT_TRUE(item->setupAndSaveToParentContext(true));
    // Starts empty, and an empty optional does not equal 1, so a count that was not made cannot
    // pass. The request covers all item records of the context, so it relies on this test having
    // made just one item.
    std::optional<qint64> count;
    vault->context()->performBlockAndWait([&] {
        count = vault->context()->countForFetchRequest(platform::FetchRequest(NVItemManagedObject::entityName()));
    });
    EXPECT_EQ(count, 1);
}

TEST_F(NVItemTest, LastUsedDateOfARemovedItemChangesMemoryOnly)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    // In UTC and on a whole second, so this equality says nothing about how time zones or
    // milliseconds are stored.
    const QDateTime first(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
    item->setLastUsedDate(first);
    EXPECT_EQ(loadAgain(*item)->lastUsedDate(), first);
    item->removeFromContext();
    EXPECT_TRUE(item->removed());
    const QDateTime later = first.addDays(1);
    // The record is gone, yet the setter still has to be usable: the new date shows in memory, and
    // the load below finds nothing, so the call has not brought the record back.
    item->setLastUsedDate(later);
    EXPECT_EQ(item->lastUsedDate(), later);
    EXPECT_FALSE(loadAgain(*item));
}

TEST_F(NVItemTest, GroupSetBeforeSetUpIsWrittenBySetUp)
{
    const auto group = vault->addCategoryWithTitle(QStringLiteral("G"));
    const auto item = freshItem(QStringLiteral("/home/u/a.txt"));
    // There is no record to write to yet. The item keeps the group in memory and set-up puts its
    // object ID into the new record, which is read directly below so that the item's own memory
    // cannot answer for it.
    item->setCategory(group);
    EXPECT_EQ(item->category(), group);
    ASSERT_TRUE(item->setupAndSaveToParentContext(true));
    platform::ObjectID stored;
    item->context()->performBlockAndWait([&] { stored = item->managedObject()->categoryID(); });
    EXPECT_EQ(stored, group->managedObjectID());
}

TEST_F(NVItemTest, ItemsOverOneRecordAreEqual)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto twin = loadAgain(*item);
    // Two separate objects are equal because they name the same record. Without records, an item
    // equals itself and nothing else, even when another has the same path.
    EXPECT_TRUE(item->isEqual(*twin));
    const auto freshA = freshItem(QStringLiteral("/home/u/x"));
    const auto freshB = freshItem(QStringLiteral("/home/u/x"));
    EXPECT_TRUE(freshA->isEqual(*freshA));
    EXPECT_FALSE(freshA->isEqual(*freshB));
    EXPECT_FALSE(freshA->isEqual(*item));
}

// The record keeps a picture when it came from the file's content. For "diary", which has no
// extension, the icon attribute stays empty, and a reloaded item still shows an icon that it gets
// without the record.
TEST_F(NVItemTest, IconIsStoredOnlyWhenDrawnFromTheFile)
{
    const auto withExtension = addStoredItem(*vault, QStringLiteral("/home/u/photo.png"));
    const auto withoutExtension = addStoredItem(*vault, QStringLiteral("/home/u/diary"));
    EXPECT_FALSE(storedBytes(*withExtension, QStringLiteral("icon")).isEmpty());
    EXPECT_TRUE(storedBytes(*withoutExtension, QStringLiteral("icon")).isEmpty());
    const auto loaded = loadAgain(*withExtension);
    EXPECT_EQ(loaded->icon().size(), TinyIconProvider::picture().size());
    EXPECT_FALSE(loadAgain(*withoutExtension)->icon().isNull());
}

TEST_F(NVItemTest, PreviewTextsFollowTheHiddenState)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    EXPECT_EQ(item->previewLocation(), QStringLiteral("/home/u/a.txt"));
    item->setIsHidden(true);
    // The wording changes with the hidden state while the origin path stays as it was.
    EXPECT_EQ(item->previewLocation(), QStringLiteral("Was in /home/u/a.txt"));
    EXPECT_TRUE(item->previewDescription().startsWith(QStringLiteral("Size: ")));
}

// The preview's location is made from the origin path: its observers hear every new path, on the main thread, and
// read the new text there.
TEST_F(NVItemTest, PreviewLocationFollowsTheOriginPath)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    QStringList seen;
    std::atomic<int> offMain { 0 };
    // The list is not thread-safe, so it is touched on the main thread alone; a call on another
    // thread raises the atomic counter instead. Prior notifications come before the change and
    // would read the old text, so they are passed over.
    auto token = item->addObserver(QStringLiteral("previewLocation"), [&](const platform::KeyValueChange &change) {
        if (!platform::isMainThread())
            ++offMain;
        else if (!change.isPrior)
            seen << item->previewLocation();
    });
    item->setOriginPath(QStringLiteral("/home/u/b.txt"));
    // Adds no entry of its own, as the list must hold exactly two at the end, but it changes how
    // the second path reads: "Was in /home/u/c.txt".
    item->setIsHidden(true);
    // The path is set off the main thread and that thread has ended before the wait begins, so the
    // notification has to reach the main thread by itself; hence the wait of up to two seconds.
    std::thread([&] { item->setOriginPath(QStringLiteral("/home/u/c.txt")); }).join();
    EXPECT_TRUE(testsupport::waitFor([&] { return seen.size() == 2; }, std::chrono::seconds(2)));
    EXPECT_EQ(seen, QStringList({ QStringLiteral("/home/u/b.txt"), QStringLiteral("Was in /home/u/c.txt") }));
    EXPECT_EQ(offMain.load(), 0);
}

TEST_F(NVItemTest, TagsAndColoursComeFromTheAttributes)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    // Tags are kept in the item's main file record, so that record has to exist before the
    // attributes are updated. Clearing comes first because it starts the set of records held in
    // memory.
    item->clearPersistentFileRecords();
    item->setRelatedFileRecordWithSubpath(QStringLiteral("P/a"), NVFileMetaData());
    const auto listener = std::make_shared<CountingListener>();
    item->registerHiddenStateListener(listener);
    QVariantMap attributes;
    // addTag returns the attributes with one more tag, so the result is fed into the next call and
    // the order of the tags is kept.
    for (const QString &tag : { QStringLiteral("Work\n6"), QStringLiteral("Plain"), QStringLiteral("Name2") })
        attributes = NVFileMetaData::addTag(tag, attributes);
    item->updateAttributes(attributes);
    EXPECT_EQ(
        item->tagNames(), QStringList({ QStringLiteral("Work\n6"), QStringLiteral("Plain"), QStringLiteral("Name2") }));
    // The colour is the number after a line break in the tag: "Work\n6" gives 6. "Plain" has none
    // and gives 0, and so does "Name2", whose digit is part of the name.
    EXPECT_EQ(item->tagColorIndexes(), QList<quint64>({ 6, 0, 0 }));
    // One update call with three tags is one notification.
    EXPECT_EQ(listener->updates, 1);
    // Stored in the main record: a reloaded item has the same tags.
    EXPECT_EQ(loadAgain(*item)->tagNames(), item->tagNames());
}

// Values few items hold are kept apart from the item and made on first use: each reads back as set, is cleared by an
// empty value, and is untouched by setting another.
TEST_F(NVItemTest, RarelyHeldValuesReadBackAsSetAndClear)
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // One value under test as a pair of functions. The emptiness check also expects that a value
    // which is not empty is the one that was set, so a mixed-up value fails there.
    struct Case
    {
        const char *name;
        std::function<void(NVItem &, bool)> set; // to its value, or to empty
        std::function<bool(const NVItem &)> isEmpty;
    };
    const QStringList tags { QStringLiteral("Work\n6") };
    const Case cases[] = {
        { "tag names", [&](NVItem &i, bool on) { i.setTagNames(on ? tags : QStringList()); },
            [&](const NVItem &i) {
                EXPECT_TRUE(i.tagNames().isEmpty() || i.tagNames() == tags);
                return i.tagNames().isEmpty();
            } },
        { "tag colours", [](NVItem &i, bool on) { i.setTagColorIndexes(on ? QList<quint64> { 6 } : QList<quint64>()); },
            [](const NVItem &i) {
                EXPECT_TRUE(i.tagColorIndexes().isEmpty() || i.tagColorIndexes() == QList<quint64> { 6 });
                return i.tagColorIndexes().isEmpty();
            } },
        { "tag buffer", [](NVItem &i, bool on) { i.setExternalTagBuffer(on ? QStringLiteral("Blue") : QString()); },
            [](const NVItem &i) {
                EXPECT_TRUE(i.externalTagBuffer().isEmpty() || i.externalTagBuffer() == QStringLiteral("Blue"));
                return i.externalTagBuffer().isEmpty();
            } },
        { "picture", [&](NVItem &i, bool on) { i.setIcon(on ? picture : QImage()); },
            [&](const NVItem &i) {
                // Asks for the picture the item itself holds. The icon would not do, since an item
                // without a picture still shows one and would not read as empty.
                EXPECT_TRUE(i.madeIcon().isNull() || i.madeIcon() == picture);
                return i.madeIcon().isNull();
            } },
    };
    // Each of the four values takes a turn as the one under test while the other three are set and
    // cleared around it. It has to survive their clearing, which would fail if emptying one value
    // dropped the storage they share.
    for (const Case &tested : cases) {
        SCOPED_TRACE(tested.name);
        const auto item = freshItem(QStringLiteral("/home/u/a.txt"));
        EXPECT_TRUE(tested.isEmpty(*item));
        tested.set(*item, true);
        EXPECT_FALSE(tested.isEmpty(*item));
        for (const Case &other : cases) {
            if (&other == &tested)
                continue;
            other.set(*item, true);
            other.set(*item, false);
            EXPECT_TRUE(other.isEmpty(*item));
        }
        EXPECT_FALSE(tested.isEmpty(*item));
        tested.set(*item, false);
        EXPECT_TRUE(tested.isEmpty(*item));
    }
}

// The title is the origin's last component unless one is set, and a new origin gives it again.
TEST_F(NVItemTest, TitleIsTheOriginsNameUntilOneIsSet)
{
    const struct
    {
        QString origin;
        QString title;
    } cases[] = {
        { QStringLiteral("/home/u/a.txt"), QStringLiteral("a.txt") },
        { QStringLiteral("/home/u/.profile"), QStringLiteral(".profile") },
        { QStringLiteral("/home/u/Folder/"), QStringLiteral("/home/u/Folder/") }, // no name: the whole path
        { QStringLiteral("/"), QStringLiteral("/") },
        { QStringLiteral("plain"), QStringLiteral("plain") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.origin.toStdString());
        EXPECT_EQ(freshItem(c.origin)->title(), c.title);
    }
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    // A loaded item works out the same title from its stored path.
    EXPECT_EQ(loadAgain(*item)->title(), QStringLiteral("a.txt"));
    item->setTitle(QStringLiteral("Report"));
    EXPECT_EQ(item->title(), QStringLiteral("Report"));
    EXPECT_EQ(item->originPath(), QStringLiteral("/home/u/a.txt"));
    // The new origin replaces the title set by hand; the title had left the origin alone.
    item->setOriginPath(QStringLiteral("/home/u/b.txt"));
    EXPECT_EQ(item->title(), QStringLiteral("b.txt"));
}

// Items heard by the same listeners share one list of them: a change to one item's listeners leaves the others'.
TEST_F(NVItemTest, ListenersOfOneItemAreItsOwnWhenOthersHaveTheSame)
{
    const auto first = std::make_shared<CountingListener>();
    const auto second = std::make_shared<CountingListener>();
    const auto a = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto b = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    for (const auto &item : { a, b }) {
        item->registerHiddenStateListener(first);
        item->registerHiddenStateListener(second);
    }
    a->unregisterHiddenStateListener(first.get());
    // The two sizes are compared with each other and not with a number, so listeners that both
    // items have besides these two do not matter.
    EXPECT_EQ(a->listeners().size() + 1, b->listeners().size());
    a->setIsHidden(true);
    EXPECT_EQ(first->hides, 0);
    EXPECT_EQ(second->hides, 1);
    // Both listeners are still on this item: the first hears its first hide and the second its
    // second, after the one from the other item.
    b->setIsHidden(true);
    EXPECT_EQ(first->hides, 1);
    EXPECT_EQ(second->hides, 2);
    b->unregisterHiddenStateListener(second.get());
    // The lists now differ the other way round: item a has both listeners, item b the first alone.
    // Unhiding both gives the first 2 calls and the second 1.
    a->registerHiddenStateListener(first);
    a->setIsHidden(false);
    b->setIsHidden(false);
    EXPECT_EQ(first->unhides, 2);
    EXPECT_EQ(second->unhides, 1);
}

// A loaded item knows its stored group without reading its record; a new group, or none, is still written.
TEST_F(NVItemTest, ALoadedItemsGroupChangesAreStored)
{
    const auto g = vault->addCategoryWithTitle(QStringLiteral("G"));
    const auto h = vault->addCategoryWithTitle(QStringLiteral("H"));
    // Loads the item once more and reads the group from the record, so a group changed merely in
    // the memory of the item under test would not pass.
    const auto storedGroup = [this](const NVItem &item) {
        const auto loaded = loadAgain(item);
        platform::ObjectID id;
        loaded->context()->performBlockAndWait([&] { id = loaded->managedObject()->categoryID(); });
        return id;
    };
    // Each case stores one group, loads the item and sets the other. Null means no group and is
    // stored as a default object ID.
    const struct
    {
        const char *name;
        std::shared_ptr<NVCategory> stored, set;
    } cases[] = {
        { "to another group", g, h },
        { "to none", g, nullptr },
        { "from none", nullptr, g },
        { "to the same group", h, h },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = freshItem(QStringLiteral("/home/u/%1.txt").arg(QLatin1String(c.name)));
        item->setCategory(c.stored);
        ASSERT_TRUE(item->setupAndSaveToParentContext(true));
        const auto loaded = loadAgain(*item);
        // The call reports success even when the group is the one already stored, and the item
        // keeps its record throughout.
        EXPECT_TRUE(loaded->setCategory(c.set));
        EXPECT_EQ(storedGroup(*loaded), c.set ? c.set->managedObjectID() : platform::ObjectID());
        EXPECT_EQ(loaded->managedObjectID(), item->managedObjectID());
    }
}

// What an item's vault gave it is its own: another item of the vault keeps its vault and cryptor when one is changed.
TEST_F(NVItemTest, AnItemsVaultAndCryptorChangeForItAlone)
{
    const auto a = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto b = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    const auto loadedA = loadAgain(*a);
    const auto loadedB = loadAgain(*b);
    // Both items were loaded from one vault, so whatever they share has to be split before the
    // change; otherwise the second would lose its vault and cryptor too.
    loadedA->setParentVault(nullptr);
    loadedA->setValueCryptor(nullptr);
    EXPECT_EQ(loadedA->parentVault(), nullptr);
    EXPECT_EQ(loadedA->valueCryptor(), nullptr);
    EXPECT_EQ(loadedB->parentVault(), vault);
    EXPECT_EQ(loadedB->valueCryptor(), vault->valueCryptor());
    // Without its vault the item writes nothing; its record is still named.
    EXPECT_FALSE(loadedA->setLastUsedDate(QDateTime::currentDateTimeUtc()));
    EXPECT_TRUE(loadedA->isEqual(*a));
    // With both given back, the write that was refused above succeeds: the item had kept its
    // record's ID.
    loadedA->setParentVault(vault);
    loadedA->setValueCryptor(vault->valueCryptor());
    EXPECT_TRUE(loadedA->setLastUsedDate(QDateTime::currentDateTimeUtc()));
}

// The idle placeholder stands in until an operation takes charge, and again after.
TEST_F(NVItemTest, TheOperationInChargeReadsBackAsSet)
{
    // An operation in progress, different from the idle placeholder in its answers. The checks
    // below compare pointers, so the item has to hand back the very object it was given.
    class Running final : public NVHideOperationState
    {
    public:
        bool isWaiting() const override { return false; }
        bool isExecuting() const override { return true; }
        double progress() const override { return 0.5; }
        NVHideOperationResultState resultState() const override { return NVHideOperationResultStateNotFinished; }
    };
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto idle = NVHideOperationState::dummyOperation();
    const std::shared_ptr<NVHideOperationState> running = std::make_shared<Running>();
    item->setHideOperation(idle);
    EXPECT_EQ(item->hideOperation(), idle);
    item->setHideOperation(running);
    EXPECT_EQ(item->hideOperation(), running);
    item->setHideOperation(idle);
    EXPECT_EQ(item->hideOperation(), idle);
    // Null is a value of its own and is not turned into the idle placeholder.
    item->setHideOperation(nullptr);
    EXPECT_EQ(item->hideOperation(), nullptr);
}

TEST_F(NVItemTest, FileRecordsAreHeldByHiddenSubpathAndStoredWithTheItem)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/Folder"));
    // Before any clear or reload nothing is held in memory.
    item->addChildFileRecordWithSubpath(QStringLiteral("P/early"), NVFileMetaData());
    EXPECT_FALSE(item->childrenFilesRecords());

    // From here on the item holds its records in memory; an add made earlier leaves nothing
    // behind.
    item->clearPersistentFileRecords();
    NVFileMetaData root;
    root.setCalculatedSize(4321);
    item->setRelatedFileRecordWithSubpath(QStringLiteral("P/root"), root);
    item->addChildFileRecordWithSubpath(QStringLiteral("P/root/c"), NVFileMetaData());
    item->addChildFileRecordWithSubpath(QStringLiteral("P/root/c"), NVFileMetaData());
    const auto held = item->childrenFilesRecords();
    ASSERT_TRUE(held);
    // The main record counts as well, and the child added twice under one subpath is held once:
    // root and child make two.
    EXPECT_EQ(held->size(), 2);
    EXPECT_TRUE(item->hasChildrenWithKey(QStringLiteral("P/root/c")));
    EXPECT_EQ(item->vaultResourceKey(), QStringLiteral("P/root"));
    item->commitFilesRecordsToContext();
    // The stored size is the measured one, whatever the main thread has done with `size` so far.
    const auto loaded = loadAgain(*item);
    EXPECT_EQ(loaded->size(), 4321u);
    EXPECT_EQ(loaded->vaultResourceKey(), QStringLiteral("P/root"));
    // Size and resource key were there right after loading, but the records themselves are held in
    // memory only after this call.
    loaded->reloadFilesRecordsFromContext();
    EXPECT_EQ(loaded->childrenFilesRecords()->size(), 2);
    // The item that measured the size takes it over later, on the main thread, so it is waited
    // for. Its quick-hide flag follows from it: 4,321 bytes is below the limit for an item without
    // a prefix.
    testsupport::waitFor([&] { return item->size() == 4321u; });
    EXPECT_TRUE(item->quickHide());

    // Clearing removes the stored records too, without a commit: another object over the same item
    // reloads an empty set and has no resource key.
    loaded->clearPersistentFileRecords();
    const auto emptied = loadAgain(*item);
    emptied->reloadFilesRecordsFromContext();
    EXPECT_TRUE(emptied->childrenFilesRecords()->isEmpty());
    EXPECT_TRUE(emptied->vaultResourceKey().isEmpty());
}

TEST_F(NVItemTest, AClearedMainRecordIsNeverTakenForAnotherItemsRecord)
{
    // The item names its main record through a relation without inverse; the store may hand the freed row to
    // the next record made.
    const auto first = addStoredItem(*vault, QStringLiteral("/home/u/First"));
    first->clearPersistentFileRecords();
    first->setRelatedFileRecordWithSubpath(QStringLiteral("P/tsrif"), NVFileMetaData());
    first->commitFilesRecordsToContext();
    vault->save();
    // Saved with the record first and without it afterwards, so the store has really held the row
    // and then freed it. The first item must lose its reference at this point, or it would show
    // the second item's key once that row is used again.
    first->clearPersistentFileRecords();
    vault->save();
    vault = reopen(vault); // a store opened again hands out freed rows
    ASSERT_TRUE(vault && vault->loadWithDelegate(nullptr));
    const auto second = addStoredItem(*vault, QStringLiteral("/home/u/Second"));
    second->clearPersistentFileRecords();
    second->setRelatedFileRecordWithSubpath(QStringLiteral("Q/esocdn"), NVFileMetaData());
    second->commitFilesRecordsToContext();
    vault->save();

    // Opened once more so that the keys come from the store and not from items still in memory.
    vault = reopen(vault);
    ASSERT_TRUE(vault && vault->loadWithDelegate(nullptr));
    QHash<QString, QString> keys;
    for (const auto &item : vault->items())
        keys.insert(item->originPath(), item->vaultResourceKey());
    EXPECT_EQ(keys.value(QStringLiteral("/home/u/First")), QString());
    EXPECT_EQ(keys.value(QStringLiteral("/home/u/Second")), QStringLiteral("Q/esocdn"));
}

TEST_F(NVItemTest, BookmarkFollowsARenamedOrigin)
{
    // Needs a file that exists, unlike most tests here, because the bookmark has to find it again
    // after the rename.
    const QString origin = makeFile(workFolder() + QStringLiteral("/docs/a.txt"));
    const auto item = addStoredItem(*vault, origin);
    EXPECT_FALSE(item->bookmark().isEmpty());
    EXPECT_FALSE(loadAgain(*item)->bookmark().isEmpty());
    const QString renamed = workFolder() + QStringLiteral("/docs/b.txt");
    ASSERT_TRUE(QFile::rename(origin, renamed));
    // The renamed file lies in the folder to be avoided, so the call refuses and the origin keeps
    // its old path.
    EXPECT_FALSE(item->synchronizeOriginLocationAvoidFolderPath(workFolder() + QStringLiteral("/docs")));
    EXPECT_EQ(item->originPath(), origin);
    // "/do" is the beginning of the text "/docs" but not a folder above the file, so it does not
    // stand in the way. The new path is taken over and stored.
    EXPECT_TRUE(item->synchronizeOriginLocationAvoidFolderPath(workFolder() + QStringLiteral("/do")));
    EXPECT_EQ(item->originPath(), renamed);
    EXPECT_EQ(loadAgain(*item)->originPath(), renamed);

    // No file exists at this path, so there is no bookmark. For this hidden item the call still
    // reports success.
    const auto hidden = addStoredItem(*vault, QStringLiteral("/home/u/gone"));
    hidden->setIsHidden(true);
    EXPECT_TRUE(hidden->bookmark().isEmpty());
    EXPECT_TRUE(hidden->synchronizeOriginLocation());
}

} // namespace

namespace {

// Hands out one picture, drawn from the file for every name with an extension.
class FixedPictureProvider : public NVItemIconProvider
{
public:
    explicit FixedPictureProvider(QImage picture)
        : m_picture(std::move(picture))
    { }
    // Writes to drawnFromFile without a check, so the caller has to pass a valid pointer. A dot
    // anywhere in the last path component counts, which includes a name such as ".profile"; dots
    // in folder names do not.
    QImage thumbnailWithPath(const QString &path, bool *drawnFromFile, bool) override
    {
        *drawnFromFile = QFileInfo(path).fileName().contains(QLatin1Char('.'));
        return m_picture;
    }
    // Differs from the pictures handed out as drawn from the file, so a test can tell by the
    // pixels when an item has fallen back to its type icon.
    QImage iconForFileType(const QString &, bool) override { return TinyIconProvider::picture(); }

private:
    QImage m_picture;
};

// A type icon as the item pictures are drawn: a page with a folded corner and lines of text, antialiased on a
// transparent 250 by 250 canvas.
QImage drawnTypeIcon()
{
    QImage image(250, 250, QImage::Format_ARGB32_Premultiplied);
    // QImage leaves new pixels uninitialised; without the fill the area around the page would be
    // random.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x9a, 0xa3, 0xad), 6));
    painter.setBrush(QColor(0xf4, 0xf5, 0xf7));
    painter.drawRoundedRect(QRectF(43, 20, 164, 216), 12, 12);
    painter.setBrush(QColor(0xdf, 0xe3, 0xe8));
    painter.drawPolygon(QPolygonF({ QPointF(156, 20), QPointF(207, 71), QPointF(156, 71) }));
    painter.setPen(QPen(QColor(0xc3, 0xc9, 0xd0), 8, Qt::SolidLine, Qt::RoundCap));
    for (int y : { 110, 138, 166 })
        painter.drawLine(QPointF(74, y), QPointF(y == 166 ? 148 : 174, y));
    return image;
}

// An opaque picture of smooth gradients and noise-free detail, as a preview of a photograph gives.
QImage photographLikePicture()
{
    QImage image(250, 187, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 255) / 249, (y * 255) / 186, ((x ^ y) * 7) & 0xff));
    return image;
}

// Translucent pixels of every alpha, so that premultiplied values must come back exactly.
QImage translucentPicture()
{
    QImage image(64, 64, QImage::Format_ARGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, qRgba(x * 4, 255 - y * 4, (x + y) * 2, (x * 64 + y) & 0xff));
    return image;
}

// A picture to store and bring back, and how large its stored form may be. The picture is given as
// a function, so it is made when the test runs and not when the cases are registered.
struct PictureCase
{
    const char *name;
    QImage (*picture)();
    qsizetype largestStoredSize; // 0: not bounded
};

void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVItemPictureTest : public NVItemTest, public ::testing::WithParamInterface<PictureCase>
{
};

} // namespace

TEST_P(NVItemPictureTest, AStoredPictureComesBackExactlyAfterAnUnlock)
{
    const PictureCase &c = GetParam();
    const QImage picture = c.picture();
    // Installed before the item is added, since the picture is asked for and stored during that
    // call.
    NVItemIconProvider::install(std::make_shared<FixedPictureProvider>(picture));
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/picture.png"));
    ASSERT_TRUE(item && item->isSetted());
    // Replaces the vault, so the item read below comes from what was saved and cannot still hold
    // the picture it was made with.
    vault = reopen(vault);
    ASSERT_TRUE(vault);
    ASSERT_EQ(vault->items().size(), 1);
    const auto loaded = vault->items().constFirst();

    const QByteArray stored = loaded->storedIconData();
    // The mark of a little-endian TIFF. The comparison ends at the literal's terminating zero, so
    // three bytes are checked.
    EXPECT_TRUE(stored.startsWith("II*")) << "a TIFF picture";
    if (c.largestStoredSize > 0) {
        EXPECT_LE(stored.size(), c.largestStoredSize);
    }
    const QImage shown = loaded->icon();
    EXPECT_EQ(shown.size(), picture.size());
    // Both sides are brought to one format first, so that the pixels are compared and not the way
    // they are laid out. The premultiplied form is used because converting away from it rounds
    // colours at low alpha.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
        picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

// A third of 6,526 bytes is about 2,200, so the limit of 3,000 leaves some room and still fails if
// the larger encoding comes back. The single pixel tries the smallest picture there is.
INSTANTIATE_TEST_SUITE_P(Pictures, NVItemPictureTest,
    ::testing::Values(
        // Qt's LZW writer stored the drawn icon in 6,526 bytes; Deflate takes a third of that.
        PictureCase { "drawn_type_icon", drawnTypeIcon, 3000 }, PictureCase { "photograph", photographLikePicture, 0 },
        PictureCase { "translucent", translucentPicture, 0 },
        PictureCase { "one_pixel", [] { return QImage(1, 1, QImage::Format_ARGB32_Premultiplied); }, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVItemTest, ALoadedItemReadsItsPictureFromTheIndexAndNothingOnceTheVaultIsClosed)
{
    NVItemIconProvider::install(std::make_shared<FixedPictureProvider>(translucentPicture()));
    ASSERT_TRUE(addStoredItem(*vault, QStringLiteral("/home/u/a.txt")));
    vault = reopen(vault);
    ASSERT_TRUE(vault);
    const auto loaded = vault->items().constFirst();
    EXPECT_FALSE(loaded->storedIconData().isEmpty());

    // Nothing of the decrypted picture stays with the item: the closed vault hands none out.
    vault->unload();
    // The test still holds the item after its vault was closed, and the item has to stay usable:
    // no stored data, and the provider's type icon in place of the translucent picture.
    EXPECT_TRUE(loaded->storedIconData().isEmpty());
    EXPECT_EQ(loaded->icon(), TinyIconProvider::picture());
}

TEST_F(NVItemTest, AFreshItemLetsGoOfItsPictureOnceItIsStored)
{
    NVItemIconProvider::install(std::make_shared<FixedPictureProvider>(drawnTypeIcon()));
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/report.pdf"));
    ASSERT_TRUE(item && item->isSetted());
    // The made picture is dropped once the record has it. The icon below is then read back from
    // the store and must still match the drawing.
    EXPECT_TRUE(item->madeIcon().isNull());
    EXPECT_EQ(item->icon().convertToFormat(QImage::Format_ARGB32_Premultiplied), drawnTypeIcon());
}

// Files registered with their pictures: what each adds to the index on disk.
TEST_F(NVItemTest, AnIndexOfRegisteredFilesWithPicturesTakesUnderThreeAndAHalfKilobytesAnItem)
{
    NVItemIconProvider::install(std::make_shared<FixedPictureProvider>(drawnTypeIcon()));
    const QString index = vault->vaultIndexURL().toLocalFile();
    // Adds the half-open range from `from` up to but not including `to`. The save at the end is
    // needed because the file's size is read right after each call.
    const auto addItems = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            ASSERT_TRUE(addStoredItem(*vault, QStringLiteral("/home/u/Documents/report-%1.txt").arg(i)));
        vault->save();
    };
    // The first 50 items are not measured: they take up the fixed cost of the index, so the
    // difference shows what further items add.
    addItems(0, 50);
    const qint64 before = QFileInfo(index).size();
    addItems(50, 250);
    // A new QFileInfo, because one kept from the first reading would return its cached size. The
    // 200 items added in between may take 700,000 bytes together.
    const qint64 after = QFileInfo(index).size();
    // About 2.7 KB. Before, over 7 KB: the picture alone took 6.5 KB, and a record of 3 KB or more had a 4 KiB page
    // of its own.
    EXPECT_LT(double(after - before) / 200, 3500.0);
}
