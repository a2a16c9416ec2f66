// A vault found on a plugged-in drive is untrusted until its key opens: what a tampered bundle holds under
// the names of a vault's parts, and what a tampered index holds in its plain-text hidden subpaths.
#include "VaultTestSupport.h"

#include "platform/objectstore/ObjectContext.h"
#include "platform/system/Trash.h"
#include "vault/NVFileMetaData.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVItemManagedObject.h"

#include <QProcess>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace vaulttest;

namespace {

// Every entry of a bundle by name, kind and size, read without following links or reading contents (a
// hostile entry may be endless or huge).
QStringList entriesOf(const QString &root)
{
    QStringList entries;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        entries << QStringLiteral("%1 %2 %3").arg(path).arg(st.st_mode, 0, 8).arg(st.st_size);
    }
    entries.sort();
    return entries;
}

QString outsidePath(const QString &name)
{
    return workFolder() + QStringLiteral("/outside-") + name;
}

QString entry(const char *name)
{
    return bundlePath() + QLatin1Char('/') + QLatin1String(name);
}

bool runSql(const QString &database, const QString &statement)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlcipher"), { database, statement });
    return shell.waitForFinished(10000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

// A hostile entry put where a part of the vault belongs; false when the system cannot make it here.
struct HostileEntry
{
    const char *name;
    std::function<bool(const QString &place)> make;
};

void PrintTo(const HostileEntry &c, std::ostream *os)
{
    *os << c.name;
}

bool linkTo(const QString &target, const QString &place)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(place).constData()) == 0;
}

// A moved copy of the real part, reached through a symbolic link.
bool linkToTheRealPart(const QString &place)
{
    const QString moved = outsidePath(QFileInfo(place).fileName());
    return QFile::rename(place, moved) && linkTo(moved, place);
}

const HostileEntry kHostileEntries[] = {
    { "link_to_dev_zero", [](const QString &place) { return QFile::remove(place) && linkTo("/dev/zero", place); } },
    { "fifo",
        [](const QString &place) {
            return QFile::remove(place) && ::mkfifo(QFile::encodeName(place).constData(), 0600) == 0;
        } },
    { "huge_sparse_file",
        [](const QString &place) {
            QFile file(place);
            return file.open(QIODevice::ReadWrite) && file.resize(qint64(64) << 30);
        } },
    { "folder", [](const QString &place) { return QFile::remove(place) && QDir().mkdir(place); } },
    { "link_to_the_real_part", linkToTheRealPart },
};

class HostileBundle : public VaultFixture
{
protected:
    // A vault with one item, unloaded.
    void SetUp() override
    {
        VaultFixture::SetUp();
        auto vault = createLoadedVault();
        ASSERT_TRUE(vault);
        addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
        vault->unload();
    }

    // Opening with the right password fails at once, touches nothing and leaves the vault closed.
    void expectRefusedWithoutATrace()
    {
        const QStringList before = entriesOf(bundlePath());
        auto vault = NVVault::vaultAtURL(bundleURL());
        ASSERT_TRUE(vault);
        EXPECT_FALSE(vault->openWithPassword(kPassword));
        EXPECT_FALSE(vault->key());
        EXPECT_FALSE(vault->context());
        EXPECT_EQ(entriesOf(bundlePath()), before);
    }
};

class HostileKeyFile : public HostileBundle, public ::testing::WithParamInterface<HostileEntry>
{
};

class HostileIndex : public HostileBundle, public ::testing::WithParamInterface<HostileEntry>
{
};

} // namespace

// Without an index the wrapped key is read from "one": only as a small regular file, never through a link,
// and no index is made before the key is had.
TEST_P(HostileKeyFile, IsReadOnlyAsASmallRegularFile)
{
    ASSERT_TRUE(QFile::remove(entry("tabula")));
    ASSERT_TRUE(GetParam().make(entry("one")));
    expectRefusedWithoutATrace();
    EXPECT_FALSE(QFileInfo::exists(entry("tabula")));
}

