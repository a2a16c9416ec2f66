/*
 * Checks how several custom buttons are drawn in their idle, focused, pressed and hovered states,
 * by rendering each one in a Host window and sampling pixels. The yellow and the create button
 * share the FrameCase table type, and giveFocus() puts the focus on the button or on a
 * neighbouring field first, because the stroke depends on it. Pressed and hovered states are set
 * directly on the button instead of through mouse events. Further tests measure where the title
 * stands and whether the recorded focus matches the real one.
 */
#include "ControlTesting.h"

#include "depot/controls/KTRightTitleBarButton.h"
#include "depot/controls/NVCreateVaultButton.h"
#include "depot/controls/NVMenuStyleButton.h"
#include "depot/controls/NVYellowButton.h"

#include <QEnterEvent>
#include <QFont>
#include <QPushButton>

#include <QLineEdit>
#include <cstdlib>
#include <functional>

using namespace controltesting;

namespace {

const QColor accent = QColor::fromRgbF(0.90f, 0.82f, 0.65f);
const QColor red(255, 0, 0);
constexpr QSize buttonSize(100, 26);
// Lies to the right of the stroke and to the left of the centred title, so it shows the fill
// alone.
const QPoint inside(6, 13);

// Focus goes to the button or to a neighbouring field of the same window.
void giveFocus(QWidget *button, QLineEdit &elsewhere, bool toButton)
{
    // The field is added to a window that already exists, and a hidden widget cannot take the
    // focus.
    elsewhere.show();
    if (toButton)
        button->setFocus();
    else
        elsewhere.setFocus();
    QApplication::processEvents();
    // A failed ASSERT returns from this helper only, not from the test that called it, and it
    // needs a function returning void.
    ASSERT_EQ(button->hasFocus(), toButton);
}

struct FrameCase
{
    // Ends up as the last part of the test's name, so it has to be unique within its suite and
    // made of letters and digits.
    const char *name;
    bool focused;
    bool pressed;
    QColor border; // pixel 0 of the left edge
    QColor secondPixel; // pixel 1 of the left edge
    QColor fill;
};

class YellowLook : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(YellowLook, StrokeWidthFollowsFocusAndFillShowsOnlyWhilePressed)
{
    const FrameCase &c = GetParam();
    auto *button = new NVYellowButton(QStringLiteral("OK"));
    Host host(button, buttonSize);
    // Declared after the host and so destroyed before it. The field leaves its parent window in
    // time, and the window does not try to delete it.
    QLineEdit elsewhere(host.window());
    host.setActive(true);
    giveFocus(button, elsewhere, c.focused);
    // Shows the pressed look without a mouse event, and so without a click or a change of focus.
    button->setDown(c.pressed);

