// The depot window's frame: the close rule, the narrow window's title, the centre written on moves, sheets
// under the title bar, the lights acting on the window, the title-bar controls, and the counters of the
// source list's item rows.
#include "DepotWindowTestSupport.h"
#include "depot/controls/NVTitleLockButton.h"
#include "depot/drawn/KTControlLight.h"
#include "depot/drawn/KTTrafficLightsView.h"
#include "depot/drawn/NVHiddenCounterControl.h"
#include "depot/drawn/XTTitlebarView.h"
#include "depot/sorting/KTSortingPopUpButton.h"
#include "depot/window/NVMainWindow.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/WindowAdditions.h"
#include "hiding/NVPreferences.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"
#include "vault/items/NVItem.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

using namespace sourcelisttest;

namespace {

// A frame around one plain widget, as the controller builds it, with the close rule's answers set.
struct Frame
{
    // The callbacks below hold this, so a Frame must stay where it was built: a copied one would
    // report to the old object. The size is set before setupFrame(), so the frame is built for the
    // width the test asked for.
    explicit Frame(QSize size = QSize(820, 520), bool left = false)
        : itemsLeft(left)
    {
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(new QWidget(&window));
        window.resize(size);
        window.setupFrame();
        // Reads the member each time the window asks, so a test can change itemsLeft between two
        // closes of the same frame.
        window.setUnhiddenItemsCheck([this] { return itemsLeft; });
        window.setQuitRequest([this] { ++quitRequests; });
    }

