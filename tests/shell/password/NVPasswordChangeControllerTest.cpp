// The password change window over a real primary vault in the test's HOME and the shared lock manager: the
// rating while typing, the checks in their order, the weak-password question, the change with its hint and
// keychain copy, the failure, and closing. Alerts go to a scripted presenter, the keychain is the in-memory
// secret store. Two cases use a lock manager whose vault-manager calls are scripted, to see what it is asked.
#include "shell/password/NVPasswordChangeController.h"

#include "TestSupport.h"
#include "foundation/logging/DDAbstractLogger.h"
#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogMessage.h"
#include "hiding/NVPasswordLockManager.h"
#include "platform/system/SecretStoreFake.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "vault/NVVault.h"
#include "vault/crypto/NVKeysMaster.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The password each vault test starts from. The refusal table tries "Old-Pass 2" against it, which
// differs in the last character alone.
const QString kOldPassword = QStringLiteral("Old-Pass 1");
const QString kStrongPassword = QStringLiteral("New-Pass 2");
const QString kWeakPassword = QStringLiteral("abcdefgh"); // the length point only

// Expected messages are looked up by their English key and not written out, so the comparisons
// hold in whichever language the process runs.
QString text(const char *key)
{
    return platform::localizedString(QString::fromUtf8(key));
}

// Looked up when used: a lookup during static initialisation would run before the string table's resource is
// registered and leave the process without it.
QString weakQuestion()
{
    return text("Would you like to proceed with the password you provided?");
}
QString succeeded()
{
    return text("Your Nivello password has been successfully changed!");
}
QString failed()
{
    return text("An error occurred while changing password.");
}

// Tests plant values under these two keys before a change and read them back afterwards, to see
// whether the change replaced, removed or kept them.
const QString kHintKey = QStringLiteral("PasswordHint");
const QString kBackupKey = QStringLiteral("BackupToKeychain");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Records each alert's message and whether the window was on screen while it showed; answers from a script,
// or as the alert's cancel button when the script is empty.
class ScriptedPresenter final : public NVAlertPresenter
{
public:
    struct Shown
    {
        QString message;
        bool windowVisible;
    };

    std::vector<Shown> shown;
    // Taken from the front, one per alert. Since an empty script means cancel, an alert that a
    // test did not foresee is declined and still shows up in messages().
    std::deque<int> answers;
    // Asked at the moment an alert comes up. A fixture that leaves it unset gets false recorded
    // for its alerts.
    std::function<bool()> windowVisible;
    // Runs inside the alert, after it was recorded and before its answer goes back, so a test can
    // change the window's state while the controller waits for the answer.
    std::function<void()> whileShowing;

    QStringList messages() const
    {
        QStringList list;
        for (const Shown &alert : shown)
            list << alert.message;
        return list;
    }

    NVAlertResponse runAlert(const NVAlert &alert) override
    {
        // Recorded before whileShowing runs: a hook that closes the window must not alter what is
        // noted about the window at the alert's start.
        shown.push_back({ alert.messageText, windowVisible && windowVisible() });
        if (whileShowing)
            whileShowing();
        if (answers.empty())
            return { alert.cancelAnswerCode(), false };
        const int code = answers.front();
        answers.pop_front();
        return { code, false };
    }

    std::optional<QString> chooseFolder(const QString &) override { return std::nullopt; }
};

// Keeps each log line's flag and text for a later search. The mutex guards the list because a line
// may be logged on one thread while the test reads on another.
class RecordingLogger final : public DDAbstractLogger
{
public:
    void logMessage(const DDLogMessage &message) override
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back({ message.logFlag(), message.logMsg() });
    }

    // Answers a copy made under the lock, so the caller can search it while further lines are
    // logged.
    std::vector<std::pair<int, QString>> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, QString>> m_lines;
};

// The order is old password, new password, verification, hint. Tests compare the whole list,
// either with four empty texts or with a copy taken before the click.
QStringList fieldTexts(NVPasswordChangeController &controller)
{
    return { controller.oldPasswordTextField()->text(), controller.passwordTextField()->text(),
        controller.verifyPasswordTextField()->text(), controller.hintTextField()->text() };
}

