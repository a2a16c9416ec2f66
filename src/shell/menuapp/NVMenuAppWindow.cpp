#include "shell/menuapp/NVMenuAppWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace {
constexpr qreal kCornerRadius = 5;
std::optional<bool> g_usesPopupForTesting;
}

namespace {

Qt::WindowFlags panelFlags(bool grabbing)
{
    if (!NVMenuAppWindow::usesPopup())
        return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
    if (grabbing)
        return Qt::Popup | Qt::FramelessWindowHint;
    return Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint;
}

} // namespace

NVMenuAppWindow::NVMenuAppWindow(bool grabbing, QWidget *parent)
    : QWidget(parent, panelFlags(grabbing))
{
    setObjectName(QStringLiteral("NVMenuAppWindow"));
    // The click that closes the pop-up outside it is not handed on: on the icon it would open the panel again.
    setAttribute(Qt::WA_NoMouseReplay);
    // The panel closing is never the last window of the application closing.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(false);
    // A Wayland compositor always blends: the corners are left transparent rather than cut out by a mask, which
    // would also be the window's input region, and at a scale factor of the program's own that region covers only
    // part of the panel (its switches took no clicks).
    if (!usesPopup())
        setAttribute(Qt::WA_TranslucentBackground);
}

bool NVMenuAppWindow::usesPopup()
{
    if (g_usesPopupForTesting)
        return *g_usesPopupForTesting;
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void NVMenuAppWindow::setUsesPopupForTesting(std::optional<bool> uses)
{
    g_usesPopupForTesting = uses;
}

void NVMenuAppWindow::setHangsDown(bool down)
{
    if (m_hangsDown == down)
        return;
    m_hangsDown = down;
    updateMask();
    update();
}

QPainterPath NVMenuAppWindow::bodyPath(const QRectF &bounds, bool hangsDown)
{
    // A rounded rectangle whose corners towards the tray are squared off again.
    QPainterPath path;
    path.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    QPainterPath square;
    const qreal y = hangsDown ? bounds.top() : bounds.bottom() - kCornerRadius;
    square.addRect(QRectF(bounds.left(), y, bounds.width(), kCornerRadius));
    return path.united(square).simplified();
}

void NVMenuAppWindow::setDropTargeted(bool targeted)
{
    if (m_dropTargeted == targeted)
        return;
    m_dropTargeted = targeted;
    update();
}

bool NVMenuAppWindow::holdsOnlyTheKeyboard() const
{
    return windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

void NVMenuAppWindow::grabKeyboard()
{
    if (QWindow *handle = windowHandle(); handle && holdsOnlyTheKeyboard())
        handle->setKeyboardGrabEnabled(true);
}

void NVMenuAppWindow::releaseKeyboardGrab()
{
    if (QWindow *handle = windowHandle(); handle && holdsOnlyTheKeyboard())
        handle->setKeyboardGrabEnabled(false);
}

void NVMenuAppWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (qobject_cast<QLineEdit *>(focusWidget()) && m_cancel)
        m_cancel();
    else
        close();
}

void NVMenuAppWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath body = bodyPath(QRectF(rect()), m_hangsDown);
    painter.fillPath(body, Qt::white);
    // A hairline outline keeps the white body apart from white windows under it.
    painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
    painter.drawPath(bodyPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_hangsDown));
    if (m_dropTargeted) {
        // The hover look's stroke colour, two pixels wide inside the edge.
        painter.setPen(QPen(QColor::fromRgbF(0.09f, 0.35f, 0.91f), 2));
        painter.drawPath(bodyPath(QRectF(rect()).adjusted(1, 1, -1, -1), m_hangsDown));
    }
}

void NVMenuAppWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

void NVMenuAppWindow::hideEvent(QHideEvent *event)
{
    releaseKeyboardGrab();
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit closed();
}

void NVMenuAppWindow::updateMask()
{
    if (testAttribute(Qt::WA_TranslucentBackground))
        return;
    // Without a compositor there is no transparency: the mask cuts the rounded corners out of the window.
    setMask(QRegion(bodyPath(QRectF(rect()), m_hangsDown).toFillPolygon().toPolygon()));
}
