// The gate with a real primary vault in the test's HOME: empty, wrong and right passwords, the count of wrong
// attempts and its popovers, the typing rules, the shake, the focus, the loading state, and where the window
// opens and what it remembers of its place.
#include "shell/gate/NVGateWindowController.h"

#include "../../support/TestSupport.h"
#include "depot/controls/NVPasswordTextField.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPasswordLockManager.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"
#include "shell/gate/NVGateControls.h"
#include "shell/gate/NVGateOpenAnimator.h"
#include "shell/gate/NVSpinnerView.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kGatePassword = QStringLiteral("correct horse");
const QString kCentreKey = QString::fromLatin1(NVGateWindowCenterPositionKey);

// One store serves every gate made in a test, so loops set or remove the keys themselves to keep
// one round from leaking into the next.
platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The y-up frame of a window on the desktop.
QRectF upFrame(const QWidget *window)
{
    // With y pointing up, topLeft() of the result is the origin, the corner that is lower left on
    // screen, and not the upper one its name suggests.
    return WindowAdditions::screenFlip().map(QRectF(window->frameGeometry()));
}

QRect primaryScreen()
{
    return QGuiApplication::primaryScreen()->geometry();
}

// Keyboard and pointer input as the window system delivers it.
void keyClick(QWidget *widget, Qt::Key key, const QString &text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void keyClicks(QWidget *widget, const QString &text)
{
    // Qt's key codes for Latin letters are those of the capitals, so 'a' is sent as Key_A, while
    // the text keeps the case that was typed.
    for (const QChar character : text)
        keyClick(widget, Qt::Key(character.toUpper().unicode()), QString(character));
}

void mouseClick(QWidget *widget, const QPoint &at)
{
    const QPointF global = widget->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // By the time of a release the button is no longer held, so the set of pressed buttons is
    // empty here although the left button caused the event.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

class NVGateWindowControllerTest : public ::testing::Test
{
protected:
    void makePrimaryVault()
    {
        ASSERT_TRUE(NVPasswordLockManager::sharedInstance().setupPassword(
            kGatePassword, QUrl::fromLocalFile(testsupport::testHome() + QStringLiteral("/Primary.qvault"))));
        // Starting out locked is what lets the tests take an unlocked manager later as proof that
        // the gate opened it.
        ASSERT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    }

    // A gate on screen with `text` in its field (set as a program would, not typed).
    static void tryPassword(NVGateWindowController &gate, const QString &text)
    {
        gate.enterPasswordTextField()->setText(text);
        gate.openGate();
    }

    static void finishShake(NVGateWindowController &gate)
    {
        // Setting the time to the full duration makes Qt stop the animation there and then, so the
        // view is back at rest without waiting. With no shake there is nothing to do, so this may
        // follow any attempt.
        if (QAbstractAnimation *shake = gate.shakeAnimation())
            shake->setCurrentTime(shake->totalDuration());
    }

    // What shows above the field: "hint", "keychain" or "" for nothing.
    static QString shownPopover(const NVGateWindowController &gate)
    {
        const QWidget *popover = gate.shownPopover();
        if (!popover)
            return QString();
        if (gate.popoverView()->parentWidget() == popover)
            return QStringLiteral("hint");
        if (gate.keychainView()->parentWidget() == popover)
            return QStringLiteral("keychain");
        return QStringLiteral("other");
    }
};

TEST_F(NVGateWindowControllerTest, EmptyPasswordIsMarkedAndShakenWithoutAskingTheLockManager)
{
    makePrimaryVault();
    NVGateWindowController gate;
    QStringList asked;
    // Records each question put to the handler and then passes it on to the real lock manager, so
    // a password that did get through would show in `asked`.
    gate.setUnlockHandler([&](const QString &password) {
        asked << password;
        return NVPasswordLockManager::sharedInstance().unlockWithPassword(password);
    });
    gate.showWindow();
    // The shake moves the field's parent, not the field, so that is the position to remember.
    const QPoint rest = gate.enterPasswordTextField()->parentWidget()->pos();

    tryPassword(gate, QString());

    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(gate.enterPasswordTextField()->passwordIsWrong());
    EXPECT_TRUE(gate.stillAnimating());
    // An empty try gets the mark and the shake but does not move the gate towards the hint or the
    // keychain reminder.
    EXPECT_EQ(gate.numberOfWrongAttempts(), 0u);
    finishShake(gate);
    EXPECT_FALSE(gate.stillAnimating());
    EXPECT_EQ(gate.enterPasswordTextField()->parentWidget()->pos(), rest);
}

TEST_F(NVGateWindowControllerTest, WrongPasswordsShowHintAndKeychainReminderAtTheirCounts)
{
    makePrimaryVault();
    // The count wraps at six, so nine attempts leave it at 1, 2, 3, 4, 5, 0, 1, 2, 3. The hint
    // belongs to count 3, at attempts 3 and 9. The sixth attempt shows the keychain reminder if a
    // copy is kept there, and otherwise the hint again. An empty hint counts as none.
    const struct
    {
        const char *name;
        QVariant hint; // invalid: none stored
        bool backupToKeychain;
        std::vector<QString> popovers; // after attempts 1, 2, ...
    } cases[] = {
        { "hint, no keychain copy", QStringLiteral("my cat"), false,
            { "", "", "hint", "", "", "hint", "", "", "hint" } },
        { "hint and keychain copy", QStringLiteral("my cat"), true,
            { "", "", "hint", "", "", "keychain", "", "", "hint" } },
        { "keychain copy, no hint", QVariant(), true, { "", "", "", "", "", "keychain", "", "", "" } },
        { "neither", QVariant(), false, { "", "", "", "", "", "", "", "", "" } },
        { "empty hint", QStringLiteral(""), false, { "", "", "", "", "", "", "", "", "" } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are written in every round, so nothing of the row before remains.
        defaults().setObject(c.hint, QStringLiteral("PasswordHint"));
        defaults().setBool(c.backupToKeychain, QStringLiteral("BackupToKeychain"));
        // A new gate for each row starts the count from zero again.
        NVGateWindowController gate;
        int asked = 0;
        gate.setUnlockHandler([&](const QString &password) {
            ++asked;
            return NVPasswordLockManager::sharedInstance().unlockWithPassword(password);
        });
        gate.showWindow();
        for (size_t attempt = 0; attempt < c.popovers.size(); ++attempt) {
            SCOPED_TRACE(attempt + 1);
            tryPassword(gate, QStringLiteral("wrong %1").arg(attempt));
            EXPECT_TRUE(gate.enterPasswordTextField()->passwordIsWrong());
            EXPECT_EQ(shownPopover(gate), c.popovers[attempt]);
            // `attempt` starts at 0, so the sixth try gives 6 % 6 = 0 and the ninth gives 9 % 6 =
            // 3.
            EXPECT_EQ(gate.numberOfWrongAttempts(), (attempt + 1) % 6);
            // Closed by hand so that an old popover cannot be taken for one shown by the next
            // attempt; the shake is ended for the same reason.
            if (QWidget *popover = gate.shownPopover())
                popover->close();
            finishShake(gate);
        }
        // Each wrong text is put to the lock manager exactly once, also on the attempts that open
        // a popover.
        EXPECT_EQ(asked, int(c.popovers.size()));
        EXPECT_TRUE(NVPasswordLockManager::sharedInstance().isLocked());
    }
}

TEST_F(NVGateWindowControllerTest, RightPasswordUnlocksWithoutMarkOrShake)
{
    makePrimaryVault();
    // No unlock handler is set here, so the gate's own default has to reach the lock manager.
    NVGateWindowController gate;
    gate.showWindow();
    // A wrong try comes first so that there is a mark to clear; otherwise its absence after the
    // right password would prove nothing.
    tryPassword(gate, QStringLiteral("wrong"));
    finishShake(gate);
    ASSERT_TRUE(gate.enterPasswordTextField()->passwordIsWrong());

    tryPassword(gate, kGatePassword);

    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
    EXPECT_FALSE(gate.enterPasswordTextField()->passwordIsWrong());
    EXPECT_FALSE(gate.stillAnimating());
    // The right password neither adds to the count nor resets it: the 1 is from the wrong try
    // before.
    EXPECT_EQ(gate.numberOfWrongAttempts(), 1u);
    EXPECT_EQ(gate.shownPopover(), nullptr);
}

TEST_F(NVGateWindowControllerTest, ReturnInTheFieldTriesThePassword)
{
    makePrimaryVault();
    NVGateWindowController gate;
    gate.showWindow();
    keyClicks(gate.enterPasswordTextField(), QStringLiteral("nope"));
    keyClick(gate.enterPasswordTextField(), Qt::Key_Return);
    EXPECT_TRUE(gate.enterPasswordTextField()->passwordIsWrong());
    EXPECT_EQ(gate.numberOfWrongAttempts(), 1u);

    // Replaces the refused text as a whole. The key that follows is Enter, which Qt reports apart
    // from Return, and both have to try the password.
    gate.enterPasswordTextField()->setText(kGatePassword);
    keyClick(gate.enterPasswordTextField(), Qt::Key_Enter);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
}

// After each refusal, also the one that opens the hint above the field, typing starts a new password.
TEST_F(NVGateWindowControllerTest, ARefusedPasswordIsSelectedSoThatTypingReplacesIt)
{
    makePrimaryVault();
    // Needed for the third refusal to open the hint, the case in which a popover might take the
    // focus or drop the selection.
    defaults().setObject(QStringLiteral("the usual"), QStringLiteral("PasswordHint"));
    NVGateWindowController gate;
    gate.showWindow();
    NVPasswordTextField *field = gate.enterPasswordTextField();
    for (const QString &wrong : { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three") }) {
        // The field is not cleared between rounds. If the refused "one" were not selected, typing
        // would give "onetwo" and the check of the selected text would fail.
        keyClicks(field, wrong);
        keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->selectedText(), wrong);
        // focusWidget() is the window's own record of its focus and holds even if the window is
        // not the active one.
        EXPECT_EQ(gate.window()->focusWidget(), field);
    }
    EXPECT_EQ(shownPopover(gate), QStringLiteral("hint"));

    keyClicks(field, kGatePassword);
    EXPECT_EQ(field->text(), kGatePassword);
    keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(NVPasswordLockManager::sharedInstance().isLocked());
}

TEST_F(NVGateWindowControllerTest, TypingShowsUnlockHidesHintClearsMarkAndTurnsTheDial)
{
    for (const bool hintStored : { true, false }) {
        SCOPED_TRACE(hintStored ? "hint stored" : "no hint");
        if (hintStored)
            defaults().setObject(QStringLiteral("a hint"), QStringLiteral("PasswordHint"));
        else
            defaults().removeObjectForKey(QStringLiteral("PasswordHint"));
        NVGateWindowController gate;
        gate.showWindow();
        NVPasswordTextField *field = gate.enterPasswordTextField();
        EXPECT_EQ(gate.isHintPresented(), hintStored);
        EXPECT_EQ(gate.hintButton()->isVisible(), hintStored);
        EXPECT_FALSE(gate.unlockButton()->isVisible());
        // Marked by hand, so no attempt is needed and the first key typed has something to clear.
        field->setPasswordIsWrong(true);

        // Only the change of sign matters, so the starting sign is taken as found. Four edits
        // follow, two letters and two deletions, and an even number of turns ends at the same sign
        // again.
        const double sign = gate.spinnerView()->currentAngleSign();
        keyClick(field, Qt::Key_A, QStringLiteral("a"));
        EXPECT_TRUE(gate.unlockButton()->isVisible());
        EXPECT_FALSE(gate.hintButton()->isVisible());
        EXPECT_FALSE(field->passwordIsWrong());
        EXPECT_EQ(gate.spinnerView()->currentAngleSign(), -sign); // one turn per edit
        keyClick(field, Qt::Key_B, QStringLiteral("b"));
        EXPECT_EQ(gate.spinnerView()->currentAngleSign(), sign);

        keyClick(field, Qt::Key_Backspace);
        // One letter is left, so the unlock button stays; it is the second Backspace that empties
        // the field and brings back the hint button, if a hint is stored.
        EXPECT_TRUE(gate.unlockButton()->isVisible());
        keyClick(field, Qt::Key_Backspace);
        EXPECT_FALSE(gate.unlockButton()->isVisible());
        EXPECT_EQ(gate.hintButton()->isVisible(), hintStored);
        EXPECT_EQ(gate.spinnerView()->currentAngleSign(), sign);
    }
}

TEST_F(NVGateWindowControllerTest, ShakeRunsTheSidewaysPathTwiceAndIsNotRestarted)
{
    NVGateWindowController gate;
    gate.showWindow();
    QWidget *view = gate.enterPasswordTextField()->parentWidget();
    const QPoint rest = view->pos();
    // The swing is a twentieth of the view's width, so it is worked out from the view as laid out
    // and not written as a fixed number.
    const int amplitude = qRound(0.05 * view->width());

    gate.shakePasswordView(view);
    QAbstractAnimation *shake = gate.shakeAnimation();
    ASSERT_NE(shake, nullptr);
    EXPECT_EQ(shake->totalDuration(), 300);
    // The path has five legs of 60 ms: left at 60, right at 120, left at 180, right at 240 and
    // back to rest at 300. Setting the time by hand places the view at once, so the corners are
    // met exactly, whatever the speed of the machine.
    const struct
    {
        int time;
        int dx;
    } path[] = { { 60, -amplitude }, { 120, amplitude }, { 180, -amplitude }, { 240, amplitude } };
    for (const auto &point : path) {
        shake->setCurrentTime(point.time);
        EXPECT_EQ(view->pos(), rest + QPoint(point.dx, 0)) << point.time;
    }

    // Halfway through, a second shake is asked for directly and then by way of an empty password.
    // Both must leave the same animation at the same time; no event loop turn comes between, so
    // the clock cannot move it either.
    shake->setCurrentTime(150);
    gate.shakePasswordView(view);
    tryPassword(gate, QString());
    EXPECT_EQ(gate.shakeAnimation(), shake);
    EXPECT_EQ(shake->currentTime(), 150);

    // From here the shake runs on its own clock, which shows that it also ends without
    // finishShake.
    ASSERT_TRUE(testsupport::waitFor([&] { return !gate.stillAnimating(); }));
    EXPECT_EQ(view->pos(), rest);
    gate.shakePasswordView(view); // a new shake once the last one has ended
    EXPECT_TRUE(gate.stillAnimating());
}

TEST_F(NVGateWindowControllerTest, HintShowsAsPlainTextAboveTheFieldWhichKeepsTheFocus)
{
    // A QLabel left at its default format guesses rich text from tags like these and would hide
    // them. The user's hint has to appear letter for letter.
    defaults().setObject(QStringLiteral("<b>x</b> & <i>y</i>"), QStringLiteral("PasswordHint"));
    NVGateWindowController gate;
    gate.showWindow();
    NVPasswordTextField *field = gate.enterPasswordTextField();

    gate.hintButton()->click();

    ASSERT_EQ(shownPopover(gate), QStringLiteral("hint"));
    EXPECT_EQ(gate.hintTextField()->text(), QStringLiteral("<b>x</b> & <i>y</i>"));
    for (const QLabel *label : gate.window()->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(gate.window()->focusWidget(), field);
    // hasFocus() also needs the window to be active, which the window system may report a little
    // later, so this one is waited for.
    EXPECT_TRUE(testsupport::waitFor([&] { return field->hasFocus(); })); // typing goes on in the field

    // The arrow's tip lies 4 points below the field's top edge, in the middle of the field.
    const QRect popover = gate.shownPopover()->frameGeometry();
    const QPointF fieldTop = field->mapToGlobal(QPointF(field->width() / 2.0, 0));
    // y plus height is used because QRect::bottom() lies one less than the real edge.
    EXPECT_EQ(popover.y() + popover.height(), fieldTop.y() + 4);
    // Window positions are whole numbers, so a popover or field of odd width can be half a point
    // off the exact middle.
    EXPECT_LE(std::abs(popover.x() + popover.width() / 2.0 - fieldTop.x()), 0.5);

    // A click in the gate closes it and gives the view back.
    mouseClick(gate.window(), QPoint(5, 5));
    EXPECT_EQ(gate.shownPopover(), nullptr);
    // The popover is no longer reported as shown right after the click, but its view may go back
    // to the window on a later turn, so the test waits for that.
    ASSERT_TRUE(testsupport::waitFor([&] { return gate.popoverView()->parentWidget() == gate.window(); }));
    EXPECT_FALSE(gate.popoverView()->isVisible());
}

TEST_F(NVGateWindowControllerTest, KeychainPopoverReplacesTheHint)
{
    defaults().setObject(QStringLiteral("my cat"), QStringLiteral("PasswordHint"));
    NVGateWindowController gate;
    gate.showWindow();
    gate.showHint();
    ASSERT_EQ(shownPopover(gate), QStringLiteral("hint"));
    gate.showKeychainPopover();
    EXPECT_EQ(shownPopover(gate), QStringLiteral("keychain"));
    // Checked with no event loop turn between: the view of the popover being replaced is home
    // again before showKeychainPopover returns. The way back, from keychain to hint, is held to
    // the same rule.
    EXPECT_EQ(gate.popoverView()->parentWidget(), gate.window());
    gate.showHint();
    EXPECT_EQ(shownPopover(gate), QStringLiteral("hint"));
    EXPECT_EQ(gate.keychainView()->parentWidget(), gate.window());
}

TEST_F(NVGateWindowControllerTest, LoadingSwapsTheUnlockButtonForASpinningIndicator)
{
    NVGateWindowController gate;
    gate.showWindow();
    // The unlock button shows only while the field holds text, so something has to be typed before
    // its disappearance can mean anything.
    keyClicks(gate.enterPasswordTextField(), QStringLiteral("abc"));
    ASSERT_TRUE(gate.unlockButton()->isVisible());

    gate.setVaultIsLoading(true);
    EXPECT_TRUE(gate.vaultIsLoading());
    EXPECT_FALSE(gate.unlockButton()->isVisible());
    EXPECT_TRUE(gate.unlockProgressIndicator()->isAnimating());
    EXPECT_TRUE(gate.unlockProgressIndicator()->isVisible());

    gate.setVaultIsLoading(false);
    EXPECT_FALSE(gate.vaultIsLoading());
    // The field still holds "abc", so the button returns as soon as loading ends.
    EXPECT_TRUE(gate.unlockButton()->isVisible());
    EXPECT_FALSE(gate.unlockProgressIndicator()->isAnimating());
    EXPECT_FALSE(gate.unlockProgressIndicator()->isVisible());
}

TEST_F(NVGateWindowControllerTest, FieldIsFocusedAgainLaterAndWhenAClosingFlipEnds)
{
    NVGateWindowController gate;
    gate.showWindow();
    NVPasswordTextField *field = gate.enterPasswordTextField();
    EXPECT_EQ(gate.window()->focusWidget(), field);

    // Something else in the window takes the focus right after.
    auto *other = new QLineEdit(gate.window());
    other->show();
    gate.makePasswordFieldKey();
    // Taken after the call on purpose: focusing the field only inside makePasswordFieldKey would
    // be undone by this, so the field has to be focused once more later.
    other->setFocus();
    ASSERT_EQ(gate.window()->focusWidget(), other);
    EXPECT_TRUE(testsupport::waitFor([&] { return gate.window()->focusWidget() == field; }));

    // Without this pause a late focus from the call above could be what satisfies the last check,
    // instead of the notice.
    testsupport::spinEventLoop(std::chrono::milliseconds(300)); // any delayed focus has come and gone
    other->setFocus();
    ASSERT_EQ(gate.window()->focusWidget(), other);
    // Any address will do as the sender: the gate has to react to the closing notice whoever posts
    // it.
    const int anySender = 0;
    platform::NotificationCenter::defaultCenter().postNotificationName(
        QString::fromLatin1(NVGateClosingFinishedNotification), &anySender);
    // Read straight after posting, so the field must take the focus while the notice is being
    // delivered.
    EXPECT_EQ(gate.window()->focusWidget(), field);
}

TEST_F(NVGateWindowControllerTest, WithoutStoredCentreOpensCentredAndRemembersWhereItIsMoved)
{
    NVGateWindowController gate;
    QWidget *window = gate.window();
    gate.showWindow();
    const QRectF screen = WindowAdditions::screenFlip().map(QRectF(primaryScreen()));
    const QSizeF size = window->frameGeometry().size();
    // The space left over is halved and rounded up on each axis, in y-up terms: 401 points left
    // over would put the origin 201 from the screen's edge.
    const QPointF origin(screen.x() + std::ceil((screen.width() - size.width()) * 0.5),
        screen.y() + std::ceil((screen.height() - size.height()) * 0.5));
    EXPECT_EQ(gate.placedFrame(), QRectF(origin, size));
    EXPECT_EQ(upFrame(window).topLeft(), origin);
    EXPECT_FALSE(defaults().objectForKey(kCentreKey).isValid()); // placing is no move

    for (const QPoint by : { QPoint(37, 11), QPoint(-5, -120) }) {
        window->move(window->pos() + by);
        // The write comes some time after the move, once the window has settled, so the stored
        // value is waited for.
        ASSERT_TRUE(testsupport::waitFor([&] { return defaults().objectForKey(kCentreKey).isValid(); }));
        const QRectF frame = upFrame(window);
        // What is stored is the origin plus half of each side, rounded up, with a zero size: a
        // side of 301 adds 151, a side of 300 adds 150.
        EXPECT_EQ(defaults().stringForKey(kCentreKey),
            QStringLiteral("{{%1, %2}, {0, 0}}")
                .arg(frame.x() + std::ceil(size.width() * 0.5))
                .arg(frame.y() + std::ceil(size.height() * 0.5)));
        // Otherwise the value from the first move would end the second wait at once, before the
        // new centre is written.
        defaults().removeObjectForKey(kCentreKey);
    }
}

// A drag sends a move per step: the centre is written once it has settled, and at once when the gate is hidden (a
// quit closes it) or dropped (the unlock); never once per step.
TEST_F(NVGateWindowControllerTest, ABurstOfMovesIsWrittenOnceSettledAndAtOnceWhenTheGateGoes)
{
    // Builds the expected text from where the window stands now, so it has to be called while the
    // window exists.
    const auto centreOf = [](const QWidget *window) {
        return WindowAdditions::stringFromRect(
            QRectF(WindowAdditions::centreOfPlace(window->geometry(), WindowAdditions::screenFlip()), QSizeF(0, 0)));
    };
    const struct
    {
        const char *moment;
        // Takes the owning pointer by reference so that one of the acts can drop the gate itself.
        std::function<void(std::unique_ptr<NVGateWindowController> &)> act;
    } moments[] = {
        { "hidden", [](std::unique_ptr<NVGateWindowController> &gate) { gate->window()->hide(); } },
        { "dropped", [](std::unique_ptr<NVGateWindowController> &gate) { gate.reset(); } },
    };
    for (const auto &m : moments) {
        SCOPED_TRACE(m.moment);
        auto gate = std::make_unique<NVGateWindowController>();
        QWidget *window = gate->window();
        gate->showWindow();
        ASSERT_FALSE(gate->isPlaceWaiting()); // placing is no move
        // Starts counting after the gate has been placed and shown, so the writes counted belong
        // to the moves.
        testsupport::FileWrites writes(defaults().filePath());

        QElapsedTimer burst;
        burst.start();
        const QPoint start = window->pos();
        for (int step = 1; step <= 40; ++step) {
            // The division cuts towards zero: step 1 gives 0, step 3 gives -1 and step 40 gives
            // -20, which is the end point waited for below.
            window->move(start + QPoint(step, -step / 2));
            // Lets each move reach the gate as its own event; without it the steps could arrive
            // together and the burst would not resemble a drag.
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == start + QPoint(40, -20); }));
        // A write could only come after a pause of the whole settling time between two steps.
        if (burst.elapsed() < SettledPlaceWriter::kSettleMsecs) {
            EXPECT_EQ(writes.count(), 0);
            EXPECT_TRUE(gate->isPlaceWaiting());
        }
        ASSERT_TRUE(testsupport::waitFor([&] { return !gate->isPlaceWaiting(); }));
        // Forty steps, one write.
        EXPECT_EQ(writes.count(), 1);
        EXPECT_EQ(defaults().stringForKey(kCentreKey), centreOf(window));

        window->move(start + QPoint(-12, 30));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == start + QPoint(-12, 30); }));
        // Taken before the act, since one of the acts drops the gate.
        const QString centre = centreOf(window);
        m.act(gate);
        // No waiting here: hiding or dropping the gate has to write the pending centre before it
        // returns. The count of 2 shows that the new place was written once, not once for the
        // hiding and again by the settling timer.
        EXPECT_EQ(defaults().stringForKey(kCentreKey), centre);
        EXPECT_EQ(writes.count(), 2);
        // The next gate must open centred as this one did, not at the place stored here.
        defaults().removeObjectForKey(kCentreKey);
    }
}

