/*
 * Runs the tutorial window from its first loading to the creation and unlocking of the vault. The
 * window is built on first use, and the pages' reports, arriving through the script bridge, slide
 * a set-up form over them or away again. The form's button checks the passwords, has a place
 * chosen, then creates the vault, stores the hint and the keychain choice, and unlocks. When the
 * pages of a first run fail to load, the same form moves to a plain window that asks for the place
 * itself. Callbacks that may outlive the controller hold a guarded pointer to it.
 */
#include "shell/tutorial/QBTutorialWindowController.h"

#include "ui_TutorialWindow.h"

#include "depot/controls/ControlPalette.h"
#include "foundation/YFlip.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/NVPreferences.h"
#include "platform/core/Console.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/AutomationLog.h"
#include "shell/NVAlertManager.h"
#include "shell/delegate/NVAppDelegate.h"
#include "shell/password/NVPasswordStrengthChecker.h"
#include "shell/tutorial/PlainSetupWindow.h"
#include "shell/tutorial/QBTutorialDeferredWebView.h"
#include "shell/tutorial/QBTutorialScriptBridge.h"
#include "shell/tutorial/QBTutorialWindow.h"
#include "shell/vaultwindows/NVVaultSaveDialog.h"
#include "vault/crypto/NVKeysMaster.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEasingCurve>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>

// The pages live in this static library; naming their resource keeps its initialiser in the program. Outside
// every namespace, as the resource's initialiser is declared in the global one.
static void initTutorialPages()
{
    // The initialiser of a local static runs once, so loading a second window does not register
    // the resource again.
    static const bool once = [] {
        Q_INIT_RESOURCE(tutorial);
        return true;
    }();
    (void)once;
}

namespace {

using controlpalette::deviceRGB;
using controlpalette::deviceWhite;
using controlpalette::systemFont;

// Where the pages start.
const QUrl kPagesURL(QStringLiteral("qrc:/tutorial/index.html"));
// The page script that moves the pages' pager to the set-up step; the pages report back through the bridge.
const QString kGoToSetupStepScript = QStringLiteral("__gotopage(5)");

constexpr char kPasswordHintKey[] = "PasswordHint";
constexpr char kVaultExtension[] = ".qvault";

// Places in the window (x, y, width, height; window coordinates, y-up) where a press keeps its normal handling:
// the pages' pager and their forward button lie there.
const QRectF kMousePassArea1(237, 20, 120, 24);
const QRectF kMousePassArea2(501, 20, 68, 25);

// Progress from (0, 0) to (1, 1) along one cubic Bezier segment: the slide starts and ends slowly
// and is fastest in the middle.
QEasingCurve easeInEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// Texts of the interface file are English keys of the string table.
void localizeTexts(QWidget *root)
{
    const auto localized = [](const QString &text) { return platform::localizedString(text); };
    if (!root->windowTitle().isEmpty())
        root->setWindowTitle(localized(root->windowTitle()));
    // Goes through the whole tree below `root`. Empty texts are skipped, as they are no keys, and
    // of a line edit only the placeholder is translated, never its contents.
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->toolTip().isEmpty())
            widget->setToolTip(localized(widget->toolTip()));
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->text().isEmpty())
            label->setText(localized(label->text()));
        else if (auto *button = qobject_cast<QAbstractButton *>(widget); button && !button->text().isEmpty())
            button->setText(localized(button->text()));
        else if (auto *field = qobject_cast<QLineEdit *>(widget); field && !field->placeholderText().isEmpty())
            field->setPlaceholderText(localized(field->placeholderText()));
    }
}

