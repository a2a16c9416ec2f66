/*
 * Runs the worker that adds files to a vault and removes items from it against a real vault, the
 * real hide manager and files on disk, while a fake shell records the questions and supplies the
 * answers. Adding returns its list of items at once; storing the records and hiding the files go
 * on in the background. The tests therefore check the returned list first, then wait on a
 * condition while serving the main loop before they look at the disk or the vault. A counting
 * delegate, shared between the fixture and the manager, shows how items were grouped into requests
 * and can hold an operation at its start.
 */
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "HidingTestSupport.h"
#include "foundation/RWFileSizer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/system/UserDefaults.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVTag.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>

#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace hidingtest;

namespace {

// Tells the hide requests apart: a request's filter asks about all its items in one main-thread job, so a
// marker posted at its first question runs right after its last.
class RequestCountingDelegate : public AcceptingDelegate
{
public:
    bool hideManagerAllowItemHide(NVHideManager *manager, const std::shared_ptr<NVItem> &item, bool *cancel) override
    {
        // The first question of a request finds the count at zero and posts the marker; later ones
        // only add to it. Ten questions in one job thus leave one entry of 10, and the marker's
        // reset to zero lets the next request post its own.
        if (current++ == 0) {
            platform::postToMainQueue([this] {
                requests << current;
                current = 0;
            });
        }
        return AcceptingDelegate::hideManagerAllowItemHide(manager, item, cancel);
    }
    // The base class counts the start before the callback runs. A callback that blocks would
    // otherwise keep the count at zero, and a test waiting for the start would never see it.
    void hideManagerDidStartHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) override
    {
        AcceptingDelegate::hideManagerDidStartHideItem(manager, item);
        if (onStart)
            onStart();
    }

    int current = 0; // main thread only
    // One entry per request, in the order they were asked. Entries are appended on the main thread
    // by the marker, so a test reads them there after its waits.
    QList<int> requests;
    // Set it before the request is made, since the operation's thread reads it without a lock.
    // When empty it is skipped.
    std::function<void()> onStart; // on the operation's thread
};

// Gives each test a worker tied to the fixture's vault, and a delegate that also counts requests.
class Intake : public HidingFixture
{
protected:
    void SetUp() override
    {
        // This must come before the base set-up, which hands the delegate to the manager. Set
        // afterwards, the manager would keep the plain accepting delegate and no requests would be
        // counted.
        m_delegate = m_counting;
        HidingFixture::SetUp();
        // A skip or fatal failure in the base set-up returns only from that function, so it has to
        // be checked again here before the vault is used.
        if (IsSkipped() || HasFatalFailure())
            return;
        m_worker = NVAddRemoveItemsWorker::create();
        // The chooser reads the member when it is called, so it answers with whatever vault the
        // fixture holds at that moment.
        m_worker->setVaultChooser([this](const QUrl &, const std::shared_ptr<NVVault> &, bool) { return m_vault; });
        m_worker->setPauseBeforeHiding(std::chrono::milliseconds(0));
    }

    QString file(const QString &relative, const QByteArray &contents = "contents")
    {
        // The parent folders are made first, so a relative path such as "measured/a.bin" also
        // creates its folder.
        const QString path = m_area + '/' + relative;
        QDir().mkpath(QFileInfo(path).path());
        fsfixtures::writeFile(path, contents);
        return path;
    }

    static QList<QUrl> urls(const QStringList &paths)
    {
        QList<QUrl> list;
        for (const QString &path : paths)
            list << QUrl::fromLocalFile(path);
        return list;
    }

    // Keeps the order of the items, so comparing with a list of paths checks the order as well as
    // the contents.
    static QStringList origins(const QList<std::shared_ptr<NVItem>> &items)
    {
        QStringList paths;
        for (const auto &item : items)
            paths << item->originPath();
        return paths;
    }

    // The background step has stored every record (adding without hiding).
    static bool waitUntilStored(const QList<std::shared_ptr<NVItem>> &items)
    {
        // An empty list counts as stored at once, so callers check the number of items separately
        // where it matters.
        return testsupport::waitFor([&] {
            return std::all_of(items.cbegin(), items.cend(), [](const auto &item) { return item->isSetted(); });
        });
    }

