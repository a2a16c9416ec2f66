#pragma once

#include "shell/shortcuts/SRRecorderCell.h"

#include <QTimer>
#include <QVariantMap>
#include <QWidget>

class SRRecorderControl;

// The owner of a recorder: hears every change of its combination and may refuse one.
class SRRecorderControlDelegate
{
public:
    virtual ~SRRecorderControlDelegate() = default;
    virtual void shortcutRecorderKeyComboDidChange(SRRecorderControl &recorder, _KeyCombo newKeyCombo)
    {
        Q_UNUSED(recorder);
        Q_UNUSED(newKeyCombo);
    }
    virtual bool shortcutRecorderIsKeyCodeAndFlagsTaken(
        SRRecorderControl &recorder, qint64 keyCode, quint64 cocoaFlags, QString *reason)
    {
        Q_UNUSED(recorder);
        Q_UNUSED(keyCode);
        Q_UNUSED(cocoaFlags);
        Q_UNUSED(reason);
        return false;
    }
};

// The shortcut recorder: a small pill in which the user records one shortcut. A click or Space starts
// recording; the next key with acceptable modifiers becomes the shortcut once the validator lets it; Escape,
// Backspace, Delete or the snapback button end recording without a change; the remove button clears it. The
// work is its cell's; the widget turns Qt's events into the cell's and shows it.
//
// Key codes come from the event's native scan code (the X11/xkb key code). While recording, the widget takes
// every key before the window's shortcuts and keeps the focus, and on X11 grabs the keyboard, so that the
// window manager's shortcuts do not fire either; a Wayland compositor keeps its own shortcuts.
class SRRecorderControl : public QWidget, public SRRecorderCellDelegate, private SRRecorderCellView
{
    Q_OBJECT

public:
    static constexpr int kMinimumWidth = 50;
    static constexpr int kCellHeight = 22;
    // Room around the cell for the focus ring.
    static constexpr int kRingMargin = 3;

    explicit SRRecorderControl(QWidget *parent = nullptr);
    ~SRRecorderControl() override;

    SRRecorderCell &cell() { return m_cell; }
    const SRRecorderCell &cell() const { return m_cell; }

    SRRecorderControlDelegate *delegate() const { return m_delegate; }
    void setDelegate(SRRecorderControlDelegate *delegate) { m_delegate = delegate; }

    // Forwarded to the cell.
    bool animates() const { return m_cell.animates(); }
    void setAnimates(bool animates) { m_cell.setAnimates(animates); }
    qint32 style() const { return m_cell.style(); }
    void setStyle(qint32 style);
    quint64 allowedFlags() const { return m_cell.allowedFlags(); }
    void setAllowedFlags(quint64 flags) { m_cell.setAllowedFlags(flags); }
    quint64 requiredFlags() const { return m_cell.requiredFlags(); }
    void setRequiredFlags(quint64 flags) { m_cell.setRequiredFlags(flags); }
    bool allowsKeyOnly() const { return m_cell.allowsKeyOnly(); }
    void setAllowsKeyOnly(bool allows) { m_cell.setAllowsKeyOnly(allows); }
    void setAllowsKeyOnly(bool allows, bool escapeKeysRecord) { m_cell.setAllowsKeyOnly(allows, escapeKeysRecord); }
    bool canCaptureGlobalHotKeys() const { return m_cell.canCaptureGlobalHotKeys(); }
    void setCanCaptureGlobalHotKeys(bool capture) { m_cell.setCanCaptureGlobalHotKeys(capture); }
    _KeyCombo keyCombo() const { return m_cell.keyCombo(); }
    void setKeyCombo(_KeyCombo combo) { m_cell.setKeyCombo(combo); }
    QString autosaveName() const { return m_cell.autosaveName(); }
    void setAutosaveName(const QString &name) { m_cell.setAutosaveName(name); }
    QString keyComboString() const { return m_cell.keyComboString(); }
    QString keyChars() const { return m_cell.keyChars(); }
    QString keyCharsIgnoringModifiers() const { return m_cell.keyCharsIgnoringModifiers(); }
    bool isRecording() const { return m_cell.isRecording(); }

    // Null (invalid) for an empty combination or one without modifiers; else {"characters", "keyCode",
    // "modifierFlags"}.
    QVariant objectValue() const;
    // A map whose "keyCode" and "modifierFlags" are numbers sets that combination; anything else the empty one.
    void setObjectValue(const QVariant &value);

    // Shows that the combination shown could not be made system-wide (another program holds it): a warning
    // outline and `reason` as the tool tip. Empty clears it.
    void setRefusal(const QString &reason);
    QString refusal() const { return m_refusal; }

    // The event's stored key code: from its native scan code, or where the platform gives none (offscreen),
    // from its Qt key.
    static qint64 keyCodeForEvent(const QKeyEvent &event);

    // The cell's frame inside the widget.
    QRectF cellFrame() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    void shortcutRecorderCellKeyComboDidChange(SRRecorderCell &cell, _KeyCombo newKeyCombo) override;
    bool shortcutRecorderCellIsKeyCodeAndFlagsTaken(
        SRRecorderCell &cell, qint64 keyCode, quint64 cocoaFlags, QString *reason) override;

signals:
    void keyComboChanged(_KeyCombo keyCombo);
    // Recording began or ended (after the transition).
    void recordingChanged(bool recording);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // SRRecorderCellView
    void setNeedsDisplay() override { update(); }
    void scheduleTransitionTick(double seconds) override;
    void cancelTransitionTick() override { m_tick.stop(); }
    bool isFirstResponder() const override { return hasFocus(); }
    bool isEnabled() const override { return QWidget::isEnabled(); }
    quint64 currentModifierFlags() const override;
    void beep() override;
    void runAlert(const NVAlert &alert) override;
    void recordingDidStart() override;
    void recordingDidEnd() override;

    SRRecorderCell m_cell;
    SRRecorderControlDelegate *m_delegate = nullptr;
    QTimer m_tick;
    QString m_refusal;
    bool m_grabbing = false;
    bool m_runningAlert = false;
};