// Sets both roles because labels draw their text with WindowText and buttons with ButtonText;
// starting from the widget's own palette keeps its other colours.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Tab and Backtab go round the set-up controls only. The pages (and the close control) join the window's focus
// chain after the form, between the two password fields, where a Tab would hand what is typed next to the
// pages; a focus chain is one ring per window, so the round is kept here instead.
class SetupTabRound final : public QObject
{
public:
    // The order of `controls` is the order of the round. The filter sees a key before the control
    // does, so it can take Tab away from Qt's own focus handling.
    SetupTabRound(QObject *parent, QList<QWidget *> controls)
        : QObject(parent)
        , m_controls(std::move(controls))
    {
        for (QWidget *control : std::as_const(m_controls))
            control->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
        // Shift+Tab can arrive as Backtab or as Tab with the Shift modifier; both go backward.
        const bool backward = key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && !forward);
        const qsizetype at = m_controls.indexOf(static_cast<QWidget *>(watched));
        if ((!forward && !backward) || at < 0)
            return false;
        const qsizetype count = m_controls.size();
        for (qsizetype step = 1; step < count; ++step) {
            // A step back is written as count - step forward, so the index never turns negative:
            // with 4 controls, Backtab on index 0 tries (0 + 3) % 4 = 3 first, then 2, then 1.
            QWidget *next = m_controls.at((at + (forward ? step : count - step)) % count);
            if (next->isVisible() && next->isEnabled()) {
                next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
                break;
            }
        }
        // The key is taken even when no other control can have the focus; passed on, it would move
        // the focus along the window's chain and could reach the pages.
        return true;
    }

private:
    QList<QWidget *> m_controls;
};

} // namespace

namespace {
// An empty function here means that no default was set, and the constructor then falls back to the
// deferred web view.
QBTutorialWindowController::PagesViewFactory &defaultPagesViewFactory()
{
    static QBTutorialWindowController::PagesViewFactory factory;
    return factory;
}
} // namespace

// Reaches only controllers made afterwards, since the constructor copies the factory.
void QBTutorialWindowController::setDefaultPagesViewFactoryForTesting(PagesViewFactory factory)
{
    defaultPagesViewFactory() = std::move(factory);
}

// The bridge is a child of the controller and is destroyed with it. No window is made here, which
// leaves time to replace the view factory and the chooser before their first use.
QBTutorialWindowController::QBTutorialWindowController(QObject *parent)
    : QObject(parent)
    , m_bridge(new QBTutorialScriptBridge(this))
{
    if (defaultPagesViewFactory())
        m_pagesViewFactory = defaultPagesViewFactory();
    else
        m_pagesViewFactory
            = [](QWidget *parent) -> QBTutorialPagesView * { return new QBTutorialDeferredWebView(parent); };
    m_saveLocationChooser = [](QWidget *window, SaveLocationValidator validate, SaveLocationAnswer answer) {
        openVaultSaveDialog(window, std::move(validate), std::move(answer));
    };
}

QBTutorialWindowController::~QBTutorialWindowController() = default;

// Has an effect only before the window is loaded: awakeFromNib calls the factory, and nothing
// calls it again later.
void QBTutorialWindowController::setPagesViewFactory(PagesViewFactory factory)
{
    m_pagesViewFactory = std::move(factory);
}

void QBTutorialWindowController::setSaveLocationChooser(SaveLocationChooser chooser)
{
    m_saveLocationChooser = std::move(chooser);
}

// Loads the window on first use; many methods below call this only to be sure that m_ui and
// m_pagesView exist.
QWidget *QBTutorialWindowController::window()
{
    if (!m_window)
        loadWindow();
    // Looked at after the loading, so that a failure reported during it already gives the plain
    // window.
    if (m_plainSetupWindow)
        return m_plainSetupWindow.get();
    return m_window.get();
}

// m_window is set before anything else can ask for it, so a call of window() during the set-up
// does not load a second one. awakeFromNib needs the widgets that setupUi makes.
void QBTutorialWindowController::loadWindow()
{
    initTutorialPages();
    m_window = std::make_unique<QBTutorialWindow>();
    m_ui = std::make_unique<Ui::TutorialWindow>();
    m_ui->setupUi(m_window.get());
    awakeFromNib();
}

