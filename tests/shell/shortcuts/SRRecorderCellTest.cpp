/*
 * Drives SRRecorderCell as a view would, with key events, clicks, animation ticks and loss of
 * focus, and checks its recording state, its combination and what it tells others. Most tests take
 * one path: a Space given to performKeyEquivalent starts recording, and the next key event is
 * recorded, cancels, or is turned down while recording goes on. RecordingView collects beeps and
 * alerts; RecordingDelegate collects the changes it hears and can refuse combinations. The
 * keyboard layout and the statics of SRValidator outlive a single cell, so the fixture and a reset
 * hook set them to known values.
 */
#include "SRRecorderTestSupport.h"

#include "TestSupport.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "platform/system/UserDefaults.h"
#include "shell/shortcuts/SRRecorderCell.h"
#include "shell/shortcuts/SRValidator.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QFile>

using namespace platform;
using srtest::FakeHotKeys;
using srtest::RecordingDelegate;
using srtest::RecordingView;

namespace {

// SRValidator keeps these two in statics, and the tests below give it a callback and the address
// of a local FakeHotKeys. The hook sets both back to nullptr, so neither is carried on.
const testsupport::ResetHook validatorStatics([] {
    SRValidator::setSystemHotKeys(nullptr);
    SRValidator::setApplicationActions(nullptr);
});

constexpr quint64 kCmd = CocoaModifier::Command;
constexpr quint64 kCtl = CocoaModifier::Control;
constexpr quint64 kAlt = CocoaModifier::Option;
constexpr quint64 kShift = CocoaModifier::Shift;
constexpr quint64 kFn = CocoaModifier::Function;
constexpr qint64 kA = 0, kH = 4, kL = 37, kSpace = 49, kEsc = 53, kBackspace = 51, kDelete = 117;

// The text fills both character fields and is "x" whatever the code, so a test passes only if the
// cell goes by the key code. An empty text makes a key that types nothing.
SRKeyEvent key(qint64 code, quint64 flags, const QString &text = QStringLiteral("x"))
{
    return { code, flags, text, text };
}

SRKeyEvent space()
{
    return { kSpace, 0, QStringLiteral(" "), QStringLiteral(" ") };
}

class RecorderCell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KeyboardLayout::shared().useLayouts(QStringLiteral("us")));
        // No menu of a window of another test counts.
        SRValidator::setApplicationActions([] { return QList<QAction *>(); });
        cell.setView(&view);
        cell.setDelegate(&delegate);
    }
    // Members are destroyed in reverse order, so the view goes before the cell. Detaching it here
    // keeps the cell from holding a pointer to a destroyed view.
    void TearDown() override { cell.setView(nullptr); }

    SRRecorderCell cell;
    RecordingView view;
    RecordingDelegate delegate;
};

struct Config
{
    bool allowsKeyOnly = false;
    bool escapeKeysRecord = false;
    quint64 allowedFlags = SRRecorderCell::kDefaultAllowedFlags;
    // Required flags are added to a recorded combination even if they are not among allowedFlags;
    // the row with Command held and Shift required expects both.
    quint64 requiredFlags = 0;
};

struct SequenceCase
{
    const char *name;
    Config config;
    std::vector<SRKeyEvent> events; // after a Space that starts recording
    bool recordingAfter;
    // A row that puts kStart here means "unchanged", and the test then expects no call to the
    // delegate.
    _KeyCombo comboAfter; // the cell starts with {Cmd, A}
};

const _KeyCombo kStart { kCmd, kA };

