/*
 * Runs whole migrations from the offer to the results alert, with earlier data files on disk, a
 * scripted window and the vault of the base fixture. A test writes records and the items they
 * name, then migrate() accepts the offer and waits for the results. What happened is read from
 * three places: the files on disk, the items in the vault and the records left in the data file. A
 * migrated record leaves the data file, which is removed once none is left, while a failed one
 * stays with the path where its item lies. Volumes come from a written mount table, so a stick can
 * be known without being mounted.
 */
#include "EarlierProductData.h"
#include "FakeMigrationWindow.h"
#include "HidingTestSupport.h"
#include "hiding/migration/BaseNivelloLogic.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "platform/system/VolumeService.h"

#include <sys/stat.h>

namespace {

using namespace hidingtest;

using earlierdata::Record;

// The start-up volume at "/" and a stick under /media that is not mounted in reality.
const char kMountTable[] = "27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                           "40 27 8:17 / /media/user/Stick rw,nosuid shared:40 - ext4 /dev/sdz1 rw\n";

// Gives an empty array for a file that cannot be opened as well as for an empty one. Where absence
// itself matters, the tests ask existsAtPath().
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Uses lstat() so that a link counts as itself: one whose target is gone still exists here,
// whereas QFileInfo::exists() would follow it.
bool existsAtPath(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// Joins the assistant to the test's surroundings: the window records what is shown and plays the
// user's answers, and the volume service reads the written mount table.
class NVMigrationAssistantRun : public HidingFixture
{
protected:
    void SetUp() override
    {
        HidingFixture::SetUp();
        // A skip or fatal failure inside the base SetUp() returns only from that function, so it
        // has to be asked for here before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!pythonplist::available())
            GTEST_SKIP() << "python3 is not available";
        const QString base = testsupport::testHome();
        // Written before the volume service is made, which is given the path of this table.
        ASSERT_TRUE(writeAll(base + "/mountinfo", kMountTable));
        m_volumes = std::make_unique<platform::VolumeService>(
            platform::VolumeSources { base + "/mountinfo", base + "/disk", "/home/user" });
        m_assistant.setVolumeService(m_volumes.get());
        // The URL and the flag are ignored, so items from any volume land in the one vault that
        // the tests inspect.
        m_assistant.setVaultLookup([this](const QUrl &, bool) { return m_vault; });
    }

    void TearDown() override
    {
        // Erasing has to be over before the base fixture takes down its surroundings.
        EXPECT_TRUE(waitForEraser());
        HidingFixture::TearDown();
    }

    // The earlier "Nivello" asked for a password.
    static void requireNivelloPassword(const QString &password)
    {
        // ASSERT_TRUE needs a function returning void, and on failure it leaves this helper only:
        // the test that called it runs on.
        ASSERT_TRUE(earlierdata::requirePassword("Nivello", password));
    }

    static QString dataFile(const QString &app) { return NVMigrationAssistant::pathForDataFileForApp(app); }

    static void writeDataFile(const QString &app, const QList<Record> &records)
    {
        ASSERT_TRUE(earlierdata::writeDataFile(app, records));
    }

    // "path state" per record of the data file as it is now.
    QStringList recordsLeft(const QString &app) const
    {
        // An unreadable file gives a marker line, so it cannot pass for a readable file whose list
        // is empty.
        const auto records = m_assistant.readFilesInfoFileAtPath(dataFile(app));
        if (!records)
            return { "(unreadable)" };
        QStringList lines;
        for (const auto &record : *records)
            lines << QStringLiteral("%1 %2").arg(record->path()).arg(record->state());
        return lines;
    }

    // A file hidden the earlier way: under its reversed name in ".SYS_INDEX" beside where it was.
    static Record hideTheEarlierWay(const QString &original, const QByteArray &contents = "contents")
    {
        const Record record = earlierdata::hideTheEarlierWay(original, contents);
        // An empty path means that the item could not be set up. The helper returns a value, which
        // rules out an ASSERT here.
        EXPECT_FALSE(record.path.isEmpty());
        return record;
    }

    // Offers, starts, and waits for the results alert; answers it.
    QString migrate()
    {
        // Counted before the offer, because the window keeps the calls of earlier runs. In a
        // second run the count starts at 1, and the wait ends when it reaches 2, not on the old
        // alert.
        const qsizetype before = m_window.callsStartingWith("results: ").size();
        m_assistant.migrateFromNivello1IfNeeded();
        m_window.pressMigrate();
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return m_window.callsStartingWith("results: ").size() > before; }, std::chrono::seconds(120)));
        const QStringList results = m_window.callsStartingWith("results: ");
        // After a timeout the text is empty, so the caller's comparison fails as well. The alert
        // is still open on return: a caller that starts another run presses OK first.
        return results.size() > before ? results.last() : QString();
    }

    // Looks through the whole list instead of stopping at the first match, so an item registered
    // twice is reported. Gives null when nothing has this origin.
    std::shared_ptr<NVItem> itemAt(const QString &origin) const
    {
        std::shared_ptr<NVItem> found;
        for (const auto &item : m_vault->items()) {
            if (item->originPath() == origin) {
                EXPECT_FALSE(found) << "listed twice: " << origin.toStdString();
                found = item;
            }
        }
        return found;
    }

    // The assistant holds a bare pointer to this service. Members are destroyed in reverse order,
    // so the service has to be declared before the assistant in order to outlive it.
    std::unique_ptr<platform::VolumeService> m_volumes;
    FakeMigrationWindow m_window;
    NVMigrationAssistant m_assistant;
};

