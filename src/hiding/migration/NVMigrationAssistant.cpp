/*
 * Imports the item lists left by two earlier products and shrinks or removes each list as its
 * records are dealt with. The main thread makes the offer and starts a run, which needs the
 * offer's window to exist. A worker then takes one product after the other, and the items to hide
 * go to the hide manager as one batch per product. Worker and hide completions share counters
 * under one mutex, and whichever finds the last record settled presents the results. The run's
 * steps are static functions over a shared state object, so they work without the assistant.
 */
#include "NVMigrationAssistant.h"

#include "BaseNivelloLogic.h"
#include "NVMigrationWindow.h"
#include "PathComponents.h"
#include "foundation/RWFileSizer.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVDriveAccessController.h"
#include "hiding/NVShellServices.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/Format.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/system/StringTable.h"
#include "platform/system/VolumeService.h"
#include "vault/NVVault.h"
#include "vault/archive/PropertyList.h"
#include "vault/crypto/NVKeysMaster.h"
#include "vault/items/NVItem.h"

#include <QFile>
#include <QStandardPaths>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// Far above any real list of records (a few hundred bytes each) or preferences.
constexpr qint64 kMaxDataFileBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxPreferencesBytes = 4 * 1024 * 1024;

// The application name is appended directly, so the trailing dot is needed: askPassword() gets the
// name back by taking the text after the last dot.
const QString kBundlePrefix = QStringLiteral("com.zorvane.");

// Looks at the entry itself without following a link, so a dangling symbolic link counts as
// present. Any failure of lstat(), not just a missing entry, counts as absent.
bool existsAtPath(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// A file that is missing, too large or undecodable, or whose root is not a dictionary, gives an
// empty map. Callers then see each entry as missing instead of getting an error.
QVariantMap preferences(const QString &bundleIdentifier)
{
    const auto data = platform::readSmallRegularFile(
        NVMigrationAssistant::preferencesPathForBundleIdentifier(bundleIdentifier), kMaxPreferencesBytes);
    if (!data)
        return {};
    const auto parsed = PropertyList::read(*data);
    return parsed ? parsed->value.toMap() : QVariantMap();
}

// Accepts a single path component that stays inside its folder. A slash would add a level, ".."
// would climb out, and a NUL would cut the name short once it is passed to a system call as a C
// string.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0))
        && !name.contains(QLatin1Char('/'));
}