    bool itemsLeft;
    int quitRequests = 0;
    // Stands last so that it is destroyed first: the flag and the counter its callbacks use are
    // still alive while the window goes.
    NVMainWindow window;
};

// The window manager's close (its title-bar button, Alt+F4, the task bar): a close event at the window's QWindow,
// as the platform delivers it; Qt passes it on to the widget as a spontaneous close. True when the window closed.
bool windowManagerClose(QWidget &window)
{
    // The window must have been shown first, since windowHandle() is null before the native window
    // exists. sendEvent() returns after the event was handled, so the answer can be read straight
    // away from the same event, which starts out accepted and is turned down by a refused close.
    QCloseEvent close;
    QCoreApplication::sendEvent(window.windowHandle(), &close);
    return close.isAccepted();
}

// Only a close the user asks for turns into a quit request while items are visible; the program's own close()
// (the lock's swap to the gate, the flip) closes the window whatever is visible.
TEST(NVMainWindowFrame, OnlyTheUsersCloseWhileItemsAreVisibleAsksToQuitAndKeepsTheWindow)
{
    struct Case
    {
        const char *name;
        bool byWindowManager;
        bool itemsLeft;
        bool closes;
        int quitRequests;
    };
    // The first row is the one refusal: a user's close with items left keeps the window and counts
    // one quit request. The third has the same items but comes from close(), so the window goes
    // and the counter stays at 0.
    const Case cases[] = {
        { "window manager, items visible", true, true, false, 1 },
        { "window manager, all hidden", true, false, true, 0 },
        { "program, items visible", false, true, true, 0 },
        { "program, all hidden", false, false, true, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame(QSize(820, 520), c.itemsLeft);
        frame.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
        EXPECT_EQ(c.byWindowManager ? windowManagerClose(frame.window) : frame.window.close(), c.closes);
        EXPECT_EQ(frame.window.isVisible(), !c.closes);
        EXPECT_EQ(frame.quitRequests, c.quitRequests);
    }
}

TEST(NVMainWindowFrame, TheCloseLightFollowsTheCloseRule)
{
    Frame frame(QSize(820, 520), true);
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
    KTControlLight *close = frame.window.trafficLightsView()->closeButton();
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    EXPECT_TRUE(frame.window.isVisible());
    EXPECT_EQ(frame.quitRequests, 1);

    // The same window and light now meet the other answer. The counter adds up over both clicks,
    // so 1 after the second means no further request was made.
    frame.itemsLeft = false;
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    EXPECT_FALSE(frame.window.isVisible());
    EXPECT_EQ(frame.quitRequests, 1);
}

TEST(NVMainWindowFrame, TheZoomAndMinimiseLightsActOnTheWindow)
{
    Frame frame;
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
    KTControlLight *zoom = frame.window.trafficLightsView()->zoomButton();
    QTest::mouseClick(zoom, Qt::LeftButton, {}, zoom->rect().center());
    EXPECT_TRUE(frame.window.windowState() & Qt::WindowMaximized);
    QTest::mouseClick(zoom, Qt::LeftButton, {}, zoom->rect().center());
    EXPECT_FALSE(frame.window.windowState() & Qt::WindowMaximized);
    KTControlLight *minimise = frame.window.trafficLightsView()->minimizeButton();
    QTest::mouseClick(minimise, Qt::LeftButton, {}, minimise->rect().center());
    EXPECT_TRUE(frame.window.windowState() & Qt::WindowMinimized);
}

TEST(NVMainWindowFrame, ANarrowWindowShowsTheProductTitleAndHasNoZoom)
{
    struct Case
    {
        int width;
        bool narrow;
    };
    // 349 and 350 sit on both sides of the limit: 349 points give a title and a disabled zoom
    // light, 350 give no title and an enabled one. The windows are not shown here, so the title's
    // place must already be right after setupFrame().
    for (const Case &c : { Case { 300, true }, Case { 349, true }, Case { 350, false }, Case { 820, false } }) {
        Frame frame(QSize(c.width, 400));
        QLabel *title = frame.window.windowCustomTitle();
        EXPECT_EQ(title != nullptr, c.narrow) << c.width;
        EXPECT_EQ(frame.window.trafficLightsView()->zoomButton()->isEnabled(), !c.narrow) << c.width;
        // A null title is the right answer for a wide window, so the checks on the label are
        // skipped for it without ending the test.
        if (!title)
            continue;
        EXPECT_EQ(title->text(), QStringLiteral("NIVELLO 2"));
        EXPECT_EQ(title->parentWidget(), frame.window.titleBarView());
        // Centred in the bar, whole.
        EXPECT_LE(std::abs(title->geometry().center().x() - frame.window.width() / 2), 1) << c.width;
        EXPECT_GE(title->width(), title->sizeHint().width());
    }
}

TEST(NVMainWindowFrame, AMoveWritesTheWindowsCentreOnceItHasSettled)
{
    Frame frame(QSize(801, 600));
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
    auto &defaults = platform::UserDefaults::standardUserDefaults();
    // Two places in turn, so the second round fails if the first centre is left in the defaults:
    // 100 gives 100 + 401 = 501, 160 gives 561.
    for (const QPoint &place : { QPoint(100, 200), QPoint(160, 90) }) {
        frame.window.move(place);
        QCoreApplication::processEvents();
        ASSERT_EQ(frame.window.pos(), place);
        // The centre is written after a delay, so reading the defaults right after the move could
        // find the old value.
        ASSERT_TRUE(testsupport::waitFor([&] { return !frame.window.isPlaceWaiting(); }));
        const QRectF stored
            = WindowAdditions::rectFromString(defaults.stringForKey(QStringLiteral("MainWindowCenterPosition")));
        // x + the width halved and rounded up; y in the screen's upward coordinates.
        EXPECT_EQ(stored.x(), place.x() + 401);
        EXPECT_EQ(stored.size(), QSizeF(0, 0));
        // Checks y by the way back: the stored centre, the size and the screen's flip must give
        // the window's exact geometry. The odd width of 801 shows that the half point rounded up
        // on writing is taken back on reading.
        EXPECT_EQ(WindowAdditions::placeWithCentre(stored.topLeft(), QSize(801, 600), WindowAdditions::screenFlip()),
            frame.window.geometry());
    }
}

TEST(NVMainWindowFrame, SheetsOpenBelowTheTitleBarAndTakeTheCloseLightMeanwhile)
{
    Frame frame;
    frame.window.move(100, 100);
    frame.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame.window));
    auto *sheet = new QDialog(&frame.window);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->resize(300, 120);
    sheet->show();
    QCoreApplication::processEvents();
    const QRect client = frame.window.geometry();
    // The sheet is measured with its own frame, the window without one, because the title bar here
    // is drawn inside the window's client area.
    EXPECT_EQ(sheet->frameGeometry().top(), client.top() + XTTitlebarView::kTitleBarHeight);
    EXPECT_LE(std::abs(sheet->frameGeometry().center().x() - client.center().x()), 1);
    EXPECT_FALSE(frame.window.trafficLightsView()->closeButton()->isEnabled());

