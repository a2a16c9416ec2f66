/*
 * Lets the user record a keyboard shortcut, and keeps, shows and saves the result. A click or the
 * space key starts recording, at once or after an animated transition; a key press is then
 * filtered by the allowed and required modifiers, checked by the validator, stored, told to the
 * delegate and saved. Ending goes through the same optional transition to _endRecording. Global
 * hot keys are suspended while recording, so each way out must reach _endRecording or the
 * destructor, which resume them. The view and the delegate may both be absent, and their uses are
 * guarded.
 */
#include "shell/shortcuts/SRRecorderCell.h"

#include "platform/core/Error.h"
#include "platform/input/KeyCodes.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRSharedImageProvider.h"

#include <QApplication>
#include <QPalette>

namespace {

constexpr quint64 kModifierBits[] = { platform::CocoaModifier::Command, platform::CocoaModifier::Option,
    platform::CocoaModifier::Control, platform::CocoaModifier::Shift, platform::CocoaModifier::Function };
// Function is not part of this test; _validModifierFlags checks it separately.
constexpr quint64 kDeviceIndependentModifiers = 0x1E0000;
// The transition's step: 11 ticks from 0 reach 0.998.
constexpr float kTransitionStep = 2.0f / 21.0f;

} // namespace

SRRecorderCell::SRRecorderCell()
    : m_validator(this)
{
    _createGradient(QApplication::palette());
    _loadKeyCombo();
}

SRRecorderCell::~SRRecorderCell()
{
    // A recorder that goes while recording gives the hot keys back.
    if (m_hotKeyModeToken)
        m_hotKeyModeToken->resume();
}

// ---- flags ----

quint64 SRRecorderCell::_filteredCocoaFlags(quint64 flags) const
{
    quint64 filtered = 0;
    for (const quint64 bit : kModifierBits) {
        // A required modifier is set even when it is not held; any other needs to be both held and
        // allowed. With Control and Command allowed and Command required, holding Control and
        // Shift gives 0x140000: Control stays, Shift is dropped, Command is added.
        if ((m_requiredFlags & bit) || ((flags & bit) && (m_allowedFlags & bit)))
            filtered |= bit;
    }
    return filtered;
}

bool SRRecorderCell::_validModifierFlags(quint64 flags) const
{
    // Unless a key alone is allowed, at least one modifier must be present.
    return m_allowsKeyOnly || (flags & kDeviceIndependentModifiers) || (flags & platform::CocoaModifier::Function);
}

quint64 SRRecorderCell::_filteredCocoaToCarbonFlags(quint64 flags) const
{
    return SRCocoaToCarbonFlags(_filteredCocoaFlags(flags));
}

bool SRRecorderCell::_isEmpty() const
{
    // A combination can hold a key and still count as empty: code 4 with flags 0 is empty unless a
    // key alone is allowed. Code -1 is always empty, as it has no name.
    return !_validModifierFlags(m_keyCombo.flags) || SRStringForKeyCode(m_keyCombo.code).isEmpty();
}

void SRRecorderCell::setAllowedFlags(quint64 flags)
{
    m_allowedFlags = flags;
    if (m_isRecording) {
        // While recording, only the modifiers shown are filtered again, from the keys held now;
        // the stored combination is left alone.
        m_recordingFlags = _filteredCocoaFlags(m_view ? m_view->currentModifierFlags() : 0);
    } else {
        const quint64 filtered = _filteredCocoaFlags(m_keyCombo.flags);
        // Without a key there is nothing to correct, so an empty combination is neither changed
        // nor announced nor saved.
        if (filtered != m_keyCombo.flags && m_keyCombo.code >= 0) {
            m_keyCombo.flags = filtered;
            tellDelegate();
            _saveKeyCombo();
        }
    }
    setNeedsDisplay();
}

