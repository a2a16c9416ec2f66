/*
 * Puts one object in place of both the alerts and the panels that the code under test reaches
 * through NVShellServices, from construction to destruction. Each call first records a line of
 * text and then, if it needs an answer, takes the next one from a scripted queue, without waiting
 * for a user. An empty queue answers as a refusal or a cancel, so a test scripts just the answers
 * it cares about. The log and the queues are used under one mutex that isn't recursive, so no
 * method may hold it while calling record() or another helper that locks. Tests fill the public
 * queues directly, without that lock, and should do so before the work starts.
 */
#include "FakeShellServices.h"

#include <memory>

namespace {
// The services hold the fake without owning it: the test owns it.
template <typename T> std::shared_ptr<T> unowned(T *object)
{
    // The deleter does nothing, so dropping the last pointer leaves the object alone. Such a
    // pointer is valid only as long as the fake lives.
    return std::shared_ptr<T>(object, [](T *) {});
}
} // namespace

FakeShellServices::FakeShellServices()
{
    NVShellServices::Services services;
    // The explicit template argument converts `this` to the base class wanted, so both pointers
    // lead to the same object and share its log and queues.
    services.alerts = unowned<NVAlertCatalogue>(this);
    services.panels = unowned<NVShellPanels>(this);
    NVShellServices::install(services);
}

FakeShellServices::~FakeShellServices()
{
    // Runs while the members still exist, so the services are withdrawn before the queues and the
    // mutex go.
    NVShellServices::uninstall();
}

