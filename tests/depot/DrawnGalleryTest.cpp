/*
 * Builds one window holding the drawn components with sample data, and saves pictures of it at one
 * and two times scale, first active and then inactive. The Gallery constructor creates and places
 * everything, and a delegate paints the list rows from data stored under item roles. The test
 * shows the window, sets activation and focus, lets events run, and then renders. The checks cover
 * image size, saving and the colour of one light, so the finer looks are left to whoever opens the
 * files.
 */
#include "ControlTesting.h"

#include "depot/controls/ControlPalette.h"
#include "depot/drawn/KTControlLight.h"
#include "depot/drawn/KTExpandableSearchField.h"
#include "depot/drawn/KTStaticCancelSearchField.h"
#include "depot/drawn/KTTrafficLightsView.h"
#include "depot/drawn/NVBackgroundView.h"
#include "depot/drawn/NVFileTableRowView.h"
#include "depot/drawn/NVHiddenCounterControl.h"
#include "depot/drawn/NVNotesBackgroundView.h"
#include "depot/drawn/NVScrollFadeView.h"
#include "depot/drawn/NVSearchField.h"
#include "depot/drawn/ValueTransformers.h"
#include "depot/drawn/XTTitlebarView.h"

#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

using namespace controlpalette;

namespace {

// Rows as the item table draws them: the rounded selection, title and parent folder, tag dots and date.
class ItemRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QRectF row(option.rect);
        // Drawn first so that the icon and text land on top of it. The focus flag is passed on so
        // the selection can differ between a focused and an unfocused list.
        if (option.state & QStyle::State_Selected)
            NVFileTableRowView::drawSelectionInRect(*painter, row, option.state & QStyle::State_HasFocus);
        // The painter is shared by all rows of the view, so the pen, brush, font and hint set
        // below must be undone at the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(deviceRGB(0.55, 0.62, 0.75));
        painter->drawRoundedRect(QRectF(row.left() + 12, row.top() + 8, 24, 28), 3, 3);
        painter->setFont(systemFont(13));
        painter->setPen(deviceWhite(0.92));
        painter->drawText(QRectF(row.left() + 46, row.top() + 5, 300, 18), Qt::AlignLeft | Qt::AlignVCenter,
            index.data(Qt::DisplayRole).toString());
        painter->setFont(systemFont(11));
        painter->setPen(deviceWhite(1.0, 0.5));
        const QString parent = NVPathToParentPath::transformedValue(index.data(Qt::UserRole)).toString();
        // Measured after the 11 point font is set, so that the shortened path fits the 150 wide
        // box it is drawn in.
        const QFontMetrics metrics(painter->font());
        painter->drawText(QRectF(row.left() + 46, row.top() + 23, 150, 16), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(parent, Qt::ElideMiddle, 150));
        // A fixed English locale keeps the date text the same whatever the machine's settings are.
        const QString date
            = NVDateValueTransformer::transformedValue(index.data(Qt::UserRole + 1), QLocale(QLocale::English))
                  .toString();
        painter->drawText(
            QRectF(row.right() - 130, row.top(), 120, row.height()), Qt::AlignRight | Qt::AlignVCenter, date);
        const QImage tags = NVTagsToImageTransformer::transformedValue(index.data(Qt::UserRole + 2)).value<QImage>();
        if (!tags.isNull()) {
            // The size in logical units, not pixels: an image 40 pixels wide with a ratio of 2
            // takes 20 units. The dots end 160 from the right edge, 30 short of where the date box
            // begins, and grow to the left.
            const QSizeF size = tags.deviceIndependentSize();
            painter->drawImage(
                QRectF(QPointF(row.right() - 160 - size.width(), row.center().y() - size.height() / 2), size), tags);
        }
        painter->restore();
    }
    // The height of 44 holds both text lines, the lower of which ends at 23 + 16 = 39.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return QSize(300, 44); }
};

