/*
 * Turns a drag of local files over any widget of a window into one dropped() signal. The object
 * filters the events of the window and its descendants; an accepted DragEnter sets m_targeted,
 * which later moves and the drop depend on, and a leave or drop clears it. Returning true keeps an
 * event from the widget, returning false leaves it to the widget's own handling.
 */
#include "shell/FileDropTarget.h"

#include "depot/dragdrop/NVDepotDropView.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QChildEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

FileDropTarget::FileDropTarget(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->setAcceptDrops(true);
    watch(window);
    for (QWidget *child : window->findChildren<QWidget *>())
        watch(child);
}

// All or nothing: two files and one web address give an empty list, not two paths.
QStringList FileDropTarget::localPaths(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        const QString path = platform::localFilePath(url);
        if (path.isEmpty())
            return {};
        paths << path;
    }
    return paths;
}

// Removing first keeps a single filter on a widget that is met twice, as when it is moved within
// the window.
void FileDropTarget::watch(QWidget *widget)
{
    widget->removeEventFilter(this);
    widget->installEventFilter(this);
}

void FileDropTarget::setTargeted(bool targeted)
{
    if (m_targeted == targeted)
        return;
    m_targeted = targeted;
    emit targetedChanged(targeted);
}

bool FileDropTarget::eventFilter(QObject *, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
        // A subtree added in one piece announces just its top widget here, so its inner widgets
        // are watched by hand.
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child())) {
            watch(child);
            for (QWidget *inner : child->findChildren<QWidget *>())
                watch(inner);
        }
        return false;
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        if (localPaths(enter->mimeData()).isEmpty() || NVDepotDropView::applicationIsRunningModal())
            return false; // the widget's own handling: a text field takes text
        enter->setDropAction(Qt::CopyAction);
        enter->accept();
        setTargeted(true);
        return true;
    }
    case QEvent::DragMove: {
        if (!m_targeted)
            return false;
        auto *move = static_cast<QDragMoveEvent *>(event);
        // A modal window that came up during the drag ends it here.
        if (NVDepotDropView::applicationIsRunningModal()) {
            setTargeted(false);
            move->ignore();
            return true;
        }
        move->setDropAction(Qt::CopyAction);
        move->accept();
        return true;
    }
    case QEvent::DragLeave:
        setTargeted(false);
        return false;
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QStringList paths = localPaths(drop->mimeData());
        // Must be read before setTargeted(false) below resets the flag.
        const bool taken = m_targeted && !paths.isEmpty() && !NVDepotDropView::applicationIsRunningModal();
        setTargeted(false);
        if (!taken)
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // Sent after the state is cleared, so receivers already see isTargeted() as false.
        emit dropped(paths);
        return true;
    }
    default:
        break;
    }
    return false;
}
