/*
 * Connects the recorder cell to Qt: key, mouse, focus and palette events are translated and passed
 * to the cell, which decides what they mean and calls back for repaints, timer ticks, alerts and
 * the keyboard. Changes of the combination and questions whether one is taken come back from the
 * cell and go on to this control's own delegate. Two flags carry state between the callbacks:
 * `m_grabbing` remembers that the keyboard is held for a recording, `m_runningAlert` that a loss
 * of focus is due to the alert. The cell must have its view and delegate set before events arrive,
 * and loses them again before it is destroyed.
 */
#include "shell/shortcuts/SRRecorderControl.h"

#include "platform/hotkeys/HotKeyNames.h"
#include "platform/input/KeyCodes.h"
#include "platform/input/KeyboardLayout.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRKeyCodeTransformer.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Keys that only change the modifier mask. They are reported through `flagsChanged` and never
// offered to the cell as the key of a combination.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
        return true;
    default:
        return false;
    }
}

} // namespace

// The cell gets plain pointers to this object, which the destructor takes back. The gradient is
// built here because painting does not build it.
SRRecorderControl::SRRecorderControl(QWidget *parent)
    : QWidget(parent)
{
    m_cell.setView(this);
    m_cell.setDelegate(this);
    m_cell._createGradient(palette());
    // One shot per request: the cell asks for each further tick through `scheduleTransitionTick`,
    // so the timer stops by itself when the cell stops asking.
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, [this] { m_cell._transitionTick(); });
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt sends moves only while a button is held, and the hover look of the
    // buttons would not follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(kMinimumWidth + 2 * kRingMargin);
    // The margin on each side is room for the focus ring, which is painted outside the cell's
    // frame and would be cut off at the widget's edge.
    setFixedHeight(kCellHeight + 2 * kRingMargin);
}

// Gives back a keyboard still held, then detaches the cell: as a member it is destroyed after this
// body, and must not call into a control that is already being torn down.
SRRecorderControl::~SRRecorderControl()
{
    if (m_grabbing)
        releaseKeyboard();
    m_cell.setView(nullptr);
    m_cell.setDelegate(nullptr);
}

void SRRecorderControl::setStyle(qint32 style)
{
    m_cell.setStyle(style);
    update();
}

// Painting and the mouse handlers share this rectangle, so the buttons are hit where they are
// drawn. Change it here, not in one of them.
QRectF SRRecorderControl::cellFrame() const
{
    return QRectF(rect()).adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
}

QSize SRRecorderControl::sizeHint() const
{
    return { 160 + 2 * kRingMargin, kCellHeight + 2 * kRingMargin };
}

QSize SRRecorderControl::minimumSizeHint() const
{
    return { kMinimumWidth + 2 * kRingMargin, kCellHeight + 2 * kRingMargin };
}

// ---- values ----

QVariant SRRecorderControl::objectValue() const
{
    const _KeyCombo combo = m_cell.keyCombo();
    // No key or no modifiers gives an invalid variant, which `setObjectValue` in turn reads as an
    // empty combination.
    if (combo.code == -1 || combo.flags == 0)
        return {};
    return QVariantMap { { QStringLiteral("characters"), m_cell.keyCharsIgnoringModifiers() },
        { QStringLiteral("keyCode"), combo.code }, { QStringLiteral("modifierFlags"), combo.flags } };
}

// Needs both numbers; if either is absent or of the wrong kind the combination is cleared, not
// left as it was. The "characters" entry is not read back, as the key code and flags alone define
// the combination.
void SRRecorderControl::setObjectValue(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    // Text is refused explicitly because Qt would convert it: a key code stored as the string "12"
    // counts as not a number.
    const auto isNumber
        = [](const QVariant &v) { return v.isValid() && v.canConvert<qint64>() && v.typeId() != QMetaType::QString; };
    if (isNumber(map.value(QStringLiteral("keyCode"))) && isNumber(map.value(QStringLiteral("modifierFlags")))) {
        setKeyCombo({ map.value(QStringLiteral("modifierFlags")).toULongLong(),
            map.value(QStringLiteral("keyCode")).toLongLong() });
    } else {
        setKeyCombo({});
    }
}