QStringList FakeShellServices::calls() const
{
    // Returns a copy made under the lock, so a test can go through it while other threads go on
    // recording.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void FakeShellServices::record(const QString &call)
{
    std::lock_guard lock(m_mutex);
    m_calls.append(call);
}

std::optional<QString> FakeShellServices::nextFolder()
{
    // There are two ways to cancel: an empty queue, or a scripted std::nullopt. The second uses up
    // its entry, so a test can cancel one request and answer the next.
    std::lock_guard lock(m_mutex);
    if (folderAnswers.empty())
        return std::nullopt;
    std::optional<QString> answer;
    answer.swap(folderAnswers.front());
    folderAnswers.pop_front();
    return answer;
}

bool FakeShellServices::nextYesNo()
{
    // With nothing scripted the answer is no.
    std::lock_guard lock(m_mutex);
    if (yesNoAnswers.empty())
        return false;
    const bool answer = yesNoAnswers.front();
    yesNoAnswers.pop_front();
    return answer;
}

void FakeShellServices::showFileIsMissingAlert(const QString &t)
{
    record("missing: " + t);
}
std::optional<QString> FakeShellServices::showMissingOriginLocationAlert(const QString &p)
{
    record("missing origin: " + p);
    return nextFolder();
}
std::optional<QString> FakeShellServices::showNoRightsForOriginLocationAlert(const QString &p)
{
    record("no rights: " + p);
    return nextFolder();
}
NVAlertCatalogue::ExistingItemAnswer FakeShellServices::showFileExistAtOriginLocationAlert(const QString &p)
{
    record("exists: " + p);
    // Without a scripted answer, `overwrite` keeps the default of its type.
    ExistingItemAnswer answer;
    {
        // The block releases the lock before nextFolder() takes it again; holding on to it would
        // deadlock.
        std::lock_guard lock(m_mutex);
        if (!overwriteAnswers.empty()) {
            answer.overwrite = overwriteAnswers.front();
            overwriteAnswers.pop_front();
        }
    }
    // A folder is taken only when the item isn't to be overwritten, so an overwrite leaves
    // folderAnswers untouched for later calls.
    if (!answer.overwrite)
        answer.newOriginLocation = nextFolder();
    return answer;
}
void FakeShellServices::showOutOfSpaceToUnhideAlert(const QString &p)
{
    record("no space to unhide: " + p);
}
void FakeShellServices::showOutOfSpaceToHideAlert(const QString &p)
{
    record("no space to hide: " + p);
}
void FakeShellServices::showErrorDuringUnhideAlert(const QString &p)
{
    record("unhide error: " + p);
}
void FakeShellServices::showIgnoredFilesAlert(const QStringList &p)
{
    // Paths are joined by commas without spaces: "/a" and "/b" give "ignored: /a,/b".
    record("ignored: " + p.join(','));
}
void FakeShellServices::showSymbolicLinksAlert(const QStringList &p)
{
    record("links: " + p.join(','));
}
void FakeShellServices::showNotPermittedFilesAlert(const QStringList &p)
{
    record("not permitted: " + p.join(','));
}
void FakeShellServices::showAlreadyExistAlert(const QStringList &p)
{
    record("already listed: " + p.join(','));
}
void FakeShellServices::showSuperpathHiddenAlert(const QStringList &p)
{
    record("superpath: " + p.join(','));
}
void FakeShellServices::showSubpathHiddenAlert(const QStringList &p)
{
    record("subpath: " + p.join(','));
}
void FakeShellServices::showContainsVaultAlert(const QString &p)
{
    record("contains vault: " + p);
}
void FakeShellServices::showNoVaultForFilesAlert(const QStringList &p, NoVaultReason reason)
{
    const char *why = reason == NoVaultReason::NetworkShare ? "network share"
        : reason == NoVaultReason::ReadOnlyDrive            ? "read-only drive"
                                                            : "file system without vaults";
    // The reason is filled in before the paths are appended, so a "%1" in a path stays as it is.
    record(QStringLiteral("no vault (%1): ").arg(QLatin1String(why)) + p.join(','));
}
void FakeShellServices::showCantOpenVaultAlert(const QString &p, VaultNotOpenedReason reason)
{
    const char *why = reason == VaultNotOpenedReason::AlreadyOpen ? "already open"
        : reason == VaultNotOpenedReason::OnStartupDrive          ? "start-up drive"
        : reason == VaultNotOpenedReason::NoVaultsThere           ? "no vaults there"
                                                                  : "not a vault";
    record(QStringLiteral("vault not opened (%1): ").arg(QLatin1String(why)) + p);
}
void FakeShellServices::showApplicationsAlert()
{
    record("applications");
}
int FakeShellServices::runHugeFolderHideWarning(bool *suppress)
{
    record("huge folder");
    // The box is reported whatever the answer is, even when the warning is declined.
    if (suppress)
        *suppress = tickSuppressionBox;
    // The result is a button number, so yes becomes 0 and no, also the answer of an empty queue,
    // becomes 1.
    return nextYesNo() ? 0 : 1;
}
bool FakeShellServices::repairVaultAlert(const QString &n)
{
    record("repair vault: " + n);
    return nextYesNo();
}
bool FakeShellServices::repairVaultsAlert()
{
    record("repair vaults");
    return nextYesNo();
}
void FakeShellServices::repairingCompleteAlert()
{
    record("repair complete");
}
bool FakeShellServices::showNewDriveInformationalAlertWithVaultName(const QString &n)
{
    record("new drive: " + n);
    return nextYesNo();
}
void FakeShellServices::showCantCreateVaultOnExternalDriveAlert(const QString &n)
{
    record("cannot create: " + n);
}
int FakeShellServices::askForAccessAtPath(const QString &p)
{
    record("ask access: " + p);
    // Locked only after record() has released the same mutex.
    std::lock_guard lock(m_mutex);
    if (accessAnswers.empty())
        return -1;
    const int answer = accessAnswers.front();
    accessAnswers.pop_front();
    return answer;
}
void FakeShellServices::showItemWasDeletedAlert(const QString &t)
{
    record("deleted: " + t);
}
void FakeShellServices::showItemChangedDuringHideAlert(const QString &t)
{
    record("changed during hide: " + t);
}
void FakeShellServices::presentError(const QString &d)
{
    record("error: " + d);
}

std::optional<QString> FakeShellServices::chooseFolder(const QString &p)
{
    record("choose folder: " + p);
    return nextFolder();
}
std::optional<QString> FakeShellServices::runGrantPanel(
    const QString &, const QString &prompt, const QString &message, const QString &allowedPath)
{
    // The title is left out, and prompt and message appear only when set: path "/a" with prompt
    // "Allow" and no message gives "grant panel: /a [Allow]".
    record("grant panel: " + allowedPath + (prompt.isEmpty() ? QString() : " [" + prompt + "]")
        + (message.isEmpty() ? QString() : " {" + message + "}"));
    return nextFolder();
}
std::optional<QString> FakeShellServices::askExternalVaultPath(const QString &v, const QString &)
{
    record("save dialog: " + v);
    return nextFolder();
}
