#include "NVGateWindowController.h"

#include "ui_GateWindow.h"

#include "NVGateControls.h"
#include "NVGateOpenAnimator.h"
#include "NVGatePopover.h"
#include "NVGateWindow.h"
#include "NVSpinnerView.h"
#include "depot/controls/ControlPalette.h"
#include "depot/controls/KTRightTitleBarButton.h"
#include "depot/controls/NVPasswordTextField.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/AutomationLog.h"
#include "shell/FileDropTarget.h"

#include <QGuiApplication>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace controlpalette;

namespace {

constexpr char kPasswordHintKey[] = "PasswordHint";
constexpr int kShakeDuration = 300; // milliseconds
constexpr qreal kShakeAmplitude = 0.05; // of the view's width
constexpr int kPopoverDrop = 4; // points the popover's anchor lies below the field's top edge
// The menu button's size and its distance from the window's top and right edges, as on the depot's title bar.
constexpr QSize kMenuButtonSize(28, 24);
constexpr int kMenuButtonInset = 10;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

NVGateWindowController::NVGateWindowController(QObject *parent)
    : QObject(parent)
{ }

NVGateWindowController::~NVGateWindowController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // A move still settling is written while the window is whole.
    if (m_placeWriter)
        m_placeWriter->writeNow();
    m_placeWriter.reset();
    // The popover holds one of the window's views; it gives it back before the window goes.
    delete m_popover;
    delete m_window;
}

void NVGateWindowController::setUnlockHandler(UnlockHandler handler)
{
    m_unlockHandler = std::move(handler);
}

QWidget *NVGateWindowController::window()
{
    if (!m_window)
        loadWindow();
    return m_window;
}

void NVGateWindowController::loadWindow()
{
    m_ui = std::make_unique<Ui::GateWindow>();
    m_window = new NVGateWindow;
    m_ui->setupUi(m_window);
    m_window->setFixedSize(m_window->size());

    using platform::localizedString;
    m_ui->promptLabel->setText(localizedString(m_ui->promptLabel->text()));
    m_ui->hintTitleLabel->setText(localizedString(m_ui->hintTitleLabel->text()));
    m_ui->keychainLabel->setText(localizedString(m_ui->keychainLabel->text()));
    setTextColor(m_ui->promptLabel, withAlpha(accentColor(), 0.65));
    setTextColor(m_ui->hintTitleLabel, withAlpha(accentColor(), 0.65));
    setTextColor(m_ui->hintTextField, accentColor());
    setTextColor(m_ui->keychainLabel, accentColor());
    setTextColor(m_ui->enterPasswordTextField, accentColor());

    connect(m_ui->unlockButton, &QAbstractButton::clicked, this, &NVGateWindowController::openGate);
    connect(m_ui->hintButton, &QAbstractButton::clicked, this, &NVGateWindowController::showHint);
    connect(m_ui->enterPasswordTextField, &QLineEdit::returnPressed, this, &NVGateWindowController::openGate);
    connect(m_ui->enterPasswordTextField, &QLineEdit::textEdited, this, &NVGateWindowController::controlTextDidChange);

    // Files dragged onto the gate from another program are handed on, to be hidden after the unlock.
    auto *dropTarget = new FileDropTarget(m_window);
    connect(dropTarget, &FileDropTarget::targetedChanged, m_window, [this](bool targeted) {
        m_window->setDropTargeted(targeted);
        AutomationLog::write(QStringLiteral("drag over GateWindow %1").arg(targeted ? "on" : "off"));
    });
    connect(dropTarget, &FileDropTarget::dropped, this, [this](const QStringList &paths) {
        AutomationLog::write(QStringLiteral("dropped on GateWindow %1").arg(paths.size()));
        QList<QUrl> urls;
        for (const QString &path : paths)
            urls << QUrl::fromLocalFile(path);
        emit filesDropped(urls);
    });

    awakeFromNib();
    windowDidLoad();
}

void NVGateWindowController::awakeFromNib()
{
    makePasswordFieldKey();
    setupFieldButtons();
}

void NVGateWindowController::windowDidLoad()
{
    placeWindow();
    m_placeWriter = std::make_unique<SettledPlaceWriter>(m_window, [this](SettledPlaceWriter::Changes) {
        const QPointF centre = WindowAdditions::centreOfPlace(m_window->geometry(), WindowAdditions::screenFlip());
        return QVariantMap { { QString::fromLatin1(NVGateWindowCenterPositionKey),
            WindowAdditions::stringFromRect(QRectF(centre, QSizeF(0, 0))) } };
    });
    connect(m_window, &NVGateWindow::moved, this, &NVGateWindowController::windowDidMove);
    platform::NotificationCenter::defaultCenter().addObserver(this,
        QString::fromLatin1(NVGateClosingFinishedNotification), nullptr,
        [this](const platform::Notification &) { windowDidArrive(); });
    setupFieldButtons();
}

