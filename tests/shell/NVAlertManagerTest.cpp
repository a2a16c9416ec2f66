// The alert catalogue through a scripted presenter: texts, buttons and answers of every alert, one-item and
// several-items wording, the folder panel behind "Unhide to…", the remembered answers of the alerts with a
// suppression box, the engine's catalogue, callers on other threads; and the real message box of one alert.
#include "shell/NVAlertManager.h"

#include "../support/TestSupport.h"
#include "hiding/NVShellServices.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

// Records every alert and folder panel and answers them from scripted queues; an empty queue answers as
// the alert's cancel button and as a cancelled panel.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    // Copies are kept in the order the alerts ran. Tests that raise several alerts in a loop clear
    // this vector between rounds, so that a size of 1 means the latest call and not the sum of all
    // calls.
    std::vector<NVAlert> shown;
    // Consumed from the front, one entry per alert. Assigning a new list replaces what is left, so
    // a test can script the next call without caring whether the last one used up its answer.
    std::deque<NVAlertResponse> answers;
    QStringList folderPanelStarts;
    // The element is itself optional: a scripted nullopt stands for a cancelled panel, which is
    // the same result as an empty queue, while a string is the chosen folder.
    std::deque<std::optional<QString>> folders;
    // Runs inside runAlert, after the alert is recorded and before its answer is taken from the
    // queue, so a test can look at the state of the caller while the alert counts as being up.
    std::function<void()> whileShowing;
    // Filled by runAlert alone. A folder panel adds nothing here, so the size equals the number of
    // alerts even when a panel followed one of them.
    std::vector<std::thread::id> threads;

    // Recording comes first, so an alert is in the list even while the hook runs. The queue is
    // read after the hook, which means a hook may still change the answer of the alert that called
    // it.
    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        shown.push_back(alert);
        threads.push_back(std::this_thread::get_id());
        if (whileShowing)
            whileShowing();
        // The fallback asks the alert for its own cancel code because that code differs between
        // alerts: 0 for the quit question with "Cancel" in the middle, -1 where "Cancel" is the
        // third button.
        if (answers.empty())
            return { alert.cancelAnswerCode(), false };
        const NVAlertResponse answer = answers.front();
        answers.pop_front();
        return answer;
    }

    // The start path is recorded even when the panel is then cancelled, so a test can tell a panel
    // that was cancelled from a panel that never opened.
    std::optional<QString> chooseFolder(const QString &startPath) override
    {
        folderPanelStarts << startPath;
        if (folders.empty())
            return std::nullopt;
        const std::optional<QString> folder = folders.front();
        folders.pop_front();
        return folder;
    }
};

// Gives each test its own presenter and takes it away again. The presenter is set through static
// functions and outlives a single test, so a leftover would leak into the next one.
class NVAlertManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        presenter = std::make_shared<ScriptedPresenter>();
        NVAlertManager::setPresenter(presenter);
    }
    void TearDown() override
    {
        // Null brings back the real message boxes; the tests of the real presenter at the end make
        // the same call in their bodies. The services are uninstalled here as well, although one
        // test alone installs them, so that a failed check in it cannot leave them behind.
        NVAlertManager::setPresenter(nullptr);
        NVShellServices::uninstall();
    }

    // The one alert shown so far.
    const NVAlert &onlyAlert() const
    {
        EXPECT_EQ(presenter->shown.size(), 1u);
        return presenter->shown.back();
    }

    // Shared with the manager, so the test can read the records after the call and can put the
    // same presenter back after having switched to the real one.
    std::shared_ptr<ScriptedPresenter> presenter;
};

// Builds the name in straight double quotes followed by the rest, which brings its own leading
// space: "Taxes" and " is a symbolic link." give "Taxes" is a symbolic link. with the quotes
// around the name alone.
QString quoted(const QString &name, const char *rest)
{
    return QLatin1Char('"') + name + QLatin1Char('"') + QString::fromUtf8(rest);
}

// One alert: how it is raised (answering its result as a number: a Boolean as 1/0, none as 0), what it says,
// and the result for each button's answer code.
struct AlertCase
{
    // Becomes the last part of the test's name, so it has to be unique in its table and made of
    // letters, digits and underscores; googletest rejects other characters.
    const char *name;
    // Called once per answer code, so it must raise exactly one alert on each call and hold no
    // state from the call before.
    std::function<int()> raise;
    QString message;
    QString informative;
    QStringList buttons;
    // The key is the code the presenter answers, the value what the manager's function then
    // returns. They differ where a function interprets the code: the repair alert turns 0 into 1,
    // and the quit question during processing swaps the two.
    std::map<int, int> resultForCode; // empty: the alert answers nothing
};

// Fits a function without a result into the int signature of the table. The 0 is a filler that is
// not compared, since such a case has an empty result map.
int none(const std::function<void()> &show)
{
    show();
    return 0;
}

const QStringList ok { QStringLiteral("OK") };
const QStringList okCancel { QStringLiteral("OK"), QStringLiteral("Cancel") };
// The first button answers 1 and becomes true, the second answers 0 and becomes false.
const std::map<int, int> boolean { { 1, 1 }, { 0, 0 } };
// For functions that hand the code through. The code goes by the button's position, not by its
// words: first 1, second 0, third -1. So "Cancel" is 0 in the quit question, where it is second,
// but -1 in the access request, where it is third.
const std::map<int, int> rawCodes { { 1, 1 }, { 0, 0 }, { -1, -1 } };

