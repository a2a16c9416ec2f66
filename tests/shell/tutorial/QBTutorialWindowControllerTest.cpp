// The first-run tutorial's controller over stand-in pages: the pages' bridge and steps, the set-up view's
// slide, showing and load failure, the strength display, and the set-up itself with real vaults made in the
// test's HOME through the real lock manager.
#include "TutorialTestSupport.h"

#include "../../foundation/LogTestSupport.h"
#include "depot/controls/NVCreateVaultButton.h"
#include "depot/controls/NVHintTextField.h"
#include "depot/controls/NVPasswordTextField.h"
#include "foundation/logging/DDLog.h"
#include "hiding/NVPasswordLockManager.h"
#include "hiding/vaults/NVVaultManager.h"
#include "platform/system/UserDefaults.h"
#include "platform/system/VolumeService.h"
#include "shell/StartupTerminal.h"
#include "shell/gate/NVSpinnerView.h"
#include "shell/password/NVPasswordStrengthChecker.h"
#include "shell/tutorial/PlainSetupWindow.h"
#include "shell/tutorial/QBTutorialScriptBridge.h"
#include "shell/tutorial/QBTutorialWindow.h"
#include "vault/NVVault.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPropertyAnimation>
#include <QScreen>

#include <fcntl.h>
#include <unistd.h>

using namespace tutorialtest;

namespace {

// Rated 2, the top of the strength scale (TheWeakCheckRatesTheTextAsItIsNow asserts it), so a
// set-up using it passes the weak-password check unasked and those tests prepare no answer for
// that question.
const QString kStrongPassword = QStringLiteral("Correct-Horse7");
const QString kHintKey = QStringLiteral("PasswordHint");
// Absent and false mean different things for this key: absent, no set-up has got as far as storing
// the choice; false, a set-up finished without a keychain copy. Tests therefore look at
// objectForKey().isValid() as well as boolForKey().
const QString kBackupKey = QStringLiteral("BackupToKeychain");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The place the plain window proposes, and the one the save dialog's folder and name lead to once
// the extension is added. SetUp makes the Documents folder it lies in.
QString documentsVault()
{
    return testsupport::testHome() + QStringLiteral("/Documents/MyVault.qvault");
}

// Opens the bundle directly through NVVault, without the lock manager, so a passing check says
// something about the files on disk and not about the unlocked state the set-up left in memory. A
// bundle for which vaultAtURL gives nothing counts as not opening.
bool opensWith(const QString &bundle, const QString &password)
{
    const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
    const bool opened = vault && vault->openWithPassword(password);
    // Unloaded whether or not the password fitted, so that the check leaves no vault of its own
    // loaded beside the one the set-up made.
    if (vault)
        vault->unload();
    return opened;
}

// Jumps to the last frame instead of waiting. QAbstractAnimation stops by itself when its time
// reaches the total duration, so the end position and whatever hangs on the finish are in place as
// soon as this returns, with no event loop run.
void finish(QAbstractAnimation *animation)
{
    animation->setCurrentTime(animation->totalDuration());
}

// Adds to TutorialFixture a repeatable dial, the Documents folder and the steps common to the
// set-up tests. Several tests call SetUp and TearDown themselves for each case, on top of the
// calls GoogleTest makes around the test body, so both must bear being run again on the same
// fixture object.
class QBTutorialWindowControllerTest : public TutorialFixture
{
protected:
    void SetUp() override
    {
        TutorialFixture::SetUp();
        // A constant source makes the dial's turns the same on every run. The test that compares
        // spinningAngle() before and after an edit would otherwise hang on chance. It comes after
        // the base set-up because it needs the controller.
        controller->spinnerView()->setRandomSource([] { return quint32(0x40000000); });
        QDir().mkpath(testsupport::testHome() + QStringLiteral("/Documents"));
    }

    // Goes through type() and not setText(), so the controller notices the edits and rates the
    // password as it grows. Tests that need the text to change behind the rating's back call
    // setText() themselves.
    void enterPasswords(const QString &password, const QString &verification, const QString &hint = QString())
    {
        type(controller->setupPasswordTextField(), password);
        type(controller->verifyPasswordTextField(), verification);
        type(controller->hintTextField(), hint);
    }

    // click() runs the connected slots before it returns, so the checks, the questions and the
    // creation are over when the caller looks at the results. Answers for the questions must
    // therefore be prepared before this call.
    void pressCreate() { controller->createVaultButton()->click(); }

    // Nothing of a set-up is left: no vault at the place, no hint, no keychain choice and no keychain copy.
    void expectNothingStored(const QString &place)
    {
        EXPECT_FALSE(QFileInfo::exists(place));
        EXPECT_FALSE(defaults().objectForKey(kHintKey).isValid());
        EXPECT_FALSE(defaults().objectForKey(kBackupKey).isValid());
        EXPECT_EQ(keychain->itemCount(), 0);
        // Still locked is the last sign of an unfinished set-up: creating the default vault ends
        // in an unlock, as the successful cases check.
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    }
};

// ---- the pages' bridge and steps ----

TEST_F(QBTutorialWindowControllerTest, PagesGetTheBridgeAndTheStepsOfTheirMode)
{
    EXPECT_EQ(pages->loadedURL, QUrl(QStringLiteral("qrc:/tutorial/index.html")));
    ASSERT_EQ(pages->publishedBridge, controller->scriptBridge());
    EXPECT_EQ(controller->currentPage(), 0);

    auto *bridge = controller->scriptBridge();
    // Pages count from 0, so a first run has steps 0 to 5, the last being the set-up.
    // Tutorial-only mode drops that one and leaves 0 to 4. The same bridge object gives both
    // answers, so the count has to be worked out at the call and not kept from construction.
    EXPECT_EQ(bridge->numberOfSteps(), 6);
    controller->setIsInTutorialOnlyMode(true);
    EXPECT_EQ(bridge->numberOfSteps(), 5);
}

TEST_F(QBTutorialWindowControllerTest, TheBridgeOffersThePagesOnlyItsOwnCalls)
{
    // QWebChannel publishes an object's public slots and invokables (QObject's own are refused or harmless).
    const QMetaObject *meta = controller->scriptBridge()->metaObject();
    // Collects what a page's script could call. Starting at methodOffset() leaves out QObject's
    // own methods, and the filter drops signals and non-public slots. A new public slot or
    // invokable on the bridge makes this test fail until it is listed here on purpose.
    QStringList offered;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.access() == QMetaMethod::Public && method.methodType() != QMetaMethod::Signal)
            offered << QString::fromLatin1(method.methodSignature());
    }
    // The order counts too: a meta-object lists slots before invokables, each in order of
    // declaration, so moving a declaration in the bridge can also change this list.
    EXPECT_EQ(offered,
        QStringList(
            { "numberOfSteps()", "selectPage_(int)", "launch()", "offersSignUp()", "subscribeEmail(QString)" }));
    // Equal numbers mean the bridge declares no property of its own. Properties would be published
    // to the pages as well, so they need the same guard as the methods.
    EXPECT_EQ(meta->propertyCount(), meta->propertyOffset());
}