QLabel *label(const QString &text, QWidget *parent, qreal alpha = 0.85)
{
    auto *title = new QLabel(text, parent);
    QPalette colours = title->palette();
    colours.setColor(QPalette::WindowText, deviceWhite(1.0, alpha));
    title->setPalette(colours);
    title->setFont(systemFont(13));
    return title;
}

// The components together, placed as the depot window will hold them.
class Gallery : public NVBackgroundView
{
public:
    // Child widgets are given a parent and deleted with it, so the plain pointers here need no
    // cleanup.
    Gallery()
    {
        resize(760, 420);
        auto *bar = new XTTitlebarView(this);
        bar->setGeometry(0, 0, width(), XTTitlebarView::kTitleBarHeight);
        lights = new KTTrafficLightsView(bar);
        // The test samples a pixel inside the close light at (21, 22), which is this position plus
        // 7 each way. Moving the lights means moving that point too.
        lights->move(14, 15);
        search = new NVSearchField(bar);
        search->setPlaceholderText(QStringLiteral("Search"));
        search->setGeometry(width() - 190, 11, 180, 22);

        int y = 60;
        const struct
        {
            const char *name;
            quint64 visible, total;
            // True shows the numbers, false the dot. The four groups cover both modes with and
            // without visible items.
            bool count;
        } groups[] = { { "All Items", 3, 12, true }, { "Documents", 0, 5, true }, { "Photos", 2, 4, false },
            { "Archive", 0, 7, false } };
        for (const auto &group : groups) {
            label(QString::fromLatin1(group.name), this)->setGeometry(22, y, 120, 20);
            auto *counter = new NVHiddenCounterControl(this);
            counter->setShouldShowCount(group.count);
            counter->setVisibleCount(group.visible);
            counter->setTotalCount(group.total);
            // The counter's right edge sits 12 inside the left column whatever its width. The hint
            // is read after the mode and counts are set, and is 0 wide for "Archive", which shows
            // no dot.
            counter->setGeometry(NVBackgroundView::kNVLeftTableWidth - 12 - counter->sizeHint().width(), y,
                counter->sizeHint().width(), counter->sizeHint().height());
            y += 26;
        }

        list = new QListWidget(this);
        list->setFrameShape(QFrame::NoFrame);
        list->setAttribute(Qt::WA_TranslucentBackground);
        // The list, its viewport and the style sheet must all leave the background unpainted for
        // the window's own backdrop to show through.
        list->viewport()->setAutoFillBackground(false);
        list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
        list->setItemDelegate(new ItemRowDelegate(list));
        NVNiceScrollerScrollView::applyTo(list);
        // A fixed date, so the pictures do not change from day to day.
        const QDateTime when(QDate(2026, 12, 13), QTime(15, 4, 5));
        const struct
        {
            const char *title;
            const char *path;
            QVariantList tags;
        } items[] = {
            { "Tax return 2026.pdf", "/home/ann/Documents/Tax return 2026.pdf", { 6, 4 } },
            { "Holiday", "/home/ann/Pictures/Holiday", { 2 } },
            { "Contracts", "/home/ann/Documents/Work/Contracts", { 1, 3, 5, 7 } },
            { "diary.txt", "/home/ann/diary.txt", {} },
            { "Passport scan.png", "/home/ann/Pictures/Scans/Passport scan.png", { 0 } },
            { "Bank statements", "/home/ann/Documents/Bank statements", { 4 } },
            { "Letters", "/home/ann/Documents/Letters", {} },
        };
        int day = 0;
        for (const auto &item : items) {
            auto *row = new QListWidgetItem(QString::fromLatin1(item.title), list);
            row->setData(Qt::UserRole, QString::fromLatin1(item.path));
            // Each row is nine days older than the one above: 13 December, 4 December, 25 November
            // and so on.
            row->setData(Qt::UserRole + 1, when.addDays(-day++ * 9));
            row->setData(Qt::UserRole + 2, item.tags);
        }
        // Seven rows of 44 need 308, more than the height of 220, so some rows lie out of view for
        // the fades to hide.
        list->setGeometry(NVBackgroundView::kNVLeftTableWidth + 5, 52, 370, 220);
        fades = new NVItemsScrollView(list);
        list->setCurrentRow(1);
        list->verticalScrollBar()->setValue(20);

        auto *notes = new NVNotesBackgroundView(this);
        notes->setGeometry(width() - 190, 60, 180, 120);
        label(QStringLiteral("A note on white"), notes, 1.0)->setGeometry(10, 8, 160, 20);
        // The white text from label() would vanish on a white note, and the style sheet colour
        // overrides the palette.
        notes->findChild<QLabel *>()->setStyleSheet(QStringLiteral("color: #333;"));

        auto *fieldWithText = new NVSearchField(this);
        fieldWithText->setText(QStringLiteral("holiday"));
        fieldWithText->setGeometry(width() - 190, 200, 180, 22);
        auto *cancelField = new KTStaticCancelSearchField(this);
        cancelField->setFixedCancelButton(true);
        cancelField->setPlaceholderText(QStringLiteral("Find"));
        cancelField->setGeometry(width() - 190, 236, 180, 22);
        auto *expandable = new KTExpandableSearchField(this);
        expandable->move(width() - 45, 272);

        int x = NVBackgroundView::kNVLeftTableWidth + 10;
        // Three sets of lights side by side: untouched, hovered, and with the zoom button
        // disabled. The hover is set by a direct call, as no real pointer is over the window.
        for (int state = 0; state < 3; ++state) {
            auto *row = new KTTrafficLightsView(this);
            row->move(x, 300);
            if (state == 1)
                row->mouseEntered();
            if (state == 2)
                row->zoomButton()->setEnabled(false);
            x += 70;
        }
        // The search field with focus is drawn last, in a window of its own state.
        focused = new NVSearchField(this);
        focused->setGeometry(NVBackgroundView::kNVLeftTableWidth + 10, 340, 180, 22);
        focused->setText(QStringLiteral("tax"));
    }