// The index is opened only when it is a regular file: never a FIFO, a device or a link to an index elsewhere.
TEST_P(HostileIndex, IsOpenedOnlyAsARegularFile)
{
    ASSERT_TRUE(GetParam().make(entry("tabula")));
    expectRefusedWithoutATrace();
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileKeyFile, ::testing::ValuesIn(kHostileEntries),
    [](const auto &info) { return std::string(info.param.name); });

// A large regular index is opened like any other: what it holds is the store's business.
std::vector<HostileEntry> hostileIndexEntries()
{
    std::vector<HostileEntry> entries;
    for (const HostileEntry &e : kHostileEntries) {
        if (std::string(e.name) != "huge_sparse_file")
            entries.push_back(e);
    }
    return entries;
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileIndex, ::testing::ValuesIn(hostileIndexEntries()),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileBundle, AKeyFileBeyondTheSizeOfAWrappedKeyIsRefused)
{
    QFile one(entry("one"));
    ASSERT_TRUE(one.open(QIODevice::Append));
    one.write(QByteArray(5000, 'x'));
    one.close();
    ASSERT_TRUE(QFile::remove(entry("tabula")));
    expectRefusedWithoutATrace();
}

namespace {

// Writes of more than `limit` bytes fail with EFBIG in this process until it goes.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit reduced { limit, m_saved.rlim_max };
        m_active = ::setrlimit(RLIMIT_FSIZE, &reduced) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool active() const { return m_active; }

private:
    rlimit m_saved {};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

} // namespace

// Opening writes "one" when it is missing; a write that fails fails the opening.
TEST_F(HostileBundle, OpeningFailsWhenTheMissingKeyFileCannotBeWritten)
{
    ASSERT_TRUE(QFile::remove(entry("one")));
    {
        const FileSizeLimit noWrites(0);
        ASSERT_TRUE(noWrites.active());
        auto vault = NVVault::vaultAtURL(bundleURL());
        EXPECT_FALSE(vault->openWithPassword(kPassword));
        EXPECT_FALSE(vault->key());
        EXPECT_FALSE(vault->context());
    }
    EXPECT_FALSE(QFileInfo::exists(entry("one")));
    auto vault = NVVault::vaultAtURL(bundleURL());
    EXPECT_TRUE(vault->openWithPassword(kPassword));
    EXPECT_TRUE(QFileInfo(entry("one")).isFile());
}

// A password change that cannot write "one" is reported, and both copies stay under the old password.
TEST_F(HostileBundle, PasswordChangeThatCannotWriteTheKeyFileKeepsTheOldPassword)
{
    auto vault = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(vault->openWithPassword(kPassword));
    ASSERT_TRUE(QFile::remove(entry("one")));
    ASSERT_TRUE(QDir().mkpath(entry("one") + QStringLiteral("/in the way")));
    EXPECT_FALSE(vault->setNewPassword(QStringLiteral("new password")));
    vault->unload();

    ASSERT_TRUE(QDir(entry("one")).removeRecursively());
    auto withNew = NVVault::vaultAtURL(bundleURL());
    EXPECT_FALSE(withNew->openWithPassword(QStringLiteral("new password")));
    auto withOld = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(withOld->openWithPassword(kPassword, nullptr));
    EXPECT_EQ(withOld->items().size(), 1);
}

