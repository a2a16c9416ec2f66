/*
 * Turns the drag events of a host widget into the steps of a drag, through an event filter. An
 * enter asks the delegate for a code and fixes the operation, moves repeat that answer, and a drop
 * hands the paths to the delegate. m_registered says whether new drags are looked at, and
 * m_tracking whether the moves, the leave and the drop belong to this object. Events for which the
 * filter returns false go on to the host's own handling.
 */
#include "NVDepotDropView.h"

#include "NVDropFeedbackView.h"
#include "NVDropViewDelegate.h"
#include "platform/core/FileSystemRepresentation.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace {

// One test serves all the views, because a modal window concerns the whole application.
std::function<bool()> &modalTest()
{
    static std::function<bool()> test;
    return test;
}

} // namespace

NVDepotDropView::NVDepotDropView(QWidget *host, bool isCategories)
    : QObject(host)
    , m_host(host)
    , m_isCategories(isCategories)
{
    host->setAcceptDrops(true);
    // The filter sees the host's events before the host does, so it can keep a drag from it.
    host->installEventFilter(this);
}

NVDepotDropView::~NVDepotDropView() = default;

NVDropFeedbackView *NVDepotDropView::feedbackView() const
{
    return m_feedbackView;
}

void NVDepotDropView::setFeedbackView(NVDropFeedbackView *feedbackView)
{
    m_feedbackView = feedbackView;
}

void NVDepotDropView::setApplicationIsRunningModal(std::function<bool()> test)
{
    modalTest() = std::move(test);
}

bool NVDepotDropView::applicationIsRunningModal()
{
    // An empty function counts as none installed and falls through to Qt's own answer.
    if (const auto &test = modalTest())
        return test();
    return QApplication::activeModalWidget() != nullptr;
}

QStringList NVDepotDropView::fileNamesOf(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    // Byte for byte: a name that is not UTF-8 stays the name of its file.
    for (const QUrl &url : data->urls()) {
        // A URL that gives an empty path is skipped, so the list can be shorter than the drag's
        // URLs.
        if (const QString path = platform::localFilePath(url); !path.isEmpty())
            paths << path;
    }
    return paths;
}

Qt::DropAction NVDepotDropView::draggingEntered(const QMimeData *data)
{
    const QStringList paths = fileNamesOf(data);
    // Cleared first, so that both early returns below leave a refusal for draggingUpdated() and
    // performDragOperation() to find.
    m_enteredOperation = Qt::IgnoreAction;
    const unsigned code = m_dropDelegate ? m_dropDelegate->validateDraggingPaths(paths) : 0;
    if (applicationIsRunningModal()) {
        if (m_feedbackView)
            m_feedbackView->removeDraggingHighlights();
        return Qt::IgnoreAction;
    }
    if (m_isCategories && code == 1) {
        // The source list takes the drag itself, row by row, until it ends.
        unregisterDraggedTypes();
        return Qt::IgnoreAction;
    }
    if (m_feedbackView) {
        if (code == 1)
            m_feedbackView->setDraggingInsideItems(true);
        else if (code == 2)
            m_feedbackView->setDraggingInsideApp(true);
    }
    // Links alone (0) light nothing, but are taken all the same: their drop tells the user why they are refused,
    // where a refused drag would say nothing.
    m_enteredOperation = Qt::CopyAction;
    return m_enteredOperation;
}

Qt::DropAction NVDepotDropView::draggingUpdated(const QMimeData *)
{
    // A modal window that came up during the drag ends it here.
    if (m_enteredOperation != Qt::IgnoreAction && applicationIsRunningModal()) {
        // The refusal lasts: closing the modal window does not revive this drag, since only
        // draggingEntered() sets the operation to copy again.
        m_enteredOperation = Qt::IgnoreAction;
        if (m_feedbackView)
            m_feedbackView->removeDraggingHighlights();
    }
    return m_enteredOperation;
}

bool NVDepotDropView::performDragOperation(const QMimeData *data)
{
    // The modal test is repeated because a modal window may have come up since the last move.
    if (m_enteredOperation == Qt::IgnoreAction || applicationIsRunningModal())
        return false;
    if (m_dropDelegate)
        m_dropDelegate->processDroppedFiles(fileNamesOf(data));
    return true;
}

void NVDepotDropView::draggingExited()
{
    if (m_feedbackView) {
        m_feedbackView->setDraggingInsideItems(false);
        m_feedbackView->setDraggingInsideApp(false);
    }
}

void NVDepotDropView::draggingEnded()
{
    draggingExited();
    registerForDraggedTypes();
}

bool NVDepotDropView::endDragLeftToList()
{
    // The flag tells a registration switched off for one drag from one switched off through
    // unregisterDraggedTypes() by the owner; only the first is undone here.
    if (!m_leftToList)
        return false;
    m_leftToList = false;
    registerForDraggedTypes();
    return true;
}

bool NVDepotDropView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_host)
        return false;
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto *enter = static_cast<QDragEnterEvent *>(event);
        m_tracking = false;
        (void)endDragLeftToList(); // a new drag over the host: the one left to the list has ended
        if (!m_registered || fileNamesOf(enter->mimeData()).isEmpty())
            return false;
        const Qt::DropAction operation = draggingEntered(enter->mimeData());
        // Registration was on at the check above, and draggingEntered() switches it off to leave
        // the drag to the list. Its return value alone would not do, as a modal window gives the
        // same IgnoreAction.
        if (m_isCategories && !m_registered) {
            m_leftToList = true;
            return false;
        }
        if (operation == Qt::IgnoreAction) {
            enter->ignore();
            return true;
        }
        m_tracking = true;
        enter->setDropAction(operation);
        enter->accept();
        return true;
    }
    case QEvent::DragMove: {
        if (!m_tracking)
            return false;
        auto *move = static_cast<QDragMoveEvent *>(event);
        const Qt::DropAction operation = draggingUpdated(move->mimeData());
        if (operation == Qt::IgnoreAction) {
            move->ignore();
        } else {
            move->setDropAction(operation);
            move->accept();
        }
        return true;
    }
    case QEvent::DragLeave:
        // A drag left to the list ends here: registration comes back, and the event still reaches
        // the host.
        if (endDragLeftToList())
            return false;
        if (!m_tracking)
            return false;
        m_tracking = false;
        draggingExited();
        return true;
    case QEvent::Drop: {
        if (endDragLeftToList())
            return false;
        if (!m_tracking)
            return false;
        m_tracking = false;
        auto *drop = static_cast<QDropEvent *>(event);
        // The highlight goes before the paths are taken in: their alerts must not show over a lit frame.
        draggingEnded();
        // draggingEnded() leaves m_enteredOperation alone, so the answer given on entry still
        // decides the drop.
        if (performDragOperation(drop->mimeData())) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
        } else {
            drop->ignore();
        }
        return true;
    }
    default:
        return false;
    }
}
