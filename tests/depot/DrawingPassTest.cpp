/*
 * Checks that one update() call on a control leads to one paint and no more. Each control is made
 * by a factory in the parameter list, shown in a host window, left to settle, and only then
 * watched by an event filter that counts its paint events. The count must first rise above zero
 * and then stay at one.
 */
#include "ControlTesting.h"

#include "depot/controls/KTRightTitleBarButton.h"
#include "depot/controls/NVCreateVaultButton.h"
#include "depot/controls/NVHintTextField.h"
#include "depot/controls/NVMenuStyleButton.h"
#include "depot/controls/NVPasswordTextField.h"
#include "depot/controls/NVStrokedButton.h"
#include "depot/controls/NVTitleLockButton.h"
#include "depot/controls/NVYellowButton.h"

#include <QPushButton>

#include <chrono>
#include <functional>

using namespace controltesting;
using namespace std::chrono_literals;

namespace {

struct PaintCounter : QObject
{
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on, so the control really paints. Returning true would swallow
        // the paint, and a repaint requested from inside it would never be seen.
        return false;
    }
};

struct ControlCase
{
    const char *name;
    // A factory rather than a widget, because the parameters are built before the test body runs.
    std::function<QWidget *()> make;
};

class DrawingPass : public ::testing::TestWithParam<ControlCase>
{
};

// A control that asked for a repaint while painting would paint again and again on its own.
TEST_P(DrawingPass, OnePaintRequestDrawsOnce)
{
    QWidget *control = GetParam().make();
    Host host(control, QSize(120, 26));
    QPushButton elsewhere(host.window()); // holds the focus, so no insertion point blinks
    elsewhere.show();
    host.setActive(true);
    elsewhere.setFocus();
    // Paints caused by showing, activating and moving the focus must be over before counting
    // starts, or they would be added to the one under test.
    testsupport::spinEventLoop(50ms);

    PaintCounter counter;
    control->installEventFilter(&counter);
    control->update();
    ASSERT_TRUE(testsupport::waitFor([&] { return counter.paints > 0; }));
    // The wait above ends at the first paint. These further 150 ms give a control that calls
    // update() while painting time to paint again and push the count to 2.
    testsupport::spinEventLoop(150ms);
    EXPECT_EQ(counter.paints, 1);
}

INSTANTIATE_TEST_SUITE_P(Controls, DrawingPass,
    ::testing::Values(ControlCase { "Stroked",
                          [] {
                              auto *b = new NVStrokedButton(QStringLiteral("Pair"));
                              b->setRightEdgeNotRounded(true);
                              return b;
                          } },
        ControlCase { "TitleLock", [] { return new NVTitleLockButton(QStringLiteral("Lock")); } },
        ControlCase { "Yellow", [] { return new NVYellowButton(QStringLiteral("OK")); } },
        ControlCase { "CreateVault", [] { return new NVCreateVaultButton(QStringLiteral("Create")); } },
        ControlCase { "MenuStyle", [] { return new NVMenuStyleButton(QStringLiteral("Show All")); } },
        ControlCase { "RightTitleBar",
            [] {
                auto *b = new KTRightTitleBarButton();
                b->setIcon(solidIcon(Qt::red, 18));
                return b;
            } },
        ControlCase { "Password",
            [] {
                auto *f = new NVPasswordTextField();
                f->setText(QStringLiteral("secret"));
                f->setPasswordIsWrong(true);
                return f;
            } },
        ControlCase { "Hint", [] { return new NVHintTextField(); } }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