    // The same object as the base fixture's delegate, kept under its own type so that tests can
    // reach the request counts and the start callback.
    std::shared_ptr<RequestCountingDelegate> m_counting = std::make_shared<RequestCountingDelegate>();
    // Several tests let go of it right after a call, so the rest of the work must finish without
    // the fixture's reference.
    std::shared_ptr<NVAddRemoveItemsWorker> m_worker;
};

} // namespace

TEST_F(Intake, TwentyFiveDroppedFilesAreListedAtOnceAndHiddenInRequestsOfTenTenAndFive)
{
    QStringList dropped;
    // The number is padded to two digits, f00 to f24, and the sizes run from 100 to 124 bytes, so
    // no two files are alike.
    for (int i = 0; i < 25; ++i)
        dropped << file(QStringLiteral("drop/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), QByteArray(100 + i, 'x'));
    const auto tag = NVTag::tagWithName("Work");

    const auto items = m_worker->addFilesURLs(urls(dropped), nullptr, nullptr, tag, true);
    m_worker.reset(); // its background work holds it
    EXPECT_EQ(origins(items), dropped);
    for (const auto &item : items) {
        EXPECT_TRUE(m_vault->items().contains(item));
        EXPECT_EQ(item->externalTagBuffer(), "Work");
    }

    ASSERT_TRUE(testsupport::waitFor(
        [&] { return std::all_of(items.cbegin(), items.cend(), [](const auto &item) { return item->isHidden(); }); },
        std::chrono::seconds(120)));
    // The items may already be hidden while the manager is still finishing its last request, so
    // its idle state is awaited separately.
    EXPECT_TRUE(testsupport::waitFor([&] { return !NVHideManager::sharedInstance().isProcessing(); }));
    // Twenty-five items split as 10 + 10 + 5. The comparison fixes the order too, so the short
    // request has to be the last one.
    EXPECT_EQ(m_counting->requests, QList<int>({ 10, 10, 5 }));
    for (const QString &path : dropped)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(m_shell.calls().isEmpty());
}

TEST_F(Intake, AURLThatVanishedOrWasRefusedIsLeftOutAndTheRestGoOn)
{
    const QString kept = file("kept.txt");
    const QString link = m_area + "/link";
    ASSERT_TRUE(fsfixtures::makeLink(kept, link));
    // The two bad URLs come before the good one, so an intake that stopped at the first problem
    // would return an empty list.
    const auto items
        = m_worker->addFilesURLs(urls({ m_area + "/vanished.txt", link, kept }), nullptr, nullptr, nullptr, false);
    EXPECT_EQ(origins(items), QStringList { kept });
    EXPECT_EQ(m_shell.calls(), QStringList { "links: " + link }); // nothing about the vanished one
    EXPECT_TRUE(waitUntilStored(items));
}

// The size is what the sizer measures on disk; a folder of exactly 5 × 10^9 allocated bytes cannot be made in a
// test, so the measurement is replaced and the decision around it is what is tested.
TEST_F(Intake, OnlyAFolderLargerThanFiveBillionBytesIsHiddenAfterTheWarning)
{
    const QString folder = m_area + "/big";
    QDir().mkpath(folder);
    const QString plainFile = file("big.bin");
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString key = NVAddRemoveItemsWorker::DontShowHugeFolderHideAlertKey;

    // The limit itself, 5000000000, does not warn, and one byte more does, but only for a folder
    // and only while the warning is not suppressed. An empty answer means that no warning is
    // expected.
    const struct
    {
        QString path;
        quint64 size;
        bool suppressed;
        std::optional<bool> hideAnyway; // the answer, when the warning shows
        bool tick;
        bool added;
    } cases[] = {
        { folder, 5000000000ULL, false, std::nullopt, false, true },
        { plainFile, 5000000001ULL, false, std::nullopt, false, true },
        { folder, 5000000001ULL, true, std::nullopt, false, true },
        { folder, 5000000001ULL, false, false, false, false }, // Abort Hiding
        { folder, 5000000001ULL, false, true, false, true }, // Hide Anyway
        { folder, 5000000001ULL, false, true, true, true }, // Hide Anyway, never ask again
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " " + std::to_string(c.size));
        // Clears what the previous case left behind; a suppression set there would silence the
        // warning this case may expect.
        defaults.removeObjectForKey(key);
        if (c.suppressed)
            defaults.setBool(true, key);
        // The fake shell keeps its calls across the cases, so only those after this position
        // belong to the current one.
        const auto before = m_shell.calls().size();
        if (c.hideAnyway)
            m_shell.yesNoAnswers = { *c.hideAnyway };
        m_shell.tickSuppressionBox = c.tick;
        m_worker->setSizeFunction([&](const QUrl &) { return c.size; });

        const auto items = m_worker->addFilesURLs(urls({ c.path }), nullptr, nullptr, nullptr, false);
        EXPECT_EQ(m_shell.calls().mid(before), c.hideAnyway ? QStringList { "huge folder" } : QStringList());
        EXPECT_EQ(items.size(), c.added ? 1 : 0);
        // The setting is on afterwards if it was on before or the box was ticked. Answering the
        // warning without the tick must leave it off.
        EXPECT_EQ(defaults.boolForKey(key), c.suppressed || c.tick);
        if (!items.isEmpty()) {
            EXPECT_EQ(items[0]->size(), c.size);
            // The record is stored before the item is removed, so the background step is not still
            // working on it. Removing it lets the next case add the same folder to a vault that
            // does not list it.
            EXPECT_TRUE(waitUntilStored(items));
            m_vault->removeItemsInArraySilent(items);
        }
    }
}

TEST_F(Intake, TheSizeIsMeasuredOnDiskByDefault)
{
    const QString folder = m_area + "/measured";
    file("measured/a.bin", QByteArray(64 * 1024, 'a'));
    const auto items = m_worker->addFilesURLs(urls({ folder }), nullptr, nullptr, nullptr, false);
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0]->isFolder());
    // No size function is set in this test, so the worker's own measurement has to agree with the
    // sizer. The lower bound of 65536 bytes guards against both of them answering zero.
    EXPECT_EQ(items[0]->size(), RWFileSizer::itemSizeAtPath(folder));
    EXPECT_GE(items[0]->size(), quint64(64 * 1024));
    EXPECT_TRUE(waitUntilStored(items));
}