void NVGateWindowController::placeWindow()
{
    const YFlip flip = WindowAdditions::screenFlip();
    const QSize size = m_window->size();
    const QString stored = defaults().stringForKey(QString::fromLatin1(NVGateWindowCenterPositionKey));

    QRectF frame { QPointF(), QSizeF(size) }; // y-up
    if (!stored.isNull()) {
        const QPointF centre = WindowAdditions::rectFromString(stored).topLeft();
        frame.moveTopLeft(QPointF(centre.x() - size.width() * 0.5, centre.y() - size.height() * 0.5));
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const QRectF screenFrame = screen ? flip.map(QRectF(screen->geometry())) : QRectF();
        frame.moveTopLeft(screenFrame.topLeft()
            + QPointF(std::ceil((screenFrame.width() - size.width()) * 0.5),
                std::ceil((screenFrame.height() - size.height()) * 0.5)));
    }
    m_placedFrame = frame;

    // Whole pixels, wholly inside the available part of the screen that holds the centre (or the nearest one,
    // when the screen of a stored centre is gone). A stored centre where the window does not fit (one written on
    // another screen, or at another scale factor, whose pixels lie elsewhere) opens the gate centred there
    // instead of pushed into a corner.
    const QRectF onPixels(std::floor(frame.x()), std::floor(frame.y()), size.width(), size.height());
    WindowAdditions::placeWindowOrCentre(m_window, flip.map(onPixels).toRect());
}

void NVGateWindowController::windowDidMove()
{
    // A drag sends a move per step: the centre is written once the window has settled.
    m_placeWriter->noteChange(SettledPlaceWriter::Moved);
}

void NVGateWindowController::windowDidArrive()
{
    makePasswordFieldKey();
}

void NVGateWindowController::showWindow()
{
    QWidget *gate = window();
    gate->show();
    gate->raise();
    gate->activateWindow();
}

void NVGateWindowController::showWindowInBackground()
{
    QWidget *gate = window();
    // An X11 window manager gives a window the keyboard when it is mapped unless its user time says otherwise;
    // shown without activating, it is mapped with none. The attribute reaches a native window only when it is
    // made, the property one made already. Either matters only for the mapping: showWindow still activates.
    static constexpr char kShowWithoutActivating[] = "_q_showWithoutActivating";
    gate->setAttribute(Qt::WA_ShowWithoutActivating, true);
    if (QWindow *handle = gate->windowHandle())
        handle->setProperty(kShowWithoutActivating, true);
    gate->show();
    gate->setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWindow *handle = gate->windowHandle())
        handle->setProperty(kShowWithoutActivating, QVariant());
    gate->lower();
}

void NVGateWindowController::makePasswordFieldKey()
{
    NVPasswordTextField *field = enterPasswordTextField();
    if (!field)
        return;
    field->setFocus(Qt::OtherFocusReason);
    QTimer::singleShot(kSecondFocusDelay, field, [field] { field->setFocus(Qt::OtherFocusReason); });
}

void NVGateWindowController::setVaultIsLoading(bool loading)
{
    if (m_ui) {
        m_ui->unlockButton->setHidden(loading);
        if (loading)
            m_ui->unlockProgressIndicator->startAnimation();
        else
            m_ui->unlockProgressIndicator->stopAnimation();
    }
    m_vaultIsLoading = loading;
}

void NVGateWindowController::setupFieldButtons()
{
    m_hintPresented = defaults().objectForKey(QString::fromLatin1(kPasswordHintKey)).isValid();
    if (m_ui)
        m_ui->hintButton->setHidden(!m_hintPresented);
    m_numberOfWrongAttempts = 0;
}

void NVGateWindowController::controlTextDidChange()
{
    const qsizetype length = m_ui->enterPasswordTextField->text().size();
    if (m_hintPresented)
        m_ui->hintButton->setHidden(length > 0);
    m_ui->unlockButton->setHidden(length == 0);
    m_ui->enterPasswordTextField->setPasswordIsWrong(false);
    m_ui->spinnerView->spin();
}

void NVGateWindowController::openGate()
{
    if (!m_ui)
        return;
    const QString password = m_ui->enterPasswordTextField->text();
    // The unlock notice runs the whole window swap before the answer comes back; this gate may be told to
    // load or be dropped on the way.
    const QPointer<NVGateWindowController> self(this);
    const bool unlocked = !password.isEmpty()
        && (m_unlockHandler ? m_unlockHandler(password)
                            : NVPasswordLockManager::sharedInstance().unlockWithPassword(password));
    if (!self || !m_ui)
        return;
    m_ui->enterPasswordTextField->setPasswordIsWrong(!unlocked);
    if (unlocked)
        return;

    if (!password.isEmpty()) {
        AutomationLog::write(QStringLiteral("password refused"));
        ++m_numberOfWrongAttempts;
        if (m_numberOfWrongAttempts >= kReminderAttempt) {
            if (defaults().boolForKey(QString::fromLatin1(kNVPrefsBackupToKeychain)))
                showKeychainPopover();
            else if (m_hintPresented)
                showHint();
            m_numberOfWrongAttempts = 0;
        } else if (m_numberOfWrongAttempts == kHintAttempt && m_hintPresented) {
            showHint();
        }
    }
    // The refused text stays, selected, so that the next typing replaces it instead of adding to it.
    NVPasswordTextField *field = m_ui->enterPasswordTextField;
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
    shakePasswordView(m_ui->passwordView);
}

