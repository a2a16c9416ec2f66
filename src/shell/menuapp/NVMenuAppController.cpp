#include "shell/menuapp/NVMenuAppController.h"

#include "depot/controls/NVMenuStyleButton.h"
#include "depot/sourcelist/NVSourceListNode.h"
#include "depot/switch/NVSwitchButton.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideOperation.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/hotkeys/GlobalPressMonitor.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/AutomationLog.h"
#include "shell/FileDropTarget.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/menuapp/NVMenuAppPlacement.h"
#include "shell/menuapp/NVMenuAppRowView.h"
#include "shell/menuapp/NVMenuAppView.h"
#include "shell/menuapp/NVMenuAppWindow.h"
#include "shell/menuapp/NVMenuControls.h"
#include "ui_MenuApp.h"
#include "vault/items/NVItem.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPropertyAnimation>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

using platform::localizedString;

namespace {

std::optional<bool> g_trayAvailableForTesting;

bool systemTrayAvailable()
{
    return g_trayAvailableForTesting ? *g_trayAvailableForTesting : QSystemTrayIcon::isSystemTrayAvailable();
}

constexpr char kPasswordHintKey[] = "PasswordHint";
// How long after a click elsewhere closed the panel the tray's report of that same click is not taken as a new one,
// in milliseconds, and how far the pointer may be from that click, in pixels.
constexpr qint64 kSameClickInterval = 700;
constexpr int kSameClickDistance = 12;

bool isBusy(const NVItem &item)
{
    const auto operation = item.hideOperation();
    return operation && (operation->isExecuting() || operation->isWaiting());
}

} // namespace

NVMenuAppController::NVMenuAppController(QObject *parent)
    : QObject(parent)
{
    buildMenus();
    buildPanel();
    m_list.setChangeHandler([this] { listDidChange(); });

    auto &center = platform::NotificationCenter::defaultCenter();
    m_observations.push_back(center.addObserverForName(QString::fromLatin1(NVPassManagerDidUnlock), nullptr,
        [this](const platform::Notification &) { storageDidUnlock(); }));
    m_observations.push_back(center.addObserverForName(QString::fromLatin1(NVPassManagerDidLock), nullptr,
        [this](const platform::Notification &) { storageDidLock(); }));

    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow *focus) {
        if (!m_keepKeyboardThroughSwap || !focus || focus == m_window->windowHandle() || !m_window->isVisible()
            || focus->type() == Qt::Popup || focus->type() == Qt::ToolTip)
            return;
        m_keepKeyboardThroughSwap = false;
        reactivatePanel();
    });
    // On Wayland the panel cannot grab the pointer: it closes when the application loses the focus.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && !NVMenuAppWindow::usesPopup() && m_window->isVisible())
            closeWindowAndRemoveHighlight();
    });
}

NVMenuAppController::~NVMenuAppController()
{
    m_observations.clear();
    m_list.stopObserving();
    m_list.setChangeHandler(nullptr);
    if (m_window) {
        // No notices from a window that goes with the controller.
        disconnect(m_window.get(), nullptr, this, nullptr);
        m_window->hide();
    }
    if (m_panelActive || m_menuActive)
        postActivation(false);
}

