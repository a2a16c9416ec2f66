// Many items unhidden in one request, as the depot's "unhide all" sends them: every item comes back byte for byte
// with its permissions and times, the index on disk lists each one visible, and nothing of any item is left in the
// temporary root, the data folder or the eraser's queue.
#include "HidingTestSupport.h"

#include "../foundation/LogTestSupport.h"
#include "foundation/logging/DDLog.h"

#include "hiding/operations/NVHideOperation.h"
#include "hiding/operations/NVUnhideBatch.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/crypto/NVResourceDecryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"

#include <QDirIterator>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using namespace hidingtest;

class BatchUnhide : public HidingFixture
{
protected:
    // Modification times to the nanosecond and modes of every file and folder below `root` (itself included), by
    // relative path. Links are left out: they are made anew with the time of their making.
    static QMap<QString, QString> timesBelow(const QString &root)
    {
        QMap<QString, QString> times;
        const auto note = [&](const QString &path) {
            struct statx st = {};
            ::statx(AT_FDCWD, native(path).constData(), AT_SYMLINK_NOFOLLOW, STATX_MTIME | STATX_MODE, &st);
            if (S_ISLNK(st.stx_mode))
                return;
            times.insert(QDir(QFileInfo(root).absolutePath()).relativeFilePath(path),
                QStringLiteral("%1.%2 %3").arg(st.stx_mtime.tv_sec).arg(st.stx_mtime.tv_nsec).arg(st.stx_mode, 0, 8));
        };
        note(root);
        QDirIterator it(
            root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            note(it.next());
        return times;
    }

    // An unhide request sent through the manager: each item's result by origin, and whether the request completed.
    struct Request
    {
        std::mutex mutex;
        QHash<QString, NVHideOperationResultState> results;
        std::atomic<bool> done = false;

        NVHideOperationResultState resultOf(const QString &origin)
        {
            std::lock_guard lock(mutex);
            return results.value(origin, NVHideOperationResultStateNotFinished);
        }
    };

    static std::shared_ptr<Request> sendUnhide(const QList<std::shared_ptr<NVItem>> &items)
    {
        auto request = std::make_shared<Request>();
        NVHideManager::sharedInstance().unhideItems(
            items,
            [request](const std::shared_ptr<NVItem> &item, NVHideOperationResultState state) {
                std::lock_guard lock(request->mutex);
                request->results.insert(item->originPath(), state);
            },
            [request] { request->done = true; });
        return request;
    }

    // `count` items: one-file items and folder items in turn, with assorted permissions and times to the
    // nanosecond (set last, so that nothing written afterwards moves them).
    QList<std::shared_ptr<NVItem>> makeItems(int count)
    {
        static const mode_t kModes[] = { 0600, 0640, 0644, 0755, 0400, 0700 };
        QList<std::shared_ptr<NVItem>> items;
        for (int i = 0; i < count; ++i) {
            const mode_t mode = kModes[i % std::size(kModes)];
            const QString path = m_area + QStringLiteral("/item%1").arg(i, 2, 10, QLatin1Char('0'));
            if (i % 2 == 0) {
                datapath::writeBytes(native(path), datapath::randomBytes(1000 + i * 517, quint32(i + 1)), mode);
            } else {
                datapath::writeBytes(
                    native(path + QStringLiteral("/a.bin")), datapath::randomBytes(3000 + i, quint32(i + 50)), mode);
                datapath::writeBytes(native(path + QStringLiteral("/sub/b.txt")), "b", 0644);
                datapath::makeLink("a.bin", native(path + QStringLiteral("/link")));
                datapath::setTime(native(path + QStringLiteral("/sub/b.txt")), 1400000000 + i, 111111 * i);
                datapath::setTime(native(path + QStringLiteral("/sub")), 1410000000 + i, 222222 * i);
                ::chmod(native(path).constData(), i % 4 == 1 ? 0750 : 0700);
            }
            datapath::setTime(native(path + (i % 2 ? QStringLiteral("/a.bin") : QString())), 1500000000 + i, 333 * i);
            datapath::setTime(native(path), 1600000000 + i, 987654 * i + 1);
            items << addItem(path);
        }
        return items;
    }
};

} // namespace

