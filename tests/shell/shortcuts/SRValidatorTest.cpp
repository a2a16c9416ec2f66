/*
 * Feeds key combinations to SRValidator and checks which are refused and what the refusal tells
 * the user. The validator asks the owner delegate, then the system-wide hot keys, then the
 * application's actions, and the first one that holds the combination decides the wording. The hot
 * keys and the source of actions are static settings of SRValidator, so the fixture installs its
 * fakes before each test and clears them afterwards, while the owner is passed to each validator
 * that needs one.
 */
#include "SRRecorderTestSupport.h"

#include "platform/core/Error.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/shortcuts/SRValidator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QWidget>

using namespace platform;

namespace {

constexpr qint64 kH = 4, kL = 37, kQ = 12, kT = 17, kNoName = 52;
// The tests pass Carbon flags, but the owner and the fake hot keys store Cocoa flags, so a match
// in either also proves that the validator converts them.
constexpr quint64 kCmd = CarbonModifier::Command, kCtl = CarbonModifier::Control, kAlt = CarbonModifier::Option,
                  kShift = CarbonModifier::Shift, kFn = CarbonModifier::Function;

class Owner final : public SRValidatorDelegate
{
public:
    QSet<QPair<qint64, quint64>> refused; // cocoa flags
    QString reason;
    bool shortcutValidatorIsKeyCodeAndFlagsTaken(const SRValidator &, qint64 code, quint64 flags, QString *why) override
    {
        // The reason is written without a null check, so the validator has to pass a string even
        // when its own caller gave no error, as the second call for each case does.
        if (!refused.contains({ code, flags }))
            return false;
        *why = reason;
        return true;
    }
};

// The table test only tells Free from the rest; which step refused is shown by the suggestion
// text.
enum class By { Free, Owner, System, Menu, Unnamed };

struct Case
{
    const char *name;
    qint64 code;
    quint64 carbonFlags;
    By expected;
    // Null where no text is checked: the free cases, and the key without a name, which still needs
    // a description.
    const char *suggestionPart; // part of the recovery suggestion
};

const Case kCases[] = {
    { "the owner refuses", kH, kCmd | kShift, By::Owner, "because it's already used." },
    { "another program holds it", kT, kCtl | kAlt, By::System, "system-wide shortcut" },
    { "the system compares only the four modifiers", kT, kCtl | kAlt | kFn, By::System, "system-wide shortcut" },
    { "a menu item uses it", kQ, kCmd, By::Menu, "the menu item \"Quit\"" },
    { "a menu item two submenus deep uses it", kL, kCmd, By::Menu, "the menu item \"Lock Now\"" },
    { "the Function bit takes no part in the menu", kQ, kCmd | kFn, By::Menu, "the menu item \"Quit\"" },
    { "the same letter with other modifiers is free", kQ, kCmd | kShift, By::Free, nullptr },
    { "a letter with no command is free", kH, kCmd | kCtl, By::Free, nullptr },
    { "a key without a name cannot be used", kNoName, kCmd, By::Unnamed, nullptr },
};

class Validator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        auto *quit = new QAction(QStringLiteral("&Quit"), &window);
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        auto *outer = new QMenu(QStringLiteral("Vault"), &window);
        auto *inner = outer->addMenu(QStringLiteral("Security"));
        inner->addAction(QStringLiteral("Lock Now"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        // Only the top-level entries are listed. "Lock Now" sits in Vault > Security, so it is
        // found only if the validator descends through both menus.
        actions = { quit, outer->menuAction() };
        SRValidator::setApplicationActions([this] { return actions; });
        SRValidator::setSystemHotKeys(&hotKeys);
        hotKeys.taken.insert({ kT, CocoaModifier::Control | CocoaModifier::Option });
        owner.refused.insert({ kH, CocoaModifier::Command | CocoaModifier::Shift });
    }
    void TearDown() override
    {
        // The function captures this fixture and the hot keys are its member, so both must be
        // unset before the fixture is destroyed.
        SRValidator::setApplicationActions(nullptr);
        SRValidator::setSystemHotKeys(nullptr);
    }

    QWidget window;
    QList<QAction *> actions;
    srtest::FakeHotKeys hotKeys;
    Owner owner;
};

TEST_F(Validator, CombinationsAreTakenByOwnerSystemOrMenuElseFree)
{
    SRValidator validator(&owner);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A new error for each case, so that a null one after a free answer says nothing was
        // written by this call.
        Error error;
        const bool taken = validator.isKeyCodeAndFlagsTaken(c.code, c.carbonFlags, &error);
        EXPECT_EQ(taken, c.expected != By::Free);
        // Without an error to write the answers are the same.
        EXPECT_EQ(validator.isKeyCodeAndFlagsTaken(c.code, c.carbonFlags, nullptr), taken);
        if (!taken) {
            EXPECT_TRUE(error.isNull());
            continue;
        }
        // Every refusal can be shown: it has a description, and says why where it knows.
        EXPECT_FALSE(error.description().isEmpty());
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("The key combination ")));
        const QString suggestion = error.userInfo.value(QStringLiteral("NSLocalizedRecoverySuggestion")).toString();
        if (c.suggestionPart) {
            EXPECT_TRUE(suggestion.contains(QString::fromUtf8(c.suggestionPart))) << suggestion.toStdString();
        }
        EXPECT_EQ(error.userInfo.value(QStringLiteral("NSLocalizedRecoveryOptions")).toStringList(),
            QStringList { QStringLiteral("OK") });
    }
}