void NVMenuAppController::buildMenus()
{
    const auto add = [this](QMenu *menu, const char *title, const char *name, void (NVMenuAppController::*slot)()) {
        QAction *action = menu->addAction(localizedString(QString::fromUtf8(title)));
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_appMenu = std::make_unique<QMenu>();
    m_appMenu->setObjectName(QStringLiteral("appMenu"));
    QAction *show = m_appMenu->addAction(localizedString(QStringLiteral("Show Nivello")));
    show->setObjectName(QStringLiteral("showNivelloAction"));
    connect(show, &QAction::triggered, this, [this] { showNivelloAction(false); });
    add(m_appMenu.get(), "Secure Notes", "showSecureNotes", &NVMenuAppController::showSecureNotes);
    m_appMenu->addSeparator();
    add(m_appMenu.get(), "Hide All", "hideAllFromMenuAction", &NVMenuAppController::hideAllFromMenuAction);
    add(m_appMenu.get(), "Unhide All", "unhideAllFromMenuAction", &NVMenuAppController::unhideAllFromMenuAction);
    m_appMenu->addSeparator();
    add(m_appMenu.get(), "Lock", "lockFromMenuAction", &NVMenuAppController::lockFromMenuAction);
    add(m_appMenu.get(), "Hide All and Lock", "hideAndLockAction", &NVMenuAppController::hideAndLockAction);
    // The application's own commands (setApplicationCommands) go in between these two separators.
    m_appMenu->addSeparator();
    m_appMenuCommandsEnd = m_appMenu->addSeparator();
    add(m_appMenu.get(), "Quit", "quitAction", &NVMenuAppController::quitAction);
    connect(m_appMenu.get(), &QMenu::aboutToShow, this, &NVMenuAppController::menuWillOpen);
    connect(m_appMenu.get(), &QMenu::aboutToHide, this, &NVMenuAppController::menuDidClose);
    AutomationLog::watchMenu(m_appMenu.get(), QStringLiteral("TrayMenu"));

    // The panel's command button: the same commands but the ones the panel shows itself.
    m_actionsMenu = std::make_unique<QMenu>();
    m_actionsMenu->setObjectName(QStringLiteral("actionsMenu"));
    add(m_actionsMenu.get(), "Hide All", "hideAllFromMenuAction", &NVMenuAppController::hideAllFromMenuAction);
    add(m_actionsMenu.get(), "Unhide All", "unhideAllFromMenuAction", &NVMenuAppController::unhideAllFromMenuAction);
    add(m_actionsMenu.get(), "Hide All and Lock", "hideAndLockAction", &NVMenuAppController::hideAndLockAction);
    m_actionsMenu->addSeparator();
    add(m_actionsMenu.get(), "Secure Notes", "showSecureNotes", &NVMenuAppController::showSecureNotes);
    m_actionsMenuCommandsEnd = m_actionsMenu->addSeparator();
    add(m_actionsMenu.get(), "Quit Nivello", "quitAction", &NVMenuAppController::quitAction);
    connect(m_actionsMenu.get(), &QMenu::aboutToShow, this, [this] { validateMenuItems(m_actionsMenu.get()); });
    // A command of the application chosen in the panel's menu: its window comes instead of the panel.
    connect(m_actionsMenu.get(), &QMenu::triggered, this, [this](QAction *action) {
        if (m_applicationCommands.contains(action))
            closeWindowAndRemoveHighlight();
    });
}

void NVMenuAppController::setApplicationCommands(const QList<QAction *> &commands)
{
    for (QMenu *menu : { m_appMenu.get(), m_actionsMenu.get() }) {
        for (QAction *earlier : std::as_const(m_applicationCommands))
            menu->removeAction(earlier);
    }
    m_applicationCommands = commands;
    m_appMenu->insertActions(m_appMenuCommandsEnd, commands);
    m_actionsMenu->insertActions(m_actionsMenuCommandsEnd, commands);
}

void NVMenuAppController::buildPanel()
{
    // On X11 the panel holds no pointer where presses in other programs can be seen: such a press may start a
    // drag of files towards the panel, and a plain click there closes it.
    if (NVMenuAppWindow::usesPopup()) {
        m_pressMonitor = std::make_unique<platform::GlobalPressMonitor>();
        if (m_pressMonitor->isActive()) {
            connect(m_pressMonitor.get(), &platform::GlobalPressMonitor::pressed, this,
                [this] { pointerPressedElsewhere(QCursor::pos()); });
            connect(m_pressMonitor.get(), &platform::GlobalPressMonitor::released, this,
                &NVMenuAppController::pointerReleasedElsewhere);
        } else {
            m_pressMonitor.reset(); // the grabbing pop-up
        }
    }
    m_window = std::make_unique<NVMenuAppWindow>(NVMenuAppWindow::usesPopup() && !m_pressMonitor);
    m_ui = std::make_unique<Ui::MenuApp>();
    m_ui->setupUi(m_window.get());
    m_window->setCancelHandler([this] { cancelOnWindowPerformed(); });
    connect(m_window.get(), &NVMenuAppWindow::closed, this, &NVMenuAppController::windowWillClose);

    for (QLabel *label : { m_ui->tableNameLabel, m_ui->noResultsView, m_ui->noFilesView })
        label->setText(localizedString(label->text()));
    for (QAbstractButton *button : std::initializer_list<QAbstractButton *> {
             m_ui->unlockButton, m_ui->showAllInNivelloButton, m_ui->lockAppButton, m_ui->actionsButton })
        button->setText(localizedString(button->text()));
    m_ui->lockAppButton->setAlternateTitle(localizedString(m_ui->lockAppButton->alternateTitle()));
    m_ui->passwordTextField->setPlaceholderText(localizedString(m_ui->passwordTextField->placeholderText()));
    m_ui->searchField->setPlaceholderText(localizedString(m_ui->searchField->placeholderText()));

    QFont title = m_ui->tableNameLabel->font();
    title.setPointSizeF(title.pointSizeF() * 0.85);
    title.setBold(true);
    m_ui->tableNameLabel->setFont(title);
    QPalette grey = m_ui->tableNameLabel->palette();
    grey.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    for (QLabel *label : { m_ui->tableNameLabel, m_ui->noResultsView, m_ui->noFilesView })
        label->setPalette(grey);

    const int listHeight = static_cast<int>(NVMenuAppItemList::kMaximumRows) * NVMenuAppRowView::kHeight;
    for (QWidget *list : { m_ui->itemsTableView, static_cast<QWidget *>(m_ui->noResultsView),
             static_cast<QWidget *>(m_ui->noFilesView) })
        list->setFixedHeight(listHeight);
    for (qsizetype index = 0; index < NVMenuAppItemList::kMaximumRows; ++index) {
        auto *row = new NVMenuAppRowView(m_ui->itemsTableView);
        m_ui->itemsTableView->layout()->addWidget(row);
        row->setClickHandler([this, row] { processItem(row->cellView()->objectValue()); });
        row->cellView()->processButton()->setSwitcherAction([this](NVSwitchButton *sender) { switcherAction(sender); });
        row->hide();
        m_rows << row;
    }
    static_cast<QVBoxLayout *>(m_ui->itemsTableView->layout())->addStretch(1);

    connect(m_ui->passwordTextField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_shouldShowUnlockButton = !text.isEmpty();
        m_ui->unlockButton->setVisible(m_shouldShowUnlockButton);
    });
    connect(m_ui->passwordTextField, &QLineEdit::returnPressed, this, &NVMenuAppController::unlockVault);
    connect(m_ui->unlockButton, &QPushButton::clicked, this, &NVMenuAppController::unlockVault);
    connect(m_ui->hintButton, &QToolButton::clicked, this, &NVMenuAppController::showHint);
    connect(m_ui->searchField, &QLineEdit::textChanged, this, &NVMenuAppController::changeFilterPredicate);
    connect(m_ui->showAllInNivelloButton, &QPushButton::clicked, this, [this] { showNivelloAction(true); });
    connect(m_ui->lockAppButton, &QPushButton::clicked, this, &NVMenuAppController::lockAction);
    connect(m_ui->actionsButton, &QPushButton::clicked, this, [this] {
        validateMenuItems(m_actionsMenu.get());
        const QPushButton *button = m_ui->actionsButton;
        m_actionsMenu->popup(
            button->mapToGlobal(QPoint(button->width() - m_actionsMenu->sizeHint().width(), button->height() + 3)));
    });
    // The whole panel takes dropped files, locked or not (the tray's icon cannot).
    m_dropTarget = new FileDropTarget(m_window.get());
    connect(m_dropTarget, &FileDropTarget::targetedChanged, this, [this](bool targeted) {
        m_window->setDropTargeted(targeted);
        m_ui->dropArea->setTargeted(targeted);
        AutomationLog::write(QStringLiteral("drag over MenuAppWindow %1").arg(targeted ? "on" : "off"));
    });
    connect(m_dropTarget, &FileDropTarget::dropped, this, &NVMenuAppController::processDroppedItems);

    m_ui->unlockButton->hide();
    m_window->setFixedWidth(kPanelWidth);
    updateContent();
    m_hintPopover = makePopover(QStringLiteral("hintPopover"));
    m_keychainPopover = makePopover(QStringLiteral("keychainPopover"));
    // The gate's words: one reminder wherever the password is asked for.
    m_keychainPopover->findChild<QLabel *>()->setText(
        localizedString(QStringLiteral("A copy of your Nivello password is kept in your keyring. Open your desktop's "
                                       "password manager to look it up.")));
}

