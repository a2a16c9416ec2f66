/*
 * Tests the nodes that feed the source list: the groups built on vaults, notes vaults and tag
 * collectors, and the rows inside them. The tests make a real vault or collector, put a reflector
 * or overall row over it, change the source and compare the rows with what is expected. A small
 * observer records the change notices sent on the way, so both the final list and the exact
 * insertions and removals are checked. Some tests call the reflector or send the vault's notice by
 * hand, to show what happens when a call does not match the state it mirrors.
 */
#include "SourceListTestSupport.h"
#include "depot/sourcelist/NVNewCategoryReflector.h"
#include "depot/sourcelist/NVOverallCategory.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVTagsReflector.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "foundation/ChangeNotices.h"
#include "platform/system/StringTable.h"

#include <QIcon>
#include <QPixmap>

using namespace sourcelisttest;
using platform::IndexSet;
using platform::KeyValueChange;
using platform::KeyValueChangeKind;

namespace {

// The did-change notices of one key, as "kind@indexes".
class Notices
{
public:
    // The callback captures `this` and appends to m_seen, so a Notices object must stay where it
    // was built and is used as a local beside the object it watches.
    Notices(platform::Observable &object, const QString &key)
        : m_token(object.addObserver(key, [this](const KeyValueChange &change) {
            // A change may also be announced before it happens. Those notices are dropped, so one
            // change gives one entry.
            if (change.isPrior)
                return;
            QStringList indexes;
            for (const int index : change.indexes)
                indexes << QString::number(index);
            // The kind is written as the number of its enumerator. In the expectations below 2
            // goes with an added row, 3 with a removed one, and 1 with a list read again as a
            // whole, which has no indexes and so reads "1@".
            m_seen << QStringLiteral("%1@%2").arg(int(change.kind)).arg(indexes.join(QLatin1Char(',')));
        }))
    { }
    // Hands over the entries and leaves an empty list, so each check sees only the notices since
    // the previous take().
    QStringList take() { return std::exchange(m_seen, {}); }

private:
    // Declared before the token, so the list exists by the time the observer is registered and is
    // destroyed after the token.
    QStringList m_seen;
    platform::ObservationToken m_token;
};

class SourceListNodesTest : public SourceListFixture
{
};

// Nodes list their items as plain observables, while vaults and tests hold NVItem pointers. The
// conversion gives both sides of a comparison the same list type.
QList<std::shared_ptr<platform::Observable>> asObservables(const QList<std::shared_ptr<NVItem>> &items)
{
    return observableList(items);
}

} // namespace

TEST_F(SourceListNodesTest, GroupTitlesAndIconsFollowTheVaultKind)
{
    // Made as the default vault, which is what gives it the primary title and the local icon
    // below; the file name "Main" does not appear in its title.
    const auto primary
        = NVVault::createDefaultVaultAtURL(vaulttest::bundleURL(QStringLiteral("Main.qvault")), kPassword, nullptr);
    ASSERT_TRUE(primary);
    const auto backup = createLoadedVault(QStringLiteral("Backup.qvault"));
    // Two dots in the name show that only the last suffix is cut off: "My.Old.qvault" becomes
    // "My.Old" and then, in capitals, "VAULT ON MY.OLD".
    const auto dotted = createLoadedVault(QStringLiteral("My.Old.qvault"));
    ASSERT_TRUE(backup && dotted);
    const auto notes = loadedNotesVault();
    ASSERT_TRUE(notes);
    const auto collector = NVTagsCollector::create();

    struct Case
    {
        // The case holds the node itself, so the groups are still alive when the reflector and
        // delegate links are compared after the loop.
        std::shared_ptr<NVSourceListNode> node;
        QString title;
        QString icon;
        bool notes;
    };
    const Case cases[] = {
        { NVVaultReflector::vaultReflectorFromVault(primary), "PRIMARY VAULT", "LocalVaultIcon", false },
        { NVVaultReflector::vaultReflectorFromVault(backup), "VAULT ON BACKUP", "ExternalVaultIcon", false },
        { NVVaultReflector::vaultReflectorFromVault(dotted), "VAULT ON MY.OLD", "ExternalVaultIcon", false },
        { NVVaultReflector::vaultReflectorWithNoteVault(notes), "SECURE NOTES", "SecureNotesIcon", true },
        { NVTagsReflector::tagsReflectorWithCollector(collector), "TAGS", "TagsVaultIcon", false },
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.node);
        EXPECT_EQ(c.node->title(), c.title);
        EXPECT_EQ(c.node->iconName(), c.icon) << qPrintable(c.title);
        EXPECT_EQ(c.node->isNotesVault(), c.notes) << qPrintable(c.title);
        EXPECT_TRUE(c.node->isGroup());
    }
    // Each vault group is its vault's reflector; the tags group is the collector's delegate.
    EXPECT_EQ(primary->reflector(), std::dynamic_pointer_cast<NVVaultReflectorDelegate>(cases[0].node));
    EXPECT_EQ(notes->reflector(), std::dynamic_pointer_cast<NVNotesVaultReflectorDelegate>(cases[3].node));
    EXPECT_EQ(collector->delegate(), std::dynamic_pointer_cast<NVTagsCollectorDelegate>(cases[4].node));
}