// The argument is the product name as nivello1Name() gives it, for example "Tessaloq and Nivello"
// when both have data.
const QString kFinished = "results: Migration finished | The items hidden by %1 are now hidden in your vault.";
const QString kWithErrors = "results: Migration finished with errors | Some items hidden by %1 could not be brought "
                            "over. They stay listed, so you can try again later.";

} // namespace

TEST_F(NVMigrationAssistantRun, OfferIsShownOnlyForEarlierDataAndOnceAtATime)
{
    m_assistant.migrateFromNivello1IfNeeded();
    EXPECT_TRUE(m_window.calls().isEmpty());
    EXPECT_FALSE(m_assistant.hasMigrationAlert());

    writeDataFile("Tessaloq", {});
    m_assistant.migrateFromNivello1IfNeeded();
    // The second call meets an open offer and brings it to the front instead of making another:
    // the two calls leave one "offer" and two "front" entries.
    m_assistant.migrateFromNivello1IfNeeded();
    EXPECT_EQ(m_window.calls(),
        QStringList({ "offer: Bring over the items hidden by Tessaloq? | Items hidden by Tessaloq are still on this "
                      "computer. Nivello can put each one back in its place and hide it again in your vault.",
            "front", "front" }));
    // Declining forgets nothing: the data file stays, so the offer can be made again.
    m_window.pressCancel();
    EXPECT_FALSE(m_assistant.hasMigrationAlert());
    EXPECT_TRUE(existsAtPath(dataFile("Tessaloq")));

    // Without a window of the shell the offer is dismissed at once: nothing is left waiting.
    NVMigrationWindows::uninstall();
    m_assistant.migrateFromNivello1IfNeeded();
    EXPECT_FALSE(m_assistant.hasMigrationAlert());
}

