/*
 * Paints the tray panel's small controls by hand and draws the lock and tray pictures as pixmaps.
 * Most widgets here follow one path: a setter stores a value and calls update(), and the next
 * paintEvent reads that value, so nothing is painted outside an event. The lock button also
 * listens to key events of the whole application, which drive its title and therefore its size
 * hint. Its paintEvent asks NVMenuPictures for a pixmap at its own pixel ratio; the picture
 * functions keep no state and draw afresh at each call.
 */
#include "shell/menuapp/NVMenuControls.h"

#include "depot/controls/ControlPalette.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

using namespace controlpalette;

NVLockMenuButton::NVLockMenuButton(QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::ArrowCursor);
    // Alt held or released anywhere in the application while the button exists.
    qApp->installEventFilter(this);
}

NVLockMenuButton::~NVLockMenuButton()
{
    qApp->removeEventFilter(this);
}

// The two titles trade places, so the same swap serves both directions. The early return is what
// keeps this right: a repeated key press would otherwise swap them back while Alt is still down.
void NVLockMenuButton::setAlternateState(bool alternate)
{
    if (alternate == m_alternateState)
        return;
    m_alternateState = alternate;
    const QString title = text();
    setText(m_alternateTitle);
    m_alternateTitle = title;
    updateGeometry();
    update();
}

// For Alt itself the event type decides, since the modifiers of its own press may not include it
// yet. Any other key corrects the state from its modifiers, for instance after Alt was released
// while another program had the keyboard. The event is only observed and goes on to its receiver.
bool NVLockMenuButton::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Alt)
            setAlternateState(event->type() == QEvent::KeyPress);
        else
            setAlternateState(key->modifiers().testFlag(Qt::AltModifier));
    }
    return QPushButton::eventFilter(watched, event);
}

QSize NVLockMenuButton::sizeHint() const
{
    const int textWidth = QFontMetrics(systemFont(13)).horizontalAdvance(text());
    // 20 for the picture, then the title, then 9 spare: a title 60 wide gives 89 by 24. The 20
    // must match the text's left edge in paintEvent.
    return QSize(20 + textWidth + 5 + 4, 24);
}

void NVLockMenuButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    const QPixmap image = NVMenuPictures::lockImage(devicePixelRatioF());
    painter.setOpacity(pressed ? 1.0 : 0.76);
    const QSizeF imageSize = image.deviceIndependentSize();
    painter.drawPixmap(QPointF(1, (height() - imageSize.height()) / 2), image);
    // Opacity stays set on the painter, so without this the title would be dimmed along with the
    // picture.
    painter.setOpacity(1.0);
    painter.setFont(systemFont(13));
    painter.setPen(pressed ? deviceWhite(0.1) : deviceWhite(0.29));
    painter.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

NVPopupButtonCell::NVPopupButtonCell(QWidget *parent)
    : QPushButton(parent)
{
    setFlat(true);
}

QSize NVPopupButtonCell::sizeHint() const
{
    // The extra 30 covers the 4 before the text and the 18 kept for the arrows, with 8 to spare: a
    // 50 wide title gives 80, and its text area runs from 4 to 62.
    return QSize(QFontMetrics(systemFont(13)).horizontalAdvance(text()) + 30, 24);
}

void NVPopupButtonCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(systemFont(13));
    painter.setPen(isDown() ? deviceWhite(0.1) : deviceWhite(0.0));
    painter.drawText(QRectF(4, 0, width() - 22, height()), Qt::AlignRight | Qt::AlignVCenter, text());
    // The arrows: a small up and down chevron pair at the right.
    const qreal x = width() - 12;
    const qreal y = height() / 2.0;
    QPainterPath arrows;
    arrows.moveTo(x - 3, y - 2);
    arrows.lineTo(x, y - 5);
    arrows.lineTo(x + 3, y - 2);
    arrows.moveTo(x - 3, y + 2);
    arrows.lineTo(x, y + 5);
    arrows.lineTo(x + 3, y + 2);
    painter.setPen(QPen(deviceWhite(0.29), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(arrows);
}

NVCustomizableLine::NVCustomizableLine(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
}

void NVCustomizableLine::setWhiteComponentString(const QString &value)
{
    m_whiteString = value;
    if (!value.isNull())
        m_white = value.toDouble();
    update();
}

void NVCustomizableLine::setAlphaComponentString(const QString &value)
{
    m_alphaString = value;
    if (!value.isNull())
        m_alpha = value.toDouble();
    update();
}

// A fixed size sets both minimum and maximum, so the direction the line runs in has to be freed
// again; otherwise a line turned vertical would stay one pixel high.
void NVCustomizableLine::setVertical(bool vertical)
{
    m_vertical = vertical;
    if (vertical) {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        setFixedWidth(2);
    } else {
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setFixedHeight(1);
    }
}

void NVCustomizableLine::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect bounds = rect();
    if (m_vertical) {
        painter.fillRect(QRect(1, bounds.y(), 1, bounds.height()), deviceWhite(1.0, 0.1));
        painter.fillRect(QRect(0, bounds.y(), 1, bounds.height()), deviceWhite(m_white, m_alpha));
    } else {
        painter.fillRect(QRect(bounds.x(), bounds.bottom(), bounds.width(), 1), deviceWhite(m_white, m_alpha));
    }
}