// One row per wording, so a function with two wordings has two rows or more. The counted alerts
// are tried with 0 as well, which takes the plural like 2 does; 1 gives the singular.
std::vector<AlertCase> alertCases()
{
    // The texts contain typographic apostrophes, so they are read as UTF-8 explicitly rather than
    // through a Latin-1 conversion.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    // Asks for the catalogue when a row is raised, not when the table is built, so the rows do not
    // depend on anything being set up before the tests start.
    const auto engine = [] { return NVAlertManager::alertCatalogue(); };
    // The first two rows belong together: "Backup.QVault" is shown as "Backup", but "Disk 1.5"
    // stays whole. Cutting the name at its last dot would pass the first row and turn the second
    // into "Disk 1".
    return {
        { "NewDrive", [] { return int(NVAlertManager::showNewDriveInformationalAlertWithVaultName("Backup.QVault")); },
            s("A secure vault will be created on drive \"Backup\"."),
            s("The files you hide from any of your drives will be hidden in the corresponding vaults on these drives."),
            okCancel, boolean },
        { "NewDriveDottedName",
            [] { return int(NVAlertManager::showNewDriveInformationalAlertWithVaultName("Disk 1.5")); },
            s("A secure vault will be created on drive \"Disk 1.5\"."),
            s("The files you hide from any of your drives will be hidden in the corresponding vaults on these drives."),
            okCancel, boolean },
        { "CantCreateVault",
            [] { return none([] { NVAlertManager::showCantCreateVaultOnExternalDriveAlert("USB"); }); },
            s("Cannot hide items on drive \"USB\"."),
            s("Nivello has no access to the drive, thus it cannot create a secure vault on it and hide files."), ok,
            {} },
        { "RepairOne", [] { return int(NVAlertManager::repairVaultAlert("Primary Vault")); },
            s("Your Primary Vault is broken and needs to be repaired."),
            s("This should take a couple of minutes and you will be able to work with your files further."),
            { s("Repair") }, { { 1, 1 }, { 0, 1 } } },
        { "RepairSeveral", [] { return int(NVAlertManager::repairVaultsAlert()); },
            s("Some of your secure vaults are broken and need to be repaired."),
            s("This should take a couple of minutes and you will be able to work with your files further."),
            { s("Repair") }, { { 1, 1 }, { 0, 1 } } },
        { "RepairComplete", [] { return none([] { NVAlertManager::repairingCompleteAlert(); }); },
            s("Vault repair complete!"), s("You may continue working with your files now."), ok, {} },
        { "AskForAccess", [engine] { return engine()->askForAccessAtPath("/media/usb/Docs"); },
            s("Nivello requests access to your drive to unhide files to any of its locations in the future."),
            s("Alternatively, you may only grant access to the particular folder the selected item is being unhidden "
              "to."),
            { s("Grant Access"), s("Grant Access to Folder"), s("Cancel") }, rawCodes },
        { "FileIsMissing", [engine] { return none([&] { engine()->showFileIsMissingAlert("Report.pdf"); }); },
            quoted("Report.pdf", " could not be located."),
            s("Please make sure it was not moved or deleted from its original location."), { s("Remove from List") },
            {} },
        { "OutOfSpaceToUnhide", [engine] { return none([&] { engine()->showOutOfSpaceToUnhideAlert("/a/b"); }); },
            s("Not enough free disk space."), s("Please make sure you free enough space to unhide selected items."), ok,
            {} },
        { "ErrorDuringUnhide",
            [engine] { return none([&] { engine()->showErrorDuringUnhideAlert("/home/u/Tax 2024.xlsx"); }); },
            quoted("Tax 2024.xlsx", " cannot be decrypted due to an unknown reason."),
            s("The file was either encrypted with an unknown key or got into your vault by mistake."), ok, {} },
        { "OutOfSpaceToHide", [engine] { return none([&] { engine()->showOutOfSpaceToHideAlert("/a/b"); }); },
            s("Nivello requires more free disk space to hide selected items."),
            s("Please free up more space on the corresponding drive and try hiding again."), ok, {} },
        { "IgnoredOne", [engine] { return none([&] { engine()->showIgnoredFilesAlert({ "/home/u/.DS_Store" }); }); },
            s("You’re trying to hide a system-protected \".DS_Store\" item."),
            s("Such items cannot be hidden and moved to vault."), ok, {} },
        { "IgnoredSeveral", [engine] { return none([&] {
                                           // Two entries choose the general wording, in which no
                                           // name appears. The one-item row above shows the last
                                           // path component only, ".DS_Store" for
                                           // "/home/u/.DS_Store".
                                           engine()->showIgnoredFilesAlert({ "/a/x", "/a/y" });
                                       }); },
            s("Some of the items you are trying to hide are system-protected."),
            s("Such items cannot be hidden and moved to vault."), ok, {} },
        { "LinkOne", [engine] { return none([&] { engine()->showSymbolicLinksAlert({ "/home/u/Desktop/Taxes" }); }); },
            quoted("Taxes", " is a symbolic link."),
            s("Nivello hides files and folders themselves, not links to them. Hide the item the link points to "
              "instead."),
            ok, {} },
        { "LinksSeveral", [engine] { return none([&] {
                                         // The plural changes the informative text too: "the items
                                         // the links point to" in place of "the item the link
                                         // points to". Both texts have to be picked by the same
                                         // count.
                                         engine()->showSymbolicLinksAlert({ "/a/x", "/a/y" });
                                     }); },
            s("Some of the items you are trying to hide are symbolic links."),
            s("Nivello hides files and folders themselves, not links to them. Hide the items the links point to "
              "instead."),
            ok, {} },
        { "NotPermittedOne",
            [engine] {
                return none([&] { engine()->showNotPermittedFilesAlert({ "file:///srv/Locked%20Folder/" }); });
            },
            quoted("Locked Folder", " cannot be modified."),
            s("Please verify your permissions in the original location before you try hiding the item again."), ok,
            {} },
        { "NotPermittedSeveral",
            [engine] { return none([&] {
                           engine()->showNotPermittedFilesAlert({ "/a/x", "/a/y" });
                       }); },
            s("Some of the items you are trying to hide cannot be moved."),
            s("Please verify your permissions in the original location before hiding the items."), ok, {} },
        { "AlreadyExistOne", [engine] { return none([&] { engine()->showAlreadyExistAlert({ "/a/Photos/" }); }); },
            quoted("Photos", " is already listed in Nivello."),
            s("Please locate it within Nivello and operate the hiding switch from there."), ok, {} },
        { "AlreadyExistSeveral",
            [engine] { return none([&] {
                           // Both paths end in the same name, yet they are two items and get the
                           // general wording: the number of paths decides, not the number of
                           // different names.
                           engine()->showAlreadyExistAlert({ "/a/x", "/b/x" });
                       }); },
            s("Some of the items you are adding are already listed in Nivello."),
            s("Please locate them within Nivello and operate the hiding switch from there."), ok, {} },
        { "SuperpathOne", [engine] { return none([&] { engine()->showSuperpathHiddenAlert({ "/a/b/c.txt" }); }); },
            quoted("c.txt", " cannot be added because of a conflict."),
            s("The parent folder of the item you are trying to add is already within Nivello."), ok, {} },
        { "SuperpathSeveral",
            [engine] { return none([&] {
                           engine()->showSuperpathHiddenAlert({ "/a/x", "/a/y" });
                       }); },
            s("Items cannot be added because of a conflict."),
            s("Parent folders of the items you are trying to add are already within Nivello."), ok, {} },
        { "SubpathOne", [engine] { return none([&] { engine()->showSubpathHiddenAlert({ "/a/Projects" }); }); },
            quoted("Projects", " cannot be added because of conflicting items."),
            s("Some sub-items of the folder you are trying to add are already within Nivello. Please remove the items "
              "from Nivello before adding the folder."),
            ok, {} },
        { "SubpathSeveral", [engine] { return none([&] {
                                           engine()->showSubpathHiddenAlert({ "/a/x", "/a/y" });
                                       }); },
            s("Some of the selected folders cannot be added because of conflicting items."),
            s("Some sub-items of the folders you are trying to add are already within Nivello. Please remove the items "
              "from Nivello before adding the folders."),
            ok, {} },
        // A name that is not UTF-8 (its stray byte a lone surrogate in the path) reads with a replacement
        // character.
        { "NotPermittedStrayByte",
            [engine] {
                return none([&] {
                    // The stray byte 0xE9 is carried as the lone surrogate 0xDC00 + 0xE9 = 0xDCE9.
                    // It is not a valid character on its own, so the expected name has U+FFFD in
                    // its place while "caf" and ".txt" around it stay as they are.
                    engine()->showNotPermittedFilesAlert({ QStringLiteral("/srv/caf") + QChar(0xDCE9) + ".txt" });
                });
            },
            quoted(QStringLiteral("caf\uFFFD.txt"), " cannot be modified."),
            s("Please verify your permissions in the original location before you try hiding the item again."), ok,
            {} },
        { "NoVaultOnNetworkShare",
            [engine] {
                return none([&] {
                    // The path gives the name in the headline and the reason picks the end of the
                    // informative text, here the one about network shares. The two vary
                    // independently, so the three rows use a different reason each.
                    engine()->showNoVaultForFilesAlert(
                        { "/net/share/Report.pdf" }, NVAlertCatalogue::NoVaultReason::NetworkShare);
                });
            },
            quoted("Report.pdf", " cannot be hidden where it is."),
            s("Nivello hides items in a secure vault on the drive that holds them, and a network share cannot hold "
              "one."),
            ok, {} },
        { "NoVaultSeveral",
            [engine] {
                return none([&] {
                    // With several items the headline loses the name, but the reason is still
                    // spelled out. One reason is passed for the whole list, so the items of one
                    // alert share it.
                    engine()->showNoVaultForFilesAlert(
                        { "/a/x", "/a/y" }, NVAlertCatalogue::NoVaultReason::FileSystemWithoutVaults);
                });
            },
            s("Some of the items you are trying to hide cannot be hidden where they are."),
            s("Nivello hides items in a secure vault on the drive that holds them, and this kind of file system "
              "cannot hold one."),
            ok, {} },
        { "NoVaultReadOnly",
            [engine] {
                return none([&] {
                    // A name of one letter without an extension is still shown in full.
                    engine()->showNoVaultForFilesAlert({ "/srv/cd/a" }, NVAlertCatalogue::NoVaultReason::ReadOnlyDrive);
                });
            },
            quoted("a", " cannot be hidden where it is."),
            s("Nivello hides items in a secure vault on the drive that holds them, and a read-only drive cannot hold "
              "one."),
            ok, {} },
        { "VaultAlreadyOpen",
            [engine] {
                return none([&] {
                    // The vault's extension is left out of the name, so "My Vault.qvault" reads
                    // "My Vault". This reason also has a headline of its own; the other three
                    // reasons share "cannot be opened." and differ in the informative text.
                    engine()->showCantOpenVaultAlert(
                        "/home/u/My Vault.qvault", NVAlertCatalogue::VaultNotOpenedReason::AlreadyOpen);
                });
            },
            quoted("My Vault", " is already open in Nivello."), s("Its items are listed in the Nivello window."), ok,
            {} },
        { "VaultOnStartupDrive",
            [engine] {
                return none([&] {
                    // The informative text points to the primary vault, because the items of the
                    // startup drive are hidden there and not in a vault opened by hand.
                    engine()->showCantOpenVaultAlert(
                        "/home/u/Old.qvault", NVAlertCatalogue::VaultNotOpenedReason::OnStartupDrive);
                });
            },
            quoted("Old", " cannot be opened."),
            s("Nivello opens the vaults of other drives. The items of this drive are hidden in your primary vault."),
            ok, {} },
        { "VaultWhereNoneAreKept",
            [engine] {
                return none([&] {
                    // One reason covers both network shares and read-only drives, so the text
                    // names both and cannot say which of them applies.
                    engine()->showCantOpenVaultAlert(
                        "/net/share/V.qvault", NVAlertCatalogue::VaultNotOpenedReason::NoVaultsThere);
                });
            },
            quoted("V", " cannot be opened."),
            s("Vaults are kept on the drives of this computer, not on network shares or read-only drives."), ok, {} },
        { "NotAVault",
            [engine] {
                return none([&] {
                    // Covers a folder or file that merely carries the vault extension as well as a
                    // damaged vault; the text leaves open which it is.
                    engine()->showCantOpenVaultAlert(
                        "/home/u/Empty.qvault", NVAlertCatalogue::VaultNotOpenedReason::NotAVault);
                });
            },
            quoted("Empty", " cannot be opened."), s("It is not a Nivello vault, or it has been damaged."), ok, {} },
        { "Applications", [engine] { return none([&] { engine()->showApplicationsAlert(); }); },
            s("Application files cannot be hidden."),
            s("Nivello does not allow to hide applications, since they may check their integrity and refuse to "
              "launch after unhide."),
            ok, {} },
        { "ItemWasDeleted", [engine] { return none([&] { engine()->showItemWasDeletedAlert("Notes.txt"); }); },
            quoted("Notes.txt", " has just been removed from its folder."),
            s("The file record should now be removed from Nivello."), { s("Remove from Nivello") }, {} },
        { "ItemChangedDuringHide",
            [engine] { return none([&] { engine()->showItemChangedDuringHideAlert("Log.txt"); }); },
            quoted("Log.txt", " changed while it was being hidden."),
            s("An application wrote to it during the hide, so Nivello put it back in its place unhidden. Close the "
              "application that is using it and try hiding again."),
            ok, {} },
        { "DeletingOneNote", [] { return int(NVAlertManager::showDeletingNoteAlertCount(1)); },
            s("Are you sure you want to delete selected note?"), s("You can't undo this action later."), okCancel,
            boolean },
        { "DeletingNoNotes", [] { return int(NVAlertManager::showDeletingNoteAlertCount(0)); },
            s("Are you sure you want to delete selected notes?"), s("You can't undo this action later."), okCancel,
            boolean },
        { "DeletingTwoNotes", [] { return int(NVAlertManager::showDeletingNoteAlertCount(2)); },
            s("Are you sure you want to delete selected notes?"), s("You can't undo this action later."), okCancel,
            boolean },
        { "DeletingOneItem", [] { return int(NVAlertManager::showDeletingItemAlertCount(1)); },
            s("Are you sure you want to remove selected item from Nivello?"),
            s("The item will remain in its original location on disk."), okCancel, boolean },
        { "DeletingNoItems", [] { return int(NVAlertManager::showDeletingItemAlertCount(0)); },
            s("Are you sure you want to remove selected items from Nivello?"),
            s("The items will remain in their original locations on disk."), okCancel, boolean },
        { "DeletingGroup", [] { return NVAlertManager::showDeletingCategoryAlert(); },
            s("Are you sure you want to remove selected group along with all of its items?"),
            s("Alternatively, you can keep all the items in the common \"All Files\" group."),
            { s("Remove Items"), s("Keep Items"), s("Cancel") }, rawCodes },
        { "DeletingNotesGroup", [] { return NVAlertManager::showDeletingNotesCategoryAlert(); },
            s("Are you sure you want to remove selected group along with all of its secure notes?"),
            s("Alternatively, you can keep all the items in the common \"All Notes\" group."),
            { s("Remove Notes"), s("Keep Notes"), s("Cancel") }, rawCodes },
        { "Autohide", [] { return NVAlertManager::autohideAlert().runModal().code; },
            s("Some files remained unhidden."), s("Do you want to hide all the visible items before quitting Nivello?"),
            { s("Hide and Quit"), s("Cancel"), s("Quit") }, rawCodes },
        { "KeepAssistant", [] { return int(NVAlertManager::showKeepAssistantAlert()); },
            s("Would you like to keep Nivello assistant running in the tray?"),
            s("It allows easy access to your hidden items without having to open the main application."),
            { s("Keep Running"), s("Disable Nivello Assistant") }, boolean },
        { "ProcessingOnQuit", [] { return int(NVAlertManager::showProcessingOnQuitAlert()); },
            s("Are you sure you want to quit Nivello while some files are being processed?"),
            s("If you force quit Nivello, all the current operations will be reversed."),
            { s("Return to Nivello"), s("Force Quit") }, { { 1, 0 }, { 0, 1 } } },
        { "KeychainBackup", [] { return int(NVAlertManager::showKeychainBackupAlert()); },
            s("Would you like to back up your Nivello password in your keyring?"),
            s("Please consider the risks of disclosing the password to other people if anyone has access to your "
              "user account and its keyring, for example through your desktop's password manager."),
            { s("Back Up"), s("Don't Back Up") }, boolean },
        { "PasswordChanged", [] { return none([] { NVAlertManager::showPasswordChangeSuccessfulAlert(); }); },
            s("Your Nivello password has been successfully changed!"),
            s("Please note that disconnected external drive vaults will remain locked with your old password."), ok,
            {} },
        { "PasswordChangeFailed", [] { return none([] { NVAlertManager::showPasswordChangeFailedAlert(); }); },
            s("An error occurred while changing password."), QString(), ok, {} },
        { "WeakPassword", [] { return int(NVAlertManager::showWeakPasswordAlert()); },
            s("Would you like to proceed with the password you provided?"),
            s("The password you are trying to set may not be strong enough and easy to be broken."),
            { s("Proceed Anyway"), s("Cancel") }, boolean },
        { "EnjoyNivello", [] { return int(NVAlertManager::showUserEnjoyNivelloAlert()); },
            s("Do you enjoy using Nivello 2?"),
            s("Please let us know about your concerns if there are any, or simply confirm that you’re satisfied with "
              "the way Nivello works for you."),
            { s("Yes, I’m Good!"), s("No, Contact Support...") }, boolean },
        { "CantMoveVault", [] { return none([] { NVAlertManager::showCantChangeDefaultVaultLocation(); }); },
            s("Cannot change Nivello 2 primary vault location."),
            s("Please let all hiding and unhiding operations complete prior to moving the vault."), ok, {} },
        { "VaultMoved", [] { return none([] { NVAlertManager::showSuccessfullyChangedVaultLocation(); }); },
            s("Default vault location was successfully changed."),
            s("Be informed that Nivello will lock now and you will need to unlock it."), ok, {} },
        { "PresentError", [engine] { return none([&] { engine()->presentError("The disk is full."); }); },
            s("The disk is full."), QString(), ok, {} },
    };
}

