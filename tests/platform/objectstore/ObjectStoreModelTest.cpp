/*
 * Checks the object store's model rules and its predicate text format without opening a database.
 * Inputs that must be refused go to ObjectModel::create or Predicate::withFormat, which have to
 * return null and fill in a reason. Accepted inputs are judged by what can be read back from the
 * result: version hashes for a model, canonical text for a predicate.
 */
#include "platform/objectstore/ObjectModel.h"
#include "platform/objectstore/Predicate.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// The name doubles as the test's suffix, so it must be unique in the table and hold only letters,
// digits or underscores.
struct BadModel
{
    const char *name;
    QList<EntityDefinition> entities;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in BadModel's namespace;
// otherwise a failure prints raw bytes.
void PrintTo(const BadModel &c, std::ostream *os)
{
    *os << c.name;
}

class ObjectModelRefuses : public ::testing::TestWithParam<BadModel>
{
};

const QString kA = QStringLiteral("A");
const QString kB = QStringLiteral("B");

} // namespace

TEST_P(ObjectModelRefuses, InconsistentDeclarations)
{
    QString problem;
    EXPECT_EQ(ObjectModel::create(QStringLiteral("M"), GetParam().entities, &problem), nullptr);
    EXPECT_FALSE(problem.isEmpty());
}

// Each row breaks one rule. An entity's braces hold name, attributes, relationships and
// super-entity; a relationship's hold name, destination, inverse and a to-many flag. In
// ColumnRepeatedInTheTable, B names A as its super-entity and both declare x, which is refused
// although each entity is valid alone.
INSTANTIATE_TEST_SUITE_P(Table, ObjectModelRefuses,
    ::testing::Values(BadModel { "RepeatedEntity", { { kA }, { kA } } },
        BadModel { "NameThatIsNoIdentifier", { { QStringLiteral("A; DROP TABLE meta") } } },
        BadModel { "MissingDestination", { { kA, {}, { { QStringLiteral("r"), kB } } } } },
        BadModel { "ToManyWithoutInverse", { { kA, {}, { { QStringLiteral("bs"), kB, QString(), true } } }, { kB } } },
        BadModel { "InverseNotPointingBack",
            { { kA, {}, { { QStringLiteral("b"), kB, QStringLiteral("a") } } },
                { kB, {}, { { QStringLiteral("a"), kA, QStringLiteral("other") } } } } },
        BadModel { "ManyToMany",
            { { kA, {}, { { QStringLiteral("bs"), kB, QStringLiteral("as"), true } } },
                { kB, {}, { { QStringLiteral("as"), kA, QStringLiteral("bs"), true } } } } },
        BadModel { "ColumnRepeatedInTheTable",
            { { kA, { { QStringLiteral("x"), AttributeType::String } } },
                { kB, { { QStringLiteral("x"), AttributeType::String } }, {}, kA } } },
        BadModel { "MissingSuperEntity", { { kA, {}, {}, QStringLiteral("Nope") } } },
        BadModel { "SuperEntityCycle", { { kA, {}, {}, kB }, { kB, {}, {}, kA } } }),
    [](const ::testing::TestParamInfo<BadModel> &info) { return std::string(info.param.name); });

TEST(ObjectModel, VersionHashesChangeWithTheStoredShapeOnly)
{
    // Only A varies with the arguments. B is the control whose hash must stay put.
    const auto make = [](AttributeType type, const QString &extra) {
        QList<AttributeDefinition> attributes { { QStringLiteral("x"), type } };
        if (!extra.isEmpty())
            attributes << AttributeDefinition { extra, AttributeType::String };
        return ObjectModel::create(QStringLiteral("M"), { { kA, attributes }, { kB } });
    };
    const auto base = make(AttributeType::String, QString());
    // Fatal, because the checks below dereference the model.
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->isEqual(*make(AttributeType::String, QString())));
    EXPECT_FALSE(base->isEqual(*make(AttributeType::Integer64, QString())));
    EXPECT_FALSE(base->isEqual(*make(AttributeType::String, QStringLiteral("y"))));
    // Changing A's x from String to Integer64 alters the model as a whole, yet B keeps its hash:
    // hashes are kept per entity.
    EXPECT_EQ(base->entityVersionHashesByName().value(kB),
        make(AttributeType::Integer64, QString())->entityVersionHashesByName().value(kB));
}

TEST(Predicate, FormatsParseIntoTheirStructure)
{
    const struct
    {
        const char *format;
        QVariantList arguments;
        const char *canonical;
    } cases[] = {
        { "(hiddenSubPath == %@)", { QStringLiteral("tabula") }, "hiddenSubPath == \"tabula\"" },
        { "a = 1 AND (b != 'x' OR NOT c BEGINSWITH[cd] \"y\")", {},
            "a == 1 AND (b != \"x\" OR (NOT c BEGINSWITH[cd] \"y\"))" },
        { "ANY items.title CONTAINS[c] %@", { QStringLiteral("q\"uote") },
            "ANY items.title CONTAINS[c] \"q\\\"uote\"" },
        { "%K IN {1, 2.5, 'three'}", { QStringLiteral("value") }, "value IN {1, 2.5, \"three\"}" },
        { "x <= -3 && y > nil || SELF == %@", { 7 }, "(x <= -3 AND y > nil) OR SELF == 7" },
    };
    for (const auto &c : cases) {
        QString problem;
        const auto predicate = Predicate::withFormat(QString::fromUtf8(c.format), c.arguments, &problem);
        ASSERT_TRUE(predicate) << c.format << ": " << problem.toStdString();
        // The canonical text settles spelling and grouping: = becomes ==, && becomes AND, and
        // single quotes become double. In the last row AND binds tighter than OR, so the first two
        // comparisons gain parentheses.
        EXPECT_EQ(predicate->predicateFormat().toStdString(), c.canonical);
        // The canonical text parses to the same predicate again.
        EXPECT_EQ(Predicate::withFormat(predicate->predicateFormat())->predicateFormat(), predicate->predicateFormat());
    }
}

TEST(Predicate, MalformedFormatsAreRefusedWithAReason)
{
    // No arguments are supplied, so "a == %@" fails for want of a value, and "a == 1 b" fails
    // because text remains after a complete comparison.
    for (const char *format :
        { "title ==", "title ~ 'x'", "(a == 1", "a == 'open", "a == %@", "a ==[z] 1", "a == 1 b" }) {
        QString problem;
        EXPECT_EQ(Predicate::withFormat(QString::fromLatin1(format), {}, &problem), nullptr) << format;
        EXPECT_FALSE(problem.isEmpty()) << format;
    }
}