TEST_F(QBTutorialWindowControllerTest, SelectingPagesSlidesTheSetupViewInAndOut)
{
    QWidget *setupView = controller->setupView();
    QPropertyAnimation *slide = controller->setupViewAnimation();
    auto *bridge = controller->scriptBridge();
    controller->showWindow();

    // Before the set-up step was ever shown a page only moves the number.
    bridge->selectPage_(3);
    EXPECT_EQ(controller->currentPage(), 3);
    EXPECT_FALSE(setupView->isVisible());
    EXPECT_EQ(slide->state(), QAbstractAnimation::Stopped);

    // Step 5 brings it in from just right of the window, 70 points above the bottom edge.
    bridge->selectPage_(5);
    EXPECT_EQ(controller->currentPage(), 5);
    EXPECT_TRUE(setupView->isVisible());
    EXPECT_TRUE(controller->createVaultButton()->isVisible());
    // Qt measures y from the top, so a gap of 70 below the view becomes 440 - 70 - height. With
    // the view's height of 310 that is 60, the y used in the checks below. x runs from 594, the
    // window's width, to 0.
    EXPECT_EQ(slide->startValue().toPoint(), QPoint(594, 440 - 70 - setupView->height()));
    EXPECT_EQ(slide->endValue().toPoint(), QPoint(0, 440 - 70 - setupView->height()));
    EXPECT_EQ(slide->duration(), QBTutorialWindowController::kSlideDuration);
    finish(slide);
    EXPECT_EQ(setupView->pos(), QPoint(0, 60));
    // Read after the slide has ended, since the field gets the focus with the view in place. The
    // window's own focusWidget() remembers the focused child even when the window is not active,
    // so the test needs no window manager.
    EXPECT_EQ(controller->window()->focusWidget(), controller->setupPasswordTextField());

    // Any other step takes it out again, every time, and hides the button at once.
    for (int page : { 4, 1 }) {
        // Page 4 is left from the set-up step, while page 1 follows with the view already out at x
        // = 594. The slide must run in both cases, though in the second it has no distance to
        // cover.
        bridge->selectPage_(page);
        EXPECT_FALSE(controller->createVaultButton()->isVisible()) << page;
        EXPECT_EQ(slide->endValue().toPoint(), QPoint(594, 60)) << page;
        EXPECT_EQ(slide->state(), QAbstractAnimation::Running) << page;
        finish(slide);
        EXPECT_EQ(setupView->pos(), QPoint(594, 60)) << page;
        // A field out of sight must not keep the focus, or further keys would go into a password
        // the user cannot see.
        EXPECT_NE(controller->window()->focusWidget(), controller->setupPasswordTextField()) << page;
    }
}

TEST_F(QBTutorialWindowControllerTest, TabGoesRoundTheSetupControlsOnly)
{
    controller->showWindow();
    controller->scriptBridge()->selectPage_(5);
    finish(controller->setupViewAnimation());
    QWidget *window = controller->window();
    ASSERT_EQ(window->focusWidget(), controller->setupPasswordTextField());

    // The list starts with the second control and ends with the first, so walking it once proves
    // that the ring closes: set-up password, verification, hint, button, and back to the set-up
    // password.
    const QList<QWidget *> round { controller->verifyPasswordTextField(), controller->hintTextField(),
        controller->createVaultButton(), controller->setupPasswordTextField() };
    for (QWidget *expected : round) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Sent to whichever widget has the focus at that moment, so each step starts from the
        // result of the one before, and a wrong stop also shows in the steps after it.
        QApplication::sendEvent(window->focusWidget(), &tab);
        EXPECT_EQ(window->focusWidget(), expected) << expected->objectName().toStdString();
    }
    // Shift+Tab reaches Qt as Key_Backtab with the Shift modifier. From the first field it must
    // wrap backwards to the button, the last stop of the ring.
    QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(window->focusWidget(), &backtab);
    EXPECT_EQ(window->focusWidget(), controller->createVaultButton());
}