void SRRecorderCell::setRequiredFlags(quint64 flags)
{
    m_requiredFlags = flags;
    if (m_isRecording) {
        m_recordingFlags = _filteredCocoaFlags(m_view ? m_view->currentModifierFlags() : 0);
    } else {
        // A newly required modifier is added to an existing combination: Control+H with Command
        // now required becomes Control+Command+H, and is told and saved as a change.
        const quint64 filtered = _filteredCocoaFlags(m_keyCombo.flags);
        if (filtered != m_keyCombo.flags && m_keyCombo.code >= 0) {
            m_keyCombo.flags = filtered;
            tellDelegate();
            _saveKeyCombo();
        }
    }
    setNeedsDisplay();
}

void SRRecorderCell::setAllowsKeyOnly(bool allows, bool escapeKeysRecord)
{
    // The stored combination is not touched, but _isEmpty judges it by the new rule: a bare key
    // reads as empty once allows is false.
    m_allowsKeyOnly = allows;
    m_escapeKeysRecord = escapeKeysRecord;
}

// ---- the combination ----

void SRRecorderCell::setKeyCombo(_KeyCombo combo)
{
    // With required modifiers, clearing gives those modifiers with code -1 rather than flags 0.
    // _isEmpty still holds, while _KeyCombo::isEmpty would not.
    m_keyCombo = { _filteredCocoaFlags(combo.flags), combo.code };
    // Recorded characters belong to one key press and would not match a combination set from
    // outside; the getters now derive them from the code.
    m_hasKeyChars = false;
    tellDelegate();
    _saveKeyCombo();
    setNeedsDisplay();
}

QString SRRecorderCell::keyComboString() const
{
    if (_isEmpty())
        return {};
    return SRStringForCocoaModifierFlags(m_keyCombo.flags) + SRStringForKeyCode(m_keyCombo.code);
}

QString SRRecorderCell::keyChars() const
{
    return m_hasKeyChars ? m_keyChars : SRStringForKeyCode(m_keyCombo.code);
}

QString SRRecorderCell::keyCharsIgnoringModifiers() const
{
    // Until a press has been recorded, the character is worked out from the current layout and can
    // change with it.
    return m_hasKeyChars ? m_keyCharsIgnoringModifiers
                         : SRCharacterForKeyCodeAndCocoaFlags(m_keyCombo.code, m_keyCombo.flags);
}

void SRRecorderCell::tellDelegate()
{
    // Called before _saveKeyCombo on each change, so a delegate that reads the defaults here still
    // finds the previous combination.
    if (m_delegate)
        m_delegate->shortcutRecorderCellKeyComboDidChange(*this, m_keyCombo);
}

// ---- autosave ----

QString SRRecorderCell::_defaultsKeyForAutosaveName(const QString &name)
{
    return QStringLiteral("ShortcutRecorder %1").arg(name);
}

void SRRecorderCell::_saveKeyCombo()
{
    if (m_autosaveName.isEmpty())
        return;
    // The modifiers are stored in both forms. _loadKeyCombo prefers "modifierFlags" and reads the
    // Carbon "modifiers" only when that is absent.
    QVariantMap stored { { QStringLiteral("keyCode"), static_cast<qint16>(m_keyCombo.code) },
        { QStringLiteral("modifierFlags"), m_keyCombo.flags },
        { QStringLiteral("modifiers"), SRCocoaToCarbonFlags(m_keyCombo.flags) } };
    // The presence of "keyChars" is what tells _loadKeyCombo that characters were recorded, so it
    // is written only in that case.
    if (m_hasKeyChars) {
        stored.insert(QStringLiteral("keyChars"), m_keyChars);
        stored.insert(QStringLiteral("keyCharsIgnoringModifiers"), m_keyCharsIgnoringModifiers);
    }
    platform::UserDefaults::standardUserDefaults().setObject(stored, _defaultsKeyForAutosaveName(m_autosaveName));
}