// The group headers show their pictures: each of the four drawn, distinct, and at 2x painted at the screen's own
// pixels (the same as drawn at twice the size) rather than a 1x picture enlarged.
TEST_F(SourceListNodesTest, GroupHeadersShowTheirDrawnPicturesSharpAtTwiceTheScale)
{
    const auto primary
        = NVVault::createDefaultVaultAtURL(vaulttest::bundleURL(QStringLiteral("Main.qvault")), kPassword, nullptr);
    const auto backup = createLoadedVault(QStringLiteral("Backup.qvault"));
    const auto notes = loadedNotesVault();
    ASSERT_TRUE(primary && backup && notes);
    NVSourceListModel model;
    model.setGroups(
        { NVVaultReflector::vaultReflectorFromVault(primary), NVVaultReflector::vaultReflectorFromVault(backup),
            NVTagsReflector::tagsReflectorWithCollector(NVTagsCollector::create()),
            NVVaultReflector::vaultReflectorWithNoteVault(notes) });
    ASSERT_EQ(model.rowCount(), 4);

    QList<QImage> pictures;
    for (int group = 0; group < model.rowCount(); ++group) {
        const QModelIndex header = model.index(group, 0);
        SCOPED_TRACE(header.data().toString().toStdString());
        const QVariant decoration = header.data(Qt::DecorationRole);
        ASSERT_TRUE(decoration.canConvert<QIcon>());
        const QIcon icon = decoration.value<QIcon>();
        ASSERT_FALSE(icon.isNull());
        // Asks for 16 points at a ratio of 2, which must come back as 32 by 32 device pixels. An
        // icon with nothing but a 1x picture would fail the size or the sharpness check.
        const QPixmap twice = icon.pixmap(QSize(16, 16), 2.0);
        EXPECT_EQ(twice.size(), QSize(32, 32));
        EXPECT_DOUBLE_EQ(twice.devicePixelRatio(), 2.0);
        // Both pictures are brought to one pixel format, since images of different formats compare
        // as unequal even when they look the same.
        const QImage sharp = twice.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(
            sharp, icon.pixmap(QSize(32, 32), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Counts the pixels that are more than half opaque. Of the 1024 in the picture, more than
        // 60 and fewer than 512 must be inked.
        int ink = 0;
        for (int y = 0; y < sharp.height(); ++y)
            for (int x = 0; x < sharp.width(); ++x)
                ink += qAlpha(sharp.pixel(x, y)) > 128 ? 1 : 0;
        EXPECT_GT(ink, 60) << "a picture, not an empty square";
        EXPECT_LT(ink, 32 * 32 / 2) << "strokes, not a filled block";
        EXPECT_FALSE(model.nodeForIndex(header)->icon().isNull());
        // Compares with the pictures of the earlier groups only, which over four groups still
        // covers each of the six pairs.
        for (const QImage &other : pictures)
            EXPECT_NE(sharp, other);
        pictures << sharp;
    }
}

TEST_F(SourceListNodesTest, VaultGroupRowsFollowTheVaultsGroups)
{
    const auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    // Added before the reflector exists, so the first check shows that groups already in the vault
    // are listed from the start.
    const auto early = vault->addCategoryWithTitle(QStringLiteral("Early"));
    const auto reflector = NVVaultReflector::vaultReflectorFromVault(vault);
    Notices notices(*reflector, QStringLiteral("categories"));
    const QString allFiles = platform::localizedString(QStringLiteral("All Files"));

    // The empty title at the end belongs to the row for adding a group, which stays last however
    // many groups come and go.
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { allFiles, "Early", "" }));
    EXPECT_EQ(reflector->categories().first(), reflector->allFilesCategory());
    EXPECT_TRUE(std::dynamic_pointer_cast<NVNewCategoryReflector>(reflector->categories().last()));
    EXPECT_EQ(reflector->categories().at(1)->representedObject(), early);

    const auto first = vault->addCategoryWithTitle(QStringLiteral("First"));
    const auto second = vault->addCategoryWithTitle(QStringLiteral("Second"));
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { allFiles, "Early", "First", "Second", "" }));
    // New groups go in just before the last row. With All Files at 0 and Early at 1, First lands
    // at 2 and Second at 3.
    EXPECT_EQ(notices.take(), (QStringList { "2@2", "2@3" }));

    vault->removeCategory(early);
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { allFiles, "First", "Second", "" }));
    EXPECT_EQ(notices.take(), (QStringList { "3@1" }));

    // Calls naming another vault, a group not listed, or a group listed already change nothing.
    const auto other = createLoadedVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    const auto foreign = other->addCategoryWithTitle(QStringLiteral("Foreign"));
    // These calls are made directly, in the vault's place, so that each one breaks a single
    // condition: the first two name the wrong vault, the third a group from elsewhere, the last a
    // group that already has its row.
    reflector->vaultDidAddCategory(other.get(), foreign);
    reflector->vaultDidRemoveCategory(other.get(), first);
    reflector->vaultDidRemoveCategory(vault.get(), foreign);
    reflector->vaultDidAddCategory(vault.get(), second);
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { allFiles, "First", "Second", "" }));
    // A call that changes nothing must also stay silent, or a view following the notices would
    // insert or remove a row that the list does not have.
    EXPECT_TRUE(notices.take().isEmpty());
}

