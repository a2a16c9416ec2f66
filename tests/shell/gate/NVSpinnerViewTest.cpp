/*
 * Drives a spinner's turns by setting the position of its rotation animation, then checks the
 * angle, the direction sign and the painted pixels. SpinnerDial feeds the view random values from
 * a queue, so a turn of known size can be left half way or finished without waiting. The painting
 * test renders the view to an image, reads greys round a circle with profile(), and lets
 * bestShift() find the rotation between the resting and the turned picture.
 */
#include "shell/gate/NVSpinnerView.h"

#include "foundation/YFlip.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double kPi = std::numbers::pi;

// A dial whose random values are given by the test, with its turns driven by their progress.
class SpinnerDial
{
public:
    SpinnerDial()
    {
        view.resize(160, 160);
        view.setRandomSource([this] {
            // EXPECT is used because a failing ASSERT returns no value, which a lambda returning
            // quint32 cannot do. The check that follows keeps front() and pop_front() off an empty
            // queue.
            EXPECT_FALSE(randomValues.empty()) << "a turn asked for a random value the test did not give";
            if (randomValues.empty())
                return quint32(0);
            const quint32 value = randomValues.front();
            randomValues.pop_front();
            return value;
        });
    }

    // Queues the value first because the view asks for it inside spin(). One value is given per
    // turn, so a second request in the same turn fails the test.
    void spin(quint32 randomValue)
    {
        randomValues.push_back(randomValue);
        view.spin();
    }

    void moveTurnTo(int milliseconds) { view.rotationAnimation()->setCurrentTime(milliseconds); }
    void finishTurn() { moveTurnTo(view.rotationAnimation()->duration()); }

    NVSpinnerView view;
    std::deque<quint32> randomValues;
};

TEST(NVSpinnerView, TurnsAlternateDirectionStartingTowardsNegativeAngles)
{
    SpinnerDial dial;
    // A turn covers (random modulo 100) / 200 of π, and the rows build on each other: 50 gives
    // −0.25, 30 goes back 0.15 to −0.10, 80 goes on 0.40 to −0.50.
    const struct
    {
        quint32 random;
        double restingAngle; // in units of π
        double signAfter;
    } turns[] = {
        { 50, -0.25, -1.0 },
        { 30, -0.10, 1.0 },
        { 80, -0.50, -1.0 },
        { 0, -0.50, 1.0 }, // no visible turn, yet the direction flips
        { 99, -0.995, -1.0 },
    };
    for (const auto &turn : turns) {
        dial.spin(turn.random);
        EXPECT_EQ(dial.view.rotationAnimation()->duration(), NVSpinnerView::kTurnDuration);
        dial.finishTurn();
        EXPECT_NEAR(dial.view.currentSpinningAngle(), turn.restingAngle * kPi, 1e-6) << turn.random;
        EXPECT_EQ(dial.view.currentAngleSign(), turn.signAfter) << turn.random;
    }
}

TEST(NVSpinnerView, TurnSizeIsTheRandomValueModuloOneHundred)
{
    const struct
    {
        quint32 random;
        double angle; // in units of π
    } rows[] = {
        { 0, 0.0 },
        { 99, -0.495 },
        { 100, 0.0 },
        { 250, -0.25 },
        { 4294967295u, -0.475 },
    };
    for (const auto &row : rows) {
        // A fresh dial per row starts at angle 0 in the first direction, so one turn is measured
        // alone: 250 leaves 50, hence −0.25. The largest quint32 leaves 95, hence −0.475; read as
        // a signed −1 it would give another angle.
        SpinnerDial dial;
        dial.spin(row.random);
        dial.finishTurn();
        EXPECT_NEAR(dial.view.currentSpinningAngle(), row.angle * kPi, 1e-6) << row.random;
    }
}

TEST(NVSpinnerView, ATurnEasesInAndOut)
{
    SpinnerDial dial;
    dial.spin(50); // to −π/4
    const struct
    {
        int milliseconds;
        double progress;
    } points[] = { { 0, 0.0 }, { 50, 0.12916 }, { 100, 0.5 }, { 150, 0.87084 }, { 200, 1.0 } };
    for (const auto &point : points) {
        dial.moveTurnTo(point.milliseconds);
        EXPECT_NEAR(dial.view.currentSpinningAngle(), -kPi / 4 * point.progress, 1e-4) << point.milliseconds;
    }
}

