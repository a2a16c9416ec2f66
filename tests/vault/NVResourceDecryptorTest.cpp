// Hiding and unhiding real trees through a real vault, the records going through its index on disk: bytes,
// names and metadata come back exactly; damaged, substituted or unrecorded vault files fail and leave nothing.
#include "DataPathTestSupport.h"
#include "vault/crypto/NVMOCDecryptor.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/crypto/NVRecordsReadAhead.h"
#include "vault/crypto/NVStreamCryptor.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItemManagedObject.h"

#include <QThread>

#include <gtest/gtest.h>

#include <sys/xattr.h>

using namespace datapath;

namespace {

constexpr qsizetype kChunk = NVStreamCryptor::kChunkSize;

// Names the data path must carry as they are.
const QList<QByteArray> kNames {
    "\xf0\x9f\x98\x80 smile.txt", // a pair that scrambling splits
    "a\xf0\x9f\x98\x80", // the same at an odd position
    "e\xcc\x81 combining", // decomposed, never normalised
    "trailing dot.",
    "trailing space ",
    "dots...",
    "caf\xe9", // Latin-1: not UTF-8
    "\xff\xfe\x80",
    "._companion with a record",
};

void setAttribute(const QByteArray &path, const char *name, const QByteArray &value)
{
    ::lsetxattr(path.constData(), name, value.constData(), size_t(value.size()), 0);
}

// Sets every entry's modification time, children before their folder, each a different second.
void stampTimes(const QByteArray &root)
{
    char *paths[] = { const_cast<char *>(root.constData()), nullptr };
    FTS *fts = ::fts_open(paths, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    qint64 second = 1500000000;
    while (FTSENT *entry = ::fts_read(fts)) {
        if (entry->fts_info != FTS_D)
            setTime(QByteArray(entry->fts_path), second += 7, 123456789);
    }
    ::fts_close(fts);
}

// An item folder with every kind of entry, size around the chunk, name and piece of metadata hiding must keep.
void buildTree(const QByteArray &root)
{
    makeFolder(root);
    writeBytes(root + "/empty", QByteArray());
    writeBytes(root + "/one", "x");
    writeBytes(root + "/chunk", randomBytes(kChunk, 1));
    writeBytes(root + "/chunk+1", randomBytes(kChunk + 1, 2));
    writeBytes(root + "/script.sh", "#!/bin/sh\n", 0755);
    writeBytes(root + "/group-readable", "g", 0640);
    for (const QByteArray &name : kNames)
        writeBytes(root + '/' + name, name);
    makeFolder(root + "/d\xff");
    writeBytes(root + "/d\xff/in\x80side", "inside");
    QByteArray deep = root + "/deep";
    for (int level = 0; level < 40; ++level) {
        makeFolder(deep);
        deep += "/l" + QByteArray::number(level);
    }
    writeBytes(deep, "at the bottom");
    makeFolder(root + "/empty folder", 0750);
    makeLink("one", root + "/to-one");
    makeLink("no/such/thing", root + "/dangling");
    makeLink("/etc/hostname", root + "/outside");
    makeLink("\xff\xfe target", root + "/odd target");

    writeBytes(root + "/attributes.txt", "xattrs");
    setAttribute(root + "/attributes.txt", "user.test", "value");
    setAttribute(root + "/attributes.txt", "user.com.apple.FinderInfo", QByteArray(32, '\x01'));
    setAttribute(root + "/attributes.txt", "user.com.apple.ResourceFork", "fork");
    setAttribute(root + "/d\xff", "user.folder", "on a folder");
    if (fsfixtures::hasTool("setfacl")) {
        writeBytes(root + "/acl.txt", "acl");
        makeFolder(root + "/acl folder");
        fsfixtures::runTool("setfacl", { "-m", "u:65534:r,g:65534:rw", fromNative(root + "/acl.txt") });
        fsfixtures::runTool(
            "setfacl", { "-m", "u:65534:rx", "-d", "-m", "u:65534:rx", fromNative(root + "/acl folder") });
    }
    if (testsupport::isRoot()) {
        writeBytes(root + "/nobody.txt", "theirs");
        ASSERT_EQ(::lchown((root + "/nobody.txt").constData(), 65534, 65534), 0);
    }
    makeFolder(root + "/readonly");
    writeBytes(root + "/readonly/locked.txt", "locked", 0444);
    stampTimes(root);
    ::chmod((root + "/readonly").constData(), 0555);
    setTime(root + "/readonly", 1400000000);
    setTime(root, 1300000000, 5000000);
}

class NVResourceDecryptorTest : public DataPathFixture
{
protected:
    // Hides `name` from a holding folder (built by `build`), reopens the vault and restores it into a new
    // holding folder; answers that folder.
    QString roundTrip(const QByteArray &name, const std::function<void(const QByteArray &path)> &build,
        NVResourceCryptor::Durability durability = NVResourceCryptor::Durability::SyncFileSystem)
    {
        m_source = holdingFolder();
        build(native(m_source) + '/' + name);
        Reports hidden;
        auto item = hide(fromNative(native(m_source) + '/' + name), hidden,
            [&](NVResourceEncryptor &encryptor) { encryptor.setDurability(durability); });
        EXPECT_TRUE(item);
        EXPECT_EQ(hidden.failures, 0) << hidden.failedPath.toStdString();
        m_item = item ? reloadItem(item) : nullptr;
        EXPECT_TRUE(m_item);
        const QString destination = holdingFolder();
        Reports restored;
        if (m_item)
            unhide(m_item, destination, restored,
                [&](NVResourceDecryptor &decryptor) { decryptor.setDurability(durability); });
        EXPECT_EQ(restored.failures, 0) << restored.failedPath.toStdString();
        return destination;
    }

    void expectSameTrees(const QString &destination, const QByteArray &name)
    {
        EXPECT_EQ(
            differences(describeTree(native(destination), name), describeTree(native(m_source), name)), QStringList());
        if (hasTools()) {
            const QStringList expected = metadataReport(m_source, fromNative(name));
            EXPECT_GE(expected.size(), 2);
            EXPECT_EQ(differences(metadataReport(destination, fromNative(name)), expected), QStringList());
        }
    }

    // The vault file of an entry, from its plain path relative to the holding folder.
    QByteArray vaultFile(const QString &plainRelativePath)
    {
        const QString protector = m_item->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
        return native(dataFolder()) + '/'
            + platform::wtf8FromString(protector + '/' + NVPathCryptor::encodePath(plainRelativePath));
    }

    QString m_source;
    std::shared_ptr<NVItem> m_item;
};

class RoundTrip : public NVResourceDecryptorTest, public ::testing::WithParamInterface<NVResourceCryptor::Durability>
{
};

TEST_P(RoundTrip, RestoresBytesNamesAndMetadata)
{
    const QString destination = roundTrip("Item", buildTree, GetParam());
    expectSameTrees(destination, "Item");
}

INSTANTIATE_TEST_SUITE_P(Durability, RoundTrip,
    ::testing::Values(NVResourceCryptor::Durability::SyncFileSystem, NVResourceCryptor::Durability::SyncEachFile),
    [](const auto &info) {
        return std::string(
            info.param == NVResourceCryptor::Durability::SyncFileSystem ? "SyncFileSystem" : "SyncEachFile");
    });

// Restored files are made with the permissions they are to have, so their mode is set again only where the
// process's umask took bits away, or for set-ID and sticky bits: whatever the umask, each comes back as it was,
// small files made at their names and large ones unnamed alike. A file with an extended attribute stays writable
// until the attribute is set, then gets its read-only mode.
class RestoredModes : public NVResourceDecryptorTest, public ::testing::WithParamInterface<mode_t>
{
};

TEST_P(RestoredModes, DoNotDependOnTheUmask)
{
    const auto build = [](const QByteArray &root) {
        makeFolder(root);
        for (const mode_t mode : { 0666, 0644, 0600, 0755, 0777, 0444, 0, 04755, 02750 }) {
            writeBytes(root + "/small-" + QByteArray::number(mode, 8), "small", mode);
            writeBytes(root + "/large-" + QByteArray::number(mode, 8), randomBytes(200000, mode), mode);
        }
        writeBytes(root + "/tagged", "tagged", 0644);
        setAttribute(root + "/tagged", "user.tag", "kept");
        ::chmod((root + "/tagged").constData(), 0444);
        stampTimes(root);
    };
    const mode_t previous = ::umask(GetParam());
    const QString destination = roundTrip("Modes", build);
    ::umask(previous);
    expectSameTrees(destination, "Modes");
}

INSTANTIATE_TEST_SUITE_P(NVResourceDecryptorTest, RestoredModes, ::testing::Values(mode_t(022), mode_t(077), mode_t(0)),
    [](const auto &info) { return "Umask" + std::to_string(info.param / 64) + std::to_string(info.param / 8 % 8)
                               + std::to_string(info.param % 8); });

// A folder of many small files is hidden and restored by several workers at once in the same folders (the hide's
// small-file workers, the restore's taking turns in runs): each file comes back whole with its own mode and time,
// whatever the files made beside it by another worker were given, large files among them too.
TEST_F(NVResourceDecryptorTest, ManySmallFilesOfOneFolderComeBackEachWithItsOwnMetadata)
{
    const auto build = [](const QByteArray &root) {
        makeFolder(root);
        makeFolder(root + "/sub");
        const mode_t modes[] = { 0644, 0600, 0755, 0444, 0640 };
        for (int i = 0; i < 300; ++i) {
            const QByteArray name = "/f" + QByteArray::number(i);
            writeBytes(root + name, randomBytes(i * 37 % 5000, quint32(i)), modes[i % 5]);
            if (i % 3 == 0)
                writeBytes(root + "/sub" + name, randomBytes(100 + i, quint32(1000 + i)), modes[(i + 2) % 5]);
        }
        writeBytes(root + "/large", randomBytes(kChunk + 7, 3));
        writeBytes(root + "/sub/large", randomBytes(2 * kChunk, 4));
        stampTimes(root);
    };
    const QString destination = roundTrip("Many", build);
    expectSameTrees(destination, "Many");
}

// In a folder with the set-group-ID bit, new files take the folder's group, not the process's: a restore there
// still gives each file its recorded group and owner, whatever the files made before it were given.
TEST_F(NVResourceDecryptorTest, FilesMadeWhereTheFolderSetsTheirGroupGetTheirRecordedGroup)
{
    if (!testsupport::isRoot())
        GTEST_SKIP() << "only the superuser gives files other groups";
    m_source = holdingFolder();
    const QByteArray root = native(m_source) + "/Groups";
    makeFolder(root);
    writeBytes(root + "/ours", "ours", 0640);
    writeBytes(root + "/theirs", "theirs", 0640);
    ASSERT_EQ(::lchown((root + "/theirs").constData(), 65534, 65534), 0);
    writeBytes(root + "/also ours", "also ours", 0640);
    Reports hidden;
    m_item = hide(m_source + "/Groups", hidden);
    ASSERT_EQ(hidden.failures, 0);

    const QString destination = holdingFolder();
    ASSERT_EQ(::chown(native(destination).constData(), 0, 65534), 0);
    ASSERT_EQ(::chmod(native(destination).constData(), 02755), 0);
    Reports restored;
    unhide(m_item, destination, restored);
    ASSERT_EQ(restored.failures, 0) << restored.failedPath.toStdString();
    for (const char *name : { "ours", "theirs", "also ours" }) {
        SCOPED_TRACE(name);
        struct stat was;
        struct stat is;
        ASSERT_EQ(::lstat((root + '/' + name).constData(), &was), 0);
        ASSERT_EQ(::lstat((native(destination) + "/Groups/" + name).constData(), &is), 0);
        EXPECT_EQ(is.st_uid, was.st_uid);
        EXPECT_EQ(is.st_gid, was.st_gid);
        EXPECT_EQ(is.st_mode & 07777, was.st_mode & 07777);
    }
}

// An item whose own name scrambles into lone surrogates: its resource key must survive the vault index.
// A symbolic link comes back with its own recorded times, inside a folder and as an item of its own, and its
// target's times are left alone.
TEST_F(NVResourceDecryptorTest, SymbolicLinksGetTheirOwnRecordedTimes)
{
    const auto linkTime = [](const QString &path) {
        struct stat st = {};
        EXPECT_EQ(::lstat(native(path).constData(), &st), 0) << path.toStdString();
        return std::pair<qint64, long>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const QString folder = roundTrip("Links", [](const QByteArray &root) {
        makeFolder(root);
        writeBytes(root + "/target", "target");
        makeLink("target", root + "/link");
        makeLink("no/such/thing", root + "/dangling");
        setTime(root + "/target", 1500000000);
        setTime(root + "/link", 1400000000, 250000000);
        setTime(root + "/dangling", 1300000000, 5);
        setTime(root, 1200000000);
    });
    EXPECT_EQ(linkTime(folder + QStringLiteral("/Links/link")), std::make_pair(qint64(1400000000), 250000000L));
    EXPECT_EQ(linkTime(folder + QStringLiteral("/Links/dangling")), std::make_pair(qint64(1300000000), 5L));
    EXPECT_EQ(linkTime(folder + QStringLiteral("/Links/target")), std::make_pair(qint64(1500000000), 0L));
    EXPECT_EQ(linkTime(folder + QStringLiteral("/Links")), std::make_pair(qint64(1200000000), 0L));

    const QString alone = roundTrip("Alone", [](const QByteArray &path) {
        makeLink("/etc/hostname", path);
        setTime(path, 1100000000, 42);
    });
    EXPECT_EQ(linkTime(alone + QStringLiteral("/Alone")), std::make_pair(qint64(1100000000), 42L));
}

TEST_F(NVResourceDecryptorTest, ASingleFileNamedWithEmojiComesBack)
{
    const QByteArray name = "\xf0\x9f\x93\x84 notes \xf0\x9f\x98\x80.txt";
    const QString destination = roundTrip(name, [](const QByteArray &path) {
        writeBytes(path, randomBytes(5000, 3), 0640);
        setAttribute(path, "user.tag", "red");
        setTime(path, 1234567890);
    });
    expectSameTrees(destination, name);
}

// Restored into a folder it shares with other items, an item whose name is taken there fails and leaves the other
// item's file as it was, whichever way its file is made (at its name when small, linked in when larger).
TEST_F(NVResourceDecryptorTest, AnItemRestoredBesideOthersNeverTakesTheirPlace)
{
    for (const qsizetype size : { qsizetype(5000), kChunk + 10 }) {
        SCOPED_TRACE(size);
        const QByteArray name = "shared name.txt";
        m_source = holdingFolder();
        writeBytes(native(m_source) + '/' + name, randomBytes(size, 9));
        Reports hidden;
        auto item = hide(fromNative(native(m_source) + '/' + name), hidden);
        ASSERT_TRUE(item);
        ASSERT_EQ(hidden.failures, 0);
        m_item = reloadItem(item);
        ASSERT_TRUE(m_item);
        const QString destination = holdingFolder();
        const QByteArray theirs = native(destination) + '/' + name;
        writeBytes(theirs, "another item's file");
        Reports restored;
        unhide(m_item, destination, restored,
            [](NVResourceDecryptor &decryptor) { decryptor.setDestinationShared(true); });
        EXPECT_EQ(restored.failures, 1);
        ASSERT_TRUE(restored.failure);
        EXPECT_EQ(
            restored.failure->userInfo.value(QLatin1String(platform::Error::kUnderlyingErrnoKey)).toInt(), EEXIST);
        EXPECT_EQ(readBytes(theirs), "another item's file");
        EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList({ fromNative(name) }));
    }
}

TEST_F(NVResourceDecryptorTest, DamagedVaultFilesFailOnceAndLeaveNothingOfThemselves)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(QByteArray)> damage;
    };
    const Case cases[] = {
        { "middle byte changed",
            [](QByteArray b) {
                b[b.size() / 2] = char(b[b.size() / 2] ^ 0x20);
                return b;
            } },
        { "last byte changed",
            [](QByteArray b) {
                b[b.size() - 1] = char(b[b.size() - 1] ^ 0x01);
                return b;
            } },
        { "truncated", [](QByteArray b) { return b.left(b.size() - 17); } },
        { "cut inside the header", [](QByteArray b) { return b.left(7); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_source = holdingFolder();
        for (int i = 0; i < 6; ++i)
            writeBytes(native(m_source) + "/Docs/" + QByteArray::number(i), randomBytes(3 * kChunk, quint32(i)));
        writeBytes(native(m_source) + "/Docs/victim", randomBytes(3 * kChunk + 3, 99));
        Reports hidden;
        m_item = hide(m_source + "/Docs", hidden);
        ASSERT_EQ(hidden.failures, 0);
        const QByteArray victim = vaultFile(QStringLiteral("Docs/victim"));
        writeBytes(victim, c.damage(readBytes(victim)), 0600);

        const QString destination = holdingFolder();
        Reports restored;
        unhide(m_item, destination, restored);
        EXPECT_EQ(restored.failures, 1);
        EXPECT_EQ(restored.failedPath, QStringLiteral("Docs/victim"));
        EXPECT_TRUE(restored.cancelledWhenTold);
        EXPECT_FALSE(QFileInfo::exists(destination + "/Docs/victim"));
        // Nothing half-written anywhere in the restored tree.
        const QStringList left = QDir(destination + "/Docs").entryList(QDir::Files | QDir::Hidden);
        for (const QString &name : left)
            EXPECT_EQ(QFileInfo(destination + "/Docs/" + name).size(), 3 * kChunk) << name.toStdString();
    }
}

TEST_F(NVResourceDecryptorTest, SeveralDamagedFilesReportOneFailure)
{
    m_source = holdingFolder();
    for (int i = 0; i < 24; ++i)
        writeBytes(native(m_source) + "/Many/" + QByteArray::number(i), randomBytes(2000, quint32(i)));
    Reports hidden;
    m_item = hide(m_source + "/Many", hidden);
    ASSERT_EQ(hidden.failures, 0);
    for (int i = 0; i < 24; ++i) {
        const QByteArray file = vaultFile(QStringLiteral("Many/%1").arg(i));
        writeBytes(file, readBytes(file).chopped(1), 0600);
    }
    Reports restored;
    std::atomic<int> calls { 0 };
    unhide(m_item, holdingFolder(), restored, [&](NVResourceDecryptor &decryptor) {
        const auto record = restored.failureHandler(decryptor);
        decryptor.setFailureHandler([&, record](const QString &path, const std::optional<platform::Error> &error) {
            ++calls;
            QThread::msleep(200);
            record(path, error);
        });
    });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(restored.cancelledWhenTold);
}

// Nothing in the data folder is passed through as someone else's: a plain file where an object was written
// fails the restore, naming the entry, and stays in the vault.
TEST_F(NVResourceDecryptorTest, APlainFileInPlaceOfAVaultFileFailsAndStays)
{
    m_source = holdingFolder();
    writeBytes(native(m_source) + "/Mixed/plain.txt", "will be replaced", 0640);
    writeBytes(native(m_source) + "/Mixed/other.bin", randomBytes(4 * kChunk, 8));
    Reports hidden;
    m_item = hide(m_source + "/Mixed", hidden);
    ASSERT_EQ(hidden.failures, 0);
    const QByteArray planted = vaultFile(QStringLiteral("Mixed/plain.txt"));
    writeBytes(planted, "Plain words, never encrypted.\n", 0600);
    const QString destination = holdingFolder();
    Reports restored;
    unhide(m_item, destination, restored);
    EXPECT_EQ(restored.failures, 1);
    EXPECT_EQ(restored.failedPath, QStringLiteral("Mixed/plain.txt"));
    ASSERT_TRUE(restored.failure);
    EXPECT_TRUE(restored.failure->description().contains(QStringLiteral("Mixed/plain.txt")))
        << restored.failure->description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(destination + "/Mixed/plain.txt"));
    EXPECT_EQ(readBytes(planted), "Plain words, never encrypted.\n");
}

// Entries the vault holds without a record: companions ("._", "_.") of an old layout are skipped; anything
// else was never hidden and fails the restore.
TEST_F(NVResourceDecryptorTest, EntriesWithoutRecordsAreSkippedOnlyWhenCompanions)
{
    const struct
    {
        const char *plain;
        bool folder;
        bool refused;
    } cases[] = {
        { "._apple double", false, false },
        { "_.other companion", false, false },
        { "._companion folder", true, false },
        { "stray file", false, true },
        { "stray folder", true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        m_source = holdingFolder();
        writeBytes(native(m_source) + "/Box/kept", "kept");
        writeBytes(native(m_source) + "/Box/._with record", "recorded companion");
        Reports hidden;
        m_item = hide(m_source + "/Box", hidden);
        ASSERT_EQ(hidden.failures, 0);
        const QByteArray path = vaultFile(QStringLiteral("Box/") + QLatin1String(c.plain));
        if (c.folder) {
            makeFolder(path);
            writeBytes(path + '/' + platform::wtf8FromString(NVPathCryptor::encodeString("inner")), "inner");
        } else {
            writeBytes(path, "planted");
        }

        const QString destination = holdingFolder();
        Reports restored;
        unhide(m_item, destination, restored);
        EXPECT_EQ(restored.failures, c.refused ? 1 : 0);
        if (c.refused) {
            EXPECT_EQ(restored.failedPath, QStringLiteral("Box/") + QLatin1String(c.plain));
            continue;
        }
        QStringList names
            = QDir(destination + "/Box").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.sort();
        EXPECT_EQ(names, QStringList({ "._with record", "kept" }));
    }
}

// Records written before they held their object's digest: the item still comes back whole, and damage is
// still refused by the other checks (the message's own authentication, the kind, the presence).
TEST_F(NVResourceDecryptorTest, RecordsWithoutADigestAreTakenOnTheOtherChecks)
{
    const struct
    {
        const char *name;
        std::function<void(const QByteArray &object)> damage;
    } cases[] = {
        { "whole", [](const QByteArray &) {} },
        { "last byte flipped",
            [](const QByteArray &object) {
                QByteArray bytes = readBytes(object);
                bytes[bytes.size() - 1] = char(bytes[bytes.size() - 1] ^ 0x01);
                writeBytes(object, bytes, 0600);
            } },
        { "a link in its place",
            [](const QByteArray &object) {
                ::unlink(object.constData());
                makeLink("elsewhere", object);
            } },
        { "missing", [](const QByteArray &object) { ::unlink(object.constData()); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_source = holdingFolder();
        writeBytes(native(m_source) + "/Old/a.bin", randomBytes(5000, 1));
        writeBytes(native(m_source) + "/Old/b.bin", randomBytes(7000, 2));
        Reports hidden;
        m_item = hide(m_source + "/Old", hidden, [](NVResourceEncryptor &encryptor) {
            const auto record = encryptor.completionHandler();
            encryptor.setCompletionHandler([record](const QString &subpath, const NVFileMetaData &metadata, bool root) {
                NVFileMetaData old = metadata;
                QVariantMap attributes = old.attributes();
                attributes.remove(kNVObjectDigestAttributeKey);
                old.setAttributes(attributes);
                record(subpath, old, root);
            });
        });
        ASSERT_EQ(hidden.failures, 0);
        c.damage(vaultFile(QStringLiteral("Old/a.bin")));
        const QString destination = holdingFolder();
        Reports restored;
        unhide(m_item, destination, restored);
        const bool whole = QLatin1String(c.name) == QLatin1String("whole");
        EXPECT_EQ(restored.failures, whole ? 0 : 1);
        if (whole) {
            expectSameTrees(destination, "Old");
        } else {
            EXPECT_EQ(restored.failedPath, QStringLiteral("Old/a.bin"));
        }
    }
}

TEST_F(NVResourceDecryptorTest, AnItemNeverHiddenFailsAtOnce)
{
    const auto item = addStoredItem(*m_vault, m_area + "/never", nullptr, 1, false);
    ASSERT_TRUE(item);
    const QString destination = holdingFolder();
    Reports restored;
    unhide(item, destination, restored);
    EXPECT_EQ(restored.failures, 1);
    EXPECT_EQ(restored.failedPath, item->description());
    ASSERT_TRUE(restored.failure.has_value());
    EXPECT_EQ(restored.failure->code, -1);
    EXPECT_EQ(restored.failure->domain, platform::Error::applicationDomain());
    EXPECT_TRUE(QDir(destination).isEmpty());
}

TEST_F(NVResourceDecryptorTest, CancellingStopsWithinOneChunkAndKeepsWhatIsDone)
{
    m_source = holdingFolder();
    writeBytes(native(m_source) + "/Big/a", randomBytes(24 * kChunk, 1));
    Reports hidden;
    m_item = hide(m_source + "/Big", hidden);
    ASSERT_EQ(hidden.failures, 0);
    const QString destination = holdingFolder();
    Reports restored;
    std::atomic<int> chunks { 0 };
    NVResourceDecryptor *running = nullptr;
    unhide(m_item, destination, restored, [&](NVResourceDecryptor &decryptor) {
        running = &decryptor;
        decryptor.setProgressHandler([&](quint64, quint64) {
            ++chunks;
            running->cancel();
        });
    });
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(restored.failures, 0);
    EXPECT_TRUE(QFileInfo(destination + "/Big").isDir());
    EXPECT_FALSE(QFileInfo::exists(destination + "/Big/a"));
}

// As an ordinary user (for whom permissions count), a read-only folder is filled before it gets its mode.
TEST_F(NVResourceDecryptorTest, AReadOnlyFolderIsRestoredByAnOrdinaryUser)
{
    m_source = holdingFolder();
    const QByteArray root = native(m_source) + "/Shelf";
    makeFolder(root);
    makeFolder(root + "/sealed");
    writeBytes(root + "/sealed/page", "page", 0444);
    makeFolder(root + "/sealed/inner");
    writeBytes(root + "/sealed/inner/deeper", "deeper", 0400);
    ::chmod((root + "/sealed/inner").constData(), 0500);
    ::chmod((root + "/sealed").constData(), 0555);
    ::chmod(root.constData(), 0555);
    Reports hidden;
    m_item = hide(m_source + "/Shelf", hidden);
    ASSERT_EQ(hidden.failures, 0);
    m_item->reloadFilesRecordsFromContext();

    const QString destination = holdingFolder();
    if (testsupport::isRoot()) {
        fsfixtures::runTool("chown", { "-R", "65534:65534", dataFolder(), destination });
        ::chmod(native(m_area).constData(), 0755);
        ::chmod(native(testsupport::testHome()).constData(), 0755);
        ::chmod(native(vaulttest::workFolder()).constData(), 0755);
        ::chmod(native(m_vault->vaultPath()).constData(), 0755);
    }
    bool dropped = false;
    const QByteArray outcome = fsfixtures::runAsOrdinaryUser(
        [&] {
            NVResourceDecryptor decryptor(m_item, QUrl::fromLocalFile(destination));
            QByteArray failed;
            decryptor.setFailureHandler([&](const QString &path, const std::optional<platform::Error> &error) {
                failed = (path + ": " + (error ? error->description() : QString())).toUtf8();
            });
            decryptor.process();
            return failed.isEmpty() ? QByteArray("ok") : failed;
        },
        &dropped);
    if (!dropped)
        GTEST_SKIP() << "could not run as an ordinary user";
    EXPECT_EQ(outcome, "ok");
    EXPECT_EQ(readBytes(native(destination) + "/Shelf/sealed/inner/deeper"), "deeper");
    EXPECT_EQ(vaulttest::modeOf(destination + "/Shelf/sealed/inner/deeper"), 0400);
    EXPECT_EQ(vaulttest::modeOf(destination + "/Shelf/sealed/inner"), 0500);
    EXPECT_EQ(vaulttest::modeOf(destination + "/Shelf/sealed"), 0555);
    EXPECT_EQ(vaulttest::modeOf(destination + "/Shelf"), 0555);
}

// The stored-record decryptor restores exactly what has a record, with the same care for failures.
TEST_F(NVResourceDecryptorTest, StoredRecordDecryptorRestoresRecordedEntries)
{
    m_source = holdingFolder();
    buildTree(native(m_source) + "/Item");
    Reports hidden;
    auto item = hide(m_source + "/Item", hidden);
    ASSERT_EQ(hidden.failures, 0);
    m_item = reloadItem(item);
    ASSERT_TRUE(m_item);
    writeBytes(vaultFile(QStringLiteral("Item")) + "/" + platform::wtf8FromString(NVPathCryptor::encodeString("stray")),
        "no record");

    const auto restore = [&](const QString &destination, Reports &reports) {
        m_item->reloadFilesRecordsFromContext();
        NVMOCDecryptor decryptor(m_item, QUrl::fromLocalFile(destination));
        decryptor.setFailureHandler(reports.failureHandler(decryptor));
        decryptor.process();
    };
    const QString destination = holdingFolder();
    Reports restored;
    restore(destination, restored);
    EXPECT_EQ(restored.failures, 0);
    expectSameTrees(destination, "Item");

    const QByteArray damaged = vaultFile(QStringLiteral("Item/chunk+1"));
    writeBytes(damaged, readBytes(damaged).chopped(1), 0600);
    const QByteArray alsoDamaged = vaultFile(QStringLiteral("Item/chunk"));
    writeBytes(alsoDamaged, readBytes(alsoDamaged).chopped(1), 0600);
    const QString second = holdingFolder();
    Reports failing;
    restore(second, failing);
    EXPECT_EQ(failing.failures, 1);
    EXPECT_FALSE(QFileInfo::exists(second + "/Item/chunk+1"));
    EXPECT_FALSE(QFileInfo::exists(second + "/Item/chunk"));
}

// The records of a request's one-file items are read once for all of them, when the first restore asks or ahead of
// it; each restore takes its item's, which bring its files back as its own read would, and only once. An item with
// unsaved changes in its context is not answered from the read.
TEST_F(NVResourceDecryptorTest, ReadAheadRecordsServeEachItemOnceFromOneRead)
{
    QStringList origins;
    QList<std::shared_ptr<NVItem>> hidden;
    for (const char *name : { "first.txt", "second.txt", "third.txt", "fourth.txt" }) {
        const QString folder = holdingFolder();
        writeBytes(native(folder) + '/' + name, QByteArray("contents of ") + name, 0640);
        setAttribute(native(folder) + '/' + name, "user.note", name);
        Reports reports;
        auto item = hide(folder + QLatin1Char('/') + QLatin1String(name), reports);
        ASSERT_TRUE(item);
        ASSERT_EQ(reports.failures, 0) << reports.failedPath.toStdString();
        origins << item->originPath();
        hidden << item;
    }
    ASSERT_TRUE(reloadItem(hidden.first()));
    QList<std::shared_ptr<NVItem>> items;
    for (const QString &origin : std::as_const(origins)) {
        for (const auto &candidate : m_vault->items()) {
            if (candidate->originPath() == origin)
                items << candidate;
        }
    }
    ASSERT_EQ(items.size(), 4);
    // The last one has a change its context has not saved.
    const auto changed = items.last();
    changed->context()->performBlockAndWait([&] { changed->managedObject()->setRepresentedFileRecord(nullptr); });
    for (const bool readBefore : { false, true }) {
        SCOPED_TRACE(readBefore ? "read before the restores" : "read by the first restore");
        const auto readAhead = std::make_shared<NVRecordsReadAhead>(items);
        if (readBefore) {
            readAhead->prepare(*items[0]);
            EXPECT_EQ(readAhead->readCount(), 1);
            readAhead->prepare(*items[2]);
            EXPECT_EQ(readAhead->readCount(), 1) << "read twice";
        }

        const auto restore = [&](const std::shared_ptr<NVItem> &item) {
            const QString destination = holdingFolder();
            NVResourceDecryptor decryptor(item, QUrl::fromLocalFile(destination));
            decryptor.setReadsRecordsFromIndex(true);
            decryptor.setRecordsReadAhead(readAhead);
            Reports reports;
            decryptor.setFailureHandler(reports.failureHandler(decryptor));
            decryptor.process();
            EXPECT_EQ(reports.failures, 0) << reports.failedPath.toStdString();
            return destination;
        };
        // Started out of order, as a queue of several workers may start them.
        for (const int i : { 1, 0, 2 }) {
            SCOPED_TRACE(origins[i].toStdString());
            const QString name = QFileInfo(origins[i]).fileName();
            const QString destination = restore(items[i]);
            const QByteArray restored = native(destination) + '/' + platform::wtf8FromString(name);
            EXPECT_EQ(readBytes(restored), readBytes(native(origins[i])));
            char note[64] = {};
            EXPECT_EQ(::getxattr(restored.constData(), "user.note", note, sizeof note), name.size());
            EXPECT_EQ(QString::fromLatin1(note), name);
            EXPECT_EQ(vaulttest::modeOf(QString::fromUtf8(restored)), 0640);
            EXPECT_EQ(readAhead->readCount(), 1);
        }
        EXPECT_FALSE(readAhead->take(*items[1])) << "handed out twice";
        EXPECT_FALSE(readAhead->take(*changed));
        EXPECT_EQ(readAhead->readCount(), 1);
    }
}

} // namespace