void SRRecorderCell::_loadKeyCombo()
{
    if (m_autosaveName.isEmpty())
        return;
    const QVariantMap stored
        = platform::UserDefaults::standardUserDefaults().dictionaryForKey(_defaultsKeyForAutosaveName(m_autosaveName));
    // The cast keeps the sign of a 16-bit code: -1 stays -1, and a value written as 65535 also
    // reads as -1.
    const qint64 code = static_cast<qint16>(stored.value(QStringLiteral("keyCode"), 0).toInt());
    quint64 flags = 0;
    if (stored.contains(QStringLiteral("modifierFlags")))
        flags = stored.value(QStringLiteral("modifierFlags")).toULongLong();
    else if (stored.contains(QStringLiteral("modifiers")))
        flags = SRCarbonToCocoaFlags(stored.value(QStringLiteral("modifiers")).toULongLong());
    // Filtered by the allowed and required flags in force now, so set those before loading.
    m_keyCombo = { _filteredCocoaFlags(flags), code };
    m_hasKeyChars = stored.contains(QStringLiteral("keyChars"));
    if (m_hasKeyChars) {
        m_keyChars = stored.value(QStringLiteral("keyChars")).toString();
        m_keyCharsIgnoringModifiers = stored.value(QStringLiteral("keyCharsIgnoringModifiers")).toString();
    }
    // The delegate is told, but nothing is written back: a filtered mask stays in memory until the
    // next change is saved.
    tellDelegate();
    setNeedsDisplay();
}

// ---- key events ----

bool SRRecorderCell::performKeyEquivalent(const SRKeyEvent &event)
{
    const quint64 flags = _filteredCocoaFlags(event.modifierFlags);
    const bool snapback = m_cancelCharacterSet.contains(event.keyCode);
    // A key that cancels is judged by the modifiers really held; filtered flags would count a
    // required modifier that nobody pressed.
    const bool valid = _validModifierFlags(snapback ? event.modifierFlags : flags);

    if (m_isRecording && (snapback || valid)) {
        // An ordinary key is recorded. A cancelling key is recorded only with modifiers, or, where
        // a key alone is allowed, with one other than Function or when m_escapeKeysRecord is set.
        // So a bare cancelling key normally ends recording without a change, while the same key
        // with an allowed Control is stored.
        const bool records = !snapback
            || (valid && (!m_allowsKeyOnly || (flags & ~platform::CocoaModifier::Function) != 0 || m_escapeKeysRecord));
        if (records) {
            // A key that types nothing cannot be recorded: it beeps, and recording ends below with
            // the old combination.
            if (event.charactersIgnoringModifiers.toUpper().isEmpty()) {
                if (m_view)
                    m_view->beep();
            } else {
                platform::Error error;
                // A taken combination shows the reason and returns early, so recording goes on and
                // the user can try another.
                if (m_validator.isKeyCodeAndFlagsTaken(event.keyCode, SRCocoaToCarbonFlags(flags), &error)) {
                    if (m_view) {
                        m_view->runAlert(alertWithNonRecoverableError(error));
                        // Modifiers may have been released while the alert was up, so the display
                        // is refreshed from those held now.
                        flagsChanged(m_view->currentModifierFlags());
                    }
                    return true;
                }
                m_keyCombo = { flags, event.keyCode };
                // The characters are set before the delegate is told, so that keyChars() already
                // matches the new combination.
                m_hasKeyChars = true;
                m_keyChars = event.characters;
                m_keyCharsIgnoringModifiers = event.charactersIgnoringModifiers;
                tellDelegate();
                _saveKeyCombo();
                _setJustChanged();
            }
        }
        m_recordingFlags = 0;
        _endRecordingTransition();
        setNeedsDisplay();
        // The press is consumed, whether it was recorded, cancelled or answered with a beep.
        return true;
    }
    if (!m_isRecording && event.characters == QLatin1String(" ")) {
        _startRecordingTransition();
        return true;
    }
    if ((!m_view || m_view->isFirstResponder()) && event.characters.startsWith(QLatin1Char(' ')) && isEnabled())
        _startRecordingTransition();
    return false;
}