// Derives from the fixture above, so each row of the table runs as a test of its own with a fresh
// presenter.
class AlertCatalogueTest : public NVAlertManagerTest, public ::testing::WithParamInterface<AlertCase>
{
};

// Raises the alert once per answer code and checks the texts and buttons in each round, then the
// value that the manager made of that code.
TEST_P(AlertCatalogueTest, ShowsItsTextsAndButtonsAndAnswersPerButton)
{
    const AlertCase &c = GetParam();
    // Every answer code the alert can give; an alert without an answer is raised once.
    std::map<int, int> runs = c.resultForCode;
    // Without this entry the loop would not run for an alert that answers nothing, and its texts
    // would go unchecked. The code 1 stands for its single button.
    if (runs.empty())
        runs[1] = 0;
    for (const auto &[code, expected] : runs) {
        // The rounds share one presenter. Without clearing, the second round would find two alerts
        // and front() would still be the first round's.
        presenter->shown.clear();
        // The second value is the state of the suppression box, off here because these alerts have
        // none.
        presenter->answers = { { code, false } };
        const int result = c.raise();
        // Must be an ASSERT: the next line reads the first element, which does not exist if
        // nothing was shown. The code in the message tells which round failed.
        ASSERT_EQ(presenter->shown.size(), 1u) << "answer code " << code;
        const NVAlert &alert = presenter->shown.front();
        EXPECT_EQ(alert.messageText, c.message);
        EXPECT_EQ(alert.informativeText, c.informative);
        EXPECT_EQ(alert.buttonTitles, c.buttons);
        EXPECT_FALSE(alert.showsSuppressionButton);
        // An empty result map means that the result is the filler of none(), so comparing it would
        // say nothing about the alert.
        if (!c.resultForCode.empty()) {
            EXPECT_EQ(result, expected) << "answer code " << code;
        }
    }
    // Holds for the access request too: "Grant Access to Folder" is handed to the caller as a code
    // and does not open a folder panel by itself.
    EXPECT_TRUE(presenter->folderPanelStarts.isEmpty());
}