TEST_F(BatchUnhide, EveryItemOfOneRequestComesBackWholeWithItsPermissionsAndTimes)
{
    constexpr int kItems = 24; // more than the hide manager runs at once
    auto items = makeItems(kItems);
    ASSERT_EQ(items.size(), kItems);
    QList<QStringList> trees;
    QList<QMap<QString, QString>> times;
    QStringList origins;
    for (const auto &item : std::as_const(items)) {
        origins << item->originPath();
        times << timesBelow(item->originPath());
        trees << describe(item->originPath());
    }
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());

    // What the request hands the eraser: an unhide leaves each holding folder empty, and an empty folder holds
    // nothing to erase.
    std::atomic<int> erased = 0;
    const auto clean = m_vault->tempPathCleaningFunction();
    m_vault->setTempPathCleaningFunction([&, clean](const QString &path) {
        ++erased;
        clean(path);
    });
    EXPECT_EQ(runRequest(items, false), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    EXPECT_EQ(erased.load(), 0) << "holding folders handed to the eraser";
    EXPECT_EQ(temporaryLeftovers(), QStringList()) << "holding folders left in the temporary root";
    m_vault->setTempPathCleaningFunction(clean);

    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(qPrintable(origins[i]));
        EXPECT_FALSE(items[i]->isHidden());
        EXPECT_EQ(datapath::differences(describe(origins[i]), trees[i]), QStringList());
        EXPECT_EQ(timesBelow(origins[i]), times[i]);
    }
    ASSERT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60))));
    EXPECT_EQ(vaultContents(), QStringList()) << "vault copies left in the data folder";

    // The index on disk lists every item visible, with no records left.
    items.clear();
    m_vault = reopen(m_vault);
    ASSERT_TRUE(m_vault && m_vault->loadWithDelegate(nullptr));
    const auto stored = m_vault->items();
    ASSERT_EQ(stored.size(), kItems);
    for (const auto &item : stored) {
        EXPECT_FALSE(item->isHidden()) << qPrintable(item->originPath());
        EXPECT_FALSE(item->isMovedBack()) << qPrintable(item->originPath());
    }
}