// The three wrong notes that are showing, by the order of the checks.
QStringList visibleWrongNotes(NVPasswordChangeController &controller)
{
    QStringList names;
    // isHidden() tells whether the label itself was hidden, whatever the state of its window;
    // isVisible() would also be false for a shown note in a closed window.
    if (!controller.oldPasswordWrongLabel()->isHidden())
        names << QStringLiteral("old");
    if (!controller.passwordWrongLabel()->isHidden())
        names << QStringLiteral("new");
    if (!controller.verifyPasswordWrongLabel()->isHidden())
        names << QStringLiteral("verify");
    return names;
}

// Puts up all three notes at once, a state that the refusals tested below do not produce, since
// each of them shows a single note.
void showAllWrongNotes(NVPasswordChangeController &controller)
{
    controller.oldPasswordWrongLabel()->show();
    controller.passwordWrongLabel()->show();
    controller.verifyPasswordWrongLabel()->show();
}

// A key pressed and released over `widget`, as the keyboard delivers it (unhandled keys go on to the parents).
void pressKey(QWidget *widget, int key, const QString &text = QString())
{
    // sendEvent() delivers the event before it returns, so the effects of a key can be checked
    // right after the call. Keys such as Escape and Backspace carry no text.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Types ASCII text key by key (the key codes of ASCII characters are their upper-case code points).
void typeInto(QLineEdit *field, const QString &typed)
{
    for (const QChar ch : typed)
        pressKey(field, ch.toUpper().unicode(), QString(ch));
}

// Adds to what the fields already hold, so callers empty them first with showWindow(). The hint
// comes last and is left untouched when it is empty.
void fillIn(NVPasswordChangeController &controller, const QString &oldPassword, const QString &password,
    const QString &verification, const QString &hint = QString())
{
    typeInto(controller.oldPasswordTextField(), oldPassword);
    typeInto(controller.passwordTextField(), password);
    typeInto(controller.verifyPasswordTextField(), verification);
    typeInto(controller.hintTextField(), hint);
}

void clickChange(NVPasswordChangeController &controller)
{
    // click() runs the button's handler before it returns, and the scripted presenter answers at
    // once, so tests look at the outcome on the next line. On a disabled button it does nothing.
    controller.changeButton()->click();
}

class NVPasswordChangeControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scripted presenter and the in-memory store are installed before the lock manager is
        // first used, so the set-up below cannot bring up a real dialog or write to the user's
        // keychain.
        NVAlertManager::setPresenter(presenter);
        NVKeysMaster::setSecretStore(store);
        // The hook reads the window when an alert asks, not now; that is how a test learns whether
        // the window was closed before the alert came.
        presenter->windowVisible = [this] { return controller.window()->isVisible(); };
        ASSERT_TRUE(QDir().mkpath(QFileInfo(vaultPath()).path()));
        // The vault has to exist under kOldPassword before it can be unlocked. A failure in any of
        // these assertions ends the set-up and gtest then skips the test body.
        ASSERT_TRUE(lockManager().setupPassword(kOldPassword, QUrl::fromLocalFile(vaultPath())));
        ASSERT_TRUE(lockManager().unlockWithPassword(kOldPassword));
    }
    // The presenter's hooks refer to this fixture, so the alert manager must let go of it before
    // the fixture's members are destroyed.
    void TearDown() override { NVAlertManager::setPresenter(nullptr); }

    static NVPasswordLockManager &lockManager() { return NVPasswordLockManager::sharedInstance(); }
    static QString vaultPath() { return testsupport::testHome() + QStringLiteral("/Vaults/Primary.qvault"); }

    // Whether the bundle opens with `password`, looked at by a vault object of its own as a new process would.
    static bool vaultOpensWith(const QString &password)
    {
        const auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(vaultPath()));
        // A bundle for which no vault object can be had counts as not opening, so a damaged bundle
        // fails the tests that expect success.
        const bool opened = vault && vault->openWithPassword(password);
        // Unloaded whether or not the password fitted, so that one look at the bundle leaves
        // nothing open for the next.
        if (vault)
            vault->unload();
        return opened;
    }

    // The password is in force everywhere: the lock manager takes it, the bundle opens with it and no longer
    // with `replaced`.
    static void expectPasswordInForce(const QString &password, const QString &replaced)
    {
        // The two passwords must differ. Tests of refused or failed changes pass the old password
        // first and the new one second, which proves that the new one took effect nowhere.
        EXPECT_TRUE(lockManager().isPasswordCorrect(password));
        EXPECT_FALSE(lockManager().isPasswordCorrect(replaced));
        EXPECT_TRUE(vaultOpensWith(password));
        EXPECT_FALSE(vaultOpensWith(replaced));
    }

    // Reads the store directly and not through the controller. Nothing stored gives an empty
    // optional; otherwise the bytes are the password in UTF-8.
    std::optional<QByteArray> keychainCopy() const
    {
        return store->secret({ QString::fromUtf8(NVKeyChainServiceName), QString::fromUtf8(NVKeyChainAccountName) });
    }

    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::shared_ptr<platform::SecretStoreFake> store = std::make_shared<platform::SecretStoreFake>();
    // Declared last and therefore destroyed first, while the presenter and the store still exist.
    NVPasswordChangeController controller;
};

