#pragma once

#include "hiding/NVShellServices.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class NVErrorPresenter;
class QAbstractButton;
class QMessageBox;
class QWidget;

// How an alert was dismissed: the classic answer code of the chosen button (default 1, alternate 0,
// other -1) and the state of the suppression box.
struct NVAlertResponse
{
    int code = 1;
    bool suppressionButtonChecked = false;
};

// Takes a modal alert down from outside, as if `code` had been answered: for a question that stops being one
// while it is up (the erase it asks about has ended). Dismissed before it comes up, the alert is answered with
// `code` unshown; once answered, a dismissal changes nothing. Main thread only.
class NVAlertDismissal
{
public:
    void dismiss(int code);
    // The alert went by the dismissal, not by the user's answer.
    bool isDismissed() const { return m_code.has_value(); }
    int code() const { return m_code.value_or(1); }

    // For NVAlert::runModal and presenters: `close` takes the shown alert down (null once it has gone); and the
    // alert has been answered.
    void setCloser(std::function<void()> close) { m_close = std::move(close); }
    void setAnswered() { m_answered = true; }

private:
    std::optional<int> m_code;
    std::function<void()> m_close;
    bool m_answered = false;
};

// One alert, worded and not yet shown: what a presenter needs to put it on screen. Texts are final (looked
// up and filled in); they are shown as plain text, never read as markup or as a format again.
struct NVAlert
{
    QString messageText;
    QString informativeText;
    // Default button first (answer 1), then the alternate (0) and the other button (-1); one to three.
    QStringList buttonTitles;
    bool showsSuppressionButton = false;
    // Set when the caller may take the alert down by itself (runModal only); presenters close the alert when it
    // is dismissed.
    std::shared_ptr<NVAlertDismissal> dismissal;

    // The answer code of the button at `index` of `buttonTitles`.
    static int answerCodeForButtonAt(qsizetype index);
    // The answer of the alert when it goes away without a button being chosen (Escape, the main loop gone):
    // its "Cancel" button when it has one, else the alternate button, else the default button.
    int cancelAnswerCode() const;

    // Shows the alert modally on the main thread through the installed presenter; a caller on another thread
    // waits for the main thread's answer. Answers the cancel code unshown once the main loop has ended, and the
    // dismissal's code when it was dismissed before or while it was up.
    NVAlertResponse runModal() const;

    using SheetCompletion = std::function<void(const NVAlertResponse &response)>;
    // Shows the alert as a sheet on `window` through the installed presenter and returns at once; `completion`
    // gets the answer exactly once, when the sheet goes (the cancel code when its window goes first). The
    // caller runs its own loop until then. Main thread only.
    void beginSheetModalForWindow(QWidget *window, SheetCompletion completion) const;
};

// The step that puts alerts and the folder panel of "Unhide to…" on screen. The shell's presenter runs
// message boxes and a folder dialog; tests install a scripted one. Called on the main thread only.
class NVAlertPresenter
{
public:
    virtual ~NVAlertPresenter() = default;
    virtual NVAlertResponse runAlert(const NVAlert &alert) = 0;
    // A window-modal sheet on `window` that returns at once and answers through `completion`, exactly once.
    // By default the alert runs modally and answers before this returns.
    virtual void beginSheet(const NVAlert &alert, [[maybe_unused]] QWidget *window, NVAlert::SheetCompletion completion)
    {
        completion(runAlert(alert));
    }
    // An open panel for one folder, files not selectable; the chosen folder's path, none when cancelled.
    virtual std::optional<QString> chooseFolder(const QString &startPath) = 0;
};

// The one place where the system words its modal questions and warnings. Each operation builds its alert
// from the string table (English keys), runs it modally on the main thread (callers on other threads wait
// there) and turns the answer code into the operation's answer. Operations answering an `NVAlert` hand the
// alert out unshown, so that their caller can add the suppression box and run it.
class NVAlertManager
{
public:
    NVAlertManager() = delete;

    // The presenter of every alert; null puts back the message-box presenter.
    static void setPresenter(std::shared_ptr<NVAlertPresenter> presenter);
    static std::shared_ptr<NVAlertPresenter> presenter();

    // The engine's alert catalogue answered by these operations, for NVShellServices::install.
    static std::shared_ptr<NVAlertCatalogue> alertCatalogue();
    // The engine's error presenter, showing each error through presentError(), for NVErrorPresenter::install.
    static std::shared_ptr<NVErrorPresenter> errorPresenter();

    // The message box that shows `alert`, fully configured and not yet run. Every text is plain text.
    static std::unique_ptr<QMessageBox> messageBoxForAlert(const NVAlert &alert, QWidget *parent = nullptr);
    // The answer code a button of such a message box stands for; `cancelCode` for none or a foreign button.
    static int answerCodeOfButton(const QAbstractButton *button, int cancelCode);