TEST_F(SourceListNodesTest, AVaultWithoutGroupsHasTheOverallAndNewGroupRowsAndTheFirstGroupGoesBetween)
{
    const auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto reflector = NVVaultReflector::vaultReflectorFromVault(vault);
    // The overall row and the new-group row are there even with no groups, so the first group must
    // be inserted at 1 and not appended.
    ASSERT_EQ(reflector->categories().size(), 2);
    const auto added = vault->addCategoryWithTitle(QStringLiteral("Photos"));
    ASSERT_EQ(reflector->categories().size(), 3);
    EXPECT_EQ(reflector->categories().at(1)->representedObject(), added);
    EXPECT_EQ(reflector->categories().at(1)->title(), QStringLiteral("Photos"));
    // A row of an engine group lists that group's items.
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"), added);
    EXPECT_EQ(reflector->categories().at(1)->items(), asObservables({ item }));
    EXPECT_EQ(reflector->categories().at(1)->unhiddenItemsCount(), 1u);
}

TEST_F(SourceListNodesTest, OverallRowMirrorsTheVaultsItemsAndCountsItsVisibleOnes)
{
    const auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto a = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    const auto overall = NVOverallCategory::overallCategoryWithVault(vault);
    EXPECT_EQ(overall->title(), platform::localizedString(QStringLiteral("All Files")));
    EXPECT_FALSE(overall->isNotesVault());
    EXPECT_EQ(overall->items(), asObservables({ a }));
    EXPECT_EQ(overall->unhiddenItemsCount(), 1u); // from the start, not only from the first change
    Notices notices(*overall, QStringLiteral("items"));

    const auto b = addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    const auto c = addStoredItem(*vault, QStringLiteral("/home/u/c.txt"));
    EXPECT_EQ(overall->items(), asObservables({ a, b, c }));
    // The items are compared straight after the change, but the count is waited for, because it
    // may be brought up to date a little later.
    EXPECT_TRUE(testsupport::waitFor([&] { return overall->unhiddenItemsCount() == 3; }));

    // Hiding changes only the count, from 3 to 2. The row still lists b, and the notices checked
    // below have no entry for it.
    ASSERT_TRUE(b->setIsHidden(true));
    EXPECT_TRUE(testsupport::waitFor([&] { return overall->unhiddenItemsCount() == 2; }));

    vault->removeItemsInArray({ a, c });
    EXPECT_EQ(overall->items(), asObservables({ b }));
    // Additions come at 1 and 2. The removals arrive one by one: a leaves from 0, which moves c
    // from 2 to 1, so the second removal reads "3@1" and not "3@2".
    EXPECT_EQ(notices.take(), (QStringList { "2@1", "2@2", "3@0", "3@1" }));
    // Only the hidden b is left, so the list has one item while the count is 0.
    EXPECT_TRUE(testsupport::waitFor([&] { return overall->unhiddenItemsCount() == 0; }));
    EXPECT_TRUE(m_errors->lines().isEmpty());
}