TEST_F(NVPasswordChangeControllerTest, ShowingTheWindowEmptiesItsFieldsAndHidesItsNotes)
{
    controller.showWindow();
    EXPECT_EQ(controller.window()->objectName(), NVPasswordChangeController::windowNibName());
    // The wrong old password leaves the window with something to clear in every respect: four
    // filled fields, one note and a rating. The two assertions after the click make sure of that,
    // or the later checks would prove nothing.
    fillIn(controller, QStringLiteral("not it"), kStrongPassword, kStrongPassword, QStringLiteral("hint"));
    clickChange(controller);
    ASSERT_EQ(visibleWrongNotes(controller), QStringList { QStringLiteral("old") });
    ASSERT_FALSE(controller.strengthTextField()->isHidden());

    // Shown again while on screen, as the application delegate does with a visible window.
    controller.showWindow();
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_EQ(fieldTexts(controller), QStringList({ "", "", "", "" }));
    EXPECT_TRUE(visibleWrongNotes(controller).isEmpty());
    EXPECT_TRUE(controller.strengthTextField()->isHidden());
}

TEST_F(NVPasswordChangeControllerTest, TheNewPasswordIsRatedWhileItIsTyped)
{
    struct Case
    {
        QString typed;
        unsigned strength;
        const char *title;
        QColor color;
    };
    // Each row adds one kind of character to the row before: lower case alone gives 0, a capital
    // makes it 1, a digit makes it 2. Length stays at four or five, so it is the mix that moves
    // the rating.
    const Case cases[] = {
        { QStringLiteral("abcd"), 0, "Weak", QColor::fromRgbF(0.8f, 0.0f, 0.01f) },
        { QStringLiteral("abcD"), 1, "Moderate", QColor::fromRgbF(0.96f, 0.65f, 0.14f) },
        { QStringLiteral("abcD1"), 2, "Strong", QColor::fromRgbF(0.45f, 0.65f, 0.0f) },
    };
    controller.showWindow();
    QLabel *strength = controller.strengthTextField();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Emptying the field hides the previous row's title, so a title seen after the typing
        // belongs to this row. On the way to "abcD1" the field passes through "abcD", and just the
        // final rating is checked.
        controller.passwordTextField()->clear();
        ASSERT_TRUE(strength->isHidden());
        typeInto(controller.passwordTextField(), c.typed);
        EXPECT_EQ(controller.passwordStrength(), c.strength);
        EXPECT_FALSE(strength->isHidden());
        EXPECT_EQ(strength->text(), text(c.title));
        EXPECT_EQ(strength->palette().color(strength->foregroundRole()), c.color);
    }

    // Erased at one stroke: the title goes, the last rating stays.
    controller.passwordTextField()->selectAll();
    // With everything selected, one Backspace empties the field in a single edit, without passing
    // through shorter passwords that would be rated on the way.
    pressKey(controller.passwordTextField(), Qt::Key_Backspace);
    EXPECT_TRUE(controller.passwordTextField()->text().isEmpty());
    EXPECT_TRUE(strength->isHidden());
    // Still the 2 that "abcD1" earned, so the number alone does not tell whether a password is
    // typed.
    EXPECT_EQ(controller.passwordStrength(), 2u);

    // The other fields are not rated.
    typeInto(controller.verifyPasswordTextField(), QStringLiteral("abcD1"));
    // "abcd" would rate 0, so the 2 below would change if the old password were rated too. The
    // verification typed before it would rate 2 again, and there the hidden title is what tells.
    typeInto(controller.oldPasswordTextField(), QStringLiteral("abcd"));
    EXPECT_TRUE(strength->isHidden());
    EXPECT_EQ(controller.passwordStrength(), 2u);
}

