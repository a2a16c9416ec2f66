// The application menu of NVAppDelegate: its commands, their validation and the primary menu of the depot window.
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/migration/NVMigrationAssistant.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/core/Format.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/AutomationLog.h"
#include "shell/WebLinks.h"
#include "shell/about/QBAboutPanelController.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/delegate/NVAppMenu.h"
#include "shell/feedback/NVFeedbackWindowController.h"
#include "shell/gate/NVGateWindowController.h"
#include "shell/password/NVPasswordChangeController.h"
#include "shell/rating/iRate.h"
#include "shell/tutorial/QBTutorialWindowController.h"
#include "vault/items/NVItem.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace {

// Keys are the English texts themselves and go through fromUtf8 because some, such as "Add File…",
// hold characters outside ASCII that a Latin-1 conversion would garble.
QString localized(const char *key)
{
    return platform::localizedString(QString::fromUtf8(key));
}

// The depot's commands carry the tag of their rule in the depot window's validation.
constexpr int kTagHideAll = 1020;
constexpr int kTagUnhideAll = 1021;
constexpr int kTagCancelAll = 1022;
constexpr int kTagAddFile = 1023;
constexpr int kTagHideSelected = 1010;
constexpr int kTagUnhideSelected = 1011;
constexpr int kTagRevealSelected = 1005;
constexpr int kTagNewNote = 982;
// Zero is a real tag here: validateMenuItem asks whether the tag property is valid, not whether it
// is nonzero, so Delete still reaches the depot window's rule.
constexpr int kTagRemove = 0;

} // namespace

// Builds the menu on first use and keeps it in m_appMenu, so the depot window and the gate share
// the same actions. The validator captures this delegate, which owns the menu.
NVAppMenu *NVAppDelegate::appMenu()
{
    if (!m_appMenu) {
        // Resources linked in from a static library are not registered by themselves; this must
        // run before an icon from them is asked for by its ":/" path.
        Q_INIT_RESOURCE(menu);
        m_appMenu = std::make_unique<NVAppMenu>([this](QAction *item) { return validateMenuItem(item); });
        addMenuCommands(*m_appMenu);
    }
    return m_appMenu.get();
}

