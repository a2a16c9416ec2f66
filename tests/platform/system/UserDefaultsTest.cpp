/*
 * Exercises the settings store on real files under the test home: which value wins, how types
 * survive the file, when the file is rewritten, and how the shared standard store follows a reset.
 * Many tests write through one UserDefaults object and read through a second one on the same path,
 * so that the result comes from the store and not from the writer's own state. Some go below the
 * class and look at the inode, the permissions or the number of writes. Each test picks its own
 * store name, so that values of one do not show up in another.
 */
#include "platform/system/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <sys/stat.h>

#include <thread>
#include <vector>

using namespace platform;

namespace {

QString storePath(const char *name)
{
    return testsupport::testHome() + "/" + name + ".conf";
}

struct RoundTripCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char *label;
    QVariant value;
};

// GoogleTest finds this by argument-dependent lookup; otherwise a failure would print the raw
// bytes of the case.
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.label;
}

class UserDefaultsRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

} // namespace

TEST(UserDefaults, AbsentIsDistinctFromNoAndFromEmptyText)
{
    UserDefaults defaults(storePath("absent"));
    EXPECT_FALSE(defaults.objectForKey("Missing").isValid());
    EXPECT_TRUE(defaults.stringForKey("Missing").isNull());
    EXPECT_FALSE(defaults.boolForKey("Missing"));

    // false and "" are the values most easily mistaken for an absent key, so both must be found by
    // the second object.
    defaults.setBool(false, "Flag");
    defaults.setObject(QString(""), "Text");
    UserDefaults reread(storePath("absent"));
    EXPECT_TRUE(reread.objectForKey("Flag").isValid());
    EXPECT_EQ(reread.objectForKey("Flag").typeId(), QMetaType::Bool);
    EXPECT_FALSE(reread.stringForKey("Text").isNull());
    EXPECT_TRUE(reread.stringForKey("Text").isEmpty());
}

TEST(UserDefaults, PersistentDomainWinsOverRegistrationAndRemovalFallsBack)
{
    UserDefaults defaults(storePath("domains"));
    // Registering again merges: "Limit" goes from 10 to 20, while "Secure", not named the second
    // time, keeps its value.
    defaults.registerDefaults({ { "Secure", true }, { "Limit", 10 } });
    defaults.registerDefaults({ { "Limit", 20 } });
    EXPECT_TRUE(defaults.boolForKey("Secure"));
    EXPECT_EQ(defaults.integerForKey("Limit"), 20);

    // A stored false has to beat the registered true, so what decides is whether a value is
    // stored, not what it is.
    defaults.setBool(false, "Secure");
    EXPECT_FALSE(defaults.boolForKey("Secure"));
    defaults.removeObjectForKey("Secure");
    EXPECT_TRUE(defaults.boolForKey("Secure"));
    // The registration domain is never written to the file.
    EXPECT_FALSE(QSettings(defaults.filePath(), QSettings::IniFormat).contains("Limit"));
}

TEST_P(UserDefaultsRoundTrip, ValueKeepsItsTypeInTheFile)
{
    const QVariant &value = GetParam().value;
    {
        // The block ends the writer's life before its file is copied.
        UserDefaults writer(storePath("written"));
        writer.setObject(value, "Key");
    }
    // A copy under another name is read from disk, not from the settings cache of this process.
    ASSERT_TRUE(QFile::copy(storePath("written"), storePath("copy")));
    const QVariant read = UserDefaults(storePath("copy")).objectForKey("Key");
    // Compared apart from the value, because QVariant may convert between types when it compares.
    EXPECT_EQ(read.typeId(), value.typeId());
    EXPECT_EQ(read, value);
}

// The values are picked for what a text format can lose: a number beyond 32 bits, an '=' and a
// comma inside text, a leading '@' as the INI format uses for its own encodings, and a comma
// inside a list item. Byte arrays are given with their length, since a zero byte would otherwise
// end them early.
INSTANTIATE_TEST_SUITE_P(Values, UserDefaultsRoundTrip,
    ::testing::Values(RoundTripCase { "BoolTrue", true }, RoundTripCase { "BoolFalse", false },
        RoundTripCase { "Integer", QVariant(qint64(-9000000000)) }, RoundTripCase { "Double", 2.75 },
        RoundTripCase { "Text", QString("Wörter, mit = Zeichen") }, RoundTripCase { "AtText", QString("@Variant(x)") },
        RoundTripCase { "EmptyText", QString("") }, RoundTripCase { "Data", QByteArray("\x00\x01\xff", 3) },
        RoundTripCase { "DataLookingLikeTheEncoding", QByteArray("nvdefaults:1:\x00", 14) },
        RoundTripCase { "Date", QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC) },
        RoundTripCase { "List", QVariantList { 1, QString("two"), true } },
        RoundTripCase { "StringList", QStringList { "a", "b,c" } },
        RoundTripCase { "Map", QVariantMap { { "path", "/a/b" }, { "bookmark", QByteArray("\x01\x02", 2) } } }),
    [](const auto &info) { return std::string(info.param.label); });