TEST_F(NVGateWindowControllerTest, StoredCentrePlacesWithExactHalvesAndKeepsTheCentre)
{
    const struct
    {
        const char *stored;
        QPointF centre;
    } cases[] = {
        { "{{400.5, 300.25}, {0, 0}}", { 400.5, 300.25 } },
        { "{{401, 299}, {0, 0}}", { 401, 299 } },
        { "{{ 250 , 200 }, { 0, 0 }}", { 250, 200 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        defaults().setObject(QString::fromLatin1(c.stored), kCentreKey);
        NVGateWindowController gate;
        QWidget *window = gate.window();
        const QSizeF size = window->frameGeometry().size();
        // Placing subtracts exact halves, unlike the rounding up used when no centre is stored, so
        // the frame aimed at may have fractions.
        const QRectF expected(c.centre - QPointF(size.width() * 0.5, size.height() * 0.5), size);
        EXPECT_EQ(gate.placedFrame(), expected);
        // The real window can only stand on whole points, so the origin is rounded down in y-up
        // terms. Were the gate 300 wide, a centre of 400.5 would give 250.5 for the frame aimed at
        // and 250 for the window.
        EXPECT_EQ(upFrame(window).topLeft(), QPointF(std::floor(expected.x()), std::floor(expected.y())));
        gate.showWindow();
        // Opening must not write the centre back. The third case would show it even at an
        // unchanged place, because its extra spaces would be lost in a rewritten text.
        EXPECT_EQ(defaults().stringForKey(kCentreKey), QString::fromLatin1(c.stored));

        // Moved and back to where it was placed: the centre written is the origin plus the rounded-up halves,
        // which for a whole-numbered centre is that centre again.
        defaults().removeObjectForKey(kCentreKey);
        const QPoint placed = window->pos();
        // Moving straight to the place where the window already stands would be no move and write
        // nothing, so it goes one point away first.
        window->move(placed + QPoint(1, 1));
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == placed + QPoint(1, 1); }));
        window->move(placed);
        ASSERT_TRUE(testsupport::waitFor([&] { return window->pos() == placed; }));
        ASSERT_TRUE(testsupport::waitFor([&] { return !gate.isPlaceWaiting(); }));
        const QRectF frame = upFrame(window);
        const QPointF written(frame.x() + std::ceil(size.width() * 0.5), frame.y() + std::ceil(size.height() * 0.5));
        EXPECT_EQ(WindowAdditions::rectFromString(defaults().stringForKey(kCentreKey)), QRectF(written, QSizeF(0, 0)));
        // Whole centres survive the round trip: 401 with a width of 301 gives 250.5, placed at
        // 250, and 250 + 151 = 401. A half does not: 400.5 with a width of 300 is placed at 250
        // and written as 400. So the equality is asked of whole centres only.
        if (c.centre == QPointF(std::floor(c.centre.x()), std::floor(c.centre.y()))) {
            EXPECT_EQ(written, c.centre);
        }
    }
}

