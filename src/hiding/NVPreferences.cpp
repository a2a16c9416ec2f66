/*
 * Gives typed access to the user's settings, most of which are read from and written to a
 * UserDefaults store on each call, with no copy kept here. The auto-lock interval is different: it
 * is derived from the stored mode, held in memory and announced to observers when the mode
 * changes. Launch at login lives outside the store, as a desktop file in the autostart folder that
 * is written, removed and parsed here. File-manager actions combine both, a stored wish and files
 * handled by DesktopIntegration. The helpers at the top serve the autostart file and the tracking
 * string.
 */
#include "hiding/NVPreferences.h"

#include "platform/core/AppIdentity.h"
#include "platform/core/Console.h"
#include "platform/core/DurableSteps.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/Format.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/DesktopIntegration.h"
#include "platform/system/StringTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantList>
#include <QVersionNumber>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Must not fall below the limit of the same name in NVPasswordLockManager.cpp, which arms no timer
// for this value or longer; a smaller one here would turn "never" into a real countdown.
constexpr double kNeverInterval = 2147483647.0;
constexpr qint64 kMaxDesktopEntryBytes = 64 * 1024;
constexpr char kAppleLanguages[] = "AppleLanguages";

// Values for settings the user has not chosen. Auto-lock mode 3 is 300 seconds by
// timeIntervalFromMode(), so locking after five minutes is the starting state.
QVariantMap registeredDefaults()
{
    return {
        { kNVPrefsShowStatusBarItem, true },
        { kNVPrefsShouldStartAtLogin, false },
        { kNVPrefsAutoRevealFromMainApp, false },
        { kNVPrefsAutoRevealFromMenuApp, false },
        { kNVPrefsAutoLockMode, 3 },
        { kNVPrefsShowTagsGroup, true },
        { kNVPrefsAutohideMode, 0 },
        { kNVPrefsSecureEraseMode, 0 },
        { kNVPrefsFilesSortingType, 1020 },
        { kNVPrefsNotesSortingType, 1027 },
        { kNVPrefsFilesSortingAscending, true },
        { kNVPrefsNotesSortingAscending, false },
        { kNVPrefsEnableSecureErase, true },
        { kNVPrefsShowFileManagerActions, true },
    };
}