void SRRecorderCell::flagsChanged(quint64 modifierFlags)
{
    if (!m_isRecording)
        return;
    // Shows the modifiers as they would be recorded, with required ones included and disallowed
    // ones left out.
    m_recordingFlags = _filteredCocoaFlags(modifierFlags);
    setNeedsDisplay();
}

bool SRRecorderCell::becomeFirstResponder()
{
    setNeedsDisplay();
    return true;
}

bool SRRecorderCell::resignFirstResponder()
{
    // A transition still on its way to recording must be turned back too, or its last tick would
    // start recording after the focus has gone.
    if (m_isRecording || (m_isAnimatingNow && m_isAnimatingTowardsRecording))
        _endRecordingTransition();
    m_mouseInsideTrackingArea = false;
    setNeedsDisplay();
    return true;
}

// ---- the mouse ----

QRectF SRRecorderCell::_removeButtonRectForFrame(const QRectF &frame) const
{
    // An empty rectangle means no button; the mouse handlers test for that before they compare the
    // point.
    if (_isEmpty() || !isEnabled())
        return {};
    const QSizeF size = SRSharedImageProvider::sizeOfImageWithName(QStringLiteral("SRRemoveShortcut"));
    // Centred vertically in the frame; the geometry of the y-up original, mirrored into y-down coordinates.
    return { frame.right() - size.width() - 4, frame.top() + (frame.height() - size.height()) / 2, size.width(),
        size.height() };
}

QRectF SRRecorderCell::_snapbackRectForFrame(const QRectF &frame)
{
    const QSizeF size = SRSharedImageProvider::sizeOfImageWithName(QStringLiteral("SRSnapback"));
    // For a frame of 100 by 22 at the origin and an image of 14 by 14, the left edge is 100 - 14 -
    // 2 = 84 and the top is 4 - 1 = 3. The remove button would sit at 82 and 4.
    return { frame.right() - size.width() - 2, frame.top() + (frame.height() - size.height()) / 2 - 1, size.width(),
        size.height() };
}

QRectF SRRecorderCell::activeButtonRect(const QRectF &frame) const
{
    // The same corner serves two buttons, so the rectangle must be asked for before a handler
    // changes the recording state.
    return m_isRecording ? _snapbackRectForFrame(frame) : _removeButtonRectForFrame(frame);
}

void SRRecorderCell::mouseDown(const QPointF &point, const QRectF &frame)
{
    const QRectF button = activeButtonRect(frame);
    m_mouseDown = !button.isEmpty() && button.contains(point);
    m_mouseInsideTrackingArea = m_mouseDown;
    setNeedsDisplay();
}

void SRRecorderCell::mouseDragged(const QPointF &point, const QRectF &frame)
{
    const QRectF button = activeButtonRect(frame);
    m_mouseInsideTrackingArea = !button.isEmpty() && button.contains(point);
    setNeedsDisplay();
}

void SRRecorderCell::mouseUp(const QPointF &point, const QRectF &frame)
{
    const QRectF button = activeButtonRect(frame);
    QRectF textPart = frame;
    // Leaves out the button and 4 units beside it: a frame 100 wide with a button of 14 keeps 82
    // for the click that starts recording.
    if (!button.isEmpty())
        textPart.setWidth(frame.width() - (button.width() + 4));
    m_mouseDown = false;
    m_mouseInsideTrackingArea = !button.isEmpty() && button.contains(point);
    if (m_mouseInsideTrackingArea) {
        if (m_isRecording)
            _endRecordingTransition(); // the snapback button: no change
        else
            setKeyCombo({}); // the remove button
    } else if (textPart.contains(point) && !m_isRecording && isEnabled()) {
        _startRecordingTransition();
    }
    setNeedsDisplay();
}

void SRRecorderCell::mouseMoved(const QPointF &point, const QRectF &frame)
{
    const QRectF button = activeButtonRect(frame);
    const bool inside = !button.isEmpty() && button.contains(point);
    // Repaints only when the pointer crosses the edge of the button, not on each move.
    if (inside != m_mouseInsideTrackingArea) {
        m_mouseInsideTrackingArea = inside;
        setNeedsDisplay();
    }
}