// "one" is replaced whole, so a link planted in its place is replaced, never written through.
TEST_F(HostileBundle, PasswordChangeReplacesALinkPlantedAtTheKeyFile)
{
    const QString victim = outsidePath(QStringLiteral("victim"));
    makeFile(victim, "precious");
    ASSERT_TRUE(QFile::remove(entry("one")));
    ASSERT_TRUE(linkTo(victim, entry("one")));
    auto vault = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(vault->openWithPassword(kPassword));
    ASSERT_TRUE(vault->setNewPassword(QStringLiteral("new password")));

    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "precious");
    EXPECT_FALSE(QFileInfo(entry("one")).isSymLink());
    EXPECT_EQ(modeOf(entry("one")), 0600);
    QFile one(entry("one"));
    ASSERT_TRUE(one.open(QIODevice::ReadOnly));
    EXPECT_EQ(NVKeysMaster().decryptKey(one.readAll(), QStringLiteral("new password"))->toByteArray(),
        vault->key()->toByteArray());
}

// ---- creation over an existing place ----

namespace {

class OverwrittenPart : public VaultFixture, public ::testing::WithParamInterface<const char *>
{
};

} // namespace

// A folder that holds any one part of a vault is a vault that lost the others: it is never replaced.
TEST_P(OverwrittenPart, KeepsTheFolderAsItIs)
{
    const QString part = bundlePath() + QLatin1Char('/') + QLatin1String(GetParam());
    if (QByteArray(GetParam()) == "Vorudoru" || QByteArray(GetParam()) == ".qvault_temp")
        makeFile(part + QStringLiteral("/PROTECTOR/data"));
    else
        makeFile(part);
    makeFile(bundlePath() + QStringLiteral("/notes.txt"));
    const QByteArray before = treeDigest(bundlePath());
    EXPECT_FALSE(NVVault::createVaultAtURL(bundleURL(), kPassword, nullptr, true));
    EXPECT_EQ(treeDigest(bundlePath()), before);
    EXPECT_FALSE(QFileInfo::exists(platform::Trash::homeTrashFolder() + QStringLiteral("/files")));
}

INSTANTIATE_TEST_SUITE_P(Parts, OverwrittenPart,
    ::testing::Values("one", "tabula", "rudure", "Vorudoru", ".qvault_temp", "tabula-journal"), [](const auto &info) {
        std::string name = info.param;
        std::replace(name.begin(), name.end(), '.', '_');
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// What the user chose to replace stays recoverable in the trash.
TEST_F(HostileBundle, OverwriteMovesWhatItReplacesToTheTrash)
{
    const QString target = bundlePath(QStringLiteral("W.qvault"));
    makeFile(target + QStringLiteral("/stray.txt"), "kept");
    auto vault = NVVault::createVaultAtURL(bundleURL(QStringLiteral("W.qvault")), kPassword, nullptr, true);
    ASSERT_TRUE(vault);
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral("/stray.txt")));
    EXPECT_TRUE(QFileInfo(target + QStringLiteral("/one")).isFile());

    const QString trash = platform::Trash::homeTrashFolder();
    QFile stray(trash + QStringLiteral("/files/W.qvault/stray.txt"));
    ASSERT_TRUE(stray.open(QIODevice::ReadOnly));
    EXPECT_EQ(stray.readAll(), "kept");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/W.qvault.trashinfo")));
}

// ---- stored paths ----

namespace {

struct SubpathCase
{
    const char *name;
    const char *sql; // an SQL expression for the tampered hidden subpath
};

void PrintTo(const SubpathCase &c, std::ostream *os)
{
    *os << c.name;
}

class TamperedSubpath : public VaultFixture, public ::testing::WithParamInterface<SubpathCase>
{
};

} // namespace