TEST_F(QBTutorialWindowControllerTest, TheCloseControlLeadsAFirstRunUserToTheSetupStep)
{
    // The three outcomes of the close control. Tutorial-only pages just close. A first run on an
    // ordinary page is taken to step 5. A first run already on step 5 neither closes nor moves, so
    // it cannot slip past the set-up this way.
    const struct
    {
        const char *name;
        bool tutorialOnly;
        int page;
        bool closes;
        bool movesPager;
    } cases[] = {
        { "tutorial only", true, 2, true, false },
        { "first run, a page", false, 2, false, true },
        { "first run, the set-up step", false, 5, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller and a new record of page scripts for each case; a script sent in one
        // case would otherwise be counted in the next.
        SetUp();
        controller->setIsInTutorialOnlyMode(c.tutorialOnly);
        controller->showWindow();
        controller->selectPage(c.page);
        // Noted before the click, because the cases that do not move the pager must leave the view
        // as it was. On the set-up step it was in and stays; in tutorial-only mode it never came
        // in.
        const bool slidIn = controller->setupView()->isVisible();

        controller->closeButton()->click();

        EXPECT_EQ(!controller->window()->isVisible(), c.closes);
        // The pages are told to move by script, and the empty list in the other cases proves they
        // were not told anything.
        EXPECT_EQ(pages->scripts, c.movesPager ? QStringList({ "__gotopage(5)" }) : QStringList());
        if (c.movesPager) {
            // These pages do not answer the script by themselves, so a view that is already
            // sliding here was started by the controller at once, without waiting for the pages to
            // report step 5.
            EXPECT_TRUE(controller->setupView()->isVisible());
            EXPECT_EQ(controller->setupViewAnimation()->state(), QAbstractAnimation::Running);
        } else {
            EXPECT_EQ(controller->setupView()->isVisible(), slidIn && !c.closes);
        }
        TearDown();
    }
}

TEST_F(QBTutorialWindowControllerTest, ThePagesAnswerToTheCloseControlDoesNotRestartTheSlide)
{
    controller->showWindow();
    controller->closeTutorial();
    QPropertyAnimation *slide = controller->setupViewAnimation();
    // Has to lie inside kSlideDuration. At or past the end the animation would stop, and there
    // would be no running slide left for the pages' answer to disturb.
    slide->setCurrentTime(250);
    const QPoint halfway = controller->setupView()->pos();

    controller->scriptBridge()->selectPage_(5); // the pages report the step "__gotopage(5)" moved them to

    EXPECT_EQ(controller->currentPage(), 5);
    // The exact time can be compared because no event loop runs between the two calls, so no timer
    // moves the slide on. A restart would show as a time back at 0 and a view back at the right
    // edge.
    EXPECT_EQ(slide->currentTime(), 250);
    EXPECT_EQ(controller->setupView()->pos(), halfway);
    finish(slide);
    EXPECT_EQ(controller->setupView()->pos(), QPoint(0, 60));
}

TEST_F(QBTutorialWindowControllerTest, TutorialOnlyModeNeverShowsTheSetupStepAndLaunchCloses)
{
    controller->setIsInTutorialOnlyMode(true);
    controller->showWindow();
    // Step 5 is past the end in this mode, whose steps are 0 to 4. The pages may still ask for it,
    // and the controller must keep the set-up view hidden.
    controller->scriptBridge()->selectPage_(5);
    EXPECT_FALSE(controller->setupView()->isVisible());

    controller->scriptBridge()->launch();
    EXPECT_FALSE(controller->window()->isVisible());
}

// ---- showing ----

// The pages may take seconds to load the first time: the window does not wait for them.
TEST_F(QBTutorialWindowControllerTest, TheWindowIsShownWholeAndCentredBeforeThePagesHaveLoaded)
{
    QWidget *window = controller->window();
    // The test's pages finish loading only when finishLoading() is called, so every check before
    // that call really looks at a window whose pages are still on their way.
    controller->showWindow();

    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowOpacity(), 1.0);
    const QRect area = window->screen()->availableGeometry();
    // Centres are whole pixels, and halving an odd width or height rounds. Two in all allows one
    // pixel of rounding along each axis.
    EXPECT_LE((window->geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_FALSE(controller->pagesLoaded());

    pages->finishLoading(true);
    EXPECT_TRUE(controller->pagesLoaded());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowOpacity(), 1.0);
}

// Pages opened from the Help menu that cannot be shown close their window, with a log line.
TEST_F(QBTutorialWindowControllerTest, TutorialOnlyPagesThatFailToLoadCloseTheWindowWithALogLine)
{
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    controller->setIsInTutorialOnlyMode(true);
    controller->showWindow();

    pages->finishLoading(false, QStringLiteral("no such resource"));
    // Flushed before the logger is read, so that lines still queued have reached it.
    DDLog::flushLog();

    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(controller->plainSetupWindow(), nullptr);
    EXPECT_TRUE(logger->texts().contains(QStringLiteral("Failed to load web view: no such resource")))
        << logger->texts().join('\n').toStdString();
    // The failure lasts: asking for the window again must not bring up an empty frame whose pages
    // are known not to load.
    controller->showWindow();
    EXPECT_FALSE(controller->window()->isVisible());
    // Loggers are registered for the whole process, so this one would go on recording the tests
    // that follow.
    DDLog::removeLogger(logger);
}

// A first run whose pages cannot be shown goes on: the set-up's fields come in an ordinary window, with one log
// line saying why, and the start neither ends nor says anything on the terminal. Pages that fail later (their
// page process ending) bring the same window; the fields keep what was typed.
TEST_F(QBTutorialWindowControllerTest, PagesThatFailOnAFirstRunBringTheSetupInAPlainWindow)
{
    // The first pass fails before anything was shown; the second fails after a good load, with the
    // set-up step open and text in its field. Both must end in the same plain window.
    for (const bool shownFirst : { false, true }) {
        SCOPED_TRACE(shownFirst ? "failed after loading" : "failed to load");
        SetUp();
        auto logger = std::make_shared<logtest::RecordingLogger>();
        DDLog::addLogger(logger);
        int terminal[2];
        // The pipe takes the place of the terminal the start reports to. It does not block, so
        // reading it when nothing was written returns at once instead of hanging the test.
        ASSERT_EQ(::pipe2(terminal, O_CLOEXEC | O_NONBLOCK), 0);
        startupterminal::keepDescriptorForTesting(terminal[1]);
        int ends = 0;
        startupterminal::setFatalFailureEnd([&] { ++ends; });
        // Fetched before the failure, since window() answers with the plain window afterwards and
        // the old one could no longer be reached for the visibility check.
        QWidget *tutorialWindow = controller->window();
        controller->showWindow();
        if (shownFirst) {
            pages->finishLoading(true);
            controller->selectPage(QBTutorialWindowController::kSetupStep);
            finish(controller->setupViewAnimation());
            // Typed so that the checks below can tell the same field moved to another window from
            // a fresh, empty one.
            type(controller->setupPasswordTextField(), QStringLiteral("typed"));
        }

        pages->finishLoading(false, QStringLiteral("no such module"));
        DDLog::flushLog();
        startupterminal::keepDescriptorForTesting(-1); // closes the writing end
        // The handler refers to the local counter, which is gone after this pass, so it has to be
        // taken out before then.
        startupterminal::setFatalFailureEnd(nullptr);
        char buffer[512] = {};
        // With the writing end closed, an unused pipe reads 0 for end of file, and an error reads
        // -1; both mean nothing was said. One byte of the buffer stays free, so text that did
        // arrive ends in a zero and can be printed with the failure.
        const ssize_t n = ::read(terminal[0], buffer, sizeof buffer - 1);
        ::close(terminal[0]);
        EXPECT_LE(n, 0) << buffer;
        EXPECT_EQ(ends, 0);

        PlainSetupWindow *plain = controller->plainSetupWindow();
        ASSERT_TRUE(plain);
        EXPECT_EQ(controller->window(), plain);
        EXPECT_TRUE(plain->isVisible());
        EXPECT_FALSE(tutorialWindow->isVisible());
        EXPECT_FALSE(plain->windowFlags() & Qt::FramelessWindowHint) << "an ordinary window";
        // The password fields, the hint and the button come from the tutorial's set-up view, while
        // the box and the place controls are the plain window's own. All of them must end up in
        // the one window.
        for (QWidget *field : std::initializer_list<QWidget *> { controller->setupPasswordTextField(),
                 controller->verifyPasswordTextField(), controller->hintTextField(), plain->keychainCheckBox(),
                 plain->placeField(), plain->choosePlaceButton(), controller->createVaultButton() }) {
            EXPECT_TRUE(field->isVisible()) << field->objectName().toStdString();
            // The field's corner is mapped into the window's coordinates and the whole rectangle
            // must fit. mapTo() asks for an ancestor, so this also depends on the moved fields now
            // being children of the plain window.
            EXPECT_TRUE(plain->rect().contains(QRect(field->mapTo(plain, QPoint(0, 0)), field->size())))
                << field->objectName().toStdString() << " lies outside the window";
        }
        EXPECT_FALSE(plain->keychainCheckBox()->isChecked());
        EXPECT_EQ(plain->placeField()->text(), documentsVault());
        EXPECT_EQ(plain->focusWidget(), controller->setupPasswordTextField());
        EXPECT_EQ(controller->setupPasswordTextField()->text(), QString::fromLatin1(shownFirst ? "typed" : ""));
        // Compared as a whole list, not searched, because the failure must leave exactly one line,
        // also when a good load came before it.
        EXPECT_EQ(logger->texts(), QStringList { QStringLiteral("Failed to load web view: no such module") });
        DDLog::removeLogger(logger);
        TearDown();
    }
}

// The plain window's fields stand for the tutorial's questions: the box for the keyring question, the place
// (typed, or chosen in the save dialog) for the save question. The rest is the tutorial's own set-up.
namespace {

struct PlainSetupCase
{
    // Used as the ending of the test's name, where GoogleTest allows letters, digits and
    // underscores but no spaces.
    const char *name;
    bool keychain;
    const char *chosen; // under HOME, a place answered by the save dialog; null: the proposed place stays
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as
// PlainSetupCase. Without it a failure would print the struct as raw bytes.
void PrintTo(const PlainSetupCase &c, std::ostream *out)
{
    *out << c.name;
}

class PlainSetupTest : public QBTutorialWindowControllerTest, public ::testing::WithParamInterface<PlainSetupCase>
{
};

} // namespace

TEST_P(PlainSetupTest, CreatesTheVaultItsFieldsDescribe)
{
    const PlainSetupCase &c = GetParam();
    // A failed load alone brings the plain window, even though showWindow() was never called here.
    pages->finishLoading(false, QStringLiteral("no web engine"));
    PlainSetupWindow *plain = controller->plainSetupWindow();
    ASSERT_TRUE(plain);
    enterPasswords(kStrongPassword, kStrongPassword, QStringLiteral("the usual one"));
    plain->keychainCheckBox()->setChecked(c.keychain);
    QString vault = documentsVault();
    if (c.chosen) {
        const QString chosen = testsupport::testHome() + QLatin1String(c.chosen);
        // Only Documents exists in the test's HOME, so the folder of any other place has to be
        // made first: for /Private/Secrets that is HOME/Private.
        QDir().mkpath(QFileInfo(chosen).path());
        saveQuestion.attempts = { { chosen } };
        plain->choosePlaceButton()->click();
        EXPECT_EQ(saveQuestion.parents.value(0), plain);
        // The dialog answers a path without the extension, and the field must already show the
        // place as it will be created: HOME/Private/Secrets becomes HOME/Private/Secrets.qvault.
        vault = chosen + QStringLiteral(".qvault");
        EXPECT_EQ(plain->placeField()->text(), vault);
    }

    pressCreate();

    EXPECT_EQ(alerts->count(kKeychainQuestion), 0) << "the box answered it";
    EXPECT_TRUE(opensWith(vault, kStrongPassword));
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), vault);
    EXPECT_EQ(defaults().stringForKey(kHintKey), QStringLiteral("the usual one"));
    // The box decides both the stored choice and whether a copy exists, and the two must agree:
    // ticked gives true and one item, unticked gives false and none.
    EXPECT_EQ(defaults().boolForKey(kBackupKey), c.keychain);
    EXPECT_EQ(keychain->itemCount(), c.keychain ? 1 : 0);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_TRUE(plain->placeNote()->text().isEmpty());
}

