#pragma once

// A loaded vault whose temporary locations lie in the private per-user temporary root and are cleaned through
// the secure eraser, as the vault manager sets them up; real trees to hide; waits that serve the main loop.
#include "../vault/DataPathTestSupport.h"
#include "FakeShellServices.h"
#include "TemporaryLocations.h"
#include "hiding/operations/NVErrorsHandler.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideOperation.h"
#include "platform/system/AppFolders.h"
#include "vault/eraser/NVSecureEraser.h"

#include <QDir>
#include <QUuid>

#include <sys/stat.h>

namespace hidingtest {

using datapath::native;

// Entries left in the temporary root (the eraser's separator aside).
inline QStringList temporaryLeftovers(const QString &root = platform::AppFolders::temporaryRoot())
{
    // An unhide batch removes its items' emptied holding folders after their request has completed.
    (void)NVHideManager::sharedInstance().processingQueue()->waitUntilAllOperationsAreFinished(
        QDeadlineTimer(std::chrono::seconds(60)));
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A new folder on a file system other than `area`'s (under /dev/shm), or none when there is no such file system here.
inline QString folderOnAnotherFileSystem(const QString &area)
{
    struct stat shm
    {
    };
    struct stat home
    {
    };
    if (::stat("/dev/shm", &shm) != 0 || ::stat(native(area).constData(), &home) != 0 || shm.st_dev == home.st_dev)
        return QString();
    return QStringLiteral("/dev/shm/nivello-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline bool waitForEraser()
{
    return testsupport::waitFor(
        [] { return !NVSecureEraser::sharedInstance().removeInProgress(); }, std::chrono::seconds(60));
}

// Runs one operation on a queue of its own and waits (serving the main loop) until it has finished.
inline NVHideOperationResultState runOperation(const std::shared_ptr<NVHideOperation> &operation)
{
    auto queue = platform::OperationQueue::create(QStringLiteral("test"), 1);
    queue->addOperation(operation);
    EXPECT_TRUE(testsupport::waitFor([&] { return operation->isFinished(); }, std::chrono::seconds(120)));
    return operation->resultState();
}

// Accepts every item and counts what it hears.
class AcceptingDelegate : public NVHideManagerDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *, const std::shared_ptr<NVItem> &item, bool *cancel) override
    {
        std::lock_guard lock(mutex);
        asked << item;
        if (stopAt >= 0 && asked.size() == stopAt) {
            *cancel = true;
            return false;
        }
        return true;
    }
    bool hideManagerAllowItemUnhide(NVHideManager *, const std::shared_ptr<NVItem> &) override { return true; }
    void hideManagerDidStartHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { ++started; }
    void hideManagerDidRefusedHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { ++refused; }
    void hideManagerDidFailHideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { ++failed; }
    void hideManagerDidFinishUnhideItem(NVHideManager *, const std::shared_ptr<NVItem> &) override { ++unhidden; }

    int askedCount()
    {
        std::lock_guard lock(mutex);
        return int(asked.size());
    }

    std::mutex mutex;
    QList<std::shared_ptr<NVItem>> asked;
    int stopAt = -1; // refuse the n-th item asked about (1-based) with the cancel flag
    std::atomic<int> started { 0 }, refused { 0 }, failed { 0 }, unhidden { 0 };
};

// A real vault with temporary locations, a work area, the fake shell and an accepting delegate.
class HidingFixture : public datapath::DataPathFixture
{
protected:
    void SetUp() override
    {
        DataPathFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        installTemporaryLocations(*m_vault);
        NVHideManager::sharedInstance().setDelegate(m_delegate);
    }

    // A folder of a few files and a subfolder, with a link; answers its path.
    QString makeTree(const QString &name, int files = 4, qsizetype size = 300000)
    {
        const QString root = m_area + QLatin1Char('/') + name;
        for (int i = 0; i < files; ++i) {
            datapath::writeBytes(native(root + QStringLiteral("/f%1.bin").arg(i)),
                datapath::randomBytes(size + i * 1000, quint32(i + 1)), 0640);
        }
        datapath::writeBytes(native(root + QStringLiteral("/sub/deeper/note.txt")), "a note", 0600);
        datapath::makeLink("f0.bin", native(root + QStringLiteral("/link")));
        datapath::setTime(native(root + QStringLiteral("/sub/deeper/note.txt")), 1500000000, 123000000);
        return root;
    }

    // `count` files of `size` bytes spread over ten folders: more files than one batch of records.
    QString makeManyFiles(const QString &name, int count, qsizetype size)
    {
        const QString root = m_area + QLatin1Char('/') + name;
        for (int i = 0; i < count; ++i) {
            datapath::writeBytes(native(root + QStringLiteral("/d%1/f%2.bin").arg(i % 10).arg(i)),
                datapath::randomBytes(size, quint32(i + 1)), 0640);
        }
        return root;
    }

    std::shared_ptr<NVItem> addItem(const QString &path)
    {
        const QFileInfo info(path);
        quint64 size = 0;
        if (info.isDir()) {
            QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
            while (it.hasNext())
                size += quint64(QFileInfo(it.next()).size());
        } else {
            size = quint64(info.size());
        }
        return addStoredItem(*m_vault, path, nullptr, size, info.isDir());
    }

    QStringList describe(const QString &path)
    {
        const QFileInfo info(path);
        return datapath::describeTree(native(info.absolutePath()), native(info.fileName()));
    }

    // The entries of the vault's data folder.
    QStringList vaultContents() const
    {
        return QDir(dataFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Hides or unhides through the manager and waits for the request's completion.
    QList<NVHideOperationResultState> runRequest(const QList<std::shared_ptr<NVItem>> &items, bool hide)
    {
        std::mutex mutex;
        QList<NVHideOperationResultState> results;
        std::atomic<bool> done = false;
        auto perItem = [&](const std::shared_ptr<NVItem> &, NVHideOperationResultState state) {
            std::lock_guard lock(mutex);
            results << state;
        };
        if (hide)
            NVHideManager::sharedInstance().hideItems(items, perItem, [&] { done = true; });
        else
            NVHideManager::sharedInstance().unhideItems(items, perItem, [&] { done = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(120)));
        std::lock_guard lock(mutex);
        return results;
    }

    std::shared_ptr<AcceptingDelegate> m_delegate = std::make_shared<AcceptingDelegate>();
    FakeShellServices m_shell;
};

} // namespace hidingtest