// The generator names each test after its row, so a failure reads as "NewDrive" or "RepairOne"
// instead of an index that shifts when a row is inserted.
INSTANTIATE_TEST_SUITE_P(Alerts, AlertCatalogueTest, ::testing::ValuesIn(alertCases()),
    [](const ::testing::TestParamInfo<AlertCase> &info) { return std::string(info.param.name); });

// An empty list is neither one item nor several. It has no name for the one-item wording, and the
// general wording would talk about items that do not exist, so the calls have to return before
// they reach the presenter.
TEST_F(NVAlertManagerTest, ListAlertsWithAnEmptyListShowNothing)
{
    const auto alerts = NVAlertManager::alertCatalogue();
    alerts->showIgnoredFilesAlert({});
    alerts->showSymbolicLinksAlert({});
    alerts->showNotPermittedFilesAlert({});
    alerts->showAlreadyExistAlert({});
    alerts->showSuperpathHiddenAlert({});
    alerts->showSubpathHiddenAlert({});
    EXPECT_TRUE(presenter->shown.empty());
}

// The three alerts about an item's original location and what reaches the caller.
struct OriginCase
{
    const char *name;
    // The code of the pressed button: 1 is "Unhide to…", 0 "Cancel", -1 "Overwrite".
    NVAlertResponse alertAnswer;
    // What the folder panel would answer. It is queued even when the panel must stay closed, and
    // then holds a path that would show up in the result if the panel opened after all.
    std::optional<QString> panelAnswer;
    bool panelShown;
    // No value means that the caller learns of no new folder, be it after a cancelled panel, a
    // cancelled alert or a choice to overwrite.
    std::optional<QString> expectedFolder;
    bool expectedOverwrite;
};

class OriginLocationTest : public NVAlertManagerTest, public ::testing::WithParamInterface<OriginCase>
{
};