// Two cases are enough to see each field in both states: the box ticked with the proposed place
// left alone, then the box clear with a place from the dialog. The lambda turns the case's name
// into the test's ending, as in CreatesTheVaultItsFieldsDescribe/ChosenPlaceWithoutCopy.
INSTANTIATE_TEST_SUITE_P(QBTutorialWindowController, PlainSetupTest,
    ::testing::Values(PlainSetupCase { "ProposedPlaceWithKeyringCopy", true, nullptr },
        PlainSetupCase { "ChosenPlaceWithoutCopy", false, "/Private/Secrets" }),
    [](const ::testing::TestParamInfo<PlainSetupCase> &info) { return std::string(info.param.name); });

// A place the plain window cannot use is refused under its field, and nothing is created or replaced: a typed
// place never replaces what is there (only the save dialog asks before replacing).
TEST_F(QBTutorialWindowControllerTest, APlaceThePlainWindowCannotUseIsRefusedUnderItsField)
{
    const QString mountTable = testsupport::testHome() + QStringLiteral("/mountinfo");
    QFile table(mountTable);
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    // Written like Linux's /proc/self/mountinfo, where the fifth column is the mount point. HOME
    // falls under the root mount, and a path below /media/user/Stick falls under the second one.
    table.write("27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
                "40 27 8:17 / /media/user/Stick rw,nosuid - vfat /dev/sdb1 rw\n");
    table.close();
    // Reads the table above in place of the system's, so the result does not depend on the drives
    // of the machine running the test, and no real stick is needed.
    platform::VolumeService volumes(
        platform::VolumeSources { mountTable, testsupport::testHome() + "/disk", testsupport::testHome() });
    controller->setVolumeService(&volumes);
    const QString taken = testsupport::testHome() + QStringLiteral("/Documents/Taken.qvault");
    QFile takenFile(taken);
    ASSERT_TRUE(takenFile.open(QIODevice::WriteOnly));
    takenFile.write("the user's own file");
    takenFile.close();

    pages->finishLoading(false, QStringLiteral("no web engine"));
    PlainSetupWindow *plain = controller->plainSetupWindow();
    ASSERT_TRUE(plain);
    enterPasswords(kStrongPassword, kStrongPassword);
    // An empty text and a relative path are both not full paths. Taken without its extension is
    // refused like Taken.qvault, which shows that the extension is added before looking for an
    // existing file. The last place does not exist on disk; the mount table alone gets it refused.
    const std::pair<QString, QString> refused[] = {
        { QString(), QStringLiteral("Give the vault's place as a full path.") },
        { QStringLiteral("Vaults/MyVault"), QStringLiteral("Give the vault's place as a full path.") },
        { taken, QStringLiteral("Something of that name is there already. Choose another name or place.") },
        { testsupport::testHome() + QStringLiteral("/Documents/Taken"),
            QStringLiteral("Something of that name is there already. Choose another name or place.") },
        { QStringLiteral("/media/user/Stick/MyVault.qvault"),
            QStringLiteral("Primary vault can only be created on your local disk.") },
    };
    for (const auto &[place, note] : refused) {
        SCOPED_TRACE(place.toStdString());
        plain->placeField()->setText(place);
        pressCreate();
        EXPECT_EQ(plain->placeNote()->text(), note);
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
        EXPECT_FALSE(NVVaultManager::sharedInstance().defaultVaultExists());
    }
    // Compared by content, since a file emptied or overwritten on the way to the refusal would
    // still exist.
    EXPECT_EQ(logtest::readFile(taken), QByteArray("the user's own file"));

    // The same window then takes a usable place. The passwords are not entered again, so the
    // refusals must have left them in their fields.
    plain->placeField()->setText(documentsVault());
    pressCreate();
    EXPECT_TRUE(opensWith(documentsVault(), kStrongPassword));
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
}