TEST_F(NVPasswordChangeControllerTest, TypingInAnyFieldHidesEveryWrongNote)
{
    controller.showWindow();
    for (QLineEdit *field : { controller.oldPasswordTextField(), controller.passwordTextField(),
             controller.verifyPasswordTextField(), controller.hintTextField() }) {
        SCOPED_TRACE(field->objectName().toStdString());
        // Raised afresh for each field, because the previous round's key hid them. One typed
        // character must be enough to hide all three, whichever field receives it.
        showAllWrongNotes(controller);
        typeInto(field, QStringLiteral("x"));
        EXPECT_TRUE(visibleWrongNotes(controller).isEmpty());
    }
}

TEST_F(NVPasswordChangeControllerTest, RefusedEntriesShowTheirNoteAndFocusTheirFieldInTheOrderOfTheChecks)
{
    struct Case
    {
        const char *name;
        QString oldPassword;
        QString password;
        QString verification;
        const char *note;
    };
    // The checks run in this order: old password, empty new password, verification, weak-password
    // question. Rows with two faults prove it: "nope" with an empty new password gets the "old"
    // note, and a weak password with a differing verification gets "verify" without any question.
    const Case cases[] = {
        { "empty old password", QString(), kStrongPassword, kStrongPassword, "old" },
        { "wrong old password", QStringLiteral("Old-Pass 2"), kStrongPassword, kStrongPassword, "old" },
        { "wrong old password before an empty new one", QStringLiteral("nope"), QString(), QString(), "old" },
        { "empty new password", kOldPassword, QString(), QString(), "new" },
        { "empty new password before a mismatch", kOldPassword, QString(), kStrongPassword, "new" },
        { "verification differs", kOldPassword, kStrongPassword, kStrongPassword + QLatin1Char('!'), "verify" },
        { "verification differs in case only", kOldPassword, kStrongPassword, kStrongPassword.toLower(), "verify" },
        { "mismatch before the weak question", kOldPassword, kWeakPassword, kWeakPassword + QLatin1Char('x'),
            "verify" },
    };
    controller.showWindow();
    const std::map<QString, QLineEdit *> fieldOfNote { { QStringLiteral("old"), controller.oldPasswordTextField() },
        { QStringLiteral("new"), controller.passwordTextField() },
        { QStringLiteral("verify"), controller.verifyPasswordTextField() } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the fields and hides the last row's note. Without it the typing below would be
        // appended to the previous row's entries.
        controller.showWindow();
        controller.hintTextField()->setFocus(); // away from every field a check may focus
        fillIn(controller, c.oldPassword, c.password, c.verification, QStringLiteral("hint"));
        // Taken before the click, to show that a refusal leaves the entries in place for the user
        // to correct.
        const QStringList entries = fieldTexts(controller);

        clickChange(controller);

        const QString note = QString::fromLatin1(c.note);
        EXPECT_EQ(visibleWrongNotes(controller), QStringList { note });
        // Asks the window for its own focus widget, which is set even when the desktop has not
        // made the window active.
        EXPECT_EQ(controller.window()->focusWidget(), fieldOfNote.at(note));
        EXPECT_TRUE(controller.window()->isVisible());
        EXPECT_EQ(fieldTexts(controller), entries);
        EXPECT_TRUE(presenter->shown.empty());
    }
    // Checked once after all rows, as every one of them must leave the vault under its first
    // password.
    EXPECT_TRUE(lockManager().isPasswordCorrect(kOldPassword));
    EXPECT_TRUE(vaultOpensWith(kOldPassword));
}