void QBTutorialWindowController::awakeFromNib()
{
    localizeTexts(m_window.get());

    // Labels show their text as it is: never as markup.
    for (QLabel *label : m_window->findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    m_ui->setupTitleLabel->setFont([] {
        QFont font = systemFont(18);
        font.setBold(true);
        return font;
    }());
    m_ui->setupMessageLabel->setFont(systemFont(12));
    m_ui->strengthTextField->setFont(systemFont(11));
    m_ui->createVaultButton->setFont(systemFont(13));
    setTextColor(m_ui->setupTitleLabel, deviceWhite(1.0));
    setTextColor(m_ui->setupMessageLabel, deviceWhite(1.0, 0.75));
    m_ui->strengthTextField->hide();
    // Out of the window until the set-up step first slides it in.
    m_ui->setupView->hide();

    // Serves the form while it lies over the pages; showPlainSetupWindow replaces it by a round
    // with the plain window's extra controls.
    m_tabRound = new SetupTabRound(m_window.get(),
        { m_ui->setupPasswordTextField, m_ui->verifyPasswordTextField, m_ui->hintTextField, m_ui->createVaultButton });

    connect(m_ui->closeButton, &QAbstractButton::clicked, this, &QBTutorialWindowController::closeTutorial);
    connect(m_ui->createVaultButton, &QAbstractButton::clicked, this, &QBTutorialWindowController::setupPassword);
    // textEdited reports the user's edits only: text set by the program neither rates the password
    // nor clears a wrong mark.
    for (NVPasswordTextField *field : { m_ui->setupPasswordTextField, m_ui->verifyPasswordTextField }) {
        connect(field, &QLineEdit::textEdited, this, [this, field] { controlTextDidChange(field); });
    }
    // Return in any field of the form presses "Create Vault".
    for (QLineEdit *field : std::initializer_list<QLineEdit *> {
             m_ui->setupPasswordTextField, m_ui->verifyPasswordTextField, m_ui->hintTextField }) {
        connect(field, &QLineEdit::returnPressed, m_ui->createVaultButton, &QAbstractButton::click);
    }

    // One animation serves both directions. It is a child of the window, and slideSetupViewTo sets
    // its ends anew for each slide.
    m_setupViewAnimation = new QPropertyAnimation(m_ui->setupView, "pos", m_window.get());
    m_setupViewAnimation->setDuration(kSlideDuration);
    m_setupViewAnimation->setEasingCurve(easeInEaseOut());
    connect(m_setupViewAnimation, &QAbstractAnimation::finished, this, &QBTutorialWindowController::setupViewDidSlide);

    m_pagesView = m_pagesViewFactory(m_ui->tutorialView);
    auto *layout = new QVBoxLayout(m_ui->tutorialView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pagesView->widget());
    m_ui->movableView->dragWindowFromPressesIn(m_pagesView->widget());
    QPointer<QBTutorialWindowController> guard(this);
    // The pages may finish loading after the controller has gone; the guard then drops the report.
    m_pagesView->load(kPagesURL, m_bridge, [guard](bool ok, const QString &errorDescription) {
        if (guard)
            guard->pagesDidFinishLoading(ok, errorDescription);
    });
    m_currentPage = 0;
    m_ui->movableView->setMousePassArea1(kMousePassArea1);
    m_ui->movableView->setMousePassArea2(kMousePassArea2);
}

void QBTutorialWindowController::showWindow()
{
    QWidget *shown = window();
    // window() may just have loaded the pages and seen them fail. The failure handler has then
    // dealt with the windows already, and a closed tutorial window must not be shown again.
    if (m_pagesFailed)
        return;
    // Shown whole at once: the window draws its panel and close control itself, and the pages appear in it
    // when they have loaded (the web engine is loaded only once the window is on the screen).
    if (const QScreen *screen = shown->screen() ? shown->screen() : QGuiApplication::primaryScreen()) {
        // Centres within the part of the screen that panels leave free: in 1920 by 1080 at (0, 0)
        // the centre is (959, 539), so a window of 800 by 600 goes to (559, 239).
        const QRect area = screen->availableGeometry();
        shown->move(area.center() - QPoint(shown->width() / 2, shown->height() / 2));
    }
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void QBTutorialWindowController::pagesDidFinishLoading(bool ok, const QString &errorDescription)
{
    // A failure is final: later reports are dropped, so the plain window is made at most once and
    // a late success is not logged.
    if (m_pagesFailed)
        return;
    if (!ok) {
        DDLogError("Failed to load web view: %@", errorDescription);
        // Set before any window is shown or closed, so that a call coming in meanwhile already
        // finds the failure recorded.
        m_pagesFailed = true;
        // A first run is set up without the pages; shown before the tutorial's window goes, so that the
        // application never stands without a window.
        if (!m_isInTutorialOnlyMode)
            showPlainSetupWindow();
        m_window->close();
        return;
    }
    m_pagesLoaded = true;
    AutomationLog::write(QStringLiteral("tutorial loaded"));
}

// Hands the existing form over instead of building a new one: the fields keep what was typed, and
// the connections made in awakeFromNib go on working.
void QBTutorialWindowController::showPlainSetupWindow()
{
    // A slide still running would go on changing the form's position in its new window.
    m_setupViewAnimation->stop();
    m_setupViewSlidIn = false;
    QWidget *view = m_ui->setupView;
    m_plainSetupWindow = std::make_unique<PlainSetupWindow>(view);
    PlainSetupWindow *plain = m_plainSetupWindow.get();
    view->show();
    // The form is hidden until its first slide, and moveOutSetupPage hides the button, so both are
    // shown explicitly.
    m_ui->createVaultButton->show();
    connect(plain->choosePlaceButton(), &QAbstractButton::clicked, this, &QBTutorialWindowController::choosePlace);
    connect(plain->placeField(), &QLineEdit::returnPressed, m_ui->createVaultButton, &QAbstractButton::click);
    // A note explains why the earlier place was refused; it goes as soon as the user edits the
    // place.
    connect(plain->placeField(), &QLineEdit::textEdited, plain->placeNote(), &QLabel::clear);
    // Deleting the old round also takes its filter off the shared fields, so that only the new
    // round answers Tab.
    delete m_tabRound.data();
    m_tabRound = new SetupTabRound(plain,
        { m_ui->setupPasswordTextField, m_ui->verifyPasswordTextField, m_ui->hintTextField, plain->keychainCheckBox(),
            plain->placeField(), plain->choosePlaceButton(), m_ui->createVaultButton });

    if (const QScreen *screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), plain->size());
        frame.moveCenter(screen->availableGeometry().center());
        plain->move(frame.topLeft());
    }
    plain->show();
    plain->raise();
    plain->activateWindow();
    m_ui->setupPasswordTextField->setFocus();
    AutomationLog::windowShown(QStringLiteral("SetupWindow"), plain);
}

