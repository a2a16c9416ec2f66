#include "HidingTestSupport.h"

#include "platform/core/DurableSteps.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ObjectContext.h"
#include "vault/crypto/NVResourceCryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"
#include "vault/items/NVFileRecord.h"

#include <latch>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace hidingtest;

// Calls `step` at the first progress step of the operation at or beyond `atPercent`, once.
class SteppingDelegate : public NVHideOperationProgressDelegate
{
public:
    SteppingDelegate(double atPercent, std::function<void(NVHideOperation *)> step)
        : m_atPercent(atPercent)
        , m_step(std::move(step))
    { }
    void hideOperationDidUpdateProgress(NVHideOperation *operation, double, quint64) override
    {
        if (operation->progress() >= m_atPercent && !m_done.exchange(true))
            m_step(operation);
    }
    bool stepped() const { return m_done.load(); }

private:
    double m_atPercent;
    std::function<void(NVHideOperation *)> m_step;
    std::atomic<bool> m_done { false };
};

class HideOperation : public HidingFixture
{
protected:
    // A folder of a few files, or one small file (which an unhide request takes in a batch), named `name`.
    QString makeFolderOrSmallFile(const QString &name, bool folder)
    {
        if (folder)
            return makeTree(name);
        const QString path = m_area + QLatin1Char('/') + name;
        datapath::writeBytes(native(path), datapath::randomBytes(5000, 3), 0640);
        return path;
    }

    std::shared_ptr<NVHideOperation> operationFor(
        const std::shared_ptr<NVItem> &item, NVHideOperation::Direction direction)
    {
        auto operation = NVHideOperation::initWithItem(item, m_vault, direction);
        operation->setErrorsHandler(std::make_shared<NVErrorsHandler>());
        item->setHideOperation(operation->state());
        return operation;
    }

    // Hides `item` to the end through an operation of its own; the item is then hidden.
    void hideFully(const std::shared_ptr<NVItem> &item)
    {
        ASSERT_EQ(runOperation(operationFor(item, NVHideOperation::Hide)), NVHideOperationResultStateDone);
        item->setIsHidden(true);
    }
};

// Holds the background removal of vault copies while it lives.
class HeldRemovals
{
public:
    HeldRemovals()
        : m_deferral(NVVaultCopyRemover::sharedInstance())
    { }

private:
    NVVaultCopyRemover::Deferral m_deferral;
};

bool removalsFinish()
{
    return NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60)));
}