// Runs each case against the three alerts in turn and compares them by one structure, so that the
// way through the folder panel is held to be the same for all three.
TEST_P(OriginLocationTest, UnhideToRunsTheFolderPanelAndCancelLeavesTheOutArgumentsUntouched)
{
    const OriginCase &c = GetParam();
    // The file's own name goes into the message, its parent folder is where the panel has to
    // start.
    const QString origin = QStringLiteral("/home/u/Documents/Plan.txt");
    const auto alerts = NVAlertManager::alertCatalogue();
    // Two of the alerts return just the optional folder. They are wrapped with overwrite set to
    // false to match the type that the third one returns, so the loop can treat them alike. The
    // order matters: the loop knows the existing-item alert by its index 2.
    const std::vector<std::function<NVAlertCatalogue::ExistingItemAnswer()>> raises {
        [&] {
            return NVAlertCatalogue::ExistingItemAnswer { alerts->showMissingOriginLocationAlert(origin), false };
        },
        [&] {
            return NVAlertCatalogue::ExistingItemAnswer { alerts->showNoRightsForOriginLocationAlert(origin), false };
        },
        [&] { return alerts->showFileExistAtOriginLocationAlert(origin); },
    };
    for (std::size_t i = 0; i < raises.size(); ++i) {
        // Only the existing-item alert has the "Overwrite" button.
        if (c.alertAnswer.code == -1 && i != 2)
            continue;
        // Both records are cleared, since the same presenter serves up to three alerts in this
        // test and the panel list is compared as a whole.
        presenter->shown.clear();
        presenter->folderPanelStarts.clear();
        presenter->answers = { c.alertAnswer };
        // Replaced in each round. In the rounds without a panel the entry is not consumed and
        // would otherwise still be in the queue for the next alert.
        presenter->folders = { c.panelAnswer };
        const auto answer = raises[i]();
        ASSERT_EQ(presenter->shown.size(), 1u);
        EXPECT_EQ(presenter->shown.front().buttonTitles.first(), QString::fromUtf8("Unhide to…"));
        EXPECT_TRUE(presenter->shown.front().messageText.contains(QLatin1String("\"Plan.txt\"")));
        // Either exactly one panel, started in the parent folder of the missing or blocked path,
        // or none. For "/home/u/Documents/Plan.txt" that is "/home/u/Documents".
        EXPECT_EQ(presenter->folderPanelStarts,
            c.panelShown ? QStringList { QStringLiteral("/home/u/Documents") } : QStringList());
        EXPECT_EQ(answer.newOriginLocation, c.expectedFolder) << "alert " << i;
        EXPECT_EQ(answer.overwrite, c.expectedOverwrite) << "alert " << i;
    }
}

// In the first two cases the button is the same and the panel decides. In the last two the panel
// is not reached, so "/never" must not come out; what sets them apart is the overwrite flag.
INSTANTIATE_TEST_SUITE_P(Answers, OriginLocationTest,
    ::testing::Values(OriginCase { "FolderChosen", { 1, false }, QStringLiteral("/srv/Elsewhere"), true,
                          QStringLiteral("/srv/Elsewhere"), false },
        OriginCase { "PanelCancelled", { 1, false }, std::nullopt, true, std::nullopt, false },
        OriginCase { "AlertCancelled", { 0, false }, QStringLiteral("/never"), false, std::nullopt, false },
        OriginCase { "Overwrite", { -1, false }, QStringLiteral("/never"), false, std::nullopt, true }),
    [](const ::testing::TestParamInfo<OriginCase> &info) { return std::string(info.param.name); });

// Checks the variants with out arguments. They write on a choice and otherwise leave the caller's
// values as they were, so a caller may preset a default.
TEST_F(NVAlertManagerTest, OriginLocationAlertsLeaveOutArgumentsAloneWhenNothingWasChosen)
{
    QString folder = QStringLiteral("unchanged");
    bool overwrite = false;
    // The first alert takes 1 and goes on to the panel, which finds no scripted folder and counts
    // as cancelled. The second takes 0 and never gets to the panel.
    presenter->answers = { { 1, false }, { 0, false } };
    NVAlertManager::showMissingOriginLocationAlert(QStringLiteral("/a/b"), &folder); // panel cancelled
    NVAlertManager::showFileExistAtOriginLocationAlert(QStringLiteral("/a/b"), &folder, &overwrite); // "Cancel"
    EXPECT_EQ(folder, QStringLiteral("unchanged"));
    EXPECT_FALSE(overwrite);
    // Without places for the answers the alerts still run.
    presenter->answers = { { 1, false }, { -1, false } };
    // A folder is scripted so that the next call really has something to deliver; with a cancelled
    // panel the null pointer would not be put to the test.
    presenter->folders = { QStringLiteral("/srv") };
    NVAlertManager::showNoRightsForOriginLocationAlert(QStringLiteral("/a/b"), nullptr);
    // Answers -1, "Overwrite", which is the one answer that would set the flag, with a null
    // pointer in its place.
    NVAlertManager::showFileExistAtOriginLocationAlert(QStringLiteral("/a/b"), nullptr, nullptr);
    // Two alerts from each half. The panel does not count, as it is recorded in a list of its own.
    EXPECT_EQ(presenter->shown.size(), 4u);
}

// The alerts with a suppression box and their "DontShow…Alert" defaults.
struct SuppressibleCase
{
    const char *name;
    // The key whose stored true keeps the alert from being shown.
    const char *defaultsKey;
    // Two of the alerts hand back the code alone. Their wrappers put false in the second part, so
    // the tests of this table look at the code only and read the stored default for the rest.
    std::function<NVAlertResponse()> run; // the code answered and whether it is remembered
    QString message;
    // The one answer that may be remembered. It is the one that lets the operation go on: 1 for
    // "Hide Anyway" and "Quit", but 0 for the large folder, where "Hide Anyway" is the second
    // button and 1 aborts.
    int rememberedCode;
    // The answer that stops the operation. If it were remembered, the user could no longer hide or
    // quit and would not be told why.
    int otherCode;
};

// The table puts the two directions side by side: the large-folder warning has its codes the other
// way round, so a test that took 1 for granted would fail on it.
std::vector<SuppressibleCase> suppressibleCases()
{
    return {
        { "ItemMayBeUsed", "DontShowItemMayBeUsedAlert",
            [] {
                return NVAlertResponse { NVAlertManager::runItemMayBeUsedAlert(
                                             QStringLiteral("Budget.ods"), QStringLiteral("LibreOffice")),
                    false };
            },
            QStringLiteral("\"Budget.ods\" may be in use by the LibreOffice application."), 1, 0 },
        { "SecureErasing", "DontShowSecureErasingAlert",
            [] {
                return NVAlertResponse { NVAlertManager::runSecureEraseProcessingAlert(), false };
            },
            QStringLiteral("Remaining unencrypted data is being securely erased. Are you sure you want to quit?"), 1,
            0 },
        { "HugeFolder", "DontShowHugeFolderHideAlert",
            [] {
                // This alert reports the box through an out argument, which the wrapper folds into
                // the same structure as the others.
                bool suppress = false;
                const int code = NVAlertManager::alertCatalogue()->runHugeFolderHideWarning(&suppress);
                return NVAlertResponse { code, suppress };
            },
            QStringLiteral("You are about to hide a large folder with numerous items. Would you like to abort hiding "
                           "and review items?"),
            0, 1 },
    };
}

class SuppressibleAlertTest : public NVAlertManagerTest, public ::testing::WithParamInterface<SuppressibleCase>
{
protected:
    static bool stored(const char *key)
    {
        // Reads the same shared defaults object that the second test below writes to, so the two
        // tests check the storing and the honouring of one key.
        return platform::UserDefaults::standardUserDefaults().boolForKey(QString::fromLatin1(key));
    }
};

