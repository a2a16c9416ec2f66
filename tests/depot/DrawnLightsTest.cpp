/*
 * Drives a row of close, minimize and zoom lights with synthetic mouse and enter events, and
 * checks both how the lights look and what they do to a window. Each test builds a LightsWindow,
 * which parks the real cursor elsewhere and activates itself, so that hover follows enterRow() and
 * leaveRow() rather than the pointer. Looks are read through look() and hovered(), actions through
 * the window's state and its count of close events. Two tests also wait for the delayed end of the
 * hover look after a click.
 */
#include "ControlTesting.h"

#include "depot/drawn/KTControlLight.h"
#include "depot/drawn/KTTrafficLightsView.h"

#include <QCloseEvent>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace controltesting;
using drawnart::LightCell;

namespace {

// A plain window holding a row of lights and a text field that has the keyboard focus.
class LightsWindow : public QWidget
{
public:
    LightsWindow()
    {
        lights = new KTTrafficLightsView(this);
        lights->move(14, 15);
        field = new QLineEdit(this);
        field->setGeometry(10, 40, 100, 22);
        setGeometry(100, 100, 400, 300);
        // The window is placed at (100, 100), so a cursor at (1, 1) lies outside it and cannot
        // hover a light by chance.
        QCursor::setPos(1, 1);
        show();
        // A widget has the focus only in the active window, so activation comes before setFocus(),
        // and the events are processed before a test asks for hasFocus().
        QApplication::setActiveWindow(this);
        field->setFocus();
        QApplication::processEvents();
    }
    ~LightsWindow() override
    {
        // Runs while the window is still whole, so that it is no longer the active window when its
        // QWidget base is destroyed.
        QApplication::setActiveWindow(nullptr);
        QApplication::processEvents();
    }

    QList<KTControlLight *> all() const
    {
        return { lights->closeButton(), lights->minimizeButton(), lights->zoomButton() };
    }

    void enterRow()
    {
        // The same point in row, window and screen coordinates: (30, 7) plus the row's position
        // (14, 15) gives (44, 22), and plus the window's (100, 100) gives (144, 122).
        QEnterEvent enter(QPointF(30, 7), QPointF(44, 22), QPointF(144, 122));
        QApplication::sendEvent(lights, &enter);
    }
    void leaveRow()
    {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(lights, &leave);
    }

