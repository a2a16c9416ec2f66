#include "shell/menuapp/NVMenuAppWindow.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kCornerRadius = 5;
}

NVMenuAppWindow::NVMenuAppWindow(QWidget *parent)
    : QWidget(parent,
        usesPopup() ? Qt::Popup | Qt::FramelessWindowHint
                    : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("NVMenuAppWindow"));
    // The click that closes the pop-up outside it is not handed on: on the icon it would open the panel again.
    setAttribute(Qt::WA_NoMouseReplay);
    // The panel closing is never the last window of the application closing.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAutoFillBackground(false);
}

bool NVMenuAppWindow::usesPopup()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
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
}

void NVMenuAppWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateMask();
}

void NVMenuAppWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        emit closed();
}

void NVMenuAppWindow::updateMask()
{
    // Without a compositor there is no transparency: the mask cuts the rounded corners out of the window.
    setMask(QRegion(bodyPath(QRectF(rect()), m_hangsDown).toFillPolygon().toPolygon()));
}