QFrame *NVMenuAppController::makePopover(const QString &objectName)
{
    // A small window under the password field; it goes when the panel closes or the field changes.
    auto *popover = new QFrame(m_window.get(), Qt::ToolTip | Qt::FramelessWindowHint);
    popover->setObjectName(objectName);
    popover->setFrameShape(QFrame::Box);
    popover->setStyleSheet(QStringLiteral("QFrame#%1 { background: #fdfdf6; border: 1px solid #b8b8b8; "
                                          "border-radius: 4px; } QLabel { color: #202020; }")
                               .arg(objectName));
    auto *layout = new QVBoxLayout(popover);
    layout->setContentsMargins(10, 8, 10, 8);
    auto *label = new QLabel(popover);
    label->setWordWrap(true);
    label->setFixedWidth(kPanelWidth - 40);
    layout->addWidget(label);
    return popover;
}

bool NVMenuAppController::addMenuAppToStatusBar()
{
    if (!systemTrayAvailable())
        return false;
    if (!m_statusBarItem) {
        m_statusBarItem = std::make_unique<NVMenuAppView>(m_appMenu.get());
        connect(m_statusBarItem.get(), &NVMenuAppView::action, this, &NVMenuAppController::showMenu);
    }
    // A hint stored later shows its button only when the icon is added again.
    m_hintPresented
        = platform::UserDefaults::standardUserDefaults().objectForKey(QString::fromLatin1(kPasswordHintKey)).isValid();
    m_ui->hintButton->setVisible(m_hintPresented);
    m_numberOfWrongAttempts = 0;
    if (!NVPasswordLockManager::sharedInstance().isLocked()) {
        setupContent();
        m_vaultIsLocked = false;
        updateContent();
    }
    return true;
}