TEST_F(NVMigrationAssistantRun, CleanMigrationHidesEveryItemInTheVaultAndRemovesTheDataFile)
{
    const QString photos = makeTree("Photos");
    // Taken while the tree is still visible, to be compared with what comes out of the vault at
    // the end.
    const QStringList photosBefore = describe(photos);
    ASSERT_TRUE(QDir().mkpath(m_area + "/.SYS_INDEX"));
    // Hides a whole folder the earlier way by hand: "Photos" becomes "sotohP" in the hiding folder
    // beside it.
    ASSERT_TRUE(QDir().rename(photos, m_area + "/.SYS_INDEX/sotohP"));
    const Record note = hideTheEarlierWay(m_area + "/Docs/note.txt", "a note");
    const QString plain = m_area + "/Docs/plain.txt";
    const QString listed = m_area + "/Docs/listed.txt";
    ASSERT_TRUE(writeAll(plain, "visible"));
    ASSERT_TRUE(writeAll(listed, "already in the vault"));
    ASSERT_TRUE(addItem(listed));
    // The four records cover a hidden folder, a hidden file (both state 1), a visible file and a
    // visible file that the vault already lists (both state 0). The first two end up hidden in the
    // vault, the other two listed and visible.
    writeDataFile("Nivello",
        { { m_area + "/.SYS_INDEX/sotohP", photos, 1, false }, note, { plain, plain, 0, true },
            { listed, listed, 0, true } });

    EXPECT_EQ(migrate(), kFinished.arg("Nivello"));
    EXPECT_FALSE(existsAtPath(dataFile("Nivello")));
    EXPECT_EQ(m_window.callsStartingWith("progress").size(), 1);

    const auto photosItem = itemAt(photos);
    const auto noteItem = itemAt(note.originalPath);
    ASSERT_TRUE(photosItem && noteItem);
    EXPECT_TRUE(photosItem->isHidden());
    EXPECT_TRUE(noteItem->isHidden());
    EXPECT_FALSE(existsAtPath(photos));
    EXPECT_FALSE(existsAtPath(note.path));
    EXPECT_FALSE(existsAtPath(note.originalPath));
    ASSERT_TRUE(itemAt(plain));
    EXPECT_FALSE(itemAt(plain)->isHidden());
    EXPECT_TRUE(itemAt(listed)); // and only once

    // What the vault holds is the items themselves.
    EXPECT_EQ(runRequest({ photosItem, noteItem }, false),
        QList<NVHideOperationResultState>(2, NVHideOperationResultStateDone));
    EXPECT_EQ(describe(photos), photosBefore);
    EXPECT_EQ(readAll(note.originalPath), "a note");

    m_window.pressOK();
    EXPECT_FALSE(m_assistant.hasMigrationAlert());
}

TEST_F(NVMigrationAssistantRun, WrongPasswordIsAskedAgainAndCancelSkipsOnlyThatProduct)
{
    requireNivelloPassword("right");
    const Record hidden = hideTheEarlierWay(m_area + "/A/secret.txt");
    writeDataFile("Nivello", { hidden });
    const QByteArray nivelloData = readAll(dataFile("Nivello"));
    const QString plain = m_area + "/B/plain.txt";
    ASSERT_TRUE(writeAll(plain, "visible"));
    writeDataFile("Tessaloq", { { plain, plain, 0, true } });
    // The sheet is answered twice: a wrong password, which makes it come up again, and then no
    // value, which stands for Cancel.
    m_window.passwords = { QString("wrong"), std::nullopt };

    // A product skipped at its password is not an error, so the plain text appears, with both
    // names in it. Cancelling the whole run ends with the error text instead.
    EXPECT_EQ(migrate(), kFinished.arg("Tessaloq and Nivello"));
    EXPECT_EQ(m_window.callsStartingWith("password: "),
        QStringList(2, "password: Please enter Nivello password to continue."));
    EXPECT_FALSE(m_assistant.isNivello1PassOK());
    // The skipped product's file is compared byte for byte: it is not even rewritten with the same
    // records.
    EXPECT_EQ(readAll(dataFile("Nivello")), nivelloData);
    EXPECT_EQ(readAll(hidden.path), "contents");
    EXPECT_FALSE(itemAt(hidden.originalPath));
    EXPECT_FALSE(existsAtPath(dataFile("Tessaloq")));
    EXPECT_TRUE(itemAt(plain));
}

