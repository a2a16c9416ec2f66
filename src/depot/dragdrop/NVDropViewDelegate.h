#pragma once

#include <QStringList>

// What the depot's drop views ask of their owner (the depot window controller) about files dragged from other
// applications. Main thread.
class NVDropViewDelegate
{
public:
    virtual ~NVDropViewDelegate() = default;

    // The dragged paths, as the drag carries them: 0 refuse the drag; 1 a mounted vault takes them (the delegate
    // may select that vault while the drag hovers); 2 no mounted vault takes them, the drop is accepted for the
    // whole window.
    virtual unsigned validateDraggingPaths(const QStringList &paths) = 0;
    // The drop happened: take the paths in.
    virtual void processDroppedFiles(const QStringList &paths) = 0;
};