// Only fills in the place field. Nothing is created until the form's button is pressed, and
// setupInPlainWindow then checks the place once more.
void QBTutorialWindowController::choosePlace()
{
    if (!m_plainSetupWindow)
        return;
    QPointer<QBTutorialWindowController> guard(this);
    m_saveLocationChooser(
        m_plainSetupWindow.get(),
        [guard](const QString &path) -> std::optional<platform::Error> {
            // No error is reported for a controller that has gone; the answer below is dropped in
            // that case, so nothing comes of the chosen place.
            if (!guard)
                return std::nullopt;
            return guard->validateVaultLocation(path);
        },
        [guard](std::optional<QString> path) {
            if (!guard || !path || !guard->m_plainSetupWindow)
                return;
            // Remembered in the form that setupInPlainWindow compares with: cleaned and with the
            // extension. This one place may exist already, because the dialog has asked about
            // replacing it.
            guard->m_confirmedPlace = vaultPathForChosenPath(QDir::cleanPath(*path));
            guard->m_plainSetupWindow->placeField()->setText(guard->m_confirmedPlace);
            // setText does not emit textEdited, so the note has to be cleared here.
            guard->m_plainSetupWindow->placeNote()->clear();
        });
}

// The plain window's last stage, entered from setupPassword once the passwords have passed. Each
// refusal gives its reason in the note and puts the focus in the place field, so the user can
// correct it and press the button again.
void QBTutorialWindowController::setupInPlainWindow()
{
    PlainSetupWindow *plain = m_plainSetupWindow.get();
    const auto refuse = [plain](const QString &why) {
        plain->placeNote()->setText(why);
        plain->placeField()->setFocus();
    };
    const QString typed = plain->placeField()->text().trimmed();
    if (typed.isEmpty() || QDir::isRelativePath(typed)) {
        refuse(platform::localizedString(QStringLiteral("Give the vault's place as a full path.")));
        return;
    }
    // Cleaned before the extension is added: "/data/safe/" becomes "/data/safe" and then
    // "/data/safe.qvault". The other way round, the result would be "/data/safe/.qvault", inside
    // the folder.
    const QString path = vaultPathForChosenPath(QDir::cleanPath(typed));
    // Only the save dialog asks before what is there is replaced: a typed place must be free.
    const QFileInfo existing(path);
    // exists() follows links and is false for one whose target is missing; isSymLink() catches
    // that case, so the name counts as taken.
    if ((existing.exists() || existing.isSymLink()) && path != m_confirmedPlace) {
        refuse(platform::localizedString(
            QStringLiteral("Something of that name is there already. Choose another name or place.")));
        return;
    }
    if (const auto error = validateVaultLocation(path)) {
        refuse(error->description());
        return;
    }
    plain->placeNote()->clear();
    platform::consoleLog("Should create at: %@", path);
    // After a success nothing here touches `plain` again: the unlock inside this call may have let
    // the controller go, and the plain window with it. Only a failure, which comes before the
    // unlock, uses `refuse`.
    if (!setupPasswordAndBackupToKeychain(plain->keychainCheckBox()->isChecked(), QUrl::fromLocalFile(path)))
        refuse(platform::localizedString(QStringLiteral("The vault could not be created there.")));
}

