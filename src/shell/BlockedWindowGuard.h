#pragma once

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QHash>
#include <QObject>
#include <QWindow>

#include <cstdint>

// Input to a window that a question (a modal alert or panel) blocks is refused visibly, never dropped in
// silence. Qt hands such input to nobody, so a click on an item's switch in the depot while a question is up would
// simply vanish. Instead, while a window is blocked its pointer is the "not allowed" one, and a press on it brings
// the question forward with the bell; the question keeps the keyboard (without this, the press moves the input
// focus to the blocked window, where no key reaches anything). Qt reports no event for the press itself, so it is
// read from the X11 event stream (core and XInput 2 button events); elsewhere the pointer alone tells it.
//
// One guard per process, owned by the application object. Main thread only.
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

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit BlockedWindowGuard(QObject *parent);

    void block(QWindow *window);
    void unblock(QWindow *window);

    struct Blocked
    {
        QCursor cursor; // the pointer the window had before
        QMetaObject::Connection gone;
    };
    QHash<const QWindow *, Blocked> m_blocked;
    uint8_t m_xinputOpcode = 0;
};
