/*
 * Renders password and hint fields in small host windows and probes single pixels for the frame's
 * colour and width, the right margin and the insertion point, then sends mouse events to a window
 * to see which widget receives a click. The rendering tests compare the image with the colours
 * declared at the top, which stand for the expected fill and stroke. A widget has focus only in an
 * active window, so these tests build a host, add a second button to it and activate it before
 * they call setFocused.
 */
#include "ControlTesting.h"

#include "depot/controls/NVHintTextField.h"
#include "depot/controls/NVPasswordTextField.h"
#include "depot/controls/NVRefuseClickTextField.h"

#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <functional>

using namespace controltesting;

namespace {

const QColor accent = QColor::fromRgbF(0.90f, 0.82f, 0.65f);
const QColor refused = QColor::fromRgbF(1.0f, 0.45f, 0.45f);
// The field's fill as it should look on screen: 7 % white laid over the host's background. Finding
// this colour at an inner edge point means the stroke there is thin.
const QColor tint = over(background(), Qt::white, 0.07);
constexpr QSize fieldSize(140, 24);
// One pixel inside the left edge: covered by the inner half of a 4 px stroke, clear of a 1 px one.
const QPoint innerEdge(1, 12);
// Middle of the 140 px wide top side, one pixel down, so a second side of the frame is checked as
// well as the left one.
const QPoint innerTopEdge(70, 1);

// Moves the focus to the field, or away from it by giving it to the other widget. The fatal
// assertion only returns from this helper, so a caller carries on with its own checks after a
// failure here.
void setFocused(QWidget *field, QWidget &elsewhere, bool focused)
{
    // A child created after its window was shown stays hidden, and a hidden widget does not take
    // focus until it is shown.
    elsewhere.show();
    (focused ? field : &elsewhere)->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(field->hasFocus(), focused);
}

struct PasswordFrameCase
{
    const char *name;
    bool focused;
    bool wrong;
    // Expected colour at both inner edge points: the stroke's colour when the stroke is thick, or
    // the plain tint when it is too thin to reach them.
    QColor innerEdge;
};

class PasswordFrame : public ::testing::TestWithParam<PasswordFrameCase>
{
};

TEST_P(PasswordFrame, StrokeColourAndWidthFollowFocusAndRefusal)
{
    const PasswordFrameCase &c = GetParam();
    auto *field = new NVPasswordTextField();
    Host host(field, fieldSize);
    // Declared after the host, so it is destroyed first and detaches from the window. If the
    // window went first, it would try to delete this stack object as its child.
    QPushButton elsewhere(host.window());
    host.setActive(true);
    setFocused(field, elsewhere, c.focused);
    field->setPasswordIsWrong(c.wrong);

    const QImage image = render(*field);
    EXPECT_TRUE(near(image, innerEdge, c.innerEdge));
    EXPECT_TRUE(near(image, innerTopEdge, c.innerEdge));
    EXPECT_TRUE(near(image, QPoint(70, 3), tint)); // inside the frame, above the bullets
}

INSTANTIATE_TEST_SUITE_P(States, PasswordFrame,
    ::testing::Values(PasswordFrameCase { "Idle", false, false, tint },
        PasswordFrameCase { "Focused", true, false, accent },
        PasswordFrameCase { "FocusedRefused", true, true, refused },
        PasswordFrameCase { "Refused", false, true, refused }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NVPasswordTextField, RefusalMarkOutlivesFocusLossUntilTheWindowClearsIt)
{
    auto *field = new NVPasswordTextField();
    Host host(field, fieldSize);
    QPushButton elsewhere(host.window());
    host.setActive(true);
    setFocused(field, elsewhere, true);
    field->setText(QStringLiteral("guess"));
    field->setPasswordIsWrong(true);

    // Losing focus alone must neither clear the flag nor thin the stroke, so the refused colour is
    // still expected one pixel in.
    setFocused(field, elsewhere, false);
    EXPECT_TRUE(field->passwordIsWrong());
    EXPECT_TRUE(near(render(*field), innerEdge, refused));

    setFocused(field, elsewhere, true);
    // Clearing the flag while focused must bring back the thick accent stroke, which shows that
    // the refusal changes the colour and not the focus state.
    field->setPasswordIsWrong(false);
    EXPECT_TRUE(near(render(*field), innerEdge, accent));
    setFocused(field, elsewhere, false);
    const QImage image = render(*field);
    EXPECT_TRUE(near(image, innerEdge, tint));
    // The thin stroke shows as a soft accent line on the outermost pixel.
    EXPECT_TRUE(near(image, QPoint(0, 12), over(tint, accent, 0.5), 12));
}

struct MarginCase
{
    const char *name;
    // Runs on the new field before it gets its text or its host, so the margin is already set when
    // the field is first laid out.
    std::function<void(NVPasswordTextField &)> configure;
    qreal margin;
};

class PasswordMargin : public ::testing::TestWithParam<MarginCase>
{
};

TEST_P(PasswordMargin, BulletsStopShortOfTheRightMarginWhileTheFrameSpansTheField)
{
    const MarginCase &c = GetParam();
    auto *field = new NVPasswordTextField();
    c.configure(*field);
    EXPECT_DOUBLE_EQ(field->rightMargin(), c.margin);
    // Sixty characters are far too many for 140 px, so the bullets fill the text area and must be
    // cut off at the margin.
    field->setText(QString(60, QLatin1Char('x')));
    Host host(field, fieldSize);
    QPushButton elsewhere(host.window());
    host.setActive(true);
    setFocused(field, elsewhere, false);

    const QImage image = render(*field);
    const int w = fieldSize.width();
    const int m = qRound(c.margin);
    // Rows 8 to 15 only, which keeps the top and bottom strokes out of the ink counts.
    const QRect bulletRows(0, 8, w, 8);
    // With the default margin of 20 this covers columns 108 to 115, just short of the text limit
    // at 120, where bullets must show.
    const QRect leftOfMargin = QRect(w - m - 12, 0, 8, 24) & bulletRows;
    // The strip to the right is m - 5 wide, so a margin of 0 would make its width negative. With
    // 20 it covers columns 121 to 135 and leaves the last four columns to the frame.
    if (m > 6) {
        const QRect rightOfMargin = QRect(w - m + 1, 0, m - 5, 24) & bulletRows;
        EXPECT_EQ(inkIn(image, rightOfMargin, tint), 0);
    }
    EXPECT_GT(inkIn(image, leftOfMargin, tint), 0);
    EXPECT_TRUE(near(image, QPoint(w - 1, 12), over(tint, accent, 0.5), 12)); // the frame's right side
}

INSTANTIATE_TEST_SUITE_P(Paddings, PasswordMargin,
    ::testing::Values(MarginCase { "Default", [](NVPasswordTextField &) {}, 20 },
        MarginCase { "Eight", [](NVPasswordTextField &f) { f.setRightPaddingString(QStringLiteral("8")); }, 8 },
        MarginCase {
            "LeadingNumber", [](NVPasswordTextField &f) { f.setRightPaddingString(QStringLiteral(" 30pt")); }, 30 },
        MarginCase {
            "NotANumber", [](NVPasswordTextField &f) { f.setRightPaddingString(QStringLiteral("wide")); }, 0 }),
    [](const auto &info) { return std::string(info.param.name); });

class HintFrame : public ::testing::TestWithParam<bool>
{
};

TEST_P(HintFrame, AccentStrokeThickensWithFocus)
{
    const bool focused = GetParam();
    auto *field = new NVHintTextField();
    Host host(field, fieldSize);
    QPushButton elsewhere(host.window());
    host.setActive(true);
    setFocused(field, elsewhere, focused);
    // Unlike the password field there is no refused state here, so focus alone decides whether the
    // accent reaches the inner pixel.
    EXPECT_TRUE(near(render(*field), innerEdge, focused ? accent : tint));
}

INSTANTIATE_TEST_SUITE_P(Focus, HintFrame, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "Focused" : "Unfocused"); });

