// The unhide request of an item loaded from the store, as after a restart: the folder it returns to needs a
// grant the user gives now (once per folder, kept across starts), a refused grant keeps it hidden, and a folder
// the file system itself refuses asks for no grant but offers another folder, so the user always has a way
// through.
#include "HidingTestSupport.h"
#include "hiding/NVDriveAccessController.h"
#include "platform/objectstore/ObjectContext.h"

#include <QFile>
#include <QScopeGuard>

#include <cstring>
#include <sys/mount.h>

namespace {

using namespace hidingtest;

class UnhideStoredItem : public HidingFixture
{
protected:
    // A file hidden in an earlier run: hidden now, then the vault opened again from disk, so that its item is
    // read from the store.
    std::shared_ptr<NVItem> hiddenInAnEarlierRun(const QString &folder, const QString &name)
    {
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        m_bytes = datapath::randomBytes(50000, 7);
        datapath::writeBytes(native(path), m_bytes);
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

TEST_F(UnhideStoredItem, TheFolderItReturnsToIsGrantedOnceOrTheItemStaysHidden)
{
    const struct
    {
        const char *name;
        int access; // the access question's answer: 0 this folder, -1 cancel
        bool panelConfirms;
        bool unhidden;
    } cases[] = {
        { "grant given", 0, true, true },
        { "question cancelled", -1, false, false },
        { "panel cancelled", 0, false, false },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NVDriveAccessController::resetSharedInstanceForTesting();
        QFile::remove(platform::AppFolders::libraryFolder() + QStringLiteral("/Preferences/marks.plist"));
        const QString folder = m_area + QStringLiteral("/origin%1").arg(++n);
        const QString path = folder + QStringLiteral("/letter.bin");
        const auto item = hiddenInAnEarlierRun(folder, QStringLiteral("letter.bin"));
        ASSERT_TRUE(item);
        m_shell.accessAnswers = { c.access };
        m_shell.folderAnswers = { c.panelConfirms ? std::optional(folder) : std::nullopt };
        const QStringList before = m_shell.calls();

        const auto results = runRequest({ item }, false);
        const QStringList asked = m_shell.calls().mid(before.size());
        ASSERT_GE(asked.size(), 1) << asked.join('|').toStdString();
        EXPECT_EQ(asked.first(), QStringLiteral("ask access: ") + folder);
        EXPECT_EQ(asked.filter(QStringLiteral("grant panel: ")).size(), c.access == 0 ? 1 : 0);
        EXPECT_EQ(item->isHidden(), !c.unhidden);
        EXPECT_EQ(QFile::exists(path), c.unhidden);
        if (c.unhidden) {
            EXPECT_EQ(results, QList { NVHideOperationResultStateDone });
            EXPECT_EQ(contents(path), m_bytes);
        } else {
            EXPECT_TRUE(results.isEmpty()) << "a refused item is not started";
        }
    }
}

TEST_F(UnhideStoredItem, AGrantedFolderIsNotAskedAgainAfterARestart)
{
    const QString folder = m_area + QStringLiteral("/granted");
    auto item = hiddenInAnEarlierRun(folder, QStringLiteral("one.bin"));
    ASSERT_TRUE(item);
    m_shell.accessAnswers = { 0 };
    m_shell.folderAnswers = { folder };
    ASSERT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    ASSERT_EQ(m_shell.calls().filter(QStringLiteral("grant panel: ")).size(), 1);

    // The next start: a new controller reads the stored grant at the unlock.
    NVDriveAccessController::resetSharedInstanceForTesting();
    NVDriveAccessController::sharedInstance().startAccess();
    item = hiddenInAnEarlierRun(folder, QStringLiteral("two.bin"));
    ASSERT_TRUE(item);
    const qsizetype afterHide = m_shell.calls().size();
    EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
    EXPECT_EQ(m_shell.calls().mid(afterHide), QStringList()) << "asked again for a granted folder";
    EXPECT_EQ(contents(folder + QStringLiteral("/two.bin")), m_bytes);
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
