// The arranged rows of the depot's tables (NVContentArrayController) on their own: the order against a plain stable
// sort of the same keys, and every row still on its item after the list and the items change.
#include "SourceListTestSupport.h"
#include "TestSupport.h"
#include "depot/items/NVContentArrayController.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "platform/observation/Observable.h"
#include "vault/items/NVItem.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <algorithm>
#include <functional>

using platform::IndexSet;
using platform::KeyValueChangeKind;

namespace {

const QString kItems = QStringLiteral("items");

// A list owner that announces its changes with indexed notices, as a vault does.
class ListOwner : public platform::Observable
{
public:
    QList<std::shared_ptr<platform::Observable>> list;

    void insert(int at, const QList<std::shared_ptr<NVItem>> &items)
    {
        IndexSet indexes;
        for (int i = 0; i < items.size(); ++i)
            indexes.add(at + i);
        willChange(KeyValueChangeKind::Insertion, indexes, kItems);
        for (int i = 0; i < items.size(); ++i)
            list.insert(at + i, items.at(i));
        didChange(KeyValueChangeKind::Insertion, indexes, kItems);
    }

    void remove(const IndexSet &indexes)
    {
        willChange(KeyValueChangeKind::Removal, indexes, kItems);
        const QList<int> rows = indexes.toList();
        for (auto row = rows.rbegin(); row != rows.rend(); ++row)
            list.removeAt(*row);
        didChange(KeyValueChangeKind::Removal, indexes, kItems);
    }
};

std::shared_ptr<NVItem> makeItem(const QString &path, quint64 size)
{
    return NVItem::itemWithOriginPath(path, size, false, nullptr, nullptr, QString(), nullptr);
}

NVContentArrayController *arrangedList(const std::shared_ptr<ListOwner> &owner,
    NVSourceListItemsModel::Elements elements = NVSourceListItemsModel::Elements::Any)
{
    auto *source = new NVSourceListItemsModel(
        owner, kItems,
        [weak = std::weak_ptr<ListOwner>(owner)] {
            const auto list = weak.lock();
            return list ? list->list : QList<std::shared_ptr<platform::Observable>>();
        },
        nullptr, true, elements);
    return new NVContentArrayController(source);
}

using KeyOf = std::function<QVariant(const NVItem &)>;

// The order a plain stable sort gives: by the key, equal keys in the list's order, in either direction.
QList<const platform::Observable *> stablySorted(
    const QList<std::shared_ptr<platform::Observable>> &list, const KeyOf &keyOf, bool ascending)
{
    QList<const NVItem *> items;
    for (const auto &object : list)
        items << static_cast<const NVItem *>(object.get());
    std::stable_sort(items.begin(), items.end(), [&](const NVItem *a, const NVItem *b) {
        const QVariant left = keyOf(*a);
        const QVariant right = keyOf(*b);
        const auto order = QVariant::compare(left, right);
        return ascending ? order == QPartialOrdering::Less : order == QPartialOrdering::Greater;
    });
    return { items.begin(), items.end() };
}

QList<const platform::Observable *> shown(const NVContentArrayController &rows)
{
    QList<const platform::Observable *> objects;
    for (int row = 0; row < rows.rowCount(); ++row)
        objects << rows.objectAt(row).get();
    return objects;
}

// Every row maps to its item and back, through objectAt, rowOfObject and the source indexes.
void expectMappingsAgree(const NVContentArrayController &rows)
{
    for (int row = 0; row < rows.rowCount(); ++row) {
        const auto object = rows.objectAt(row);
        ASSERT_EQ(rows.rowOfObject(object.get()), row);
        const QModelIndex source = rows.mapToSource(rows.index(row));
        ASSERT_EQ(rows.itemsModel()->rawObjectAt(source.row()), object.get());
        ASSERT_EQ(rows.mapFromSource(source).row(), row);
    }
}

// Each search text, typed in turn, keeps in the list's order the rows whose path holds the text once both are folded
// for case and accents, wherever in the path it lies; an element that is not an item matches nothing.
void expectSearchesMatchTheirPaths(NVContentArrayController &rows, const ListOwner &owner)
{
    struct Case
    {
        const char *text;
        QStringList matching; // the fragments whose items are shown
    };
    const Case cases[] = {
        { "REP", { "Report", QString::fromUtf8("\u00FC-rep") } },
        { "u-rep", { QString::fromUtf8("\u00FC-rep") } },
        { "fi", { QString::fromUtf8("\uFB01le") } },
        { "k", { QString::fromUtf8("Temp-\u212A") } },
        { "aab", { "aaab" } },
        { "abc", { "xabc" } },
        { "ab", { "aaab", "xabc" } },
        { "plain/", {} },
        { "a text longer than any path of the list", {} },
        { "", {} },
        // Typed one character after another: each keeps some of the rows shown.
        { "a", { "aaab", "xabc", "plain" } },
        { "aa", { "aaab" } },
        { "aaa", { "aaab" } },
        { "aaab", { "aaab" } },
        { "", {} },
        { "t", { "Report", QString::fromUtf8("Temp-\u212A") } },
        { "te", { QString::fromUtf8("Temp-\u212A") } },
        { "temp-k", { QString::fromUtf8("Temp-\u212A") } },
        { "\u00FC", { QString::fromUtf8("\u00FC-rep") } },
    };
    for (const Case &c : cases) {
        rows.setFilterText(QString::fromUtf8(c.text));
        QList<const platform::Observable *> expected;
        for (const auto &object : std::as_const(owner.list)) {
            const auto *item = dynamic_cast<const NVItem *>(object.get());
            // No text shows every element.
            if (!*c.text || (item && c.matching.contains(item->originPath().section(QLatin1Char('/'), -1))))
                expected << object.get();
        }
        EXPECT_EQ(shown(rows), expected) << c.text;
    }
}

// A long list of items with paths of every kind the search folds, and one element that is not an item.
std::shared_ptr<ListOwner> searchedList(int count)
{
    const QStringList fragments = { QStringLiteral("Report"), QString::fromUtf8("\uFB01le"),
        QString::fromUtf8("\u00FC-rep"), QString::fromUtf8("Temp-\u212A"), QStringLiteral("aaab"),
        QStringLiteral("xabc"), QStringLiteral("plain") };
    const auto owner = std::make_shared<ListOwner>();
    for (int i = 0; i < count; ++i)
        owner->list << makeItem(QStringLiteral("/d/%1/%2").arg(i).arg(fragments[i % fragments.size()]), 1);
    owner->list.insert(count / 2, std::make_shared<platform::Observable>());
    return owner;
}

class ArrangedRowsTest : public sourcelisttest::SourceListFixture
{
};

} // namespace