TEST_F(Intake, AGroupOfAnotherVaultIsIgnored)
{
    auto other = createLoadedVault("W.qvault");
    ASSERT_TRUE(other);
    const auto foreignGroup = other->addCategoryWithTitle("Elsewhere");
    const auto ownGroup = m_vault->addCategoryWithTitle("Here");
    ASSERT_TRUE(foreignGroup && ownGroup);

    // The foreign group is dropped but the file is not: the item still lands in the chosen vault,
    // only without a category. The second call shows that a group of the same vault is kept.
    const auto foreign = m_worker->addFilesURLs(urls({ file("a.txt") }), nullptr, foreignGroup, nullptr, false);
    const auto own = m_worker->addFilesURLs(urls({ file("b.txt") }), nullptr, ownGroup, nullptr, false);
    ASSERT_EQ(foreign.size(), 1);
    ASSERT_EQ(own.size(), 1);
    EXPECT_EQ(foreign[0]->category(), nullptr);
    EXPECT_EQ(foreign[0]->parentVault(), m_vault);
    EXPECT_EQ(own[0]->category(), ownGroup);
    // Both records are stored before the other vault is unloaded, so no background step is running
    // at that point.
    EXPECT_TRUE(waitUntilStored(foreign + own));
    other->unload();
}

TEST_F(Intake, RemovingUnhidesHiddenItemsThenForgetsEveryItemAndLeavesTheFiles)
{
    const QString hiddenPath = makeTree("hidden-tree");
    // Taken before hiding, so the comparison after the removal shows that the tree came back as it
    // was, and not merely that something exists at its path.
    const QStringList before = describe(hiddenPath);
    const QString visiblePath = file("visible.txt");
    const auto hidden = addItem(hiddenPath);
    const auto visible = addItem(visiblePath);
    ASSERT_EQ(runRequest({ hidden }, true), QList<NVHideOperationResultState> { NVHideOperationResultStateDone });
    ASSERT_TRUE(hidden->isHidden());

    // One call carries both kinds: the hidden item has to be unhidden before it may be forgotten,
    // while the visible one has nothing to restore.
    m_worker->removeItems({ hidden, visible });
    m_worker.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return m_vault->items().isEmpty(); }, std::chrono::seconds(120)));
    EXPECT_FALSE(hidden->isHidden());
    EXPECT_EQ(describe(hiddenPath), before);
    EXPECT_TRUE(QFileInfo::exists(visiblePath));
    // An empty data folder shows that the unhide left no stored contents behind.
    EXPECT_TRUE(vaultContents().isEmpty()) << vaultContents().join(' ').toStdString();

    // Forgotten on disk too.
    const auto reopened = reopen(m_vault);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->items().isEmpty());
    // The fixture goes on with the reopened vault in place of the one that was closed.
    m_vault = reopened;
}