    // Hides the sheet, shows it again and then deletes it while it is visible. The light must
    // follow each step, or it would stay disabled after the sheet is gone.
    sheet->hide();
    EXPECT_TRUE(frame.window.trafficLightsView()->closeButton()->isEnabled());
    sheet->show();
    EXPECT_FALSE(frame.window.trafficLightsView()->closeButton()->isEnabled());
    delete sheet;
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.window.trafficLightsView()->closeButton()->isEnabled());

    // A dialog that is no sheet is left where it is put.
    QDialog plain(&frame.window);
    plain.move(frame.window.geometry().topLeft() + QPoint(5, 5));
    plain.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(plain.pos(), frame.window.geometry().topLeft() + QPoint(5, 5));
    EXPECT_TRUE(frame.window.trafficLightsView()->closeButton()->isEnabled());
}

class MainWindowFrameTest : public DepotWindowFixture
{
protected:
    // Each call builds a new controller in m_controller, so the returned reference holds until the
    // next call. Items a test wants counted from the start must be stored before it. The reveal
    // function is replaced before the contents load, so a reveal does nothing outside the test.
    NVMainWindowController &load()
    {
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->setRevealFunction([](const QStringList &) {});
        m_controller->loadContents();
        return *m_controller;
    }

    static void post(const char *name)
    {
        platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
    }
};

TEST_F(MainWindowFrameTest, TheTitleBarHoldsTheDepotsControlsAndTheyFollowTheWidth)
{
    NVMainWindowController &controller = load();
    NVMainWindow *window = controller.mainWindow();
    ASSERT_TRUE(window);
    auto *menu = new QMenu(QStringLiteral("Nivello"), window);
    controller.setPrimaryMenu(menu);
    window->resize(900, 500);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    XTTitlebarView *bar = window->titleBarView();
    for (QWidget *control : std::initializer_list<QWidget *> { controller.searchFieldView(), controller.sortingButton(),
             controller.lockButton(), controller.primaryMenuButton() }) {
        ASSERT_TRUE(control);
        EXPECT_EQ(control->parentWidget(), bar) << control->objectName().toStdString();
        EXPECT_TRUE(control->isVisible()) << control->objectName().toStdString();
        EXPECT_TRUE(bar->rect().contains(control->geometry())) << control->objectName().toStdString();
    }
    // The plain bar above the lists is gone.
    EXPECT_FALSE(window->findChild<QWidget *>(QStringLiteral("listsBar")));

    // The menu button keeps 10 points from the right edge, so its end moves from 890 to 690, while
    // the sorting and lock buttons keep their places at the left. right() is the last column
    // inside a rectangle, hence the + 1.
    for (const int width : { 900, 700 }) {
        window->resize(width, 500);
        QCoreApplication::processEvents();
        EXPECT_EQ(controller.primaryMenuButton()->geometry().right() + 1, width - 10);
        EXPECT_LT(controller.searchFieldView()->geometry().right(), controller.primaryMenuButton()->x());
        EXPECT_EQ(controller.sortingButton()->pos(), QPoint(190, 13));
        EXPECT_EQ(controller.lockButton()->geometry().right() + 1, 176);
    }
    // The search field in the title bar still filters the lists.
    controller.searchFieldView()->setFocus();
    QTest::keyClicks(controller.searchFieldView(), QStringLiteral("abc"));
    EXPECT_EQ(controller.filterPredicateString(), QStringLiteral("abc"));
}

