/*
 * Builds the application's alerts from keyed texts, shows them on the main thread and turns the
 * chosen button into a number. makeAlert() fills an NVAlert, runModal() hands it to the installed
 * presenter, and the default presenter shows a QMessageBox. A button's code comes from its place
 * in the title list: 1, then 0, then -1, so the comparisons in the catalogue functions depend on
 * the order of their titles. Two adapter classes at the end of the anonymous namespace offer the
 * same alerts through abstract interfaces. The presenter is process-wide state behind a mutex.
 */
#include "NVAlertManager.h"

#include "hiding/NVPreferences.h"
#include "hiding/NVShellServices.h"
#include "hiding/intake/NVAddRemoveItemsWorker.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/core/Format.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/AutomationLog.h"
#include "shell/vaultwindows/NVShellPanelsController.h"
#include "vault/NVErrorPresenter.h"
#include "vault/NVVaultConstants.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <mutex>
#include <type_traits>
#include <utility>

namespace {

// Dynamic property that messageBoxForAlert() sets on each button and answerCodeOfButton() reads
// back, so the answer depends neither on the button's role nor on where the platform lays it out.
const char *const kAnswerCodeProperty = "nvAlertAnswerCode";

// The English wording is itself the lookup key, so editing a literal in this file also changes
// which table entry it finds. Keys are read as UTF-8 because some hold characters such as "…" and
// "’".
QString text(const char *key)
{
    return platform::localizedString(QString::fromUtf8(key));
}

// A text argument as shown: a name's bytes that are not UTF-8 read as replacement characters.
template <typename T> auto shown(const T &value)
{
    if constexpr (std::is_same_v<T, QString>)
        return platform::displayPath(value);
    else
        return value;
}

// The looked-up text with its placeholders filled in one pass: a name that itself contains "%@" or "%s" is
// shown as it stands.
template <typename... Args> QString filled(const char *key, const Args &...args)
{
    // The byte array made by toUtf8() lives until the end of this full expression, which is long
    // enough for format() to read its pointer. Splitting the line and keeping just the pointer
    // would leave it dangling.
    return platform::format(text(key).toUtf8().constData(), shown(args)...);
}

// `message` and `informative` arrive already looked up, the button titles as keys. The order of
// `buttons` is part of the contract: it sets the default button and the answer codes.
NVAlert makeAlert(const QString &message, const QString &informative, std::initializer_list<const char *> buttons)
{
    NVAlert alert;
    alert.messageText = message;
    alert.informativeText = informative;
    for (const char *button : buttons)
        alert.buttonTitles << text(button);
    return alert;
}

// The last path component of a path or file URL, trailing slashes ignored.
QString lastPathComponent(const QString &pathOrUrl)
{
    QString path = pathOrUrl.startsWith(QLatin1String("file:")) ? platform::localFilePath(QUrl(pathOrUrl)) : pathOrUrl;
    // Stops at one character, so "/" and "///" both end as "/" rather than as an empty string.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The root has no component after its slash; without this case its name would come out empty.
    if (path == QLatin1String("/"))
        return path;
    // A bare name has no slash: lastIndexOf() gives -1, and mid(0) returns the whole name.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A vault's name as shown: its bundle without the vault extension. Other dots belong to the name.
QString withoutVaultExtension(const QString &name)
{
    const QString extension = QLatin1Char('.') + QLatin1String(kNVVaultExtension);
    // A name made of nothing but the extension is kept, since cutting it would leave an empty
    // title. The comparison ignores case, and one extension at most is removed.
    if (name.size() > extension.size() && name.endsWith(extension, Qt::CaseInsensitive))
        return name.left(name.size() - extension.size());
    return name;
}

// Shortens a path for display: with the home folder "/home/u", "/home/u/Docs" becomes "~/Docs".
// The result is for reading and must not be used to open anything.
QString abbreviatingHome(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps "/home/u2/x" from matching the home "/home/u". A home of "/" is left
    // out, as every absolute path lies below it.
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// Runs `job` on the main thread and answers its result; `fallback` when the main loop has ended.
template <typename Result, typename Job> Result onMainThread(Result fallback, Job job)
{
    // Already on the main thread, the job runs in place without going through the queue.
    if (platform::isMainThread())
        return job();
    Result result = fallback;
    // The lambda refers to this frame's `result` and `job`, which is sound because the call waits
    // for it to finish. False means the job did not run, so the caller gets `fallback` instead of
    // waiting for an answer.
    if (!platform::runOnMainQueueSync([&] { result = job(); }))
        return fallback;
    return result;
}

// An open question comes first, so an alert raised while one is up belongs to that question and
// not to the window beneath. The result is null when the application has no active window; the box
// then has no parent.
QWidget *dialogParent()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

// The default presenter, which shows alerts as message boxes. runAlert() blocks in a nested event
// loop and returns the answer, while beginSheet() returns at once and answers through the
// completion.
class NVMessageBoxPresenter final : public NVAlertPresenter
{
public:
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        auto box = NVAlertManager::messageBoxForAlert(alert, dialogParent());
        // The parent can be deleted while the nested loop runs, deleting the box as its child; the
        // QPointer shows that afterwards.
        const QPointer<QMessageBox> guard = box.get();
        // exec() does not return until the box closes, so the trace is queued to run inside its
        // loop, once the box is up. With the box as context, the call is dropped if the box goes
        // first.
        QTimer::singleShot(0, box.get(),
                           [shown = box.get()] { AutomationLog::windowShown(QStringLiteral("Alert"), shown); });
        if (alert.dismissal) {
            // Lets dismiss() end exec() from outside. The closer holds the guard, not the raw
            // pointer, because the box may already be gone when it is called.
            alert.dismissal->setCloser([guard] {
                if (guard)
                    guard->done(QDialog::Rejected);
            });
        }
        box->exec(); // NVAlert::runModal lets go of the closer once this returns
        // The parent has deleted the box already, so the unique_ptr must let go of it or it would
        // be deleted a second time. Nobody chose a button, hence the cancel code and an unchecked
        // suppression box.
        if (!guard) {
            // Its parent window went away while it ran and took the box with it.
            (void)box.release();
            return { alert.cancelAnswerCode(), false };
        }
        // There is a check box just for alerts with showsSuppressionButton set, so null counts as
        // unchecked.
        const bool checked = box->checkBox() && box->checkBox()->isChecked();
        return { NVAlertManager::answerCodeOfButton(box->clickedButton(), alert.cancelAnswerCode()), checked };
    }

    // `window` may be null: the box then has no parent and blocks the whole application. The
    // completion may run long after this returns, so what it captures has to live that long.
    void beginSheet(const NVAlert &alert, QWidget *window, NVAlert::SheetCompletion completion) override
    {
        // Owned by `window` while it is up, so a window that goes takes the sheet with it; the answer is
        // given once, by whichever comes first.
        QMessageBox *box = NVAlertManager::messageBoxForAlert(alert, window).release();
        // Replaces the application-wide modality set by messageBoxForAlert(), so that other
        // windows stay usable while the sheet is up.
        box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        const int cancelCode = alert.cancelAnswerCode();
        // Shared by the two handlers below, so that whichever runs first empties it for both.
        auto pending = std::make_shared<NVAlert::SheetCompletion>(std::move(completion));
        const auto answer = [pending](const NVAlertResponse &response) {
            // The completion is taken out before it is called. If it closes the window and so
            // destroys the box, the destroyed handler finds nothing left to call.
            if (auto done = std::exchange(*pending, nullptr))
                done(response);
        };
        // The normal end: a button or Escape. The answer is read from the box before deletion is
        // requested; the destroyed signal that follows later finds `pending` empty.
        QObject::connect(box, &QDialog::finished, box, [box, answer, cancelCode] {
            const bool checked = box->checkBox() && box->checkBox()->isChecked();
            answer({ NVAlertManager::answerCodeOfButton(box->clickedButton(), cancelCode), checked });
            box->deleteLater();
        });
        // Covers a box destroyed without finishing, as when its window is deleted. By then the
        // QMessageBox part no longer exists, so the handler uses captured values and does not
        // touch `box`.
        QObject::connect(box, &QObject::destroyed, [answer, cancelCode] { answer({ cancelCode, false }); });
        box->show();
        AutomationLog::windowShown(QStringLiteral("Alert"), box);
    }

    std::optional<QString> chooseFolder(const QString &startPath) override
    {
        return NVShellPanelsController().chooseFolder(startPath);
    }
};

// Guards installedPresenter, which runModal() may need from a worker thread while another
// presenter is being installed.
std::mutex presenterMutex;
std::shared_ptr<NVAlertPresenter> installedPresenter;

// Goes through the presenter, so an installed replacement answers the folder question as well as
// the alerts. No value means the panel was cancelled or the main loop has ended.
std::optional<QString> chooseFolder(const QString &startPath)
{
    return onMainThread<std::optional<QString>>(
        std::nullopt, [&] { return NVAlertManager::presenter()->chooseFolder(startPath); });
}

// The three alerts about an item's original location: "Unhide to…" (1) goes on to the folder panel,
// "Overwrite" (-1) sets the flag, "Cancel" leaves both untouched.
void runUnhideToAlert(const NVAlert &alert, const QString &path, QString *newOriginLocation, bool *overwrite)
{
    const int code = alert.runModal().code;
    if (code == 1) {
        // The panel starts in the folder that holds the item. Cancelling it leaves
        // `newOriginLocation` untouched, the same result as "Cancel" in the alert itself.
        const std::optional<QString> folder = chooseFolder(QFileInfo(path).absolutePath());
        // Either output pointer may be null; the alerts without an "Overwrite" button pass null
        // for `overwrite`.
        if (folder && newOriginLocation)
            *newOriginLocation = *folder;
    } else if (code == -1 && overwrite) {
        *overwrite = true;
    }
}

// One-item or several-items wording of a list alert; nothing for an empty list.
void runListAlert(const QStringList &paths, const char *oneMessage, const char *severalMessage,
    const char *oneInformative, const char *severalInformative)
{
    if (paths.isEmpty())
        return;
    // One path is named in the message; several get a general sentence without names. `oneMessage`
    // therefore holds a placeholder and goes through filled(), while `severalMessage` goes through
    // text().
    const NVAlert alert = paths.size() == 1
        ? makeAlert(filled(oneMessage, lastPathComponent(paths.first())), text(oneInformative), { "OK" })
        : makeAlert(text(severalMessage), text(severalInformative), { "OK" });
    (void)alert.runModal();
}

// Runs an alert that the user can turn off. `rememberedCode` is the single answer that may be
// stored: it is returned without asking once the default is set. The alert comes by value because
// the check box is switched on in this copy.
NVAlertResponse runSuppressible(NVAlert alert, const char *defaultsKey, int rememberedCode)
{
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString key = QString::fromLatin1(defaultsKey);
    // Skipped alerts report the check box as checked, so a caller sees the same response as on the
    // occasion when the choice was stored.
    if (defaults.boolForKey(key))
        return { rememberedCode, true };
    alert.showsSuppressionButton = true;
    const NVAlertResponse response = alert.runModal();
    // Ticking the box along with another answer stores nothing. For the huge folder warning the
    // remembered code is 0, "Hide Anyway": ticking it and choosing "Abort Hiding" (1) leaves the
    // question active next time.
    if (response.suppressionButtonChecked && response.code == rememberedCode)
        defaults.setBool(true, key);
    return response;
}

// The engine's view of the catalogue.
class ShellAlertCatalogue final : public NVAlertCatalogue
{
public:
    void showFileIsMissingAlert(const QString &itemTitle) override
    {
        NVAlertManager::showFileIsMissingAlert(itemTitle);
    }
    std::optional<QString> showMissingOriginLocationAlert(const QString &originPath) override
    {
        // `folder` starts as a null string, and the alert writes to it just when a folder was
        // picked. chosen() relies on that to tell "no folder" from an answer.
        QString folder;
        NVAlertManager::showMissingOriginLocationAlert(originPath, &folder);
        return chosen(folder);
    }
    std::optional<QString> showNoRightsForOriginLocationAlert(const QString &originPath) override
    {
        QString folder;
        NVAlertManager::showNoRightsForOriginLocationAlert(originPath, &folder);
        return chosen(folder);
    }
    ExistingItemAnswer showFileExistAtOriginLocationAlert(const QString &originPath) override
    {
        QString folder;
        ExistingItemAnswer answer;
        // Both outputs may stay unset, which means "Cancel", or "Unhide to…" followed by a
        // cancelled panel. At most one is set in a run, as they belong to different buttons.
        NVAlertManager::showFileExistAtOriginLocationAlert(originPath, &folder, &answer.overwrite);
        answer.newOriginLocation = chosen(folder);
        return answer;
    }
    void showOutOfSpaceToUnhideAlert(const QString &path) override
    {
        NVAlertManager::showOutOfSpaceToUnhideAlert(path);
    }
    void showOutOfSpaceToHideAlert(const QString &path) override { NVAlertManager::showOutOfSpaceToHideAlert(path); }
    void showErrorDuringUnhideAlert(const QString &path) override
    {
        // The manager function takes a title here and not a path, so the path is cut to its name
        // first.
        NVAlertManager::showErrorDuringUnhideAlert(lastPathComponent(path));
    }
    void showIgnoredFilesAlert(const QStringList &paths) override { NVAlertManager::showIgnoredFilesAlert(paths); }
    void showSymbolicLinksAlert(const QStringList &paths) override { NVAlertManager::showSymbolicLinksAlert(paths); }
    void showNotPermittedFilesAlert(const QStringList &paths) override
    {
        NVAlertManager::showNotPermittedFilesAlert(paths);
    }
    void showAlreadyExistAlert(const QStringList &paths) override { NVAlertManager::showAlreadyExistAlert(paths); }
    void showSuperpathHiddenAlert(const QStringList &paths) override
    {
        NVAlertManager::showSuperpathHiddenAlert(paths);
    }
    void showSubpathHiddenAlert(const QStringList &paths) override { NVAlertManager::showSubpathHiddenAlert(paths); }
    void showContainsVaultAlert(const QString &path) override { NVAlertManager::showContainsVaultAlert(path); }
    void showApplicationsAlert() override { NVAlertManager::showApplicationsAlert(); }
    void showNoVaultForFilesAlert(const QStringList &paths, NoVaultReason reason) override
    {
        NVAlertManager::showNoVaultForFilesAlert(paths, reason);
    }
    void showCantOpenVaultAlert(const QString &bundlePath, VaultNotOpenedReason reason) override
    {
        NVAlertManager::showCantOpenVaultAlert(bundlePath, reason);
    }
    int runHugeFolderHideWarning(bool *suppress) override
    {
        const NVAlertResponse response = NVAlertManager::runHugeFolderHideWarning();
        // The flag is written whatever the answer, so it can be true along with "Abort Hiding".
        // The code and the flag have to be read together.
        if (suppress)
            *suppress = response.suppressionButtonChecked;
        return response.code;
    }
    bool repairVaultAlert(const QString &vaultName) override { return NVAlertManager::repairVaultAlert(vaultName); }
    bool repairVaultsAlert() override { return NVAlertManager::repairVaultsAlert(); }
    void repairingCompleteAlert() override { NVAlertManager::repairingCompleteAlert(); }
    bool showNewDriveInformationalAlertWithVaultName(const QString &volumeName) override
    {
        return NVAlertManager::showNewDriveInformationalAlertWithVaultName(volumeName);
    }
    void showCantCreateVaultOnExternalDriveAlert(const QString &driveName) override
    {
        NVAlertManager::showCantCreateVaultOnExternalDriveAlert(driveName);
    }
    int askForAccessAtPath(const QString &path) override { return NVAlertManager::askForAccessAtPath(path); }
    void showItemWasDeletedAlert(const QString &itemTitle) override
    {
        NVAlertManager::showItemWasDeletedAlert(itemTitle);
    }
    void showItemChangedDuringHideAlert(const QString &itemTitle) override
    {
        NVAlertManager::showItemChangedDuringHideAlert(itemTitle);
    }
    void presentError(const QString &description) override { NVAlertManager::presentError(description); }

private:
    static std::optional<QString> chosen(const QString &folder)
    {
        // Tests isNull(), not isEmpty(): a null string is one that no alert assigned.
        if (folder.isNull())
            return std::nullopt;
        return folder;
    }
};

class ShellErrorPresenter final : public NVErrorPresenter
{
public:
    void presentError(const platform::Error &error) override { NVAlertManager::presentError(error.description()); }
};

} // namespace

// Counts down from 1: { "Unhide to…", "Cancel", "Overwrite" } gives 1, 0 and -1. Inserting a title
// shifts the codes of those after it, and callers that compare with fixed numbers must follow.
int NVAlert::answerCodeForButtonAt(qsizetype index)
{
    return 1 - static_cast<int>(index);
}

// The answer when no button was clicked. It is the code of "Cancel" where there is one: -1 for {
// "Remove Items", "Keep Items", "Cancel" }, 0 for { "OK", "Cancel" }. The title is looked up first
// because buttonTitles holds looked-up texts.
int NVAlert::cancelAnswerCode() const
{
    const qsizetype cancel = buttonTitles.indexOf(text("Cancel"));
    if (cancel >= 0)
        return answerCodeForButtonAt(cancel);
    // Without "Cancel", a lone button answers 1, as if it had been clicked, and a longer list
    // answers 0.
    return buttonTitles.size() > 1 ? 0 : 1;
}

void NVAlertDismissal::dismiss(int code)
{
    // The first outcome stands: once the user has answered or a code is stored, later calls change
    // nothing.
    if (m_answered || m_code)
        return;
    // Stored before the box is closed, since closing lets runModal() go on, and it looks for the
    // dismissal then.
    m_code = code;
    // With no box up yet there is no closer; runModal() then finds the stored dismissal and shows
    // nothing. The closer is moved out before the call, so it cannot run twice.
    if (auto close = std::exchange(m_close, nullptr))
        close();
}

// Callable from any thread: the whole exchange, the dismissal's state included, is handled on the
// main thread while the caller waits. When the main loop has ended, the answer is the cancel code
// with the suppression box unchecked.
NVAlertResponse NVAlert::runModal() const
{
    const NVAlertResponse cancelled { cancelAnswerCode(), false };
    return onMainThread(cancelled, [this] {
        if (!dismissal)
            return NVAlertManager::presenter()->runAlert(*this);
        // A question that stopped being one before it came up is not shown.
        NVAlertResponse response { dismissal->code(), false };
        if (!dismissal->isDismissed())
            response = NVAlertManager::presenter()->runAlert(*this);
        // The closer goes before the outcome is read; it was made for a box that is no longer up.
        dismissal->setCloser(nullptr);
        // A dismissal during the run outranks the presenter's response, which for a box closed
        // that way is just the cancel code.
        if (dismissal->isDismissed())
            return NVAlertResponse { dismissal->code(), false };
        // From here on dismiss() has no effect, so the user's answer cannot be overturned after it
        // is returned.
        dismissal->setAnswered();
        return response;
    });
}

// Unlike runModal(), this does not move to the main thread: the caller must be there already. It
// returns while the sheet is still up.
void NVAlert::beginSheetModalForWindow(QWidget *window, SheetCompletion completion) const
{
    Q_ASSERT(platform::isMainThread());
    NVAlertManager::presenter()->beginSheet(*this, window, std::move(completion));
}

// Passing null brings the message boxes back, since presenter() creates the default one at its
// next call. An alert already running keeps its old presenter alive through its own shared
// pointer.
void NVAlertManager::setPresenter(std::shared_ptr<NVAlertPresenter> presenter)
{
    std::lock_guard lock(presenterMutex);
    installedPresenter = std::move(presenter);
}

// Returns a shared pointer and releases the lock before the alert runs. A question can stay up for
// minutes, and a second alert raised meanwhile has to get through here too.
std::shared_ptr<NVAlertPresenter> NVAlertManager::presenter()
{
    std::lock_guard lock(presenterMutex);
    if (!installedPresenter)
        installedPresenter = std::make_shared<NVMessageBoxPresenter>();
    return installedPresenter;
}

std::shared_ptr<NVAlertCatalogue> NVAlertManager::alertCatalogue()
{
    return std::make_shared<ShellAlertCatalogue>();
}

std::shared_ptr<NVErrorPresenter> NVAlertManager::errorPresenter()
{
    return std::make_shared<ShellErrorPresenter>();
}

// Builds the box without showing it, with the codes already attached to the buttons. The caller
// owns the result, but a non-null parent would delete it too, so a caller that keeps the box
// across an event loop must watch for that.
std::unique_ptr<QMessageBox> NVAlertManager::messageBoxForAlert(const NVAlert &alert, QWidget *parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowTitle(QApplication::applicationDisplayName());
    box->setWindowModality(Qt::ApplicationModal);
    // Names of files and vaults are shown as typed, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(alert.messageText);
    if (!alert.informativeText.isEmpty()) {
        box->setInformativeText(alert.informativeText);
        // Qt creates this label inside setInformativeText(), so it can be found only after that
        // call. It needs the plain format set on its own.
        if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
            label->setTextFormat(Qt::PlainText);
    }
    const QString cancelTitle = text("Cancel");
    QPushButton *escape = nullptr;
    // For { "Hide and Quit", "Cancel", "Quit" } the roles are accept, reject and action, with the
    // codes 1, 0 and -1.
    for (qsizetype i = 0; i < alert.buttonTitles.size(); ++i) {
        const QString &title = alert.buttonTitles.at(i);
        // Only the default button accepts and only "Cancel" rejects: Escape must never choose an answer
        // such as "Hide Anyway" or "Force Quit".
        const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole
            : title == cancelTitle                  ? QMessageBox::RejectRole
                                                    : QMessageBox::ActionRole;
        QPushButton *button = box->addButton(title, role);
        button->setProperty(kAnswerCodeProperty, NVAlert::answerCodeForButtonAt(i));
        if (i == 0)
            box->setDefaultButton(button);
        // A lone button such as "OK" or "Repair" also serves Escape, so the box can be closed from
        // the keyboard.
        if (title == cancelTitle || alert.buttonTitles.size() == 1)
            escape = button;
    }
    // Several buttons without "Cancel", such as { "Back Up", "Don't Back Up" }, get no escape
    // button. Qt then finds none by role either and ignores Escape, so one of the buttons has to
    // be chosen.
    if (escape)
        box->setEscapeButton(escape);
    // The box takes ownership of the check box, and the presenters read its state back through
    // checkBox().
    if (alert.showsSuppressionButton)
        box->setCheckBox(new QCheckBox(text("Do not show this message again"), box.get()));
    return box;
}

// A null button means the box closed without a click. A button that does not carry the property
// counts as a cancel too, not as code 0.
int NVAlertManager::answerCodeOfButton(const QAbstractButton *button, int cancelCode)
{
    if (!button)
        return cancelCode;
    const QVariant code = button->property(kAnswerCodeProperty);
    return code.isValid() ? code.toInt() : cancelCode;
}

// True for "OK" (1). Escape triggers "Cancel" (0) and gives false. The name may be a bundle name,
// so its vault extension is taken off for the message.
bool NVAlertManager::showNewDriveInformationalAlertWithVaultName(const QString &vaultName)
{
    return makeAlert(filled("A secure vault will be created on drive \"%@\".", withoutVaultExtension(vaultName)),
               text("The files you hide from any of your drives will be hidden in the corresponding vaults on these "
                    "drives."),
               { "OK", "Cancel" })
               .runModal()
               .code
        == 1;
}

void NVAlertManager::showCantCreateVaultOnExternalDriveAlert(const QString &driveName)
{
    (void)makeAlert(filled("Cannot hide items on drive \"%@\".", driveName),
        text("Nivello has no access to the drive, thus it cannot create a secure vault on it and hide files."),
        { "OK" })
        .runModal();
}

// One button means there is nothing to decline: the call blocks until the box closes, then reports
// true.
bool NVAlertManager::repairVaultAlert(const QString &vaultName)
{
    (void)makeAlert(filled("Your %@ is broken and needs to be repaired.", vaultName),
        text("This should take a couple of minutes and you will be able to work with your files further."),
        { "Repair" })
        .runModal();
    return true;
}

bool NVAlertManager::repairVaultsAlert()
{
    (void)makeAlert(text("Some of your secure vaults are broken and need to be repaired."),
        text("This should take a couple of minutes and you will be able to work with your files further."),
        { "Repair" })
        .runModal();
    return true;
}

void NVAlertManager::repairingCompleteAlert()
{
    (void)makeAlert(text("Vault repair complete!"), text("You may continue working with your files now."), { "OK" })
        .runModal();
}

// Answers 1 for the whole drive, 0 for the one folder and -1 for "Cancel". Zero is a grant here,
// so the result must not be tested as a plain true or false.
int NVAlertManager::askForAccessAtPath(const QString &)
{
    return makeAlert(text("Nivello requests access to your drive to unhide files to any of its locations in the "
                          "future."),
        text("Alternatively, you may only grant access to the particular folder the selected item is being unhidden "
             "to."),
        { "Grant Access", "Grant Access to Folder", "Cancel" })
        .runModal()
        .code;
}

void NVAlertManager::showFileIsMissingAlert(const QString &itemTitle)
{
    (void)makeAlert(filled("\"%@\" could not be located.", itemTitle),
        text("Please make sure it was not moved or deleted from its original location."), { "Remove from List" })
        .runModal();
}

// Leaves `newOriginLocation` untouched unless a folder is picked, so the caller should set it to a
// known value first.
void NVAlertManager::showMissingOriginLocationAlert(const QString &path, QString *newOriginLocation)
{
    runUnhideToAlert(makeAlert(filled("Original location of \"%@\" could not be found.", lastPathComponent(path)),
                         text("The original location was either renamed or deleted. Please select another location "
                              "to unhide selected item."),
                         { "Unhide to…", "Cancel" }),
        path, newOriginLocation, nullptr);
}

void NVAlertManager::showNoRightsForOriginLocationAlert(const QString &path, QString *newOriginLocation)
{
    runUnhideToAlert(makeAlert(filled("Cannot unhide \"%@\" to its original location.", lastPathComponent(path)),
                         text("Please make sure you have proper permissions to the original location or choose a "
                              "different folder to unhide to."),
                         { "Unhide to…", "Cancel" }),
        path, newOriginLocation, nullptr);
}

// "Overwrite" stands third, after "Cancel", and so has the code -1 that runUnhideToAlert() tests
// for. Neither Return nor Escape reaches it, because they belong to the first two buttons.
void NVAlertManager::showFileExistAtOriginLocationAlert(
    const QString &path, QString *newOriginLocation, bool *overwrite)
{
    runUnhideToAlert(makeAlert(filled("An item with the same \"%@\" name already exists in the target location.",
                                   lastPathComponent(path)),
                         text("Do you want to overwrite the item or unhide it to another location?"),
                         { "Unhide to…", "Cancel", "Overwrite" }),
        path, newOriginLocation, overwrite);
}

void NVAlertManager::showOutOfSpaceToUnhideAlert(const QString &)
{
    (void)makeAlert(text("Not enough free disk space."),
        text("Please make sure you free enough space to unhide selected items."), { "OK" })
        .runModal();
}

void NVAlertManager::showErrorDuringUnhideAlert(const QString &itemTitle)
{
    (void)makeAlert(filled("\"%@\" cannot be decrypted due to an unknown reason.", itemTitle),
        text("The file was either encrypted with an unknown key or got into your vault by mistake."), { "OK" })
        .runModal();
}

void NVAlertManager::showOutOfSpaceToHideAlert(const QString &)
{
    (void)makeAlert(text("Nivello requires more free disk space to hide selected items."),
        text("Please free up more space on the corresponding drive and try hiding again."), { "OK" })
        .runModal();
}

void NVAlertManager::showItemWasDeletedAlert(const QString &itemTitle)
{
    (void)makeAlert(filled("\"%@\" has just been removed from Finder.", itemTitle),
        text("The file record should now be removed from Nivello."), { "Remove from Nivello" })
        .runModal();
}

void NVAlertManager::showItemChangedDuringHideAlert(const QString &itemTitle)
{
    (void)makeAlert(filled("\"%@\" changed while it was being hidden.", itemTitle),
        text("An application wrote to it during the hide, so Nivello put it back in its place unhidden. Close the "
             "application that is using it and try hiding again."),
        { "OK" })
        .runModal();
}

// Builds the alert without running it; runItemMayBeUsedAlert() is the form that also honours the
// stored choice. The arguments fill the placeholders in order, the item first and the application
// second.
NVAlert NVAlertManager::itemMayBeUsedAlertWithFile(const QString &itemTitle, const QString &appName)
{
    return makeAlert(filled("\"%@\" may be in use by the %@ application.", itemTitle, appName),
        text("Please make sure the file is not being modified, as this may result in file versions conflict when "
             "hiding."),
        { "Hide Anyway", "Cancel" });
}

// Here going on is the second button: "Abort Hiding" is 1 and the default, "Hide Anyway" is 0. In
// the alert above, "Hide Anyway" is 1, so the two results cannot share one test.
NVAlert NVAlertManager::hugeFolderHideWarning()
{
    return makeAlert(text("You are about to hide a large folder with numerous items. Would you like to abort hiding "
                          "and review items?"),
        text("Please note that it takes relatively long time to both hide and unhide such items. You may consider "
             "hiding the contents of this folder as separate files so that they could later be unhidden "
             "separately."),
        { "Abort Hiding", "Hide Anyway" });
}

void NVAlertManager::showIgnoredFilesAlert(const QStringList &paths)
{
    runListAlert(paths, "You’re trying to hide a system-protected \"%@\" item.",
        "Some of the items you are trying to hide are system-protected.",
        "Such items cannot be hidden and moved to vault.", "Such items cannot be hidden and moved to vault.");
}

void NVAlertManager::showSymbolicLinksAlert(const QStringList &paths)
{
    runListAlert(paths, "\"%@\" is a symbolic link.", "Some of the items you are trying to hide are symbolic links.",
        "Nivello hides files and folders themselves, not links to them. Hide the item the link points to instead.",
        "Nivello hides files and folders themselves, not links to them. Hide the items the links point to instead.");
}

void NVAlertManager::showNotPermittedFilesAlert(const QStringList &paths)
{
    runListAlert(paths, "\"%@\" cannot be modified.", "Some of the items you are trying to hide cannot be moved.",
        "Please verify your permissions in the original location before you try hiding the item again.",
        "Please verify your permissions in the original location before hiding the items.");
}

void NVAlertManager::showAlreadyExistAlert(const QStringList &paths)
{
    runListAlert(paths, "\"%@\" is already listed in Nivello.",
        "Some of the items you are adding are already listed in Nivello.",
        "Please locate it within Nivello and operate the hiding switch from there.",
        "Please locate them within Nivello and operate the hiding switch from there.");
}

void NVAlertManager::showSuperpathHiddenAlert(const QStringList &paths)
{
    runListAlert(paths, "\"%@\" cannot be added because of a conflict.", "Items cannot be added because of a conflict.",
        "The parent folder of the item you are trying to add is already within Nivello.",
        "Parent folders of the items you are trying to add are already within Nivello.");
}

void NVAlertManager::showSubpathHiddenAlert(const QStringList &paths)
{
    runListAlert(paths, "\"%@\" cannot be added because of conflicting items.",
        "Some of the selected folders cannot be added because of conflicting items.",
        "Some sub-items of the folder you are trying to add are already within Nivello. Please remove the items "
        "from Nivello before adding the folder.",
        "Some sub-items of the folders you are trying to add are already within Nivello. Please remove the items "
        "from Nivello before adding the folders.");
}

void NVAlertManager::showContainsVaultAlert(const QString &folderPath)
{
    // A file URL is turned into a path first, as abbreviatingHome() compares plain paths and would
    // leave a URL unshortened.
    const QString path
        = folderPath.startsWith(QLatin1String("file:")) ? platform::localFilePath(QUrl(folderPath)) : folderPath;
    (void)makeAlert(text("Hiding path that contains vault is forbidden"),
        filled("The folder  %@  contains vault in use. You cant hide it", abbreviatingHome(path)), { "OK" })
        .runModal();
}

// Turns the reason into the explanation under the message. That sentence speaks of drives and not
// of the items, so the same text serves one path and several; an empty list shows nothing.
void NVAlertManager::showNoVaultForFilesAlert(const QStringList &paths, NVAlertCatalogue::NoVaultReason reason)
{
    using Reason = NVAlertCatalogue::NoVaultReason;
    const char *why = nullptr;
    switch (reason) {
    case Reason::NetworkShare:
        why = "Nivello hides items in a secure vault on the drive that holds them, and a network share cannot "
              "hold one.";
        break;
    case Reason::ReadOnlyDrive:
        why = "Nivello hides items in a secure vault on the drive that holds them, and a read-only drive cannot "
              "hold one.";
        break;
    case Reason::FileSystemWithoutVaults:
        why = "Nivello hides items in a secure vault on the drive that holds them, and this kind of file system "
              "cannot hold one.";
        break;
    }
    runListAlert(paths, "\"%@\" cannot be hidden where it is.",
        "Some of the items you are trying to hide cannot be hidden where they are.", why, why);
}

// The bundle is named by its last component without the extension, so a path ending in "Work" plus
// the vault extension is shown as "Work". Each reason runs its own alert and returns when it is
// closed.
void NVAlertManager::showCantOpenVaultAlert(const QString &bundlePath, NVAlertCatalogue::VaultNotOpenedReason reason)
{
    using Reason = NVAlertCatalogue::VaultNotOpenedReason;
    const QString name = withoutVaultExtension(lastPathComponent(bundlePath));
    switch (reason) {
    case Reason::AlreadyOpen:
        (void)makeAlert(filled("\"%@\" is already open in Nivello.", name),
            text("Its items are listed in the Nivello window."), { "OK" })
            .runModal();
        return;
    case Reason::OnStartupDrive:
        (void)makeAlert(filled("\"%@\" cannot be opened.", name),
            text("Nivello opens the vaults of other drives. The items of this drive are hidden in your primary "
                 "vault."),
            { "OK" })
            .runModal();
        return;
    case Reason::NoVaultsThere:
        (void)makeAlert(filled("\"%@\" cannot be opened.", name),
            text("Vaults are kept on the drives of this computer, not on network shares or read-only drives."),
            { "OK" })
            .runModal();
        return;
    case Reason::NotAVault:
        (void)makeAlert(filled("\"%@\" cannot be opened.", name),
            text("It is not a Nivello vault, or it has been damaged."), { "OK" })
            .runModal();
        return;
    }
}

void NVAlertManager::showApplicationsAlert()
{
    (void)makeAlert(text("Application files cannot be hidden."),
        text("Nivello does not allow to hide applications, since they may check their integrity and refuse to "
             "launch after unhide."),
        { "OK" })
        .runModal();
}

// `count` picks the wording and nothing else: 1 gives the singular, any other value the plural.
// True means "OK"; deleting is left to the caller.
bool NVAlertManager::showDeletingNoteAlertCount(qint64 count)
{
    const NVAlert alert = makeAlert(count == 1 ? text("Are you sure you want to delete selected note?")
                                               : text("Are you sure you want to delete selected notes?"),
        text("You can't undo this action later."), { "OK", "Cancel" });
    return alert.runModal().code == 1;
}

// The question and its explanation change together with `count`, so each wording is a complete
// alert of its own. True means "OK".
bool NVAlertManager::showDeletingItemAlertCount(qint64 count)
{
    const NVAlert alert = count == 1
        ? makeAlert(text("Are you sure you want to remove selected item from Nivello?"),
            text("The item will remain in its original location in Finder."), { "OK", "Cancel" })
        : makeAlert(text("Are you sure you want to remove selected items from Nivello?"),
            text("The items will remain in their original locations in Finder."), { "OK", "Cancel" });
    return alert.runModal().code == 1;
}

// Answers 1 to remove the items too, 0 to keep them and -1 for "Cancel". Since 0 still removes the
// group, callers have to test for -1 to stop.
int NVAlertManager::showDeletingCategoryAlert()
{
    return makeAlert(text("Are you sure you want to remove selected group along with all of its items?"),
        text("Alternatively, you can keep all the items in the common \"All Files\" group."),
        { "Remove Items", "Keep Items", "Cancel" })
        .runModal()
        .code;
}

// Same codes as for an item group: 1 removes the notes, 0 keeps them, -1 cancels.
int NVAlertManager::showDeletingNotesCategoryAlert()
{
    return makeAlert(text("Are you sure you want to remove selected group along with all of its secure notes?"),
        text("Alternatively, you can keep all the items in the common \"All Notes\" group."),
        { "Remove Notes", "Keep Notes", "Cancel" })
        .runModal()
        .code;
}

// Returned unrun, so the caller chooses between a modal run and a sheet. The codes are 1 for
// hiding first, 0 for staying and -1 for quitting with the items left visible; Escape gives 0.
NVAlert NVAlertManager::autohideAlert()
{
    return makeAlert(text("Some files remained unhidden."),
        text("Do you want to hide all the visible items before quitting Nivello?"),
        { "Hide and Quit", "Cancel", "Quit" });
}

// True keeps the assistant. Neither title is "Cancel", so Escape does not answer this question.
bool NVAlertManager::showKeepAssistantAlert()
{
    return makeAlert(text("Would you like to keep Nivello assistant running in your menu bar?"),
               text("It allows easy access to your hidden items without having to open the main application."),
               { "Keep Running", "Disable Nivello Assistant" })
               .runModal()
               .code
        == 1;
}

// The test is reversed compared with its neighbours: the first button, "Return to Nivello", is 1
// and gives false, while "Force Quit" is 0 and gives true.
bool NVAlertManager::showProcessingOnQuitAlert()
{
    return makeAlert(text("Are you sure you want to quit Nivello while some files are being processed?"),
               text("If you force quit Nivello, all the current operations will be reversed."),
               { "Return to Nivello", "Force Quit" })
               .runModal()
               .code
        != 1;
}

// "Quit" is 1 and "Cancel" is 0. runSecureEraseProcessingAlert() remembers the 1, so a stored
// choice means quitting without being asked.
NVAlert NVAlertManager::secureEraseProcessingAlert()
{
    return makeAlert(text("Remaining unencrypted data is being securely erased. Are you sure you want to quit?"),
        text("If you quit now, the process will continue on next launch, however, the physical data of currently "
             "hidden files will be potentially recoverable from its original location."),
        { "Quit", "Cancel" });
}

bool NVAlertManager::showKeychainBackupAlert()
{
    return makeAlert(text("Would you like to back up your Nivello password in Keychain?"),
               text("Please consider the risks of disclosing the password to other people if anyone has access to "
                    "your user account and Keychain Access application."),
               { "Back Up", "Don't Back Up" })
               .runModal()
               .code
        == 1;
}

void NVAlertManager::showPasswordChangeSuccessfulAlert()
{
    (void)makeAlert(text("Your Nivello password has been successfully changed!"),
        text("Please note that disconnected external drive vaults will remain locked with your old password."),
        { "OK" })
        .runModal();
}

// The keyring's reason goes in as an argument and not as part of the format, so a percent sign in
// it is shown as it stands.
void NVAlertManager::showKeychainBackupFailedAlert(const QString &reason)
{
    (void)makeAlert(text("Your Nivello password could not be kept in your keyring."),
        filled("Nivello goes on without the copy. The keyring answered: %@", reason), { "OK" })
        .runModal();
}

// With an empty second text, messageBoxForAlert() leaves out the informative label.
void NVAlertManager::showPasswordChangeFailedAlert()
{
    (void)makeAlert(text("An error occurred while changing password."), QString(), { "OK" }).runModal();
}

// True lets the weak password through; "Cancel" and Escape both give false.
bool NVAlertManager::showWeakPasswordAlert()
{
    return makeAlert(text("Would you like to proceed with the password you provided?"),
               text("The password you are trying to set may not be strong enough and easy to be broken."),
               { "Proceed Anyway", "Cancel" })
               .runModal()
               .code
        == 1;
}

bool NVAlertManager::showUserEnjoyNivelloAlert()
{
    return makeAlert(text("Do you enjoy using Nivello 2?"),
               text("Please let us know about your concerns if there are any, or simply confirm that you’re "
                    "satisfied with the way Nivello works for you."),
               { "Yes, I’m Good!", "No, Contact Support..." })
               .runModal()
               .code
        == 1;
}

void NVAlertManager::showCantChangeDefaultVaultLocation()
{
    (void)makeAlert(text("Cannot change Nivello 2 primary vault location."),
        text("Please let all hiding and unhiding operations complete prior to moving the vault."), { "OK" })
        .runModal();
}

void NVAlertManager::showSuccessfullyChangedVaultLocation()
{
    (void)makeAlert(text("Default vault location was successfully changed."),
        text("Be informed that Nivello will lock now and you will need to unlock it."), { "OK" })
        .runModal();
}

// `description` is shown as given, with no table lookup, so it has to be in the user's language
// already. Both the catalogue and the error presenter end here.
void NVAlertManager::presentError(const QString &description)
{
    NVAlert alert;
    alert.messageText = description;
    alert.buttonTitles << text("OK");
    (void)alert.runModal();
}

// Remembers "Hide Anyway" (1): once that is stored, this returns 1 without showing anything.
// "Cancel" (0) is not stored, even with the box ticked.
int NVAlertManager::runItemMayBeUsedAlert(const QString &itemTitle, const QString &appName)
{
    return runSuppressible(itemMayBeUsedAlertWithFile(itemTitle, appName), kNVDontShowItemMayBeUsedAlert, 1).code;
}

int NVAlertManager::runSecureEraseProcessingAlert()
{
    return runSuppressible(secureEraseProcessingAlert(), kNVDontShowSecureErasingAlert, 1).code;
}

// Returns the whole response and not just the code, because the catalogue hands the check box
// state on to its caller. The remembered answer is 0, "Hide Anyway".
NVAlertResponse NVAlertManager::runHugeFolderHideWarning()
{
    return runSuppressible(hugeFolderHideWarning(), NVAddRemoveItemsWorker::DontShowHugeFolderHideAlertKey, 0);
}