void NVAppDelegate::addMenuCommands(NVAppMenu &menu)
{
    // Wraps a depot window method as a menu handler. The controller is looked up when the command
    // is triggered, not when it is registered, so the menu can be built before a depot window
    // exists and keeps working after the window is replaced. While there is none, the command does
    // nothing.
    const auto depot = [this](void (NVMainWindowController::*command)()) {
        return [this, command] {
            if (m_mainWindowController)
                (m_mainWindowController.get()->*command)();
        };
    };
    menu.addCommand(QStringLiteral("hideAllAction"), localized("Hide All"),
        depot(&NVMainWindowController::hideAllAction), {}, kTagHideAll);
    menu.addCommand(QStringLiteral("unhideAllAction"), localized("Unhide All"),
        depot(&NVMainWindowController::unhideAllAction), {}, kTagUnhideAll);
    menu.addCommand(QStringLiteral("hideSelectedAction"), localized("Hide Selected"),
        depot(&NVMainWindowController::hideSelectedAction), {}, kTagHideSelected);
    menu.addCommand(QStringLiteral("unhideSelectedAction"), localized("Unhide Selected"),
        depot(&NVMainWindowController::unhideSelectedAction), {}, kTagUnhideSelected);
    menu.addCommand(QStringLiteral("cancelAllOperations"), localized("Cancel All"),
        depot(&NVMainWindowController::cancelAllOperations), {}, kTagCancelAll);
    menu.addCommand(QStringLiteral("addFileAction"), localized("Add File…"),
        depot(&NVMainWindowController::addFileAction), QKeySequence(Qt::CTRL | Qt::Key_O), kTagAddFile);
    menu.addCommand(QStringLiteral("addNoteAction"), localized("New Note"),
        depot(&NVMainWindowController::addNoteAction), QKeySequence(Qt::CTRL | Qt::Key_N), kTagNewNote);
    // The selected items' places in the file manager; its validation (by the item table's selection while the
    // table has the keyboard) allows it only for visible items.
    menu.addCommand(
        QStringLiteral("showInFinderMenuAction"), localized("Show in Finder"),
        [this] {
            if (!m_mainWindowController)
                return;
            // Origin paths are collected at the moment of the click, so the command acts on the
            // current selection; with nothing selected an empty list is passed on.
            QStringList paths;
            for (const auto &item : m_mainWindowController->selectedItems())
                paths << item->originPath();
            m_mainWindowController->revealInFinderMultiplePaths(paths);
        },
        {}, kTagRevealSelected);
    menu.addCommand(QStringLiteral("removeItemAction"), localized("Delete"),
        depot(&NVMainWindowController::removeItemAction), QKeySequence(QKeySequence::Delete), kTagRemove);

    // These two entries act as a pair of radio choices over one stored flag. Qt flips the tick of
    // a checkable action by itself on a click, so validateMenuItem sets both ticks again from the
    // flag.
    QAction *counter = menu.addCommand(
        QStringLiteral("showCounterNearGroup"), localized("Show Counter"), [this] { showCounterNearGroup(); });
    QAction *indicator = menu.addCommand(
        QStringLiteral("showIndicatorNearGroup"), localized("Show Indicator"), [this] { showIndicatorNearGroup(); });
    counter->setCheckable(true);
    indicator->setCheckable(true);

    menu.addCommand(
        QStringLiteral("changePasswordAction"), localized("Change Password…"), [this] { changePasswordAction(); });
    QAction *preferences = menu.addCommand(
        QStringLiteral("showPreferences"), localized("Preferences…"), [this] { showPreferences(); },
        QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // The roles given to Preferences, About and Quit let Qt move these actions into the
    // application menu on macOS; elsewhere they stay where the layout puts them.
    preferences->setMenuRole(QAction::PreferencesRole);
    // The text keeps its "%@" placeholder until validateMenuItem fills in the name, so the entry
    // needs a validation before it is shown.
    menu.addCommand(
        QStringLiteral("migrateFromNivello1"), localized("Migrate Files from %@"), [this] { migrateFromNivello1(); });
    menu.addCommand(QStringLiteral("showTutorialWindow"), localized("Show Tutorial"), [this] { showTutorialWindow(); });
    menu.addCommand(QStringLiteral("userGuideAction"), localized("User Guide"), [this] { userGuideAction(); });
    menu.addCommand(QStringLiteral("faqsAction"), localized("FAQs"), [this] { faqsAction(); });
    menu.addCommand(
        QStringLiteral("contactSupportAction"), localized("Contact Support"), [this] { contactSupportAction(); });
    menu.addCommand(
        QStringLiteral("suggestFeatureAction"), localized("Suggest a Feature"), [this] { suggestFeatureAction(); });
    menu.addCommand(
        QStringLiteral("provideFeedbackAction"), localized("Send Feedback…"), [this] { provideFeedbackAction(); });
    menu.addCommand(QStringLiteral("rateOnAppStore"), localized("Rate Nivello"), [this] { rateOnAppStore(); });
    menu.addCommand(QStringLiteral("showAboutPanel"), localized("About Nivello"), [this] { showAboutPanel(); })
        ->setMenuRole(QAction::AboutRole);
    menu.addCommand(
        QStringLiteral("lockFromMainMenuAction"), localized("Lock"), [this] { lockFromMainMenuAction(); },
        QKeySequence(Qt::CTRL | Qt::Key_L));
    menu.addCommand(
            QStringLiteral("terminate"), localized("Quit"), [this] { quitFromUser(); },
            QKeySequence(Qt::CTRL | Qt::Key_Q))
        ->setMenuRole(QAction::QuitRole);
}

// Gives the order of the primary menu by command name. "-" stands for a separator, ">" followed by
// a title opens a submenu and "<" closes it, so the four help commands sit under Help. Names must
// match those registered in addMenuCommands, and a new command has to be added in both places to
// appear here.
QStringList NVAppDelegate::primaryMenuLayout()
{
    return {
        QStringLiteral("hideAllAction"),
        QStringLiteral("unhideAllAction"),
        QStringLiteral("hideSelectedAction"),
        QStringLiteral("unhideSelectedAction"),
        QStringLiteral("cancelAllOperations"),
        QStringLiteral("-"),
        QStringLiteral("addFileAction"),
        QStringLiteral("addNoteAction"),
        QStringLiteral("showInFinderMenuAction"),
        QStringLiteral("removeItemAction"),
        QStringLiteral("-"),
        QStringLiteral("showCounterNearGroup"),
        QStringLiteral("showIndicatorNearGroup"),
        QStringLiteral("-"),
        QStringLiteral("changePasswordAction"),
        QStringLiteral("showPreferences"),
        QStringLiteral("migrateFromNivello1"),
        QStringLiteral("-"),
        QStringLiteral("showTutorialWindow"),
        QLatin1Char('>') + localized("Help"),
        QStringLiteral("userGuideAction"),
        QStringLiteral("faqsAction"),
        QStringLiteral("contactSupportAction"),
        QStringLiteral("suggestFeatureAction"),
        QStringLiteral("<"),
        QStringLiteral("provideFeedbackAction"),
        QStringLiteral("rateOnAppStore"),
        QStringLiteral("showAboutPanel"),
        QStringLiteral("-"),
        QStringLiteral("lockFromMainMenuAction"),
        QStringLiteral("terminate"),
    };
}

// Gives a window the application's shortcuts and a menu of its own built from the shared actions.
// It serves both the depot window and the gate.
QMenu *NVAppDelegate::installPrimaryMenu(QWidget *window)
{
    // A shortcut works in a window only if its action belongs to a widget there. addAction does
    // not take ownership, so the actions outlive a window that closes and can be added to the next
    // one.
    for (QAction *item : appMenu()->actions())
        window->addAction(item);
    QMenu *primary = appMenu()->makeMenu(primaryMenuLayout(), window);
    primary->setObjectName(QStringLiteral("primaryMenu"));
    primary->setTitle(localized("Menu"));
    // The appMenu() call above has already registered the menu resource by the time this path is
    // resolved.
    primary->setIcon(QIcon(QStringLiteral(":/shell/menu/PrimaryMenu.svg")));
    AutomationLog::watchMenu(primary, QStringLiteral("PrimaryMenu"));
    return primary;
}

// Called with every new depot window: its keys, and its primary menu.
void NVAppDelegate::installMainWindowCommands()
{
    // The controller must already be stored in its member when this is called, as it is used
    // without a null check.
    m_mainWindowController->setPrimaryMenu(installPrimaryMenu(m_mainWindowController->window()));
}

// Called with every new gate: the same keys and menu, so that About, the tutorial, help and feedback are reached
// while locked too; validation leaves enabled what works without the vaults.
void NVAppDelegate::installGateWindowCommands()
{
    m_gateWindowController->setPrimaryMenu(installPrimaryMenu(m_gateWindowController->window()));
}

// Decides whether an entry is enabled, and on the way refreshes its visibility, tick or text. The
// order matters: the rating and help entries settle their visibility first, then a running modal
// dialog disables nearly everything, and only then do the rules of the single commands apply.
bool NVAppDelegate::validateMenuItem(QAction *item)
{
    if (!item)
        return false;
    // Commands are told apart by this property and not by their text, which changes with the
    // language.
    const QString command = item->property("menuAction").toString();
    const auto is = [&command](const char *name) { return command == QLatin1String(name); };
    const bool unlocked = !NVPasswordLockManager::sharedInstance().isLocked();
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    const QString counterKey = QString::fromLatin1(kNVPrefsShowCounterNearGroup);

    if (is("rateOnAppStore")) {
        item->setVisible(false);
        return false;
    }
    // A help page needs the build's web address: without one the item could open nothing and is left out.
    if (is("userGuideAction") || is("faqsAction") || is("contactSupportAction") || is("suggestFeatureAction")) {
        const bool opens = !WebLinks::baseURL().isEmpty();
        item->setVisible(opens);
        if (!opens)
            return false;
    }
    // Preferences and About pass this test during a modal dialog, but Preferences must still meet
    // its own rule below. Help entries stay visible here and are merely disabled.
    if (applicationIsRunningModal() && !is("showPreferences") && !is("showAboutPanel"))
        return false;
    if (is("showCounterNearGroup")) {
        // With the key true, Show Counter is ticked and Show Indicator is not; with it false, the
        // reverse. The ticks are set even while locked, when both entries are disabled.
        item->setChecked(defaults.boolForKey(counterKey));
        return unlocked;
    }
    if (is("showIndicatorNearGroup")) {
        item->setChecked(!defaults.boolForKey(counterKey));
        return unlocked;
    }
    if (is("showPreferences"))
        return unlocked && m_preferencesOpener;
    if (is("changePasswordAction") || is("lockFromMainMenuAction"))
        return unlocked;
    // Depends on the default vault existing and not on the lock, so the tutorial can be opened
    // from the gate.
    if (is("showTutorialWindow"))
        return NVVaultManager::sharedInstance().defaultVaultExists();
    if (is("migrateFromNivello1")) {
        // Data from either of the two sources is enough to offer the migration; with neither, the
        // entry is hidden.
        if (!NVMigrationAssistant::isNivello1DataPresent() && !NVMigrationAssistant::isTessaloqDataPresent()) {
            item->setVisible(false);
            return true;
        }
        // Shown again explicitly, because an earlier validation may have hidden the same action.
        item->setVisible(true);
        // The text is formatted from the localized pattern each time, not from the item's present
        // text, which has lost its placeholder after the first pass.
        item->setText(platform::format(
            localized("Migrate Files from %@").toUtf8().constData(), NVMigrationAssistant::nivello1Name()));
        return unlocked;
    }
    // Tagged commands belong to the depot window: they need an unlocked program and an existing
    // window, and then its own validation decides. The null check comes before the call, since the
    // menu is also used at the gate.
    if (item->property("tag").isValid())
        return unlocked && m_mainWindowController && m_mainWindowController->validateMenuItem(item);
    // What is left, such as Quit, About and feedback, works while locked, as do the help entries
    // that have a web address.
    return true;
}

void NVAppDelegate::showPreferences()
{
    // Repeats the conditions of the menu validation, so a call that does not come through the menu
    // cannot open the preferences while locked or call an empty opener.
    if (NVPasswordLockManager::sharedInstance().isLocked() || !m_preferencesOpener)
        return;
    activateApplication();
    m_preferencesOpener();
}

void NVAppDelegate::changePasswordAction()
{
    // A password window still on screen is used again; one that was closed, or never made, is
    // replaced by a new controller, so each fresh opening starts from a new one.
    QWidget *shown = m_passwordChangeController ? m_passwordChangeController->window() : nullptr;
    if (!shown || !shown->isVisible())
        setPasswordChangeController(std::make_unique<NVPasswordChangeController>());
    m_passwordChangeController->showWindow();
    AutomationLog::windowShown(NVPasswordChangeController::windowNibName(), m_passwordChangeController->window());
}

void NVAppDelegate::showTutorialWindow()
{
    // A new controller is made for each showing, and the tutorial-only mode is set before the
    // window appears.
    setTutorialWindowController(std::make_unique<QBTutorialWindowController>());
    m_tutorialWindowController->setIsInTutorialOnlyMode(true);
    m_tutorialWindowController->showWindow();
}

void NVAppDelegate::showAboutPanel()
{
    // aboutWindowController() creates the controller if needed, which is why the member can be
    // used without a check on the next line.
    aboutWindowController()->showAboutPanel();
    AutomationLog::windowShown(QBAboutPanelController::windowNibName(), m_aboutWindowController->window());
}

void NVAppDelegate::provideFeedbackAction()
{
    feedbackWindowController()->showWindow();
}

// The help commands drop the result of goWebWithLink, so a page that does not open is not reported
// from here.
void NVAppDelegate::userGuideAction()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2userguide&%@"));
}

