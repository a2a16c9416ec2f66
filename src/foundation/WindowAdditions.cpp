/*
 * Works out where windows go, and also converts rectangles to and from text, sizes file dialogs
 * and draws window snapshots with a shadow. The placing methods leave the arithmetic to functions
 * on plain rectangles, such as keptInside() and centredIn(), and gather the frame margins, screen
 * and minimum size from the live window themselves. Those rectangles are client areas without the
 * frame, so the margins are taken off the available area before a place is fitted.
 * centerRelativeToWindow() is the exception and works on whole frames.
 */
#include "WindowAdditions.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QLayout>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>
#include <QWidget>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr qreal kShadowBlur = 39; // points
constexpr qreal kShadowDrop = 33; // points below the window
constexpr qreal kShadowOpacity = 0.5;

QString shortestNumber(qreal value)
{
    if (value == 0)
        value = 0; // no "-0"
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Three box blurs of radius `radius` approximate a Gaussian; transparent outside the buffer.
void blurAlpha(std::vector<quint8> &alpha, int width, int height, int radius)
{
    if (radius <= 0 || width <= 0 || height <= 0)
        return;
    // Each line is copied here first: results are written back in place, while the running sum
    // still needs the values from before the pass.
    std::vector<quint8> line(size_t(std::max(width, height)));
    const int window = 2 * radius + 1;
    // `stride` leads from one line to the next and `step` from one sample to the next within a
    // line, so the same code serves rows and columns.
    const auto boxPass = [&](int count, int length, int stride, int step) {
        for (int n = 0; n < count; ++n) {
            quint8 *start = alpha.data() + size_t(n) * size_t(stride);
            for (int i = 0; i < length; ++i)
                line[size_t(i)] = start[size_t(i) * size_t(step)];
            // Starts with the first `radius` samples, because the loop adds the one at i + radius
            // itself. With radius 1 the samples 0, 90, 0 start at sum 0; each position then sees
            // the sum 90, and 90 / 3 gives 30, 30, 30.
            int sum = 0;
            for (int i = 0; i < std::min(radius, length); ++i)
                sum += line[size_t(i)];
            for (int i = 0; i < length; ++i) {
                if (i + radius < length)
                    sum += line[size_t(i + radius)];
                if (i - radius - 1 >= 0)
                    sum -= line[size_t(i - radius - 1)];
                // Half the window is added to round to nearest. The divisor stays the same at the
                // ends, so the alpha fades out there.
                start[size_t(i) * size_t(step)] = quint8((sum + window / 2) / window);
            }
        }
    };
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(height, width, width, 1); // rows
        boxPass(width, height, 1, width); // columns
    }
}

} // namespace

void WindowAdditions::centerRelativeToWindow(QWidget *window, const QWidget *other)
{
    if (!window || !other)
        return;
    // Both rectangles include the frame because move() places a window by its frame corner.
    window->move(centeredFrame(window->frameGeometry(), other->frameGeometry()).topLeft());
}

QRect WindowAdditions::centeredFrame(const QRect &frame, const QRect &other)
{
    // A window larger than the other gets a negative offset and sticks out on both sides. For
    // widths 400 and 301 the offset is 99 / 2 = 49.
    const QPoint origin(
        other.x() + (other.width() - frame.width()) / 2, other.y() + (other.height() - frame.height()) / 2);
    return QRect(origin, frame.size());
}

QPointF WindowAdditions::centreOfPlace(const QRect &client, const YFlip &flip)
{
    const QRectF up = flip.map(QRectF(client));
    // The ceil pairs with the floor in placeWithCentre(), so odd sizes do not drift when saved and
    // restored. A mapped x of 0 with width 301 has its centre at 151, and floor(151 - 150.5) is 0
    // again.
    return QPointF(up.x() + std::ceil(up.width() * 0.5), up.y() + std::ceil(up.height() * 0.5));
}

QRect WindowAdditions::placeWithCentre(const QPointF &centre, const QSize &size, const YFlip &flip)
{
    const QRectF up(std::floor(centre.x() - size.width() * 0.5), std::floor(centre.y() - size.height() * 0.5),
        size.width(), size.height());
    return flip.map(up).toRect();
}

QMargins WindowAdditions::expectedFrameMargins(const QWidget *window)
{
    if (!window || window->windowFlags().testFlag(Qt::FramelessWindowHint))
        return QMargins();
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // Differing rectangles mean that the frame is known and can be measured. While they are equal,
    // as before the first show, the style's title bar height stands in for the top margin and the
    // other sides count as 0.
    if (frame != client)
        return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom());
    return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0);
}