TEST_F(SourceListNodesTest, NoticesThatDoNotFitTheMirrorAreLoggedAndTheVaultIsReadAgain)
{
    struct Case
    {
        const char *name;
        KeyValueChangeKind kind;
        IndexSet indexes;
        QString error;
    };
    // The vault holds two items, at 0 and 1. Removing 2 or inserting at 3 and 4 cannot fit a
    // mirror of two. Removing 0 or inserting at 2 fits by range, but leaves a count of 1 or 3
    // against the vault's 2, which is caught by comparing the counts.
    const Case cases[] = {
        { "removal beyond the end", KeyValueChangeKind::Removal, IndexSet { 2 },
            "Overall Cat: Error observing items. Removed items indexes out of range." },
        { "removal the vault did not make", KeyValueChangeKind::Removal, IndexSet { 0 },
            "Overall Cat: Error observing items. Items count differs from the vault's." },
        { "insertion after the last index", KeyValueChangeKind::Insertion, IndexSet { 3, 4 },
            "Overall Cat: Error observing items. Inserted items indexes out of range." },
        { "insertion the vault did not make", KeyValueChangeKind::Insertion, IndexSet { 2 },
            "Overall Cat: Error observing items. Items count differs from the vault's." },
    };
    const auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    addStoredItem(*vault, QStringLiteral("/home/u/b.txt"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new mirror, so it starts from the vault's two items and not from what
        // the case before left.
        const auto overall = NVOverallCategory::overallCategoryWithVault(vault);
        Notices notices(*overall, QStringLiteral("items"));
        // The log keeps growing through the whole test, so only the lines added after this point
        // belong to the case.
        const auto errorsBefore = m_errors->lines().size();
        // Sends the vault's own notice while its items stay as they are, which puts the notice and
        // the vault at odds.
        vault->didChange(c.kind, c.indexes, QStringLiteral("items"));
        EXPECT_EQ(m_errors->lines().mid(errorsBefore), QStringList { c.error });
        EXPECT_EQ(overall->items(), asObservables(vault->items()));
        // Observers of the mirror get one whole-list notice; the removal or insertion that did not
        // fit is not passed on to them.
        EXPECT_EQ(notices.take(), QStringList { "1@" }); // read again as a whole
    }
}

TEST_F(SourceListNodesTest, NotesGroupListsEveryNoteAndFollowsNoteGroups)
{
    const auto notes = loadedNotesVault();
    ASSERT_TRUE(notes);
    const auto kept = notes->addCategoryWithTitle(QStringLiteral("Kept"));
    const auto first = notes->addNoteWithTitle(QStringLiteral("First"), kept);
    const auto reflector = NVVaultReflector::vaultReflectorWithNoteVault(notes);
    const auto overall = reflector->allFilesCategory();
    EXPECT_EQ(overall->title(), platform::localizedString(QStringLiteral("All Notes")));
    EXPECT_TRUE(overall->isNotesVault());
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { overall->title(), "Kept", "" }));

    const auto second = notes->addNoteWithTitle(QStringLiteral("Second"), nullptr);
    EXPECT_EQ(overall->items(), (QList<std::shared_ptr<platform::Observable>> { first, second }));
    // Two notes are listed, yet the count stays 0: the notes' overall row does not count its rows
    // as the vault's does.
    EXPECT_EQ(overall->unhiddenItemsCount(), 0u);

    const auto added = notes->addCategoryWithTitle(QStringLiteral("Added"));
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { overall->title(), "Kept", "Added", "" }));
    // A vault's call does not reach the notes group.
    const auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    // The group is a real one of a file vault, so only the kind of the calling vault can keep
    // "Files" out of the rows checked next.
    reflector->vaultDidAddCategory(vault.get(), vault->addCategoryWithTitle(QStringLiteral("Files")));
    notes->removeCategory(kept);
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { overall->title(), "Added", "" }));
    notes->removeNotes({ first });
    EXPECT_EQ(overall->items(), (QList<std::shared_ptr<platform::Observable>> { second }));
}