    int closeRequests = 0;
    // Both children belong to the window through their parent and are deleted with it.
    KTTrafficLightsView *lights;
    QLineEdit *field;

protected:
    void closeEvent(QCloseEvent *event) override
    {
        ++closeRequests;
        // The base class accepts the event, which lets the close go on to hide the window; the
        // click test checks that with isVisible().
        QWidget::closeEvent(event);
    }
};

TEST(KTTrafficLightsView, PointingAtTheRowLightsAllThreeAndLeavingDarkensThem)
{
    LightsWindow window;
    window.enterRow();
    for (KTControlLight *light : window.all()) {
        EXPECT_TRUE(light->hovered());
        EXPECT_EQ(light->look().cell, LightCell::Hovered);
    }
    window.leaveRow();
    for (KTControlLight *light : window.all())
        EXPECT_EQ(light->look().cell, LightCell::Normal);
}

TEST(KTTrafficLightsView, APressedLightShowsItsPressedCellOnlyWhileHeld)
{
    LightsWindow window;
    window.enterRow();
    KTControlLight *minimize = window.lights->minimizeButton();
    QTest::mousePress(minimize, Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_EQ(minimize->look().cell, LightCell::Pressed);
    EXPECT_EQ(window.lights->closeButton()->look().cell, LightCell::Hovered);
    // Dragged out of the light and released there: no action, back to the hovered look.
    QMouseEvent moved(QEvent::MouseMove, QPointF(40, 7), minimize->mapToGlobal(QPointF(40, 7)), Qt::NoButton,
        Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the light, as a move with the left button still held; the point (40, 7) is
    // in the light's own coordinates.
    QApplication::sendEvent(minimize, &moved);
    EXPECT_EQ(minimize->look().cell, LightCell::Hovered);
    QTest::mouseRelease(minimize, Qt::LeftButton, {}, QPoint(40, 7));
    EXPECT_FALSE(window.isMinimized());
}

TEST(KTControlLight, OpacityFollowsEnablementActivationAndHover)
{
    struct Case
    {
        bool enabled;
        bool activeWindow;
        bool hovered;
        LightCell cell;
        qreal opacity;
    };
    // Losing the active window gives 0.65 and being disabled gives 0.3; both together multiply to
    // 0.195. Hovering lifts an inactive light back to 1.0 but changes neither the cell nor the
    // opacity of a disabled one.
    const Case cases[] = {
        { true, true, false, LightCell::Normal, 1.0 },
        { true, false, false, LightCell::Normal, 0.65 },
        { true, false, true, LightCell::Hovered, 1.0 },
        { false, true, false, LightCell::Normal, 0.3 },
        { false, false, false, LightCell::Normal, 0.195 },
        { false, true, true, LightCell::Normal, 0.3 },
    };
    LightsWindow window;
    KTControlLight *zoom = window.lights->zoomButton();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "enabled " << c.enabled << ", active " << c.activeWindow << ", hovered "
                                        << c.hovered);
        // One window serves all the cases, so each case sets all three conditions again and
        // inherits nothing from the one before.
        QApplication::setActiveWindow(c.activeWindow ? &window : nullptr);
        QApplication::processEvents();
        zoom->setEnabled(c.enabled);
        c.hovered ? window.enterRow() : window.leaveRow();
        EXPECT_EQ(zoom->look().cell, c.cell);
        EXPECT_NEAR(zoom->look().opacity, c.opacity, 1e-9);
    }
}

TEST(KTControlLight, ADisabledLightIsDrawnFaintly)
{
    LightsWindow window;
    KTControlLight *close = window.lights->closeButton();
    const QImage lit = render(*close);
    close->setEnabled(false);
    const QImage faint = render(*close);
    const QColor litCentre = lit.pixelColor(7, 7);
    const QColor faintCentre = faint.pixelColor(7, 7);
    // The lit centre must differ from the background by more than one and a half times the faint
    // one. The arithmetic is in whole numbers: a faint difference of 40 asks for more than 60.
    EXPECT_GT(std::abs(litCentre.red() - background().red()), 3 * std::abs(faintCentre.red() - background().red()) / 2);
    EXPECT_NE(faintCentre, background());
}

TEST(KTControlLight, ClicksActOnTheWindowTheLightsSitIn)
{
    {
        // Each light gets a window of its own in its own scope, since the click leaves the window
        // closed, minimized or maximized.
        LightsWindow window;
        QTest::mouseClick(window.lights->closeButton(), Qt::LeftButton, {}, QPoint(7, 7));
        EXPECT_EQ(window.closeRequests, 1);
        EXPECT_FALSE(window.isVisible());
    }
    {
        LightsWindow window;
        QTest::mouseClick(window.lights->minimizeButton(), Qt::LeftButton, {}, QPoint(7, 7));
        EXPECT_TRUE(window.isMinimized());
    }
    {
        LightsWindow window;
        QTest::mouseClick(window.lights->zoomButton(), Qt::LeftButton, {}, QPoint(7, 7));
        EXPECT_TRUE(window.isMaximized());
        // The same light undoes its own action, so the second click brings the window back from
        // maximized.
        QTest::mouseClick(window.lights->zoomButton(), Qt::LeftButton, {}, QPoint(7, 7));
        EXPECT_FALSE(window.isMaximized());
    }
}

TEST(KTControlLight, AClickLeavesTheKeyboardFocusWhereItWas)
{
    LightsWindow window;
    // Without the focus in the field beforehand, the check after the click would prove nothing, so
    // the test stops here.
    ASSERT_TRUE(window.field->hasFocus());
    QTest::mouseClick(window.lights->zoomButton(), Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_TRUE(window.field->hasFocus());
    for (KTControlLight *light : window.all())
        EXPECT_EQ(light->focusPolicy(), Qt::NoFocus);
}

TEST(KTTrafficLightsView, TheHoverLookGoesShortlyAfterAClickThoughThePointerStays)
{
    LightsWindow window;
    window.enterRow();
    QTest::mouseClick(window.lights->zoomButton(), Qt::LeftButton, {}, QPoint(7, 7));
    // The hover look survives the click itself and goes only later, while the event loop runs; no
    // leave event is sent.
    EXPECT_TRUE(window.lights->closeButton()->hovered());
    EXPECT_TRUE(testsupport::waitFor([&] { return !window.lights->closeButton()->hovered(); }));
    for (KTControlLight *light : window.all())
        EXPECT_FALSE(light->hovered());
}

TEST(KTTrafficLightsView, ClosingAWindowThatDeletesItselfLeavesNoPendingHoverReset)
{
    // Created with new because WA_DeleteOnClose makes the window delete itself; a local variable
    // would be destroyed a second time.
    auto *window = new LightsWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The QPointer turns null when the window is destroyed, which makes it the only one of the two
    // pointers that may be looked at after the click.
    QPointer<QWidget> alive = window;
    window->enterRow();
    QTest::mouseClick(window->lights->closeButton(), Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_TRUE(testsupport::waitFor([&] { return alive.isNull(); }));
    testsupport::spinEventLoop(std::chrono::milliseconds(300)); // past the hover reset of the gone row
}

TEST(KTTrafficLightsView, ASetTargetReceivesTheActions)
{
    LightsWindow window;
    QWidget other;
    other.setGeometry(500, 100, 200, 200);
    other.show();
    // From here on the lights act on the other window, although they still sit in this one.
    window.lights->setTarget(&other);
    QTest::mouseClick(window.lights->zoomButton(), Qt::LeftButton, {}, QPoint(7, 7));
    EXPECT_TRUE(other.isMaximized());
    EXPECT_FALSE(window.isMaximized());
}

} // namespace