TEST_F(QBTutorialWindowControllerTest, LabelsShowTheirTextAsPlainText)
{
    const auto labels = controller->window()->findChildren<QLabel *>();
    // Without a label the loop below would check nothing and the test would pass.
    ASSERT_FALSE(labels.isEmpty());
    // QLabel's default format guesses, and would render text that looks like HTML as rich text.
    // Plain text shows a name or message exactly as it is.
    for (const QLabel *label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

// ---- strength display ----

TEST_F(QBTutorialWindowControllerTest, TheStrengthTitleFollowsTheSetupPassword)
{
    // From row to row the text gains one more kind of character, a capital and then a digit, and
    // the rating goes up by one: 0, 1, 2.
    const struct
    {
        const char *typed;
        const char *title;
        unsigned strength;
        double red, green, blue;
    } cases[] = {
        { "abcd", "Weak", 0, 0.99, 0.49, 0.49 },
        { "Abcd", "Moderate", 1, 0.99, 0.74, 0.26 },
        { "Abcd1", "Strong", 2, 0.66, 0.86, 0.18 },
    };
    QLabel *strength = controller->strengthTextField();
    controller->showWindow();
    controller->selectPage(5);
    // The set-up step is open but nothing has been typed, so there is no password to judge and no
    // title to show.
    EXPECT_FALSE(strength->isVisible());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        controller->setupPasswordTextField()->clear();
        type(controller->setupPasswordTextField(), QString::fromLatin1(c.typed));
        EXPECT_TRUE(strength->isVisible());
        EXPECT_EQ(strength->text(), QString::fromLatin1(c.title));
        EXPECT_EQ(controller->passwordStrength(), c.strength);
        const QColor colour = strength->palette().color(QPalette::WindowText);
        // Half a step of an 8-bit channel is 1/510, about 0.00196, so this tolerance accepts a
        // colour rounded to 8 bits: 0.49 becomes 125/255, about 0.4902.
        EXPECT_NEAR(colour.redF(), c.red, 0.002);
        EXPECT_NEAR(colour.greenF(), c.green, 0.002);
        EXPECT_NEAR(colour.blueF(), c.blue, 0.002);
    }

    // Emptying the field hides the title and keeps the last strength; the verify field rates nothing.
    pressKey(controller->setupPasswordTextField(), Qt::Key_A, Qt::ControlModifier);
    // Select all and Backspace empty the field as a user does, so this goes the way of an edit and
    // not of a clear() from code.
    pressKey(controller->setupPasswordTextField(), Qt::Key_Backspace);
    EXPECT_FALSE(strength->isVisible());
    EXPECT_EQ(controller->passwordStrength(), 2u);
    type(controller->verifyPasswordTextField(), QStringLiteral("a"));
    EXPECT_FALSE(strength->isVisible());
    EXPECT_EQ(controller->passwordStrength(), 2u);
}

// ---- set-up ----

TEST_F(QBTutorialWindowControllerTest, EntriesThatCannotBeUsedMarkTheFieldAtFault)
{
    // The second row fixes the order of the checks: an empty set-up field also differs from
    // "Abcd1!", yet the set-up field is marked, so emptiness is looked at first. Only when it
    // holds something does a difference mark the verify field.
    const struct
    {
        const char *name;
        const char *password;
        const char *verification;
        bool marksSetupField;
    } cases[] = {
        { "both empty", "", "", true },
        { "set-up field empty", "", "Abcd1!", true },
        { "entries differ", "Abcd1!", "Abcd1?", false },
        { "verify field empty", "Abcd1!", "", false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        controller->showWindow();
        controller->selectPage(5);
        finish(controller->setupViewAnimation());
        enterPasswords(QString::fromLatin1(c.password), QString::fromLatin1(c.verification));

        pressCreate();

        NVPasswordTextField *atFault
            = c.marksSetupField ? controller->setupPasswordTextField() : controller->verifyPasswordTextField();
        NVPasswordTextField *other
            = c.marksSetupField ? controller->verifyPasswordTextField() : controller->setupPasswordTextField();
        EXPECT_TRUE(atFault->passwordIsWrong());
        EXPECT_FALSE(other->passwordIsWrong());
        EXPECT_EQ(controller->window()->focusWidget(), atFault);
        // Unusable entries stop the set-up before any question. The keychain question in
        // particular must not count as asked, or the user would never see it on the next try.
        EXPECT_TRUE(alerts->shown.isEmpty());
        EXPECT_EQ(saveQuestion.asked, 0);
        EXPECT_FALSE(controller->alreadyAskedKeychain());

        // The next edit of either field clears the mark and turns the dial.
        const double angle = controller->spinnerView()->spinningAngle();
        // Types into the field that was not marked, which shows that the mark goes with an edit in
        // either field and not just in the one at fault.
        type(other, QStringLiteral("x"));
        EXPECT_FALSE(atFault->passwordIsWrong());
        EXPECT_NE(controller->spinnerView()->spinningAngle(), angle);
        TearDown();
    }
}

TEST_F(QBTutorialWindowControllerTest, AWeakPasswordGoesOnOnlyWhenTheUserAgrees)
{
    for (const bool proceed : { false, true }) {
        SCOPED_TRACE(proceed ? "proceed anyway" : "cancel");
        SetUp();
        enterPasswords(QStringLiteral("abcd"), QStringLiteral("abcd"));
        // Agreeing leads on to the keychain question and then the save question. Refusing must
        // stop before both, and leaves the keychain question still to be asked.
        alerts->answer(kWeakPasswordQuestion, proceed);

        pressCreate();

        EXPECT_EQ(alerts->count(kWeakPasswordQuestion), 1);
        EXPECT_EQ(alerts->count(kKeychainQuestion), proceed ? 1 : 0);
        EXPECT_EQ(controller->alreadyAskedKeychain(), proceed);
        EXPECT_EQ(saveQuestion.asked, proceed ? 1 : 0);
        TearDown();
    }
}

TEST_F(QBTutorialWindowControllerTest, TheWeakCheckRatesTheTextAsItIsNow)
{
    // Rated strong while typed, then replaced without an edit notice (as an input method or autofill may).
    enterPasswords(kStrongPassword, QString());
    ASSERT_EQ(controller->passwordStrength(), 2u);
    controller->setupPasswordTextField()->setText(QStringLiteral("abcd"));
    controller->verifyPasswordTextField()->setText(QStringLiteral("abcd"));

    pressCreate();

    // The rating kept from typing was 2, so this question can only come from rating "abcd" anew at
    // the press. No agreement was prepared, and the set-up stops here.
    EXPECT_EQ(alerts->count(kWeakPasswordQuestion), 1);
    EXPECT_EQ(saveQuestion.asked, 0);

    // And the other way round: a strong text is not questioned for a weak rating of an earlier text.
    controller->setupPasswordTextField()->clear();
    type(controller->setupPasswordTextField(), QStringLiteral("ab"));
    ASSERT_EQ(controller->passwordStrength(), 0u);
    controller->setupPasswordTextField()->setText(kStrongPassword);
    controller->verifyPasswordTextField()->setText(kStrongPassword);
    pressCreate();
    // The count covers the whole test, so still 1 means the second press added no question,
    // although the kept rating was 0 from "ab".
    EXPECT_EQ(alerts->count(kWeakPasswordQuestion), 1);
    EXPECT_EQ(saveQuestion.asked, 1);
}

TEST_F(QBTutorialWindowControllerTest, TheKeychainQuestionIsAskedOnceAndACancelledSaveLeavesNothing)
{
    enterPasswords(kStrongPassword, kStrongPassword, QStringLiteral("the usual one"));
    alerts->answer(kKeychainQuestion, true);
    // Each inner list is one save question and holds the places tried in it. The first is empty
    // and so counts as cancelled; the second gives the proposed place.
    saveQuestion.attempts = { {}, { documentsVault() } };

    pressCreate(); // the save question is cancelled

    EXPECT_EQ(alerts->count(kKeychainQuestion), 1);
    // The answer lives in the controller from now on, while the defaults and the keychain stay
    // untouched. A user who gives up at the save question leaves no trace.
    EXPECT_TRUE(controller->alreadyAskedKeychain());
    EXPECT_EQ(saveQuestion.asked, 1);
    EXPECT_EQ(saveQuestion.parents.value(0), controller->window());
    expectNothingStored(documentsVault());
    EXPECT_FALSE(QFileInfo::exists(testsupport::testHome() + QStringLiteral("/Documents/MyVault")));

    pressCreate(); // not asked again: the first answer stands

    EXPECT_EQ(alerts->count(kKeychainQuestion), 1);
    EXPECT_EQ(saveQuestion.asked, 2);
    EXPECT_TRUE(QFileInfo(documentsVault()).isDir());
    EXPECT_TRUE(defaults().boolForKey(kBackupKey));
    // The copy is made with the answer given before the cancelled save, under the fixed service
    // and account names, and holds the password's UTF-8 bytes.
    EXPECT_EQ(
        keychain->secret({ QString::fromLatin1(NVKeyChainServiceName), QString::fromLatin1(NVKeyChainAccountName) }),
        kStrongPassword.toUtf8());
}

TEST_F(QBTutorialWindowControllerTest, ASuccessfulSetupCreatesTheVaultStoresTheHintAndUnlocks)
{
    const QString errors = testsupport::testHome() + QStringLiteral("/stderr.txt");
    enterPasswords(kStrongPassword, kStrongPassword, QStringLiteral("the usual one"));
    alerts->answer(kKeychainQuestion, false);
    // The user names the vault without its extension.
    saveQuestion.attempts = { { testsupport::testHome() + QStringLiteral("/Documents/MyVault") } };
    // The observer looks at the controller while the unlock is being announced. The password must
    // still be there for those who answer the notice and be gone once pressCreate() has returned,
    // which the later isEmpty() check covers.
    bool passwordHeldAtUnlock = false;
    const auto unlockNotice = platform::NotificationCenter::defaultCenter().addObserverForName(
        QString::fromLatin1(NVPassManagerDidUnlock), nullptr,
        [&](const platform::Notification &) { passwordHeldAtUnlock = controller->password() == kStrongPassword; });

    {
        // The guard lives only for this block, so the capture of standard error is over before the
        // file is read below.
        logtest::StandardStreamsGuard streams;
        streams.captureStandardError(errors);
        pressCreate();
    }

    EXPECT_TRUE(QFileInfo(documentsVault()).isDir());
    EXPECT_TRUE(opensWith(documentsVault(), kStrongPassword));
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), documentsVault());
    EXPECT_EQ(defaults().stringForKey(kHintKey), QStringLiteral("the usual one"));
    // Saying no is stored as false and not left out, so the key's presence is checked apart from
    // its value.
    EXPECT_TRUE(defaults().objectForKey(kBackupKey).isValid());
    EXPECT_FALSE(defaults().boolForKey(kBackupKey));
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_TRUE(passwordHeldAtUnlock);
    EXPECT_TRUE(controller->password().isEmpty()) << "the password is forgotten once the unlock has answered";
    EXPECT_EQ(controller->spinnerView()->rotationAnimation()->duration(), NVSpinnerView::kLongTurnDuration);
    EXPECT_TRUE(logtest::readFile(errors).contains("Should create at: " + QFile::encodeName(documentsVault())))
        << logtest::readFile(errors).toStdString();
}