// Creates the missing folders of `path` with mode 0700; existing folders keep their modes.
bool makeFolders(const QString &path)
{
    // The path has to be absolute, since each part is joined with a leading slash: "/a/b" tries
    // "/a", then "/a/b". Empty parts from doubled or trailing slashes are skipped.
    const QByteArray native = QFile::encodeName(path);
    QByteArray current;
    for (const QByteArray &part : native.split('/')) {
        if (part.isEmpty())
            continue;
        current += '/' + part;
        if (::mkdir(current.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST is also reported when a plain file has the last name, so the result is checked to be
    // a folder.
    struct stat st;
    return ::stat(native.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write() may take only part of the data. Of 200 bytes with 120 accepted, the next call starts at
// offset 120 with 80 left. An interrupted call is repeated; a result of 0 counts as failure, which
// keeps the loop from spinning without progress.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Writes `bytes` to `path` through a 0600 temporary file in the same folder, synced and renamed over it.
bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).path();
    if (!makeFolders(folder))
        return false;
    // mkostemp() replaces the X's in this buffer, so afterwards it holds the real name for the
    // rename or the unlink. Sharing the target's folder keeps the rename within one file system,
    // where it replaces the old file in one step.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    platform::FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return false;
    // The content is synced before the rename, so a crash cannot leave the final name on a file
    // whose data never reached the disk. The chain stops at the first failure.
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!written || ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    // Syncing the folder makes the rename itself durable. If this fails the result is false
    // although the new file is already in place.
    return platform::syncFolder(QFile::encodeName(folder)) == 0;
}

// Looks up the effective user. sysconf() may return -1 for no fixed limit, and then 16384 bytes
// are tried; ERANGE means the buffer was too small and doubles it. Without an entry the name is
// empty. The name found points into the buffer, so it is copied into a QString before returning.
QString loginName()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd entry;
    struct passwd *found = nullptr;
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found ? QFile::decodeName(found->pw_name) : QString();
}

// The user's XDG data folder, where the desktop files live.
QString dataHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

// The encoded form is pure ASCII, so reading it as Latin-1 loses nothing: "a b&c" becomes
// "a%20b%26c".
QString percentEscaped(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

NVPreferences::NVPreferences(platform::UserDefaults &defaults)
    : m_defaults(&defaults)
{
    // Registered before the mode is read on the next line, so that a store without a saved mode
    // yields the default one.
    defaults.registerDefaults(registeredDefaults());
    m_autoLockTimeInterval = timeIntervalFromMode(autoLockMode());
}

NVPreferences::~NVPreferences()
{
    // Only the instance that is registered clears the registration; destroying another one leaves
    // it alone.
    if (NVFileRemoveOperation::eraseSettings() == this)
        NVFileRemoveOperation::setEraseSettings(nullptr);
}

NVPreferences &NVPreferences::sharedInstance()
{
    // The initialiser runs once, even with several threads arriving together. The object is never
    // deleted, so pointers such as the lock manager's stay valid during static destruction at
    // exit.
    static NVPreferences *instance = [] {
        auto *preferences = new NVPreferences; // lives for the process
        NVFileRemoveOperation::setEraseSettings(preferences);
        return preferences;
    }();
    return *instance;
}

bool NVPreferences::isStatusBarIconEnabled() const
{
    return defaults().boolForKey(kNVPrefsShowStatusBarItem);
}

void NVPreferences::setStatusBarIconEnabled(bool enabled)
{
    defaults().setBool(enabled, kNVPrefsShowStatusBarItem);
}

bool NVPreferences::isTagsGroupVisible() const
{
    return defaults().boolForKey(kNVPrefsShowTagsGroup);
}

void NVPreferences::setTagsGroupVisible(bool visible)
{
    defaults().setBool(visible, kNVPrefsShowTagsGroup);
}

bool NVPreferences::shouldAutoRevealFromMainApp() const
{
    return defaults().boolForKey(kNVPrefsAutoRevealFromMainApp);
}

void NVPreferences::setShouldAutoRevealFromMainApp(bool reveal)
{
    defaults().setBool(reveal, kNVPrefsAutoRevealFromMainApp);
}

bool NVPreferences::shouldAutoRevealFromMenuApp() const
{
    return defaults().boolForKey(kNVPrefsAutoRevealFromMenuApp);
}

void NVPreferences::setShouldAutoRevealFromMenuApp(bool reveal)
{
    defaults().setBool(reveal, kNVPrefsAutoRevealFromMenuApp);
}

// A negative stored number wraps to a huge one, -1 to 18446744073709551615, which
// timeIntervalFromMode() treats like any unknown mode: never.
quint64 NVPreferences::autoLockMode() const
{
    return static_cast<quint64>(defaults().integerForKey(kNVPrefsAutoLockMode));
}

void NVPreferences::setAutoLockMode(quint64 mode)
{
    // Interval and stored mode are both updated before the notice, because the lock manager reads
    // both while handling it. Posting earlier would restart its idle timer with old values.
    m_autoLockTimeInterval = timeIntervalFromMode(mode);
    defaults().setInteger(static_cast<qint64>(mode), kNVPrefsAutoLockMode);
    platform::NotificationCenter::defaultCenter().postNotificationName(kNVPrefsAutoLockModeDidChange);
}

quint64 NVPreferences::autohideMode() const
{
    return static_cast<quint64>(defaults().integerForKey(kNVPrefsAutohideMode));
}

// Posts no notice of its own, unlike setAutoLockMode(); code that depends on the mode has to read
// it again.
void NVPreferences::setAutohideMode(quint64 mode)
{
    defaults().setInteger(static_cast<qint64>(mode), kNVPrefsAutohideMode);
    defaults().synchronize();
}

quint64 NVPreferences::secureEraseMode() const
{
    return static_cast<quint64>(defaults().integerForKey(kNVPrefsSecureEraseMode));
}

void NVPreferences::setSecureEraseMode(quint64 mode)
{
    defaults().setInteger(static_cast<qint64>(mode), kNVPrefsSecureEraseMode);
    defaults().synchronize();
}

// Maps modes 1 to 4 to 30, 60, 300 and 900 seconds. Mode 0 and unknown numbers share the default
// branch, so a bad stored value disables the countdown instead of locking at once.
double NVPreferences::timeIntervalFromMode(quint64 mode)
{
    switch (mode) {
    case 1:
        return 30;
    case 2:
        return 60;
    case 3:
        return 300;
    case 4:
        return 900;
    default:
        return kNeverInterval;
    }
}

quint64 NVPreferences::filesSortingType() const
{
    return static_cast<quint64>(defaults().integerForKey(kNVPrefsFilesSortingType));
}

// The number is stored as given, without a range check, so readers must cope with unknown types.
void NVPreferences::setFilesSortingType(quint64 type)
{
    defaults().setInteger(static_cast<qint64>(type), kNVPrefsFilesSortingType);
}

bool NVPreferences::filesSortingAscending() const
{
    return defaults().boolForKey(kNVPrefsFilesSortingAscending);
}

void NVPreferences::setFilesSortingAscending(bool ascending)
{
    defaults().setBool(ascending, kNVPrefsFilesSortingAscending);
}

quint64 NVPreferences::notesSortingType() const
{
    return static_cast<quint64>(defaults().integerForKey(kNVPrefsNotesSortingType));
}

void NVPreferences::setNotesSortingType(quint64 type)
{
    defaults().setInteger(static_cast<qint64>(type), kNVPrefsNotesSortingType);
}

bool NVPreferences::notesSortingAscending() const
{
    return defaults().boolForKey(kNVPrefsNotesSortingAscending);
}

void NVPreferences::setNotesSortingAscending(bool ascending)
{
    defaults().setBool(ascending, kNVPrefsNotesSortingAscending);
}

QString NVPreferences::launchAtLoginHelperApp()
{
    return QString::fromLatin1(platform::kApplicationIdentifier) + QStringLiteral(".LaunchAtLoginHelper");
}

// Writing, removing and reading the login item all go through this path. A changed identifier or
// suffix would leave entries already written out of reach.
QString NVPreferences::loginItemPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + launchAtLoginHelperApp() + QStringLiteral(".desktop");
}

QByteArray NVPreferences::loginItemDesktopEntry(const QString &program)
{
    // A newline in the program path would end the Exec line and let the rest pass as further keys,
    // so control characters make the result empty, which the caller treats as failure.
    for (const QChar c : program) {
        if (c.category() == QChar::Other_Control)
            return QByteArray();
    }
    QByteArray entry = QByteArrayLiteral("[Desktop Entry]\n");
    entry += "Type=Application\n";
    entry += "Name=" + QByteArray(platform::kApplicationName) + '\n';
    // The second argument marks the entry: shouldLaunchAtLogin() searches for it as a whole word
    // between spaces, so it has to appear in the line unquoted.
    entry += "Exec=" + platform::DesktopIntegration::execArgument(program.toUtf8()) + ' '
        + platform::DesktopIntegration::execArgument(kNVLaunchedAtLoginURL) + '\n';
    entry += "Terminal=false\n";
    entry += "X-GNOME-Autostart-enabled=true\n";
    return entry;
}

void NVPreferences::setShouldLaunchAtLogin(bool launch)
{
    // An entry that already launches is not rewritten. One that is present but switched off, for
    // instance by Hidden=true, reads as false here, so turning the setting on replaces the whole
    // file.
    if (launch == shouldLaunchAtLogin())
        return;
    bool switched = false;
    if (launch) {
        const QByteArray entry = loginItemDesktopEntry(QCoreApplication::applicationFilePath());
        switched = !entry.isEmpty() && writeFileAtomically(loginItemPath(), entry);
    } else {
        // A file that vanished since the check above is already the wanted state, so ENOENT counts
        // as success.
        switched = ::unlink(QFile::encodeName(loginItemPath()).constData()) == 0 || errno == ENOENT;
    }
    if (!switched)
        platform::consoleLog("SMLoginItemSetEnabled failed!");
}

// The file is parsed, not just tested for existence, because a desktop can switch an entry off by
// a key inside it. A file that cannot be read means no launch.
bool NVPreferences::shouldLaunchAtLogin() const
{
    const std::optional<QByteArray> text = platform::readSmallRegularFile(loginItemPath(), kMaxDesktopEntryBytes);
    if (!text)
        return false;
    bool inEntry = false;
    bool launches = false;
    // Starts true since a missing key disables nothing; either of the two keys below can only turn
    // it off.
    bool enabled = true;
    for (const QByteArray &rawLine : text->split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (line.startsWith('[')) {
            // Keys count only inside this group, so an Exec line in a group such as "[Desktop
            // Action New]" is ignored.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inEntry || equals < 0)
            continue;
        // The split is at the first equals sign, so later ones stay part of the value.
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // Each Exec line overwrites the result, so the last one in the group decides.
        if (key == "Exec")
            launches = value.split(' ').contains(QByteArray(kNVLaunchedAtLoginURL));
        else if (key == "Hidden" && value == "true")
            enabled = false;
        else if (key == "X-GNOME-Autostart-enabled" && value == "false")
            enabled = false;
    }
    return launches && enabled;
}

bool NVPreferences::isSecureEraseEnabled() const
{
    return defaults().boolForKey(kNVPrefsEnableSecureErase);
}

void NVPreferences::setSecureEraseEnabled(bool enabled)
{
    defaults().setBool(enabled, kNVPrefsEnableSecureErase);
}

QString NVPreferences::preferredLanguages() const
{
    QStringList languages;
    // A stored list takes precedence over the system's, even when it is empty, which gives an
    // empty string.
    if (defaults().objectForKey(kAppleLanguages).isValid()) {
        for (const QVariant &language : defaults().arrayForKey(kAppleLanguages))
            languages << language.toString();
    } else {
        languages = QLocale::system().uiLanguages();
    }
    // Keeps at most the first three, in order: de, en, fr, it becomes "de,en,fr". Shorter lists
    // pass whole.
    return languages.mid(0, 3).join(QLatin1Char(','));
}

QString NVPreferences::defaultTrackingParameters() const
{
    // The toolkit's version stands for the platform version: major + minor / 100.
    const QVersionNumber toolkit = QLibraryInfo::version();
    // Version 6.5 gives 6.05 and 6.10 gives 6.10, so two decimals keep minor versions below 100
    // distinct.
    const double toolkitVersion = toolkit.majorVersion() + toolkit.minorVersion() / 100.0;
    // The application and login names are escaped because an ampersand or equals sign in them
    // would break up the parameters.
    return platform::format("product=%@&version=%@&user=%@&OS=%3.2f&lang=%@",
        percentEscaped(QCoreApplication::applicationName()), QCoreApplication::applicationVersion(),
        percentEscaped(loginName()), toolkitVersion, preferredLanguages());
}

QString NVPreferences::secureEraseModeHelpText()
{
    return platform::localizedString(QString::fromLatin1(kNVPrefsSecureEraseModeHelp));
}

double NVPreferences::autoLockTimeInterval() const
{
    return m_autoLockTimeInterval;
}

// Changes the value in memory only and posts nothing: a running timer keeps its interval, and the
// next setAutoLockMode() overwrites this one.
void NVPreferences::setAutoLockTimeInterval(double interval)
{
    m_autoLockTimeInterval = interval;
}

bool NVPreferences::isFinderServiceEnabled() const
{
    // Answers from the data folder instead of the stored wish, so the two can differ after a
    // failed install or removal.
    return platform::DesktopIntegration::hasFileManagerActions(dataHome());
}

bool NVPreferences::setFinderServiceEnabled(bool enabled)
{
    // The wish is stored first and stays even if the files cannot be changed;
    // installDesktopFiles() follows it later. The return value speaks of the files alone.
    defaults().setBool(enabled, QString::fromLatin1(kNVPrefsShowFileManagerActions));
    const bool done = enabled
        ? platform::DesktopIntegration::installFileManagerActions(QCoreApplication::applicationFilePath(), dataHome())
        : platform::DesktopIntegration::removeFileManagerActions(dataHome());
    if (!done)
        platform::consoleLog("The file managers' \"Hide with Nivello\" could not be %s in %@",
            enabled ? "written" : "removed", dataHome());
    return done;
}

QStringList NVPreferences::installDesktopFiles(const QString &program) const
{
    return platform::DesktopIntegration::installDesktopFiles(
        program, dataHome(), defaults().boolForKey(QString::fromLatin1(kNVPrefsShowFileManagerActions)));
}

bool NVPreferences::shouldBackupToKeychain() const
{
    return m_shouldBackupToKeychain;
}

void NVPreferences::setShouldBackupToKeychain(bool backup)
{
    // Held in this object only; nothing here writes it to the store, so it does not outlast the
    // process.
    m_shouldBackupToKeychain = backup;
}

platform::UserDefaults &NVPreferences::defaults() const
{
    // The store is not owned, so it must live as long as these preferences use it.
    return *m_defaults.load();
}

void NVPreferences::setDefaults(platform::UserDefaults &defaults)
{
    // Swaps the pointer and nothing else: the interval in memory stays as it was until a setter
    // changes it.
    m_defaults = &defaults;
}