TEST_F(ArrangedRowsTest, RowsAreInTheOrderOfAStableSortOfTheirKeys)
{
    struct Key
    {
        const char *name;
        KeyOf keyOf;
    };
    const Key keys[] = {
        { "title", [](const NVItem &item) { return QVariant(item.title().toCaseFolded()); } },
        { "originPath", [](const NVItem &item) { return QVariant(item.originPath().toCaseFolded()); } },
        { "size", [](const NVItem &item) { return QVariant(item.size()); } },
    };
    // Lists of different shapes: scattered keys with many equal, and keys already in (or against) the order in a
    // few long runs, as a list arrives in the order its items were added.
    struct Shape
    {
        const char *name;
        int count;
        std::function<quint64(int)> size;
        std::function<QString(int)> name_;
    };
    const QString names[] = { QStringLiteral("alpha"), QStringLiteral("Alpha"), QStringLiteral("BETA"),
        QStringLiteral("beta"), QStringLiteral("Gamma"), QStringLiteral("delta") };
    const Shape shapes[] = {
        { "scattered", 60, [](int i) { return quint64((i * 37) % 7); }, [&](int i) { return names[(i * 5) % 6]; } },
        { "descending", 600, [](int i) { return quint64(600 - i); }, [&](int i) { return names[i % 6]; } },
        { "runs of descending keys", 600, [](int i) { return quint64((i / 100) * 100 + 99 - i % 100); },
            [&](int i) { return names[i % 6]; } },
        { "descending with ties", 600, [](int i) { return quint64((600 - i) / 3); },
            [&](int i) { return names[5 - (i / 100)]; } },
        { "ascending runs", 600, [](int i) { return quint64((i % 150) / 2); },
            [&](int i) { return names[(i % 300) / 50]; } },
        { "descending runs", 600, [](int i) { return quint64((150 - i % 150) / 2); },
            [&](int i) { return names[5 - (i % 300) / 50]; } },
        // Long enough to be read in chunks at once.
        { "long", 40000, [](int i) { return quint64((i * 7919) % 1000); }, [&](int i) { return names[(i * 7) % 6]; } },
    };
    for (const Shape &shape : shapes) {
        const auto owner = std::make_shared<ListOwner>();
        for (int i = 0; i < shape.count; ++i) {
            // Each item's path (and so its title) is unique only by the folder, so titles compare equal often.
            owner->list << makeItem(QStringLiteral("/home/u/%1/%2").arg(i).arg(shape.name_(i)), shape.size(i));
        }
        std::unique_ptr<NVContentArrayController> rows(arrangedList(owner));
        for (const Key &key : keys) {
            for (const bool ascending : { true, false }) {
                rows->setSorting(QString::fromLatin1(key.name), ascending);
                const auto expected = stablySorted(owner->list, key.keyOf, ascending);
                ASSERT_EQ(shown(*rows), expected)
                    << shape.name << ", " << key.name << (ascending ? "" : ", descending");
            }
        }
        if (shape.count < 1000)
            expectMappingsAgree(*rows);
        // No key keeps the list's order.
        rows->setSorting(QString(), true);
        QList<const platform::Observable *> listed;
        for (const auto &object : owner->list)
            listed << object.get();
        EXPECT_EQ(shown(*rows), listed) << shape.name;
    }
}

