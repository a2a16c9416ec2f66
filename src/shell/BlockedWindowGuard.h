#pragma once

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>

// Questions stay in sight, and input to a window that a question (a modal alert or panel) blocks is refused
// visibly, never dropped in silence.
//
// Every question, sheet and panel is transient for the window it belongs to, so the compositor keeps it above that
// window (and, where programs may not place their windows, as on Wayland, centres it there); where they may, a
// question the program has not placed itself opens centred on that window.
//
// Qt hands input to a blocked window to nobody, so a click on an item's switch in the depot while a question is up
// would simply vanish. Instead, while a window is blocked its pointer is the "not allowed" one, and a press on it
// brings the question forward with the bell; the question keeps the keyboard (without this, the press moves the
// input focus to the blocked window, where no key reaches anything). Qt reports no event for the press itself: on
// X11 it is read from the event stream (core and XInput 2 button events); elsewhere the keyboard the compositor
// gives the blocked window for the click tells it.
//
// One guard per process, owned by the application object. Main thread only.
class QWidget;

class BlockedWindowGuard final : public QObject, public QAbstractNativeEventFilter
{
public:
    // Makes the process's guard once; later calls answer the same one.
    static BlockedWindowGuard *install();

    ~BlockedWindowGuard() override;

    bool isBlocked(const QWindow *window) const;
    // What a press on the blocked `window` does: the question comes forward. False when `window` is not blocked
    // (the press is then Qt's to deliver).
    bool refusePress(QWindow *window);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

    // The window that `window`, a question, sheet or panel about to show, belongs to: the question already up, else
    // the window with the keyboard, else the window last worked in; never `window` itself. Null when there is none.
    QWindow *ownerFor(const QWidget *window) const;
    // Makes `window` transient for its owner (see ownerFor()) and answers the owner's widget; null, leaving `window`
    // as it is, without an owner. Dialogs and modal windows without a parent get this as they show; a window that
    // belongs to another without being a dialog (Preferences) asks for it before it shows.
    QWidget *attachToOwner(QWidget *window) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit BlockedWindowGuard(QObject *parent);

    void block(QWindow *window);
    void unblock(QWindow *window);
    void focusMoved(QWindow *window);
    // Before a dialog or modal window shows: made transient for its owner, and centred on it when not placed.
    void attachQuestion(QWidget *question) const;

    struct Blocked
    {
        QCursor cursor; // the pointer the window had before
        QMetaObject::Connection gone;
    };
    QHash<const QWindow *, Blocked> m_blocked;
    QPointer<QWindow> m_lastWorkedIn; // the last window other than a question that had the keyboard
    bool m_readsPresses = false; // presses are read from the X11 event stream
    uint8_t m_xinputOpcode = 0;
};