TEST_F(NVGateWindowControllerTest, StoredCentreOffEveryScreenIsBroughtOntoTheNearestScreen)
{
    // The available area, without panels or docks, is smaller than or equal to the screen itself,
    // so this is the stricter test.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Off to the right, off to the lower left, far above the top, and just one point below the
    // bottom edge, as y points up.
    const char *offScreen[]
        = { "{{5000, 300}, {0, 0}}", "{{-3000, -3000}, {0, 0}}", "{{400, 9000}, {0, 0}}", "{{400, -1}, {0, 0}}" };
    for (const char *stored : offScreen) {
        SCOPED_TRACE(stored);
        defaults().setObject(QString::fromLatin1(stored), kCentreKey);
        NVGateWindowController gate;
        EXPECT_TRUE(available.contains(gate.window()->frameGeometry()));
    }

    // A centre near the screen's edge: the window comes inside, whole.
    defaults().setObject(QStringLiteral("{{10, 10}, {0, 0}}"), kCentreKey);
    NVGateWindowController gate;
    const QRect frame = gate.window()->frameGeometry();
    // placedFrame() still reports the frame as the stored centre asks for it; only the window
    // itself is pushed inside the screen.
    EXPECT_EQ(gate.placedFrame().center(), QPointF(10, 10));
    EXPECT_TRUE(available.contains(frame));
}