// A data file that cannot be read lists nothing, but is never taken for one whose records were all migrated.
TEST_F(NVMigrationAssistantRun, AnUnreadableDataFileStaysAndIsReported)
{
    // The link case needs a target that reads well as an empty list. If the link were followed,
    // the run would end without errors, so the error text shows that the link itself is refused.
    const QString elsewhere = m_area + "/valid.FilesInfo";
    writeDataFile("Nivello", {});
    ASSERT_TRUE(QFile::rename(dataFile("Nivello"), elsewhere));
    const struct
    {
        const char *name;
        std::function<void(const QString &)> make;
    } cases[] = {
        { "not an archive", [](const QString &path) { ASSERT_TRUE(writeAll(path, "FilesInfo")); } },
        { "a link", [&](const QString &path) { ASSERT_TRUE(QFile::link(elsewhere, path)); } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dataFile("Nivello");
        c.make(path);
        // Taken before the run, so that the check below notices a link replaced by a regular file.
        const QFileInfo before(path);
        EXPECT_EQ(migrate(), kWithErrors.arg("Nivello"));
        m_window.pressOK();
        EXPECT_TRUE(existsAtPath(path));
        EXPECT_EQ(QFileInfo(path).isSymLink(), before.isSymLink());
        EXPECT_TRUE(m_shell.calls().contains(
            "error: The list of items hidden by Nivello could not be read (" + path + "). It was left in place."))
            << m_shell.calls().join('\n').toStdString();
        // Frees the path for the next row, since QFile::link() does not replace an existing file.
        // On a link this removes the link and not its target, as the last check confirms.
        QFile::remove(path);
    }
    EXPECT_TRUE(existsAtPath(elsewhere));
}

// Nothing at a record's path: gone for good on the start-up volume (migrated), maybe not mounted on another one
// (failed). With no item to hide the run still ends.
TEST_F(NVMigrationAssistantRun, MissingItemsCountByTheirVolumeAndFailedRecordsStayListed)
{
    const QString onStick = "/media/user/Stick/Docs/.SYS_INDEX/eton.txt";
    // The test needs this path to be absent on the real machine as well; the volume is known only
    // from the mount table.
    ASSERT_FALSE(existsAtPath(onStick));
    const QString plain = m_area + "/C/plain.txt";
    ASSERT_TRUE(writeAll(plain, "visible"));
    // By the mount table the first path belongs to "/", so its missing item counts as migrated and
    // the record goes. The second lies on the stick, so its record stays. The third is there and
    // gets listed.
    writeDataFile("Nivello",
        { { m_area + "/Gone/.SYS_INDEX/enog.txt", m_area + "/Gone/gone.txt", 1, true },
            { onStick, "/media/user/Stick/Docs/note.txt", 1, true }, { plain, plain, 0, true } });

    EXPECT_EQ(migrate(), kWithErrors.arg("Nivello"));
    EXPECT_EQ(recordsLeft("Nivello"), QStringList({ onStick + " 1" }));
    EXPECT_TRUE(itemAt(plain));
    EXPECT_FALSE(itemAt(m_area + "/Gone/gone.txt"));
}

// A hide that fails and a move out of ".SYS_INDEX" that is refused both go back into the data file, each record
// with the path where its item lies; the refused item is neither registered nor hidden.
TEST_F(NVMigrationAssistantRun, FailedHidesAndRefusedMovesAreWrittenBackWhereTheirItemsLie)
{
    const Record good = hideTheEarlierWay(m_area + "/D/good.txt", "good");
    // A named pipe can be moved out of the hiding folder like a file, but hiding it in the vault
    // fails. This gives a record that fails after its item has already moved.
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_area + "/D/.SYS_INDEX/epip").constData(), 0600), 0);
    const Record pipe { .path = m_area + "/D/.SYS_INDEX/epip", .originalPath = m_area + "/D/pipe" };
    const Record taken = hideTheEarlierWay(m_area + "/E/note.txt", "hidden");
    // The place to go back to is occupied, so this item has to stay in the hiding folder.
    ASSERT_TRUE(writeAll(taken.originalPath, "someone else's"));
    ASSERT_TRUE(writeAll(m_area + "/elsewhere/eton.txt", "outside"));
    ASSERT_TRUE(QDir().mkpath(m_area + "/F"));
    ASSERT_TRUE(QFile::link(m_area + "/elsewhere", m_area + "/F/.SYS_INDEX"));
    const Record linked { .path = m_area + "/F/.SYS_INDEX/eton.txt", .originalPath = m_area + "/F/note.txt" };
    writeDataFile("Nivello", { good, pipe, taken, linked });

    EXPECT_EQ(migrate(), kWithErrors.arg("Nivello"));
    // The pipe is listed under its original path, because it was moved there before its hide
    // failed. The two refused items keep their hidden paths, and the record of the good one is
    // gone.
    EXPECT_EQ(recordsLeft("Nivello"), QStringList({ pipe.originalPath + " 1", taken.path + " 1", linked.path + " 1" }));

    ASSERT_TRUE(itemAt(good.originalPath));
    EXPECT_TRUE(itemAt(good.originalPath)->isHidden());
    ASSERT_TRUE(itemAt(pipe.originalPath));
    EXPECT_FALSE(itemAt(pipe.originalPath)->isHidden());
    EXPECT_TRUE(existsAtPath(pipe.originalPath));
    // The good item and the pipe: an item is registered once it is back in its place, whether or
    // not the hide then succeeds.
    EXPECT_EQ(m_vault->items().size(), 2);
    EXPECT_EQ(readAll(taken.path), "hidden");
    EXPECT_EQ(readAll(taken.originalPath), "someone else's");
    EXPECT_EQ(readAll(m_area + "/elsewhere/eton.txt"), "outside");
    EXPECT_FALSE(existsAtPath(m_area + "/elsewhere/note.txt"));
}

