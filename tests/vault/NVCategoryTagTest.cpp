/*
 * Checks how groups and tags keep their item lists, visible-item counts and change notices
 * consistent, and how tag names yield colours and pictures. The group tests start from a freshly
 * created vault holding one untitled group, add stored items, and often reopen the bundle to see
 * what was really written rather than what is in memory. Tag tests build a tag straight from its
 * name, where the text after the first line feed selects the colour. The counts are unsigned and
 * follow each item's hidden flag, so several tests toggle that flag after an add or a removal to
 * expose a wrong adjustment.
 */
#include "VaultTestSupport.h"

#include "foundation/logging/DDLog.h"
#include "platform/dispatch/MainQueue.h"
#include "vault/NVCloudVault.h"
#include "vault/groups/NVTag.h"

#include <QColor>
#include <QImage>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <thread>

using namespace vaulttest;

namespace {

// Every indexed notice of one key, as (kind, indexes).
struct IndexedNotices
{
    QList<std::pair<platform::KeyValueChangeKind, QList<int>>> seen;
    platform::ObservationToken token;
    // The callback keeps a raw pointer to this struct, so the struct must not be copied or moved
    // once watch has run. The token is stored in the same object to keep the registration next to
    // the list it fills.
    void watch(platform::Observable &object, const QString &key)
    {
        token = object.addObserver(key, [this](const platform::KeyValueChange &change) {
            // A change is announced once before and once after it happens. Skipping the prior
            // notice leaves one entry per change, which the exact list comparisons rely on.
            if (!change.isPrior)
                seen.append({ change.kind, change.indexes.toList() });
        });
    }
};

class NVCategoryTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        ASSERT_TRUE(vault);
        // Added with a null title on purpose: the title test needs a group whose title has not yet
        // gone through setTitle.
        group = vault->addCategoryWithTitle(QString());
    }
    std::shared_ptr<NVVault> vault;
    std::shared_ptr<NVCategory> group;
};

TEST_F(NVCategoryTest, EmptyTitlesBecomeNewGroupOnlyThroughSetTitle)
{
    EXPECT_EQ(group->title(), QString());
    // A null QString and an empty, non-null one are distinct values in Qt, and both must turn into
    // the default title.
    for (const QString &title : { QString(), QStringLiteral("") }) {
        group->setTitle(title);
        EXPECT_EQ(group->title(), QStringLiteral("New Group"));
    }
    group->setTitle(QStringLiteral("Taxes 2024"));
    // Reading the title from a reopened vault shows that it reached the bundle and was not merely
    // kept by the live group.
    auto again = reopen(vault);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->categories().size(), 1);
    EXPECT_EQ(again->categories().first()->title(), QStringLiteral("Taxes 2024"));
}

TEST_F(NVCategoryTest, AnItemIsListedAndCountedOnce)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), group);
    // The item was already put in the group when it was stored, so this is a repeated add and must
    // change neither the list nor the count.
    group->addItem(item);
    EXPECT_EQ(group->items().size(), 1);
    EXPECT_EQ(group->unhiddenItemsCount(), 1u);
    item->setIsHidden(true);
    // The second call changes nothing, so it must not lower the count again. With one visible
    // item, a second decrement would take the unsigned count below zero.
    item->setIsHidden(true);
    EXPECT_EQ(group->unhiddenItemsCount(), 0u);
    item->setIsHidden(false);
    EXPECT_EQ(group->unhiddenItemsCount(), 1u);
}

TEST_F(NVCategoryTest, RemovingAnUnlistedItemOnlyClearsItsGroup)
{
    const auto other = vault->addCategoryWithTitle(QStringLiteral("Other"));
    const auto listed = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), group);
    const auto stranger = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"), other);
    // The item belongs to the other group, so this removal finds nothing in the list. It still
    // clears the item's category, while the listed item and the count of 1 stay as they are.
    group->removeItem(stranger);
    EXPECT_EQ(stranger->category(), nullptr);
    EXPECT_EQ(group->items(), QList<std::shared_ptr<NVItem>>({ listed }));
    EXPECT_EQ(group->unhiddenItemsCount(), 1u);
    // Hiding an item that this group does not list must not reach the group's count.
    stranger->setIsHidden(true);
    EXPECT_EQ(group->unhiddenItemsCount(), 1u);
}

