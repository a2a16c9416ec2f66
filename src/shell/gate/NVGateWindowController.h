#pragma once

#include "foundation/SettledPlaceWriter.h"
#include "depot/controls/KTRightTitleBarButton.h"

#include <QAbstractAnimation>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class NVGatePopover;
class NVGateProgressIndicator;
class NVGateWindow;
class NVPasswordTextField;
class NVSpinnerView;
class QAbstractButton;
class QLabel;
class QMenu;
class QWidget;

namespace Ui {
class GateWindow;
}

// The user default holding the centre of the last placed gate or depot window, as
// WindowAdditions::stringFromRect writes a rectangle of size zero at that point, in y-up screen coordinates.
inline constexpr char NVGateWindowCenterPositionKey[] = "GateWindowCenterPosition";

// The gate: the lock screen with the number dial and the password field; passes the typed password to the
// lock manager and answers a wrong one in place (the field's wrong mark, a shake, after some attempts a hint
// or keychain reminder above the field). Its window ("GateWindow") is made on first use; it remembers its
// centre in "GateWindowCenterPosition" once a move has settled, and at once when the window is hidden or the
// controller goes (SettledPlaceWriter). The gate never closes itself: the window swap of the
// application delegate drives it (showWindow, makePasswordFieldKey, setVaultIsLoading) and drops it.
//
// Main thread only.
class NVGateWindowController : public QObject
{
    Q_OBJECT

public:
    // The wrong attempts at which a hint (3) or the keychain reminder (6, after which counting starts again)
    // shows.
    static constexpr unsigned kHintAttempt = 3;
    static constexpr unsigned kReminderAttempt = 6;
    // How long after makePasswordFieldKey the field is focused a second time, in milliseconds.
    static constexpr int kSecondFocusDelay = 200;

    // How a typed password is tried: true when it unlocked the application.
    using UnlockHandler = std::function<bool(const QString &password)>;

    explicit NVGateWindowController(QObject *parent = nullptr);
    ~NVGateWindowController() override;

    // Replaces the default handler, unlockWithPassword of the shared NVPasswordLockManager (tests watch the
    // calls through it); an empty handler restores the default.
    void setUnlockHandler(UnlockHandler handler);

    static QString windowNibName() { return QStringLiteral("GateWindow"); }

    // The window, loaded (and placed) on first call.
    QWidget *window();
    bool isWindowLoaded() const { return !m_window.isNull(); }
    // Shows the window, raised and active.
    void showWindow();
    // Shows the window lowered and without taking the keyboard from the program the person works in: for a lock
    // that came while another program was active. The window is activated only when the person turns to it,
    // and then its password field has the keyboard.
    void showWindowInBackground();

    // Focuses the password field now and again a moment later, for a window still being ordered in.
    void makePasswordFieldKey();

    bool vaultIsLoading() const { return m_vaultIsLoading; }
    // While the vaults load the unlock button gives its place to a spinning progress indicator.
    void setVaultIsLoading(bool loading);

    // The hint button shows when a hint is stored (the key exists, an empty text too); the count starts again.
    void setupFieldButtons();
    // The unlock action (the unlock button and Return in the field): passes a non-empty text to the lock
    // manager; a refused or empty one marks the field and shakes it, and at some counts shows a popover.
    void openGate();
    // Shakes `view` sideways twice (0.3 s); ignored while a shake runs.
    void shakePasswordView(QWidget *view);
    void showKeychainPopover();
    // Shows the stored hint above the field; nothing when no hint or an empty one is stored.
    void showHint();

    bool isHintPresented() const { return m_hintPresented; }
    bool stillAnimating() const { return m_stillAnimating; }
    unsigned numberOfWrongAttempts() const { return m_numberOfWrongAttempts; }

    // Parts of the window (null before it is loaded).
    NVSpinnerView *spinnerView() const;
    NVPasswordTextField *enterPasswordTextField() const;
    QAbstractButton *hintButton() const;
    QAbstractButton *unlockButton() const;
    NVGateProgressIndicator *unlockProgressIndicator() const;
    QLabel *hintTextField() const;
    QWidget *popoverView() const;
    QWidget *keychainView() const;
    // The popover on screen, null when none shows.
    QWidget *shownPopover() const;
    // The running shake, null when none runs.
    QAbstractAnimation *shakeAnimation() const { return m_shake; }

    // The application's primary menu behind a button in the window's top right corner, as on the depot window;
    // null takes the menu away. The button never takes the keyboard from the password field.
    void setPrimaryMenu(QMenu *menu);
    KTRightTitleBarButton *primaryMenuButton() const { return m_primaryMenuButton; }

    // The frame the window was given when it was loaded, in y-up screen coordinates, as computed: a restored
    // centre gives exact halves, so the origin may be fractional; the window itself lies on whole pixels,
    // its y-up origin rounded down.
    QRectF placedFrame() const { return m_placedFrame; }
    // True while a move waits to be written.
    bool isPlaceWaiting() const { return m_placeWriter && m_placeWriter->isWaiting(); }

signals:
    // Files dropped on the gate's window, in the drag's order, to be hidden (after the unlock).
    void filesDropped(const QList<QUrl> &urls);

private:
    void loadWindow();
    void awakeFromNib();
    void windowDidLoad();
    void placeWindow();
    void controlTextDidChange();
    void windowDidMove();
    void windowDidArrive();
    void showPopover(QWidget *content);

    UnlockHandler m_unlockHandler;
    std::unique_ptr<Ui::GateWindow> m_ui;
    QPointer<NVGateWindow> m_window;
    QPointer<NVGatePopover> m_popover;
    QPointer<QAbstractAnimation> m_shake;
    std::unique_ptr<SettledPlaceWriter> m_placeWriter;
    QPointer<KTRightTitleBarButton> m_primaryMenuButton;
    QRectF m_placedFrame;
    bool m_vaultIsLoading = false;
    bool m_hintPresented = false;
    bool m_stillAnimating = false;
    unsigned m_numberOfWrongAttempts = 0;
};