TEST_F(SourceListNodesTest, TagRowsComeAndGoWithTheCollectorsTags)
{
    const auto collector = NVTagsCollector::create();
    const auto red = itemWithTags(QStringLiteral("/home/u/red.txt"), { QStringLiteral("Red\n6") });
    const auto work
        = itemWithTags(QStringLiteral("/home/u/work.txt"), { QStringLiteral("Work"), QStringLiteral("Home") });
    // Has no tags yet, so the collector starts with three: Red, Work and Home.
    const auto later = itemWithTags(QStringLiteral("/home/u/later.txt"), {});
    collector->processItemsInArray({ red, work, later }, true);
    const auto reflector = NVTagsReflector::tagsReflectorWithCollector(collector);
    Notices notices(*reflector, QStringLiteral("categories"));
    ASSERT_EQ(reflector->categories().size(), 3);
    EXPECT_EQ(reflector->categories().first()->iconName(), QStringLiteral("TagRed"));

    later->setAttributes(NVFileMetaData::addTag(QStringLiteral("Later"), {}));
    // The item is given to the collector again after its attributes change, and the new tag is
    // appended as the fourth row, at 3.
    collector->processItemsInArray({ later });
    ASSERT_EQ(reflector->categories().size(), 4);
    EXPECT_EQ(reflector->categories().last()->title(), QStringLiteral("Later"));
    EXPECT_EQ(reflector->categories().last()->items(), asObservables({ later }));

    // Fetched while the collector still has it, because the tag is needed further down as one that
    // is no longer listed.
    const auto home = collector->tagsStorage().value(QStringLiteral("Home"));
    ASSERT_TRUE(home);
    // The attributes are built from an empty set, so Work stays and Home is dropped. No other item
    // carries Home, so its row has to go.
    work->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    collector->processItemsInArray({ work });
    EXPECT_EQ(titlesOf(reflector->categories()), (QStringList { "Red\n6", "Work", "Later" }));
    // Later came in at 3, after Red, Work and Home; Home then left from 2, which moves Later up to
    // that place.
    EXPECT_EQ(notices.take(), (QStringList { "2@3", "3@2" }));

    // A tag not listed, or a call from another collector, changes nothing.
    const auto other = NVTagsCollector::create();
    // The first call has the right collector but a tag already gone. The other two come from a
    // foreign collector, one with an unknown tag and one with a tag that is listed, so the sender
    // alone must stop it.
    reflector->tagsCollectorDidRemoveTag(collector.get(), home);
    reflector->tagsCollectorDidAddTag(other.get(), NVTag::tagWithName(QStringLiteral("Stray")));
    reflector->tagsCollectorDidRemoveTag(other.get(), collector->tags().first());
    EXPECT_EQ(reflector->categories().size(), 3);
    EXPECT_TRUE(notices.take().isEmpty());
}