TEST_F(Intake, AVisibleItemBeingHiddenWhenRemovedStaysListed)
{
    const auto item = addItem(file("busy.txt"));
    ASSERT_TRUE(item);
    // The operation holds at its start (on its own thread) until the removal has looked at the item.
    std::atomic<bool> release = false;
    // A failed assertion leaves the test early. Without this guard the operation's thread would
    // then spin in the callback for good.
    const auto releaseAtEnd = qScopeGuard([&] { release = true; });
    m_counting->onStart = [&] {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::atomic<bool> done = false;
    NVHideManager::sharedInstance().hideItems({ item }, nullptr, [&] { done = true; });
    // Once the start is counted, the operation is at or about to enter the hold, so the item is
    // still visible but its hiding is under way when the removal looks at it.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_counting->started.load() == 1; }, std::chrono::seconds(30)));

    m_worker->removeItems({ item });
    bool forgetStepRan = false;
    platform::postToMainQueue([&] { forgetStepRan = true; }); // queued behind the forget step
    EXPECT_TRUE(testsupport::waitFor([&] { return forgetStepRan; }));
    release = true;
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(120)));
    // Forgetting the item here would drop its record while the operation moves its contents into
    // the vault, leaving hidden data that no item leads to.
    EXPECT_TRUE(m_vault->items().contains(item));
    EXPECT_TRUE(item->isHidden());
}

TEST_F(Intake, AHiddenItemWhoseUnhideFailsStaysListedAndHidden)
{
    const QString path = file("taken.txt", "hidden contents");
    const auto item = addItem(path);
    ASSERT_TRUE(item);
    ASSERT_EQ(runRequest({ item }, true), QList<NVHideOperationResultState> { NVHideOperationResultStateDone });
    // Something new took its place, and the user does not let the unhide replace it.
    fsfixtures::writeFile(path, "newcomer");

    m_worker->removeItems({ item });
    m_worker.reset();
    // The recorded question shows that the unhide reached the occupied path. No answer was
    // prepared for it, so the newcomer is not replaced.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_shell.calls().contains("exists: " + path); }));
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return !NVHideManager::sharedInstance().isProcessing(); }, std::chrono::seconds(120)));
    std::atomic<bool> turned = false;
    // Two turns of the main queue are needed. A job already waiting may itself post a forget step;
    // the order is then that job, the outer marker, the forget step, the inner marker. A single
    // marker could run before the step, and the checks would pass too early.
    platform::postToMainQueue([&] { platform::postToMainQueue([&] { turned = true; }); });
    ASSERT_TRUE(testsupport::waitFor([&] { return turned.load(); }));
    EXPECT_TRUE(item->isHidden());
    EXPECT_TRUE(m_vault->items().contains(item));
    EXPECT_EQ(datapath::readBytes(native(path)), QByteArray("newcomer"));
}