// Modifiers are filtered before they are judged. With Command and Control allowed, Alt with H
// leaves no flags, which counts as a letter alone, so recording goes on. Escape, Backspace and
// Delete cancel only without modifiers; Command with Escape is an ordinary combination. Each row
// needs at least one event, since the test reads the last one.
const SequenceCase kSequences[] = {
    { "a letter alone records nothing and recording goes on", {}, { key(kH, 0) }, true, kStart },
    { "Control and Command with a letter are recorded", {}, { key(kH, kCtl | kCmd) }, false, { kCtl | kCmd, kH } },
    { "Escape alone ends without a change", {}, { key(kEsc, 0) }, false, kStart },
    { "Backspace alone ends without a change", {}, { key(kBackspace, 0) }, false, kStart },
    { "Delete alone ends without a change", {}, { key(kDelete, 0) }, false, kStart },
    { "Command with Escape is recorded", {}, { key(kEsc, kCmd) }, false, { kCmd, kEsc } },
    { "key-only: a letter alone is recorded", { true }, { key(kH, 0) }, false, { 0, kH } },
    { "key-only: a bare Escape still cancels", { true }, { key(kEsc, 0) }, false, kStart },
    { "key-only with escape recording: Escape is recorded", { true, true }, { key(kEsc, 0) }, false, { 0, kEsc } },
    { "a required modifier joins even when neither held nor allowed", { false, false, kCmd, kShift }, { key(kH, kCmd) },
        false, { kCmd | kShift, kH } },
    { "Function alone is a valid modifier", {}, { key(kH, kFn) }, false, { kFn, kH } },
    { "a modifier not allowed is dropped, leaving nothing valid", { false, false, kCmd | kCtl }, { key(kH, kAlt) },
        true, kStart },
    { "held modifiers first, then a try without, then a good one", {}, { key(kL, 0), key(kL, kShift | kCmd) }, false,
        { kShift | kCmd, kL } },
    { "a key that types nothing beeps and ends without a change", {}, { key(kH, kCmd, QString()) }, false, kStart },
};

TEST_F(RecorderCell, KeySequencesGiveStatesAndCombinations)
{
    for (const SequenceCase &c : kSequences) {
        SCOPED_TRACE(c.name);
        SRRecorderCell subject;
        RecordingView subjectView;
        RecordingDelegate subjectDelegate;
        subject.setView(&subjectView);
        subject.setDelegate(&subjectDelegate);
        subject.setAllowsKeyOnly(c.config.allowsKeyOnly, c.config.escapeKeysRecord);
        subject.setAllowedFlags(c.config.allowedFlags);
        subject.setKeyCombo(kStart);
        subject.setRequiredFlags(c.config.requiredFlags);
        // A required modifier changes the stored combination at once: start from that.
        const _KeyCombo start = subject.keyCombo();
        // Setting the starting combination already reached the delegate. Without this the counts
        // below would include the setup.
        subjectDelegate.changes.clear();

        EXPECT_TRUE(subject.performKeyEquivalent(space()));
        ASSERT_TRUE(subject.isRecording());
        for (const SRKeyEvent &event : c.events)
            (void)subject.performKeyEquivalent(event);
        EXPECT_EQ(subject.isRecording(), c.recordingAfter);
        // Rows write "unchanged" as { Cmd, A }, but a required modifier may have altered the
        // stored combination during setup. The comparison therefore uses the value read after
        // setup.
        const _KeyCombo expected = c.comboAfter == kStart ? start : c.comboAfter;
        EXPECT_EQ(subject.keyCombo().flags, expected.flags);
        EXPECT_EQ(subject.keyCombo().code, expected.code);
        // The delegate hears a recorded combination once, and nothing else.
        EXPECT_EQ(subjectDelegate.changes.size(), c.comboAfter == kStart ? 0U : 1U);
        // The expected beep is worked out from the last event: one if it carries no text,
        // otherwise none. A letter that is turned down for lack of a modifier stays silent.
        EXPECT_EQ(subjectView.beeps, c.events.back().charactersIgnoringModifiers.isEmpty() ? 1 : 0);
        // The cell is declared before its view and so outlives it at the end of each round; it has
        // to let go of the view first.
        subject.setView(nullptr);
    }
}

TEST_F(RecorderCell, IdleCellStartsOnlyWithSpaceAndLetsOtherKeysPass)
{
    // False means the cell did not use the key, so an idle recorder does not swallow shortcuts
    // meant for others. The Space below returns true.
    EXPECT_FALSE(cell.performKeyEquivalent(key(kH, kCmd)));
    EXPECT_FALSE(cell.isRecording());
    EXPECT_TRUE(delegate.changes.empty());
    EXPECT_TRUE(cell.performKeyEquivalent(space()));
    EXPECT_TRUE(cell.isRecording());
}