    // Vaults and drives.
    [[nodiscard]] static bool showNewDriveInformationalAlertWithVaultName(const QString &vaultName);
    static void showCantCreateVaultOnExternalDriveAlert(const QString &driveName);
    [[nodiscard]] static bool repairVaultAlert(const QString &vaultName); // always YES
    [[nodiscard]] static bool repairVaultsAlert(); // always YES
    static void repairingCompleteAlert();
    // 1 the whole drive, 0 the folder only, -1 cancel.
    [[nodiscard]] static int askForAccessAtPath(const QString &path);

    // Hiding and unhiding one item.
    static void showFileIsMissingAlert(const QString &itemTitle);
    // "Unhide to…" runs the folder panel; its choice goes to `newOriginLocation` (when given). Cancelling
    // either leaves the out-arguments untouched; "Overwrite" sets `overwrite` (when given).
    static void showMissingOriginLocationAlert(const QString &path, QString *newOriginLocation);
    static void showNoRightsForOriginLocationAlert(const QString &path, QString *newOriginLocation);
    static void showFileExistAtOriginLocationAlert(const QString &path, QString *newOriginLocation, bool *overwrite);
    static void showOutOfSpaceToUnhideAlert(const QString &path);
    static void showErrorDuringUnhideAlert(const QString &itemTitle);
    static void showOutOfSpaceToHideAlert(const QString &path);
    static void showItemWasDeletedAlert(const QString &itemTitle);
    static void showItemChangedDuringHideAlert(const QString &itemTitle);
    [[nodiscard]] static NVAlert itemMayBeUsedAlertWithFile(const QString &itemTitle, const QString &appName);
    [[nodiscard]] static NVAlert hugeFolderHideWarning();

    // Refused items: paths or file URLs. One entry gets the single-item wording with its last path component,
    // two or more the several-items wording; an empty list shows nothing.
    static void showIgnoredFilesAlert(const QStringList &paths);
    static void showSymbolicLinksAlert(const QStringList &paths);
    static void showNotPermittedFilesAlert(const QStringList &paths);
    static void showAlreadyExistAlert(const QStringList &paths);
    static void showSuperpathHiddenAlert(const QStringList &paths);
    static void showSubpathHiddenAlert(const QStringList &paths);
    static void showContainsVaultAlert(const QString &folderPath);
    static void showApplicationsAlert();
    // Items on a file system that keeps no vault, and why: one entry named, two or more in general.
    static void showNoVaultForFilesAlert(const QStringList &paths, NVAlertCatalogue::NoVaultReason reason);
    // A vault bundle handed over that is not opened, named without its extension, and why.
    static void showCantOpenVaultAlert(const QString &bundlePath, NVAlertCatalogue::VaultNotOpenedReason reason);

    // The depot's deletions: the singular wording for a count of exactly 1.
    [[nodiscard]] static bool showDeletingNoteAlertCount(qint64 count);
    [[nodiscard]] static bool showDeletingItemAlertCount(qint64 count);
    // 1 remove the items (notes), 0 keep them, -1 cancel.
    [[nodiscard]] static int showDeletingCategoryAlert();
    [[nodiscard]] static int showDeletingNotesCategoryAlert();

    // Quitting.
    [[nodiscard]] static NVAlert autohideAlert();
    [[nodiscard]] static bool showKeepAssistantAlert();
    // YES unless "Return to Nivello" was chosen.
    [[nodiscard]] static bool showProcessingOnQuitAlert();
    [[nodiscard]] static NVAlert secureEraseProcessingAlert();

    // Password, rating, preferences.
    [[nodiscard]] static bool showKeychainBackupAlert();
    // The copy of the password could not be written to the keyring; `reason` is the keyring's answer.
    static void showKeychainBackupFailedAlert(const QString &reason);
    static void showPasswordChangeSuccessfulAlert();
    static void showPasswordChangeFailedAlert();
    [[nodiscard]] static bool showWeakPasswordAlert();
    [[nodiscard]] static bool showUserEnjoyNivelloAlert();
    static void showCantChangeDefaultVaultLocation();
    static void showSuccessfullyChangedVaultLocation();

    // A modal alert built from an error's description, with "OK".
    static void presentError(const QString &description);

    // The alerts with a suppression box. Each is answered unshown with its remembered answer while its
    // "DontShow…Alert" default is YES; otherwise it is shown with the box, and the default is stored when the
    // box was on and the remembered answer chosen.
    // 1 hide anyway (remembered), 0 cancel.
    [[nodiscard]] static int runItemMayBeUsedAlert(const QString &itemTitle, const QString &appName);
    // 1 quit (remembered), 0 cancel.
    [[nodiscard]] static int runSecureEraseProcessingAlert();
    // 1 abort hiding, 0 hide anyway (remembered); the box state tells whether the answer is remembered.
    [[nodiscard]] static NVAlertResponse runHugeFolderHideWarning();
};