// Linux names are bytes. Names that are not UTF-8, handed over with ordinary ones as a drop carries them (file
// URLs of the names' bytes), are listed, hidden and, after the vault was opened again from disk, restored under
// exactly those bytes. A name that reached the intake already decoded into replacement characters (its bytes
// lost on the way) finds no file: it is named in the not-permitted alert, never dropped in silence.
TEST_F(Intake, NamesThatAreNotUtf8AreHiddenAndRestoredByteForByte)
{
    const QByteArray area = native(m_area);
    // Four names are not valid UTF-8: a lone high byte, two bytes that UTF-8 never uses, an
    // encoded surrogate and a three-byte sequence cut after two. The other five are valid, one of
    // them with an accented letter, so both kinds travel in the same drop.
    const QList<QByteArray> names = { "caf\xe9.txt", "\xff\xfe raw", "bad\xed\xb3\xbf surrogate bytes",
        "cut \xe2\x82", "plain-1.txt", "plain 2.txt", "caf\xc3\xa9.txt", "plain-4", "plain-5" };
    QList<QUrl> dropped;
    QList<QByteArray> paths;
    QHash<QByteArray, QByteArray> contents;
    for (const QByteArray &name : names) {
        const QByteArray path = area + '/' + name;
        paths << path;
        contents.insert(path, "contents of " + name);
        datapath::writeBytes(path, contents.value(path));
        // The URL is built from percent-encoded bytes, so 0xE9 travels as %E9 and never passes
        // through a text decoding that would replace it. The slash is left unencoded to keep the
        // path's structure.
        dropped << QUrl::fromEncoded("file://" + path.toPercentEncoding("/"));
    }
    const QByteArray damagedBytes = area + "/lost \xfe.txt";
    datapath::writeBytes(damagedBytes, "never found");
    const QString damaged = QString::fromUtf8(damagedBytes); // "lost \uFFFD.txt", as Qt's own decoding gives it
    // Placed among the good URLs, so the nine around it must still be listed in their own order.
    dropped.insert(2, QUrl::fromLocalFile(damaged));

    const auto items = m_worker->addFilesURLs(dropped, nullptr, nullptr, nullptr, true);
    m_worker.reset();
    QList<QByteArray> listed;
    for (const auto &item : items) {
        listed << native(item->originPath());
        EXPECT_GT(item->size(), 0u) << "measured under its own bytes: " << item->originPath().toStdString();
    }
    // Ten URLs went in and nine come back; the comparison is made on bytes, so a name altered by
    // decoding would show.
    EXPECT_EQ(listed, paths);
    EXPECT_EQ(m_shell.calls(), QStringList { "not permitted: " + damaged });

    ASSERT_EQ(items.size(), names.size());
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return std::all_of(items.cbegin(), items.cend(), [](const auto &item) { return item->isHidden(); }); },
        std::chrono::seconds(120)));
    // The check asks the system with the raw bytes, so no conversion of the name can make a file
    // that is still there look gone.
    struct stat info = {};
    for (const QByteArray &path : std::as_const(paths))
        EXPECT_NE(::lstat(path.constData(), &info), 0) << "still in place: " << path.toStdString();
    EXPECT_EQ(datapath::readBytes(damagedBytes), "never found");

    // Opened again from disk, the stored origins still name those bytes; each item comes back under them.
    EXPECT_TRUE(testsupport::waitFor([&] { return !NVHideManager::sharedInstance().isProcessing(); }));
    m_vault->save();
    // The block itself does nothing; the call waits for its turn on the context before the vault
    // is opened again.
    m_vault->context()->performBlockAndWait([] {});
    m_vault = reopen(m_vault);
    ASSERT_TRUE(m_vault);
    // The reopened vault is a new object, and set-up gave temporary locations only to the first
    // one, so they are installed again before the unhide.
    installTemporaryLocations(*m_vault);
    QList<std::shared_ptr<NVItem>> stored;
    for (const auto &item : m_vault->items()) {
        EXPECT_TRUE(contents.contains(native(item->originPath()))) << item->originPath().toStdString();
        stored << item;
    }
    ASSERT_EQ(stored.size(), names.size());
    m_shell.accessAnswers = { 0 }; // should the folder's grant be asked, it is given
    m_shell.folderAnswers = { m_area };
    const auto results = runRequest(stored, false);
    EXPECT_EQ(results, QList<NVHideOperationResultState>(stored.size(), NVHideOperationResultStateDone));
    // Reads each file under its original bytes. As the contents include the name, two files
    // restored under each other's names would also be noticed.
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        EXPECT_EQ(datapath::readBytes(it.key()), it.value()) << it.key().toStdString();
}