// Hidden subpaths are stored in plain text, so the index can be edited by anyone: a record whose subpath
// would leave the data folder is damaged, and is never joined onto it.
TEST_P(TamperedSubpath, IsNeverFollowed)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/Folder"), nullptr, 10, true);
    NVFileMetaData metadata;
    item->clearPersistentFileRecords();
    ASSERT_TRUE(item->setRelatedFileRecordWithSubpath(QStringLiteral("PROTECTOR/Main"), metadata));
    ASSERT_TRUE(item->addChildFileRecordWithSubpath(QStringLiteral("PROTECTOR/Main/child"), metadata));
    ASSERT_TRUE(item->addChildFileRecordWithSubpath(QStringLiteral("PROTECTOR/Main/kept"), metadata));
    item->commitFilesRecordsToContext();
    vault->unload();

    const QString tabula = entry("tabula");
    const QString value = QString::fromLatin1(GetParam().sql);
    ASSERT_TRUE(runSql(tabula,
        QStringLiteral("UPDATE NVFileRecord SET hiddenSubPath = %1 WHERE hiddenSubPath = 'PROTECTOR/Main';")
            .arg(value)));
    ASSERT_TRUE(runSql(tabula,
        QStringLiteral(
            "UPDATE NVFileRecord SET hiddenSubPath = %1 || '/x' WHERE hiddenSubPath = 'PROTECTOR/Main/child';")
            .arg(value)));

    auto again = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(again->openWithPassword(kPassword, nullptr));
    ASSERT_EQ(again->items().size(), 1);
    const auto loaded = again->items().first();
    EXPECT_EQ(loaded->vaultResourceKey().toStdString(), "");
    EXPECT_TRUE(again->hiddenResourceURLForItem(loaded).isEmpty());
    loaded->reloadFilesRecordsFromContext();
    EXPECT_EQ(loaded->childrenFilesRecords()->keys(), QList<QString>({ QStringLiteral("PROTECTOR/Main/kept") }));

    // Whatever sets the key in memory, the vault joins it onto its data folder only when it stays inside.
    loaded->setVaultResourceKey(QStringLiteral("PROTECTOR/../../../tmp/x"));
    EXPECT_TRUE(again->hiddenResourceURLForItem(loaded).isEmpty());
    loaded->setVaultResourceKey(QStringLiteral("PROTECTOR/Main"));
    EXPECT_EQ(
        again->hiddenResourceURLForItem(loaded).toLocalFile(), entry("Vorudoru") + QStringLiteral("/PROTECTOR/Main"));
}

INSTANTIATE_TEST_SUITE_P(Index, TamperedSubpath,
    ::testing::Values(SubpathCase { "climbs_out", "'../../../tmp/x'" }, SubpathCase { "absolute", "'/etc/passwd'" },
        SubpathCase { "climbs_out_midway", "'PROTECTOR/../../..'" }, SubpathCase { "parent", "'..'" },
        SubpathCase { "embedded_nul", "'PROTECTOR/x' || char(0) || '/../../../etc'" }),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct OriginCase
{
    const char *name;
    std::function<QByteArray(const NVValueCryptor &)> stored;
    QString origin; // empty: no usable origin
};

void PrintTo(const OriginCase &c, std::ostream *os)
{
    *os << c.name;
}

std::function<QByteArray(const NVValueCryptor &)> sealedString(const QString &text)
{
    return [text](const NVValueCryptor &cryptor) { return cryptor.encryptString(text).value(); };
}

class OtherVolumeOrigin : public VaultFixture, public ::testing::WithParamInterface<OriginCase>
{
};

} // namespace