// ---- pages ----

int QBTutorialWindowController::numberOfSteps() const
{
    return m_isInTutorialOnlyMode ? kTutorialOnlySteps : kFirstRunSteps;
}

// Called through the bridge when the pager has moved. Moving between ordinary pages starts no
// slide until the form has been in the window once; after that, each ordinary page sends the form
// out, which changes nothing if it is out already.
void QBTutorialWindowController::selectPage(int page)
{
    m_currentPage = page;
    AutomationLog::write(QStringLiteral("tutorial page %1").arg(page));
    if (page == kSetupStep)
        moveInSetupStep();
    else if (m_setupViewInWindow)
        moveOutSetupPage();
}

void QBTutorialWindowController::launch()
{
    if (m_window)
        m_window->close();
}

// In tutorial-only mode the control closes the window. In a first run it leads to the set-up step
// instead, and on that step it does nothing.
void QBTutorialWindowController::closeTutorial()
{
    if (m_plainSetupWindow)
        return;
    if (m_isInTutorialOnlyMode) {
        if (m_window)
            m_window->close();
        return;
    }
    if (m_currentPage != kSetupStep) {
        // m_currentPage changes only when the pages report back. A second click before that runs
        // the script again, but moveInSetupStep does not restart the slide.
        movePagerToLastStep();
        moveInSetupStep();
    }
}

void QBTutorialWindowController::movePagerToLastStep()
{
    window();
    m_pagesView->runScript(kGoToSetupStepScript);
}

void QBTutorialWindowController::moveInSetupStep()
{
    window();
    // The tutorial-only pages have no set-up step. A slide already under way (or done) goes on as it is: the
    // pages' answer to "__gotopage(5)" comes back after the close control has started the slide. In the plain
    // set-up window nothing slides.
    if (m_isInTutorialOnlyMode || m_setupViewSlidIn || m_plainSetupWindow)
        return;
    m_ui->createVaultButton->show();
    QWidget *view = m_ui->setupView;
    // Placed only once, with its left edge at x = its own width, which is out of sight as long as
    // the form is at least as wide as its parent. Later slides start from wherever the form then
    // is.
    if (!m_setupViewInWindow) {
        const YFlip flip = YFlip::within(QRectF(view->parentWidget()->rect()));
        const QRectF frame(view->width(), kSetupViewBottom, view->width(), view->height());
        view->setGeometry(flip.map(frame).toRect());
        view->show();
        m_setupViewInWindow = true;
    }
    // Over the pages, under the close control.
    view->raise();
    m_ui->closeButton->raise();
    // Set before the slide starts, as setupViewDidSlide reads it to tell a slide in from a slide
    // out.
    m_setupViewSlidIn = true;
    slideSetupViewTo(0);
}