// An element that is not an item, in a list read as one of items alone: the list's first sort meets it, and from then
// on its changes re-sort its row as an item's would.
TEST_F(ArrangedRowsTest, AnElementNotAnItemInAListOfItemsIsObservedOnceMet)
{
    class Stranger : public platform::Observable
    {
    public:
        bool hidden = false;
        void setHidden(bool value)
        {
            willChangeValueForKey(QStringLiteral("isHidden"));
            hidden = value;
            didChangeValueForKey(QStringLiteral("isHidden"));
        }
    };
    const auto owner = std::make_shared<ListOwner>();
    for (int i = 0; i < 3; ++i)
        owner->list << makeItem(QStringLiteral("/home/u/%1").arg(i), quint64(i));
    const auto stranger = std::make_shared<Stranger>();
    owner->list.insert(1, stranger);
    std::unique_ptr<NVContentArrayController> rows(arrangedList(owner, NVSourceListItemsModel::Elements::ItemsOnly));
    rows->setSorting(QStringLiteral("size"), true);
    ASSERT_EQ(rows->rowCount(), 4);
    QList<int> changedRows;
    QObject::connect(rows.get(), &QAbstractItemModel::dataChanged, rows.get(),
        [&](const QModelIndex &topLeft, const QModelIndex &, const QList<int> &) { changedRows << topLeft.row(); });
    stranger->setHidden(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(changedRows, QList<int> { rows->rowOfObject(stranger.get()) });
    expectMappingsAgree(*rows);
}

// A search of a long list of items (read in chunks at once) before its paths are read ahead.
TEST_F(ArrangedRowsTest, ASearchOfALongListKeepsThePathsThatHoldTheTextInTheListsOrder)
{
    const auto owner = searchedList(40000);
    std::unique_ptr<NVContentArrayController> rows(arrangedList(owner, NVSourceListItemsModel::Elements::ItemsOnly));
    rows->setSorting(QString(), true);
    ASSERT_FALSE(rows->hasSearchTexts());
    expectSearchesMatchTheirPaths(*rows, *owner);
}

// The same searches through the paths read ahead, long list and short.
TEST_F(ArrangedRowsTest, ASearchThroughThePathsReadAheadMatchesAsTheItemsDo)
{
    for (const int count : { 40000, 20 }) {
        const auto owner = searchedList(count);
        std::unique_ptr<NVContentArrayController> rows(
            arrangedList(owner, NVSourceListItemsModel::Elements::ItemsOnly));
        rows->setSorting(QString(), true);
        ASSERT_TRUE(testsupport::waitFor([&] { return rows->hasSearchTexts(); })) << count;
        expectSearchesMatchTheirPaths(*rows, *owner);
    }
}

// The list and its items change under a sorted and searched list: every step must leave the rows in the order of a
// stable sort of what matches, each row on its item, and a persistent index (a selection, a cell) on its item.
// With `readAhead`, a list of items whose paths are read ahead for the search, which must follow every change too.
void expectChangesKeepEveryRowOnItsItem(bool readAhead)
{
    const auto owner = std::make_shared<ListOwner>();
    for (int i = 0; i < 12; ++i)
        owner->list << makeItem(QStringLiteral("/home/u/%1file%2").arg(i % 3 == 0 ? "skip-" : "keep-").arg(i), i % 4);
    std::unique_ptr<NVContentArrayController> rows(arrangedList(
        owner, readAhead ? NVSourceListItemsModel::Elements::ItemsOnly : NVSourceListItemsModel::Elements::Any));
    if (readAhead) {
        ASSERT_TRUE(testsupport::waitFor([&] { return rows->hasSearchTexts(); }));
    }
    QAbstractItemModelTester tester(rows.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto followed = std::static_pointer_cast<NVItem>(owner->list.at(4)); // "keep-file4"
    // The list's n-th item other than the followed one.
    const auto other = [&](int n) {
        for (const auto &object : std::as_const(owner->list)) {
            if (object != followed && n-- == 0)
                return std::static_pointer_cast<NVItem>(object);
        }
        return std::shared_ptr<NVItem>();
    };
    const KeyOf size = [](const NVItem &item) { return QVariant(item.size()); };

    struct Step
    {
        const char *name;
        std::function<void()> change;
        const char *search;
        bool ascending;
    };
    const Step steps[] = {
        { "sorted and searched",
            [&] {
                rows->setSorting(QStringLiteral("size"), false);
                rows->setFilterText(QStringLiteral("KEEP"));
            },
            "keep", false },
        { "insert at the front", [&] { owner->insert(0, { makeItem(QStringLiteral("/home/u/keep-new0"), 2) }); },
            "keep", false },
        { "insert a run in the middle",
            [&] {
                owner->insert(5,
                    { makeItem(QStringLiteral("/home/u/keep-new1"), 3),
                        makeItem(QStringLiteral("/home/u/skip-new2"), 3),
                        makeItem(QStringLiteral("/home/u/keep-new3"), 0) });
            },
            "keep", false },
        { "insert at the end",
            [&] { owner->insert(int(owner->list.size()), { makeItem(QStringLiteral("/home/u/keep-new4"), 1) }); },
            "keep", false },
        { "remove scattered rows",
            [&] {
                owner->remove(IndexSet { 0, 2, 3, 9 });
            },
            "keep", false },
        { "a size grows", [&] { other(6)->setSize(9); }, "keep", false },
        { "the followed item shrinks", [&] { followed->setSize(0); }, "keep", false },
        { "a size turns equal to another's", [&] { other(1)->setSize(other(7)->size()); }, "keep", false },
        { "a path stops matching", [&] { other(5)->setOriginPath(QStringLiteral("/home/u/skip-renamed")); }, "keep",
            false },
        { "a path starts matching", [&] { other(0)->setOriginPath(QStringLiteral("/home/u/KEEP-renamed")); }, "keep",
            false },
        { "the search widens", [&] { rows->setFilterText(QStringLiteral("e")); }, "e", false },
        { "the search narrows again", [&] { rows->setFilterText(QStringLiteral("keep")); }, "keep", false },
        { "a path starts matching between two keys typed",
            [&] {
                rows->setFilterText(QStringLiteral("keep-"));
                for (const auto &object : std::as_const(owner->list)) {
                    const auto item = std::static_pointer_cast<NVItem>(object);
                    if (item->originPath().contains(QLatin1String("skip"))) {
                        item->setOriginPath(QStringLiteral("/home/u/keep-file-moved"));
                        break;
                    }
                }
                rows->setFilterText(QStringLiteral("keep-f"));
            },
            "keep-f", false },
        { "the search widens to the first text", [&] { rows->setFilterText(QStringLiteral("keep")); }, "keep", false },
        { "the order turns", [&] { rows->setSorting(QStringLiteral("size"), true); }, "keep", true },
        { "a size changes in ascending order", [&] { other(2)->setSize(1); }, "keep", true },
    };
    QPersistentModelIndex persistent;
    for (const Step &step : steps) {
        step.change();
        QCoreApplication::processEvents();
        QList<std::shared_ptr<platform::Observable>> matching;
        for (const auto &object : std::as_const(owner->list)) {
            const QString path = static_cast<const NVItem *>(object.get())->originPath();
            if (path.contains(QLatin1String(step.search), Qt::CaseInsensitive))
                matching << object;
        }
        ASSERT_EQ(shown(*rows), stablySorted(matching, size, step.ascending)) << step.name;
        expectMappingsAgree(*rows);
        if (persistent.isValid()) {
            EXPECT_EQ(rows->objectAt(persistent.row()), followed) << step.name;
        }
        persistent = rows->index(rows->rowOfObject(followed.get()));
        ASSERT_TRUE(persistent.isValid()) << step.name;
    }
}

TEST_F(ArrangedRowsTest, InsertsRemovalsAndChangesKeepEveryRowOnItsItem)
{
    expectChangesKeepEveryRowOnItsItem(false);
}

TEST_F(ArrangedRowsTest, InsertsRemovalsAndChangesKeepThePathsReadAheadOnTheirItems)
{
    expectChangesKeepEveryRowOnItsItem(true);
}