// The rows share one vault, so each change alters what the next row must type as the old password.
// Answer 1 accepts the weak password and 0 declines it; a moderate one must go through with no
// question at all.
TEST_F(NVPasswordChangeControllerTest, OnlyAWeakPasswordIsQuestionedAndDecliningKeepsTheWindowAsItWas)
{
    struct Case
    {
        const char *name;
        QString password;
        std::optional<int> answer; // none: no question expected
        bool changed;
    };
    // Declined first: the later cases start from the old password.
    const Case cases[] = {
        { "weak, declined", kWeakPassword, 0, false },
        { "weak, accepted", kWeakPassword, 1, true },
        { "moderate", QStringLiteral("abcdEFGH"), std::nullopt, true },
    };
    // Follows the password in force. After the accepted weak row it is "abcdefgh", which the
    // moderate row then types as its old password.
    QString current = kOldPassword;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presenter->shown.clear();
        // Queued just where a question is expected. The success alert that follows finds the
        // script empty and gets the cancel code, which makes no difference to it.
        if (c.answer)
            presenter->answers.push_back(*c.answer);
        controller.showWindow();
        fillIn(controller, current, c.password, c.password, QStringLiteral("hint"));
        const QStringList entries = fieldTexts(controller);

        clickChange(controller);

        // The order matters: the question comes before the change, the success message after it.
        // An unexpected question would lengthen the recorded list and fail the comparison.
        QStringList expected;
        if (c.answer)
            expected << weakQuestion();
        if (c.changed)
            expected << succeeded();
        EXPECT_EQ(presenter->messages(), expected);
        if (c.changed) {
            expectPasswordInForce(c.password, current);
            current = c.password;
        } else {
            EXPECT_TRUE(controller.window()->isVisible());
            EXPECT_EQ(fieldTexts(controller), entries);
            EXPECT_TRUE(visibleWrongNotes(controller).isEmpty());
            // The arguments are turned round: the declined password must open nothing, while the
            // current one still works.
            expectPasswordInForce(current, c.password);
        }
    }
}