class ClickThrough : public ::testing::TestWithParam<bool>
{
};

// A plain field over the button takes the click itself: the routing of the click is real.
TEST_P(ClickThrough, ClickOnRefusingFieldPressesTheButtonBeneath)
{
    const bool refusing = GetParam();
    QWidget window;
    window.setGeometry(100, 100, 200, 60);
    QPushButton button(&window);
    button.setGeometry(10, 10, 120, 24);
    QLineEdit *field = refusing ? new NVRefuseClickTextField(&window) : new QLineEdit(&window);
    field->setGeometry(10, 10, 120, 24);
    // The field has the same geometry as the button, so it must be on top for the test to mean
    // anything.
    field->raise();
    window.show();
    QApplication::processEvents();
    ASSERT_NE(window.windowHandle(), nullptr);

    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // In window coordinates; inside the rectangle from (10, 10), 120 by 24, that both widgets
    // share.
    const QPointF at(40, 20);
    for (const QEvent::Type type : { QEvent::MouseButtonPress, QEvent::MouseButtonRelease }) {
        // The last button argument is the state after the event, so the left button is held during
        // the press and no button is held on release.
        QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Sent to the native window and not to a widget, so Qt itself looks up the child under the
        // point.
        QApplication::sendEvent(window.windowHandle(), &event);
    }
    EXPECT_EQ(clicks, refusing ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Fields, ClickThrough, ::testing::Bool(),
    [](const auto &info) { return std::string(info.param ? "Refusing" : "Plain"); });

} // namespace

namespace {

// Accent pixels between the frame's sides: the insertion point.
int accentCaretPixels(const QImage &image)
{
    int count = 0;
    // Rows 5 to 18 and columns 4 to 115 stay clear of the frame, which is also accent coloured,
    // and of the default right margin of 20.
    for (int y = 5; y < 19; ++y)
        for (int x = 4; x < fieldSize.width() - 24; ++x)
            count += near(image, QPoint(x, y), accent, 6) ? 1 : 0;
    return count;
}

TEST(NVPasswordTextField, InsertionPointShowsInAccentOnlyWhileFocused)
{
    auto *field = new NVPasswordTextField();
    field->setText(QStringLiteral("abc"));
    Host host(field, fieldSize);
    QPushButton elsewhere(host.window());
    host.setActive(true);

    setFocused(field, elsewhere, true);
    const QImage focused = render(*field);
    // The scan has 14 rows, so a caret one pixel wide gives at most 14 matches; more than 6 leaves
    // room for a shorter or softened one.
    EXPECT_GT(accentCaretPixels(focused), 6);
    // Nothing else in the text area is drawn in the text colour where the insertion point stands.
    setFocused(field, elsewhere, false);
    EXPECT_EQ(accentCaretPixels(render(*field)), 0);
}

} // namespace