QRect WindowAdditions::keptInside(
    const QRect &client, const QMargins &frame, const QRect &available, const QSize &minimum)
{
    if (available.isEmpty())
        return client;
    const QRect room = available.marginsRemoved(frame);
    // The minimum is applied last and beats the room: a width of 1000 in a room of 800 with a
    // minimum of 900 ends at 900.
    const QSize size(std::max(std::min(client.width(), room.width()), minimum.width()),
        std::max(std::min(client.height(), room.height()), minimum.height()));
    // Right and bottom first, so that a window larger than the room keeps its top-left corner (and its title
    // bar) on screen.
    const int x = std::max(std::min(client.x(), room.right() + 1 - size.width()), room.left());
    // QRect::bottom() is top + height - 1, hence the + 1. In a room from 0 with height 800, a
    // window 200 high at y 700 moves up to 800 - 200 = 600.
    const int y = std::max(std::min(client.y(), room.bottom() + 1 - size.height()), room.top());
    return QRect(QPoint(x, y), size);
}

QScreen *WindowAdditions::screenNearest(const QPoint &point)
{
    QScreen *nearestScreen = nullptr;
    qint64 nearest = -1;
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *candidate : screens) {
        const QRect area = candidate->geometry();
        // Zero when the point lies within the screen's columns, otherwise the gap to the nearer
        // edge. So a point outside every screen, such as one saved for a monitor since removed,
        // still finds a screen.
        const qint64 dx = std::max({ area.left() - point.x(), 0, point.x() - area.right() });
        const qint64 dy = std::max({ area.top() - point.y(), 0, point.y() - area.bottom() });
        const qint64 distance = dx * dx + dy * dy;
        // The negative start value makes the first screen win at once, and on equal distances the
        // earlier screen stays. Without screens the answer is null.
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            nearestScreen = candidate;
        }
    }
    return nearestScreen;
}

void WindowAdditions::placeWindow(QWidget *window, const QRect &client)
{
    if (!window)
        return;
    // The centre decides, so a window that straddles two screens goes to the one holding its
    // middle.
    const QScreen *screen = screenNearest(client.center());
    const QRect place = screen
        ? keptInside(client, expectedFrameMargins(window), screen->availableGeometry(), window->minimumSize())
        : client;
    // The client area's own place: on X11 a frame-inclusive move() would put the frame's corner there, and the
    // frame appears only once the window is shown.
    window->setGeometry(place);
}