// The counterpart of moveInSetupStep. The form itself is not hidden but moved back past the right
// edge, ready to slide in again.
void QBTutorialWindowController::moveOutSetupPage()
{
    window();
    if (m_plainSetupWindow)
        return;
    m_ui->createVaultButton->hide();
    // Lets moveInSetupStep start a new slide, and keeps setupViewDidSlide from giving the focus to
    // the password field when this one ends.
    m_setupViewSlidIn = false;
    // Keys go to the pages again, not to a password field out of sight.
    if (QWidget *focused = m_window->focusWidget(); focused && m_ui->setupView->isAncestorOf(focused))
        m_pagesView->widget()->setFocus();
    slideSetupViewTo(m_ui->setupView->width());
}

// `x` is the form's left edge in its parent: 0 lays it over the pages, its own width puts it
// outside.
void QBTutorialWindowController::slideSetupViewTo(int x)
{
    QWidget *view = m_ui->setupView;
    const YFlip flip = YFlip::within(QRectF(view->parentWidget()->rect()));
    const QPoint target = flip.map(QRectF(x, kSetupViewBottom, view->width(), view->height())).toRect().topLeft();
    m_setupViewAnimation->stop();
    // Starting from the present position lets a slide turn round halfway without a jump: sent out
    // while at x = 200, the form goes on from 200.
    m_setupViewAnimation->setStartValue(view->pos());
    m_setupViewAnimation->setEndValue(target);
    m_setupViewAnimation->start();
}

void QBTutorialWindowController::setupViewDidSlide()
{
    // The animation ends here in both directions; only a form that has slid in takes the focus.
    if (!m_setupViewSlidIn)
        return;
    m_ui->setupPasswordTextField->setFocus();
    QWidget::setTabOrder(m_ui->createVaultButton, m_ui->setupPasswordTextField);
    AutomationLog::write(QStringLiteral("setup shown"));
}

// ---- set-up ----

QColor QBTutorialWindowController::strengthColor(unsigned strength)
{
    switch (strength) {
    case NVPasswordStrengthChecker::Strong:
        return deviceRGB(0.66, 0.86, 0.18);
    case NVPasswordStrengthChecker::Moderate:
        return deviceRGB(0.99, 0.74, 0.26);
    // A weak password, and any rating not named above, gets the red.
    default:
        return deviceRGB(0.99, 0.49, 0.49);
    }
}

// Runs for each edit of either password field. Only the first field is rated, since the second
// merely repeats it.
void QBTutorialWindowController::controlTextDidChange(QLineEdit *field)
{
    window();
    if (field == m_ui->setupPasswordTextField) {
        const QString text = field->text();
        if (text.isEmpty()) {
            // An empty field shows no rating. m_passwordStrength keeps its earlier value, which is
            // one reason why setupPassword rates the text itself.
            m_ui->strengthTextField->hide();
        } else {
            QString title;
            m_passwordStrength = NVPasswordStrengthChecker::strengthOfPassword(text, title);
            m_ui->strengthTextField->setText(title);
            setTextColor(m_ui->strengthTextField, strengthColor(m_passwordStrength));
            m_ui->strengthTextField->show();
        }
    }
    // Both marks go, whichever field was edited: a mismatch is marked on the second field but can
    // be cured in either.
    m_ui->setupPasswordTextField->setPasswordIsWrong(false);
    m_ui->verifyPasswordTextField->setPasswordIsWrong(false);
    m_ui->spinnerView->spin();
}