TEST(NVSpinnerView, AnEditDuringATurnStartsFromTheAngleOnScreen)
{
    SpinnerDial dial;
    dial.spin(50); // to −π/4
    dial.moveTurnTo(100);
    const double shown = dial.view.currentSpinningAngle();
    EXPECT_NEAR(shown, -kPi / 8, 1e-6);
    EXPECT_EQ(shown, double(float(shown))) << "the angle on screen is read at single precision";

    dial.spin(50); // back by π/4 from where the ring is, not from where the first turn was going
    // The target follows from the angle on screen: −π/8 + π/4 = π/8. Counted from the first turn's
    // goal of −π/4 it would be 0.
    EXPECT_NEAR(dial.view.spinningAngle(), shown + kPi / 4, 1e-9);
    dial.moveTurnTo(0);
    EXPECT_EQ(dial.view.currentSpinningAngle(), shown) << "no jump when the new turn starts";
    dial.finishTurn();
    EXPECT_NEAR(dial.view.currentSpinningAngle(), kPi / 8, 1e-6);
}

TEST(NVSpinnerView, LongTurnAfterSetUpEasesOutOverTwoSeconds)
{
    SpinnerDial dial;
    dial.spin(50);
    dial.finishTurn();
    const double start = dial.view.currentSpinningAngle();

    // The queue is empty here, so a request for a random value during the long turn would fail the
    // test.
    dial.view.spinAfterPasswordSetup();
    EXPECT_EQ(dial.view.rotationAnimation()->duration(), NVSpinnerView::kLongTurnDuration);
    EXPECT_NEAR(dial.view.spinningAngle(), start - 4.46 * kPi, 1e-9);
    EXPECT_EQ(dial.view.currentAngleSign(), -1.0) << "the long turn leaves the direction alone";

    dial.moveTurnTo(1000); // most of the way already at half time
    const double progress = (dial.view.currentSpinningAngle() - start) / (-4.46 * kPi);
    EXPECT_NEAR(progress, 0.85255, 1e-3);
    dial.finishTurn();
    // Near 14 radians the steps of single precision are about 1e-6, so the tolerance is wider than
    // for small angles.
    EXPECT_NEAR(dial.view.currentSpinningAngle(), start - 4.46 * kPi, 1e-5);
}

TEST(NVSpinnerView, TurnBeyondOneRevolutionBecomesAFullRevolutionInTheSignsDirection)
{
    SpinnerDial dial;
    dial.view.spinAfterPasswordSetup();
    dial.finishTurn();
    const double afterSetUp = dial.view.currentSpinningAngle(); // about −14 radians
    ASSERT_NEAR(afterSetUp, -4.46 * kPi, 1e-5);

    dial.spin(10); // sign +1: |a| + |c| > 2π, so a full turn towards negative angles
    dial.finishTurn();
    // A value of 10 would normally move the ring by 0.05π, but with the ring already about 14
    // radians out the turn becomes 2π. The two turns cancel out, and two flips bring the sign back
    // to +1.
    EXPECT_NEAR(dial.view.currentSpinningAngle(), afterSetUp - 2 * kPi, 1e-5);
    dial.spin(10); // sign −1: a full turn back
    dial.finishTurn();
    EXPECT_NEAR(dial.view.currentSpinningAngle(), afterSetUp, 1e-5);
    EXPECT_EQ(dial.view.currentAngleSign(), 1.0);
}

// Rendering: the ring's numbers and ticks are sampled along circles about the dial's centre. A turned ring
// gives the resting ring's samples shifted by the angle turned; the background stays where it was.
struct Profile
{
    static constexpr int kSteps = 720; // half degrees
    // One mean grey per half degree; bestShift() needs kSteps of them in both of its profiles.
    std::vector<double> values;
};

QImage render(NVSpinnerView &view)
{
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    view.render(&image);
    return image;
}