// The folder reached from `base` through `components`, none of which may be a symbolic link.
platform::FileDescriptor openFolderNoFollow(const platform::FileDescriptor &base, const QStringList &components)
{
    // Starts from a duplicate, so the caller keeps its own descriptor and an empty component list
    // still yields a separate one for the base folder itself.
    platform::FileDescriptor folder(::fcntl(base.get(), F_DUPFD_CLOEXEC, 0));
    for (const QString &component : components) {
        if (!folder)
            break;
        // O_DIRECTORY is needed beside O_NOFOLLOW: with O_PATH, O_NOFOLLOW alone would open the
        // link itself, whereas together they make a link fail. The new folder is opened relative
        // to the old one before the assignment replaces the old descriptor.
        folder = platform::FileDescriptor(::openat(
            folder.get(), QFile::encodeName(component).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

} // namespace

// Rebuilds the original path by dropping each hiding folder and decoding the name right after it;
// other names stay as they are. For "/a/.SYS_INDEX/x/y" the base is "/a", the source below it is
// ".SYS_INDEX/x/y", and the target is the decoded x followed by "y". The target's folder must
// already exist, since nothing here creates it.
static bool moveBack(File &record)
{
    const QStringList source = PathComponents::split(record.path());
    const qsizetype first = source.indexOf(BaseNivelloLogic::hidingFolderName());
    // The split path keeps "/" as its first component, so a valid hiding folder sits at index 1 or
    // later. Testing for less than 1 also catches the -1 of a path without one, and the last test
    // requires a name after it.
    if (source.isEmpty() || source.first() != QLatin1String("/") || first < 1 || first + 1 >= source.size())
        return false;
    for (qsizetype i = 1; i < source.size(); ++i) {
        if (!isPlainName(source.at(i)))
            return false;
    }
    QStringList inside = source.mid(first); // from the first ".SYS_INDEX" to the item
    QStringList target;
    for (qsizetype i = 0; i < inside.size(); ++i) {
        if (!isPlainName(inside.at(i)))
            return false;
        if (inside.at(i) != BaseNivelloLogic::hidingFolderName()) {
            target.append(inside.at(i));
        } else if (i + 1 < inside.size()) {
            // Advancing the index here consumes the encoded name together with its hiding folder,
            // so the loop does not append it a second time undecoded.
            const QString original = BaseNivelloLogic::encryptFileName(inside.at(++i));
            if (!isPlainName(inside.at(i)) || !isPlainName(original))
                return false;
            target.append(original);
        }
    }
    if (target.isEmpty())
        return false;

    const QString basePath = PathComponents::join(source.mid(0, first));
    const platform::FileDescriptor base(
        ::open(QFile::encodeName(basePath).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!base)
        return false;
    // The last names are split off because the rename works on a name within an opened folder. For
    // "/a/.SYS_INDEX/x" this leaves the target list empty, so the item goes straight into "/a".
    const QString sourceName = inside.takeLast();
    const QString targetName = target.takeLast();
    // Both folders are held open and the rename is relative to them, so it acts on the very
    // folders that passed the link check, even if a path is changed meanwhile.
    const platform::FileDescriptor from = openFolderNoFollow(base, inside);
    const platform::FileDescriptor to = openFolderNoFollow(base, target);
    if (!from || !to)
        return false;
    const QByteArray fromName = QFile::encodeName(sourceName);
    const QByteArray toName = QFile::encodeName(targetName);
    int moved = ::renameat2(from.get(), fromName.constData(), to.get(), toName.constData(), RENAME_NOREPLACE);
    if (moved != 0 && errno == EINVAL) { // a file system without RENAME_NOREPLACE
        struct stat taken
        {
        };
        if (::fstatat(to.get(), toName.constData(), &taken, AT_SYMLINK_NOFOLLOW) == 0)
            return false;
        moved = ::renameat(from.get(), fromName.constData(), to.get(), toName.constData());
    }
    if (moved != 0)
        return false;
    // The record is changed after the move has succeeded, so that each refusal above leaves it
    // naming the place where the item still lies.
    record.setPath(PathComponents::join(PathComponents::split(basePath) + target + QStringList { targetName }));
    return true;
}

const QString &NVMigrationAssistant::nivello1AppName()
{
    static const QString name = QStringLiteral("Nivello");
    return name;
}

const QString &NVMigrationAssistant::tessaloqAppName()
{
    static const QString name = QStringLiteral("Tessaloq");
    return name;
}

static std::optional<NVMigrationAssistant::Records> readRecords(const QString &path)
{
    const auto data = platform::readSmallRegularFile(path, kMaxDataFileBytes);
    if (!data)
        return std::nullopt;
    return File::filesFromDataFile(*data);
}

static bool saveRecords(const NVMigrationAssistant::Records &files, const QString &atPath)
{
    const auto data = File::dataFileWithFiles(files);
    if (!data || !platform::writeFileAtomically(atPath, *data, 0600)) {
        platform::consoleLog("Failed to save files info to file %@", atPath);
        return false;
    }
    return true;
}

// A value of another type, such as the text "1", counts as not enabled, as does a missing entry.
static bool passwordEnabled(const QString &bundleIdentifier)
{
    const QVariant value = preferences(bundleIdentifier).value(QStringLiteral("UPW"));
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
    default:
        return false;
    }
}

// A null string stands for a missing entry or one that is not text; passwordMatches() relies on
// null to refuse it.
static QString storedPassword(const QString &bundleIdentifier)
{
    const QVariant value = preferences(bundleIdentifier).value(QStringLiteral("Password"));
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

static QString digest(const QString &string)
{
    QByteArray bytes;
    for (const QChar c : string) {
        if (c.unicode() > 0x7F) {
            bytes.clear();
            break;
        }
        bytes.append(char(c.unicode()));
    }
    return QString::fromLatin1(NVKeysMaster().md5FromData(bytes).toHex());
}

// The stored value is compared as text and case matters, because the digest is in lowercase. An
// empty stored string that is not null fails as well, since a digest has 32 characters.
static bool passwordMatches(const QString &typed, const QString &stored)
{
    return !stored.isNull() && stored == digest(typed);
}

// This and the members down to checkPassword() forward to file-local functions, because the run
// calls those same functions without having an assistant.
bool NVMigrationAssistant::moveHiddenItemBack(File &record) const
{
    return moveBack(record);
}

std::optional<NVMigrationAssistant::Records> NVMigrationAssistant::readFilesInfoFileAtPath(const QString &path) const
{
    return readRecords(path);
}

bool NVMigrationAssistant::saveFilesArrayToDisk(const Records &files, const QString &atPath) const
{
    return saveRecords(files, atPath);
}

bool NVMigrationAssistant::isNivello1PasswordEnabledForApp(const QString &bundleIdentifier) const
{
    return passwordEnabled(bundleIdentifier);
}

QString NVMigrationAssistant::storedPasswordForApp(const QString &bundleIdentifier) const
{
    return storedPassword(bundleIdentifier);
}

QString NVMigrationAssistant::cypher(const QString &string) const
{
    return digest(string);
}

bool NVMigrationAssistant::checkPassword(const QString &typed, const QString &withPassword) const
{
    return passwordMatches(typed, withPassword);
}

bool NVMigrationAssistant::isNivello1DataPresent()
{
    return existsAtPath(pathForDataFileForApp(nivello1AppName()));
}

bool NVMigrationAssistant::isTessaloqDataPresent()
{
    return existsAtPath(pathForDataFileForApp(tessaloqAppName()));
}

QString NVMigrationAssistant::pathForDataFileForApp(const QString &appName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + appName
        + QStringLiteral("/FilesInfo.") + appName;
}

QString NVMigrationAssistant::nivello1Name()
{
    // This is also the answer when neither data file exists, so the name is reliable for texts
    // only before a run removes the files; start() keeps a copy for later use.
    if (!isNivello1DataPresent())
        return tessaloqAppName();
    if (isTessaloqDataPresent())
        return platform::localizedString(QStringLiteral("Tessaloq and Nivello"));
    return nivello1AppName();
}

QString NVMigrationAssistant::bundleIdentifierForApp(const QString &appName)
{
    return kBundlePrefix + appName;
}

QString NVMigrationAssistant::preferencesPathForBundleIdentifier(const QString &bundleIdentifier)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') + bundleIdentifier
        + QStringLiteral(".plist");
}

// ---- the run ----

namespace {

// Open covers a record not reached yet as well as one waiting for its hide. Only Migrated lets
// rewriteDataFile() leave a record out.
enum class Settlement { Open, Migrated, Failed };

// One earlier product's records and how far each has come.
struct ProductRun
{
    QString appName;
    QString dataFile;
    NVMigrationAssistant::Records records;
    QStringList pathsRead; // each record's path as the data file listed it
    // Runs parallel to the records: the entry at an index belongs to the record at the same index,
    // which is also the index that travels with an item to hide.
    QList<Settlement> settled;
    // Counts records taken up but not yet settled. The data file must not be settled finally while
    // this is above zero.
    qsizetype pending = 0;
    qsizetype migrated = 0;
    bool takenUp = false; // the worker is done with the product's records
    // Set once a list has been written back during the run, which makes settleDataFile() write a
    // last one even when no record was migrated.
    bool rewritten = false;
    bool finished = false; // the data file has been settled
};

using ItemsToHide = QList<std::pair<std::shared_ptr<NVItem>, qsizetype>>;

// Interface text from the string table, its placeholders filled in one pass.
template <typename... Args> QString text(const char *key, const Args &...args)
{
    const QByteArray format = platform::localizedString(QString::fromUtf8(key)).toUtf8();
    return platform::format(format.constData(), args...);
}

// Compares whole path components, so a name that merely contains the hiding folder's name does not
// match.
bool isInHidingFolder(const QString &path)
{
    return PathComponents::split(path).contains(BaseNivelloLogic::hidingFolderName());
}

// Does not follow links, so a symbolic link to a folder is reported as not being a folder.
bool isFolderAtPath(const QString &path)
{
    struct stat status
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

struct NVMigrationAssistant::State
{
    // Main thread.
    std::shared_ptr<NVMigrationWindow> alert;
    // Both flags are reset before each attempt. After a cancelled sheet both are false, which is
    // how a cancel differs from a wrong password.
    bool passOK = false;
    bool passWrong = false;
    QString runName; // the products named by the run's texts
    VaultLookup vaultLookup;
    // Not owned. A run copies this pointer, so the service has to outlive each run started with
    // it.
    const platform::VolumeService *volumes = nullptr;

    std::atomic<bool> cancelled { false }; // set on the main thread, read by the worker
    platform::SerialQueue queue { QStringLiteral("com.zorvane.Nivello2.migration") };
};

// The steps of the offer and of a run, over the assistant's state: the worker and the hide completions hold the
// state, so a run never reaches into an assistant that has gone.
class NVMigrationRun
{
public:
    using State = NVMigrationAssistant::State;

    static void offer(const std::shared_ptr<State> &d);
    static void drop(State &d);
    static void start(const std::shared_ptr<State> &d);
    static void showResults(const std::shared_ptr<State> &d, quint64 count, bool failed);
    static bool askPassword(State &d, const QString &bundleIdentifier);

private:
    // What the worker and the hide completions share; the counters and the products' settlements sit under
    // `mutex`.
    struct Run
    {
        // Keeps the state alive until the worker and the last hide completion have let go of the
        // run.
        std::shared_ptr<State> state;
        // Copied at the start, together with the volume service, so that setting another one
        // affects the next run and the worker need not read main-thread fields.
        NVMigrationAssistant::VaultLookup vaultLookup;
        const platform::VolumeService *volumes = nullptr;

        std::mutex mutex;
        // Records of both products that are taken up but not settled, including those waiting for
        // their hide.
        quint64 pending = 0;
        quint64 migrated = 0;
        quint64 failed = 0;
        bool interrupted = false; // cancelled before every record was taken up, or a data file unreadable
        // Needed beside the pending count, which also drops to zero between two records while more
        // are still to come.
        bool workerDone = false;
        bool resultsShown = false;
    };

    static void work(const std::shared_ptr<Run> &run);
    static void migrateProduct(const std::shared_ptr<Run> &run, const std::shared_ptr<ProductRun> &product);
    static void hideCompleted(
        const std::shared_ptr<Run> &run, const std::shared_ptr<ProductRun> &product, const ItemsToHide &items);

    // With `run.mutex` held.
    static void takeUp(Run &run, ProductRun &product);
    static void settle(Run &run, ProductRun &product, qsizetype index, bool migrated);
    static void rewriteDataFile(ProductRun &product);
    static void settleDataFile(ProductRun &product);
    static bool resultsDue(Run &run);

    static void presentResults(const std::shared_ptr<Run> &run);
};

// Shows at most one alert: an existing one is brought forward. The callbacks hold the state
// weakly, because the state owns the window and a strong hold would form a cycle that keeps both
// alive.
void NVMigrationRun::offer(const std::shared_ptr<State> &d)
{
    if (d->alert) {
        d->alert->bringToFront();
        return;
    }
    if (!NVMigrationAssistant::isNivello1DataPresent() && !NVMigrationAssistant::isTessaloqDataPresent())
        return;
    const QString name = NVMigrationAssistant::nivello1Name();
    const auto window = NVMigrationWindows::makeWindow();
    // Stored before the offer is shown, so that a callback arriving during the call already finds
    // the alert; start() would otherwise return at once.
    d->alert = window;
    // Cleared with a new offer and not in start(), so a cancel made between the two still stops
    // the worker before its first product.
    d->cancelled = false;
    const std::weak_ptr<State> weak = d;
    window->showOffer(
        text("AlertTitle_MigrationStart", name), text("AlertDescription_MigrationStart", name), text("Migrate Data"),
        text("Cancel"),
        [weak] {
            if (const auto state = weak.lock())
                start(state);
        },
        [weak] {
            if (const auto state = weak.lock())
                drop(*state);
        });
    // A callback may have dropped or replaced the alert during the call above, and a dropped
    // window must not be brought back to the front.
    if (d->alert == window)
        window->bringToFront();
}

// The alert is taken out of the state before the window closes, so code reached from close()
// already sees no alert and a second drop does nothing.
void NVMigrationRun::drop(State &d)
{
    if (const auto window = std::exchange(d.alert, nullptr))
        window->close();
}

// Turns the offer's window into a progress window, then gathers what the worker needs while still
// on the main thread. The progress window's cancel merely raises a flag, which the worker reads
// between records.
void NVMigrationRun::start(const std::shared_ptr<State> &d)
{
    const auto window = d->alert;
    if (!window)
        return;
    const std::weak_ptr<State> weak = d;
    window->showProgress([weak] {
        if (const auto state = weak.lock())
            state->cancelled = true;
    });
    // Taken now because the name is worked out from the data files that exist, and the run may
    // remove them before the results are shown.
    d->runName = NVMigrationAssistant::nivello1Name();
    // Access to the whole disk is asked for; the answer is not used (the moves themselves show what is reachable).
    (void)NVDriveAccessController::sharedInstance().hasAccessToURL(QStringLiteral("/"), true, true,
        text("Grant Access"),
        text("Please grant access to your volumes to read the original %@ database and migrate data from it.",
            d->runName));

    auto run = std::make_shared<Run>();
    run->state = d;
    run->vaultLookup = d->vaultLookup;
    if (!run->vaultLookup) {
        run->vaultLookup = [](const QUrl &url, bool createIfNeeded) {
            return NVVaultManager::sharedInstance().vaultForItemAtURL(url, nullptr, createIfNeeded);
        };
    }
    run->volumes = d->volumes ? d->volumes : &platform::VolumeService::sharedInstance();
    d->queue.async([run] { work(run); });
}

bool NVMigrationRun::askPassword(State &d, const QString &bundleIdentifier)
{
    // An identifier ending in ".Nivello" gives "Nivello", the reverse of bundleIdentifierForApp().
    const QString appName = bundleIdentifier.section(QLatin1Char('.'), -1);
    // Repeats after a wrong password and ends on a right one or a cancel. With no stored password
    // each entry counts as wrong, so a cancel is then the way out.
    do {
        d.passOK = false;
        d.passWrong = false;
        // Uses the run's window when there is one; a check made without an offer gets a window of
        // its own, which is not kept as the alert.
        const auto window = d.alert ? d.alert : NVMigrationWindows::makeWindow();
        const auto typed = window->askPassword(text("Please enter %@ password to continue.", appName),
            text("Before Nivello 2 can start importing items, you should provide access to them by entering your "
                 "Nivello password:",
                appName),
            text("Continue"), text("Cancel"));
        if (typed) {
            if (passwordMatches(*typed, storedPassword(bundleIdentifier)))
                d.passOK = true;
            else
                d.passWrong = true;
        }
    } while (d.passWrong);
    return d.passOK;
}

void NVMigrationRun::showResults(const std::shared_ptr<State> &d, quint64 count, bool failed)
{
    // The stored name is empty when the results are asked for without a run before them.
    const QString name = d->runName.isEmpty() ? NVMigrationAssistant::nivello1Name() : d->runName;
    QString title;
    QString description;
    // A failure decides the texts regardless of the count: 5 migrated and 1 failed reads as
    // finished with errors. The count matters only without failures, where zero selects the text
    // for no files.
    if (failed) {
        title = text("AlertTitle_MigrationFinishedWithErrors");
        description = text("AlertDescription_MigrationFinishedWithErrors", name);
    } else {
        title = text("AlertTitle_MigrationFinished");
        description = count > 0 ? text("AlertDescription_MigrationFinished", name)
                                : text("AlertDescription_MigrationFinishedNoFiles", name);
    }
    // The alert may have been dropped while the run went on, so the results get a new window then.
    const auto window = d->alert ? d->alert : NVMigrationWindows::makeWindow();
    d->alert = window;
    const std::weak_ptr<State> weak = d;
    const std::weak_ptr<NVMigrationWindow> shown = window;
    // "OK" drops the alert only while it is still this one.
    window->showResults(title, description, text("OK"), [weak, shown] {
        const auto state = weak.lock();
        if (state && !shown.expired() && state->alert == shown.lock())
            drop(*state);
    });
    if (d->alert == window)
        window->bringToFront();
}

// Runs on the background queue. Each product is handled by itself, so a skipped or unreadable one
// does not keep the other from being migrated.
void NVMigrationRun::work(const std::shared_ptr<Run> &run)
{
    State &d = *run->state;
    for (const QString &appName :
        { NVMigrationAssistant::nivello1AppName(), NVMigrationAssistant::tessaloqAppName() }) {
        if (d.cancelled) {
            std::lock_guard lock(run->mutex);
            run->interrupted = true;
            break;
        }
        const QString dataFile = NVMigrationAssistant::pathForDataFileForApp(appName);
        if (!existsAtPath(dataFile))
            continue;
        const QString bundleIdentifier = NVMigrationAssistant::bundleIdentifierForApp(appName);
        if (passwordEnabled(bundleIdentifier)) {
            platform::consoleLog("Need to check password for %@", appName);
            bool passed = false;
            // The hop answers false when the block did not run because the application is
            // quitting; that is treated like a password not given.
            if (!platform::runOnMainQueueSync([&] { passed = askPassword(d, bundleIdentifier); }))
                passed = false;
            if (!passed) {
                // The data file is left untouched and the run is not marked as interrupted, so a
                // declined password alone is not reported as an error.
                DDLogInfo("Skipping migration for %@. Failed to pass password check.", appName);
                continue;
            }
        }
        auto records = readRecords(dataFile);
        if (!records) {
            // A file that cannot be read lists nothing that could be called migrated: it stays for the user.
            {
                // The lock ends before the alert below: that hop waits for the user, and hide
                // completions of the other product need the mutex meanwhile.
                std::lock_guard lock(run->mutex);
                run->interrupted = true;
            }
            const QString description = text("AlertDescription_MigrationDataUnreadable", appName, dataFile);
            (void)platform::runOnMainQueueSync([description] { NVShellServices::alerts()->presentError(description); });
            continue;
        }
        auto product = std::make_shared<ProductRun>();
        product->appName = appName;
        product->dataFile = dataFile;
        product->records = std::move(*records);
        for (const auto &record : std::as_const(product->records)) {
            product->pathsRead << record->path();
            product->settled << Settlement::Open;
        }
        migrateProduct(run, product);
    }

    bool due = false;
    {
        // With no hides outstanding the results are due here; otherwise the last hideCompleted()
        // finds them due. The answer is carried out of the lock because presentResults() takes the
        // same mutex, which is not recursive.
        std::lock_guard lock(run->mutex);
        run->workerDone = true;
        due = resultsDue(*run);
    }
    if (due)
        presentResults(run);
}

// Takes each record through the same steps: check that the item exists, move it back if it is
// still hidden away, register it, then either settle it or collect it for hiding. A cancel ends
// the loop but not the method, so items registered so far are still hidden and the data file is
// still settled.
void NVMigrationRun::migrateProduct(const std::shared_ptr<Run> &run, const std::shared_ptr<ProductRun> &product)
{
    State &d = *run->state;
    ItemsToHide toHide;
    for (qsizetype i = 0; i < product->records.size(); ++i) {
        if (d.cancelled) {
            std::lock_guard lock(run->mutex);
            run->interrupted = true;
            break;
        }
        File &record = *product->records.at(i);
        {
            std::lock_guard lock(run->mutex);
            // Has to come before any outcome, since settle() subtracts from the counts raised
            // here.
            takeUp(*run, *product);
        }
        record.setApp(product->appName);

        if (!existsAtPath(record.path())) {
            // The earlier products counted a missing item as failed when its path lay under "/Volumes/", the
            // other platform's mount folder: here that is a path on a volume other than the start-up volume,
            // which may simply not be mounted now. Elsewhere the item is gone for good.
            const bool onOtherVolume = run->volumes->isOnOtherVolume(record.path());
            std::lock_guard lock(run->mutex);
            // An item that is gone for good is settled as migrated so that its record leaves the
            // data file; one on another volume is settled as failed and stays listed for a later
            // run.
            settle(*run, *product, i, !onOtherVolume);
            continue;
        }
        // A hidden record still in ".SYS_INDEX" is moved back first; one written back after a failed hide
        // already names the item's own place.
        if (record.state() == 1 && isInHidingFolder(record.path()) && !moveBack(record)) {
            std::lock_guard lock(run->mutex);
            settle(*run, *product, i, false);
            continue;
        }

        // Read after the move back, which changes the record's path. The vault must be given the
        // place where the item lies now.
        const QString path = record.path();
        const QUrl url = QUrl::fromLocalFile(path);
        // Measured on the worker, so that a large folder does not hold up the main thread during
        // the registration below.
        const quint64 size = RWFileSizer::itemSizeAtPath(path);
        const bool isFolder = isFolderAtPath(path);
        bool listed = false;
        std::shared_ptr<NVItem> item;
        // The block may capture locals by reference because the worker waits for it to finish.
        const bool ran = platform::runOnMainQueueSync([&] {
            // The first lookup must not create a vault: it only finds out whether the item is
            // already listed, as after an earlier run that was cut short. Creation is allowed once
            // that is ruled out.
            if (const auto vault = run->vaultLookup(url, false)) {
                for (const auto &existing : vault->items()) {
                    if (existing->originPath() == path) {
                        DDLogInfo("Item %@ already exist.", path);
                        listed = true;
                    }
                }
            }
            if (listed)
                return;
            if (const auto vault = run->vaultLookup(url, true)) {
                item = vault->addItemWithOriginURL(url, nullptr, size, isFolder);
                // The item stands registered either way; a failed save is logged by the item.
                if (item)
                    (void)item->setupAndSaveToParentContext(true);
            }
        });
        if (!ran) { // the application is quitting
            // Also makes work() stop before the next product. The record in hand is settled as
            // failed, so it stays in the data file with the path its item has after a move back.
            d.cancelled = true;
            std::lock_guard lock(run->mutex);
            run->interrupted = true;
            settle(*run, *product, i, false);
            break;
        }
        if (!listed && item && record.state() == 1) {
            // The record stays pending until hideCompleted() settles it; its index goes along
            // because the batch skips records and positions would not match.
            toHide.append({ item, i });
        } else {
            std::lock_guard lock(run->mutex);
            settle(*run, *product, i, true);
        }
    }

    {
        // With hides outstanding the call below does nothing yet, and the last settlement in
        // hideCompleted() finishes the file. Without them the file is finished here.
        std::lock_guard lock(run->mutex);
        product->takenUp = true;
        settleDataFile(*product);
    }
    // The hide manager calls no completion for an empty list: nothing is asked then.
    if (toHide.isEmpty())
        return;
    NVHideManager::Items items;
    for (const auto &entry : std::as_const(toHide))
        items << entry.first;
    NVHideManager::sharedInstance().hideItems(items, [run, product, toHide] { hideCompleted(run, product, toHide); });
}

// The completion carries no result, so each item is asked whether it is hidden now. The mutex is
// taken per item, after the item's origin path has been set.
void NVMigrationRun::hideCompleted(
    const std::shared_ptr<Run> &run, const std::shared_ptr<ProductRun> &product, const ItemsToHide &items)
{
    for (const auto &[item, index] : items) {
        const File &record = *product->records.at(index);
        const bool hidden = item->isHidden();
        // An unhide restores the item where the earlier product found it.
        if (hidden && !record.originalPath().isEmpty())
            (void)item->setOriginPath(record.originalPath());
        std::lock_guard lock(run->mutex);
        settle(*run, *product, index, hidden);
        // Written at once rather than after the loop, so that the file on disk already names the
        // item's present place if the application ends before the rest is settled.
        if (!hidden)
            rewriteDataFile(*product);
    }
    bool due = false;
    {
        std::lock_guard lock(run->mutex);
        // Settled before the results are judged due, so the data file has been dealt with by the
        // time the user reads them.
        settleDataFile(*product);
        due = resultsDue(*run);
    }
    if (due)
        presentResults(run);
}

void NVMigrationRun::takeUp(Run &run, ProductRun &product)
{
    ++run.pending;
    ++product.pending;
}

// Must be called exactly once for each record taken up: a second call would wrap the run's
// unsigned pending count below zero, and the results would not come due.
void NVMigrationRun::settle(Run &run, ProductRun &product, qsizetype index, bool migrated)
{
    product.settled[index] = migrated ? Settlement::Migrated : Settlement::Failed;
    --run.pending;
    --product.pending;
    if (migrated) {
        ++run.migrated;
        ++product.migrated;
    } else {
        ++run.failed;
    }
}

// Keeps failed and open records alike. With 5 records, 3 migrated, 1 failed and 1 open, the new
// file lists 2.
void NVMigrationRun::rewriteDataFile(ProductRun &product)
{
    NVMigrationAssistant::Records left;
    for (qsizetype i = 0; i < product.records.size(); ++i) {
        if (product.settled.at(i) != Settlement::Migrated)
            left << product.records.at(i);
    }
    product.rewritten = true;
    (void)saveRecords(left, product.dataFile); // a failure is logged; the file keeps its earlier contents
}

// Called from the worker and from hide completions, and acts once: after the worker has finished
// with the product and its last pending record is settled. Earlier calls return without effect.
void NVMigrationRun::settleDataFile(ProductRun &product)
{
    if (product.finished || !product.takenUp || product.pending > 0)
        return;
    product.finished = true;
    // An empty list satisfies this as well, 0 of 0, so its file is removed. Records not reached
    // after a cancel are not counted as migrated and therefore keep the file.
    if (product.migrated == product.records.size()) {
        std::ignore = ::unlink(QFile::encodeName(product.dataFile).constData());
        return;
    }
    // If nothing was migrated or written, the paths decide: a record may have been moved back and
    // then failed, and the file would still name the old place. When 3 of 3 failed where they lay,
    // the file is left as it is.
    bool changed = product.migrated > 0 || product.rewritten;
    for (qsizetype i = 0; i < product.records.size() && !changed; ++i)
        changed = product.records.at(i)->path() != product.pathsRead.at(i);
    if (changed)
        rewriteDataFile(product);
}

// Answers true once per run: the flag is set under the caller's lock, so worker and completion
// cannot both present the results.
bool NVMigrationRun::resultsDue(Run &run)
{
    if (!run.workerDone || run.pending > 0 || run.resultsShown)
        return false;
    run.resultsShown = true;
    return true;
}

// Call this without the mutex. The figures are copied under it and the lock is released before the
// waiting hop to the main thread.
void NVMigrationRun::presentResults(const std::shared_ptr<Run> &run)
{
    quint64 migrated = 0;
    bool failed = false;
    {
        std::lock_guard lock(run->mutex);
        migrated = run->migrated;
        failed = run->failed > 0 || run->interrupted;
    }
    // At quit nothing more is shown.
    (void)platform::runOnMainQueueSync([run, migrated, failed] { showResults(run->state, migrated, failed); });
}

// ---- the assistant's entry points ----

NVMigrationAssistant::NVMigrationAssistant()
    : d(std::make_shared<State>())
{ }

// Gives up the assistant's own hold on the state. A run in progress is not cancelled by this and
// goes on with the hold it has.
NVMigrationAssistant::~NVMigrationAssistant() = default;

void NVMigrationAssistant::setVaultLookup(VaultLookup lookup)
{
    d->vaultLookup = std::move(lookup);
}

void NVMigrationAssistant::setVolumeService(const platform::VolumeService *service)
{
    d->volumes = service;
}

void NVMigrationAssistant::migrateFromNivello1IfNeeded()
{
    NVMigrationRun::offer(d);
}

// Closes the window without raising the cancel flag, so a run already started continues and shows
// its results in a new window.
void NVMigrationAssistant::cancelAction()
{
    NVMigrationRun::drop(*d);
}

// The record being handled is still completed, and items already registered are still hidden.
void NVMigrationAssistant::cancelWhileInProgressAction()
{
    d->cancelled = true;
}

void NVMigrationAssistant::migrateAction()
{
    NVMigrationRun::start(d);
}

void NVMigrationAssistant::showResultsAlertWithMigratedCount(quint64 count, bool failed)
{
    NVMigrationRun::showResults(d, count, failed);
}

bool NVMigrationAssistant::checkPasswordForApp(const QString &bundleIdentifier)
{
    return NVMigrationRun::askPassword(*d, bundleIdentifier);
}

bool NVMigrationAssistant::hasMigrationAlert() const
{
    return d->alert != nullptr;
}

bool NVMigrationAssistant::isCancelled() const
{
    return d->cancelled;
}

void NVMigrationAssistant::setCancelled(bool cancelled)
{
    d->cancelled = cancelled;
}

bool NVMigrationAssistant::isNivello1PassOK() const
{
    return d->passOK;
}

bool NVMigrationAssistant::isNivello1PassWrong() const
{
    return d->passWrong;
}