TEST_F(QBTutorialWindowControllerTest, AnEmptyHintLeavesNoHintBehind)
{
    // A leftover hint is put there first: an empty hint must remove it. Merely skipping the write
    // would show the old vault's hint for the new one.
    defaults().setObject(QStringLiteral("a hint of a vault long gone"), kHintKey);
    enterPasswords(kStrongPassword, kStrongPassword);
    saveQuestion.attempts = { { documentsVault() } };

    pressCreate();

    // Makes sure the set-up went through, since a hint handled by a set-up that stopped halfway
    // would prove little.
    ASSERT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_FALSE(defaults().objectForKey(kHintKey).isValid());
}

TEST_F(QBTutorialWindowControllerTest, AFailedCreationStoresNothingAndLogsIt)
{
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    // A place below a regular file cannot hold a vault.
    const QString blocker = testsupport::testHome() + QStringLiteral("/Documents/plain.txt");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    enterPasswords(kStrongPassword, kStrongPassword, QStringLiteral("hint"));
    alerts->answer(kKeychainQuestion, true);
    // The path goes through plain.txt as if it were a folder, which the file system refuses
    // whatever the user's rights are.
    saveQuestion.attempts = { { blocker + QStringLiteral("/MyVault.qvault") } };

    pressCreate();
    DDLog::flushLog();

    EXPECT_TRUE(logger->texts().contains(QStringLiteral("Error creating vault.")))
        << logger->texts().join('\n').toStdString();
    // A hint was typed and the keychain copy agreed to, so all of it was ready to be stored. That
    // nothing was shows the creation has to succeed before any of it is written.
    expectNothingStored(blocker + QStringLiteral("/MyVault.qvault"));
    EXPECT_TRUE(controller->password().isEmpty());
    // After a failure the button must belong to the set-up view, as it is what starts another try.
    EXPECT_TRUE(controller->setupView()->isAncestorOf(controller->createVaultButton()));
}

