/*
 * Checks a small counter widget that shows visible and total numbers either as text such as "2/5"
 * or as a dot. Some tests read its text and size hint, while others render it to an image and
 * count accent-coloured or inked pixels. The rest cover how the mode is picked up from the user
 * defaults, how posted notices switch live counters, and how clicks pass through to the parent.
 */
#include "ControlTesting.h"

#include "depot/controls/ControlPalette.h"
#include "depot/drawn/NVHiddenCounterControl.h"
#include "hiding/NVPreferences.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/UserDefaults.h"

#include <QMouseEvent>
#include <QTest>

using namespace controltesting;

namespace {

// Pixels close to the accent colour: where the visible count or the dot was drawn.
int accentPixels(const QImage &image)
{
    const QColor accent = controlpalette::accentColor();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Each channel may differ by up to 19, which lets slightly blended edge pixels count
            // while grey text stays out.
            if (std::abs(c.red() - accent.red()) < 20 && std::abs(c.green() - accent.green()) < 20
                && std::abs(c.blue() - accent.blue()) < 20)
                ++count;
        }
    return count;
}

QImage renderCounter(quint64 visible, quint64 total, bool showCount)
{
    NVHiddenCounterControl counter;
    counter.setShouldShowCount(showCount);
    counter.setVisibleCount(visible);
    counter.setTotalCount(total);
    // The size is taken after the mode and counts are set, since the hint depends on them. With
    // nothing visible the dot mode hints a width of 0, and the minimum of 1 keeps the image from
    // being empty.
    counter.resize(qMax(counter.sizeHint().width(), 1), counter.sizeHint().height());
    return render(counter);
}

void post(const char *name)
{
    platform::NotificationCenter::defaultCenter().postNotificationName(QString::fromLatin1(name));
}

TEST(NVHiddenCounterControl, ComposesTheVisibleAndTotalCounts)
{
    struct Case
    {
        quint64 visible, total;
        const char *text;
        // How many leading characters take the accent colour: 2 for "12/120", and 0 when nothing
        // is visible, as the text is then the total alone.
        int accent;
    };
    const Case cases[] = {
        { 0, 5, "5", 0 },
        { 2, 5, "2/5", 1 },
        { 12, 120, "12/120", 2 },
        { 0, 0, "0", 0 },
    };
    for (const Case &c : cases) {
        NVHiddenCounterControl counter;
        counter.setVisibleCount(c.visible);
        counter.setTotalCount(c.total);
        EXPECT_EQ(counter.realString(), QString::fromLatin1(c.text));
        EXPECT_EQ(counter.accentLength(), c.accent) << c.text;
    }
}

TEST(NVHiddenCounterControl, CounterModeDrawsOnlyTheVisibleCountInTheAccentColour)
{
    EXPECT_GT(accentPixels(renderCounter(2, 5, true)), 3);
    const QImage greyOnly = renderCounter(0, 5, true);
    EXPECT_EQ(accentPixels(greyOnly), 0);
    EXPECT_GT(inkIn(greyOnly, greyOnly.rect(), background()), 3);
    // With both counts at zero the string is still "0", yet nothing may be drawn.
    const QImage empty = renderCounter(0, 0, true);
    EXPECT_EQ(inkIn(empty, empty.rect(), background()), 0);
}

TEST(NVHiddenCounterControl, DotModeShowsTheDotOnlyWhileSomethingIsVisible)
{
    NVHiddenCounterControl counter;
    counter.setShouldShowCount(false);
    counter.setTotalCount(5);
    EXPECT_EQ(counter.sizeHint().width(), 0);
    counter.setVisibleCount(1);
    EXPECT_EQ(counter.sizeHint().width(), 10);
    EXPECT_GT(accentPixels(renderCounter(1, 5, false)), 10);
    const QImage none = renderCounter(0, 5, false);
    EXPECT_EQ(inkIn(none, none.rect(), background()), 0);
}

TEST(NVHiddenCounterControl, StartsInTheModeOfTheDefaults)
{
    EXPECT_FALSE(NVHiddenCounterControl().shouldShowCount());
    // The default is set before the second counter is built, because the test is about the mode a
    // counter starts in.
    platform::UserDefaults::standardUserDefaults().setBool(true, QString::fromLatin1(kNVPrefsShowCounterNearGroup));
    EXPECT_TRUE(NVHiddenCounterControl().shouldShowCount());
}

TEST(NVHiddenCounterControl, EveryCounterSwitchesOnTheMenuNotices)
{
    NVHiddenCounterControl first;
    auto second = std::make_unique<NVHiddenCounterControl>();
    auto gone = std::make_unique<NVHiddenCounterControl>();
    first.setVisibleCount(3);
    first.setTotalCount(12);
    // Destroyed before the first notice is posted, so the test also covers that a dead counter is
    // no longer called.
    gone.reset();

    post(NVShowCounterNearGroup);
    EXPECT_TRUE(first.shouldShowCount());
    EXPECT_TRUE(second->shouldShowCount());
    EXPECT_GT(first.sizeHint().width(), 20); // room for "3/12"

    post(NVShowIndicatorNearGroup);
    EXPECT_FALSE(first.shouldShowCount());
    EXPECT_FALSE(second->shouldShowCount());
    // Three items are visible, so the dot is shown and takes its width of 10.
    EXPECT_EQ(first.sizeHint().width(), 10);
}

// The row beneath records the clicks it gets.
class Row : public QWidget
{
public:
    QList<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent *event) override { presses.append(event->position().toPoint()); }
};

TEST(NVHiddenCounterControl, ClicksReachTheRowAndNeverTheFocus)
{
    Row row;
    auto *counter = new NVHiddenCounterControl(&row);
    counter->setShouldShowCount(true);
    counter->setVisibleCount(3);
    counter->setTotalCount(12);
    counter->setGeometry(150, 0, 40, 20);
    row.setGeometry(100, 100, 200, 20);
    row.show();
    // The press is not taken by the counter, so Qt offers it to the parent in the parent's
    // coordinates: x is 150 + 5 = 155, and y stays 8.
    QTest::mouseClick(counter, Qt::LeftButton, {}, QPoint(5, 8));
    ASSERT_EQ(row.presses.size(), 1);
    EXPECT_EQ(row.presses.first(), QPoint(155, 8));
    EXPECT_FALSE(counter->hasFocus());
    EXPECT_EQ(counter->focusPolicy(), Qt::NoFocus);
}

} // namespace
