/*
 * Renders background, title bar, selection and scroll shadow views into images and compares chosen
 * pixels with colours worked out by hand. Expected blends are built with over(), which lays a
 * colour at a given strength on another, and near() allows a small tolerance per check. The scroll
 * shadows are also tested live on a list, where their opacity has to follow the scroll bar and
 * their geometry the viewport. Several sample points lie just on either side of a boundary, so
 * moving a column or an inset means moving them too.
 */
#include "ControlTesting.h"

#include "depot/controls/ControlPalette.h"
#include "depot/drawn/NVBackgroundView.h"
#include "depot/drawn/NVFileTableRowView.h"
#include "depot/drawn/NVNotesBackgroundView.h"
#include "depot/drawn/NVScrollFadeView.h"
#include "depot/drawn/XTTitlebarView.h"

#include <QListWidget>
#include <QPainter>
#include <QScrollBar>

using namespace controltesting;
using namespace controlpalette;

namespace {

TEST(NVScrollFadeView, HalfDarkAtSevenAndAHalfPixels)
{
    // The opacity is the distance divided by 15, so 7.5 pixels give one half.
    EXPECT_DOUBLE_EQ(NVScrollFadeView::opacityForDistance(7.5), 0.5);
    NVScrollFadeView fade(false);
    fade.resize(40, 10);
    fade.setOpacity(NVScrollFadeView::opacityForDistance(7.5));
    const QImage image = render(fade);
    // At the list's edge the shadow is the dark grey at half strength; towards the middle it is gone.
    const QColor dark = deviceRGB(0.25, 0.25, 0.28);
    // At row 0 the dark grey counts for 0.5 * 0.95 = 0.475 of the colour.
    EXPECT_TRUE(near(image, QPoint(20, 0), over(background(), dark, 0.5 * 0.95), 6));
    EXPECT_TRUE(near(image, QPoint(20, 9), background(), 8));

    // The constructor's flag turns the shadow over: with true the dark end is at the last row,
    // with false at the first.
    NVScrollFadeView bottom(true);
    bottom.resize(40, 10);
    bottom.setOpacity(3.0); // more than 15 px beyond the edge: fully dark, no more
    const QImage full = render(bottom);
    EXPECT_TRUE(near(full, QPoint(20, 9), deviceRGB(0.22, 0.22, 0.25), 8));
}

// A list of `rows` rows of 20 px in a viewport of 100 px, with the fades attached.
struct FadedList
{
    explicit FadedList(int rows)
    {
        for (int i = 0; i < rows; ++i)
            list.addItem(QStringLiteral("row %1").arg(i));
        // At 20 pixels a row, 3 rows fill 60 of the 100 pixels and cannot scroll, while 50 rows
        // make 1000 and can.
        for (int i = 0; i < rows; ++i)
            list.item(i)->setSizeHint(QSize(100, 20));
        // Without a frame and a horizontal scroll bar, the viewport keeps the full height of 100
        // pixels.
        list.setFrameShape(QFrame::NoFrame);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(200, 100);
        fades = new NVItemsScrollView(&list);
        list.show();
        QApplication::processEvents();
    }
    void scrollTo(int value)
    {
        list.verticalScrollBar()->setValue(value);
        // Gives the shadows the chance to follow the new scroll position before a test reads them.
        QApplication::processEvents();
    }
    QListWidget list;
    NVItemsScrollView *fades = nullptr;
};

TEST(NVItemsScrollView, ShadowsFollowTheContentBeyondEachEdge)
{
    FadedList shortList(3);
    EXPECT_EQ(shortList.fades->topFadeView()->opacity(), 0);
    EXPECT_EQ(shortList.fades->bottomFadeView()->opacity(), 0);

    FadedList longList(50);
    const int end = longList.list.verticalScrollBar()->maximum();
    // Scrolling by whole rows could not give a range above 50 here, so this also makes sure that
    // the bar counts pixels, as the table below assumes.
    ASSERT_GT(end, 100);
    struct Case
    {
        int scrolled;
        qreal top, bottom;
    };
    // Each opacity is the hidden length on that side divided by 15: 6 pixels scrolled give 0.4 at
    // the top, and 3 pixels left give 0.2 at the bottom. Values above 1 are kept here, as 30 / 15
    // = 2.0 shows; the limit is applied only in drawing.
    const Case cases[] = {
        { 0, 0, end / 15.0 },
        { 6, 0.4, (end - 6) / 15.0 },
        { 30, 2.0, (end - 30) / 15.0 },
        { end - 3, (end - 3) / 15.0, 0.2 },
        { end, end / 15.0, 0 },
    };
    for (const Case &c : cases) {
        longList.scrollTo(c.scrolled);
        EXPECT_NEAR(longList.fades->topFadeView()->opacity(), c.top, 1e-9) << c.scrolled;
        EXPECT_NEAR(longList.fades->bottomFadeView()->opacity(), c.bottom, 1e-9) << c.scrolled;
    }
}

TEST(NVItemsScrollView, TheShadowsLieOverTheViewportEdgesAndLetClicksThrough)
{
    FadedList faded(50);
    const QRect viewport = faded.list.viewport()->geometry();
    EXPECT_EQ(faded.fades->topFadeView()->geometry().top(), viewport.top());
    EXPECT_EQ(faded.fades->bottomFadeView()->geometry().bottom(), viewport.bottom());
    EXPECT_EQ(faded.fades->topFadeView()->width(), viewport.width());
    EXPECT_TRUE(faded.fades->topFadeView()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The shadows have to follow a later resize of the list, not just the size they were created
    // with.
    faded.list.resize(300, 160);
    QApplication::processEvents();
    EXPECT_EQ(faded.fades->bottomFadeView()->geometry().bottom(), faded.list.viewport()->geometry().bottom());
    EXPECT_EQ(faded.fades->bottomFadeView()->width(), faded.list.viewport()->width());
}

// Draws the selection alone on the plain background, without a table, so that the expected colours
// can be blended from the background directly.
QImage selection(bool emphasized)
{
    QImage image(100, 30, QImage::Format_ARGB32);
    image.fill(background());
    QPainter painter(&image);
    NVFileTableRowView::drawSelectionInRect(painter, QRectF(0, 0, 100, 30), emphasized);
    return image;
}

TEST(NVFileTableRowView, TheSelectionIsTintedMoreWhileTheTableHasFocus)
{
    const QColor tint = deviceRGB(0.83, 0.85, 1.0);
    EXPECT_TRUE(near(selection(true), QPoint(50, 14), over(background(), tint, 0.15), 2));
    EXPECT_TRUE(near(selection(false), QPoint(50, 14), over(background(), tint, 0.07), 2));
    // The box is inset: outside it the row is untouched, on its left edge the grey-blue stroke.
    const QImage image = selection(true);
    // A tolerance of 0, because nothing at all may be drawn outside the inset box.
    EXPECT_TRUE(near(image, QPoint(1, 14), background(), 0));
    EXPECT_TRUE(near(image, QPoint(50, 29), background(), 0));
    EXPECT_TRUE(near(image, QPoint(3, 14), deviceRGB(0.50, 0.54, 0.61), 4));
}

TEST(NVBackgroundView, AWideWindowHasTheDarkerLeftColumn)
{
    const auto renderAt = [](int width) {
        NVBackgroundView view;
        view.resize(width, 200);
        return render(view);
    };
    // Half-way up both gradients: the left column's colour, then the content's.
    const QColor left = deviceRGB(0.255, 0.255, 0.28);
    const QColor content = deviceRGB(0.305, 0.305, 0.33);
    const QImage wide = renderAt(400);
    EXPECT_TRUE(near(wide, QPoint(100, 100), left, 2));
    // The column is 185 pixels wide: pixel 184 still has its colour, and pixel 186 already has the
    // content's.
    EXPECT_TRUE(near(wide, QPoint(184, 100), left, 2));
    EXPECT_TRUE(near(wide, QPoint(186, 100), content, 2));
    // Top and bottom of the column: lighter at the top.
    EXPECT_TRUE(near(wide, QPoint(100, 0), deviceRGB(0.28, 0.28, 0.30), 2));
    // The two end colours average to the one expected at half height: (0.28 + 0.23) / 2 = 0.255
    // and (0.30 + 0.26) / 2 = 0.28.
    EXPECT_TRUE(near(wide, QPoint(100, 199), deviceRGB(0.23, 0.23, 0.26), 2));
    // Below the width limit there is no column, so the point that was dark in the wide view now
    // shows the content colour.
    const QImage narrow = renderAt(349);
    EXPECT_TRUE(near(narrow, QPoint(100, 100), content, 2));
}

TEST(XTTitlebarView, ColumnLinesOnlyInAWindowWiderThan350)
{
    const auto renderIn = [](int width) {
        QWidget window;
        auto *bar = new XTTitlebarView(&window);
        window.resize(width, 200);
        bar->setGeometry(0, 0, width, XTTitlebarView::kTitleBarHeight);
        // Both values are taken while the window lives; the bar is its child and goes with it when
        // the lambda returns.
        return std::pair { bar->isWide(), render(*bar) };
    };
    // 351 and 350 are the two widths on either side of the limit, so a test for "at least 350" in
    // the view would fail here.
    const auto [wide, wideImage] = renderIn(351);
    EXPECT_TRUE(wide);
    EXPECT_EQ(wideImage.height(), 44);
    // The left part is darker than the right; the column ends in a dark and a light line.
    EXPECT_LT(wideImage.pixelColor(100, 22).lightness(), wideImage.pixelColor(300, 22).lightness());
    // The added 1 turns this into "not lighter than": pixel 183 may be as dark as its left
    // neighbour.
    EXPECT_LT(wideImage.pixelColor(183, 22).lightness(), wideImage.pixelColor(182, 22).lightness() + 1);
    EXPECT_GT(wideImage.pixelColor(184, 22).lightness(), wideImage.pixelColor(186, 22).lightness());
    const auto [narrow, narrowImage] = renderIn(350);
    EXPECT_FALSE(narrow);
    // In the narrow bar the same pairs of points must match exactly, which rules out both the
    // column and its lines.
    EXPECT_EQ(narrowImage.pixelColor(100, 22), narrowImage.pixelColor(300, 22));
    EXPECT_EQ(narrowImage.pixelColor(184, 22), narrowImage.pixelColor(186, 22));
}

TEST(NVNotesBackgroundView, AWhiteSheetWithRoundedCorners)
{
    NVNotesBackgroundView sheet;
    sheet.resize(60, 40);
    const QImage image = render(sheet);
    EXPECT_TRUE(near(image, QPoint(30, 20), Qt::white, 0));
    EXPECT_TRUE(near(image, QPoint(30, 0), Qt::white, 0));
    EXPECT_TRUE(near(image, QPoint(0, 0), background(), 20)); // the corner is cut off
}

} // namespace