TEST(WindowAdditionsRectText, WritesTheShortestNumbersAndReadsAnyText)
{
    EXPECT_EQ(WindowAdditions::stringFromRect(QRectF(10.5, 20, 0, 0)), QStringLiteral("{{10.5, 20}, {0, 0}}"));
    // Small numbers are written out in full, 0.001 and not with an exponent.
    EXPECT_EQ(WindowAdditions::stringFromRect(QRectF(-0.25, 1e-3, 3, 4)), QStringLiteral("{{-0.25, 0.001}, {3, 4}}"));
    // Reading does not fail: a missing size counts as zero, and text without numbers, or none at
    // all, gives an empty rectangle at the origin.
    const struct
    {
        const char *text;
        QRectF rect;
    } reads[] = {
        { "{{10.5, 20}, {0, 0}}", QRectF(10.5, 20, 0, 0) },
        { "{{-3, 4.75}, {100, 50}}", QRectF(-3, 4.75, 100, 50) },
        { "{{7, 8}}", QRectF(7, 8, 0, 0) },
        { "", QRectF() },
        { "garbage", QRectF() },
    };
    for (const auto &r : reads)
        EXPECT_EQ(WindowAdditions::rectFromString(QString::fromLatin1(r.text)), r.rect) << r.text;
}

} // namespace