void NVMenuAppController::removeMenuAppFromStatusBar()
{
    closeWindowAndRemoveHighlight();
    m_statusBarItem.reset();
}

bool NVMenuAppController::isInStatusBar() const
{
    return m_statusBarItem != nullptr;
}

bool NVMenuAppController::isIconShown() const
{
    return m_statusBarItem && m_statusBarItem->isVisible() && systemTrayAvailable();
}

QSystemTrayIcon *NVMenuAppController::trayIcon() const
{
    return m_statusBarItem ? m_statusBarItem->trayIcon() : nullptr;
}

void NVMenuAppController::setSystemTrayAvailableForTesting(std::optional<bool> available)
{
    g_trayAvailableForTesting = available;
}

// ---- the panel ----

void NVMenuAppController::showMenu(const QPoint &pointer)
{
    if (m_window->isVisible()) {
        closeWindowAndRemoveHighlight();
        return;
    }
    if (m_closedByClickElsewhere.isValid() && m_closedByClickElsewhere.elapsed() < kSameClickInterval
        && (pointer - m_closingClickAt).manhattanLength() <= kSameClickDistance) {
        // The click on the icon that has just closed the panel, reported by the tray after its release.
        m_closedByClickElsewhere.invalidate();
        if (m_statusBarItem)
            m_statusBarItem->setHighlited(false);
        return;
    }
    NVAppDelegate *delegate = NVAppDelegate::sharedDelegate();
    if (delegate && delegate->applicationIsRunningModal()) {
        // No panel over a question: the question comes forward instead.
        if (m_statusBarItem)
            m_statusBarItem->setHighlited(false);
        if (QWidget *modal = QApplication::activeModalWidget()) {
            modal->raise();
            modal->activateWindow();
        } else if (delegate->appRunningState() == 0) {
            emit showNivelloRequested();
        }
        return;
    }
    m_clickPointer = pointer;
    m_vaultIsLocked = NVPasswordLockManager::sharedInstance().isLocked();
    updateContent();
    m_recentItems.clear(); // rebuilt for this opening
    m_recentRowsHeld = false;
    updateRows();
    resizePanel();
    // The click that opened the panel is not a click elsewhere.
    if (m_pressMonitor)
        m_pressMonitor->discardPending();
    m_pressedElsewhere = false;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    m_window->grabKeyboard();
    if (m_vaultIsLocked)
        m_ui->passwordTextField->setFocus(Qt::PopupFocusReason);
    else
        m_ui->searchField->setFocus(Qt::PopupFocusReason);
    for (NVMenuAppRowView *row : m_rows)
        row->updateTrackingAreas();
    if (m_statusBarItem)
        m_statusBarItem->setHighlited(true);
    m_panelActive = true;
    postActivation(true);
    AutomationLog::windowShown(QStringLiteral("MenuAppWindow"), m_window.get());
    logRows();
}

void NVMenuAppController::logRows() const
{
    if (!AutomationLog::isEnabled() || !m_window->isVisible())
        return;
    // Each row's switch centre in the panel's pixels.
    const qreal ratio = m_window->devicePixelRatioF();
    for (const NVMenuAppRowView *row : m_rows) {
        const auto item = row->cellView()->objectValue();
        if (!item || !row->isVisibleTo(m_window.get()))
            continue;
        const QWidget *toggle = row->cellView()->processButton();
        const QPoint centre = toggle->mapTo(m_window.get(), toggle->rect().center());
        AutomationLog::write(QStringLiteral("panel row %1 %2 %3")
                                 .arg(NVMenuTableCellView::oneLine(QFileInfo(item->originPath()).fileName()))
                                 .arg(qRound(centre.x() * ratio))
                                 .arg(qRound(centre.y() * ratio)));
    }
    if (const QWidget *lock = m_ui->lockAppButton; lock->isVisibleTo(m_window.get())) {
        const QPoint centre = lock->mapTo(m_window.get(), lock->rect().center());
        AutomationLog::write(
            QStringLiteral("panel lock %1 %2").arg(qRound(centre.x() * ratio)).arg(qRound(centre.y() * ratio)));
    }
}