// One-file items of one request from two file systems: those whose move back would copy across devices go on alone
// from the batch and come back as whole as the rest, nothing asked and nothing left behind.
TEST_F(BatchUnhide, ItemsFromAnotherFileSystemComeBackWithTheRest)
{
    const QString parent = folderOnAnotherFileSystem(m_area);
    if (parent.isEmpty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const auto removeParent = qScopeGuard([&] { datapath::removeTree(native(parent)); });
    constexpr int kItems = 8;
    QList<std::shared_ptr<NVItem>> items;
    QStringList origins;
    QList<QStringList> trees;
    for (int i = 0; i < kItems; ++i) {
        const QString path = (i % 2 ? parent : m_area) + QStringLiteral("/file%1.bin").arg(i);
        datapath::writeBytes(native(path), datapath::randomBytes(2000 + i * 311, quint32(i + 1)), 0640);
        origins << path;
        trees << describe(path);
        items << addItem(path);
    }
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());

    EXPECT_EQ(runRequest(items, false), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(qPrintable(origins[i]));
        EXPECT_FALSE(items[i]->isHidden());
        EXPECT_EQ(datapath::differences(describe(origins[i]), trees[i]), QStringList());
    }
    EXPECT_EQ(m_shell.calls(), QStringList());
    ASSERT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60))));
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(vaultContents(), QStringList());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// Items of one name from several folders in one request (and one whose name differs only in case) each come back
// with their own contents, and nothing is left in the temporary root.
TEST_F(BatchUnhide, ItemsOfOneNameFromSeveralFoldersEachComeBackWithTheirOwnContents)
{
    const QStringList origins {
        m_area + QStringLiteral("/a/notes.txt"),
        m_area + QStringLiteral("/b/notes.txt"),
        m_area + QStringLiteral("/c/NOTES.txt"),
        m_area + QStringLiteral("/c/notes.txt"),
        m_area + QStringLiteral("/a/other.txt"),
    };
    QList<std::shared_ptr<NVItem>> items;
    QList<QByteArray> bytes;
    for (int i = 0; i < origins.size(); ++i) {
        bytes << datapath::randomBytes(1500 + i * 211, quint32(i + 90));
        datapath::writeBytes(native(origins[i]), bytes.last(), 0640);
        items << addItem(origins[i]);
    }
    const qsizetype count = items.size();
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(count, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());

    EXPECT_EQ(runRequest(items, false), QList<NVHideOperationResultState>(count, NVHideOperationResultStateDone));
    for (int i = 0; i < origins.size(); ++i) {
        SCOPED_TRACE(qPrintable(origins[i]));
        EXPECT_FALSE(items[i]->isHidden());
        EXPECT_EQ(datapath::readBytes(native(origins[i])), bytes[i]);
    }
    EXPECT_EQ(m_shell.calls(), QStringList());
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// A vault copy whose protector folder was swapped for a link to a folder outside the bundle (holding the same genuine
// files) is never read: its item fails and stays hidden, and the rest of the request comes back.
TEST_F(BatchUnhide, AVaultCopyLeadingOutOfTheBundleIsNotRestoredAndTheRestComeBack)
{
    constexpr int kItems = 6;
    constexpr int kLinked = 2;
    QList<std::shared_ptr<NVItem>> items;
    QList<QByteArray> bytes;
    for (int i = 0; i < kItems; ++i) {
        const QString path = m_area + QStringLiteral("/linked%1.bin").arg(i);
        bytes << datapath::randomBytes(3000 + i * 101, quint32(i + 70));
        datapath::writeBytes(native(path), bytes.last(), 0640);
        items << addItem(path);
    }
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());
    const QString protector = items[kLinked]->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
    ASSERT_FALSE(protector.isEmpty());
    const QString outside = m_area + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().rename(dataFolder() + QLatin1Char('/') + protector, outside + QLatin1Char('/') + protector));
    ASSERT_TRUE(QFile::link(outside + QLatin1Char('/') + protector, dataFolder() + QLatin1Char('/') + protector));
    const QStringList outsideBefore = describe(outside);

    const QList<NVHideOperationResultState> results = runRequest(items, false);
    ASSERT_EQ(results.size(), kItems);
    EXPECT_EQ(results.count(NVHideOperationResultStateFailed), 1);
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i]->isHidden(), i == kLinked);
        if (i == kLinked)
            EXPECT_FALSE(QFileInfo::exists(items[i]->originPath()));
        else
            EXPECT_EQ(datapath::readBytes(native(items[i]->originPath())), bytes[i]);
    }
    EXPECT_EQ(describe(outside), outsideBefore);
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// Items of one request that fail (one whose origin is taken, answered "keep what is there"; one whose vault copy was
// damaged) fail alone: every other item of the request comes back whole and is listed visible, and each failed one
// stays hidden with its vault copy and records, the file in its place untouched.
TEST_F(BatchUnhide, ItemsThatFailLeaveTheRestOfTheRequestUnhiddenAndStayHiddenThemselves)
{
    constexpr int kItems = 24;
    constexpr int kTaken = 4; // a file item whose origin is taken
    constexpr int kDamaged = 10; // a file item whose vault object is damaged
    auto items = makeItems(kItems);
    QList<QStringList> trees;
    for (const auto &item : std::as_const(items))
        trees << describe(item->originPath());
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());
    datapath::writeBytes(native(items[kTaken]->originPath()), "in the way");
    const QString protector = items[kDamaged]->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
    const QString object = dataFolder() + QLatin1Char('/') + protector + QLatin1Char('/')
        + NVPathCryptor::encodePath(QFileInfo(items[kDamaged]->originPath()).fileName());
    QByteArray bytes = datapath::readBytes(native(object));
    ASSERT_GT(bytes.size(), 100);
    bytes[100] = char(bytes[100] ^ 0x01);
    ASSERT_TRUE(QFile::remove(object));
    datapath::writeBytes(native(object), bytes);

    const auto request = sendUnhide(items);
    ASSERT_TRUE(testsupport::waitFor([&] { return request->done.load(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60))));
    ASSERT_TRUE(waitForEraser());
    QStringList origins;
    for (int i = 0; i < kItems; ++i) {
        origins << items[i]->originPath();
        SCOPED_TRACE(qPrintable(origins[i]));
        const bool fails = i == kTaken || i == kDamaged;
        EXPECT_EQ(
            request->resultOf(origins[i]), fails ? NVHideOperationResultStateFailed : NVHideOperationResultStateDone);
        EXPECT_EQ(items[i]->isHidden(), fails);
        if (!fails) {
            EXPECT_EQ(datapath::differences(describe(origins[i]), trees[i]), QStringList());
        }
    }
    EXPECT_EQ(datapath::readBytes(native(origins[kTaken])), QByteArray("in the way"));
    EXPECT_FALSE(QFileInfo::exists(origins[kDamaged]));
    EXPECT_EQ(NVResourceDecryptor::verifyVaultCopy(items[kTaken]), std::nullopt) << "the kept copy is whole";
    EXPECT_EQ(vaultContents().size(), 2) << vaultContents().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(temporaryLeftovers(), QStringList());

    // The index on disk agrees: the two failed items hidden with their records, the rest visible.
    items.clear();
    m_vault = reopen(m_vault);
    ASSERT_TRUE(m_vault && m_vault->loadWithDelegate(nullptr));
    const auto stored = m_vault->items();
    ASSERT_EQ(stored.size(), kItems);
    for (const auto &item : stored) {
        const bool fails = item->originPath() == origins[kTaken] || item->originPath() == origins[kDamaged];
        EXPECT_EQ(item->isHidden(), fails) << qPrintable(item->originPath());
        EXPECT_FALSE(item->isMovedBack()) << qPrintable(item->originPath());
        if (item->originPath() == origins[kTaken]) {
            EXPECT_EQ(NVResourceDecryptor::verifyVaultCopy(item), std::nullopt) << "its records are kept";
        }
    }
}

