// The unhide request of an item loaded from the store, as after a restart: the folder it returns to is one this
// process may write, so it comes back without a question and the grant is kept across starts; a folder the file
// system itself refuses asks for no grant but offers another folder, so the user always has a way through. Its
// times come back to the nanosecond the file system gave them, through the vault's index on disk.
#include "HidingTestSupport.h"
#include "hiding/NVDriveAccessController.h"
#include "platform/objectstore/ObjectContext.h"

#include <QFile>
#include <QScopeGuard>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using namespace hidingtest;

class UnhideStoredItem : public HidingFixture
{
protected:
    // A file hidden in an earlier run: hidden now, then the vault opened again from disk, so that its item is
    // read from the store.
    // `prepare` runs on the file before it is hidden.
    std::shared_ptr<NVItem> hiddenInAnEarlierRun(
        const QString &folder, const QString &name, const std::function<void(const QString &)> &prepare = {})
    {
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        m_bytes = datapath::randomBytes(50000, 7);
        datapath::writeBytes(native(path), m_bytes);
        if (prepare)
            prepare(path);
        const auto item = addItem(path);
        if (!item || runRequest({ item }, true) != QList { NVHideOperationResultStateDone } || QFile::exists(path))
            return nullptr;
        m_vault->save();
        m_vault->context()->performBlockAndWait([] {});
        m_vault = reopen(m_vault);
        if (!m_vault)
            return nullptr;
        installTemporaryLocations(*m_vault);
        for (const auto &stored : m_vault->items()) {
            if (stored->originPath() == path && stored->isHidden() && !stored->isFresh())
                return stored;
        }
        return nullptr;
    }

    QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QByteArray m_bytes;
};

// Root passes every permission check, so for root the refusing folder is a read-only mount, made in a mount
// namespace of this process's own, entered before any thread exists (later threads share it).
class UnhideIntoARefusingFolder : public UnhideStoredItem
{
protected:
    void SetUp() override
    {
        if (testsupport::isRoot()) {
            // Threads that exist already would stay in the old namespace and write through the mount.
            m_namespace = threadCount() > 1 ? std::string("other threads run already (ctest runs each case alone)")
                                            : testsupport::enterPrivateMountNamespace();
        }
        UnhideStoredItem::SetUp();
    }

    static int threadCount()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                return line.mid(8).trimmed().toInt();
        }
        return 0;
    }

    // Makes `folder` refuse writing; answers why it could not.
    std::string makeRefusing(const QString &folder)
    {
        const QByteArray native = QFile::encodeName(folder);
        if (!testsupport::isRoot())
            return ::chmod(native.constData(), 0555) == 0 ? std::string() : std::string("chmod failed");
        if (!m_namespace.empty())
            return m_namespace;
        if (::mount(native.constData(), native.constData(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("cannot bind the folder: ") + std::strerror(errno);
        m_mounted = folder;
        if (::mount(nullptr, native.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return std::string("cannot mount the folder read-only: ") + std::strerror(errno);
        return std::string();
    }

    void TearDown() override
    {
        if (!m_mounted.isEmpty())
            ::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH);
        UnhideStoredItem::TearDown();
    }

    std::string m_namespace;
    QString m_mounted;
};

} // namespace

// Its folder is one this process may write: the switch brings it back at once, without a question, and the grant
// is recorded, so a later start finds the folder granted.
TEST_F(UnhideStoredItem, AFolderItMayWriteIsGrantedWithoutAQuestion)
{
    const QString folder = m_area + QStringLiteral("/origin");
    const QString path = folder + QStringLiteral("/letter.bin");
    const auto item = hiddenInAnEarlierRun(folder, QStringLiteral("letter.bin"));
    ASSERT_TRUE(item);
    const qsizetype before = m_shell.calls().size();

    EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    EXPECT_EQ(m_shell.calls().mid(before), QStringList()) << "nothing is asked";
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(contents(path), m_bytes);

    NVDriveAccessController::resetSharedInstanceForTesting();
    NVDriveAccessController::sharedInstance().startAccess();
    EXPECT_TRUE(NVDriveAccessController::sharedInstance().hasAccessToURL(folder, false)) << "the grant is kept";
}

TEST_F(UnhideStoredItem, AGrantedFolderIsNotAskedAgainAfterARestart)
{
    const QString folder = m_area + QStringLiteral("/granted");
    auto item = hiddenInAnEarlierRun(folder, QStringLiteral("one.bin"));
    ASSERT_TRUE(item);
    ASSERT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });

    // The next start: a new controller reads the stored grant at the unlock.
    NVDriveAccessController::resetSharedInstanceForTesting();
    NVDriveAccessController::sharedInstance().startAccess();
    item = hiddenInAnEarlierRun(folder, QStringLiteral("two.bin"));
    ASSERT_TRUE(item);
    const qsizetype afterHide = m_shell.calls().size();
    EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    EXPECT_EQ(m_shell.calls().mid(afterHide), QStringList()) << "asked for a granted folder";
    EXPECT_EQ(contents(folder + QStringLiteral("/two.bin")), m_bytes);
    EXPECT_EQ(m_shell.calls(), QStringList()) << "no question at all";
}

namespace {

struct statx statxOf(const QString &path)
{
    struct statx st = {};
    ::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st);
    return st;
}

} // namespace

