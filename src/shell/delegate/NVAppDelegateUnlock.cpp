// What an unlock starts, whichever window took the password: the health check of the vaults it loaded on a worker
// thread, then the work that waited for the unlock, step by step on the main thread (see NVAppDelegate.h).
#include "shell/delegate/NVAppDelegate.h"

#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"
#include "shell/gate/NVGateOpenAnimator.h"
#include "shell/rating/iRate.h"

#include <QCoreApplication>
#include <QPointer>

#include <utility>

namespace {

constexpr char kMigrationAlreadyShown[] = "MigrationAlreadyShown";
constexpr unsigned kNVApplicationStoreID = 0;

// The steps after the unlock, in the order they run.
enum class Step { FilesHandedOver, QueuedVaults, Repair, FailedVolumes, Rating, Migration, Done };

} // namespace

struct NVAppDelegate::UnlockFollowUp
{
    // The vaults the unlock loaded: checked on the worker, and offered for repair here.
    NVVaultManager::Vaults loaded;
    std::shared_ptr<NVVaultHealthCheck> healthCheck;
    bool checked = false;
    Step next = Step::FilesHandedOver;
    // A step runs, perhaps in a nested event loop (a question): the calls that come meanwhile leave the rest to it.
    bool running = false;
    bool scheduled = false;
    platform::NotificationCenter::Observation lockObservation;
    platform::NotificationCenter::Observation openingObservation;
    platform::NotificationCenter::Observation closingObservation;

    ~UnlockFollowUp()
    {
        if (healthCheck)
            healthCheck->cancel();
    }
};

void NVAppDelegate::startUnlockFollowUp()
{
    stopUnlockFollowUp();
    const auto run = std::make_shared<UnlockFollowUp>();
    m_unlockFollowUp = run;
    const std::weak_ptr<UnlockFollowUp> weak = run;
    auto &centre = platform::NotificationCenter::defaultCenter();
    run->lockObservation = centre.addObserverForName(
        QString::fromLatin1(NVPassManagerDidLock), nullptr, [this, weak](const platform::Notification &) {
            if (weak.lock() == m_unlockFollowUp)
                stopUnlockFollowUp();
        });
    // The work waits for a flip to end: an opening one (the unlock's own), or a closing one still running from the
    // lock before an unlock that swaps without a flip.
    const auto flipEnded = [this, weak](const platform::Notification &) {
        if (weak.lock() == m_unlockFollowUp)
            scheduleUnlockFollowUp();
    };
    run->openingObservation
        = centre.addObserverForName(QString::fromLatin1(NVGateOpeningFinishedNotification), nullptr, flipEnded);
    run->closingObservation
        = centre.addObserverForName(QString::fromLatin1(NVGateClosingFinishedNotification), nullptr, flipEnded);

    NVVaultManager &vaults = NVVaultManager::sharedInstance();
    run->loaded = vaults.vaults();
    run->healthCheck = vaults.checkVaultsHealth(run->loaded, [guard = QPointer<NVAppDelegate>(this), weak] {
        const auto checkedRun = weak.lock();
        if (!guard || !checkedRun || checkedRun != guard->m_unlockFollowUp)
            return;
        checkedRun->checked = true;
        guard->continueUnlockFollowUp();
    });
    // A quit does not wait for a check's walk through a large vault.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &NVAppDelegate::stopUnlockFollowUp,
        Qt::UniqueConnection);
    scheduleUnlockFollowUp();
}

void NVAppDelegate::stopUnlockFollowUp()
{
    // The run's end cancels its check; its steps and its offer never come.
    const auto stopped = std::exchange(m_unlockFollowUp, nullptr);
    if (stopped && stopped->healthCheck)
        stopped->healthCheck->cancel();
}

void NVAppDelegate::scheduleUnlockFollowUp()
{
    const auto run = m_unlockFollowUp;
    if (!run || run->scheduled)
        return;
    run->scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this, weak = std::weak_ptr<UnlockFollowUp>(run)] {
            const auto scheduled = weak.lock();
            if (!scheduled || scheduled != m_unlockFollowUp)
                return;
            scheduled->scheduled = false;
            continueUnlockFollowUp();
        },
        Qt::QueuedConnection);
}

void NVAppDelegate::continueUnlockFollowUp()
{
    const auto run = m_unlockFollowUp;
    if (!run || run->running)
        return;
    if (NVPasswordLockManager::sharedInstance().isLocked()) {
        stopUnlockFollowUp();
        return;
    }
    if (m_gateOpenAnimator && m_gateOpenAnimator->isBusy())
        return; // the flip's end calls again
    NVVaultManager &vaults = NVVaultManager::sharedInstance();
    run->running = true;
    while (run == m_unlockFollowUp && run->next != Step::Done) {
        if (run->next == Step::Repair && !run->checked)
            break; // the check's end calls again
        const Step step = std::exchange(run->next, Step(int(run->next) + 1));
        switch (step) {
        case Step::FilesHandedOver:
            if (m_filesToHideOnUnlock.isEmpty())
                break;
            // Into the depot's selected vault and group; in the tray-only state the depot window comes forward for
            // them, as for files handed over while unlocked.
            if (m_mainWindowController)
                m_mainWindowController->addFiles(std::exchange(m_filesToHideOnUnlock, {}));
            else
                hideFilesAfterUnlock(std::exchange(m_filesToHideOnUnlock, {}));
            break;
        case Step::QueuedVaults:
            for (const QUrl &url : std::exchange(m_volumesToMountOnUnlock, {}))
                (void)vaults.mountVaultAtURL(url);
            break;
        case Step::Repair: {
            // A vault mounted since the unlock asks about itself once its own check has finished.
            const NVVaultManager::Vaults mounted = vaults.vaults();
            NVVaultManager::Vaults offered;
            for (const auto &vault : std::as_const(run->loaded)) {
                if (mounted.contains(vault))
                    offered << vault;
            }
            vaults.repairVaultsIfNeeded(offered);
            break;
        }
        case Step::FailedVolumes:
            vaults.loadFailedVolumes();
            break;
        case Step::Rating: {
            // The rating prompt answers to this delegate; Linux has no application store, so no store identifier.
            iRate &rating = iRate::sharedInstance();
            rating.setDelegate(this);
            rating.setAppStoreID(kNVApplicationStoreID);
            // "No" to the satisfaction question leads to the feedback window.
            rating.setContactSupportAction([this] { provideFeedbackAction(); });
            break;
        }
        case Step::Migration: {
            auto &defaults = platform::UserDefaults::standardUserDefaults();
            const QString migrationShown = QString::fromLatin1(kMigrationAlreadyShown);
            if (m_vaultFresh && !defaults.boolForKey(migrationShown)) {
                migrateFromNivello1();
                // Marked once the offer is up: without earlier data, or without a window to show it, it is still to come.
                if (m_migrationAssistant->hasMigrationAlert())
                    defaults.setBool(true, migrationShown);
            }
            break;
        }
        case Step::Done:
            break;
        }
    }
    run->running = false;
    if (run == m_unlockFollowUp && run->next == Step::Done)
        m_unlockFollowUp.reset();
}