// An empty reason removes both the tooltip and the red outline that `paintEvent` draws for a
// refusal.
void SRRecorderControl::setRefusal(const QString &reason)
{
    m_refusal = reason;
    setToolTip(reason);
    update();
}

void SRRecorderControl::shortcutRecorderCellKeyComboDidChange(SRRecorderCell &cell, _KeyCombo newKeyCombo)
{
    Q_UNUSED(cell);
    // The delegate hears of the change before the signal's receivers do. Both are also told when
    // the same combination is set again, because the cell reports that too.
    if (m_delegate)
        m_delegate->shortcutRecorderKeyComboDidChange(*this, newKeyCombo);
    emit keyComboChanged(newKeyCombo);
}

bool SRRecorderControl::shortcutRecorderCellIsKeyCodeAndFlagsTaken(
    SRRecorderCell &cell, qint64 keyCode, quint64 cocoaFlags, QString *reason)
{
    Q_UNUSED(cell);
    // With no delegate nothing counts as taken, and `reason` is left untouched.
    return m_delegate && m_delegate->shortcutRecorderIsKeyCodeAndFlagsTaken(*this, keyCode, cocoaFlags, reason);
}

// ---- events ----

qint64 SRRecorderControl::keyCodeForEvent(const QKeyEvent &event)
{
    const qint64 keyCode = platform::keyCodeForKeyEvent(event);
    // Falls back to the key's symbol only when the event has no scan code, as with events made by
    // a program. A real key without a known position keeps its negative code.
    return keyCode >= 0 || event.nativeScanCode() != 0 ? keyCode : SRKeyCodeForQtKey(event.key());
}

bool SRRecorderControl::event(QEvent *event)
{
    // While recording every key is ours: no window shortcut may take it first. Space starts recording.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (m_cell.isRecording() || (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier)) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // triggering a shortcut.
            event->accept();
            return true;
        }
    }
    // Tab and Backtab while recording are keys to record, not focus moves.
    if (event->type() == QEvent::KeyPress && m_cell.isRecording()) {
        // Called directly because `QWidget::event` would try Tab and Backtab as focus moves first.
        keyPressEvent(static_cast<QKeyEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

// Refuses focus moves during a recording, since losing the focus would end it.
bool SRRecorderControl::focusNextPrevChild(bool next)
{
    return m_cell.isRecording() ? false : QWidget::focusNextPrevChild(next);
}

// Modifier keys only update the mask. For other keys the event is rebuilt in the cell's terms and
// offered to it; what the cell does not take goes to the base class, which leaves it for the
// parent widget.
void SRRecorderControl::keyPressEvent(QKeyEvent *event)
{
    const quint64 flags = platform::cocoaFlagsForQtModifiers(event->modifiers());
    if (isModifierKey(event->key())) {
        m_cell.flagsChanged(flags);
        event->accept();
        return;
    }
    SRKeyEvent key;
    key.keyCode = keyCodeForEvent(*event);
    key.modifierFlags = flags;
    key.characters = event->text();
    // The key's own text without modifiers, where the key went by its place; a key that types nothing, or that went
    // by its symbol, by its name (F1, arrows, K).
    QString plain;
    if (event->nativeScanCode() != 0 && platform::keyCodeForXkbKeycode(event->nativeScanCode()) == key.keyCode)
        plain = SRKeyboardLayout().text(event->nativeScanCode(), 0);
    if (plain.isEmpty())
        plain = SRStringForKeyCode(key.keyCode);
    key.charactersIgnoringModifiers = plain;
    if (!m_cell.performKeyEquivalent(key))
        QWidget::keyPressEvent(event);
    else
        event->accept();
}

void SRRecorderControl::keyReleaseEvent(QKeyEvent *event)
{
    if (isModifierKey(event->key())) {
        m_cell.flagsChanged(platform::cocoaFlagsForQtModifiers(event->modifiers()));
        event->accept();
        return;
    }
    // Other releases mean nothing to the cell, which acts on the press.
    QWidget::keyReleaseEvent(event);
}

void SRRecorderControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_cell.mouseDown(event->position(), cellFrame());
}

void SRRecorderControl::mouseMoveEvent(QMouseEvent *event)
{
    // Uses `buttons()`, the buttons held, because `button()` is always `Qt::NoButton` in a move
    // event.
    if (event->buttons() & Qt::LeftButton)
        m_cell.mouseDragged(event->position(), cellFrame());
    else
        m_cell.mouseMoved(event->position(), cellFrame());
}

void SRRecorderControl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_cell.mouseUp(event->position(), cellFrame());
    // Asks the widget by its qualified name, as the view interface has an `isEnabled` too.
    if (QWidget::isEnabled())
        setFocus(Qt::MouseFocusReason);
}