TEST_F(RecorderCell, TakenCombinationShowsAnAlertWithTextAndKeepsRecording)
{
    // The refused set takes the code first and then the flags, the reverse of the order in
    // _KeyCombo.
    delegate.refused.insert({ kH, kCmd | kShift });
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    // A refused combination still counts as handled: the call returns true, although nothing is
    // stored.
    EXPECT_TRUE(cell.performKeyEquivalent(key(kH, kCmd | kShift)));
    EXPECT_TRUE(cell.isRecording());
    EXPECT_TRUE(cell.keyCombo().isEmpty());
    ASSERT_EQ(view.alerts.size(), 1U);
    EXPECT_FALSE(view.alerts[0].messageText.isEmpty());
    EXPECT_TRUE(view.alerts[0].informativeText.endsWith(QStringLiteral("it's already used.")))
        << view.alerts[0].informativeText.toStdString();
    // Another try is taken.
    EXPECT_TRUE(cell.performKeyEquivalent(key(kL, kCmd | kShift)));
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyCombo(), (_KeyCombo { kCmd | kShift, kL }));
}

TEST_F(RecorderCell, SettingTheSameCombinationStillTellsTheDelegate)
{
    cell.setKeyCombo({ kCmd, kH });
    cell.setKeyCombo({ kCmd, kH });
    // The delegate is told of every call to setKeyCombo, not only of real changes, so a listener
    // must cope with hearing the same value twice.
    ASSERT_EQ(delegate.changes.size(), 2U);
    EXPECT_EQ(delegate.changes[1], (_KeyCombo { kCmd, kH }));
}

TEST_F(RecorderCell, AnimatedStyleRecordsOnlyAfterElevenTicks)
{
    cell.setStyle(1);
    cell.setAnimates(true);
    // With style 1 and animation on, Space starts the slide and not yet the recording, so
    // isAnimatingNow is true while isRecording is false.
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    EXPECT_FALSE(cell.isRecording());
    EXPECT_TRUE(cell.isAnimatingNow());
    // Typing during the slide records nothing.
    (void)cell.performKeyEquivalent(key(kH, kCmd));
    // The ticks are called by hand, so the test does not wait for a timer. Ten of them must not be
    // enough; the one after the loop completes the slide.
    for (int tick = 0; tick < 10; ++tick)
        cell._transitionTick();
    EXPECT_FALSE(cell.isRecording()) << "recording began before the eleventh tick";
    cell._transitionTick();
    EXPECT_TRUE(cell.isRecording());
    EXPECT_FALSE(cell.isAnimatingNow());
    EXPECT_TRUE(cell.keyCombo().isEmpty());
    // The way back slides too, and the new combination is already there.
    ASSERT_TRUE(cell.performKeyEquivalent(key(kH, kCmd)));
    // On the way back the cell reports that it is recording until the slide ends, although the
    // combination is already stored. comboJustChanged marks this stretch and is cleared by the
    // eleventh tick.
    EXPECT_TRUE(cell.isRecording());
    EXPECT_TRUE(cell.comboJustChanged());
    EXPECT_EQ(cell.keyCombo(), (_KeyCombo { kCmd, kH }));
    for (int tick = 0; tick < 11; ++tick)
        cell._transitionTick();
    EXPECT_FALSE(cell.isRecording());
    EXPECT_FALSE(cell.comboJustChanged());
}

TEST_F(RecorderCell, StyleZeroAndAnimationOffSwitchAtOnce)
{
    // Sliding needs both style 1 and animation: each pair here misses one of them, and style 7
    // does not slide either. The Escape at the end of a round brings the cell back to idle, so the
    // next Space can start it again.
    for (const auto &[style, animates] : { std::pair { 0, true }, std::pair { 1, false }, std::pair { 7, true } }) {
        cell.setStyle(style);
        cell.setAnimates(animates);
        ASSERT_TRUE(cell.performKeyEquivalent(space()));
        EXPECT_TRUE(cell.isRecording()) << style << animates;
        ASSERT_TRUE(cell.performKeyEquivalent(key(kEsc, 0)));
        EXPECT_FALSE(cell.isRecording());
    }
}