// Mean grey along circles of the given radii (fractions of half the dial's width), in y-up angles: index k is
// the angle k/2 degrees anticlockwise from the right.
Profile profile(const QImage &image, std::initializer_list<double> radii)
{
    // Image rows grow downwards while these angles grow anticlockwise, so points are built y-up
    // and flipped back only to read a pixel.
    const YFlip flip = YFlip::within(QRectF(image.rect()));
    const QPointF centre = flip.map(QRectF(image.rect()).center());
    const double half = image.width() / 2.0;
    Profile result;
    for (int k = 0; k < Profile::kSteps; ++k) {
        const double phi = k * 2 * kPi / Profile::kSteps;
        double sum = 0;
        for (double radius : radii) {
            const QPointF up = centre + QPointF(std::cos(phi), std::sin(phi)) * radius * half;
            const QPoint pixel = flip.map(up).toPoint();
            sum += qGray(image.pixel(pixel));
        }
        result.values.push_back(sum / double(radii.size()));
    }
    return result;
}

// The anticlockwise shift in degrees (0 to 360) that best carries `from` onto `to`.
double bestShift(const Profile &from, const Profile &to)
{
    // Tries each shift and keeps the one with the smallest sum of squared differences. The strict
    // comparison lets the smallest shift win a tie, so flat profiles would give 0; the painting
    // test therefore checks the contrast first.
    int best = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int shift = 0; shift < Profile::kSteps; ++shift) {
        double distance = 0;
        for (int k = 0; k < Profile::kSteps; ++k) {
            // What stands at index k after the turn came from k − shift. That can be as low as
            // −719, so kSteps is added before the modulo.
            const double d
                = to.values[size_t(k)] - from.values[size_t((k - shift + Profile::kSteps) % Profile::kSteps)];
            distance += d * d;
        }
        if (distance < bestDistance) {
            bestDistance = distance;
            best = shift;
        }
    }
    return best * 360.0 / Profile::kSteps;
}

double contrast(const Profile &profile)
{
    const auto [low, high] = std::minmax_element(profile.values.begin(), profile.values.end());
    return *high - *low;
}

double angleDifference(double a, double b)
{
    // Whole revolutions drop out and the rest lands between −180 and 180. For a = 277 and b =
    // −802.8 the difference 1079.8 becomes 359.8, then 899.8, then 179.8, and the result is 0.2.
    const double d = std::fmod(std::fmod(a - b, 360.0) + 540.0, 360.0) - 180.0;
    return std::abs(d);
}

const std::initializer_list<double> kNumberRadii = { 0.58, 0.62, 0.66 };
const std::initializer_list<double> kRimRadii = { 0.925 };

TEST(NVSpinnerView, PaintsTheRingTurnedByTheAngleOnScreen)
{
    SpinnerDial resting;
    const QImage restImage = render(resting.view);
    const Profile restNumbers = profile(restImage, kNumberRadii);
    const Profile restRim = profile(restImage, kRimRadii);
    ASSERT_GT(contrast(restNumbers), 30.0) << "the numbers are painted";
    ASSERT_GT(contrast(restRim), 30.0) << "the background's index mark is painted";

    const struct
    {
        const char *description;
        void (*drive)(SpinnerDial &);
        // In degrees a turn is 0.9 times its random value: 50 gives 45 and 30 gives 27, so the
        // turn back ends at −45 + 27 = −18.
        double degrees; // anticlockwise
    } cases[] = {
        { "a finished turn",
            [](SpinnerDial &dial) {
                dial.spin(50);
                dial.finishTurn();
            },
            -45.0 },
        { "half a turn",
            [](SpinnerDial &dial) {
                dial.spin(50);
                dial.moveTurnTo(100);
            },
            -22.5 },
        { "a turn back",
            [](SpinnerDial &dial) {
                dial.spin(50);
                dial.finishTurn();
                dial.spin(30);
                dial.finishTurn();
            },
            -18.0 },
        { "the long turn",
            [](SpinnerDial &dial) {
                dial.view.spinAfterPasswordSetup();
                dial.finishTurn();
            },
            -4.46 * 180.0 },
    };
    for (const auto &c : cases) {
        SpinnerDial dial;
        c.drive(dial);
        const QImage image = render(dial.view);
        // bestShift() answers from 0 to 359.5 in half-degree steps, so −45 is found as 315 and has
        // to be compared modulo 360.
        EXPECT_LE(angleDifference(bestShift(restNumbers, profile(image, kNumberRadii)), c.degrees), 1.0)
            << c.description;
        EXPECT_LE(angleDifference(bestShift(restRim, profile(image, kRimRadii)), 0.0), 0.5)
            << c.description << ": the background does not turn";
    }
}

} // namespace
