// The preferences store over a real defaults file in the test's private HOME, its notices, and the login
// item as a real XDG autostart entry (read back by GLib's own desktop-entry launcher where it is installed).
#include "TestSupport.h"

#include "hiding/NVPreferences.h"
#include "platform/observation/NotificationCenter.h"
#include "vault/eraser/NVFileRemoveOperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::UserDefaults;

namespace {

// Gives the same path for the whole test, so a second UserDefaults built over it reads exactly
// what the first one left on disk.
QString defaultsPath()
{
    return testsupport::testHome() + QStringLiteral("/prefs.conf");
}

// Encodes a path for the POSIX calls below. The returned array is a temporary that lives until the
// end of the full expression, so `constData()` may be passed straight into a call but must not be
// kept in a pointer.
QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates the parent folder if needed and replaces whatever the file held. The destructor of
// `file` flushes and closes it, so the text is readable once this returns. ASSERT_TRUE needs a
// void function and leaves only this helper: a caller carries on after a failed open.
void writeText(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Standard error's output while `body` runs.
QByteArray standardErrorOf(const std::function<void()> &body)
{
    const QString capture = testsupport::testHome() + QStringLiteral("/stderr.txt");
    // Redirection is done on descriptor 2 itself, so it catches text from Qt, from C stdio and
    // from direct writes alike. The duplicate kept here is what restores the real standard error
    // after `body`.
    const int saved = ::dup(2);
    const int fd = ::open(native(capture).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    body();
    ::dup2(saved, 2);
    ::close(saved);
    QFile file(capture);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(NVPreferences, aFreshAccountReadsTheRegisteredDefaultsAndReadingWritesNothing)
{
    UserDefaults defaults(defaultsPath());
    // Constructing NVPreferences is what registers the default values in the store it is given, so
    // it has to come before the lookups below even where `preferences` itself is not used.
    NVPreferences preferences(defaults);

    // One table serves booleans and numbers because both sides are compared through
    // `toLongLong()`, where true becomes 1 and false 0.
    const struct
    {
        const char *key;
        QVariant value;
    } registered[] = {
        { "ShowStatusBarItem", true },
        { "ShouldStartAtLogin", false },
        { "AutoRevealFromMainApp", false },
        { "AutoRevealFromMenuApp", false },
        { "AutoLockMode", 3 },
        { "ShowTagsGroup", true },
        { "AutohideMode", 0 },
        { "EraseMode", 0 },
        { "FilesSortingType", 1020 },
        { "NotesSortingType", 1027 },
        { "FilesSortingAscending", true },
        { "NotesSortingAscending", false },
        { "EnableSecureErase", true },
        { "ShowFileManagerActions", true },
    };
    for (const auto &entry : registered) {
        const QVariant value = defaults.objectForKey(entry.key);
        // Validity is checked separately because an absent value also converts to 0 and would pass
        // for the entries that expect false or 0.
        EXPECT_TRUE(value.isValid()) << entry.key;
        EXPECT_EQ(value.toLongLong(), entry.value.toLongLong()) << entry.key;
    }
    // These keys answer false because nothing is there, not because false was registered.
    // Registering one of them would break the first expectation while the second could still hold.
    for (const char *key : { "BackupToKeychain", "ShowCounterNearGroup", "DontShowSecureErasingAlert",
             "DontShowItemMayBeUsedAlert", "KeepAssistantAlertWasShown" }) {
        EXPECT_FALSE(defaults.objectForKey(key).isValid()) << key << " is not registered";
        EXPECT_FALSE(defaults.boolForKey(key)) << key;
    }

    // The getters answer the same, and none of this reaches the file.
    EXPECT_TRUE(preferences.isStatusBarIconEnabled());
    EXPECT_TRUE(preferences.isTagsGroupVisible());
    EXPECT_FALSE(preferences.shouldAutoRevealFromMainApp());
    EXPECT_FALSE(preferences.shouldAutoRevealFromMenuApp());
    // The interval follows from the mode: the registered mode 3 stands for 300 seconds.
    EXPECT_EQ(preferences.autoLockMode(), 3u);
    EXPECT_EQ(preferences.autoLockTimeInterval(), 300.0);
    EXPECT_EQ(preferences.autohideMode(), 0u);
    EXPECT_EQ(preferences.secureEraseMode(), 0u);
    EXPECT_TRUE(preferences.isSecureEraseEnabled());
    EXPECT_EQ(preferences.filesSortingType(), 1020u);
    EXPECT_EQ(preferences.notesSortingType(), 1027u);
    EXPECT_TRUE(preferences.filesSortingAscending());
    EXPECT_FALSE(preferences.notesSortingAscending());
    EXPECT_FALSE(preferences.isFinderServiceEnabled());
    EXPECT_FALSE(preferences.shouldBackupToKeychain());
    // Registered values belong to the store object they were registered in. This second store has
    // none, so a valid answer from it could only come from the file.
    UserDefaults reread(defaultsPath());
    for (const auto &entry : registered)
        EXPECT_FALSE(reread.objectForKey(entry.key).isValid()) << entry.key << " was written";
}

TEST(NVPreferences, theAutoLockModeGivesItsIntervalAndIsAnnouncedOnTheCallersThread)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    // The observer runs on the thread that calls the setter, so the two vectors are filled from
    // other threads than the one that checks them.
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<const void *> senders;
    auto observation = platform::NotificationCenter::defaultCenter().addObserverForName(
        QStringLiteral("AutoLockModeDidChange"), nullptr, [&](const platform::Notification &notification) {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            senders.push_back(notification.sender);
        });

    const struct
    {
        quint64 mode;
        // Modes 1 to 4 have intervals in seconds. A mode outside that range, here 0 and 5, gives
        // 2147483647, the largest signed 32-bit number, yet is still stored and read back
        // unchanged.
        double interval;
    } cases[] = { { 1, 30 }, { 2, 60 }, { 3, 300 }, { 4, 900 }, { 0, 2147483647.0 }, { 5, 2147483647.0 } };
    for (const auto &c : cases) {
        // A separate thread makes the setter's thread distinguishable from the test's. Joining at
        // once keeps the captured references valid and finishes the call before the values are
        // read.
        std::thread([&] { preferences.setAutoLockMode(c.mode); }).join();
        EXPECT_EQ(preferences.autoLockTimeInterval(), c.interval) << c.mode;
        EXPECT_EQ(preferences.autoLockMode(), c.mode);
        EXPECT_EQ(NVPreferences::timeIntervalFromMode(c.mode), c.interval);
    }
    // This lock is held to the end of the test. Calling `setAutoLockMode` further down on this
    // thread would run the observer, which locks the same mutex again.
    std::lock_guard lock(mutex);
    // Six settings must have given six notices, one each. It is an ASSERT because the loop indexes
    // both vectors by this count.
    ASSERT_EQ(threads.size(), std::size(cases));
    for (size_t i = 0; i < threads.size(); ++i) {
        // Thread ids can be reused once a thread has been joined, so the ids are compared with the
        // test's own thread and not with each other.
        EXPECT_NE(threads[i], std::this_thread::get_id()) << "posted on the setter's thread";
        EXPECT_EQ(senders[i], nullptr);
    }

    // A new store derives its interval from the stored mode.
    defaults.setInteger(2, kNVPrefsAutoLockMode);
    EXPECT_EQ(NVPreferences(defaults).autoLockTimeInterval(), 60.0);
}

TEST(NVPreferences, settersStoreUnderTheirKeysAndTheQuitAndEraseModesAreOnDiskAtOnce)
{
    {
        // The inner block ends the life of the first store, so the store opened after it can learn
        // these values only from the file. Every value set here differs from its registered
        // default; a setter that stored nothing could therefore not pass by accident.
        UserDefaults defaults(defaultsPath());
        NVPreferences preferences(defaults);
        preferences.setAutohideMode(2);
        preferences.setSecureEraseMode(1);
        preferences.setSecureEraseEnabled(false);
        preferences.setStatusBarIconEnabled(false);
        preferences.setTagsGroupVisible(false);
        preferences.setShouldAutoRevealFromMainApp(true);
        preferences.setShouldAutoRevealFromMenuApp(true);
        preferences.setFilesSortingType(1022);
        preferences.setNotesSortingType(1029);
        preferences.setFilesSortingAscending(false);
        preferences.setNotesSortingAscending(true);
    }
    UserDefaults reread(defaultsPath()); // no registered defaults: only what is on disk answers
    EXPECT_EQ(reread.integerForKey("AutohideMode"), 2);
    EXPECT_EQ(reread.integerForKey("EraseMode"), 1);
    const struct
    {
        const char *key;
        qint64 value;
    } stored[] = {
        { "EnableSecureErase", 0 },
        { "ShowStatusBarItem", 0 },
        { "ShowTagsGroup", 0 },
        { "AutoRevealFromMainApp", 1 },
        { "AutoRevealFromMenuApp", 1 },
        { "FilesSortingType", 1022 },
        { "NotesSortingType", 1029 },
        { "FilesSortingAscending", 0 },
        { "NotesSortingAscending", 1 },
    };
    for (const auto &entry : stored) {
        // A missing key would convert to 0 and look like a stored false, so presence is required
        // before the value is compared.
        ASSERT_TRUE(reread.objectForKey(entry.key).isValid()) << entry.key;
        EXPECT_EQ(reread.objectForKey(entry.key).toLongLong(), entry.value) << entry.key;
    }
}

TEST(NVPreferences, theSharedStoreIsTheSecureErasersSettings)
{
    // The eraser holds a pointer to this very object, so changes made through `preferences` show
    // up in its flags without being handed over again.
    NVPreferences &preferences = NVPreferences::sharedInstance();
    EXPECT_EQ(NVFileRemoveOperation::eraseSettings(), &preferences);
    // With the default mode 0 and erasing enabled the flags are 0x41. Mode 2 turns them into 0x21.
    EXPECT_EQ(NVFileRemoveOperation::removalFlags(NVFileRemoveOperation::eraseSettings()), 0x41u);
    preferences.setSecureEraseMode(2);
    EXPECT_EQ(NVFileRemoveOperation::removalFlags(NVFileRemoveOperation::eraseSettings()), 0x21u);
    // The switch outranks the mode: the mode is still 2 here, but only 0x01 remains, the bit that
    // all three results share.
    preferences.setSecureEraseEnabled(false);
    EXPECT_EQ(NVFileRemoveOperation::removalFlags(NVFileRemoveOperation::eraseSettings()), 0x01u);
}

TEST(NVPreferences, preferredLanguagesAreAtMostTheFirstThree)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    // The first case has four languages and loses the last one. Order is kept, and the codes are
    // joined by commas without spaces.
    const struct
    {
        QStringList languages;
        const char *expected;
    } cases[] = {
        { { "de-DE", "fr", "en", "pl" }, "de-DE,fr,en" },
        { { "pl" }, "pl" },
        { {}, "" },
    };
    for (const auto &c : cases) {
        // The list is changed after `preferences` was built and a single object serves all cases,
        // so the languages have to be read from the store on each call.
        defaults.setObject(QVariant(c.languages), QStringLiteral("AppleLanguages"));
        EXPECT_EQ(preferences.preferredLanguages(), QString::fromLatin1(c.expected));
    }
}

TEST(NVPreferences, trackingParametersAreOneWellFormedQuery)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    defaults.setObject(QStringList { "de", "fr", "en", "pl" }, QStringLiteral("AppleLanguages"));
    const QString query = preferences.defaultTrackingParameters();
    // The pattern is anchored at both ends, which fixes the order of the fields and allows no
    // further ones. The version may be empty, the user may not and has to be percent-encoded, and
    // the system version needs two digits after the dot, as in 22.04. Of the four languages set
    // above, three remain.
    const QRegularExpression form(
        QStringLiteral("^product=Nivello&version=[^&=]*&user=[A-Za-z0-9%._~-]+&OS=[0-9]+\\.[0-9]{2}&lang=de,fr,en$"));
    EXPECT_TRUE(form.match(query).hasMatch()) << query.toStdString();
}

TEST(NVPreferences, theOverwriteModesHelpSaysWhatAnOverwriteCannotPromise)
{
    const QString help = NVPreferences::secureEraseModeHelpText();
    // A lookup that finds no translation gives back the key, so a text different from the key
    // shows that the table has an entry.
    EXPECT_NE(help, QString::fromLatin1(kNVPrefsSecureEraseModeHelp)) << "missing from the string table";
    // Both terms are matched literally and with case, so a reworded help text has to keep them.
    EXPECT_TRUE(help.contains(QStringLiteral("copy-on-write"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("flash"))) << help.toStdString();
}

// ---- the login item --------------------------------------------------------------------------------------

TEST(NVPreferencesLoginItem, switchingOnWritesAPrivateAutostartEntryAndSwitchingOffRemovesIt)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    const QString path = NVPreferences::loginItemPath();
    EXPECT_EQ(path,
        testsupport::testHome()
            + QStringLiteral("/.config/autostart/com.zorvane.Nivello2.LaunchAtLoginHelper.desktop"));
    EXPECT_FALSE(preferences.shouldLaunchAtLogin());

    preferences.setShouldLaunchAtLogin(true);
    EXPECT_TRUE(preferences.shouldLaunchAtLogin());
    struct stat st;
    ASSERT_EQ(::stat(native(path).constData(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly owner read and write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    // The leading line break makes sure that Exec starts a line of its own, and the trailing one
    // that the address is the last thing on it.
    EXPECT_TRUE(text.contains(
        "\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + " zorvanenivello2://launchedAtLogin\n"))
        << text.toStdString();
    // Hidden files are counted too, so a leftover temporary file with a leading dot would also be
    // noticed.
    EXPECT_TRUE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden).size() == 1)
        << "no temporary file left";
    // The autostart entry is the only record of the choice. A copy in the defaults could disagree
    // with it once the user edits or deletes the entry.
    EXPECT_FALSE(UserDefaults(defaultsPath()).objectForKey("ShouldStartAtLogin").isValid()) << "the wish is not stored";

    preferences.setShouldLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(preferences.shouldLaunchAtLogin());
}

TEST(NVPreferencesLoginItem, switchingToTheCurrentStateChangesNothing)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    const QString path = NVPreferences::loginItemPath();
    // An entry the user edited: it still launches us, so it is left exactly as it is.
    const QByteArray edited = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/wrapper.sh "
                              "zorvanenivello2://launchedAtLogin\n";
    // The entry runs a wrapper instead of this program, but its Exec line carries the launch
    // address, and that is what makes it count as switched on.
    writeText(path, edited);
    struct stat before;
    ASSERT_EQ(::stat(native(path).constData(), &before), 0);

    preferences.setShouldLaunchAtLogin(true);

    struct stat after;
    ASSERT_EQ(::stat(native(path).constData(), &after), 0);
    // The inode reveals a file that was replaced by a renamed one, even with equal content.
    // Reading the text afterwards covers a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), edited);
}

TEST(NVPreferencesLoginItem, theStateIsReadFromTheEntry)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    const QString path = NVPreferences::loginItemPath();
    const QByteArray exec = "Exec=/usr/bin/nivello zorvanenivello2://launchedAtLogin\n";
    // An entry counts as switched on when the Exec line of its `[Desktop Entry]` group has the
    // address as a whole argument, so the trailing X in `launchedAtLoginX` is enough to fail.
    // `Hidden=true` or `X-GNOME-Autostart-enabled=false` switches it off despite a matching Exec
    // line.
    const struct
    {
        const char *name;
        QByteArray text;
        bool launches;
    } cases[] = {
        { "plain", "[Desktop Entry]\nType=Application\n" + exec, true },
        { "spacesAroundTheEquals", "[Desktop Entry]\nExec = /usr/bin/nivello zorvanenivello2://launchedAtLogin\n",
            true },
        { "hidden", "[Desktop Entry]\n" + exec + "Hidden=true\n", false },
        { "gnomeDisabled", "[Desktop Entry]\n" + exec + "X-GNOME-Autostart-enabled=false\n", false },
        { "withoutTheAddress", "[Desktop Entry]\nExec=/usr/bin/nivello\n", false },
        { "anotherAddress", "[Desktop Entry]\nExec=/usr/bin/nivello zorvanenivello2://launchedAtLoginX\n", false },
        { "execOfAnotherGroup", "[Desktop Action x]\n" + exec + "[Desktop Entry]\nType=Application\n", false },
    };
    // All cases overwrite one file and ask one object, so an answer cached from the case before
    // would be caught.
    for (const auto &c : cases) {
        writeText(path, c.text);
        EXPECT_EQ(preferences.shouldLaunchAtLogin(), c.launches) << c.name;
    }

    // Not a regular file: a FIFO is never opened (no hang), a link is not followed.
    QFile::remove(path);
    // Opening a FIFO for reading blocks until a writer appears, and none ever does here, so the
    // type has to be known before an open that could wait.
    ASSERT_EQ(::mkfifo(native(path).constData(), 0600), 0);
    EXPECT_FALSE(preferences.shouldLaunchAtLogin());
    // The FIFO has to go first, since `symlink` fails on an existing name.
    QFile::remove(path);
    const QString elsewhere = testsupport::testHome() + QStringLiteral("/elsewhere.desktop");
    // The target would count as switched on if it stood at the entry's own path, so the answer
    // false can only come from the link.
    writeText(elsewhere, "[Desktop Entry]\n" + exec);
    ASSERT_EQ(::symlink(native(elsewhere).constData(), native(path).constData()), 0);
    EXPECT_FALSE(preferences.shouldLaunchAtLogin());
}

TEST(NVPreferencesLoginItem, aFailedSwitchIsLoggedAndChangesNothing)
{
    UserDefaults defaults(defaultsPath());
    NVPreferences preferences(defaults);
    const QString autostart = QFileInfo(NVPreferences::loginItemPath()).path();
    // With a plain file in the folder's place neither the folder nor the entry can be created.
    // Unlike removed permissions, this also stops a test run as root.
    writeText(autostart, "a file where the folder should be");

    const QByteArray logged = standardErrorOf([&] { preferences.setShouldLaunchAtLogin(true); });

    // The switch reports failure only through this log line, so its wording is part of what is
    // tested.
    EXPECT_TRUE(logged.contains("SMLoginItemSetEnabled failed!")) << logged.toStdString();
    EXPECT_FALSE(preferences.shouldLaunchAtLogin());
    // The obstacle is still a file: the failed attempt did not clear it away to make room for the
    // folder.
    EXPECT_TRUE(QFileInfo(autostart).isFile());
}

TEST(NVPreferencesLoginItem, glibsLauncherStartsTheEntrysProgramWithTheAddress)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty())
        GTEST_SKIP() << "no gio to launch desktop entries with";
    // A program whose path needs every kind of quoting an Exec line has.
    const QString folder
        = testsupport::testHome() + QStringLiteral("/d s $HOME \"q\" `x` it's back\\\\ \\$lash \\n;&|<>*?#()~");
    // After C++ unescaping the name holds two backslashes in a row, a backslash before a dollar
    // sign and one before the letter n. It has no real line break; such paths are refused, as the
    // last test shows.
    QDir().mkpath(folder);
    const QString program = folder + QStringLiteral("/run me.sh");
    const QString output = testsupport::testHome() + QStringLiteral("/argv.txt");
    // The script writes its own path and each argument on separate lines into a `.part` file and
    // then renames it. The output name thus appears only with complete content, which the wait
    // below relies on.
    writeText(program,
        "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"" + native(output) + ".part\" && mv \"" + native(output)
            + ".part\" \"" + native(output) + "\"\n");
    ::chmod(native(program).constData(), 0700);
    const QString entry = testsupport::testHome() + QStringLiteral("/entry.desktop");
    // The entry's text can be made for any program without touching the real login item, so this
    // test launches a copy outside the autostart folder.
    const QByteArray text = NVPreferences::loginItemDesktopEntry(program);
    ASSERT_FALSE(text.isEmpty());
    writeText(entry, text);

