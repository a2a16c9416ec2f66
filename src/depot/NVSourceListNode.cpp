/*
 * Supplies the base behaviour of source list nodes: loading an icon by name and passing calls to
 * the application's thread.
 */
#include "NVSourceListNode.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

NVSourceListNode::~NVSourceListNode() = default;

QImage NVSourceListNode::icon() const
{
    const QString name = iconName();
    if (name.isEmpty())
        return {};
    return QImage(QStringLiteral(":/images/%1.svg").arg(name));
}

void NVSourceListNode::onMainThread(const std::weak_ptr<const void> &guard, std::function<void()> call)
{
    QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread()) {
        // Runs at once without consulting the guard.
        call();
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [guard, call = std::move(call)] {
            // The lock lasts through the call, so the guarded object can't vanish midway.
            if (const auto alive = guard.lock())
                call();
        },
        Qt::QueuedConnection);
}
