#pragma once

#include "depot/drawn/KTTrafficLightsView.h"
#include "depot/drawn/NVBackgroundView.h"
#include "depot/drawn/XTTitlebarView.h"
#include "foundation/SettledPlaceWriter.h"

#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

// The depot window's own frame: frameless (with a translucent background where a compositor runs, so the title
// bar's rounded corners show), the dark 44-high title bar with the close, minimise and zoom lights and the
// depot's controls in it, the background with its darker left column under the contents, and grips along the
// edges and corners that resize through the window manager. The title set with setWindowTitle() is the one the
// task bar shows.
//
// Close rule: while some mounted vault has a visible item, a close the user asks for (the close light, or the
// window manager's close: its button, Alt+F4, the task bar) becomes a quit request, which the application's
// quit flow answers; the window stays open. Otherwise it closes. A close() of the program's own (the lock's
// swap to the gate, the flip, the quit's closing of every window) always closes and never asks. The window's
// centre goes to "MainWindowCenterPosition" once a move has settled (SettledPlaceWriter), and at once when the
// window is hidden or goes. Window-modal dialogs on the window (the alerts' sheets) open just below the title
// bar, and the close light is off while one is up.
class NVMainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kTitleBarHeight = 44;
    static constexpr int kNarrowWindowLimit = 350;
    static constexpr int kResizeGripWidth = 4;

    explicit NVMainWindow(QWidget *parent = nullptr);
    ~NVMainWindow() override;

    // Puts the title bar over the top and the window's present layout, with its widgets, into the background
    // view below it. A window narrower than 350 at this moment gets no zoom and shows "NIVELLO 2" centred in its
    // title bar; that choice is not revisited. Runs once; later calls do nothing.
    void setupFrame();

    XTTitlebarView *titleBarView() const { return m_titleBarView; }

    // Further keys of the window's place, written with "MainWindowCenterPosition": its centre under each of
    // `centreKeys`, and, after a resize while shown, its client area's size under `sizeKey` (when not empty).
    void setPlaceKeys(const QStringList &centreKeys, const QString &sizeKey);
    // Writes the place now when a move or resize waits to be written (at lock; hiding and quitting write it too).
    void storePlaceNow();
    // True while a moved or resized place waits to be written.
    bool isPlaceWaiting() const;
    KTTrafficLightsView *trafficLightsView() const { return m_trafficLightsView; }
    NVBackgroundView *backgroundView() const { return m_backgroundView; }
    // The product title of a narrow window; null for a wide one.
    QLabel *windowCustomTitle() const { return m_windowCustomTitle; }

    // The title-bar controls, each keeping its size: the search field 10 from the right end (left of the menu
    // button when there is one), the lock button with its right edge at 176, the sort button at x 190, the
    // menu button 10 from the right end.
    void setupSearchField(QWidget *field);
    void setupLockButton(QWidget *button);
    void setupSortingButton(QWidget *button);
    void setupMenuButton(QWidget *button);

    // Whether visible items are left (the vault manager's answer unless replaced) and the quit request made
    // instead of closing then (the application's quit event unless replaced); replaceable for tests.
    void setUnhiddenItemsCheck(std::function<bool()> check) { m_unhiddenItemsCheck = std::move(check); }
    void setQuitRequest(std::function<void()> request) { m_quitRequest = std::move(request); }

    // Whether a compositor runs, asked once per window when it is made; unset answers no (an opaque window).
    static void setCompositorCheck(std::function<bool()> check);

public slots:
    // The user's close from inside the window (the close light): the close rule, then the close. The window
    // manager's close arrives as a spontaneous close event and takes the same rule.
    void performClose();

protected:
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void childEvent(QChildEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class ResizeGrip;

    void layoutTitleBarControls();
    void layoutGrips();
    void placeSheet(QWidget *sheet);
    void updateSheets();
    void updateActiveLook();
    QVariantMap place(unsigned changes) const;

    QPointer<XTTitlebarView> m_titleBarView;
    QPointer<KTTrafficLightsView> m_trafficLightsView;
    QPointer<NVBackgroundView> m_backgroundView;
    QPointer<QLabel> m_windowCustomTitle;
    QPointer<QWidget> m_searchField;
    QPointer<QWidget> m_lockButton;
    QPointer<QWidget> m_sortingButton;
    QPointer<QWidget> m_menuButton;
    QList<ResizeGrip *> m_grips;
    QList<QPointer<QWidget>> m_openSheets;
    std::function<bool()> m_unhiddenItemsCheck;
    std::function<void()> m_quitRequest;
    bool m_closeAskedByUser = false; // inside performClose()
    std::unique_ptr<SettledPlaceWriter> m_placeWriter;
    QStringList m_centreKeys;
    QString m_sizeKey;
};