// Guards against trusting the rating made while typing. In the first row a strong password is
// rated 2 and then replaced by a weak one; the click must rate it again, find 0 and ask. In the
// second row 0 becomes 2 and no question may come.
TEST_F(NVPasswordChangeControllerTest, TheWeakQuestionRatesTheNewPasswordAsItStandsAtTheChange)
{
    struct Case
    {
        const char *name;
        QString typed;
        QString replacedWithoutNotice;
        bool questioned;
    };
    // The question is declined, so only the last case changes the password.
    const Case cases[] = {
        { "typed strong, weak without notice", kStrongPassword, kWeakPassword, true },
        { "typed weak, strong without notice", kWeakPassword, kStrongPassword, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presenter->shown.clear();
        controller.showWindow();
        typeInto(controller.oldPasswordTextField(), kOldPassword);
        typeInto(controller.passwordTextField(), c.typed);
        {
            // Keeps setText() from announcing the new text, so the rating on hand still belongs to
            // the typed one. The inner scope ends the blocking before the rest of the form is
            // filled in.
            const QSignalBlocker noNotice(controller.passwordTextField());
            controller.passwordTextField()->setText(c.replacedWithoutNotice);
        }
        typeInto(controller.verifyPasswordTextField(), c.replacedWithoutNotice);

        clickChange(controller);

        EXPECT_EQ(presenter->messages().contains(weakQuestion()), c.questioned);
        // The script is empty, so the question in the first row is declined and the old password
        // stays valid for the second row.
        EXPECT_EQ(controller.passwordStrength(), c.questioned ? 0u : 2u);
    }
    expectPasswordInForce(kStrongPassword, kOldPassword);
}

TEST_F(NVPasswordChangeControllerTest, ASuccessfulChangeStoresTheHintAndRefreshesAKeptKeychainCopy)
{
    struct Case
    {
        const char *name;
        QString password;
        QString hint;
        bool backup;
    };
    const Case cases[] = {
        { "hint typed, keychain copy kept", QStringLiteral("First-New 1"), QStringLiteral("At the bakery"), true },
        { "hint left empty, no keychain copy", QStringLiteral("Second-New 2"), QString(), false },
    };
    QString current = kOldPassword;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        presenter->shown.clear();
        // An earlier hint is planted in both rows: the first must replace it, and the second, with
        // the hint field left empty, must remove it.
        defaults().setObject(QStringLiteral("earlier hint"), kHintKey);
        defaults().setBool(c.backup, kBackupKey);
        // Stored even where the backup choice is off, so the second row can show that the change
        // leaves the keychain alone when no copy is to be kept.
        ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(current));

        controller.showWindow();
        fillIn(controller, current, c.password, c.password, c.hint);
        clickChange(controller);

        ASSERT_EQ(presenter->messages(), QStringList { succeeded() });
        // The window must already be closed when the success message comes up, not merely by the
        // end of the click.
        EXPECT_FALSE(presenter->shown.front().windowVisible);
        EXPECT_FALSE(controller.window()->isVisible());
        EXPECT_FALSE(controller.processing());
        expectPasswordInForce(c.password, current);
        if (c.hint.isEmpty())
            EXPECT_FALSE(defaults().objectForKey(kHintKey).isValid());
        else
            EXPECT_EQ(defaults().stringForKey(kHintKey), c.hint);
        // In the first row the copy moves from "Old-Pass 1" to "First-New 1". In the second it
        // stays at "First-New 1", although the vault now opens with "Second-New 2".
        EXPECT_EQ(keychainCopy(), std::optional<QByteArray>((c.backup ? c.password : current).toUtf8()));
        // A refreshed copy replaces the stored item and does not add a second one.
        EXPECT_EQ(store->itemCount(), 1);
        current = c.password;
    }
}

// A kept copy that cannot be refreshed would hold the old password: it goes, the choice is stored NO, and the
// user is told before the change's own success.
TEST_F(NVPasswordChangeControllerTest, AKeychainCopyThatCannotBeRefreshedIsDroppedAndTheUserIsTold)
{
    defaults().setBool(true, kBackupKey);
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(kOldPassword));
    // Set after the first copy was stored; the other way round there would be no outdated copy to
    // drop.
    store->failStore(platform::SecretStore::AuthorizationFailed);
    const QString password = QStringLiteral("Third-New 3");

    controller.showWindow();
    fillIn(controller, kOldPassword, password, password, QString());
    clickChange(controller);

    // An assertion and not an expectation, because the next two lines index into the list.
    ASSERT_EQ(presenter->messages().size(), 2);
    EXPECT_EQ(presenter->messages().at(0), text("Your Nivello password could not be kept in your keyring."));
    EXPECT_EQ(presenter->messages().at(1), succeeded());
    expectPasswordInForce(password, kOldPassword);
    // Asks for a stored value first, so that the false on the next line is a recorded choice and
    // not the mere lack of one.
    EXPECT_TRUE(defaults().objectForKey(kBackupKey).isValid());
    EXPECT_FALSE(defaults().boolForKey(kBackupKey));
    // The old copy is gone as well: left in place, it would hold a password that no longer opens
    // the vault.
    EXPECT_EQ(store->itemCount(), 0);
}