void NVAppDelegate::faqsAction()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2faqs&%@"));
}

void NVAppDelegate::contactSupportAction()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2support&%@"));
}

void NVAppDelegate::suggestFeatureAction()
{
    (void)WebLinks::goWebWithLink(QStringLiteral("/index.php?7&action=nivello2feature&%@"));
}

// The key is stored before the notice goes out, so that observers read the new value.
void NVAppDelegate::showCounterNearGroup()
{
    platform::UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kNVPrefsShowCounterNearGroup));
    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVShowCounterNearGroup));
}

// Clears the same key that showCounterNearGroup sets, so the two displays exclude each other, but
// announces it under a different notification name.
void NVAppDelegate::showIndicatorNearGroup()
{
    platform::UserDefaults::standardUserDefaults().setBool(false, QString::fromLatin1(kNVPrefsShowCounterNearGroup));
    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(NVShowIndicatorNearGroup));
}

void NVAppDelegate::rateOnAppStore()
{
    // An opener set on the delegate takes the place of the shared rating object.
    if (m_ratingsPageOpener)
        m_ratingsPageOpener();
    else
        iRate::sharedInstance().openRatingsPageInAppStore();
}

// Created on first request and then reused; the delegate keeps ownership, so callers must not
// delete the returned pointer.
QBAboutPanelController *NVAppDelegate::aboutWindowController()
{
    if (!m_aboutWindowController)
        m_aboutWindowController = std::make_unique<QBAboutPanelController>();
    return m_aboutWindowController.get();
}

// Unlike the tutorial's, this controller is kept between showings, so reopening feedback brings
// back the same window object.
NVFeedbackWindowController *NVAppDelegate::feedbackWindowController()
{
    if (!m_feedbackWindowController)
        m_feedbackWindowController = std::make_unique<NVFeedbackWindowController>();
    return m_feedbackWindowController.get();
}