// An item of a vault on another volume stores its origin relative to the volume. One that cannot be read,
// or that would leave the volume, is no origin at all, and never the volume's root.
TEST_P(OtherVolumeOrigin, IsUsableOnlyWhenItCanBeReadAndStaysOnTheVolume)
{
    const QString volume = QStringLiteral("/media/u/Data");
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto item = NVItem::itemWithOriginPath(
        volume + QStringLiteral("/Docs/a.txt"), 1, false, vault->context(), vault, volume, vault->valueCryptor());
    ASSERT_TRUE(item->setupAndSaveToParentContext(true));
    const QByteArray stored = GetParam().stored(*vault->valueCryptor());
    item->context()->performBlockAndWait([&] {
        item->managedObject()->setBytes(QStringLiteral("originPath"), stored);
        ASSERT_TRUE(item->context()->save());
    });

    const auto loaded = NVItem::itemWithManagedObjectID(
        item->managedObjectID(), vault->context(), vault, volume, vault->valueCryptor());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->originPath().toStdString(), GetParam().origin.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Stored, OtherVolumeOrigin,
    ::testing::Values(
        OriginCase { "undecryptable", [](const NVValueCryptor &) { return QByteArray("garbage"); }, QString() },
        OriginCase { "empty_bytes", [](const NVValueCryptor &) { return QByteArray(); }, QString() },
        OriginCase { "empty_path", sealedString(QString()), QString() },
        OriginCase { "climbs_out", sealedString(QStringLiteral("../../../etc/passwd")), QString() },
        OriginCase { "climbs_out_midway", sealedString(QStringLiteral("Docs/../../../etc")), QString() },
        OriginCase {
            "whole_path_that_climbs_out", sealedString(QStringLiteral("/media/u/Data/../../../etc")), QString() },
        OriginCase {
            "relative", sealedString(QStringLiteral("Docs/b.txt")), QStringLiteral("/media/u/Data/Docs/b.txt") },
        OriginCase {
            "whole_path_elsewhere", sealedString(QStringLiteral("/home/u/b.txt")), QStringLiteral("/home/u/b.txt") }),
    [](const auto &info) { return std::string(info.param.name); });

// ---- values that fail to encrypt ----

namespace {

struct SetterCase
{
    const char *name;
    // Makes the change through the item; answers what the setter reported.
    std::function<bool(NVItem &)> change;
    // What the reopened item shows of the stored value.
    std::function<QString(const NVItem &)> stored;
};

void PrintTo(const SetterCase &c, std::ostream *os)
{
    *os << c.name;
}

NVFileMetaData metadataWithTag(const QString &tag)
{
    return NVFileMetaData({ { QStringLiteral("tag"), tag } }, QByteArray(), QByteArray(), QByteArray());
}

const SetterCase kSetterCases[] = {
    { "origin", [](NVItem &item) { return item.setOriginPath(QStringLiteral("/home/u/other.txt")); },
        [](const NVItem &item) { return item.originPath(); } },
    { "hidden_state", [](NVItem &item) { return item.setIsHidden(true); },
        [](const NVItem &item) { return QString::number(item.isHidden()); } },
    { "last_used_date",
        [](NVItem &item) { return item.setLastUsedDate(QDateTime(QDate(2030, 1, 2), QTime(3, 4), Qt::UTC)); },
        [](const NVItem &item) { return item.lastUsedDate().toString(Qt::ISODate); } },
    { "attributes",
        [](NVItem &item) {
            return item.updateAttributes({ { QStringLiteral("tag"), QStringLiteral("new") } });
        },
        [](const NVItem &item) { return item.attributes().value(QStringLiteral("tag")).toString(); } },
    { "main_file_record",
        [](NVItem &item) {
            return item.setRelatedFileRecordWithSubpath(QStringLiteral("PROTECTOR/New"), metadataWithTag("new"));
        },
        [](const NVItem &item) { return item.vaultResourceKey(); } },
};

class UnsealedValue : public VaultFixture, public ::testing::WithParamInterface<SetterCase>
{
};

} // namespace