// A file's modification and access times, with parts below the microsecond, are what they were when it is back,
// after its record went through the vault's index on disk.
TEST_F(UnhideStoredItem, ItsTimesComeBackToTheNanosecond)
{
    const struct timespec accessed = { 1300000000, 987654321 };
    const struct timespec modified = { 1234567890, 123456789 };
    const QString folder = m_area + QStringLiteral("/timed");
    const QString path = folder + QStringLiteral("/letter.bin");
    const auto item = hiddenInAnEarlierRun(folder, QStringLiteral("letter.bin"), [&](const QString &file) {
        const struct timespec times[2] = { accessed, modified };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    });
    ASSERT_TRUE(item);

    ASSERT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    const struct statx st = statxOf(path);
    EXPECT_EQ(st.stx_mtime.tv_sec, modified.tv_sec);
    EXPECT_EQ(st.stx_mtime.tv_nsec, quint32(modified.tv_nsec));
    EXPECT_EQ(st.stx_atime.tv_sec, accessed.tv_sec);
    EXPECT_EQ(st.stx_atime.tv_nsec, quint32(accessed.tv_nsec));
    EXPECT_EQ(contents(path), m_bytes);
}

// A folder no grant can open (here a read-only mount, which refuses even root) asks for no grant; the unhide
// goes on and its no-rights alert offers another folder, where the item comes back.
TEST_F(UnhideIntoARefusingFolder, AFolderTheFileSystemRefusesOffersAnotherFolderInsteadOfAGrant)
{
    const QString folder = m_area + QStringLiteral("/readonly");
    const QString elsewhere = m_area + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    const auto item = hiddenInAnEarlierRun(folder, QStringLiteral("letter.bin"));
    ASSERT_TRUE(item);
    if (const std::string why = makeRefusing(folder); !why.empty())
        GTEST_SKIP() << why;
    const auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(folder).constData(), 0755); });
    ASSERT_FALSE(NVDriveAccessController::fileSystemAllowsWriting(folder));

    m_shell.folderAnswers = { elsewhere };
    const qsizetype before = m_shell.calls().size();
    EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    const QStringList asked = m_shell.calls().mid(before);
    EXPECT_EQ(asked, QStringList { QStringLiteral("no rights: ") + folder + QStringLiteral("/letter.bin") });
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(contents(elsewhere + QStringLiteral("/letter.bin")), m_bytes);
    EXPECT_EQ(item->originPath(), elsewhere + QStringLiteral("/letter.bin"));
}

// One item of a request goes back into a folder that refuses writing and the user names no other folder: that item
// fails and is told, and stays hidden with its whole vault copy; every other item of the same request comes back
// whole, and once the folder takes writes again the refused one comes back too.
TEST_F(UnhideIntoARefusingFolder, ARefusedItemInTheMiddleOfARequestLeavesTheOthersWhole)
{
    const QString refusing = m_area + QStringLiteral("/readonly");
    const QString open = m_area + QStringLiteral("/open");
    QDir().mkpath(refusing);
    QDir().mkpath(open);
    constexpr int kItems = 7;
    constexpr int kRefused = 3;
    QList<std::shared_ptr<NVItem>> items;
    QList<QByteArray> bytes;
    for (int i = 0; i < kItems; ++i) {
        const QString path = (i == kRefused ? refusing : open) + QStringLiteral("/file%1.bin").arg(i);
        bytes << datapath::randomBytes(20000 + i * 1000, quint32(i + 11));
        datapath::writeBytes(native(path), bytes.last());
        items << addItem(path);
    }
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());
    if (const std::string why = makeRefusing(refusing); !why.empty())
        GTEST_SKIP() << why;
    auto restore = qScopeGuard([&] { ::chmod(QFile::encodeName(refusing).constData(), 0755); });

    m_shell.folderAnswers = { std::nullopt }; // no other folder
    const qsizetype before = m_shell.calls().size();
    QList<NVHideOperationResultState> results = runRequest(items, false);
    std::sort(results.begin(), results.end());
    QList<NVHideOperationResultState> expected(kItems - 1, NVHideOperationResultStateDone);
    expected << NVHideOperationResultStateFailed;
    EXPECT_EQ(results, expected);
    const QString refusedPath = refusing + QStringLiteral("/file%1.bin").arg(kRefused);
    EXPECT_TRUE(m_shell.calls().mid(before).contains(QStringLiteral("no rights: ") + refusedPath))
        << qPrintable(m_shell.calls().mid(before).join(QLatin1Char('\n')));
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(i);
        if (i == kRefused) {
            EXPECT_TRUE(items[i]->isHidden());
            EXPECT_FALSE(QFileInfo::exists(refusedPath));
            const QString copy = m_vault->hiddenResourceURLForItem(items[i]).toLocalFile();
            EXPECT_FALSE(copy.isEmpty());
            EXPECT_TRUE(QFileInfo::exists(copy));
        } else {
            EXPECT_FALSE(items[i]->isHidden());
            EXPECT_EQ(contents(items[i]->originPath()), bytes[i]);
        }
    }
    EXPECT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList()) << "the refused item's plain copy was left behind";

    // The folder takes writes again: the refused item comes back whole from the copy it kept.
    if (!m_mounted.isEmpty()) {
        ASSERT_EQ(::umount2(QFile::encodeName(m_mounted).constData(), MNT_DETACH), 0);
        m_mounted.clear();
    }
    restore.dismiss();
    ::chmod(QFile::encodeName(refusing).constData(), 0755);
    EXPECT_EQ(runRequest({ items[kRefused] }, false), QList { NVHideOperationResultStateDone });
    EXPECT_EQ(contents(refusedPath), bytes[kRefused]);
}