// Storing takes both the box and the remembered answer. The first half tries each of them alone,
// the second half both together.
TEST_P(SuppressibleAlertTest, BoxOnWithTheRememberedAnswerStoresTheDefault)
{
    const SuppressibleCase &c = GetParam();
    // Box on but the other answer, then the remembered answer without the box: nothing is stored.
    presenter->answers = { { c.otherCode, true }, { c.rememberedCode, false } };
    // Takes the first scripted answer: box on, but the answer that must not be remembered.
    EXPECT_EQ(c.run().code, c.otherCode);
    EXPECT_EQ(c.run().code, c.rememberedCode);
    EXPECT_FALSE(stored(c.defaultsKey));
    // Two alerts also prove that the first run did not suppress the second.
    ASSERT_EQ(presenter->shown.size(), 2u);
    EXPECT_EQ(presenter->shown.front().messageText, c.message);
    EXPECT_TRUE(presenter->shown.front().showsSuppressionButton);

    // Now both conditions hold. The answer itself comes back unchanged; the default is an addition
    // to it and affects later runs.
    presenter->answers = { { c.rememberedCode, true } };
    EXPECT_EQ(c.run().code, c.rememberedCode);
    EXPECT_TRUE(stored(c.defaultsKey));
}

TEST_P(SuppressibleAlertTest, SuppressedAlertAnswersItsRememberedAnswerWithoutShowing)
{
    const SuppressibleCase &c = GetParam();
    // Writes the default directly rather than through an alert, so this test does not lean on the
    // storing being right.
    platform::UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(c.defaultsKey));
    // The opposite answer is scripted on purpose: if the alert were shown after all, the code
    // would come out different from the remembered one.
    presenter->answers = { { c.otherCode, false } };
    EXPECT_EQ(c.run().code, c.rememberedCode);
    EXPECT_TRUE(presenter->shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Alerts, SuppressibleAlertTest, ::testing::ValuesIn(suppressibleCases()),
    [](const ::testing::TestParamInfo<SuppressibleCase> &info) { return std::string(info.param.name); });

// The engine passes a place for the state of the box. It has to be written in both directions, so
// each call starts from the opposite value.
TEST_F(NVAlertManagerTest, HugeFolderWarningTellsTheEngineWhetherTheBoxWasTicked)
{
    const auto alerts = NVAlertManager::alertCatalogue();
    // Starts as true, so the false below can only come from the call having written it.
    bool suppress = true;
    presenter->answers = { { 1, false } };
    EXPECT_EQ(alerts->runHugeFolderHideWarning(&suppress), 1);
    EXPECT_FALSE(suppress);
    // Last on purpose: 0 with the box ticked is the combination that stores the default, and after
    // that the warning would answer 0 without asking the presenter.
    presenter->answers = { { 0, true } };
    EXPECT_EQ(alerts->runHugeFolderHideWarning(&suppress), 0);
    EXPECT_TRUE(suppress);
}

// Building an alert and running it are separate steps. These functions return the description,
// which a caller may still change or run as a sheet, so they must not touch the presenter.
TEST_F(NVAlertManagerTest, TheReturnedAlertsAreNotShownUntilRun)
{
    const NVAlert autohide = NVAlertManager::autohideAlert();
    const NVAlert mayBeUsed = NVAlertManager::itemMayBeUsedAlertWithFile(QStringLiteral("a"), QStringLiteral("b"));
    const NVAlert erasing = NVAlertManager::secureEraseProcessingAlert();
    const NVAlert huge = NVAlertManager::hugeFolderHideWarning();
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_EQ(mayBeUsed.buttonTitles, (QStringList { QStringLiteral("Hide Anyway"), QStringLiteral("Cancel") }));
    EXPECT_EQ(erasing.buttonTitles, (QStringList { QStringLiteral("Quit"), QStringLiteral("Cancel") }));
    EXPECT_EQ(huge.buttonTitles, (QStringList { QStringLiteral("Abort Hiding"), QStringLiteral("Hide Anyway") }));
    // Dismissed without a button: "Cancel" wherever there is one, else the alternate button.
    EXPECT_EQ(autohide.cancelAnswerCode(), 0);
    EXPECT_EQ(mayBeUsed.cancelAnswerCode(), 0);
    // There is no "Cancel" here, so the second button's code is used: closing the warning counts
    // as 0, the code of "Hide Anyway".
    EXPECT_EQ(huge.cancelAnswerCode(), 0);
}

// The texts have "%@" where a name goes in. Names that contain such marks themselves must come out
// letter by letter, and a name put in first must not be searched again for the next one.
TEST_F(NVAlertManagerTest, NamesAreFilledInOnePassAndShownAsTyped)
{
    const QString name = QStringLiteral("%@%s %d.txt");
    const auto alerts = NVAlertManager::alertCatalogue();
    alerts->showFileIsMissingAlert(name);
    alerts->showAlreadyExistAlert({ QStringLiteral("/tmp/x/") + name });
    // A path inside the home folder is shortened to "~", here to "~/Drop %@ box", and the mark in
    // it stays as well.
    alerts->showContainsVaultAlert(QDir::homePath() + QStringLiteral("/Drop %@ box"));
    presenter->answers = { { 0, false } };
    (void)NVAlertManager::runItemMayBeUsedAlert(name, QStringLiteral("%@ Editor"));
    // The fourth alert takes two names and is the hard case. Filling in one after the other would
    // put the application's name into the first "%@", which by then belongs to the file name: "%@
    // Editor%s %d.txt", with the real place for it left empty.
    ASSERT_EQ(presenter->shown.size(), 4u);
    EXPECT_EQ(presenter->shown[0].messageText, QStringLiteral("\"%@%s %d.txt\" could not be located."));
    EXPECT_EQ(presenter->shown[1].messageText, QStringLiteral("\"%@%s %d.txt\" is already listed in Nivello."));
    EXPECT_EQ(presenter->shown[2].informativeText,
        QStringLiteral("The folder  ~/Drop %@ box  contains vault in use. You cant hide it"));
    EXPECT_EQ(
        presenter->shown[3].messageText, QStringLiteral("\"%@%s %d.txt\" may be in use by the %@ Editor application."));
}

// The counterpart to the "~" of the test above: what is not inside the home folder keeps its full
// path.
TEST_F(NVAlertManagerTest, ContainsVaultShowsPathsOutsideHomeWhole)
{
    const auto alerts = NVAlertManager::alertCatalogue();
    alerts->showContainsVaultAlert(QStringLiteral("/media/usb/Stuff"));
    // A folder whose name merely begins like the home folder is not inside it.
    alerts->showContainsVaultAlert(QDir::homePath() + QStringLiteral("x/Stuff"));
    ASSERT_EQ(presenter->shown.size(), 2u);
    EXPECT_EQ(presenter->shown[0].messageText, QStringLiteral("Hiding path that contains vault is forbidden"));
    EXPECT_EQ(presenter->shown[0].informativeText,
        QStringLiteral("The folder  /media/usb/Stuff  contains vault in use. You cant hide it"));
    // With "/home/u" as home, the path is "/home/ux/Stuff". A plain comparison of the beginning
    // would shorten it to "~x/Stuff", so the match has to end at a path separator.
    EXPECT_TRUE(presenter->shown[1].informativeText.contains(QDir::homePath() + QStringLiteral("x/Stuff")));
}