TEST_F(NVCategoryTest, RemovingSeveralItemsAnnouncesTheirIndexesAtOnce)
{
    QList<std::shared_ptr<NVItem>> items;
    for (int i = 0; i < 10; ++i)
        items << addStoredItem(*vault, QStringLiteral("/home/u/f%1").arg(i), group);
    // Hiding one item makes the removal mix visible and hidden items, so the count cannot simply
    // drop by the number removed.
    items.at(7)->setIsHidden(true);
    IndexedNotices notices;
    notices.watch(*group, QStringLiteral("items"));
    // The items are passed as 9, 4, 7, yet the notice must give their positions in ascending
    // order, as they were before the removal, in one announcement.
    group->removeItems({ items.at(9), items.at(4), items.at(7) });
    ASSERT_EQ(notices.seen.size(), 1);
    EXPECT_EQ(notices.seen.first().first, platform::KeyValueChangeKind::Removal);
    EXPECT_EQ(notices.seen.first().second, QList<int>({ 4, 7, 9 }));
    EXPECT_EQ(group->items().size(), 7);
    // Ten items with one hidden give a count of 9. Removing items 4 and 9 lowers it by two, and
    // the hidden item 7 lowers it by nothing, which leaves 7.
    EXPECT_EQ(group->unhiddenItemsCount(), 7u);
    for (int i : { 4, 7, 9 })
        EXPECT_EQ(items.at(i)->category(), nullptr);
}

TEST_F(NVCategoryTest, GroupCountNeverWrapsBelowZero)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), group);
    // Forces the count to disagree with the list, which still holds one visible item. Hiding that
    // item would then subtract from zero, and an unsigned count would wrap to a huge number.
    group->setUnhiddenItemsCount(0);
    item->setIsHidden(true);
    EXPECT_EQ(group->unhiddenItemsCount(), 0u);
    EXPECT_TRUE(group->categories().isEmpty());
}

TEST_F(NVCategoryTest, DeletedGroupLeavesItsItemsUngroupedInTheVault)
{
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), group);
    const auto reflector = std::make_shared<RecordingReflector>();
    // The reflector has to be set before the removal, since it records the groups it is told about
    // from then on.
    vault->setReflector(reflector);
    vault->removeCategory(group);
    EXPECT_EQ(reflector->removed, QList<std::shared_ptr<NVCategory>>({ group }));
    EXPECT_TRUE(vault->categories().isEmpty());
    EXPECT_EQ(item->category(), nullptr);
    auto again = reopen(vault);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->categories().isEmpty());
    // Deleting a group must not delete its items: the reopened vault still holds the one item, now
    // without a category.
    ASSERT_EQ(again->items().size(), 1);
    EXPECT_EQ(again->items().first()->category(), nullptr);
}

TEST_F(NVCategoryTest, OpeningAndLoadingWritesNothing)
{
    for (int i = 0; i < 3; ++i)
        addStoredItem(*vault, QStringLiteral("/home/u/f%1").arg(i), group);
    // Unloading first means the digest describes a closed bundle, which is also the state compared
    // at the end.
    vault->unload();
    const QByteArray before = treeDigest(bundlePath());
    // Opened step by step here, so that opening, loading and unloading are the sole actions
    // between the two digests.
    auto again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again->openWithPassword(kPassword, nullptr));
    ASSERT_EQ(again->categories().size(), 1);
    EXPECT_EQ(again->categories().first()->items().size(), 3);
    for (const auto &item : again->items())
        EXPECT_EQ(item->category(), again->categories().first());
    again->unload();
    EXPECT_EQ(treeDigest(bundlePath()), before);
}