// The small one-file items of a request go through one queued batch. An item whose operation is cancelled before
// the batch starts, on its own or with the whole queue (a lock, an unmount), finishes cancelled: still hidden, its
// vault copy whole, nothing at its origin. The rest of the request comes back, and the request completes.
TEST_F(BatchUnhide, ItemsCancelledBeforeTheirBatchStartsStayHiddenAndTheRestComeBack)
{
    enum class Cancel { OneOperation, TheQueue };
    for (const Cancel cancel : { Cancel::OneOperation, Cancel::TheQueue }) {
        SCOPED_TRACE(cancel == Cancel::OneOperation ? "one operation" : "the queue");
        QList<std::shared_ptr<NVItem>> items;
        QList<QByteArray> contents;
        for (int i = 0; i < 3; ++i) {
            const QString path = m_area + QStringLiteral("/small%1-%2.txt").arg(int(cancel)).arg(i);
            contents << datapath::randomBytes(2000 + i, quint32(i + 7));
            datapath::writeBytes(native(path), contents.last());
            items << addItem(path);
            ASSERT_TRUE(NVUnhideBatch::takes(*items.last()));
        }
        ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(3, NVHideOperationResultStateDone));
        ASSERT_TRUE(waitForEraser());

        // Nothing of the request starts until the cancel is made.
        const auto queue = NVHideManager::sharedInstance().processingQueue();
        queue->setMaxConcurrentOperationCount(0);
        const auto request = sendUnhide(items);
        if (cancel == Cancel::OneOperation) {
            const auto operation = NVHideOperation::operationOfState(items[1]->hideOperation());
            ASSERT_TRUE(operation);
            operation->cancel();
        } else {
            NVHideManager::sharedInstance().cancel();
        }
        queue->setMaxConcurrentOperationCount(NVHideManager::MaxConcurrentOperations);
        ASSERT_TRUE(testsupport::waitFor([&] { return request->done.load(); }, std::chrono::seconds(120)));

        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const bool cancelled = cancel == Cancel::TheQueue || i == 1;
            EXPECT_EQ(request->resultOf(items[i]->originPath()),
                cancelled ? NVHideOperationResultStateCancelled : NVHideOperationResultStateDone);
            EXPECT_EQ(items[i]->isHidden(), cancelled);
            if (cancelled) {
                EXPECT_FALSE(QFileInfo::exists(items[i]->originPath()));
                EXPECT_EQ(NVResourceDecryptor::verifyVaultCopy(items[i]), std::nullopt) << "its copy is whole";
                EXPECT_FALSE(items[i]->isMovedBack());
            } else {
                EXPECT_EQ(datapath::readBytes(native(items[i]->originPath())), contents[i]);
            }
        }
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// The tray's "unhide all" sends the items of every vault in one request: the one-file items of a vault on another
// drive come back from their own vault beside the primary vault's, and none of them is taken for damaged.
TEST_F(BatchUnhide, OneFileItemsOfSeveralVaultsInOneRequestEachComeBackFromTheirOwnVault)
{
    const auto other = createLoadedVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    installTemporaryLocations(*other);
    const auto closeOther = qScopeGuard([&] { other->unload(); });
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    const auto removeLogger = qScopeGuard([&] { DDLog::removeLogger(logger); });

    constexpr int kItems = 6;
    QList<std::shared_ptr<NVItem>> items;
    QList<QByteArray> contents;
    for (int i = 0; i < kItems; ++i) {
        const QString path = m_area + QStringLiteral("/file%1.txt").arg(i);
        contents << datapath::randomBytes(1500 + i * 211, quint32(i + 3));
        datapath::writeBytes(native(path), contents.last());
        items << addStoredItem(i % 2 ? *other : *m_vault, path, nullptr, quint64(contents.last().size()), false);
        ASSERT_TRUE(items.last());
    }
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());

    EXPECT_EQ(runRequest(items, false), QList<NVHideOperationResultState>(kItems, NVHideOperationResultStateDone));
    for (int i = 0; i < kItems; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(items[i]->isHidden());
        EXPECT_EQ(datapath::readBytes(native(items[i]->originPath())), contents[i]);
    }
    EXPECT_EQ(m_shell.calls(), QStringList());
    DDLog::flushLog();
    EXPECT_EQ(logger->texts().filter(QStringLiteral("never hidden")), QStringList());
}