TEST_F(QBTutorialWindowControllerTest, AKeychainCopyThatFailsIsNotClaimed)
{
    auto logger = std::make_shared<logtest::RecordingLogger>();
    DDLog::addLogger(logger);
    // The user agrees to the copy, but storing it fails. The vault is still made and unlocked, and
    // the recorded choice is false, because it tells what exists and not what was wished for.
    keychain->failStore(-25293);
    enterPasswords(kStrongPassword, kStrongPassword);
    alerts->answer(kKeychainQuestion, true);
    saveQuestion.attempts = { { documentsVault() } };

    pressCreate();
    DDLog::flushLog();

    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_TRUE(defaults().objectForKey(kBackupKey).isValid());
    EXPECT_FALSE(defaults().boolForKey(kBackupKey));
    EXPECT_EQ(keychain->itemCount(), 0);
    EXPECT_TRUE(logger->texts().filter(QStringLiteral("Failed to back up password to keychain")).size() == 1)
        << logger->texts().join('\n').toStdString();
    // The failure is shown to the user once besides the log line; otherwise they would go on
    // counting on a copy that does not exist.
    EXPECT_EQ(alerts->count(QStringLiteral("Your Nivello password could not be kept in your keyring.")), 1)
        << alerts->shown.join('\n').toStdString();
}

// Return in any field of the form presses "Create Vault": entries that cannot be used mark the set-up field.
TEST_F(QBTutorialWindowControllerTest, ReturnInAnyFieldOfTheFormPressesCreateVault)
{
    // Pointers to the accessors and not to the fields, because SetUp builds a new controller in
    // each pass and a field fetched earlier would belong to the old one.
    for (const auto field :
        { &QBTutorialWindowController::setupPasswordTextField, &QBTutorialWindowController::verifyPasswordTextField }) {
        SetUp();
        controller->showWindow();
        controller->selectPage(5);
        finish(controller->setupViewAnimation());
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent((controller.get()->*field)(), &press);
        EXPECT_TRUE(controller->setupPasswordTextField()->passwordIsWrong());
        TearDown();
    }
    // The hint field is tried with entries that can be used, so Return there must carry the set-up
    // on to the questions. One of each also shows that a single Return presses the button once.
    SetUp();
    enterPasswords(kStrongPassword, kStrongPassword, QStringLiteral("hint"));
    alerts->answer(kKeychainQuestion, false);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QApplication::sendEvent(controller->hintTextField(), &press);
    EXPECT_EQ(alerts->count(kKeychainQuestion), 1);
    EXPECT_EQ(saveQuestion.asked, 1);
}