TEST_F(NVAlertManagerTest, InstalledCatalogueIsWhatTheEngineRaises)
{
    // Only the alerts are supplied; the other three services are null, so nothing in this test may
    // use them. TearDown takes the installation back.
    NVShellServices::install({ NVAlertManager::alertCatalogue(), nullptr, nullptr, nullptr });
    // One answer for two alerts. It goes to the access request; the repair alert finds the queue
    // empty and gets its cancel code, which still counts as true because its single button is
    // "Repair".
    presenter->answers = { { 0, false } };
    EXPECT_EQ(NVShellServices::alerts()->askForAccessAtPath(QStringLiteral("/media/usb")), 0);
    EXPECT_TRUE(NVShellServices::alerts()->repairVaultsAlert());
    EXPECT_EQ(presenter->shown.size(), 2u);
}

// Alerts belong to the main thread, so a call from elsewhere is carried over to it and blocks
// until the answer is there. The test plays the main thread and lets a second one raise two
// alerts.
TEST_F(NVAlertManagerTest, CallerOnAnotherThreadWaitsForTheMainThreadsAnswer)
{
    // Atomic because the caller's thread writes it while the main thread polls it. The other
    // variables are plain and are read after the join.
    std::atomic<bool> returned = false;
    // Starts as true, so the check below also fails if the hook never ran.
    bool returnedWhileShowing = true;
    presenter->whileShowing = [&] { returnedWhileShowing = returned.load(); };
    presenter->answers = { { -1, false } };
    presenter->folders = { QStringLiteral("/srv/Chosen") };
    int access = 0;
    QString folder;
    std::thread caller([&] {
        access = NVAlertManager::askForAccessAtPath(QStringLiteral("/media/usb"));
        // Changing the presenter from this thread is in order at this point: the first alert has
        // returned, the second has not been raised, so the main thread does not use the queue
        // meanwhile.
        presenter->answers = { { 1, false } };
        NVAlertManager::showMissingOriginLocationAlert(QStringLiteral("/gone/File.txt"), &folder);
        returned = true;
    });
    // The main thread has to go on serving its queue here. Joining straight away would deadlock,
    // with this thread waiting for the caller and the caller for an answer that only this thread
    // can give.
    const bool finished = testsupport::waitFor([&] { return returned.load(); });
    // Comes before the ASSERT, which may leave the function: destroying a thread that has not been
    // joined ends the whole process.
    caller.join();
    ASSERT_TRUE(finished);
    EXPECT_FALSE(returnedWhileShowing);
    EXPECT_EQ(access, -1);
    EXPECT_EQ(folder, QStringLiteral("/srv/Chosen"));
    // One entry per alert; the folder panel that followed the second one leaves none.
    ASSERT_EQ(presenter->threads.size(), 2u);
    for (const std::thread::id id : presenter->threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// Once the main queue is closed there is nobody left to show an alert. A caller must neither block
// forever nor get an answer that permits something, so it gets the cancel code.
TEST_F(NVAlertManagerTest, AfterTheMainLoopEndedACallerOnAnotherThreadGetsTheCancelAnswerUnshown)
{
    platform::closeMainQueue();
    int access = 0;
    int group = 0;
    // The starting values differ from the expected ones, 0 against -1 and true against false, so a
    // call that did nothing would be noticed.
    bool weak = true;
    std::thread caller([&] {
        access = NVAlertManager::askForAccessAtPath(QStringLiteral("/media/usb"));
        group = NVAlertManager::showDeletingCategoryAlert();
        weak = NVAlertManager::showWeakPasswordAlert();
    });
    // A plain join is enough here, unlike in the test above: the calls return without the main
    // thread's help. If they did not, the test would hang at this line.
    caller.join();
    // The queue is shared by the whole process. It is opened again before the checks so that later
    // tests find it working whatever these show.
    platform::reopenMainQueueForTesting();
    // "Cancel" is the third button of these two alerts, hence -1. In the password question below
    // it is the second, which reads as false.
    EXPECT_EQ(access, -1);
    EXPECT_EQ(group, -1);
    EXPECT_FALSE(weak);
    EXPECT_TRUE(presenter->shown.empty());
}

// The keys are the English texts themselves, so a text edited in the code but not in the table
// would no longer be found. This looks up a sample directly in the table, without an alert and
// therefore without the fixture.
TEST(NVAlertStringTable, EnglishTableHoldsTheAlertTexts)
{
    // The leading colon makes this a Qt resource path: the table is read from the program itself
    // and not from a file on disk.
    const auto table = platform::StringTable::load(QStringLiteral(":/strings/en/Localizable.strings"));
    for (const char *key : { "Unhide to…", "\"%@\" could not be located.",
             "You’re trying to hide a system-protected "
             "\"%@\" item.",
             "The folder  %@  contains vault in use. You cant hide it", "Do not show this message again",
             "\"%@\" cannot be hidden where it is.", "\"%@\" cannot be opened.",
             "It is not a Nivello vault, or it has been damaged.",
             "Your Nivello password could not be kept in your keyring.",
             "Nivello goes on without the copy. The keyring answered: %@", "Show Nivello" })
        EXPECT_TRUE(table.contains(QString::fromUtf8(key))) << key;
}

// The real message box of one alert, built and inspected without running it.
TEST_F(NVAlertManagerTest, MessageBoxShowsNamesAsPlainTextWithTheButtonsInOrder)
{
    presenter->answers = { { 0, false } };
    // The file name is full of markup. Qt would by default guess the format from the text and
    // could draw this one as bold text with a line break. The null pointers are enough because the
    // test wants the recorded alert, not the answer.
    NVAlertManager::showFileExistAtOriginLocationAlert(QStringLiteral("/a/<b>bold<br>&amp;.txt"), nullptr, nullptr);
    ASSERT_EQ(presenter->shown.size(), 1u);
    NVAlert alert = presenter->shown.front();
    // The alert is a copy, so it can be changed freely. The informative text gets markup too,
    // because the message box shows it in a label of its own.
    alert.informativeText = QStringLiteral("<i>also</i> plain");
    const auto box = NVAlertManager::messageBoxForAlert(alert);

    EXPECT_EQ(box->text(),
        QStringLiteral("An item with the same \"<b>bold<br>&amp;.txt\" name already exists in the target "
                       "location."));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->informativeText(), QStringLiteral("<i>also</i> plain"));
    // The count guards the loop. If the labels were not found by their text, no format would be
    // checked and the loop would pass without having tested anything.
    int textLabels = 0;
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (label->text() == box->text() || label->text() == box->informativeText()) {
            ++textLabels;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    EXPECT_EQ(textLabels, 2);
    EXPECT_EQ(box->checkBox(), nullptr);

    // 99 is the fallback for a button without a code and none of the real codes, so a button that
    // was not given one would stand out in the comparison.
    std::map<QString, int> codes;
    for (const QAbstractButton *button : box->buttons())
        codes[button->text()] = NVAlertManager::answerCodeOfButton(button, 99);
    // A map compares the pairs of title and code and ignores the order in which the box lists its
    // buttons, which depends on the platform's layout.
    const std::map<QString, int> expected { { QString::fromUtf8("Unhide to…"), 1 }, { QStringLiteral("Cancel"), 0 },
        { QStringLiteral("Overwrite"), -1 } };
    EXPECT_EQ(codes, expected);
    ASSERT_NE(box->defaultButton(), nullptr);
    EXPECT_EQ(box->defaultButton()->text(), QString::fromUtf8("Unhide to…"));
    // Checked before use, as the box may have no escape button at all; the next test expects
    // exactly that for another alert.
    ASSERT_NE(box->escapeButton(), nullptr);
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    // No button means that the box was closed in some other way. The second argument is then
    // returned as it is, here the alert's cancel code 0.
    EXPECT_EQ(NVAlertManager::answerCodeOfButton(nullptr, alert.cancelAnswerCode()), 0);
}

// Escape may press a button only where one is a real "Cancel". Here both buttons decide about the
// hiding, so the box must not tie the key to either.
TEST_F(NVAlertManagerTest, MessageBoxOfASuppressibleAlertHasTheBoxAndNoEscapeToAnAnswer)
{
    NVAlert alert = NVAlertManager::hugeFolderHideWarning();
    // Set by hand, since the box is built from the description alone and shows the check box
    // according to this flag.
    alert.showsSuppressionButton = true;
    const auto box = NVAlertManager::messageBoxForAlert(alert);
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Do not show this message again"));
    EXPECT_FALSE(box->checkBox()->isChecked());
    // Neither "Abort Hiding" nor "Hide Anyway" may be chosen by Escape.
    EXPECT_EQ(box->escapeButton(), nullptr);
}

// The real presenter end to end: the message box runs modally and a click on its "Overwrite" button with the
// box ticked comes back as the answer.
TEST_F(NVAlertManagerTest, MessageBoxPresenterAnswersTheClickedButtonAndTheBox)
{
    NVAlertManager::setPresenter(nullptr);
    NVAlert alert = NVAlertManager::autohideAlert();
    alert.showsSuppressionButton = true;
    bool clicked = false;
    // Declared before it is assigned so that the lambda can capture the function by reference and
    // hand itself to the timer again.
    std::function<void()> clickWhenShown;
    clickWhenShown = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // The message box may not be up at the first call. Trying again after 10 ms avoids relying
        // on how long it takes to appear.
        if (!box) {
            QTimer::singleShot(10, clickWhenShown);
            return;
        }
        // Has to come before the click, because the click ends the box and the state of the check
        // box is read for the answer.
        box->checkBox()->setChecked(true);
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("Quit")) {
                clicked = true;
                button->click();
            }
        }
    };
    // Queued before the alert runs: runModal does not return until the box is closed, and its own
    // event loop is what fires the timer.
    QTimer::singleShot(0, clickWhenShown);
    const NVAlertResponse response = alert.runModal();
    EXPECT_TRUE(clicked);
    // "Quit" is the third button, so its code is -1. "Cancel" would have given 0, which shows that
    // the answer came from the click and not from the box being closed.
    EXPECT_EQ(response.code, -1);
    EXPECT_TRUE(response.suppressionButtonChecked);
}