TEST_F(NVPasswordChangeControllerTest, AFailedChangeIsReportedAfterClosingAndLeavesHintAndKeychainAlone)
{
    defaults().setObject(QStringLiteral("earlier hint"), kHintKey);
    defaults().setBool(true, kBackupKey);
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(kOldPassword));
    const auto logger = std::make_shared<RecordingLogger>();
    DDLog::addLogger(logger);
    // The primary vault's key file cannot be replaced (a folder in its place), whoever runs the test.
    const QString keyFile = vaultPath() + QStringLiteral("/one");
    ASSERT_TRUE(QDir().rename(keyFile, keyFile + QStringLiteral(".saved")));
    // The folder inside makes the obstacle non-empty, so neither a rename over it nor a plain
    // folder removal can clear the way for a new key file.
    ASSERT_TRUE(QDir().mkpath(keyFile + QStringLiteral("/blocker")));

    controller.showWindow();
    fillIn(controller, kOldPassword, kStrongPassword, kStrongPassword, QStringLiteral("new hint"));
    clickChange(controller);

    // The key file is put back before the outcome is checked, since the last check opens the vault
    // with the old password and needs it. The folder has to go first to free the name.
    ASSERT_TRUE(QDir(keyFile).removeRecursively());
    ASSERT_TRUE(QDir().rename(keyFile + QStringLiteral(".saved"), keyFile));
    ASSERT_EQ(presenter->messages(), QStringList { failed() });
    EXPECT_FALSE(presenter->shown.front().windowVisible);
    EXPECT_FALSE(controller.processing());
    EXPECT_EQ(fieldTexts(controller), QStringList({ "", "", "", "" }));
    // Flushed before reading, so the error line has reached the logger by the time the list is
    // copied.
    DDLog::flushLog();
    const auto lines = logger->lines();
    // The flag is cast to int so that the pair has the element type of the recorded list.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                  std::pair(int(DDLogFlagError), QStringLiteral("Failed to change password"))),
        lines.end());
    // "new hint" was typed and the keychain copy is switched on, so both values would differ here
    // if they were updated before the change had succeeded.
    EXPECT_EQ(defaults().stringForKey(kHintKey), QStringLiteral("earlier hint"));
    EXPECT_EQ(keychainCopy(), std::optional<QByteArray>(kOldPassword.toUtf8()));
    expectPasswordInForce(kOldPassword, kStrongPassword);
}

