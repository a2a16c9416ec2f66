/*
 * Checks two row buttons by layout and by pixels: one takes up width only while its row is hovered
 * and draws a faint white title, the other shows just a dimmed image when disabled. The width test
 * drives a real layout, while the drawing tests render a button in a host and compare it with the
 * background.
 */
#include "ControlTesting.h"

#include "depot/items/NVRevealButton.h"
#include "depot/sourcelist/NVShowHideButton.h"

#include <QHBoxLayout>

using namespace controltesting;

namespace {

TEST(NVShowHideButton, TakesWidthInItsRowOnlyWhileTheRowIsHovered)
{
    QWidget row;
    auto *layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    auto *button = new NVShowHideButton(QStringLiteral("Hide"));
    layout->addWidget(button);
    row.resize(200, 20);
    row.show();
    const auto settledWidth = [&] {
        // Applies the pending layout change at once, so the width can be read without running the
        // event loop.
        layout->activate();
        return button->width();
    };

    EXPECT_EQ(settledWidth(), 0);
    button->setMouseOvered(true);
    EXPECT_GT(settledWidth(), 20);
    button->setMouseOvered(false);
    EXPECT_EQ(settledWidth(), 0);
}

TEST(NVShowHideButton, DrawsItsTitleFaintlyInWhite)
{
    auto *button = new NVShowHideButton();
    button->setTitle(QStringLiteral("Show"));
    Host host(button, QSize(60, 18));
    const QImage image = render(*button);
    int faint = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White at 30 % over a level of 128 gives about 166, and 3 more are allowed for
            // rounding. The lower bound leaves out background pixels and the faintest glyph edges.
            faint += (c.red() > background().red() + 20 && c.red() <= 128 + 0.3 * 127 + 3) ? 1 : 0;
        }
    EXPECT_GT(faint, 10);
}

TEST(NVRevealButton, DisabledShowsOnlyItsImageDimmed)
{
    auto *withImage = new NVRevealButton();
    withImage->setIcon(solidIcon(Qt::red, 16));
    withImage->setEnabled(false);
    Host host(withImage, QSize(16, 20));
    const QImage image = render(*withImage);
    // The 16 px image centred in a height of 20 covers rows 2 to 17, so row 10 is inside it and
    // rows 0 and 19 are not.
    EXPECT_TRUE(near(image, QPoint(8, 10), over(background(), Qt::red, 0.43)));
    EXPECT_TRUE(near(image, QPoint(8, 0), background())); // above the image: no bezel
    EXPECT_TRUE(near(image, QPoint(8, 19), background()));
}

TEST(NVRevealButton, DisabledWithoutImageDrawsNothing)
{
    auto *button = new NVRevealButton(QStringLiteral("Reveal"));
    button->setEnabled(false);
    Host host(button, QSize(60, 20));
    EXPECT_EQ(inkIn(render(*button), QRect(0, 0, 60, 20), background()), 0);
}

} // namespace