QScreen *WindowAdditions::screenForNewWindow()
{
    if (const QWidget *active = QApplication::activeWindow()) {
        if (QScreen *screen = active->screen())
            return screen;
    }
    // Without an active window the screen under the pointer is taken, and the primary one when the
    // pointer is on none. The result can be null.
    if (QScreen *screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

QRect WindowAdditions::centredIn(const QSize &size, const QMargins &frame, const QRect &available, const QSize &minimum)
{
    if (available.isEmpty())
        return QRect(QPoint(), size);
    const QRect room = available.marginsRemoved(frame);
    const QSize fitted(std::max(std::min(size.width(), room.width()), minimum.width()),
        std::max(std::min(size.height(), room.height()), minimum.height()));
    // Halves of odd differences go to the right and bottom; a window larger than the room keeps its top-left.
    const QPoint origin(std::max(room.left() + (room.width() - fitted.width()) / 2, room.left()),
        std::max(room.top() + (room.height() - fitted.height()) / 2, room.top()));
    return QRect(origin, fitted);
}

void WindowAdditions::centreOnScreen(QWidget *window, QScreen *screen)
{
    if (!window)
        return;
    if (!screen)
        screen = screenForNewWindow();
    if (!screen)
        return;
    window->setGeometry(
        centredIn(window->size(), expectedFrameMargins(window), screen->availableGeometry(), window->minimumSize()));
}

void WindowAdditions::centreOverWindow(QWidget *window, const QWidget *other)
{
    if (!window)
        return;
    // A hidden window has no visible place to centre on, so the screen is used instead.
    if (!other || !other->isVisible()) {
        centreOnScreen(window);
        return;
    }
    // Centres client area on client area; placeWindow() then pulls the result back onto the screen
    // if the other window is near an edge.
    placeWindow(window, centeredFrame(QRect(QPoint(), window->size()), other->geometry()));
}

void WindowAdditions::placeWindowOrCentre(QWidget *window, const QRect &client)
{
    if (window)
        window->setGeometry(placeOrCentre(window, client));
}

QRect WindowAdditions::placeOrCentre(const QWidget *window, const QRect &client)
{
    QScreen *screen = screenNearest(client.center());
    if (!window || !screen)
        return client;
    const QRect available = screen->availableGeometry();
    const QMargins frame = expectedFrameMargins(window);
    // The place is kept only if it fits with its frame. Otherwise it is dropped as a whole,
    // including its size: the window is centred with its current size, whereas placeWindow() would
    // shift the given place.
    if (available.contains(client.marginsAdded(frame)))
        return client;
    return centredIn(window->size(), frame, available, window->minimumSize());
}

void WindowAdditions::closeWithEscapeAndCloseKey(QWidget *window)
{
    // The object name marks a window already set up, so a second call adds no second action. Only
    // direct children are searched, so an action inside a nested widget does not count.
    if (!window || window->findChild<QAction *>(QStringLiteral("closeWindowAction"), Qt::FindDirectChildrenOnly))
        return;
    auto *close = new QAction(window);
    close->setObjectName(QStringLiteral("closeWindowAction"));
    QList<QKeySequence> keys { QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W) };
    // The platform's own close keys are added, leaving out those already in the list.
    for (const QKeySequence &key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(key))
            keys << key;
    }
    close->setShortcuts(keys);
    close->setShortcutContext(Qt::WindowShortcut);
    // Goes through close(), so the window's close event can still refuse.
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

QSize WindowAdditions::fileDialogSize(const QRect &available)
{
    // Room for the sidebar of places and the four columns of the detail view, each with its longest usual text.
    const QSize readable(960, 600);
    if (available.isEmpty())
        return readable;
    // At most nine tenths of the screen: 1000 available points give a width of 900, while 1920
    // leave the full 960.
    return QSize(std::min(readable.width(), available.width() * 9 / 10),
        std::min(readable.height(), available.height() * 9 / 10));
}

void WindowAdditions::placeFileDialog(QFileDialog *dialog, const QWidget *parent)
{
    if (!dialog)
        return;
    const bool overParent = parent && parent->isVisible();
    QScreen *screen = overParent ? parent->screen() : screenForNewWindow();
    // The minimum size wins over the screen's share. Sizing comes before placing because the
    // centre depends on the size.
    if (screen)
        dialog->resize(fileDialogSize(screen->availableGeometry()).expandedTo(dialog->minimumSize()));
    if (overParent)
        centreOverWindow(dialog, parent);
    else
        centreOnScreen(dialog, screen);

    // The places beside the list wide enough for a folder's name.
    if (auto *splitter = dialog->findChild<QSplitter *>(QStringLiteral("splitter"));
        splitter && splitter->count() == 2) {
        // Before the dialog is shown the splitter has no settled width, so it is estimated from
        // the dialog. A dialog 960 wide gives 936, of which a sixth, 156, goes to the places and
        // 780 to the list.
        const int total = splitter->width() > 0 && dialog->isVisible() ? splitter->width() : dialog->width() - 24;
        const int places = std::clamp(total / 6, 110, 180);
        splitter->setSizes({ places, std::max(total - places, 0) });
    }

    // The detail list: size, type and date as wide as their usual texts, the name column the rest.
    if (auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = list->header();
        // The loop below sets sections 1 to 3, which must exist.
        if (header->count() < 4)
            return;
        const QFontMetrics metrics(list->font());
        const int padding = 2 * list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 16;
        const QLocale locale;
        // Sample texts in the dialog's font and the user's locale, in the order of columns 1 to 3;
        // column n reads widths[n - 1].
        const int widths[] = {
            metrics.horizontalAdvance(locale.formattedDataSize(qint64(1023) * 1024 * 1024)) + padding,
            metrics.horizontalAdvance(QStringLiteral("Plain text document")) + padding,
            metrics.horizontalAdvance(
                locale.toString(QDateTime(QDate(2026, 12, 28), QTime(22, 58, 59)), QLocale::ShortFormat))
                + padding,
        };
        // A stretched last section would override the width set for the date column.
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 3; ++column) {
            header->setSectionResizeMode(column, QHeaderView::Interactive);
            // Columns only grow here; one that is already wider keeps its width.
            header->resizeSection(column, std::max(header->sectionSize(column), widths[column - 1]));
        }
    }
}

