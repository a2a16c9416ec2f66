/*
 * Checks that fetches from the object store give the right records whether these sit in the
 * database file or only in a context's unsaved changes. The tests on notes start from a shared set
 * of notes and groups, which is saved or left pending before the fetch. Predicates are parsed from
 * format strings, put into a fetch request and run by the context, in places also as a snapshot
 * read or a count. Where the answer has to come from the file, the test saves, closes the store
 * and opens a new context on the same path.
 */
#include "ObjectStoreTestModels.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QPoint>

#include <gtest/gtest.h>

using namespace platform;
using namespace objectstoretest;

namespace {

const QString kNote = QStringLiteral("NVNoteManagedObject");
const QString kGroup = QStringLiteral("NVNoteCategoryManagedObject");
const QString kTitle = QStringLiteral("title");

// A fixed start in UTC, so creation dates depend on neither the clock nor the local time zone.
const QDateTime kDay0 = QDateTime::fromMSecsSinceEpoch(1'000'000'000'000LL, Qt::UTC);

// Notes with awkward titles: wildcard characters, case variants, an empty and a missing title.
// Work: alpha, ab. Home: Alpha Beta, 50%_off. Others have no group.
void fillNotes(const std::shared_ptr<ObjectContext> &context)
{
    auto work = context->insertNewObject(kGroup);
    work->setValue(kTitle, QStringLiteral("Work"));
    auto home = context->insertNewObject(kGroup);
    home->setValue(kTitle, QStringLiteral("Home"));
    // The title is a QVariant and not a QString because the last note has none: an invalid
    // QVariant stands for nil.
    const struct
    {
        QVariant title;
        std::shared_ptr<ManagedObject> group;
    } notes[] = { { QStringLiteral("alpha"), work }, { QStringLiteral("Alpha Beta"), home },
        { QStringLiteral("ab"), work }, { QStringLiteral("aB"), nullptr }, { QStringLiteral("50%_off"), home },
        { QStringLiteral("5000"), nullptr }, { QStringLiteral("50%Xoff"), nullptr },
        { QStringLiteral("x\\y"), nullptr }, { QString(QLatin1String("")), nullptr }, { QVariant(), nullptr } };
    int day = 0;
    for (const auto &n : notes) {
        auto note = context->insertNewObject(kNote);
        note->setValue(kTitle, n.title);
        // One day apart in list order, so alpha is on day 0 and the note with no title at all on
        // day 9. That gives the date predicate a known cut.
        note->setValue(QStringLiteral("creationDate"), kDay0.addDays(day++));
        note->setRelatedObject(QStringLiteral("category"), n.group);
    }
}

// Returns the titles as a sorted list, for comparing records whose order is not defined; pass
// false to check the order of a sorted fetch. A nil title becomes "<nil>", which keeps it apart
// from text.
QStringList titlesOf(const QList<std::shared_ptr<ManagedObject>> &objects, bool sorted = true)
{
    QStringList list;
    for (const auto &o : objects) {
        const QVariant title = o->value(kTitle);
        list << (title.isValid() ? title.toString() : QStringLiteral("<nil>"));
    }
    if (sorted)
        list.sort();
    return list;
}

struct FetchCase
{
    const char *name;
    QString entity;
    const char *format;
    QVariantList arguments;
    QStringList expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages in place
// of the raw bytes of the struct. It has to stay in the same namespace as FetchCase.
void PrintTo(const FetchCase &c, std::ostream *os)
{
    *os << c.name;
}

// Each case runs twice: once translated to SQL over saved records, once evaluated in memory over the same records
// unsaved in the context. Both must answer the same.
class EncryptedStoreFetch : public ::testing::TestWithParam<std::tuple<FetchCase, bool>>
{
};

} // namespace

TEST_P(EncryptedStoreFetch, AnswersTheSameFromTheFileAndFromUnsavedRecords)
{
    const auto &[c, saved] = GetParam();
    auto context = openContext(notesModel(), databasePath());
    ASSERT_TRUE(context);
    fillNotes(context);
    if (saved) {
        ASSERT_TRUE(context->save());
        // A new context on the same file holds none of the inserted objects, so the answers have
        // to come from the database. Without the reopening, the fetch could be answered from
        // objects still in memory.
        closeStore(context);
        context = openContext(notesModel(), databasePath());
        ASSERT_TRUE(context);
    }
    QString problem;
    const auto predicate = Predicate::withFormat(QString::fromUtf8(c.format), c.arguments, &problem);
    ASSERT_TRUE(predicate) << problem.toStdString();
    Error error;
    const auto found = fetchAll(context, c.entity, predicate, &error);
    EXPECT_TRUE(error.isNull()) << error.description().toStdString();
    // titlesOf() sorts what was found, so the expected titles are sorted the same way; the copy is
    // needed because the test parameter is const.
    QStringList expected = c.expected;
    expected.sort();
    EXPECT_EQ(titlesOf(found), expected);

    // A snapshot read of the same request answers the same records with the same values.
    FetchRequest request(c.entity);
    request.setPredicate(predicate);
    const auto snapshots = context->fetchSnapshots(request, &error);
    ASSERT_TRUE(snapshots) << error.description().toStdString();
    QStringList snapshotTitles;
    for (const ObjectSnapshot &snapshot : *snapshots) {
        const QVariant title = snapshot.values.value(kTitle);
        snapshotTitles << (title.isValid() ? title.toString() : QStringLiteral("<nil>"));
    }
    snapshotTitles.sort();
    EXPECT_EQ(snapshotTitles, expected);
}

// Combine with Bool() runs each case both unsaved and saved, so the cases fix rules that both
// paths share. Nil matches neither != nor NOT, only == nil. Text is ordered by bytes, so "Alpha
// Beta" comes before "a" but "aB" does not. CONTAINS and BEGINSWITH ignore ASCII case even without
// [c], whereas == does not. Percent in BEGINSWITH, backslash in ENDSWITH and underscore in LIKE
// are plain characters. DateAfter asks for dates past day 7 and so gets the last two notes, days 8
// and 9.
INSTANTIATE_TEST_SUITE_P(Operators, EncryptedStoreFetch,
    ::testing::Combine(
        ::testing::Values(
            FetchCase { "Equal", kNote, "(title == %@)", { QStringLiteral("ab") }, { QStringLiteral("ab") } },
            FetchCase { "EqualIgnoringCase", kNote, "title ==[c] %@", { QStringLiteral("AB") },
                { QStringLiteral("ab"), QStringLiteral("aB") } },
            FetchCase { "NotEqualSkipsNil", kNote, "title != %@", { QStringLiteral("ab") },
                { QStringLiteral("alpha"), QStringLiteral("Alpha Beta"), QStringLiteral("aB"),
                    QStringLiteral("50%_off"), QStringLiteral("5000"), QStringLiteral("50%Xoff"),
                    QStringLiteral("x\\y"), QString() } },
            FetchCase { "EqualNil", kNote, "title == nil", {}, { QStringLiteral("<nil>") } },
            FetchCase { "ToOneIsNil", kNote, "category == nil", {},
                { QStringLiteral("aB"), QStringLiteral("5000"), QStringLiteral("50%Xoff"), QStringLiteral("x\\y"),
                    QString(), QStringLiteral("<nil>") } },
            FetchCase { "LessThanOrdersTextByBytes", kNote, "title < %@", { QStringLiteral("a") },
                { QString(), QStringLiteral("5000"), QStringLiteral("50%Xoff"), QStringLiteral("50%_off"),
                    QStringLiteral("Alpha Beta") } },
            FetchCase { "ContainsIgnoresAsciiCase", kNote, "title CONTAINS %@", { QStringLiteral("ab") },
                { QStringLiteral("ab"), QStringLiteral("aB") } },
            FetchCase { "BeginsWithTakesPercentLiterally", kNote, "title BEGINSWITH %@", { QStringLiteral("50%") },
                { QStringLiteral("50%_off"), QStringLiteral("50%Xoff") } },
            FetchCase { "EndsWithBackslash", kNote, "title ENDSWITH %@", { QStringLiteral("\\y") },
                { QStringLiteral("x\\y") } },
            FetchCase { "LikeStarAndLiteralUnderscore", kNote, "title LIKE %@", { QStringLiteral("*_off") },
                { QStringLiteral("50%_off") } },
            FetchCase { "LikeQuestionMark", kNote, "title LIKE %@", { QStringLiteral("a?") },
                { QStringLiteral("ab"), QStringLiteral("aB") } },
            FetchCase { "MatchesIgnoresCase", kNote, "title MATCHES %@", { QStringLiteral("^a.$") },
                { QStringLiteral("ab"), QStringLiteral("aB") } },
            FetchCase { "InvalidRegexMatchesNothing", kNote, "title MATCHES %@", { QStringLiteral("(unclosed") }, {} },
            FetchCase { "InList", kNote, "title IN %@",
                { QStringList { QStringLiteral("ab"), QStringLiteral("alpha") } },
                { QStringLiteral("ab"), QStringLiteral("alpha") } },
            FetchCase { "KeyPathThroughToOne", kNote, "category.title == %@", { QStringLiteral("Work") },
                { QStringLiteral("alpha"), QStringLiteral("ab") } },
            FetchCase { "SameColumnNameOnBothSidesOfAJoin", kNote, "title BEGINSWITH[c] %@ AND category.title == %@",
                { QStringLiteral("A"), QStringLiteral("Home") }, { QStringLiteral("Alpha Beta") } },
            FetchCase { "NotLeavesNilOut", kNote, "NOT (title BEGINSWITH %@)", { QStringLiteral("a") },
                { QStringLiteral("50%_off"), QStringLiteral("5000"), QStringLiteral("50%Xoff"), QStringLiteral("x\\y"),
                    QString() } },
            FetchCase { "OrOfCaseInsensitiveAndExact", kNote, "title ==[c] %@ OR title == %@",
                { QStringLiteral("ALPHA"), QStringLiteral("x\\y") },
                { QStringLiteral("alpha"), QStringLiteral("x\\y") } },
            FetchCase {
                "DateAfter", kNote, "creationDate > %@", { kDay0.addDays(7) }, { QString(), QStringLiteral("<nil>") } },
            FetchCase { "AnyThroughToMany", kGroup, "ANY items.title == %@", { QStringLiteral("ab") },
                { QStringLiteral("Work") } }),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<FetchCase, bool>> &info) {
        // Test names have to be unique and made of letters, digits and underscores: the first case
        // gives Equal_Saved and Equal_Unsaved.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Saved" : "_Unsaved");
    });

TEST(EncryptedStoreFetchOrder, SortsByAttributeAndKeyPathAndLimits)
{
    for (const bool saved : { true, false }) {
        SCOPED_TRACE(saved ? "saved" : "unsaved");
        // A file for each pass; on a shared one the unsaved pass would also find the ten notes
        // saved by the first.
        const QString path = databasePath(saved ? QStringLiteral("s.db") : QStringLiteral("u.db"));
        auto context = openContext(notesModel(), path);
        fillNotes(context);
        if (saved) {
            ASSERT_TRUE(context->save());
        }

        FetchRequest request(kNote);
        request.setSortDescriptors({ { kTitle, false } });
        request.setFetchLimit(3);
        // Descending by bytes the order is x\y, alpha, ab and then aB, which the limit of 3 cuts
        // off. The limit therefore has to apply after the sort.
        EXPECT_EQ(titlesOf(*context->executeFetchRequest(request), false),
            QStringList({ QStringLiteral("x\\y"), QStringLiteral("alpha"), QStringLiteral("ab") }));

        request.setPredicate(Predicate::withFormat(QStringLiteral("category != nil")));
        // The second key orders notes within a group. Home sorts before Work, and in Home
        // "50%_off" comes before "Alpha Beta" because digits have lower codes than letters.
        request.setSortDescriptors({ { QStringLiteral("category.title"), true }, { kTitle, true } });
        request.setFetchLimit(0);
        EXPECT_EQ(titlesOf(*context->executeFetchRequest(request), false),
            QStringList({ QStringLiteral("50%_off"), QStringLiteral("Alpha Beta"), QStringLiteral("ab"),
                QStringLiteral("alpha") }));
    }
}

TEST(EncryptedStoreFetchOrder, CountHonoursPredicateAndLimit)
{
    auto context = openContext(notesModel(), databasePath());
    fillNotes(context);
    ASSERT_TRUE(context->save());
    FetchRequest request(kNote);
    EXPECT_EQ(context->countForFetchRequest(request), 10);
    request.setFetchLimit(5);
    EXPECT_EQ(context->countForFetchRequest(request), 5);
    request.setFetchLimit(0);
    request.setPredicate(Predicate::withFormat(QStringLiteral("category.title == 'Work'")));
    EXPECT_EQ(context->countForFetchRequest(request), 2);
    // Unsaved changes count too.
    context->insertNewObject(kNote)->setRelatedObject(QStringLiteral("category"),
        fetchAll(context, kGroup, Predicate::withFormat(QStringLiteral("title == 'Work'"))).first());
    // The new note has no title and is not saved, but its pending link to Work makes it the third.
    EXPECT_EQ(context->countForFetchRequest(request), 3);
}

TEST(EncryptedStoreFetchOrder, PendingChangesOverrideTheFile)
{
    auto context = openContext(notesModel(), databasePath());
    fillNotes(context);
    ASSERT_TRUE(context->save());
    const auto byTitle = [&](const QString &t) {
        return fetchAll(context, kNote, Predicate::withFormat(QStringLiteral("title == %@"), { t }));
    };
    // From here the file keeps the old state while four changes are pending: ab is renamed, alpha
    // deleted, a new ab added and the group Home given the title Work.
    byTitle(QStringLiteral("ab")).first()->setValue(kTitle, QStringLiteral("renamed"));
    context->deleteObject(byTitle(QStringLiteral("alpha")).first());
    context->insertNewObject(kNote)->setValue(kTitle, QStringLiteral("ab"));
    fetchAll(context, kGroup, Predicate::withFormat(QStringLiteral("title == 'Home'")))
        .first()
        ->setValue(kTitle, QStringLiteral("Work"));

    // Only the new note. The renamed one still reads "ab" in the file, so a match found there has
    // to give way to the pending value.
    EXPECT_EQ(titlesOf(byTitle(QStringLiteral("ab"))), QStringList { QStringLiteral("ab") });
    EXPECT_TRUE(byTitle(QStringLiteral("alpha")).isEmpty());
    // The predicate reaches through the relationship to a changed group: both of Home's notes now
    // match, along with "renamed", while the deleted alpha stays out.
    EXPECT_EQ(titlesOf(fetchAll(context, kNote, Predicate::withFormat(QStringLiteral("category.title == 'Work'")))),
        QStringList({ QStringLiteral("50%_off"), QStringLiteral("Alpha Beta"), QStringLiteral("renamed") }));

    // A child sees its parent's unsaved changes under its own.
    auto child = ObjectContext::create();
    child->setParentContext(context);
    child->insertNewObject(kNote)->setValue(kTitle, QStringLiteral("ab"));
    // One comes from the parent's pending insert and one from the child's own.
    EXPECT_EQ(titlesOf(fetchAll(child, kNote, Predicate::withFormat(QStringLiteral("title == 'ab'")))),
        QStringList({ QStringLiteral("ab"), QStringLiteral("ab") }));
}

TEST(EncryptedStoreFetchOrder, SubEntitiesShareTheRootTableAndComeBackAsThemselves)
{
    const QString path = databasePath();
    const auto model = hierarchyModel();
    {
        auto context = openContext(model, path);
        auto owner = context->insertNewObject(QStringLiteral("Owner"));
        owner->setValue(QStringLiteral("name"), QStringLiteral("o"));
        auto a = context->insertNewObject(QStringLiteral("A"));
        a->setValue(QStringLiteral("x"), QStringLiteral("plain"));
        auto b = context->insertNewObject(QStringLiteral("B"));
        b->setValue(QStringLiteral("x"), QStringLiteral("sub"));
        b->setValue(QStringLiteral("z"), QStringLiteral("only in B"));
        // Only this side of the relationship is set; the owner's "as" is read below as its other
        // end.
        b->setRelatedObject(QStringLiteral("r"), owner);
        ASSERT_TRUE(context->save());
        closeStore(context);
    }
    auto context = openContext(model, path);
    const auto xs = [](const QList<std::shared_ptr<ManagedObject>> &objects) {
        QStringList list;
        for (const auto &o : objects)
            list << o->entity()->name() + QLatin1Char(':') + o->value(QStringLiteral("x")).toString();
        list.sort();
        return list;
    };
    EXPECT_EQ(xs(fetchAll(context, QStringLiteral("B"))), QStringList { QStringLiteral("B:sub") });
    // B is a sub-entity of A: asking for A brings both, each under its own entity name, unless
    // sub-entities are switched off as below.
    EXPECT_EQ(xs(fetchAll(context, QStringLiteral("A"))),
        QStringList({ QStringLiteral("A:plain"), QStringLiteral("B:sub") }));
    FetchRequest onlyA(QStringLiteral("A"));
    onlyA.setIncludesSubentities(false);
    EXPECT_EQ(xs(*context->executeFetchRequest(onlyA)), QStringList { QStringLiteral("A:plain") });

    const auto owners = fetchAll(context, QStringLiteral("Owner"));
    ASSERT_EQ(owners.size(), 1);
    const auto members = owners.first()->relatedObjects(QStringLiteral("as"));
    ASSERT_EQ(members.size(), 1);
    // The record was reached through the owner and not by asking for B, yet it must come back as a
    // B with its value for z.
    EXPECT_EQ(members.first()->entity()->name(), QStringLiteral("B"));
    EXPECT_EQ(members.first()->value(QStringLiteral("z")).toString(), QStringLiteral("only in B"));
}

TEST(EncryptedStoreFetchOrder, PredicatesTheStoreCannotExpressAreErrors)
{
    auto context = openContext(notesModel(), databasePath());
    fillNotes(context);
    ASSERT_TRUE(context->save());
    // Each of these parses, as the loop requires, and is refused only when the fetch runs. Among
    // them are an unknown attribute, a path that goes on past an attribute, and == with a point or
    // a list as its argument.
    const struct
    {
        const char *format;
        QVariantList arguments;
    } cases[] = { { "nope == 1", {} }, { "title.length == 1", {} }, { "items == nil", {} },
        { "title == %@", { QVariant(QPoint(1, 2)) } }, { "title == %@", { QVariantList { 1, 2 } } } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.format);
        const auto predicate = Predicate::withFormat(QString::fromLatin1(c.format), c.arguments);
        ASSERT_TRUE(predicate);
        FetchRequest request(kNote);
        request.setPredicate(predicate);
        Error error;
        EXPECT_FALSE(context->executeFetchRequest(request, &error));
        // With no list at all and this code, a caller can tell a predicate that cannot be run from
        // one that matches nothing, which gives an empty list and no error.
        EXPECT_EQ(error.code, ObjectStoreErrorCode::UnsupportedPredicate);
    }
}
