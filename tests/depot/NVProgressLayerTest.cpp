/*
 * Checks the layer that draws progress as a bar, in three stages: the width of the fill as a plain
 * calculation, the glide from one value to the next, and the pixels of the rendered bar. No test
 * waits for the clock. The glide is moved by hand with setCurrentTime(), and the drawing tests
 * pass false so that a value shows at once.
 */
#include "ControlTesting.h"

#include "depot/switch/NVProgressLayer.h"

#include <gtest/gtest.h>

namespace {

TEST(NVProgressLayerTest, FillWidthIsTheShareRoundedUpWithinTheInnerWidth)
{
    // Rounding up lets the smallest share show: 1 % of 37 is 0.37 and fills 1 point, 50 % is 18.5
    // and fills 19. Values outside 0 to 100 are held at the ends.
    struct Case
    {
        double progress;
        double innerWidth;
        int width;
    };
    // The switch's 39-point track has an inner width of 37; the activity strip's 65-point bar one of 63.
    const Case cases[] = {
        { 0, 37, 0 },
        { 1, 37, 1 },
        { 50, 37, 19 },
        { 100, 37, 37 },
        { 150, 37, 37 },
        { -5, 37, 0 },
        { 33.3, 63, 21 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(NVProgressLayer::fillWidth(c.progress, c.innerWidth), c.width)
            << c.progress << "% of " << c.innerWidth;
}

TEST(NVProgressLayerTest, AChangeGlidesWithEaseOutAndANewValueStartsFromTheShownOne)
{
    NVProgressLayer layer;
    layer.setCurrentProgress(20, false);
    layer.setCurrentProgress(80);
    QVariantAnimation *glide = layer.glide();
    EXPECT_EQ(glide->duration(), 200);
    glide->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(layer.shownProgress(), 20);
    glide->setCurrentTime(100);
    const double halfway = layer.shownProgress();
    EXPECT_GT(halfway, 50); // ease-out: past the linear midpoint at half the time
    EXPECT_LT(halfway, 80);

    // Interrupts the glide at half time. Starting from 20 or 80 instead of the shown value would
    // make the bar jump.
    layer.setCurrentProgress(10);
    glide->setCurrentTime(0);
    EXPECT_DOUBLE_EQ(layer.shownProgress(), halfway);
    glide->setCurrentTime(200);
    EXPECT_DOUBLE_EQ(layer.shownProgress(), 10);
    EXPECT_DOUBLE_EQ(layer.currentProgress(), 10);

    layer.nullCurrentProgress();
    glide->setCurrentTime(200);
    EXPECT_DOUBLE_EQ(layer.shownProgress(), 0);
}

// Whether the pixel at x (middle row) differs from the background.
bool drawnAt(const QImage &image, int x)
{
    return image.pixelColor(x, image.height() / 2) != controltesting::background();
}

TEST(NVProgressLayerTest, DrawsTheFillUpToItsWidthAndTheBackgroundOnlyInTheActivityStrip)
{
    NVProgressLayer layer;
    layer.resize(39, 16);
    layer.setCurrentProgress(50, false); // 19 of the 37 inner points, from x 1 to 20
    QImage image = controltesting::render(layer);
    EXPECT_TRUE(drawnAt(image, 10));
    EXPECT_TRUE(drawnAt(image, 19));
    EXPECT_FALSE(drawnAt(image, 21));
    EXPECT_FALSE(drawnAt(image, 35));

    layer.setCurrentProgress(0, false);
    image = controltesting::render(layer);
    EXPECT_FALSE(drawnAt(image, 10));

    layer.setIsInActivity(true);
    layer.resize(65, 6);
    image = controltesting::render(layer);
    EXPECT_TRUE(drawnAt(image, 40)); // the background bar
    // Taken while the fill is empty, at a pixel the full bar will cover, so the next image must
    // differ there.
    const QColor background = image.pixelColor(10, 3);
    layer.setCurrentProgress(100, false);
    image = controltesting::render(layer);
    EXPECT_NE(image.pixelColor(10, 3), background);
}

TEST(NVProgressLayerTest, OpacityZeroDrawsNothing)
{
    NVProgressLayer layer;
    layer.resize(39, 16);
    layer.setCurrentProgress(100, false);
    layer.setOpacity(0);
    const QImage image = controltesting::render(layer);
    EXPECT_FALSE(drawnAt(image, 10));
}

} // namespace