TEST_F(NVCategoryTest, MovingAnItemBetweenGroupsIsStored)
{
    const auto other = vault->addCategoryWithTitle(QStringLiteral("Other"));
    // The group needs a title of its own, because the check after reopening tells the two groups
    // apart by title.
    group->setTitle(QStringLiteral("First"));
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), group);
    vault->moveItem(item, other);
    EXPECT_TRUE(group->items().isEmpty());
    EXPECT_EQ(other->items(), QList<std::shared_ptr<NVItem>>({ item }));
    auto again = reopen(vault);
    // Comparing by title keeps the check independent of the order in which the groups are loaded.
    for (const auto &loaded : again->categories())
        EXPECT_EQ(loaded->items().size(), loaded->title() == QLatin1String("Other") ? 1 : 0);
}

// ---- tags ----

struct TagCase
{
    const char *name;
    // The raw name, including the line feed and the colour text after it.
    QString tag;
    qint64 colorIndex;
    QString iconName;
    // The name without its colour part, as the description shows it.
    QString shownName;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in messages
// instead of the bytes of the struct.
void PrintTo(const TagCase &c, std::ostream *os)
{
    *os << c.name;
}

class NVTagParseTest : public ::testing::TestWithParam<TagCase>
{
};

TEST_P(NVTagParseTest, ColourComesFromTheTextAfterTheLineFeed)
{
    const TagCase &c = GetParam();
    const auto tag = NVTag::tagWithName(c.tag);
    // The title keeps the whole raw name. Only the description separates the readable part from
    // the colour.
    EXPECT_EQ(tag->title(), c.tag);
    EXPECT_EQ(tag->colorIndex(), c.colorIndex);
    EXPECT_EQ(tag->iconName(), c.iconName);
    // The blank before the name and the blank and semicolon after it make this an exact match: a
    // description showing the line feed and colour digit would fail.
    EXPECT_TRUE(tag->description().contains(QStringLiteral(" ") + c.shownName + QStringLiteral(" ;")))
        << tag->description().toStdString();
    EXPECT_TRUE(tag->categories().isEmpty());
}

// A digit counts as a colour only after a line feed, so "Q2" gives 0. With "X\n2\n5" the text
// between the two line feeds decides and gives 2. An index without a colour of its own, such as 9,
// is kept, but the icon falls back to TagEmpty.
INSTANTIATE_TEST_SUITE_P(Tags, NVTagParseTest,
    ::testing::Values(TagCase { "red", QStringLiteral("Work\n6"), 6, QStringLiteral("TagRed"), QStringLiteral("Work") },
        TagCase { "plain", QStringLiteral("Work"), 0, QStringLiteral("TagEmpty"), QStringLiteral("Work") },
        TagCase { "digit_in_name", QStringLiteral("Q2"), 0, QStringLiteral("TagEmpty"), QStringLiteral("Q2") },
        TagCase { "unknown_colour", QStringLiteral("X\n9"), 9, QStringLiteral("TagEmpty"), QStringLiteral("X") },
        TagCase { "empty_suffix", QStringLiteral("X\n"), 0, QStringLiteral("TagEmpty"), QStringLiteral("X") },
        TagCase { "two_line_feeds", QStringLiteral("X\n2\n5"), 2, QStringLiteral("TagGreen"), QStringLiteral("X") },
        TagCase { "short", QStringLiteral("A"), 0, QStringLiteral("TagEmpty"), QStringLiteral("A") }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVCategoryTest, TagListsItemsOnceAndCountsThem)
{
    const auto tag = NVTag::tagWithName(QStringLiteral("Work\n6"));
    const auto a = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto b = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    IndexedNotices notices;
    notices.watch(*tag, QStringLiteral("items"));
    tag->addItem(a);
    tag->addItem(a);
    tag->addItem(b);
    EXPECT_EQ(tag->items().size(), 2);
    EXPECT_EQ(tag->unhiddenItemsCount(), 2u);
    // This item was never added to the tag, so its removal must alter nothing and send no notice,
    // as the expected list at the end confirms.
    tag->removeItem(addStoredItem(*vault, QStringLiteral("/home/u/c.txt")));
    EXPECT_EQ(tag->items().size(), 2);
    a->setIsHidden(true);
    EXPECT_EQ(tag->unhiddenItemsCount(), 1u);
    a->setIsHidden(false);
    EXPECT_EQ(tag->unhiddenItemsCount(), 2u);
    tag->removeItem(a);
    // The tag must stop following an item it has removed. Item b alone remains and is visible, so
    // the count stays at 1.
    a->setIsHidden(true);
    EXPECT_EQ(tag->unhiddenItemsCount(), 1u);
    using Kind = platform::KeyValueChangeKind;
    // Three notices for five add and remove calls: the repeated add and the removal of the
    // unlisted item are silent.
    const QList<std::pair<Kind, QList<int>>> expected { { Kind::Insertion, { 0 } }, { Kind::Insertion, { 1 } },
        { Kind::Removal, { 0 } } };
    EXPECT_EQ(notices.seen, expected);
}

// Two threads add one item to a tag at once. The list's will-change notice is held open for a while, so a second
// adder let in between the duplicate check and the append would be seen here and would list the item twice.
TEST_F(NVCategoryTest, ItemAddedToATagByTwoThreadsAtOnceIsListedAndCountedOnce)
{
    const auto tag = NVTag::tagWithName(QStringLiteral("Work\n6"));
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    std::atomic<int> inside { 0 };
    std::atomic<int> overlaps { 0 };
    // The notice runs on the thread that is adding, before the list changes. Waiting here
    // therefore keeps that add unfinished and gives the other thread up to 300 milliseconds to
    // arrive.
    auto token = tag->addObserver(QStringLiteral("items"), [&](const platform::KeyValueChange &change) {
        if (!change.isPrior)
            return;
        ++inside;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (inside.load() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (inside.load() >= 2)
            ++overlaps;
        --inside;
    });
    // Holds both threads until each has started, so the two adds begin as close together as
    // possible.
    std::latch start(2);
    std::vector<std::thread> adders;
    for (int i = 0; i < 2; ++i) {
        adders.emplace_back([&] {
            start.arrive_and_wait();
            tag->addItem(item);
        });
    }
    for (auto &adder : adders)
        adder.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(tag->items().size(), 1);
    EXPECT_EQ(tag->unhiddenItemsCount(), 1u);
    item->setIsHidden(true);
    EXPECT_EQ(tag->unhiddenItemsCount(), 0u);
    item->setIsHidden(false);
    EXPECT_EQ(tag->unhiddenItemsCount(), 1u);
    tag->removeItem(item);
    EXPECT_TRUE(tag->items().isEmpty());
    EXPECT_EQ(tag->unhiddenItemsCount(), 0u);
    // Toggling the flag after the removal shows that no earlier registration is left behind to
    // move the count.
    item->setIsHidden(true);
    item->setIsHidden(false);
    EXPECT_EQ(tag->unhiddenItemsCount(), 0u);
}

// ---- tag pictures ----

struct TagPictureCase
{
    const char *name;
    qint64 colorIndex;
    int hue; // the picture's colour around the hue circle; -1: grey
    bool hollow; // a ring: nothing drawn in the middle
};

void PrintTo(const TagPictureCase &c, std::ostream *os)
{
    *os << c.name;
}

// The mean colour of the picture's opaque pixels.
QColor dominantColour(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Sums are kept in 64 bits and divided once at the end.
    qint64 red = 0, green = 0, blue = 0, count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Skips transparent and partly covered edge pixels, whose colour would blur the mean.
            if (qAlpha(pixel) < 250)
                continue;
            red += qRed(pixel);
            green += qGreen(pixel);
            blue += qBlue(pixel);
            ++count;
        }
    }
    // A picture without opaque pixels gives an invalid colour, which the caller asserts against.
    if (count == 0)
        return QColor();
    return QColor(int(red / count), int(green / count), int(blue / count));
}

// Measures the shorter way round the circle: hues 350 and 10 differ by 340, and the smaller of 340
// and 20 is 20.
int hueDistance(int a, int b)
{
    const int d = std::abs(a - b) % 360;
    return std::min(d, 360 - d);
}

class NVTagPictureTest : public ::testing::TestWithParam<TagPictureCase>
{
};

TEST_P(NVTagPictureTest, EveryColourHasAPictureOfThatColour)
{
    const TagPictureCase &c = GetParam();
    const auto tag = NVTag::tagWithName(QStringLiteral("Tag\n%1").arg(c.colorIndex));
    const QImage picture = tag->icon();
    ASSERT_FALSE(picture.isNull()) << tag->iconName().toStdString();
    EXPECT_EQ(picture.size(), QSize(32, 32));
    const QColor colour = dominantColour(picture);
    ASSERT_TRUE(colour.isValid());
    // A grey has no meaningful hue, so it is recognised by its low saturation instead.
    if (c.hue < 0) {
        EXPECT_LT(colour.hsvSaturationF(), 0.1) << colour.name().toStdString();
    } else {
        EXPECT_GT(colour.hsvSaturationF(), 0.4) << colour.name().toStdString();
        // For red, whose expected hue is 2, the tolerance accepts 347 through 17, which works only
        // because the distance wraps at 360.
        EXPECT_LE(hueDistance(colour.hsvHue(), c.hue), 15) << colour.name().toStdString();
    }
    const int middle = qAlpha(picture.pixel(16, 16));
    EXPECT_EQ(middle == 0, c.hollow);
}

// Index 0 and the unknown index 9 expect the same hollow grey ring, while gray at index 1 is a
// filled picture.
INSTANTIATE_TEST_SUITE_P(Tags, NVTagPictureTest,
    ::testing::Values(TagPictureCase { "none", 0, -1, true }, TagPictureCase { "gray", 1, -1, false },
        TagPictureCase { "green", 2, 125, false }, TagPictureCase { "purple", 3, 277, false },
        TagPictureCase { "blue", 4, 211, false }, TagPictureCase { "yellow", 5, 47, false },
        TagPictureCase { "red", 6, 2, false }, TagPictureCase { "orange", 7, 30, false },
        TagPictureCase { "unknown", 9, -1, true }),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NVCategoryTest, CloudVaultIsADormantMarker)
{
    EXPECT_FALSE(NVCloudVault::defaultVault());
    EXPECT_FALSE(NVCloudVault::createDefaultVaultWithPassword(kPassword, nullptr));
    auto cloud = NVCloudVault::createVaultAtURL(bundleURL(QStringLiteral("C.qvault")), QString(), nullptr);
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(QFileInfo(bundlePath(QStringLiteral("C.qvault")) + QStringLiteral("/Data")).isDir());
    EXPECT_EQ(cloud->vaultURL(), bundleURL(QStringLiteral("C.qvault")));
    EXPECT_TRUE(cloud->key());
    // A newly created cloud vault has its key but no value cryptor yet.
    EXPECT_FALSE(cloud->valueCryptor());
    std::shared_ptr<NVVault> asVault = cloud;
    // The class must stay recognisable through a base pointer, and an ordinary vault must not pass
    // for a cloud vault.
    EXPECT_TRUE(std::dynamic_pointer_cast<NVCloudVault>(asVault));
    EXPECT_FALSE(std::dynamic_pointer_cast<NVCloudVault>(vault));
}

} // namespace