TEST_F(QBTutorialWindowControllerTest, APlaceOnAnotherVolumeIsRefusedWhileTheQuestionStaysOpen)
{
    const QString table = testsupport::testHome() + QStringLiteral("/mountinfo");
    QFile file(table);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The backup drive is ext4 like the root, so its refusal shows that a place is not accepted
    // merely for its file system type.
    file.write("27 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
               "40 27 8:17 / /media/user/Stick rw,nosuid - vfat /dev/sdb1 rw\n"
               "43 27 8:33 / /run/media/user/Backup rw - ext4 /dev/sdc1 rw\n");
    file.close();
    platform::VolumeService volumes(
        platform::VolumeSources { table, testsupport::testHome() + "/disk", testsupport::testHome() });
    controller->setVolumeService(&volumes);
    enterPasswords(kStrongPassword, kStrongPassword);
    // One question with three tries: the stick, the backup drive, then HOME. The two refusals must
    // come back into the same dialog, which is why asked stays at 1 below.
    saveQuestion.attempts = { { QStringLiteral("/media/user/Stick/MyVault.qvault"),
        QStringLiteral("/run/media/user/Backup/Private/MyVault.qvault"), documentsVault() } };

    pressCreate();

    ASSERT_EQ(saveQuestion.refusals.size(), 2u);
    for (const auto &[place, error] : saveQuestion.refusals) {
        SCOPED_TRACE(place.toStdString());
        EXPECT_EQ(error.domain, QStringLiteral("com.zorvane.Nivello2.SaveDefaultVaultOnExternalDrive"));
        EXPECT_EQ(error.code, 10050);
        EXPECT_EQ(error.description(), QStringLiteral("Primary vault can only be created on your local disk."));
    }
    EXPECT_EQ(saveQuestion.asked, 1);
    EXPECT_EQ(NVVaultManager::sharedInstance().defaultVaultPath(), documentsVault());
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
}

TEST(QBTutorialWindowController, TheChosenPlaceAlwaysEndsInTheVaultExtension)
{
    // The extension is added and never swapped, so notes.txt keeps its own ending. The comparison
    // minds upper and lower case: .QVAULT does not count and gets .qvault after it.
    const struct
    {
        const char *chosen;
        const char *vault;
    } cases[] = {
        { "/home/u/MyVault", "/home/u/MyVault.qvault" },
        { "/home/u/MyVault.qvault", "/home/u/MyVault.qvault" },
        { "/home/u/notes.txt", "/home/u/notes.txt.qvault" },
        { "/home/u/Old.QVAULT", "/home/u/Old.QVAULT.qvault" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QBTutorialWindowController::vaultPathForChosenPath(QString::fromLatin1(c.chosen)),
            QString::fromLatin1(c.vault))
            << c.chosen;
    }
}

// ---- the real save dialog ----

TEST_F(QBTutorialWindowControllerTest, TheSaveDialogRefusesInPlaceAndAnswersAVaultPath)
{
    controller->showWindow();
    bool refuse = true;
    QStringList validated;
    std::vector<std::optional<QString>> answers;
    // The call returns with the dialog open and the answer comes later through the callback, which
    // lets the test work the dialog in between. QPointer turns null if the dialog deletes itself,
    // so it can still be tested after closing.
    QPointer<QFileDialog> dialog = QBTutorialWindowController::openVaultSaveDialog(
        controller->window(),
        [&](const QString &path) -> std::optional<platform::Error> {
            validated << path;
            if (!refuse)
                return std::nullopt;
            return platform::Error { QStringLiteral("test"), 1, { { "NSLocalizedDescription", "Not there." } } };
        },
        [&](std::optional<QString> path) { answers.push_back(path); });

    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), controller->window());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->labelText(QFileDialog::FileName), QStringLiteral("Name:"));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), QStringLiteral("Save Vault"));
    EXPECT_EQ(dialog->nameFilters(), QStringList({ "Nivello Vault (*.qvault)" }));
    EXPECT_EQ(dialog->directory().absolutePath(), testsupport::testHome() + QStringLiteral("/Documents"));
    auto *message = dialog->findChild<QLabel *>(QStringLiteral("messageLabel"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
        QStringLiteral("Please choose a location for your secure vault.\nA hard to reach place on your drive is "
                       "recommended."));
    // This is the object name of the line edit inside Qt's own file dialog. The dialog has to be
    // Qt's and not the desktop's native one, or there would be no such child to find.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("MyVault"));

    // accept() is protected in QFileDialog but public in QDialog. The call through the base is
    // virtual, so the dialog's own version runs, with its check of the place.
    static_cast<QDialog *>(dialog.data())->accept(); // as its Save button does
    // The name field holds MyVault, yet the check is given the path with .qvault added, so what is
    // judged is the place that would really be used.
    EXPECT_EQ(validated, QStringList({ documentsVault() }));
    EXPECT_EQ(alerts->shown, QStringList({ "Not there." }));
    EXPECT_TRUE(dialog && dialog->isVisible()) << "a refused place keeps the dialog open";
    EXPECT_TRUE(answers.empty());

    refuse = false;
    static_cast<QDialog *>(dialog.data())->accept(); // as its Save button does
    EXPECT_TRUE(answers.empty()) << "answered only once the dialog has closed";
    // Runs the event loop until the closed dialog has delivered its answer; nothing arrives
    // without it, as the check above shows.
    ASSERT_TRUE(testsupport::waitFor([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], documentsVault());
}

TEST_F(QBTutorialWindowControllerTest, ACancelledSaveDialogAnswersNone)
{
    std::vector<std::optional<QString>> answers;
    QPointer<QFileDialog> dialog = QBTutorialWindowController::openVaultSaveDialog(
        controller->window(), [](const QString &) { return std::nullopt; },
        [&](std::optional<QString> path) { answers.push_back(path); });
    dialog->reject();
    ASSERT_TRUE(testsupport::waitFor([&] { return !answers.empty(); }));
    ASSERT_EQ(answers.size(), 1u);
    // Cancelling is answered too, once and with an empty optional, so the caller can tell it from
    // a chosen place and is not left waiting.
    EXPECT_FALSE(answers[0].has_value());
}

} // namespace