    const QImage image = render(*button);
    EXPECT_TRUE(near(image, QPoint(0, 13), c.border));
    // The second pixel tells the stroke widths apart: it has the accent colour with focus, and
    // just the fill or background without.
    EXPECT_TRUE(near(image, QPoint(1, 13), c.secondPixel));
    EXPECT_TRUE(near(image, inside, c.fill));
    EXPECT_GT(inkIn(image, QRect(30, 6, 40, 16), c.fill), 0); // the centred title
}

const QColor yellowFill = over(background(), QColor::fromRgbF(0.12f, 0.12f, 0.15f), 0.25);

// Without focus the stroke covers half of pixel 0, hence the accent at 0.5. Pressed, the fill
// covers half of that pixel too and counts there for 0.125 instead of 0.25. With focus the accent
// covers both pixels completely, whatever lies below.
INSTANTIATE_TEST_SUITE_P(States, YellowLook,
    ::testing::Values(FrameCase { "Idle", false, false, over(background(), accent, 0.5), background(), background() },
        FrameCase { "Pressed", false, true,
            over(over(background(), QColor::fromRgbF(0.12f, 0.12f, 0.15f), 0.125), accent, 0.5), yellowFill,
            yellowFill },
        FrameCase { "Focused", true, false, accent, accent, background() },
        FrameCase { "PressedAndFocused", true, true, accent, accent, yellowFill }),
    [](const auto &info) { return std::string(info.param.name); });

class CreateVaultLook : public ::testing::TestWithParam<FrameCase>
{
};

TEST_P(CreateVaultLook, StrokeWidthFollowsFocusAndFillBrightensWhilePressed)
{
    const FrameCase &c = GetParam();
    auto *button = new NVCreateVaultButton(QStringLiteral("Create"));
    Host host(button, buttonSize);
    QLineEdit elsewhere(host.window());
    host.setActive(true);
    giveFocus(button, elsewhere, c.focused);
    // The button's own record of the focus must agree with the focus it was really given.
    EXPECT_EQ(button->isFirstResponder(), c.focused);
    button->setDown(c.pressed);

    const QImage image = render(*button);
    EXPECT_TRUE(near(image, QPoint(1, 13), c.secondPixel));
    EXPECT_TRUE(near(image, inside, c.fill));
}

const QColor idleWhite = over(background(), Qt::white, 0.1);
const QColor pressedWhite = over(background(), Qt::white, 0.3);

// The border stays empty because this suite does not check pixel 0. With focus, pixel 1 shows
// white at 0.75 on top of the fill, which is itself white at 0.1, or 0.3 while pressed.
INSTANTIATE_TEST_SUITE_P(States, CreateVaultLook,
    ::testing::Values(FrameCase { "Idle", false, false, {}, idleWhite, idleWhite },
        FrameCase { "Pressed", false, true, {}, pressedWhite, pressedWhite },
        FrameCase { "Focused", true, false, {}, over(over(background(), Qt::white, 0.1), Qt::white, 0.75), idleWhite },
        FrameCase { "PressedAndFocused", true, true, {}, over(over(background(), Qt::white, 0.3), Qt::white, 0.75),
            pressedWhite }),
    [](const auto &info) { return std::string(info.param.name); });

// The rows holding the title's ink: pixels far from the button's fill, between its stroked edges.
std::pair<int, int> titleRows(const QImage &image, const QColor &fill)
{
    // Stays at -1 if no row holds ink, which the caller checks before it uses the rows.
    int top = -1;
    int bottom = -1;
    for (int y = 3; y < image.height() - 3; ++y) {
        for (int x = 8; x < image.width() - 8; ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The differences of the three channels are added up, so a pixel 50 away in each, 150
            // in all, is not yet ink. This leaves out the faint edges of the letters.
            if (std::abs(pixel.red() - fill.red()) + std::abs(pixel.green() - fill.green())
                    + std::abs(pixel.blue() - fill.blue())
                > 150) {
                if (top < 0)
                    top = y;
                // Overwritten by each row with ink, so it ends at the last one; a single such
                // pixel is enough, and the rest of the row is skipped.
                bottom = y;
                break;
            }
        }
    }
    return { top, bottom };
}

// A title without descenders stands in the vertical middle of its button, at the heights the windows give them;
// the drawn titles used to hang from the top, in the button's upper half.
TEST(DrawnButtonTitles, StandInTheVerticalMiddleOfTheButton)
{
    // The buttons are of different classes, so each entry brings a function that makes a new one
    // for every height, and the idle fill its title is measured against.
    const struct
    {
        const char *title;
        std::function<QPushButton *(const QString &)> make;
        QColor fill;
    } buttons[] = {
        { "Create Vault", [](const QString &t) { return new NVCreateVaultButton(t); },
            over(background(), Qt::white, 0.1) },
        { "Cancel", [](const QString &t) { return new NVYellowButton(t); }, background() },
    };
    for (const auto &b : buttons) {
        for (const int height : { 26, 28, 32, 40 }) {
            SCOPED_TRACE(testing::Message() << b.title << " " << height);
            QPushButton *button = b.make(QString::fromUtf8(b.title));
            QFont font = button->font();
            // A fixed size in pixels keeps the height of the letters independent of the platform's
            // default font.
            font.setPixelSize(13);
            button->setFont(font);
            Host host(button, QSize(150, height));
            const auto [top, bottom] = titleRows(render(*button), b.fill);
            ASSERT_GE(top, 0) << "no title drawn";
            // Both rows are inclusive, so the lower edge of the ink is bottom + 1. Ink in rows 8
            // to 17 has its middle at 26 / 2 = 13, exactly half of a button 26 high.
            const double middle = (top + bottom + 1) / 2.0;
            EXPECT_NEAR(middle, height / 2.0, 1.0) << "ink rows " << top << " to " << bottom;
        }
    }
}

TEST(NVResponderFeedbackButton, RecordsFocusOnlyWhileItHoldsIt)
{
    auto *button = new NVCreateVaultButton(QStringLiteral("Create"));
    Host host(button, buttonSize);
    QLineEdit elsewhere(host.window());
    host.setActive(true);
    giveFocus(button, elsewhere, true);
    EXPECT_TRUE(button->isFirstResponder());
    giveFocus(button, elsewhere, false);
    EXPECT_FALSE(button->isFirstResponder());

    button->setEnabled(false); // a disabled button is refused the focus
    // The focus was moved to the field just before, so a true record afterwards could only come
    // from this refused request.
    button->setFocus();
    QApplication::processEvents();
    EXPECT_FALSE(button->isFirstResponder());
}

struct TitleBarCase
{
    const char *name;
    bool hovered;
    bool pressed;
    qreal opacity;
};

class TitleBarLook : public ::testing::TestWithParam<TitleBarCase>
{
};

TEST_P(TitleBarLook, ImageBrightensUnderPointerAndWhilePressed)
{
    const TitleBarCase &c = GetParam();
    auto *button = new KTRightTitleBarButton();
    // The icon is as large as the button and of one colour, so the centre pixel shows directly how
    // strongly the image is drawn.
    button->setIcon(solidIcon(red, 18));
    Host host(button, QSize(18, 18));
    host.setActive(true);
    button->setMouseInside(c.hovered);
    button->setDown(c.pressed);
    EXPECT_TRUE(near(render(*button), QPoint(9, 9), over(background(), red, c.opacity)));
}

// The pressed case is hovered as well, as with a real pointer, and the stronger opacity of the
// press must win: 1.0 rather than 0.8.
INSTANTIATE_TEST_SUITE_P(States, TitleBarLook,
    ::testing::Values(TitleBarCase { "Idle", false, false, 0.6 }, TitleBarCase { "Hovered", true, false, 0.8 },
        TitleBarCase { "Pressed", true, true, 1.0 }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NVMenuStyleButton, LightsBlueWithWhiteTitleOnlyUnderThePointer)
{
    auto *button = new NVMenuStyleButton(QStringLiteral("Show All"));
    Host host(button, QSize(160, 22));
    host.setActive(true);

    QImage image = render(*button);
    // This point lies to the left of the title, so it shows the button's own background: nothing
    // while idle, the highlight later.
    EXPECT_TRUE(near(image, QPoint(4, 11), background()));
    const QRect title(15, 3, 50, 15);
    const int darkIdle = inkIn(image, title, background());
    EXPECT_GT(darkIdle, 0);

    button->setMouseInside(true);
    image = render(*button);
    const QColor lit = image.pixelColor(4, 11);
    // Only bounds are checked, not an exact colour: much blue and little red.
    EXPECT_GT(lit.blue(), 200);
    EXPECT_LT(lit.red(), 120);
    int whiteInk = 0;
    // The highlight was just found to have a red value below 120 at the sampled point, so pixels
    // with red above 200 in this area are counted as the white title.
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            whiteInk += image.pixelColor(x, y).red() > 200 ? 1 : 0;
    EXPECT_GT(whiteInk, 0);
}

} // namespace