// The files (of any kind but folders) below `path`.
int filesBelow(const QString &path)
{
    int count = 0;
    QDirIterator it(path, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST_F(HideOperation, HideThenUnhideRestoresBytesAndMetadataAndLeavesNothingBehind)
{
    const QString root = makeTree(QStringLiteral("Project"));
    const QStringList before = describe(root);
    const QStringList metadataBefore
        = datapath::hasTools() ? datapath::metadataReport(m_area, "Project") : QStringList();
    auto item = addItem(root);
    ASSERT_TRUE(item);

    EXPECT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
    EXPECT_TRUE(item->isHidden());
    EXPECT_FALSE(QFileInfo::exists(root));
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_EQ(vaultContents().size(), 1) << "one protector folder";

    // The records reached the index on disk: a vault opened again from disk restores the item.
    item = reloadItem(item);
    ASSERT_TRUE(item);
    installTemporaryLocations(*m_vault);
    EXPECT_TRUE(item->isHidden());

    // An item loaded from the store comes back to a folder this process may write: no question is asked.
    EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
    if (datapath::hasTools()) {
        EXPECT_EQ(datapath::metadataReport(m_area, "Project"), metadataBefore);
    }
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_EQ(vaultContents(), QStringList());
    EXPECT_EQ(m_shell.calls(), QStringList());
}

TEST_F(HideOperation, CancelAtEachStagePutsTheItemBack)
{
    enum Stage { BeforeStart, AfterTheMove, DuringEncryption, DuringDecryption };
    const struct
    {
        const char *name;
        Stage stage;
    } cases[] = {
        { "before it starts", BeforeStart },
        { "after the move, before encryption", AfterTheMove },
        { "during encryption", DuringEncryption },
        { "during decryption", DuringDecryption },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("Item%1").arg(++n);
        const QString root = makeTree(name, 6, 2000000);
        const QStringList before = describe(root);
        auto item = addItem(root);
        ASSERT_TRUE(item);
        if (c.stage == DuringDecryption)
            hideFully(item);
        const QStringList vaultBefore = vaultContents();

        auto operation
            = operationFor(item, c.stage == DuringDecryption ? NVHideOperation::Unhide : NVHideOperation::Hide);
        std::shared_ptr<NVHideOperation> cancelled = operation;
        SteppingDelegate stepper(10, [](NVHideOperation *op) { op->cancel(); });
        const auto tempPath = m_vault->tempPathFunction();
        if (c.stage == BeforeStart) {
            operation->cancel();
            EXPECT_FALSE(operation->isWaiting()) << "stops waiting at the cancel";
            operation->cancel();
        } else if (c.stage == AfterTheMove) {
            // The holding folder is made before the move: cancelling there lands between move and encryption.
            m_vault->setTempPathFunction([&](const QString &file, const QString &folder, platform::Error *error) {
                cancelled->cancel();
                return tempPath(file, folder, error);
            });
        } else {
            operation->setProgressDelegate(&stepper);
        }
        EXPECT_EQ(runOperation(operation), NVHideOperationResultStateCancelled);
        m_vault->setTempPathFunction(tempPath);
        if (c.stage == DuringEncryption || c.stage == DuringDecryption) {
            EXPECT_TRUE(stepper.stepped());
        }
        EXPECT_TRUE(item->lastUsedDate().isValid());
        if (c.stage == DuringDecryption) {
            EXPECT_FALSE(QFileInfo::exists(root));
            EXPECT_EQ(vaultContents(), vaultBefore) << "the vault copy stays";
            // The copy is still whole: unhiding it to the end restores the item.
            EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
        }
        EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
        EXPECT_EQ(vaultContents(), QStringList());
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(HideOperation, AnItemAtTheOriginIsNeverReplacedWithoutTheUsersAnswer)
{
    const struct
    {
        const char *name;
        bool overwrite;
        NVHideOperationResultState result;
    } cases[] = {
        { "the user gives up", false, NVHideOperationResultStateFailed },
        { "the user chooses overwrite", true, NVHideOperationResultStateDone },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString origin = m_area + QStringLiteral("/letter%1.txt").arg(++n);
        datapath::writeBytes(native(origin), "the hidden letter");
        auto item = addItem(origin);
        const QStringList vaultBeforeHide = vaultContents();
        hideFully(item);
        datapath::writeBytes(native(origin), "a newer file of the same name");
        const QStringList vaultBefore = vaultContents();

        FakeShellServices shell;
        shell.overwriteAnswers = { c.overwrite };
        shell.folderAnswers = { std::nullopt };
        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), c.result);
        EXPECT_EQ(shell.calls(), QStringList { "exists: " + origin });
        if (c.overwrite) {
            EXPECT_EQ(datapath::readBytes(native(origin)), QByteArray("the hidden letter"));
            EXPECT_EQ(vaultContents(), vaultBeforeHide);
        } else {
            EXPECT_EQ(datapath::readBytes(native(origin)), QByteArray("a newer file of the same name"));
            EXPECT_EQ(vaultContents(), vaultBefore) << "the vault copy stays";
        }
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(HideOperation, AnEncryptionFailureHalfwayRollsBack)
{
    const QString root = makeTree(QStringLiteral("Halfway"), 8, 1000000);
    const QStringList before = describe(root);
    auto item = addItem(root);
    auto operation = operationFor(item, NVHideOperation::Hide);
    SteppingDelegate stepper(50, [](NVHideOperation *op) {
        op->resourceCryptor()->failEncryptionWithPath(
            QStringLiteral("injected"), platform::Error::fromErrno(EIO, QStringLiteral("injected"), true));
    });
    operation->setProgressDelegate(&stepper);
    EXPECT_EQ(runOperation(operation), NVHideOperationResultStateFailed);
    EXPECT_TRUE(stepper.stepped());
    EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
    EXPECT_EQ(vaultContents(), QStringList());
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(HideOperation, AnItemWrittenToDuringTheHideIsPutBackWithEveryWriteAndTheUserIsTold)
{
    // The writer opened the file before the hide; its descriptor follows the inode into the holding folder. It
    // writes once the encryption has read half of the item; some writers then put the modification time back,
    // which leaves only the change time to tell.
    enum class Where { TheItem, InTheFolder, DeepInOneOfSeveralFolders };
    const struct
    {
        const char *name;
        Where where;
        bool append;
        bool timesPutBack;
    } cases[] = {
        { "a file appended to", Where::TheItem, true, false },
        { "a file of a folder overwritten in place", Where::InTheFolder, false, false },
        { "a file overwritten in place, its times put back", Where::TheItem, false, true },
        { "a file of a folder overwritten in place, its times put back", Where::InTheFolder, false, true },
        // The folders of the item's own folder are walked by several threads at once.
        { "a file deep in one of several folders overwritten in place, its times put back",
            Where::DeepInOneOfSeveralFolders, false, true },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        QString root;
        QString target;
        if (c.where == Where::InTheFolder) {
            root = makeTree(QStringLiteral("Written%1").arg(n), 4, 3000000);
            target = root + QStringLiteral("/f1.bin");
        } else if (c.where == Where::DeepInOneOfSeveralFolders) {
            root = makeTree(QStringLiteral("Written%1").arg(n), 4, 3000000);
            for (const char *folder : { "a", "b", "c" })
                datapath::writeBytes(native(root + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/x.bin")),
                    datapath::randomBytes(100000, 3), 0640);
            target = root + QStringLiteral("/sub/deeper/note.txt");
        } else {
            root = m_area + QStringLiteral("/Written%1.log").arg(n);
            datapath::writeBytes(native(root), datapath::randomBytes(8000000, 7));
            target = root;
        }
        const QByteArray original = datapath::readBytes(native(target));
        const QByteArray written = datapath::randomBytes(4096, quint32(90 + n));
        const int fd = ::open(native(target).constData(), O_WRONLY | (c.append ? O_APPEND : 0));
        ASSERT_GE(fd, 0);
        auto item = addItem(root);
        auto operation = operationFor(item, NVHideOperation::Hide);
        struct stat before
        {
        };
        ASSERT_EQ(::fstat(fd, &before), 0);
        SteppingDelegate stepper(50, [&](NVHideOperation *) {
            EXPECT_EQ(::pwrite(fd, written.constData(), size_t(written.size()), 0), written.size());
            if (c.timesPutBack) {
                const struct timespec times[2] = { before.st_atim, before.st_mtim };
                EXPECT_EQ(::futimens(fd, times), 0);
            }
        });
        operation->setProgressDelegate(&stepper);
        EXPECT_EQ(runOperation(operation), NVHideOperationResultStateFailed);
        ::close(fd);
        EXPECT_TRUE(stepper.stepped());

        const QByteArray expected = c.append ? original + written : written + original.mid(written.size());
        EXPECT_EQ(datapath::readBytes(native(target)), expected) << "every write is at the origin";
        EXPECT_EQ(vaultContents(), QStringList());
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        const QString told = QStringLiteral("changed during hide: ") + item->title();
        EXPECT_TRUE(testsupport::waitFor([&] { return m_shell.calls().contains(told); }))
            << m_shell.calls().join(u'|').toStdString();
    }
}

TEST_F(HideOperation, AHideNeverStartsOnATreeHoldingAFifoOrADevice)
{
    const struct
    {
        const char *name;
        mode_t type;
        bool isTheItem;
        bool severalFolders; // the item's folders are walked by several threads at once
    } cases[] = {
        { "FIFO", S_IFIFO, false, false },
        { "character device", S_IFCHR, false, false },
        { "the item itself a FIFO", S_IFIFO, true, false },
        { "FIFO deep in one of several folders", S_IFIFO, false, true },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = c.isTheItem ? m_area + QStringLiteral("/Special%1").arg(++n)
                                         : makeTree(QStringLiteral("Special%1").arg(++n), 2, 1000);
        if (c.severalFolders) {
            for (const char *folder : { "a", "b", "z" })
                datapath::writeBytes(native(root + QLatin1Char('/') + QLatin1String(folder) + QStringLiteral("/x.bin")),
                    datapath::randomBytes(1000, 3), 0640);
        }
        const QByteArray special = native(c.isTheItem ? root
                : c.severalFolders                    ? root + QStringLiteral("/sub/deeper/special")
                                                      : root + QStringLiteral("/sub/special"));
        if (::mknod(special.constData(), c.type | 0600, c.type == S_IFCHR ? makedev(1, 3) : 0) != 0) {
            ADD_FAILURE() << "mknod: " << std::strerror(errno);
            continue;
        }
        const QStringList before = describe(root);
        struct stat rootBefore
        {
        };
        ::lstat(native(root).constData(), &rootBefore);
        auto item = addItem(root);
        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Hide)), NVHideOperationResultStateFailed);
        EXPECT_TRUE(m_shell.calls().contains(QStringLiteral("not permitted: ") + root)) << "the user is told";
        EXPECT_EQ(describe(root), before);
        // Never moved at all: a move away and back would have changed the folder's status time.
        struct stat rootAfter
        {
        };
        ::lstat(native(root).constData(), &rootAfter);
        EXPECT_EQ(rootAfter.st_ctim.tv_sec, rootBefore.st_ctim.tv_sec);
        EXPECT_EQ(rootAfter.st_ctim.tv_nsec, rootBefore.st_ctim.tv_nsec);
        EXPECT_EQ(vaultContents(), QStringList());
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(HideOperation, AnItemOnAnotherFileSystemIsCopiedAcrossAndBack)
{
    const QString parent = folderOnAnotherFileSystem(m_area);
    if (parent.isEmpty())
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QString root = parent + QStringLiteral("/Across");
    datapath::writeBytes(native(root + QStringLiteral("/a.bin")), datapath::randomBytes(200000, 7), 0640);
    datapath::writeBytes(native(root + QStringLiteral("/b/c.txt")), "c", 0600);
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
    EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
    EXPECT_EQ(m_shell.calls(), QStringList());
    datapath::removeTree(native(parent));
}

// Whether the index stops taking writes at the final commit (a few large files) or while batches of records are
// committed during the run (many small files), the hide fails and erases nothing.
TEST_F(HideOperation, ARecordCommitThatFailsEndsTheHideFailedAndErasesNothing)
{
    for (const bool many : { false, true }) {
        SCOPED_TRACE(many ? "many small files" : "a few large files");
        const QString root = many ? makeManyFiles(QStringLiteral("UncommittedMany"), 3000, 1024)
                                  : makeTree(QStringLiteral("Uncommitted"), 6, 1000000);
        const QStringList before = describe(root);
        auto item = addItem(root);
        const QByteArray journal = native(m_vault->vaultIndexURL().toLocalFile() + QStringLiteral("-journal"));
        auto operation = operationFor(item, NVHideOperation::Hide);
        // Half-way through the encryption the index stops taking writes: its journal cannot be made. A write of
        // the index running at that moment holds the journal's name for a while; the folder takes it once it is
        // free.
        std::atomic<bool> blocked { false };
        SteppingDelegate stepper(50, [&](NVHideOperation *) {
            for (int attempt = 0; attempt < 5000 && !blocked; ++attempt) {
                if (::mkdir(journal.constData(), 0700) == 0)
                    blocked = true;
                else if (errno == EEXIST)
                    ::usleep(1000);
                else
                    break;
            }
        });
        operation->setProgressDelegate(&stepper);
        EXPECT_EQ(runOperation(operation), NVHideOperationResultStateFailed);
        ::rmdir(journal.constData());
        EXPECT_TRUE(stepper.stepped());
        EXPECT_TRUE(blocked);
        EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
        EXPECT_EQ(vaultContents(), QStringList());
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// Items finishing together share the index's writes. While the index takes no write, each of them fails and keeps
// its plaintext, also when its records wait for a save that another item's commit (or a write-through) runs.
TEST_F(HideOperation, HidesWhoseRecordsTheIndexRefusesAllFailAndEraseNothing)
{
    QStringList roots;
    QMap<QString, QStringList> before;
    QList<std::shared_ptr<NVItem>> items;
    for (int i = 0; i < 4; ++i) {
        const QString root = makeTree(QStringLiteral("Refused%1").arg(i), 3, 200000);
        roots << root;
        before.insert(root, describe(root));
        items << addItem(root);
    }
    // The writes of the item set-ups reach the index first; then its journal cannot be made.
    m_vault->context()->performBlockAndWait([] {});
    const QByteArray journal = native(m_vault->vaultIndexURL().toLocalFile() + QStringLiteral("-journal"));
    ASSERT_TRUE(testsupport::waitFor([&] { return ::mkdir(journal.constData(), 0700) == 0; }));

    // The first save to reach the index is held there until every item has handed its records to the vault, so
    // that they all wait for the saves that follow it.
    std::latch release(1);
    std::atomic<bool> held { false };
    EncryptedStore::setSaveObserverForTesting([&] {
        if (!held.exchange(true))
            release.wait();
    });
    std::atomic<int> finished { 0 };
    std::atomic<bool> done { false };
    NVHideManager::sharedInstance().hideItems(
        items,
        [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            if (state != NVHideOperationResultStateFailed)
                ADD_FAILURE() << "a hide ended in state " << int(state);
            ++finished;
        },
        [&] { done = true; });
    const bool allPushed = testsupport::waitFor([&] {
        for (const auto &item : std::as_const(items)) {
            const auto records = item->childrenFilesRecords();
            if (!records || records->isEmpty() || item->context()->hasChanges())
                return false;
        }
        return held.load();
    });
    release.count_down();
    EXPECT_TRUE(allPushed);
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(120)));
    EncryptedStore::setSaveObserverForTesting(nullptr);
    ::rmdir(journal.constData());

    EXPECT_EQ(finished.load(), int(items.size()));
    for (const QString &root : std::as_const(roots))
        EXPECT_EQ(datapath::differences(describe(root), before.value(root)), QStringList()) << root.toStdString();
    EXPECT_EQ(vaultContents(), QStringList());
    ASSERT_TRUE(waitForEraser());
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// A hide of many files hands its records to the index in batches while it encrypts, so it need not hold them all
// until the end; a run stopped after a batch was stored leaves none of them behind.
TEST_F(HideOperation, RecordsOfAManyFileHideReachTheIndexWhileItRunsAndAStoppedRunLeavesNone)
{
    const auto storedFileRecords = [&] {
        std::optional<qint64> count;
        m_vault->context()->performBlockAndWait([&] {
            count = m_vault->context()->countForFetchRequest(platform::FetchRequest(NVFileRecord::entityName()));
        });
        return count.value_or(-1);
    };
    for (const bool stop : { false, true }) {
        SCOPED_TRACE(stop ? "stopped half-way" : "run to the end");
        const QString root = makeManyFiles(stop ? QStringLiteral("ManyStopped") : QStringLiteral("Many"), 2600, 2048);
        const QStringList before = describe(root);
        const qint64 storedBefore = storedFileRecords();
        auto item = addItem(root);
        auto operation = operationFor(item, NVHideOperation::Hide);
        bool storedWhileRunning = false;
        bool storedLetGo = false;
        // Half-way through, the workers that are not held here store the first batch.
        SteppingDelegate stepper(50, [&](NVHideOperation *op) {
            storedWhileRunning = testsupport::waitFor([&] { return storedFileRecords() >= storedBefore + 1000; });
            // Neither the item's context nor the vault's keeps a list naming the stored records.
            storedLetGo = testsupport::waitFor(
                [&] { return item->context()->heldMemberCount() + m_vault->context()->heldMemberCount() < 1000; });
            if (stop)
                op->cancel();
        });
        operation->setProgressDelegate(&stepper);
        const NVHideOperationResultState state = runOperation(operation);
        ASSERT_TRUE(stepper.stepped());
        EXPECT_TRUE(storedWhileRunning) << "records are stored before the run ends";
        EXPECT_TRUE(storedLetGo) << "stored records leave memory";
        if (stop) {
            EXPECT_EQ(state, NVHideOperationResultStateCancelled);
            EXPECT_EQ(storedFileRecords(), storedBefore) << "a stopped run takes its stored records with it";
            EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
            EXPECT_EQ(vaultContents(), QStringList());
        } else {
            ASSERT_EQ(state, NVHideOperationResultStateDone);
            EXPECT_EQ(storedFileRecords(), storedBefore + 2600 + 10 + 1);
            item->setIsHidden(true);
            ASSERT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
            EXPECT_EQ(datapath::differences(describe(root), before), QStringList());
            // The unhide took every object of the vault copy (folders of many files) and every record with it.
            EXPECT_EQ(vaultContents(), QStringList());
            EXPECT_EQ(storedFileRecords(), storedBefore);
        }
        ASSERT_TRUE(waitForEraser());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

TEST_F(HideOperation, AnUnhideEndsWithItsVaultCopyOutOfTheDataFolderWholeAndRemovedAfter)
{
    const QString root = makeTree(QStringLiteral("Project"), 40, 5000);
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    ASSERT_TRUE(waitForEraser());
    const int objects = filesBelow(dataFolder());
    ASSERT_GT(objects, 40);
    const QString key = item->vaultResourceKey();
    ASSERT_NE(m_vault->fileRecordWithHiddenSubpath(key), nullptr);
    const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
    {
        const HeldRemovals held;
        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
        EXPECT_EQ(describe(root), before);
        EXPECT_EQ(vaultContents(), QStringList()) << "nothing of the copy is left where the doctor looks";
        const QStringList aside = entriesOf(removal);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(filesBelow(removal + QLatin1Char('/') + aside.first()), objects)
            << "the unhide did not wait for any of its removal";
        EXPECT_EQ(m_vault->fileRecordWithHiddenSubpath(key), nullptr) << "records cleared";
    }
    ASSERT_TRUE(removalsFinish());
    EXPECT_FALSE(QFileInfo::exists(removal)) << "removed, and the empty removal folder with it";
    EXPECT_EQ(describe(root), before);
}

// An item moves only into a holding folder that is on the disk: a flush of its origin's folder would make the move
// durable, and a power cut must then find the folder that holds it. When the temporary root cannot be flushed, the
// item stays where it is.
TEST_F(HideOperation, AHideMovesTheItemOnlyIntoAHoldingFolderThatIsOnTheDisk)
{
    const QString origin = makeTree(QStringLiteral("Tree"));
    const QStringList before = describe(origin);
    auto item = addItem(origin);
    const QByteArray root = native(platform::AppFolders::temporaryRoot());
    QList<bool> atOriginAtFlush;
    platform::setDurableStepObserver([&](const QByteArray &path) {
        if (path != root)
            return 0;
        atOriginAtFlush << QFileInfo::exists(origin);
        return EIO;
    });
    const auto results = runRequest({ item }, true);
    platform::setDurableStepObserver(nullptr);

    EXPECT_EQ(results, QList { NVHideOperationResultStateFailed });
    EXPECT_EQ(atOriginAtFlush, QList { true }) << "the root is flushed once, before the item leaves its origin";
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(describe(origin), before);
    ASSERT_TRUE(waitForEraser());
    ASSERT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
    EXPECT_FALSE(QFileInfo::exists(origin));
}

// The index says an item is back only once its return is on the disk: the flush of its origin's folder comes
// before the mark, and when that flush fails the item stays hidden with its whole vault copy (and its bytes at the
// origin). An item of one small file goes back in a batch, a folder alone.
TEST_F(HideOperation, AnUnhideWhoseOriginCannotBeFlushedLeavesTheItemHiddenWithItsVaultCopy)
{
    struct Case
    {
        const char *name;
        bool folder;
    };
    for (const Case &c : { Case { "a file, in a batch", false }, Case { "a folder, alone", true } }) {
        SCOPED_TRACE(c.name);
        const QString origin
            = makeFolderOrSmallFile(c.folder ? QStringLiteral("Tree") : QStringLiteral("note.bin"), c.folder);
        const QStringList before = describe(origin);
        auto item = addItem(origin);
        ASSERT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
        ASSERT_TRUE(waitForEraser());
        const QString copy = m_vault->hiddenResourceURLForItem(item).toLocalFile();
        const int objects = filesBelow(QFileInfo(copy).absolutePath());
        const QByteArray originFolder = native(QFileInfo(origin).absolutePath());
        QList<bool> markedAtFlush;
        platform::setDurableStepObserver([&](const QByteArray &path) {
            if (path != originFolder)
                return 0;
            markedAtFlush << item->isMovedBack();
            return EIO;
        });
        const auto results = runRequest({ item }, false);
        platform::setDurableStepObserver(nullptr);

        EXPECT_EQ(results, QList { NVHideOperationResultStateFailed });
        EXPECT_EQ(markedAtFlush, QList { false }) << "the origin's folder is flushed once, before any mark";
        EXPECT_TRUE(item->isHidden());
        EXPECT_FALSE(item->isMovedBack());
        EXPECT_EQ(filesBelow(QFileInfo(copy).absolutePath()), objects) << "the vault copy is whole";
        EXPECT_EQ(describe(origin), before);
        datapath::removeTree(native(origin));
        ASSERT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
        EXPECT_EQ(describe(origin), before);
        ASSERT_TRUE(waitForEraser());
        ASSERT_TRUE(removalsFinish());
    }
}

// A vault copy put aside leaves the data folder on the disk only once that folder is flushed; until then a power
// cut may keep it there too, so its removal starts only after that flush (a partial copy left in the data folder
// would be taken for a lost hidden item). Where that flush fails, the copy stays whole in the removal folder and a
// later load removes it. An item of one small file goes in a batch, a folder alone.
TEST_F(HideOperation, AVaultCopyPutAsideIsRemovedOnlyOnceTheDataFolderItLeftIsFlushed)
{
    struct Case
    {
        const char *name;
        bool folder;
        int flushError;
    };
    const Case cases[] = {
        { "a folder, alone", true, 0 },
        { "a file, in a batch", false, 0 },
        { "a folder whose data folder cannot be flushed", true, EIO },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString origin = makeFolderOrSmallFile(QStringLiteral("item%1").arg(n++), c.folder);
        const QStringList before = describe(origin);
        auto item = addItem(origin);
        ASSERT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
        ASSERT_TRUE(waitForEraser());
        const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
        const int objects = filesBelow(dataFolder());
        const QByteArray data = native(dataFolder());
        // At each flush of the data folder: what is left in it, and how much of the copy is in the removal folder.
        QList<QPair<QStringList, int>> atFlush;
        platform::setDurableStepObserver([&](const QByteArray &path) {
            if (path != data)
                return 0;
            atFlush << qMakePair(vaultContents(), filesBelow(removal));
            return c.flushError;
        });
        const auto results = runRequest({ item }, false);
        platform::setDurableStepObserver(nullptr);
        ASSERT_TRUE(removalsFinish());

        EXPECT_EQ(results, QList { NVHideOperationResultStateDone });
        EXPECT_FALSE(item->isHidden());
        EXPECT_EQ(describe(origin), before);
        const QList<QPair<QStringList, int>> expected { qMakePair(QStringList(), objects) };
        EXPECT_EQ(atFlush, expected) << "flushed once, after the copy left it and before any of it was removed";
        EXPECT_EQ(filesBelow(removal), c.flushError ? objects : 0);
        NVVaultCopyRemover::sharedInstance().removeLeftovers(m_vault->vaultPath());
        ASSERT_TRUE(removalsFinish());
        EXPECT_FALSE(QFileInfo::exists(removal));
        datapath::removeTree(native(origin));
    }
}

// Removing the copies unhides put aside waits while an unhide runs, and starts once it has ended.
TEST_F(HideOperation, RemovalsOfPutAsideCopiesWaitWhileAnUnhideRuns)
{
    const QString root = makeTree(QStringLiteral("Project"), 40, 5000);
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    ASSERT_TRUE(waitForEraser());
    const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
    std::optional<bool> idleWhileRunning;
    qsizetype asideWhileRunning = 0;
    // Half-way through the unhide, an earlier copy is put aside and queued for removal.
    SteppingDelegate stepper(50, [&](NVHideOperation *) {
        const QString earlier = dataFolder() + QStringLiteral("/Earlier");
        ASSERT_TRUE(QDir().mkpath(earlier + QStringLiteral("/inner")));
        datapath::writeBytes(native(earlier + QStringLiteral("/inner/object")), QByteArray(4096, 'x'));
        ASSERT_EQ(NVVaultCopyRemover::sharedInstance().moveAsideForRemoval(m_vault->vaultPath(), earlier), 0);
        idleWhileRunning
            = NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::milliseconds(400)));
        asideWhileRunning = entriesOf(removal).size();
    });
    auto operation = operationFor(item, NVHideOperation::Unhide);
    operation->setProgressDelegate(&stepper);
    EXPECT_EQ(runOperation(operation), NVHideOperationResultStateDone);
    ASSERT_TRUE(stepper.stepped());
    EXPECT_EQ(idleWhileRunning, std::optional<bool>(false)) << "the removal waited for the unhide";
    EXPECT_EQ(asideWhileRunning, 1);
    ASSERT_TRUE(removalsFinish());
    EXPECT_FALSE(QFileInfo::exists(removal)) << "both copies went once the unhide had ended";
    EXPECT_EQ(describe(root), before);
}

TEST_F(HideOperation, AVaultCopyThatCannotBeMovedAsideIsRemovedInPlaceAndNothingOutsideIsTouched)
{
    // What stands where the removal folder goes: nothing is moved into it or through it.
    const QString outside = m_area + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    enum class Planted { File, LinkOut };
    const struct
    {
        const char *name;
        Planted planted;
    } cases[] = { { "a file", Planted::File }, { "a link to a folder outside the bundle", Planted::LinkOut } };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeTree(QStringLiteral("Item%1").arg(++n));
        const QStringList before = describe(root);
        auto item = addItem(root);
        hideFully(item);
        const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
        if (c.planted == Planted::File)
            datapath::writeBytes(native(removal), "kept", 0600);
        else
            ASSERT_TRUE(QFile::link(outside, removal));

        EXPECT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
        EXPECT_EQ(describe(root), before);
        EXPECT_EQ(vaultContents(), QStringList()) << "removed in place";
        EXPECT_EQ(entriesOf(outside), QStringList());
        if (c.planted == Planted::File) {
            QFile kept(removal);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), QByteArray("kept"));
        } else {
            EXPECT_TRUE(QFileInfo(removal).isSymLink());
        }
        ASSERT_TRUE(removalsFinish());
        ASSERT_TRUE(QFile::remove(removal));
    }
}

TEST_F(HideOperation, AHideRightAfterAnUnhideKeepsItsNewCopyWhileTheOldOneIsRemoved)
{
    const QString root = makeTree(QStringLiteral("Again"));
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    {
        const HeldRemovals held;
        ASSERT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
        item->setIsHidden(false);
        hideFully(item);
        EXPECT_FALSE(QFileInfo::exists(root));
        EXPECT_EQ(entriesOf(NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath())).size(), 1)
            << "the old copy still waits for its removal";
    }
    ASSERT_TRUE(removalsFinish());
    ASSERT_TRUE(waitForEraser());
    ASSERT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
    EXPECT_EQ(describe(root), before);
    ASSERT_TRUE(removalsFinish());
    EXPECT_EQ(vaultContents(), QStringList());
}

TEST_F(HideOperation, AVaultThatUnloadsStopsItsRemovalsAndItsNextLoadFinishesThem)
{
    const QString root = makeTree(QStringLiteral("Stopped"));
    auto item = addItem(root);
    hideFully(item);
    const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
    int aside = 0;
    {
        const HeldRemovals held;
        ASSERT_EQ(runOperation(operationFor(item, NVHideOperation::Unhide)), NVHideOperationResultStateDone);
        item->setIsHidden(false);
        aside = filesBelow(removal);
        m_vault->unload();
    }
    ASSERT_TRUE(removalsFinish());
    ASSERT_GT(aside, 0);
    EXPECT_EQ(filesBelow(removal), aside) << "nothing removed in the bundle of a closed vault";

    item = reloadItem(item);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isHidden());
    EXPECT_FALSE(m_vault->healthCheck()) << "the removal folder is no damage";
    ASSERT_TRUE(removalsFinish());
    EXPECT_FALSE(QFileInfo::exists(removal));
}