TEST_F(Validator, SystemSuggestionSpeaksOfTheDesktopNotAnotherSystem)
{
    SRValidator validator;
    Error error;
    ASSERT_TRUE(validator.isKeyCodeAndFlagsTaken(kT, kCtl | kAlt, &error));
    const QString suggestion = error.userInfo.value(QStringLiteral("NSLocalizedRecoverySuggestion")).toString();
    // Control is shown as Super and Command as Ctrl, so Control+Option+T reads "Super+Alt+T".
    EXPECT_TRUE(suggestion.contains(QStringLiteral("\"Super+Alt+T\""))) << suggestion.toStdString();
    EXPECT_TRUE(suggestion.contains(QStringLiteral("desktop's keyboard settings"))) << suggestion.toStdString();
    EXPECT_FALSE(suggestion.contains(QStringLiteral("System Preferences")));
}

TEST_F(Validator, WithoutAListOfSystemShortcutsTheStepIsSkippedNotEverythingTaken)
{
    // The combination with T stays in the fake's taken set, but the fake now answers with no
    // value, which must not count as taken.
    hotKeys.hasList = false;
    SRValidator validator;
    Error error;
    // What only another program held is free now; the menu still counts.
    EXPECT_FALSE(validator.isKeyCodeAndFlagsTaken(kT, kCtl | kAlt, &error));
    EXPECT_FALSE(validator.isKeyCodeAndFlagsTaken(kH, kCmd | kCtl, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(validator.isKeyCodeAndFlagsTaken(kQ, kCmd, &error));
    // One probe for each call so far, the one for Quit included: the system is asked before the
    // menu.
    EXPECT_EQ(hotKeys.probes, 3);
    // No back-end at all: the same.
    SRValidator::setSystemHotKeys(nullptr);
    EXPECT_FALSE(validator.isKeyCodeAndFlagsTaken(kT, kCtl | kAlt, nullptr));
}

TEST_F(Validator, OwnerReasonIsQuotedWhenGiven)
{
    owner.reason = QStringLiteral("the other recorder has it");
    SRValidator validator(&owner);
    Error error;
    ASSERT_TRUE(validator.isKeyCodeAndFlagsTaken(kH, kCmd | kShift, &error));
    // The owner's reason takes the place of "it's already used", the wording the table expects
    // when the reason is empty.
    EXPECT_EQ(error.userInfo.value(QStringLiteral("NSLocalizedRecoverySuggestion")).toString(),
        QStringLiteral("The key combination \"Shift+Ctrl+H\" can't be used because the other recorder has it."));
}

TEST_F(Validator, WindowShortcutsCountByDefault)
{
    // Null brings back the default source, which finds actions added to the application's widgets,
    // even one never shown like this.
    SRValidator::setApplicationActions(nullptr);
    QWidget depot;
    auto *lock = new QAction(QStringLiteral("Lock"), &depot);
    lock->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    depot.addAction(lock);
    SRValidator validator;
    EXPECT_TRUE(validator.isKeyCodeAndFlagsTaken(kL, kCmd | kShift, nullptr));
    EXPECT_FALSE(validator.isKeyCodeAndFlagsTaken(kL, kCmd | kAlt, nullptr));
}

} // namespace