// A question that stops being one while it is up: the real message box goes when its dismissal comes and the
// alert answers the dismissal's code; dismissed before it comes up it is never shown; after the user's answer a
// dismissal changes nothing.
TEST_F(NVAlertManagerTest, ADismissedMessageBoxGoesByItselfAndAnswersTheDismissalsCode)
{
    NVAlertManager::setPresenter(nullptr);
    NVAlert alert = NVAlertManager::secureEraseProcessingAlert();
    alert.showsSuppressionButton = true;
    // Held by shared pointer, so the timer's code and the running alert refer to one object and
    // either side can see what the other did.
    alert.dismissal = std::make_shared<NVAlertDismissal>();
    bool shown = false;
    std::function<void()> dismissWhenShown;
    // Waits for the box in the same way as above, then dismisses the alert instead of clicking. No
    // button is pressed in this part.
    dismissWhenShown = [&] {
        if (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            QTimer::singleShot(10, dismissWhenShown);
            return;
        }
        shown = true;
        // 1 is the code of "Quit", while "Cancel" would be 0. The answer below therefore has to
        // come from the dismissal and not from the box closing.
        alert.dismissal->dismiss(1);
    };
    QTimer::singleShot(0, dismissWhenShown);
    NVAlertResponse response = alert.runModal();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(alert.dismissal->isDismissed());
    EXPECT_EQ(response.code, 1);
    EXPECT_FALSE(QApplication::activeModalWidget());

    // Dismissed first: answered unshown.
    NVAlertManager::setPresenter(presenter);
    // A dismissal serves one run. The first one is already dismissed, so each further part starts
    // with a new object.
    alert.dismissal = std::make_shared<NVAlertDismissal>();
    alert.dismissal->dismiss(1);
    response = alert.runModal();
    // The presenter's queue is empty, so had the alert reached it, the answer would have been the
    // cancel code and not 1.
    EXPECT_EQ(response.code, 1);
    EXPECT_TRUE(presenter->shown.empty());

    // Answered first: the answer stands.
    alert.dismissal = std::make_shared<NVAlertDismissal>();
    presenter->answers = { { 0, false } };
    response = alert.runModal();
    // Comes too late: the user's answer has settled the matter, so the dismissal does not even
    // record that it was called.
    alert.dismissal->dismiss(1);
    EXPECT_EQ(response.code, 0);
    EXPECT_FALSE(alert.dismissal->isDismissed());
}

// The real presenter's sheet: window-modal on its window and returning at once; the answer comes once, from the
// clicked button with the box, or as the cancel answer when the window goes while the sheet is up.
TEST_F(NVAlertManagerTest, MessageBoxSheetIsWindowModalOnItsWindowAndAnswersOnce)
{
    NVAlertManager::setPresenter(nullptr);
    NVAlert alert = NVAlertManager::autohideAlert();
    alert.showsSuppressionButton = true;
    // Held by a pointer so that the test can destroy the window in the middle of the second sheet.
    auto window = std::make_unique<QWidget>();
    window->show();
    std::vector<NVAlertResponse> answers;
    // Collects the answers instead of keeping the last one, because the point is also how often
    // the callback is called.
    const auto record = [&answers](const NVAlertResponse &response) { answers.push_back(response); };

    // The call returns while the sheet is still up. The list must be empty afterwards, as the
    // answer arrives later through the callback.
    alert.beginSheetModalForWindow(window.get(), record);
    EXPECT_TRUE(answers.empty());
    // Finding it among the window's children shows that the sheet belongs to the window, which is
    // also why it goes when the window does.
    auto *box = window->findChild<QMessageBox *>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    box->checkBox()->setChecked(true);
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == QStringLiteral("Quit"))
            button->click();
    }
    // Exactly one: the click and the closing of the box that follows from it must not both report.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, -1);
    EXPECT_TRUE(answers[0].suppressionButtonChecked);

    alert.beginSheetModalForWindow(window.get(), record);
    // Deletes the window together with the sheet on it. The callback must still come, or a caller
    // waiting for the answer would never go on; the box was not ticked, so it reports false.
    window.reset();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].code, 0) << "\"Cancel\"";
    EXPECT_FALSE(answers[1].suppressionButtonChecked);
}

} // namespace