void SRRecorderCell::mouseExited()
{
    if (m_mouseInsideTrackingArea) {
        m_mouseInsideTrackingArea = false;
        setNeedsDisplay();
    }
}

// ---- recording and the transition ----

void SRRecorderCell::_startRecordingTransition()
{
    // With animation, recording does not begin here but at the last tick, so m_isRecording stays
    // false until then.
    if (_effectiveIsAnimating())
        _beginTransition(true);
    else
        _startRecording();
}

void SRRecorderCell::_endRecordingTransition()
{
    if (_effectiveIsAnimating())
        _beginTransition(false);
    else
        _endRecording();
}

void SRRecorderCell::_beginTransition(bool towardsRecording)
{
    m_isAnimatingTowardsRecording = towardsRecording;
    m_isAnimatingNow = true;
    // Starts from 0 even when it interrupts a transition in the other direction.
    m_transitionProgress = 0;
    if (m_view) {
        // Cancelling first leaves one tick pending at most; two would run the transition at double
        // speed.
        m_view->cancelTransitionTick();
        m_view->scheduleTransitionTick(kTransitionTickInterval);
    }
}

void SRRecorderCell::_transitionTick()
{
    // A tick that arrives after the transition has finished does nothing.
    if (!m_isAnimatingNow)
        return;
    m_transitionProgress += kTransitionStep;
    // Ten steps of 2/21 give about 0.952 and the eleventh about 1.048, so the eleventh tick ends
    // it.
    if (m_transitionProgress >= 0.998) {
        // Cleared before recording starts or ends, so the view's callbacks no longer see a running
        // transition.
        m_isAnimatingNow = false;
        m_transitionProgress = 0;
        if (m_isAnimatingTowardsRecording)
            _startRecording();
        else
            _endRecording();
        return;
    }
    setNeedsDisplay();
    if (m_view) {
        m_view->cancelTransitionTick();
        m_view->scheduleTransitionTick(kTransitionTickInterval);
    }
}

void SRRecorderCell::_startRecording()
{
    if (m_isRecording)
        return;
    m_isRecording = true;
    // With nothing held this yields just the required modifiers, which are shown before the first
    // key press.
    m_recordingFlags = _filteredCocoaFlags(0);
    setNeedsDisplay();
    // Suspended so that pressing a shortcut already in use reaches the recorder instead of running
    // it. The token prevents a second suspend and remembers which back-end to resume; it stays
    // null when there is none.
    if (m_globalHotKeys && !m_hotKeyModeToken) {
        if (platform::GlobalHotKeys *hotKeys = SRValidator::systemHotKeys()) {
            hotKeys->suspend();
            m_hotKeyModeToken = hotKeys;
        }
    }
    if (m_view)
        m_view->recordingDidStart();
}

void SRRecorderCell::_endRecording()
{
    // Ending can also follow a transition that never reached recording; the view then gets no
    // recordingDidEnd without a matching start.
    const bool wasRecording = m_isRecording;
    m_isRecording = false;
    m_comboJustChanged = false;
    setNeedsDisplay();
    // Clearing the token after the resume keeps the pair balanced: neither a second end nor the
    // destructor resumes again.
    if (m_hotKeyModeToken) {
        m_hotKeyModeToken->resume();
        m_hotKeyModeToken = nullptr;
    }
    if (wasRecording && m_view)
        m_view->recordingDidEnd();
}

void SRRecorderCell::setNeedsDisplay() const
{
    if (m_view)
        m_view->setNeedsDisplay();
}

bool SRRecorderCell::shortcutValidatorIsKeyCodeAndFlagsTaken(
    const SRValidator &validator, qint64 keyCode, quint64 cocoaFlags, QString *reason)
{
    Q_UNUSED(validator);
    // Without a delegate nothing is reported as taken here, and reason is left as it was.
    return m_delegate && m_delegate->shortcutRecorderCellIsKeyCodeAndFlagsTaken(*this, keyCode, cocoaFlags, reason);
}