    KTTrafficLightsView *lights;
    NVSearchField *search;
    NVSearchField *focused;
    QListWidget *list;
    NVItemsScrollView *fades;
};

QImage renderAt(QWidget &widget, qreal scale)
{
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before rendering, so the widget is drawn in logical units and fills the larger image. At
    // scale 2 the image is 1520 by 840 pixels, and without the ratio the drawing would cover only
    // its top left quarter.
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it is filled before anything translucent is blended
    // onto it.
    image.fill(Qt::black);
    widget.render(&image);
    return image;
}

TEST(DrawnGallery, RendersEveryComponentAtOneAndTwoTimes)
{
    Gallery gallery;
    gallery.setGeometry(50, 50, 760, 420);
    gallery.show();
    QApplication::setActiveWindow(&gallery);
    gallery.focused->setFocus();
    // Activation and focus changes reach the widgets as events, which must be handled before the
    // first picture is taken.
    QApplication::processEvents();
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/drawn-gallery");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const qreal scale : { 1.0, 2.0 }) {
        const QImage image = renderAt(gallery, scale);
        EXPECT_EQ(image.size(), QSize(760, 420) * scale);
        // Only %2 is replaced and the x after it stays, giving gallery-1x.png and gallery-2x.png.
        const QString name = QStringLiteral("%1/gallery-%2x.png").arg(folder).arg(int(scale));
        EXPECT_TRUE(image.save(name)) << name.toStdString();
        // The close light's centre is its red at either scale.
        const QColor light = image.pixelColor((QPointF(21, 22) * scale).toPoint());
        EXPECT_GT(light.red(), light.green() + 60);
    }
    // In an inactive window the lights dim and the focused field loses its accent.
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
    for (const qreal scale : { 1.0, 2.0 }) {
        const QImage image = renderAt(gallery, scale);
        // A separate name keeps these pictures from overwriting the active ones.
        const QString name = QStringLiteral("%1/gallery-inactive-%2x.png").arg(folder).arg(int(scale));
        EXPECT_TRUE(image.save(name)) << name.toStdString();
    }
}

} // namespace