void NVMenuAppController::resizePanel()
{
    const QRect frame = frameForWindowLocked(m_vaultIsLocked);
    const QRect anchor = m_statusBarItem && m_statusBarItem->geometry().isValid() ? m_statusBarItem->geometry()
                                                                                  : QRect(m_clickPointer, QSize(1, 1));
    m_window->setHangsDown(frame.top() >= anchor.center().y());
    m_window->setFixedHeight(frame.height());
    m_window->setGeometry(frame);
}

QRect NVMenuAppController::frameForWindowLocked(bool locked) const
{
    const QRect icon = m_statusBarItem ? m_statusBarItem->geometry() : QRect();
    return NVMenuAppPlacement::panelFrame(icon, m_clickPointer, NVMenuAppPlacement::applicationScreens(),
        QSize(kPanelWidth, locked ? kLockedHeight : kUnlockedHeight));
}

void NVMenuAppController::closeWindowAndRemoveHighlight()
{
    if (m_window->isVisible())
        m_window->close(); // windowWillClose() follows
    m_ui->passwordTextField->clear();
    m_shouldShowUnlockButton = false;
    m_ui->unlockButton->hide();
}

void NVMenuAppController::pointerPressedElsewhere(const QPoint &pointer)
{
    if (!m_window->isVisible())
        return;
    // Presses on the panel, on what it opened (its command menu, a popover) and on the icon (whose click opens or
    // closes the panel itself) are the panel's own.
    if (m_window->frameGeometry().contains(pointer)
        || (m_statusBarItem && m_statusBarItem->geometry().contains(pointer)))
        return;
    for (const QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if ((type == Qt::Popup || type == Qt::ToolTip) && window->isVisible()
            && window->frameGeometry().contains(pointer))
            return;
    }
    m_pressedElsewhere = true;
    m_pressedElsewhereAt = pointer;
    // The other program may take the keyboard for a drag it starts.
    m_window->releaseKeyboardGrab();
}

void NVMenuAppController::pointerReleasedElsewhere()
{
    if (!std::exchange(m_pressedElsewhere, false) || !m_window->isVisible())
        return;
    if (m_dropTarget->isTargeted())
        return; // a drag of files over the panel: its drop closes it, or a later click elsewhere
    closeWindowAndRemoveHighlight();
    m_closedByClickElsewhere.start();
    m_closingClickAt = m_pressedElsewhereAt;
}

void NVMenuAppController::windowWillClose()
{
    m_pressedElsewhere = false;
    m_keepKeyboardThroughSwap = false;
    m_dropTarget->clear();
    hidePopovers();
    if (m_shake)
        m_shake->stop();
    if (m_statusBarItem && !m_menuActive)
        m_statusBarItem->setHighlited(false);
    m_ui->showAllInNivelloButton->setMouseInside(false);
    m_ui->lockAppButton->setAlternateState(false);
    for (NVMenuAppRowView *row : m_rows)
        row->setHovered(false);
    m_ui->passwordTextField->clear();
    if (m_panelActive) {
        m_panelActive = false;
        postActivation(false);
    }
}

void NVMenuAppController::cancelOnWindowPerformed()
{
    QLineEdit *field = m_vaultIsLocked ? static_cast<QLineEdit *>(m_ui->passwordTextField) : m_ui->searchField;
    if (field->text().isEmpty())
        closeWindowAndRemoveHighlight();
    else
        field->clear();
}

void NVMenuAppController::postActivation(bool active)
{
    platform::NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(active ? NVMenuAppDidActivate : NVMenuAppDidDeactivate));
}

void NVMenuAppController::menuWillOpen()
{
    NVAppDelegate *delegate = NVAppDelegate::sharedDelegate();
    if (delegate && delegate->applicationIsRunningModal()) {
        // The menu cannot be refused once the tray opens it: it closes at once and the question comes forward.
        QMetaObject::invokeMethod(m_appMenu.get(), &QMenu::close, Qt::QueuedConnection);
        emit showNivelloRequested();
        return;
    }
    if (m_window->isVisible())
        m_window->close();
    m_vaultIsLocked = NVPasswordLockManager::sharedInstance().isLocked();
    validateMenuItems(m_appMenu.get());
    // A menu the tray's host draws (exported to a StatusNotifierItem host, which makes it a platform menu) hears
    // "about to show" also when the host only reads it, with no close to follow (GNOME's AppIndicator extension
    // does so when it takes the icon): the pressed picture would stay from then on. The host marks its own
    // button while its menu is open.
    if (m_appMenu->platformMenu())
        return;
    if (m_statusBarItem)
        m_statusBarItem->setHighlited(true);
    if (!m_menuActive) {
        m_menuActive = true;
        postActivation(true);
    }
}

