#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"
#include "shell/shortcuts/SRCommon.h"
#include "shell/shortcuts/SRValidator.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QVariantMap>

class QPainter;
class QPalette;
class SRRecorderCell;
struct NVAlert;

// One key event as the recorder sees it: the positional key code, the modifier mask in the event form
// (unfiltered), the text the key typed and the text of the key without modifiers.
struct SRKeyEvent
{
    qint64 keyCode = -1;
    quint64 modifierFlags = 0;
    QString characters;
    QString charactersIgnoringModifiers;
};

// Who hears of the recorder's combination and may refuse one.
class SRRecorderCellDelegate
{
public:
    virtual ~SRRecorderCellDelegate() = default;
    virtual void shortcutRecorderCellKeyComboDidChange(SRRecorderCell &cell, _KeyCombo newKeyCombo)
    {
        Q_UNUSED(cell);
        Q_UNUSED(newKeyCombo);
    }
    // `cocoaFlags` in the event form; true when the combination is taken, with an optional reason.
    virtual bool shortcutRecorderCellIsKeyCodeAndFlagsTaken(
        SRRecorderCell &cell, qint64 keyCode, quint64 cocoaFlags, QString *reason)
    {
        Q_UNUSED(cell);
        Q_UNUSED(keyCode);
        Q_UNUSED(cocoaFlags);
        Q_UNUSED(reason);
        return false;
    }
};

// What the cell needs of the widget that shows it. The defaults do nothing, so that tests drive the cell alone.
class SRRecorderCellView
{
public:
    virtual ~SRRecorderCellView() = default;
    virtual void setNeedsDisplay() { }
    // Cancels a pending transition tick and schedules one `_transitionTick()` after `seconds`.
    virtual void scheduleTransitionTick(double seconds) { Q_UNUSED(seconds); }
    virtual void cancelTransitionTick() { }
    virtual bool isFirstResponder() const { return false; }
    virtual bool isEnabled() const { return true; }
    // The modifiers held now, in the event form.
    virtual quint64 currentModifierFlags() const { return 0; }
    virtual void beep() { }
    // Shows the alert modally and returns once it is answered.
    virtual void runAlert(const NVAlert &alert) { Q_UNUSED(alert); }
    // Recording begins or ends: the widget takes or gives back the keyboard.
    virtual void recordingDidStart() { }
    virtual void recordingDidEnd() { }
};

// The logic and the drawing of the shortcut recorder: a state machine idle -> (starting) -> recording ->
// (ending) -> idle fed with key events, the filtering and validity of modifiers, the snapback keys (Escape,
// Backspace, Delete), the validator, the remove and snapback buttons, and the combination kept under an autosave
// name in the user defaults. The starting and ending states exist only while the sliding transition of style 1
// runs (11 ticks of 1/30 s). Main thread only.
class SRRecorderCell : public SRValidatorDelegate
{
public:
    static constexpr quint64 kDefaultAllowedFlags = 0x9E0000;
    static constexpr qint64 kEscapeKeyCode = 53;
    static constexpr qint64 kDeleteKeyCode = 51;
    static constexpr qint64 kForwardDeleteKeyCode = 117;
    static constexpr double kTransitionTickInterval = 1.0 / 30.0;

    SRRecorderCell();
    ~SRRecorderCell() override;
    Q_DISABLE_COPY_MOVE(SRRecorderCell)

    SRRecorderCellDelegate *delegate() const { return m_delegate; }
    void setDelegate(SRRecorderCellDelegate *delegate) { m_delegate = delegate; }
    SRRecorderCellView *view() const { return m_view; }
    void setView(SRRecorderCellView *view) { m_view = view; }

    // 0 flat, 1 animated; any other value is stored as 0.
    qint32 style() const { return m_style; }
    void setStyle(qint32 style) { m_style = style == 1 ? 1 : 0; }
    static bool styleSupportsAnimation(qint32 style) { return style == 1; }
    bool animates() const { return m_isAnimating; }
    void setAnimates(bool animates) { m_isAnimating = animates; }

    quint64 allowedFlags() const { return m_allowedFlags; }
    void setAllowedFlags(quint64 flags);
    quint64 requiredFlags() const { return m_requiredFlags; }
    void setRequiredFlags(quint64 flags);
    bool allowsKeyOnly() const { return m_allowsKeyOnly; }
    void setAllowsKeyOnly(bool allows) { setAllowsKeyOnly(allows, false); }
    void setAllowsKeyOnly(bool allows, bool escapeKeysRecord);
    bool escapeKeysRecord() const { return m_escapeKeysRecord; }
    void setEscapeKeysRecord(bool record) { m_escapeKeysRecord = record; }
    // While recording, the application's own system-wide shortcuts are suspended so they can be recorded.
    bool canCaptureGlobalHotKeys() const { return m_globalHotKeys; }
    void setCanCaptureGlobalHotKeys(bool capture) { m_globalHotKeys = capture; }