// The form's button leads here in both windows. The checks that need no dialog come first, and
// nothing is stored until a place has been accepted.
void QBTutorialWindowController::setupPassword()
{
    window();
    const QString password = m_ui->setupPasswordTextField->text();
    const QString verification = m_ui->verifyPasswordTextField->text();
    // An empty password marks the first field, even if the second has text; "abc" against "abd"
    // marks the second. The marked field takes the focus.
    if (password.isEmpty() || password != verification) {
        NVPasswordTextField *wrong = password.isEmpty() ? m_ui->setupPasswordTextField : m_ui->verifyPasswordTextField;
        wrong->setPasswordIsWrong(true);
        wrong->setFocus();
        return;
    }
    // Rated afresh: the strength shown may belong to an earlier text.
    QString title;
    // The alert appears only for a weak password; when it answers false, the set-up stops with the
    // fields as they are.
    if (NVPasswordStrengthChecker::strengthOfPassword(password, title) == NVPasswordStrengthChecker::Weak
        && !NVAlertManager::showWeakPasswordAlert())
        return;
    // The plain window has its own check box for the keychain and its own field for the place, so
    // neither the alert nor the save dialog below is needed.
    if (m_plainSetupWindow) {
        setupInPlainWindow();
        return;
    }
    // Asked once per controller: a user who cancels the save dialog and presses the button again
    // keeps the first answer.
    if (!m_alreadyAskedKeychain) {
        m_keychainChoice = NVAlertManager::showKeychainBackupAlert();
        m_alreadyAskedKeychain = true;
    }
    // Copied for the answer callback, which may run long after this method has returned.
    const bool backup = m_keychainChoice;
    QPointer<QBTutorialWindowController> guard(this);
    m_saveLocationChooser(
        m_window.get(),
        [guard](const QString &path) -> std::optional<platform::Error> {
            if (!guard)
                return std::nullopt;
            return guard->validateVaultLocation(path);
        },
        [guard, backup](std::optional<QString> path) {
            // No path means that the dialog was cancelled: nothing is created, and the form stays
            // ready for another try.
            if (guard && path)
                guard->saveLocationChosen(backup, *path);
        });
}

void QBTutorialWindowController::saveLocationChosen(bool backup, const QString &path)
{
    // A path from the default dialog has its extension already and keeps it; a chooser set from
    // outside may leave it off.
    const QString vaultPath = vaultPathForChosenPath(QDir::cleanPath(path));
    // The dialog refuses such places itself; a place that slipped through creates nothing.
    if (validateVaultLocation(vaultPath))
        return;
    platform::consoleLog("Should create at: %@", vaultPath);
    setupPasswordAndBackupToKeychain(backup, QUrl::fromLocalFile(vaultPath));
}

// Creates the vault first, then stores the hint and the keychain choice, and unlocks last. False
// means that no vault was made; a failed keychain copy is shown to the user, but the set-up goes
// on and true is returned.
bool QBTutorialWindowController::setupPasswordAndBackupToKeychain(bool backup, const QUrl &defaultVaultURL)
{
    window();
    const QString password = m_ui->setupPasswordTextField->text();
    if (!NVPasswordLockManager::sharedInstance().setupPassword(password, defaultVaultURL)) {
        DDLogError("Error creating vault.");
        return false;
    }
    // Nothing of a set-up is stored before its vault exists.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QString hint = m_ui->hintTextField->text();
    // An empty hint removes a stored one, which would otherwise be left beside the new password.
    if (hint.isEmpty())
        defaults.removeObjectForKey(QString::fromLatin1(kPasswordHintKey));
    else
        defaults.setObject(hint, QString::fromLatin1(kPasswordHintKey));
    bool backedUp = false;
    if (backup) {
        platform::Error error;
        backedUp = NVKeysMaster::backupPasswordToKeychain(password, &error);
        if (!backedUp) {
            DDLogError("Failed to back up password to keychain: %@", error.description());
            NVAlertManager::showKeychainBackupFailedAlert(error.description());
        }
    }
    // The choice stands only where the keychain really holds the copy.
    defaults.setBool(backedUp, QString::fromLatin1(kNVPrefsBackupToKeychain));
    // Handed to unlockVaultAfterSetup, which clears it after the unlock.
    m_password = password;
    // The unlock's window swap may let this controller go.
    unlockVaultAfterSetup();
    // No member may be used from here on. True says that the vault was created, not that it was
    // unlocked.
    return true;
}

void QBTutorialWindowController::unlockVaultAfterSetup()
{
    if (NVAppDelegate *delegate = NVAppDelegate::sharedDelegate())
        delegate->addStatusBarIconIfEnabled();
    // The unlock runs the window swap before it answers; the swap may let this controller go.
    QPointer<QBTutorialWindowController> guard(this);
    // A copy of its own for the call: m_password goes with the controller, which the unlock may
    // destroy while the text is still in use.
    const QString password = m_password;
    const bool unlocked = NVPasswordLockManager::sharedInstance().unlockWithPassword(password);
    if (!guard)
        return;
    // Cleared whether or not the unlock succeeded.
    m_password.clear();
    if (unlocked && m_ui)
        m_ui->spinnerView->spinAfterPasswordSetup();
}