void NVMenuAppController::menuDidClose()
{
    if (m_statusBarItem && !m_window->isVisible())
        m_statusBarItem->setHighlited(false);
    if (m_menuActive) {
        m_menuActive = false;
        postActivation(false);
    }
}

void NVMenuAppController::validateMenuItems(QMenu *menu) const
{
    // A lock is offered only where there is something to lock, and nothing hidden comes back while locked (hiding
    // stays).
    const bool unlocked = !NVPasswordLockManager::sharedInstance().isLocked();
    for (QAction *action : menu->actions()) {
        const QString name = action->objectName();
        if (!m_applicationCommands.contains(action)
            && (name == QLatin1String("lockFromMenuAction") || name == QLatin1String("hideAndLockAction")
                || name == QLatin1String("unhideAllFromMenuAction")))
            action->setEnabled(unlocked);
    }
}

void NVMenuAppController::updateContent()
{
    m_ui->lockedContent->setVisible(m_vaultIsLocked);
    m_ui->unlockedContent->setVisible(!m_vaultIsLocked);
}

void NVMenuAppController::unlockVault()
{
    const QString password = m_ui->passwordTextField->text();
    if (password.isEmpty())
        return;
    hidePopovers();
    NVAppDelegate *delegate = NVAppDelegate::sharedDelegate();
    if (delegate)
        delegate->setShouldNotAnimateGate(true);
    if (NVPasswordLockManager::sharedInstance().unlockWithPassword(password))
        return; // the unlock notice swaps the panel's content
    if (delegate)
        delegate->setShouldNotAnimateGate(false);
    ++m_numberOfWrongAttempts;
    if (m_numberOfWrongAttempts < 6) {
        if (m_numberOfWrongAttempts == 3 && m_hintPresented)
            showHint();
    } else {
        if (NVPreferences::sharedInstance().shouldBackupToKeychain())
            showKeychainPopover();
        else if (m_hintPresented)
            showHint();
        m_numberOfWrongAttempts = 0;
    }
    shakePasswordWindow();
    AutomationLog::write(QStringLiteral("password refused"));
}

void NVMenuAppController::shakePasswordWindow()
{
    if (m_stillAnimating || !m_window->isVisible())
        return;
    const QPoint origin = m_window->pos();
    const int offset = qRound(0.05 * m_window->width());
    if (!m_shake) {
        m_shake = new QPropertyAnimation(m_window.get(), "pos", m_window.get()); // goes with the window
        m_shake->setDuration(300);
        connect(m_shake, &QPropertyAnimation::finished, this, [this] {
            m_stillAnimating = false;
            m_window->move(m_shake->endValue().toPoint());
        });
    }
    m_shake->stop();
    m_shake->setStartValue(origin);
    m_shake->setKeyValueAt(0.125, origin - QPoint(offset, 0));
    m_shake->setKeyValueAt(0.375, origin + QPoint(offset, 0));
    m_shake->setKeyValueAt(0.625, origin - QPoint(offset, 0));
    m_shake->setKeyValueAt(0.875, origin + QPoint(offset, 0));
    m_shake->setEndValue(origin);
    m_stillAnimating = true;
    m_shake->start();
}

void NVMenuAppController::showPopover(QFrame *popover)
{
    popover->adjustSize();
    const QWidget *field = m_ui->passwordTextField;
    popover->move(field->mapToGlobal(QPoint(0, field->height() + 4)));
    popover->show();
    popover->raise();
}

void NVMenuAppController::hidePopovers()
{
    for (QFrame *popover : { m_hintPopover.data(), m_keychainPopover.data() }) {
        if (popover)
            popover->hide();
    }
}

void NVMenuAppController::showHint()
{
    const QString hint
        = platform::UserDefaults::standardUserDefaults().stringForKey(QString::fromLatin1(kPasswordHintKey));
    if (hint.isEmpty())
        return;
    m_keychainPopover->hide();
    m_hintPopover->findChild<QLabel *>()->setText(
        localizedString(QStringLiteral("Password hint:")) + QLatin1Char(' ') + hint);
    showPopover(m_hintPopover);
    m_ui->passwordTextField->setFocus(Qt::OtherFocusReason);
}

void NVMenuAppController::showKeychainPopover()
{
    m_hintPopover->hide();
    showPopover(m_keychainPopover);
}