    _KeyCombo keyCombo() const { return m_keyCombo; }
    // Stores the combination with its flags filtered, tells the delegate (also when nothing changed), saves it.
    void setKeyCombo(_KeyCombo combo);

    // Stores a copy; neither loads nor saves by itself.
    QString autosaveName() const { return m_autosaveName; }
    void setAutosaveName(const QString &name) { m_autosaveName = name; }
    // "ShortcutRecorder <name>".
    static QString _defaultsKeyForAutosaveName(const QString &name);
    void _loadKeyCombo();
    void _saveKeyCombo();

    // Null when empty; else the modifier glyphs followed by the key's name.
    QString keyComboString() const;
    QString keyChars() const;
    QString keyCharsIgnoringModifiers() const;

    // Key events: true when the cell took the event.
    bool performKeyEquivalent(const SRKeyEvent &event);
    void flagsChanged(quint64 modifierFlags);

    // Focus: losing it ends a recording.
    bool becomeFirstResponder();
    bool resignFirstResponder();

    // A click: `down` and `up` in the cell's frame coordinates (a drag in between only changes the hover look).
    void mouseDown(const QPointF &point, const QRectF &frame);
    void mouseDragged(const QPointF &point, const QRectF &frame);
    void mouseUp(const QPointF &point, const QRectF &frame);
    // The pointer moved over the frame: whether it is over the active button (remove or snapback).
    void mouseMoved(const QPointF &point, const QRectF &frame);
    void mouseExited();

    // Starts or ends recording, with the transition where it applies.
    void _startRecordingTransition();
    void _endRecordingTransition();
    void _transitionTick();

    bool isRecording() const { return m_isRecording; }
    bool isAnimatingNow() const { return m_isAnimatingNow; }
    bool isAnimatingTowardsRecording() const { return m_isAnimatingTowardsRecording; }
    double transitionProgress() const { return m_transitionProgress; }
    bool comboJustChanged() const { return m_comboJustChanged; }
    quint64 recordingFlags() const { return m_recordingFlags; }
    bool mouseInsideTrackingArea() const { return m_mouseInsideTrackingArea; }
    bool isMouseDown() const { return m_mouseDown; }
    SRValidator &validator() { return m_validator; }

    quint64 _filteredCocoaFlags(quint64 flags) const;
    bool _validModifierFlags(quint64 flags) const;
    quint64 _filteredCocoaToCarbonFlags(quint64 flags) const;
    bool _isEmpty() const;
    QRectF _removeButtonRectForFrame(const QRectF &frame) const;
    static QRectF _snapbackRectForFrame(const QRectF &frame);

    // Paints the recorder into `frame` (SRRecorderCellDrawing.cpp). `showsFocus` draws the focus ring.
    void drawWithFrame(QPainter &painter, const QRectF &frame, const QPalette &palette, bool showsFocus) const;
    // The recording gradient's colours, from the palette's highlight colour; rebuilt when the palette changes.
    void _createGradient(const QPalette &palette);

    // The validator asks the owner through the delegate chain.
    bool shortcutValidatorIsKeyCodeAndFlagsTaken(
        const SRValidator &validator, qint64 keyCode, quint64 cocoaFlags, QString *reason) override;

private:
    // Starts the sliding animation towards recording or back.
    void _beginTransition(bool towardsRecording);
    void _setJustChanged() { m_comboJustChanged = true; }
    bool _effectiveIsAnimating() const { return m_isAnimating && styleSupportsAnimation(m_style); }
    void _startRecording();
    void _endRecording();
    void setNeedsDisplay() const;
    void tellDelegate();
    QRectF activeButtonRect(const QRectF &frame) const;
    bool isEnabled() const { return !m_view || m_view->isEnabled(); }

    SRRecorderCellDelegate *m_delegate = nullptr;
    SRRecorderCellView *m_view = nullptr;
    SRValidator m_validator;
    QString m_autosaveName;
    bool m_isRecording = false;
    bool m_mouseInsideTrackingArea = false;
    bool m_mouseDown = false;
    qint32 m_style = 0;
    bool m_isAnimating = false;
    double m_transitionProgress = 0;
    bool m_isAnimatingNow = false;
    bool m_isAnimatingTowardsRecording = false;
    bool m_comboJustChanged = false;
    _KeyCombo m_keyCombo;
    bool m_hasKeyChars = false;
    QString m_keyChars;
    QString m_keyCharsIgnoringModifiers;
    quint64 m_allowedFlags = kDefaultAllowedFlags;
    quint64 m_requiredFlags = 0;
    quint64 m_recordingFlags = 0;
    bool m_allowsKeyOnly = false;
    bool m_escapeKeysRecord = false;
    QSet<qint64> m_cancelCharacterSet { kEscapeKeyCode, kDeleteKeyCode, kForwardDeleteKeyCode };
    bool m_globalHotKeys = false;
    // The back-end suspended while recording, handed back when recording ends.
    QPointer<platform::GlobalHotKeys> m_hotKeyModeToken;
    // The recording gradient's two ends.
    QColor m_gradientTop;
    QColor m_gradientBottom;
};