void SRRecorderControl::leaveEvent(QEvent *event)
{
    m_cell.mouseExited();
    QWidget::leaveEvent(event);
}

void SRRecorderControl::focusInEvent(QFocusEvent *event)
{
    m_cell.becomeFirstResponder();
    QWidget::focusInEvent(event);
}

void SRRecorderControl::focusOutEvent(QFocusEvent *event)
{
    // The validator's alert takes the focus for a moment: recording goes on behind it. Any other loss of focus
    // (another window, a click elsewhere) ends it.
    if (!m_runningAlert)
        m_cell.resignFirstResponder();
    QWidget::focusOutEvent(event);
}

void SRRecorderControl::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange
        || event->type() == QEvent::StyleChange) {
        // The cell keeps colours derived from the old palette, so they are rebuilt before the
        // repaint.
        m_cell._createGradient(palette());
        update();
    } else if (event->type() == QEvent::EnabledChange) {
        // A disabled widget gets no more key or mouse input, so a recording left running could not
        // be finished by the user.
        if (!QWidget::isEnabled())
            m_cell.resignFirstResponder();
        update();
    }
    QWidget::changeEvent(event);
}

void SRRecorderControl::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    m_cell.drawWithFrame(painter, cellFrame(), palette(), hasFocus());
    // The refusal outline goes on top of the finished cell and is hidden while the user records
    // another combination.
    if (!m_refusal.isEmpty() && !m_cell.isRecording()) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF frame = cellFrame().adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(QColor(0xd0, 0x3a, 0x2f), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    }
}

// ---- the view the cell needs ----

void SRRecorderControl::scheduleTransitionTick(double seconds)
{
    // Starting a running timer restarts it, which drops the pending tick as the interface asks.
    // 1/30 s is rounded to 33 ms.
    m_tick.start(qRound(seconds * 1000));
}

quint64 SRRecorderControl::currentModifierFlags() const
{
    // Asks the system for the keys held at this moment; the modifiers of the last event handled
    // could be out of date.
    return platform::cocoaFlagsForQtModifiers(QGuiApplication::queryKeyboardModifiers());
}

void SRRecorderControl::beep()
{
    QApplication::beep();
}

// `m_grabbing` stays set while the alert is up, to tell whether to grab again. If the recording
// ends meanwhile, `recordingDidEnd` clears it and the keyboard stays free. The alert flag must be
// set before `runModal`, since the focus is lost during that call.
void SRRecorderControl::runAlert(const NVAlert &alert)
{
    // The keyboard goes back to the alert while it is up, and comes back for the next try.
    if (m_grabbing)
        releaseKeyboard();
    m_runningAlert = true;
    (void)alert.runModal();
    m_runningAlert = false;
    if (m_grabbing)
        grabKeyboard();
    activateWindow();
    setFocus(Qt::OtherFocusReason);
}

// On other platforms `m_grabbing` stays false and recording relies on the normal keyboard focus.
void SRRecorderControl::recordingDidStart()
{
    // On X11 this holds the whole keyboard, so the window manager's shortcuts reach the recorder too.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        grabKeyboard();
        m_grabbing = true;
    }
    emit recordingChanged(true);
}

void SRRecorderControl::recordingDidEnd()
{
    if (m_grabbing) {
        releaseKeyboard();
        // Cleared so that neither the destructor nor a later alert releases a keyboard that is no
        // longer held. The signal follows, so its receivers find the keyboard free.
        m_grabbing = false;
    }
    emit recordingChanged(false);
}