// No value means that the place may be used. The save dialog, saveLocationChosen and the plain
// window all ask here, so the same rule holds on each way to a vault.
std::optional<platform::Error> QBTutorialWindowController::validateVaultLocation(const QString &path) const
{
    return NVVaultSaveDialog::primaryVaultLocationError(path, volumeService());
}

// "/home/me/Safe" becomes "/home/me/Safe.qvault", and a path that ends so stays as it is, so
// applying this twice does no harm. The comparison heeds case: "Safe.QVAULT" becomes
// "Safe.QVAULT.qvault".
QString QBTutorialWindowController::vaultPathForChosenPath(const QString &path)
{
    return path.endsWith(QLatin1String(kVaultExtension)) ? path : path + QLatin1String(kVaultExtension);
}

// Returns while the dialog is still open; `answer` comes later from the event loop, with a path
// or, after a cancel, with none.
QFileDialog *QBTutorialWindowController::openVaultSaveDialog(
    QWidget *window, SaveLocationValidator validate, SaveLocationAnswer answer)
{
    auto *dialog = NVVaultSaveDialog::makePrimaryVaultDialog(
        window, QStringLiteral("MyVault"), platform::VolumeService::sharedInstance());
    // The dialog deletes itself once closed, so a caller must not keep the returned pointer beyond
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setValidator(std::move(validate));
    // Attached to the tutorial window it opens a little lower than centred over it.
    if (auto *tutorialWindow = qobject_cast<QBTutorialWindow *>(window)) {
        // Only the tutorial window shifts its dialogs; over the plain set-up window the dialog
        // keeps its usual place.
        dialog->setPlacement([tutorialWindow](const QRect &geometry) -> std::optional<QPoint> {
            return tutorialWindow->positionSheet(geometry).topLeft();
        });
    }

    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        // Read now, while the dialog still exists. value(0) gives an empty string when nothing is
        // selected, and that counts as a cancel even if the dialog was accepted.
        const QString chosen = dialog->selectedFiles().value(0);
        std::optional<QString> place;
        if (result == QDialog::Accepted && !chosen.isEmpty())
            place = vaultPathForChosenPath(chosen);
        // Answered once the dialog has closed: the answer may end in the window swap that lets the tutorial
        // window, and this dialog with it, go.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [answer, place] { answer(place); }, Qt::QueuedConnection);
    });
    dialog->open();
    AutomationLog::windowShown(QStringLiteral("VaultSaveDialog"), dialog);
    return dialog;
}

// A service set on this controller comes before the shared one, and so decides what
// validateVaultLocation accepts.
platform::VolumeService &QBTutorialWindowController::volumeService() const
{
    return m_volumeService ? *m_volumeService : platform::VolumeService::sharedInstance();
}

// ---- parts of the window ----

QBSmartMovableView *QBTutorialWindowController::movableView() const
{
    // Like the accessors below, this answers null until the window has been loaded, and does not
    // load it.
    return m_ui ? m_ui->movableView : nullptr;
}

QWidget *QBTutorialWindowController::setupView() const
{
    // Stays the same widget after the pages have failed, although the form is then shown in the
    // plain window.
    return m_ui ? m_ui->setupView : nullptr;
}

NVPasswordTextField *QBTutorialWindowController::setupPasswordTextField() const
{
    return m_ui ? m_ui->setupPasswordTextField : nullptr;
}

NVPasswordTextField *QBTutorialWindowController::verifyPasswordTextField() const
{
    return m_ui ? m_ui->verifyPasswordTextField : nullptr;
}

NVSpinnerView *QBTutorialWindowController::spinnerView() const
{
    return m_ui ? m_ui->spinnerView : nullptr;
}

QLabel *QBTutorialWindowController::strengthTextField() const
{
    return m_ui ? m_ui->strengthTextField : nullptr;
}

NVHintTextField *QBTutorialWindowController::hintTextField() const
{
    return m_ui ? m_ui->hintTextField : nullptr;
}

NVCreateVaultButton *QBTutorialWindowController::createVaultButton() const
{
    return m_ui ? m_ui->createVaultButton : nullptr;
}

QBTutorialCloseButton *QBTutorialWindowController::closeButton() const
{
    return m_ui ? m_ui->closeButton : nullptr;
}