// A value that fails to encrypt is never stored (an empty value reads back as no value), and the setter
// says so; what was stored before stays.
TEST_P(UnsealedValue, IsReportedAndLeavesTheStoredValue)
{
    auto vault = createLoadedVault();
    ASSERT_TRUE(vault);
    const auto item = addStoredItem(*vault, QStringLiteral("/home/u/a.txt"));
    item->clearPersistentFileRecords();
    ASSERT_TRUE(item->setRelatedFileRecordWithSubpath(QStringLiteral("PROTECTOR/Old"), metadataWithTag("old")));
    ASSERT_TRUE(item->setLastUsedDate(QDateTime(QDate(2020, 1, 2), QTime(3, 4), Qt::UTC)));
    auto stored = reopen(vault);
    ASSERT_TRUE(stored);
    const QString before = GetParam().stored(*stored->items().first());

    const auto target = stored->items().first();
    const auto broken = NVValueCryptor::cryptorWithKey(platform::SecureBytes(), platform::SecureBytes());
    target->setValueCryptor(broken);
    EXPECT_FALSE(GetParam().change(*target));

    auto again = reopen(stored);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->items().size(), 1);
    EXPECT_EQ(GetParam().stored(*again->items().first()).toStdString(), before.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Setters, UnsealedValue, ::testing::ValuesIn(kSetterCases),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileBundle, AGroupTitleThatFailsToEncryptIsNeverStored)
{
    auto vault = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(vault->openWithPassword(kPassword, nullptr));
    const auto cryptor = NVValueCryptor::cryptorWithKey(*vault->key(), *vault->key());
    const auto group = NVCategory::categoryWithTitle(QStringLiteral("Work"), vault, vault->context(), cryptor);
    ASSERT_TRUE(group->setTitle(QStringLiteral("Projects")));
    cryptor->setKey(platform::SecureBytes());
    EXPECT_FALSE(group->setTitle(QStringLiteral("Renamed")));
    const auto broken = NVValueCryptor::cryptorWithKey(platform::SecureBytes(), platform::SecureBytes());
    const auto unsealed = NVCategory::categoryWithTitle(QStringLiteral("Lost"), vault, vault->context(), broken);
    EXPECT_TRUE(unsealed->managedObjectID().isNull());

    auto again = reopen(vault);
    ASSERT_TRUE(again);
    QStringList titles;
    for (const auto &stored : again->categories())
        titles << stored->title();
    EXPECT_EQ(titles, QStringList({ QStringLiteral("Projects") }));
}

TEST_F(HostileBundle, AFileRecordThatFailsToEncryptIsNeverStored)
{
    auto vault = NVVault::vaultAtURL(bundleURL());
    ASSERT_TRUE(vault->openWithPassword(kPassword, nullptr));
    const platform::SecureBytes key = *vault->key();
    vault->valueCryptor()->setKey(platform::SecureBytes());
    platform::Error error;
    EXPECT_FALSE(vault->addFileRecordWithHiddenSubpath(QStringLiteral("PROTECTOR/x"), metadataWithTag("t"), &error));
    EXPECT_FALSE(error.isNull());
    vault->valueCryptor()->setKey(key);
    EXPECT_FALSE(vault->fileRecordWithHiddenSubpath(QStringLiteral("PROTECTOR/x")));
}