    QProcess launch;
    launch.start(gio, { QStringLiteral("launch"), entry });
    ASSERT_TRUE(launch.waitForFinished(20000));
    ASSERT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString() << text.toStdString();
    // The launcher may exit before the program it started has written anything, so its exit code
    // alone does not mean that the output exists.
    ASSERT_TRUE(testsupport::waitFor([&] { return QFileInfo::exists(output); }, std::chrono::seconds(20)));
    QFile file(output);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Exactly two lines are expected. A path split at a space, an expanded `$HOME` or a lost
    // backslash would alter the first one, and an extra argument would add a third.
    EXPECT_EQ(file.readAll(), program.toUtf8() + "\nzorvanenivello2://launchedAtLogin\n");
}

TEST(NVPreferencesLoginItem, aProgramPathWithAControlCharacterGivesNoEntry)
{
    // Each key of a desktop entry takes one line, so a line break in the path would end Exec early
    // and start a line of its own. The second path differs only in lacking that break, which shows
    // that it is the cause of the refusal.
    EXPECT_TRUE(NVPreferences::loginItemDesktopEntry(QStringLiteral("/opt/a\nb/nivello")).isEmpty());
    EXPECT_FALSE(NVPreferences::loginItemDesktopEntry(QStringLiteral("/opt/ab/nivello")).isEmpty());
}

} // namespace
