#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class NVDropFeedbackView;
class NVDropViewDelegate;
class QMimeData;
class QWidget;

// A drop target for files dragged from other applications (local file URLs), laid over a widget of the depot
// window: the window itself, which also receives the drags its children leave to it, or the source list
// (`isCategories`). It takes only file names; its delegate decides whether a vault takes them and gets the paths
// when they are dropped, and its feedback view shows the decision while the drag hovers.
//
// The one over the source list takes only drags that no mounted vault takes (and links alone); the others it
// leaves to the source list itself for the rest of the drag. Links alone light nothing, yet their drop is taken,
// so that the validator's alert says why they are not hidden. Nothing is taken while the application runs a modal
// window: a drag is refused, and a drop that comes anyway is refused with the highlight switched off. Main thread.
class NVDepotDropView : public QObject
{
    Q_OBJECT

public:
    // Attaches to `host`, which then accepts drops; the view lives as long as the host.
    NVDepotDropView(QWidget *host, bool isCategories);
    ~NVDepotDropView() override;

    bool isCategories() const { return m_isCategories; }
    NVDropViewDelegate *dropDelegate() const { return m_dropDelegate; }
    // Not owned: the delegate stays until the host goes.
    void setDropDelegate(NVDropViewDelegate *delegate) { m_dropDelegate = delegate; }
    NVDropFeedbackView *feedbackView() const;
    void setFeedbackView(NVDropFeedbackView *feedbackView);
    // Copy when the drag was taken on entry, else none.
    Qt::DropAction enteredOperation() const { return m_enteredOperation; }

    // Whether file names are taken at all (the depot window gives them up while the notes are shown).
    void registerForDraggedTypes() { m_registered = true; }
    void unregisterDraggedTypes() { m_registered = false; }
    bool isRegistered() const { return m_registered; }

    // The steps of a drag over the host, as its drag events take them.
    Qt::DropAction draggingEntered(const QMimeData *data);
    Qt::DropAction draggingUpdated(const QMimeData *data);
    bool performDragOperation(const QMimeData *data);
    void draggingExited();
    void draggingEnded();

    // The local file paths a drag carries, in order; empty when it carries none.
    static QStringList fileNamesOf(const QMimeData *data);

    // Whether the application runs a modal window. The application delegate installs its own answer; null puts
    // back the default, a modal window of this application being up.
    static void setApplicationIsRunningModal(std::function<bool()> test);
    static bool applicationIsRunningModal();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Forgets a drag that was left to the source list and takes drags again; whether there was one.
    bool endDragLeftToList();

    QPointer<QWidget> m_host;
    const bool m_isCategories;
    NVDropViewDelegate *m_dropDelegate = nullptr;
    QPointer<NVDropFeedbackView> m_feedbackView;
    Qt::DropAction m_enteredOperation = Qt::IgnoreAction;
    bool m_registered = true;
    // The host took the drag now over it (its moves and its drop come here).
    bool m_tracking = false;
    // The drag now over the source list was left to the list on entry.
    bool m_leftToList = false;
};