TEST_F(MainWindowFrameTest, ItemRowsCountTheirVisibleItemsAndSwitchModeOnTheNotices)
{
    NVPreferences::sharedInstance();
    addStoredItem(*m_primary, QStringLiteral("/tmp/a.txt"));
    auto hidden = addStoredItem(*m_primary, QStringLiteral("/tmp/b.txt"));
    addStoredItem(*m_primary, QStringLiteral("/tmp/c.txt"));
    // Hidden before the controller loads, so the first counts, 3 and 2, come from loading and not
    // from a change notice.
    ASSERT_TRUE(hidden->setIsHidden(true));
    NVMainWindowController &controller = load();
    controller.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));

    // Row 0 is the vault's header, row 1 its "All Files".
    EXPECT_FALSE(controller.counterAtRow(0));
    NVHiddenCounterControl *counter = controller.counterAtRow(1);
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->totalCount(), 3u);
    EXPECT_EQ(counter->visibleCount(), 2u);
    // At the row's right end, inside the list.
    const QRect row = controller.categoriesTable()->visualRect(
        controller.categoriesTable()->model()->index(0, 0, controller.categoriesTable()->model()->index(0, 0)));
    const QRect place(counter->mapTo(controller.categoriesTable()->viewport(), QPoint(0, 0)), counter->size());
    EXPECT_TRUE(row.contains(place.center()));
    EXPECT_GT(place.left(), row.center().x());

    ASSERT_TRUE(hidden->setIsHidden(false));
    // Gives queued updates their turn. The pointer from before the change is used on, so the row's
    // control has to be kept and not rebuilt.
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->visibleCount(), 3u);
    // Items arriving in the row count too.
    addStoredItem(*m_primary, QStringLiteral("/tmp/d.txt"));
    addStoredItem(*m_primary, QStringLiteral("/tmp/e.txt"));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter->totalCount(), 5u);

    // Each mode shows whole: "3/3" is wider than the dot, and stays at the row's end.
    for (const char *notice : { NVShowCounterNearGroup, NVShowIndicatorNearGroup, NVShowCounterNearGroup }) {
        post(notice);
        QCoreApplication::processEvents();
        // Compares pointers, not text, which works because the list is filled from the same
        // constants.
        EXPECT_EQ(counter->shouldShowCount(), notice == NVShowCounterNearGroup) << notice;
        EXPECT_GE(counter->width(), counter->sizeHint().width()) << notice;
        const QRect shown(counter->mapTo(controller.categoriesTable()->viewport(), QPoint(0, 0)), counter->size());
        EXPECT_TRUE(row.contains(shown)) << notice;
    }

    // The notes group's rows count nothing.
    for (int r = 0; r < controller.numberOfRows(); ++r) {
        const auto node = controller.nodeAtRow(r);
        if (node && node->isNotesVault()) {
            // Runs from the notes header to the last row, so it also demands that no group with
            // counters follows the notes.
            for (int member = r + 1; member < controller.numberOfRows(); ++member)
                EXPECT_FALSE(controller.counterAtRow(member)) << member;
        }
    }
}

TEST_F(MainWindowFrameTest, AClickOnACounterSelectsItsRow)
{
    NVMainWindowController &controller = load();
    controller.window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.window()));
    controller.categoriesTable()->clearSelection();
    ASSERT_EQ(controller.selectedRow(), -1);
    NVHiddenCounterControl *counter = controller.counterAtRow(1);
    ASSERT_TRUE(counter);
    // Delivered as the window system delivers it: to whatever lies under the pointer.
    QWidget *window = controller.window();
    // Sent to the QWindow in window coordinates, so Qt itself finds the widget under the point. A
    // counter that kept the click to itself would leave the selection at -1.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, counter->mapTo(window, counter->rect().center()));
    EXPECT_EQ(controller.selectedRow(), 1);
}

} // namespace