void NVMenuAppController::storageDidUnlock()
{
    validateMenuItems(m_appMenu.get());
    validateMenuItems(m_actionsMenu.get());
    setupContent();
    m_vaultIsLocked = false;
    m_numberOfWrongAttempts = 0;
    hidePopovers();
    m_ui->passwordTextField->clear();
    updateContent();
    if (m_window->isVisible()) {
        updateRows();
        resizePanel();
        m_ui->searchField->setFocus(Qt::OtherFocusReason);
        keepKeyboardAfterSwap();
    }
}

void NVMenuAppController::storageDidLock()
{
    // A tray host may read the exported menu without its "about to show": the entries follow the lock at once.
    validateMenuItems(m_appMenu.get());
    validateMenuItems(m_actionsMenu.get());
    m_list.stopObserving();
    if (!NVMenuAppWindow::usesPopup() && m_window->isVisible()) {
        // On Wayland the compositor placed the panel where it saw fit and the gate the lock brings forward takes
        // the keyboard: a password strip there, shut out from the keyboard, would only stand over the gate. The
        // panel closes; a click on the icon opens it locked.
        closeWindowAndRemoveHighlight();
    }
    m_ui->passwordTextField->clear();
    m_shouldShowUnlockButton = false;
    m_ui->unlockButton->hide();
    m_vaultIsLocked = true;
    updateContent();
    for (NVMenuAppRowView *row : m_rows)
        row->cellView()->setObjectValue(nullptr);
    m_recentItems.clear();
    if (m_window->isVisible()) {
        resizePanel();
        m_ui->passwordTextField->setFocus(Qt::OtherFocusReason);
        keepKeyboardAfterSwap();
    }
}

void NVMenuAppController::keepKeyboardAfterSwap()
{
    // The unlock or lock swaps the gate and the depot window and activates the one it shows, once that is on
    // screen: the open panel then takes the keyboard and the active place back (the pop-up kind keeps both by its
    // grab, and on Wayland the compositor decides), or Escape and the typed text would go to that window and its
    // shortcuts.
    if (!m_pressMonitor)
        return;
    m_keepKeyboardThroughSwap = true;
    reactivatePanel();
}

void NVMenuAppController::reactivatePanel()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_window->isVisible())
                return;
            m_window->raise();
            m_window->activateWindow();
            m_window->grabKeyboard();
        },
        Qt::QueuedConnection);
}

// ---- the item list ----

void NVMenuAppController::setupContent()
{
    m_list.setupContent(NVVaultManager::sharedPointer());
}

void NVMenuAppController::listDidChange()
{
    if (!m_window->isVisible() || m_vaultIsLocked)
        return;
    updateRows();
    // The end-to-end trace: the open panel took a change, while an operation runs or after it.
    if (AutomationLog::isEnabled())
        AutomationLog::write(QStringLiteral("panel list %1")
                                 .arg(NVHideManager::sharedInstance().isProcessing() ? QStringLiteral("busy")
                                                                                     : QStringLiteral("idle")));
}

void NVMenuAppController::changeFilterPredicate()
{
    const QString term = m_ui->searchField->text();
    m_filterPredicate = NVMenuSearchPattern(term);
    m_recentRowsHeld = false;
    m_ui->tableNameLabel->setText(
        localizedString(term.isEmpty() ? QStringLiteral("Recently Used") : QStringLiteral("Search Results")));
    updateRows();
}

NVMenuAppItemList::Items NVMenuAppController::recentItemsWithFilter() const
{
    return m_list.recentItemsWithFilter(m_filterPredicate);
}

void NVMenuAppController::updateRows()
{
    // Locked, the rows hold no item: nothing of the vaults is there to see or to use.
    const bool held = m_recentRowsHeld && m_filterPredicate.isEmpty() && !m_recentItems.isEmpty();
    const NVMenuAppItemList::Items rows = m_vaultIsLocked ? NVMenuAppItemList::Items()
        : held                                            ? heldRecentRows()
                                                          : recentItemsWithFilter();
    m_recentRowsHeld = !m_vaultIsLocked && m_filterPredicate.isEmpty();
    const bool noFiles = m_list.count() == 0;
    m_ui->noFilesView->setVisible(noFiles);
    m_ui->noResultsView->setVisible(!noFiles && rows.isEmpty());
    m_ui->itemsTableView->setVisible(!rows.isEmpty());
    m_ui->showAllInNivelloButton->setText(localizedString(
        noFiles ? QStringLiteral("Show Nivello to Add Files...") : QStringLiteral("Show All in Nivello...")));
    if (rows == m_recentItems && !rows.isEmpty())
        return;
    m_recentItems = rows;
    for (qsizetype index = 0; index < m_rows.size(); ++index) {
        NVMenuAppRowView *row = m_rows.at(index);
        // A reused row starts without the hover look; it lights again if the pointer rests on it.
        row->setHovered(false);
        row->cellView()->setObjectValue(index < rows.size() ? rows.at(index) : nullptr);
        row->setVisible(index < rows.size());
        if (index < rows.size())
            row->updateTrackingAreas();
    }
    logRows();
}