// Setting the value the file holds leaves the file as it is (a write replaces the file: a new inode); any real
// change, also one of the type alone, is written.
TEST(UserDefaults, OnlyChangesRewriteTheFile)
{
    struct Case
    {
        const char *label;
        QVariant first; // an invalid value: the key is absent
        QVariant second; // an invalid value: the key is removed
        // Whether storing `second` over `first` must give a new inode.
        bool rewritten;
    };
    // "1", the number 1 and true are easily taken for equal, so the cases between them show that a
    // change of type alone counts as a change.
    const Case cases[] = {
        { "same text", QString("/home/someone/MyVault"), QString("/home/someone/MyVault"), false },
        { "same flag", true, true, false },
        { "same data", QByteArray("\x00\x01", 2), QByteArray("\x00\x01", 2), false },
        { "removing an absent key", QVariant(), QVariant(), false },
        { "other text", QString("/home/someone/MyVault"), QString("/home/someone/myvault"), true },
        { "text to number", QString("1"), QVariant(qint64(1)), true },
        { "number to flag", QVariant(qint64(1)), true, true },
        { "flag to number", true, QVariant(qint64(1)), true },
        { "removing a present key", QString("x"), QVariant(), true },
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A file of its own for each case: unchanged0, unchanged1 and so on.
        UserDefaults defaults(storePath(("unchanged" + std::to_string(index++)).c_str()));
        defaults.setObject(QString("kept"), "Other"); // the file exists also when the key is absent
        defaults.setObject(c.first, "Key");
        struct stat before
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(defaults.filePath()).constData(), &before), 0);

        defaults.setObject(c.second, "Key");
        struct stat after
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(defaults.filePath()).constData(), &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.rewritten);
        // Checked whether or not the file was replaced, so a replacement must not loosen the
        // permissions.
        EXPECT_EQ(after.st_mode & 0777, 0600u);

        const QVariant read = UserDefaults(defaults.filePath()).objectForKey("Key");
        // For a removed key both sides are invalid variants, and their type ids agree as well.
        EXPECT_EQ(read.typeId(), c.second.typeId());
        EXPECT_EQ(read, c.second);
        EXPECT_EQ(defaults.stringForKey("Other"), QString("kept"));
    }
}

TEST(UserDefaults, SeveralKeysAreSetInOneWriteAndUnchangedOnesInNone)
{
    UserDefaults defaults(storePath("several"));
    defaults.setObject(QString("old"), "Gone");
    defaults.setObject(QString("{{1, 2}, {0, 0}}"), "Centre");
    // Counting starts after the two preparing writes, so they are not included.
    testsupport::FileWrites writes(defaults.filePath());

    // One changed key, two new ones and one removal (an invalid value) go out together.
    defaults.setObjects({ { "Centre", QString("{{3, 4}, {0, 0}}") }, { "Bounds", QString("{{0, 0}, {800, 600}}") },
        { "Flag", true }, { "Gone", QVariant() } });
    EXPECT_EQ(writes.count(), 1);
    // The values are those already stored, and "Gone" is absent by now, so the count stays at 1.
    defaults.setObjects({ { "Centre", QString("{{3, 4}, {0, 0}}") }, { "Flag", true }, { "Gone", QVariant() } });
    EXPECT_EQ(writes.count(), 1);

    UserDefaults reread(defaults.filePath());
    EXPECT_EQ(reread.stringForKey("Centre"), QString("{{3, 4}, {0, 0}}"));
    EXPECT_EQ(reread.stringForKey("Bounds"), QString("{{0, 0}, {800, 600}}"));
    EXPECT_EQ(reread.objectForKey("Flag").typeId(), QMetaType::Bool);
    EXPECT_FALSE(reread.objectForKey("Gone").isValid());
}

TEST(UserDefaults, TypedGettersCoerceLikeDefaults)
{
    struct Case
    {
        const char *key;
        QVariant value;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString; // null: no string
    };
    // Text is true for YES, true or a number other than zero, but only a number gives an integer:
    // "YES" is true and 0. " 12 " is read as 12 yet returned with its blanks, 3.7 is cut to 3 and
    // not rounded to 4, and data is never converted, even when its bytes are digits.
    const Case cases[] = {
        { "yes", QString("YES"), true, 0, 0, "YES" },
        { "true", QString("true"), true, 0, 0, "true" },
        { "no", QString("NO"), false, 0, 0, "NO" },
        { "numberText", QString(" 12 "), true, 12, 12, " 12 " },
        { "fraction", 3.7, true, 3, 3.7, "3.7" },
        { "boolean", true, true, 1, 1, "1" },
        { "zero", 0, false, 0, 0, "0" },
        { "data", QByteArray("12"), false, 0, 0, QString() },
    };
    UserDefaults defaults(storePath("coerce"));
    // The whole set is stored before the first read, so the cases also must not disturb one
    // another.
    for (const Case &c : cases)
        defaults.setObject(c.value, c.key);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults.boolForKey(c.key), c.asBool);
        EXPECT_EQ(defaults.integerForKey(c.key), c.asInteger);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(c.key), c.asDouble);
        // Needed besides the comparison below, because Qt treats a null and an empty string as
        // equal.
        EXPECT_EQ(defaults.stringForKey(c.key).isNull(), c.asString.isNull());
        EXPECT_EQ(defaults.stringForKey(c.key), c.asString);
    }
    EXPECT_EQ(defaults.dataForKey("data"), QByteArray("12"));
    // A getter for another type gives null or an empty container; it does not wrap the text.
    EXPECT_TRUE(defaults.dataForKey("yes").isNull());
    EXPECT_TRUE(defaults.arrayForKey("yes").isEmpty());
    EXPECT_TRUE(defaults.dictionaryForKey("yes").isEmpty());
}