// An item whose vault is closed (its key gone, as when its drive was let go) is not unhidden: it stays hidden,
// quietly, with its vault copy as it was, and comes back byte for byte once its vault is open again.
TEST_F(BatchUnhide, AnItemOfAClosedVaultStaysHiddenQuietlyAndComesBackOnceItsVaultIsOpenAgain)
{
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    const auto removeLogger = qScopeGuard([&] { DDLog::removeLogger(logger); });
    const QString origin = m_area + QStringLiteral("/ext4-file.txt");
    const QByteArray bytes = datapath::randomBytes(4000, 11);
    datapath::writeBytes(native(origin), bytes);
    const auto neighbourBytes = datapath::randomBytes(3000, 12);
    datapath::writeBytes(native(m_area + QStringLiteral("/neighbour.txt")), neighbourBytes);
    const QList<std::shared_ptr<NVItem>> items { addItem(origin), addItem(m_area + QStringLiteral("/neighbour.txt")) };
    ASSERT_EQ(runRequest(items, true), QList<NVHideOperationResultState>(2, NVHideOperationResultStateDone));
    ASSERT_TRUE(waitForEraser());
    const QStringList copies = vaultContents();
    ASSERT_EQ(copies.size(), 2);

    m_vault->unload();
    ASSERT_FALSE(m_vault->key());
    EXPECT_FALSE(runRequest(items, false).contains(NVHideOperationResultStateDone));
    for (const auto &item : items)
        EXPECT_TRUE(item->isHidden());
    EXPECT_FALSE(QFileInfo::exists(origin));
    EXPECT_EQ(m_shell.calls(), QStringList()) << "no alert: nothing is wrong with the item";
    DDLog::flushLog();
    EXPECT_EQ(logger->texts().filter(QStringLiteral("never hidden")), QStringList());
    EXPECT_EQ(vaultContents(), copies);
    EXPECT_EQ(temporaryLeftovers(), QStringList());

    m_vault = reopen(m_vault);
    ASSERT_TRUE(m_vault && m_vault->loadWithDelegate(nullptr));
    installTemporaryLocations(*m_vault);
    std::shared_ptr<NVItem> again;
    for (const auto &candidate : m_vault->items()) {
        if (candidate->originPath() == origin)
            again = candidate;
    }
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->isHidden());
    EXPECT_EQ(NVResourceDecryptor::verifyVaultCopy(again), std::nullopt) << "its copy is whole";
    EXPECT_EQ(runRequest({ again }, false), QList<NVHideOperationResultState> { NVHideOperationResultStateDone });
    EXPECT_EQ(datapath::readBytes(native(origin)), bytes);
}