TEST_F(RecorderCell, OurHotKeysAreSuspendedWhileRecordingAndGivenBack)
{
    FakeHotKeys hotKeys;
    SRValidator::setSystemHotKeys(&hotKeys);
    // The count below rises to 1 when recording starts and must return to 0 by every way out: a
    // recorded key, loss of focus and destruction of the cell. A way that missed this would leave
    // the hot keys suspended.
    cell.setCanCaptureGlobalHotKeys(true);
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    EXPECT_EQ(hotKeys.suspendCount(), 1);
    ASSERT_TRUE(cell.performKeyEquivalent(key(kH, kCmd | kCtl)));
    EXPECT_EQ(hotKeys.suspendCount(), 0);

    // Losing the focus ends recording and gives them back too; so does a recorder that goes while recording.
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    EXPECT_TRUE(cell.resignFirstResponder());
    EXPECT_EQ(hotKeys.suspendCount(), 0);
    {
        SRRecorderCell other;
        other.setCanCaptureGlobalHotKeys(true);
        ASSERT_TRUE(other.performKeyEquivalent(space()));
        // The fixture's cell has stopped recording by now, so the count of 1 belongs to this cell
        // alone. The closing brace destroys it in the middle of recording.
        EXPECT_EQ(hotKeys.suspendCount(), 1);
    }
    EXPECT_EQ(hotKeys.suspendCount(), 0);
}

TEST_F(RecorderCell, AutosaveRoundTrip)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    cell.setAutosaveName(QStringLiteral("lock"));
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    // The two texts differ as they do for a real key press with Control: "\x0c" is the control
    // character of L, and "l" is the key without modifiers. The stored entry must hold the second.
    ASSERT_TRUE(cell.performKeyEquivalent({ kL, kCmd | kShift, QStringLiteral("\x0c"), QStringLiteral("l") }));

    const QVariantMap stored = defaults.dictionaryForKey(QStringLiteral("ShortcutRecorder lock"));
    EXPECT_EQ(stored.value(QStringLiteral("keyCode")).toInt(), kL);
    // The modifiers are stored twice, in the Cocoa form under "modifierFlags" and in the Carbon
    // form under "modifiers".
    EXPECT_EQ(stored.value(QStringLiteral("modifierFlags")).toULongLong(), kCmd | kShift);
    EXPECT_EQ(stored.value(QStringLiteral("modifiers")).toULongLong(), CarbonModifier::Command | CarbonModifier::Shift);
    EXPECT_EQ(stored.value(QStringLiteral("keyCharsIgnoringModifiers")).toString(), QStringLiteral("l"));

    SRRecorderCell reader;
    RecordingDelegate heard;
    reader.setDelegate(&heard);
    reader.setAutosaveName(QStringLiteral("lock"));
    reader._loadKeyCombo();
    EXPECT_EQ(reader.keyCombo(), (_KeyCombo { kCmd | kShift, kL }));
    EXPECT_EQ(reader.keyCharsIgnoringModifiers(), QStringLiteral("l"));
    // Loading stored values counts as a change, so the delegate hears it once.
    ASSERT_EQ(heard.changes.size(), 1U);

    // Only the compact form stored: read through it. Nothing stored: code 0 with the required flags, empty.
    defaults.setObject(QVariantMap { { QStringLiteral("keyCode"), 4 },
                           { QStringLiteral("modifiers"), CarbonModifier::Control | CarbonModifier::Option } },
        QStringLiteral("ShortcutRecorder hide"));
    reader.setAutosaveName(QStringLiteral("hide"));
    reader._loadKeyCombo();
    // The Carbon flags have been converted to the Cocoa form on loading, since a combination in
    // memory holds Cocoa flags.
    EXPECT_EQ(reader.keyCombo(), (_KeyCombo { kCtl | kAlt, kH }));
    reader.setAutosaveName(QStringLiteral("never stored"));
    reader._loadKeyCombo();
    EXPECT_EQ(reader.keyCombo(), (_KeyCombo { 0, 0 }));
    // The cell calls this state empty, although _KeyCombo::isEmpty is false for { 0, 0 }. The two
    // checks are not interchangeable.
    EXPECT_TRUE(reader._isEmpty());
}