YFlip WindowAdditions::screenFlip()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    const QRect screen = primary ? primary->geometry() : QRect();
    // The lower edge of the primary screen is what y is flipped about: 1080 for a screen of that
    // height at y 0. Without a screen it is 0.
    return YFlip(0, screen.isNull() ? 0 : screen.y() + screen.height());
}

QString WindowAdditions::stringFromRect(const QRectF &rect)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}")
        .arg(shortestNumber(rect.x()), shortestNumber(rect.y()), shortestNumber(rect.width()),
            shortestNumber(rect.height()));
}

QRectF WindowAdditions::rectFromString(const QString &text)
{
    static const QRegularExpression number(QStringLiteral(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)"));
    qreal values[4] = { 0, 0, 0, 0 };
    int count = 0;
    // Takes the first four numbers wherever they stand and ignores the braces. Missing ones stay
    // 0, so "{{10, 20}, {300" gives height 0 and text without numbers gives an empty rectangle.
    for (auto it = number.globalMatch(text); it.hasNext() && count < 4;)
        values[count++] = it.next().captured(0).toDouble();
    return QRectF(values[0], values[1], values[2], values[3]);
}

QImage WindowAdditions::windowSnapshot(QWidget *window, qreal scale)
{
    if (!window)
        return QImage();
    // Zero or less asks for the window's own pixel ratio.
    if (scale <= 0)
        scale = window->devicePixelRatioF();

    // A window that was never shown still needs its layout before it can be drawn.
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate();
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    const QMargins margins = snapshotMargins();
    const QSize size = window->size();
    const QSize canvasPoints = size.grownBy(margins);
    // Rounded up so that a fractional scale never makes the canvas too small for its points.
    const QSize canvasPixels(qCeil(canvasPoints.width() * scale), qCeil(canvasPoints.height() * scale));
    const QSize windowPixels(qRound(size.width() * scale), qRound(size.height() * scale));
    // grab() draws at the window's own ratio, so the image is resampled only when another scale
    // was asked for.
    const QImage windowImage = image.size() == windowPixels
        ? image
        : image.scaled(windowPixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QImage canvas(canvasPixels, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    const QPoint windowAt(qRound(margins.left() * scale), qRound(margins.top() * scale));

    if (!(window->windowFlags() & Qt::NoDropShadowWindowHint)) {
        // The shadow follows the window's outline: its alpha, halved, blurred and moved down.
        const int width = canvasPixels.width();
        const int height = canvasPixels.height();
        std::vector<quint8> alpha(size_t(width) * size_t(height), 0);
        const int dropX = windowAt.x();
        const int dropY = windowAt.y() + qRound(kShadowDrop * scale);
        for (int y = 0; y < windowImage.height(); ++y) {
            // Rows that the drop pushes off the canvas are skipped, as their index would lie
            // outside the buffer; the inner loop stops at the right edge for the same reason.
            if (dropY + y < 0 || dropY + y >= height)
                continue;
            // An opaque pixel of alpha 255 enters the shadow as 128, and a transparent one leaves
            // no shadow, so rounded corners keep their shape.
            const auto *row = reinterpret_cast<const QRgb *>(windowImage.constScanLine(y));
            for (int x = 0; x < windowImage.width() && dropX + x < width; ++x)
                alpha[size_t(dropY + y) * size_t(width) + size_t(dropX + x)]
                    = quint8(qRound(qAlpha(row[x]) * kShadowOpacity));
        }
        // At scale 1 the radius is 39 / 2, rounded to 20, so three passes spread the shadow up to
        // 60 pixels. The buffer is as large as the canvas, and whatever spreads past it is cut
        // off.
        blurAlpha(alpha, width, height, qRound(kShadowBlur * scale / 2));
        for (int y = 0; y < height; ++y) {
            auto *row = reinterpret_cast<QRgb *>(canvas.scanLine(y));
            // Black stays 0 in every colour channel whatever its alpha, so these values are
            // already valid premultiplied pixels.
            for (int x = 0; x < width; ++x)
                row[x] = qRgba(0, 0, 0, alpha[size_t(y) * size_t(width) + size_t(x)]);
        }
    }

    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Drawn over the shadow, which therefore shows through translucent parts of the window.
    painter.drawImage(windowAt, windowImage);
    painter.end();
    // Set after painting, so that `windowAt` above counts in pixels and not in points.
    canvas.setDevicePixelRatio(scale);
    return canvas;
}