NVMenuPasswordTextField::NVMenuPasswordTextField(QWidget *parent)
    : QLineEdit(parent)
{
    setEchoMode(QLineEdit::Password);
}

NVMenuDropArea::NVMenuDropArea(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(26);
}

void NVMenuDropArea::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    update();
}

void NVMenuDropArea::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixels centre the one-pixel pen on whole pixels. At the fixed height of 26 the box
    // runs from 4.5 to 25.5, so its bottom stroke still fits inside the widget.
    const QRectF box = QRectF(rect()).adjusted(8.5, 4.5, -8.5, -0.5);
    painter.setPen(QPen(m_targeted ? deviceRGB(0.16, 0.40, 0.95) : deviceWhite(0.75), 1, Qt::DashLine));
    painter.setBrush(m_targeted ? deviceRGB(0.38, 0.54, 0.96, 0.12) : deviceWhite(0.97));
    painter.drawRoundedRect(box, 4, 4);
    painter.setFont(systemFont(11));
    painter.setPen(m_targeted ? deviceRGB(0.09, 0.35, 0.91) : deviceWhite(0.45));
    painter.drawText(box, Qt::AlignCenter, tr("Drop files here to hide them"));
}

QPixmap NVMenuPictures::lockImage(qreal devicePixelRatio)
{
    const QSizeF size(14, 14);
    QPixmap pixmap((size * devicePixelRatio).toSize());
    // Set before the painter opens, so that drawing uses the 14 by 14 coordinates at any ratio; at
    // 1.5 the pixmap holds 21 by 21 pixels.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(deviceWhite(0.2), 1.6));
    painter.setBrush(Qt::NoBrush);
    // Angles count in sixteenths of a degree. This upper half ends at y 5, where the two straight
    // sides begin; they run to 7, just under the body's top edge at 6.5.
    painter.drawArc(QRectF(3.5, 1, 7, 8), 0, 180 * 16);
    painter.drawLine(QPointF(3.5, 5), QPointF(3.5, 7));
    painter.drawLine(QPointF(10.5, 5), QPointF(10.5, 7));
    painter.setPen(Qt::NoPen);
    painter.setBrush(deviceWhite(0.2));
    painter.drawRoundedRect(QRectF(2, 6.5, 10, 7), 1.5, 1.5);
    return pixmap;
}

QPixmap NVMenuPictures::trayImage(int size, bool pressed, qreal devicePixelRatio)
{
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The shapes below are laid out on a 22 by 22 grid, so a size of 44 doubles them, pen widths
    // included.
    painter.scale(size / 22.0, size / 22.0);
    const QColor ink = pressed ? QColor(0x30, 0x30, 0x30) : QColor(0xe6, 0xd1, 0xa6);
    if (pressed) {
        // Pressed: the mark in dark ink on a light rounded plate, as a lit menu-bar item.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xe6, 0xd1, 0xa6));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 21, 21), 5, 5);
    }
    // A level's bubble: a ring with a dot and four ticks.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QPointF(11, 11), 6.5, 6.5);
    // The ring's outer edge is at 3.5 (11 less 6.5 and half the pen), where this tick ends. Its
    // round cap reaches out to 0.5, the edge of the pressed plate.
    painter.drawLine(QPointF(11, 1.5), QPointF(11, 3.5));
    painter.drawLine(QPointF(11, 18.5), QPointF(11, 20.5));
    painter.drawLine(QPointF(1.5, 11), QPointF(3.5, 11));
    painter.drawLine(QPointF(18.5, 11), QPointF(20.5, 11));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawEllipse(QPointF(11, 11), 2, 2);
    return pixmap;
}