TEST_F(RecorderCell, WithoutAutosaveNameTheDefaultsStayUntouched)
{
    ASSERT_TRUE(cell.performKeyEquivalent(space()));
    ASSERT_TRUE(cell.performKeyEquivalent(key(kH, kCmd)));
    cell.setKeyCombo({ kCmd, kL });
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // The key is the prefix followed by the autosave name, so an unset name would have produced
    // the bare prefix with its trailing space.
    EXPECT_FALSE(defaults.objectForKey(QStringLiteral("ShortcutRecorder ")).isValid());
    // Synchronizing first brings the file up to date before it is read. A file that cannot be
    // opened counts as empty and passes.
    ASSERT_TRUE(defaults.synchronize());
    QFile file(defaults.filePath());
    const QByteArray written = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    EXPECT_FALSE(written.contains("ShortcutRecorder")) << written.toStdString();
}

TEST_F(RecorderCell, RemoveAndSnapbackButtons)
{
    const QRectF frame(0, 0, 160, 22);
    cell.setKeyCombo({ kCmd | kCtl, kH });
    delegate.changes.clear();
    // The position is taken while the cell still holds a combination, because the button's
    // rectangle becomes empty once it is removed.
    const QPointF remove = cell._removeButtonRectForFrame(frame).center();
    ASSERT_FALSE(cell._removeButtonRectForFrame(frame).isEmpty());
    cell.mouseDown(remove, frame);
    EXPECT_TRUE(cell.isMouseDown());
    cell.mouseUp(remove, frame);
    EXPECT_FALSE(cell.isRecording());
    ASSERT_EQ(delegate.changes.size(), 1U);
    // Removing stores { 0, -1 }, the empty combination, and the delegate hears of it like any
    // other change.
    EXPECT_EQ(delegate.changes[0], (_KeyCombo { 0, -1 }));
    EXPECT_TRUE(cell._removeButtonRectForFrame(frame).isEmpty()) << "an empty cell has no remove button";

    // A click in the text part starts recording; the snapback button ends it without a change.
    cell.setKeyCombo({ kCmd, kA });
    cell.mouseDown({ 20, 11 }, frame);
    cell.mouseUp({ 20, 11 }, frame);
    ASSERT_TRUE(cell.isRecording());
    const QPointF snapback = SRRecorderCell::_snapbackRectForFrame(frame).center();
    cell.mouseDown(snapback, frame);
    cell.mouseUp(snapback, frame);
    EXPECT_FALSE(cell.isRecording());
    EXPECT_EQ(cell.keyCombo(), (_KeyCombo { kCmd, kA }));
}

TEST_F(RecorderCell, DisabledCellNeitherStartsNorShowsRemove)
{
    class DisabledView final : public SRRecorderCellView
    {
    public:
        bool isEnabled() const override { return false; }
        // The view claims to have the focus, so the disabled state alone must explain why nothing
        // starts.
        bool isFirstResponder() const override { return true; }
    } disabled;
    cell.setView(&disabled);
    cell.setKeyCombo({ kCmd, kH });
    const QRectF frame(0, 0, 160, 22);
    EXPECT_TRUE(cell._removeButtonRectForFrame(frame).isEmpty());
    cell.mouseDown({ 20, 11 }, frame);
    cell.mouseUp({ 20, 11 }, frame);
    EXPECT_FALSE(cell.isRecording());
    // The disabled view is local to this test and is gone before TearDown runs, so the fixture's
    // own view is put back first.
    cell.setView(&view);
}

} // namespace