NVMenuAppItemList::Items NVMenuAppController::heldRecentRows() const
{
    const NVMenuAppItemList::Items all = m_list.allItems();
    NVMenuAppItemList::Items rows;
    for (const auto &item : m_recentItems) {
        if (all.contains(item))
            rows.append(item);
    }
    for (const auto &item : recentItemsWithFilter()) {
        if (rows.size() == NVMenuAppItemList::kMaximumRows)
            break;
        if (!rows.contains(item))
            rows.append(item);
    }
    return rows;
}

void NVMenuAppController::switcherAction(NVSwitchButton *sender)
{
    std::shared_ptr<NVItem> item;
    for (NVMenuAppRowView *row : m_rows) {
        if (row->cellView()->processButton() == sender)
            item = row->cellView()->objectValue();
    }
    if (!item)
        return; // a switch outside any row
    // The rows are not there to use while locked: the switch goes back.
    if (NVPasswordLockManager::sharedInstance().isLocked()) {
        sender->processingRefused();
        return;
    }
    if (isBusy(*item)) {
        if (const auto operation = NVHideOperation::operationOfState(item->hideOperation()))
            operation->cancel();
        return;
    }
    auto &hideManager = NVHideManager::sharedInstance();
    if (item->isHidden())
        hideManager.unhideItem(item, sender->requestSender(), revealCompletion(item, false));
    else
        hideManager.hideItem(item, sender->requestSender(), nullptr);
}

void NVMenuAppController::processItem(const std::shared_ptr<NVItem> &item)
{
    if (!item || isBusy(*item) || NVPasswordLockManager::sharedInstance().isLocked())
        return;
    if (item->isHidden())
        NVHideManager::sharedInstance().unhideItems({ item }, revealCompletion(item, true));
    else
        revealFileInFinder(item->originPath());
}

std::function<void()> NVMenuAppController::revealCompletion(const std::shared_ptr<NVItem> &item, bool always)
{
    // Called on a worker of the hide manager once the request has ended.
    return [alive = std::weak_ptr<int>(m_alive), this, item, always] {
        NVSourceListNode::onMainThread(alive, [this, item, always] {
            if ((always || NVPreferences::sharedInstance().shouldAutoRevealFromMenuApp()) && !item->isHidden())
                revealFileInFinder(item->originPath());
        });
    };
}

void NVMenuAppController::revealFileInFinder(const QString &path)
{
    closeWindowAndRemoveHighlight();
    platform::FileManagerReveal::sharedInstance().revealPaths({ path });
}

void NVMenuAppController::processDroppedItems(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    AutomationLog::write(QStringLiteral("dropped on MenuAppWindow %1").arg(paths.size()));
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    // Closed once the drop has ended: the X drag-and-drop code still uses the window after handing the drop on (a
    // window closed inside it brought the process down).
    QMetaObject::invokeMethod(this, &NVMenuAppController::closeWindowAndRemoveHighlight, Qt::QueuedConnection);
    emit filesDropped(urls);
}

// ---- commands ----

void NVMenuAppController::quitAction()
{
    closeWindowAndRemoveHighlight();
    emit quitRequested();
}

void NVMenuAppController::showNivelloAction(bool fromButton)
{
    const QString term = m_ui->searchField->text();
    closeWindowAndRemoveHighlight();
    if (fromButton && !term.isEmpty())
        emit showDepotWithSearch(term);
    else
        emit showNivelloRequested();
}

void NVMenuAppController::showSecureNotes()
{
    closeWindowAndRemoveHighlight();
    emit showSecureNotesRequested();
}

void NVMenuAppController::hideAllFromMenuAction()
{
    emit hideAllRequested();
}

void NVMenuAppController::unhideAllFromMenuAction()
{
    if (NVPasswordLockManager::sharedInstance().isLocked())
        return;
    emit unhideAllRequested();
}

void NVMenuAppController::lockFromMenuAction()
{
    emit lockRequested(false);
}

void NVMenuAppController::hideAndLockAction()
{
    emit lockRequested(true);
}

void NVMenuAppController::lockAction()
{
    emit lockRequested(m_ui->lockAppButton->alternateState());
}