// One damaged value of one item costs that item alone: the vault still opens with every item listed. A value
// that decides what an unhide does marks the item damaged, so that nothing acts on it until the doctor has
// looked at it; a group reference that leads nowhere only leaves the item without a group.
TEST_F(HostileBundle, OneDamagedValueOfOneItemCostsThatItemAlone)
{
    const struct
    {
        const char *name;
        const char *sql; // run on the index; the second item (row 2) is "/home/u/Damaged", main record "P/Damaged"
        bool damaged;
    } cases[] = {
        { "origin", "UPDATE NVItemManagedObject SET originPath = X'0011223344' WHERE id = 2;", true },
        { "origin as text", "UPDATE NVItemManagedObject SET originPath = 'plain' WHERE id = 2;", true },
        { "hidden state", "UPDATE NVItemManagedObject SET hiddenState = X'0011223344' WHERE id = 2;", true },
        { "folder flag", "UPDATE NVItemManagedObject SET isFolder = X'00' WHERE id = 2;", true },
        { "size as a number", "UPDATE NVItemManagedObject SET size = 12 WHERE id = 2;", true },
        { "attributes", "UPDATE NVFileRecord SET binaryAttributes = X'0011223344' WHERE hiddenSubPath = 'P/Damaged';",
            true },
        { "group that is not there", "UPDATE NVItemManagedObject SET category_id = 77 WHERE id = 2;", false },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = QStringLiteral("Damaged%1.qvault").arg(++n);
        {
            auto vault = createLoadedVault(bundle);
            ASSERT_TRUE(vault);
            for (const char *name : { "Whole", "Damaged" }) {
                const auto item = addStoredItem(*vault, QStringLiteral("/home/u/") + QLatin1String(name), nullptr, 10);
                ASSERT_TRUE(item);
                ASSERT_TRUE(item->setRelatedFileRecordWithSubpath(
                    QStringLiteral("P/") + QLatin1String(name), NVFileMetaData()));
                item->commitFilesRecordsToContext();
                ASSERT_TRUE(item->setIsHidden(true));
            }
            vault->save();
            vault->unload();
        }
        ASSERT_TRUE(runSql(bundlePath(bundle) + QStringLiteral("/tabula"), QString::fromLatin1(c.sql)));

        auto again = NVVault::vaultAtURL(bundleURL(bundle));
        ASSERT_TRUE(again->openWithPassword(kPassword, nullptr));
        ASSERT_EQ(again->items().size(), 2) << "every item is listed";
        for (const auto &item : again->items()) {
            const bool isTheDamagedOne = item->vaultResourceKey() == QStringLiteral("P/Damaged");
            EXPECT_EQ(item->isDamaged(), isTheDamagedOne && c.damaged) << item->vaultResourceKey().toStdString();
            if (!isTheDamagedOne) {
                EXPECT_EQ(item->originPath(), QStringLiteral("/home/u/Whole"));
                EXPECT_TRUE(item->isHidden());
            }
        }
        if (c.damaged) {
            EXPECT_TRUE(again->healthCheck()) << "the doctor offers a repair";
        }
        again->unload();
    }
}

// A load lists the ungrouped items first, then each group's in stored order, then the items whose group is not
// there, in stored order too, however their missing groups interleave.
TEST_F(HostileBundle, ItemsOfMissingGroupsAreListedLastInStoredOrder)
{
    const QString bundle = QStringLiteral("Order.qvault");
    {
        auto vault = createLoadedVault(bundle);
        ASSERT_TRUE(vault);
        const auto kept = vault->addCategoryWithTitle(QStringLiteral("Kept"));
        ASSERT_TRUE(kept);
        // Rows 1 and 7 without a group, the others in "Kept"; rows 3 and 6 are then sent to group 77, row 4 to 78.
        for (int row = 1; row <= 7; ++row) {
            const bool grouped = row != 1 && row != 7;
            ASSERT_TRUE(addStoredItem(*vault, QStringLiteral("/home/u/%1").arg(row), grouped ? kept : nullptr));
        }
        vault->save();
        vault->unload();
    }
    ASSERT_TRUE(runSql(bundlePath(bundle) + QStringLiteral("/tabula"),
        QStringLiteral("UPDATE NVItemManagedObject SET category_id = 77 WHERE id IN (3, 6);"
                       "UPDATE NVItemManagedObject SET category_id = 78 WHERE id = 4;")));

    auto again = NVVault::vaultAtURL(bundleURL(bundle));
    ASSERT_TRUE(again->openWithPassword(kPassword, nullptr));
    const auto originsOf = [](const QList<std::shared_ptr<NVItem>> &items) {
        QStringList origins;
        for (const auto &item : items)
            origins << item->originPath().section(QLatin1Char('/'), -1);
        return origins;
    };
    EXPECT_EQ(originsOf(again->items()), QStringList({ "1", "7", "2", "5", "3", "4", "6" }));
    ASSERT_EQ(again->categories().size(), 1);
    EXPECT_EQ(originsOf(again->categories().first()->items()), QStringList({ "2", "5" }));
    for (const auto &item : again->items())
        EXPECT_EQ(item->category() != nullptr,
            item->originPath().endsWith(QLatin1Char('2')) || item->originPath().endsWith(QLatin1Char('5')));
    again->unload();
}