TEST(UserDefaults, ValuesWrittenByHandAreRead)
{
    const QString path = storePath("hand");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A file written by hand carries no type marks, so the getters have to work from plain text.
    file.write("[General]\nSecure=true\nLimit=42\nName=Vault\n");
    // Flushes the text to disk before the store opens the file.
    file.close();

    UserDefaults defaults(path);
    EXPECT_TRUE(defaults.boolForKey("Secure"));
    EXPECT_EQ(defaults.integerForKey("Limit"), 42);
    EXPECT_EQ(defaults.stringForKey("Name"), QString("Vault"));
}

TEST(UserDefaults, StandardStoreLivesInTheConfigFolderAndIsPrivate)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The same object is handed out again, so references to it may be kept.
    EXPECT_EQ(&defaults, &UserDefaults::standardUserDefaults());
    EXPECT_EQ(defaults.filePath(), testsupport::testHome() + "/.config/Zorvane/Nivello.conf");

    defaults.setObject(QString("/home/someone/MyVault"), "DefaultVaultPath");
    EXPECT_TRUE(defaults.synchronize());
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(defaults.filePath()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    defaults.registerDefaults({ { "Registered", 1 } });
    UserDefaults::resetStandardUserDefaultsForTesting();
    // The reset drops registered values but not the file, and it works in place: the reference
    // taken at the start of the test is still used here.
    EXPECT_FALSE(defaults.objectForKey("Registered").isValid());
    EXPECT_EQ(defaults.stringForKey("DefaultVaultPath"), QString("/home/someone/MyVault"));
}

// Tests sharing a process each have their own HOME: after a reset the standard store is where the settings
// folder is now, not where it was at the first use.
TEST(UserDefaults, StandardStoreFollowsTheSettingsFolderAfterAReset)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    const QString config = testsupport::testHome() + "/.config";
    const QString other = testsupport::testHome() + "/other-config";
    ASSERT_EQ(defaults.filePath(), config + "/Zorvane/Nivello.conf");

    // The path is switched only around the reset. filePath() still gives the other folder after
    // the switch back, so the location is settled at the reset and not looked up at each use.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, other);
    UserDefaults::resetStandardUserDefaultsForTesting();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    EXPECT_EQ(defaults.filePath(), other + "/Zorvane/Nivello.conf");
    defaults.setInteger(7, "Moved");
    EXPECT_TRUE(QFileInfo::exists(other + "/Zorvane/Nivello.conf"));
    // Nothing was stored before the move, so a file here could only come from a write to the old
    // place.
    EXPECT_FALSE(QFileInfo::exists(config + "/Zorvane/Nivello.conf"));

    UserDefaults::resetStandardUserDefaultsForTesting();
    EXPECT_EQ(defaults.filePath(), config + "/Zorvane/Nivello.conf");
    // "Moved" stayed behind in the other folder's file.
    EXPECT_FALSE(defaults.objectForKey("Moved").isValid());
}

TEST(UserDefaults, SynchronizeReportsAStoreThatCannotBeWritten)
{
    // A folder in place of the file defeats every writer, root included.
    const QString path = storePath("folder");
    ASSERT_TRUE(QDir().mkpath(path));
    UserDefaults defaults(path);
    // The write fails without stopping the program; the test learns of it through synchronize().
    defaults.setBool(true, "Key");
    EXPECT_FALSE(defaults.synchronize());
}

TEST(UserDefaults, ConcurrentWritersAndReadersLoseNothing)
{
    UserDefaults defaults(storePath("threads"));
    std::vector<std::thread> threads;
    // Four threads with 25 keys each make 100 keys, none of them shared. Thread 2 at step 7 stores
    // 207 under "t2-7", so a lost or mixed-up write shows as a wrong number.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&defaults, t] {
            for (int i = 0; i < 25; ++i) {
                const QString key = QString("t%1-%2").arg(t).arg(i);
                defaults.setInteger(t * 100 + i, key);
                // No other thread writes this key, so the value just stored must come back at
                // once, whatever the others are doing.
                EXPECT_EQ(defaults.integerForKey(key), t * 100 + i);
            }
        });
    }
    // The threads use `defaults` by reference and have to end before the results are read and the
    // object goes away.
    for (auto &thread : threads)
        thread.join();
    // Read through a new object, to find writes that reached the first one but were lost from the
    // store.
    UserDefaults reread(storePath("threads"));
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 25; ++i)
            EXPECT_EQ(reread.integerForKey(QString("t%1-%2").arg(t).arg(i)), t * 100 + i);
}
