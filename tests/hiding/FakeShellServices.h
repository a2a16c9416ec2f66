#pragma once

#include "hiding/NVShellServices.h"

#include <QStringList>

#include <deque>
#include <mutex>

// Scripted shell services for engine tests: every alert and panel call is recorded as "name: argument"
// (in `calls`) and answered from the scripted queues, or as cancelled when a queue is empty. Installed for
// the lifetime of the object.
class FakeShellServices : public NVAlertCatalogue, public NVShellPanels
{
public:
    FakeShellServices();
    ~FakeShellServices() override;

    QStringList calls() const;

    // Answers, consumed in order.
    std::deque<int> accessAnswers; // askForAccessAtPath
    std::deque<std::optional<QString>> folderAnswers; // alerts that choose a folder, chooseFolder, grant panel
    std::deque<bool> overwriteAnswers; // showFileExistAtOriginLocationAlert
    std::deque<bool> yesNoAnswers; // repair and new-drive alerts, the large-folder warning (yes: hide anyway)
    bool tickSuppressionBox = false; // the large-folder warning's box

    void showFileIsMissingAlert(const QString &itemTitle) override;
    std::optional<QString> showMissingOriginLocationAlert(const QString &originPath) override;
    std::optional<QString> showNoRightsForOriginLocationAlert(const QString &originPath) override;
    ExistingItemAnswer showFileExistAtOriginLocationAlert(const QString &originPath) override;
    void showOutOfSpaceToUnhideAlert(const QString &path) override;
    void showOutOfSpaceToHideAlert(const QString &path) override;
    void showErrorDuringUnhideAlert(const QString &path) override;
    void showIgnoredFilesAlert(const QStringList &paths) override;
    void showSymbolicLinksAlert(const QStringList &paths) override;
    void showNotPermittedFilesAlert(const QStringList &paths) override;
    void showAlreadyExistAlert(const QStringList &paths) override;
    void showSuperpathHiddenAlert(const QStringList &paths) override;
    void showSubpathHiddenAlert(const QStringList &paths) override;
    void showContainsVaultAlert(const QString &path) override;
    void showNoVaultForFilesAlert(const QStringList &paths, NoVaultReason reason) override;
    void showCantOpenVaultAlert(const QString &bundlePath, VaultNotOpenedReason reason) override;
    void showApplicationsAlert() override;
    int runHugeFolderHideWarning(bool *suppress) override;
    bool repairVaultAlert(const QString &vaultName) override;
    bool repairVaultsAlert() override;
    void repairingCompleteAlert() override;
    bool showNewDriveInformationalAlertWithVaultName(const QString &volumeName) override;
    void showCantCreateVaultOnExternalDriveAlert(const QString &driveName) override;
    int askForAccessAtPath(const QString &path) override;
    void showItemWasDeletedAlert(const QString &itemTitle) override;
    void showItemChangedDuringHideAlert(const QString &itemTitle) override;
    void presentError(const QString &description) override;

    std::optional<QString> chooseFolder(const QString &startPath) override;
    std::optional<QString> runGrantPanel(
        const QString &title, const QString &prompt, const QString &message, const QString &allowedPath) override;
    std::optional<QString> askExternalVaultPath(const QString &volumePath, const QString &volumeName) override;

private:
    void record(const QString &call);
    std::optional<QString> nextFolder();
    bool nextYesNo();

    mutable std::mutex m_mutex;
    QStringList m_calls;
};