TEST_F(NVMigrationAssistantRun, AnEmptyListIsRemovedAndReportedAsNoFiles)
{
    writeDataFile("Tessaloq", {});
    EXPECT_EQ(migrate(), "results: Migration finished | Tessaloq had no hidden items left to bring over.");
    EXPECT_FALSE(existsAtPath(dataFile("Tessaloq")));
}

// Cancelled while the password sheet is open: the product's records are not taken up and the next product is
// not looked at.
TEST_F(NVMigrationAssistantRun, CancelLeavesTheRecordsNotReachedUntouched)
{
    requireNivelloPassword("right");
    const Record hidden = hideTheEarlierWay(m_area + "/A/secret.txt");
    writeDataFile("Nivello", { hidden });
    const QString plain = m_area + "/B/plain.txt";
    ASSERT_TRUE(writeAll(plain, "visible"));
    writeDataFile("Tessaloq", { { plain, plain, 0, true } });
    const QByteArray nivelloData = readAll(dataFile("Nivello"));
    const QByteArray tessaloqData = readAll(dataFile("Tessaloq"));
    // Cancel arrives while the sheet is open, and the right password is still given afterwards.
    // The password is accepted, yet the run stops before it touches a record.
    m_window.whilePasswordSheetIsShown = [&] { m_window.pressCancel(); };
    m_window.passwords = { QString("right") };

    // Records were left unreached, so the run does not report a clean finish, although no single
    // item failed.
    EXPECT_EQ(migrate(), kWithErrors.arg("Tessaloq and Nivello"));
    EXPECT_TRUE(m_assistant.isNivello1PassOK());
    EXPECT_EQ(readAll(dataFile("Nivello")), nivelloData);
    EXPECT_EQ(readAll(dataFile("Tessaloq")), tessaloqData);
    EXPECT_EQ(readAll(hidden.path), "contents");
    EXPECT_TRUE(m_vault->items().isEmpty());
}