void NVGateWindowController::shakePasswordView(QWidget *view)
{
    if (m_stillAnimating || !view)
        return;
    const QPoint origin = view->pos();
    const int amplitude = qRound(kShakeAmplitude * view->width());
    const QPoint left = origin - QPoint(amplitude, 0);
    const QPoint right = origin + QPoint(amplitude, 0);

    // The path origin → left → right → left → right → origin, each leg taking the same time.
    auto *shake = new QPropertyAnimation(view, "pos", this);
    shake->setDuration(kShakeDuration);
    const QPoint path[] = { origin, left, right, left, right, origin };
    constexpr int legs = int(std::size(path)) - 1;
    for (int point = 0; point <= legs; ++point)
        shake->setKeyValueAt(qreal(point) / legs, path[point]);
    connect(shake, &QAbstractAnimation::finished, this, [this, view = QPointer<QWidget>(view), origin] {
        if (view)
            view->move(origin);
        m_stillAnimating = false;
    });
    m_stillAnimating = true;
    m_shake = shake;
    shake->start(QAbstractAnimation::DeleteWhenStopped);
}

void NVGateWindowController::showKeychainPopover()
{
    if (m_ui)
        showPopover(m_ui->keychainView);
}

void NVGateWindowController::showHint()
{
    if (!m_ui)
        return;
    const QString hint = defaults().stringForKey(QString::fromLatin1(kPasswordHintKey));
    if (hint.isEmpty())
        return;
    m_ui->hintTextField->setText(hint);
    showPopover(m_ui->popoverView);
}

void NVGateWindowController::showPopover(QWidget *content)
{
    // A new popover replaces the one on screen, which first gives its view back.
    delete m_popover;
    NVPasswordTextField *field = m_ui->enterPasswordTextField;
    m_popover = new NVGatePopover(content, field);
    // The field's bounds moved a little towards lower y (y-up), the arrow on their upper edge.
    const YFlip flip = YFlip::within(QRectF(field->rect()));
    const QRectF anchor = flip.map(flip.map(QRectF(field->rect())).translated(0, -kPopoverDrop));
    m_popover->showRelativeToRect(anchor);
    makePasswordFieldKey();
}

NVSpinnerView *NVGateWindowController::spinnerView() const
{
    return m_ui ? m_ui->spinnerView : nullptr;
}

NVPasswordTextField *NVGateWindowController::enterPasswordTextField() const
{
    return m_ui ? m_ui->enterPasswordTextField : nullptr;
}

QAbstractButton *NVGateWindowController::hintButton() const
{
    return m_ui ? m_ui->hintButton : nullptr;
}

QAbstractButton *NVGateWindowController::unlockButton() const
{
    return m_ui ? m_ui->unlockButton : nullptr;
}

NVGateProgressIndicator *NVGateWindowController::unlockProgressIndicator() const
{
    return m_ui ? m_ui->unlockProgressIndicator : nullptr;
}

QLabel *NVGateWindowController::hintTextField() const
{
    return m_ui ? m_ui->hintTextField : nullptr;
}

QWidget *NVGateWindowController::popoverView() const
{
    return m_ui ? m_ui->popoverView : nullptr;
}

QWidget *NVGateWindowController::keychainView() const
{
    return m_ui ? m_ui->keychainView : nullptr;
}

void NVGateWindowController::setPrimaryMenu(QMenu *menu)
{
    QWidget *gate = window();
    if (!m_primaryMenuButton) {
        m_primaryMenuButton = new KTRightTitleBarButton(gate);
        m_primaryMenuButton->setObjectName(QStringLiteral("primaryMenuButton"));
        m_primaryMenuButton->setFocusPolicy(Qt::NoFocus);
        m_primaryMenuButton->setFixedSize(kMenuButtonSize);
        m_primaryMenuButton->move(gate->width() - kMenuButtonInset - kMenuButtonSize.width(), kMenuButtonInset);
        m_primaryMenuButton->show();
    }
    m_primaryMenuButton->setIcon(menu ? menu->icon() : QIcon());
    m_primaryMenuButton->setToolTip(menu ? menu->title() : QString());
    m_primaryMenuButton->setMenu(menu);
}

QWidget *NVGateWindowController::shownPopover() const
{
    return m_popover && m_popover->isVisible() ? m_popover.data() : nullptr;
}
