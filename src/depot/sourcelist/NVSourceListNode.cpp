/*
 * Gives source-list nodes a picture that is looked up once and then kept, and two ways to carry a
 * call over to another thread. Both carriers run the call at once when already on the right thread
 * and queue it otherwise, so a caller cannot count on the call having run when they return.
 */
#include "NVSourceListNode.h"

#include "depot/drawn/DrawnArt.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

NVSourceListNode::~NVSourceListNode() = default;

QImage NVSourceListNode::icon() const
{
    // A null image is stored as well, so a node without a picture is not looked up again.
    if (!m_icon) {
        const QString name = iconName();
        // A group's drawn picture at twice its 16 points, else the named image of the application's images.
        const QIcon drawn = drawnart::groupIcon(name);
        if (!drawn.isNull())
            m_icon = drawn.pixmap(QSize(16, 16), 2.0).toImage();
        else
            m_icon = name.isEmpty() ? QImage() : QImage(QStringLiteral(":/images/%1.svg").arg(name));
    }
    return *m_icon;
}

void NVSourceListNode::onMainThread(const std::weak_ptr<const void> &guard, std::function<void()> call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [guard, call = std::move(call)] {
            // The guard is tested when the queued call runs, not when it is posted, and the lock
            // keeps the guarded object alive until the call returns.
            if (const auto alive = guard.lock())
                call();
        },
        Qt::QueuedConnection);
}

void NVSourceListNode::onModelThread(QObject *model, std::function<void()> call)
{
    if (QThread::currentThread() == model->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(model, std::move(call), Qt::QueuedConnection);
}