TEST_F(NVPasswordChangeControllerTest, ClosingTheWindowLeavesNoTypedPasswordInItsFields)
{
    struct Case
    {
        const char *name;
        std::function<void()> close;
    };
    // The ways out take different paths: a button's click, a key that starts at a field and climbs
    // to the window, and a close event. Each must empty the fields, or a typed password would stay
    // in memory with the hidden window.
    const Case cases[] = {
        { "Cancel", [this] { controller.cancelButton()->click(); } },
        { "Escape", [this] { pressKey(controller.verifyPasswordTextField(), Qt::Key_Escape); } },
        { "closed by the desktop", [this] { controller.window()->close(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller.showWindow();
        fillIn(controller, kOldPassword, kStrongPassword, kStrongPassword, QStringLiteral("hint"));
        c.close();
        EXPECT_FALSE(controller.window()->isVisible());
        EXPECT_EQ(fieldTexts(controller), QStringList({ "", "", "", "" }));
    }
    // Closing is no attempt at a change: no alert comes, and the lock manager still takes the old
    // password.
    EXPECT_TRUE(presenter->shown.empty());
    EXPECT_TRUE(lockManager().isPasswordCorrect(kOldPassword));
}

TEST_F(NVPasswordChangeControllerTest, AWindowClosedDuringTheWeakQuestionChangesNothing)
{
    presenter->answers.push_back(1); // "Proceed Anyway"
    // The hook runs within the alert, so the controller receives the accepting answer for a window
    // that is already closed. It must then stop: the question stays the sole message, with neither
    // success nor failure after it.
    presenter->whileShowing = [this] { controller.window()->close(); }; // a lock while the question is up
    controller.showWindow();
    fillIn(controller, kOldPassword, kWeakPassword, kWeakPassword);
    clickChange(controller);

    EXPECT_EQ(presenter->messages(), QStringList { weakQuestion() });
    expectPasswordInForce(kOldPassword, kWeakPassword);
}

TEST_F(NVPasswordChangeControllerTest, NoLabelReadsItsTextAsMarkup)
{
    const QList<QLabel *> labels = controller.window()->findChildren<QLabel *>();
    // The three notes and the strength title make at least four. The bound keeps the loop below
    // from passing on an empty list.
    ASSERT_GE(labels.size(), 4);
    for (const QLabel *label : labels) {
        SCOPED_TRACE(label->objectName().toStdString());
        // A QLabel starts out as Qt::AutoText, which shows text that looks like HTML as markup, so
        // each label needs the plain format set on it.
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    }
}

// The lock manager with scripted vault-manager calls, to see what the window asks of it.
class NVPasswordChangeControllerCallsTest : public ::testing::Test
{
protected:
    NVPasswordChangeControllerCallsTest()
    {
        // Starts from the standard calls and replaces two of them. No vault is made in this
        // fixture: validation compares with kOldPassword, and the change merely reports success.
        NVPasswordLockManager::Dependencies dependencies = NVPasswordLockManager::Dependencies::standard();
        dependencies.validateDefaultPassword = [this](const QString &password) {
            calls << QStringLiteral("validate ") + password;
            return password == kOldPassword;
        };
        dependencies.changePassphraseTo = [this](const QString &password) {
            calls << QStringLiteral("change ") + password;
            // Read in the middle of the change: processing, then whether the Change and the Cancel
            // button are enabled. The controller is created after this function is, which works
            // because nothing calls it before a click.
            duringChange = { controller->processing(), controller->changeButton()->isEnabled(),
                controller->cancelButton()->isEnabled() };
            return true;
        };
        lockManager = std::make_unique<NVPasswordLockManager>(dependencies);
        // The controller is handed the lock manager by reference, so the lock manager must be
        // built first and outlive it; the order of the members sees to the second part.
        controller = std::make_unique<NVPasswordChangeController>(*lockManager);
    }
    void SetUp() override { NVAlertManager::setPresenter(presenter); }
    void TearDown() override { NVAlertManager::setPresenter(nullptr); }

    QStringList calls;
    std::vector<bool> duringChange;
    std::shared_ptr<ScriptedPresenter> presenter = std::make_shared<ScriptedPresenter>();
    std::unique_ptr<NVPasswordLockManager> lockManager;
    std::unique_ptr<NVPasswordChangeController> controller;
};

TEST_F(NVPasswordChangeControllerCallsTest, AnEmptyOldPasswordIsRefusedWithoutAskingTheLockManager)
{
    controller->showWindow();
    fillIn(*controller, QString(), kStrongPassword, kStrongPassword);
    clickChange(*controller);
    EXPECT_EQ(visibleWrongNotes(*controller), QStringList { QStringLiteral("old") });
    EXPECT_TRUE(calls.isEmpty());

    // The refusal kept the other entries, so the old password is all that is missing. This second
    // try shows that the recorder does note a call when there is one, and that a wrong password
    // stops before the change.
    typeInto(controller->oldPasswordTextField(), QStringLiteral("guess"));
    clickChange(*controller);
    EXPECT_EQ(calls, QStringList { QStringLiteral("validate guess") });
}

TEST_F(NVPasswordChangeControllerCallsTest, TheChangeRunsWhileProcessingWithTheButtonsOff)
{
    controller->showWindow();
    fillIn(*controller, kOldPassword, kStrongPassword, kStrongPassword);
    clickChange(*controller);

    // One validation and one change, in that order, with the new password passed on exactly as
    // typed.
    EXPECT_EQ(calls,
        QStringList({ QStringLiteral("validate ") + kOldPassword, QStringLiteral("change ") + kStrongPassword }));
    // While the change runs both buttons are off, so neither a second change nor a cancel can be
    // started by a click.
    EXPECT_EQ(duringChange, std::vector<bool>({ true, false, false }));
    EXPECT_FALSE(controller->processing());
    EXPECT_TRUE(controller->changeButton()->isEnabled());
    EXPECT_EQ(presenter->messages(), QStringList { succeeded() });
}

} // namespace
