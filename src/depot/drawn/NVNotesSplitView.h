#pragma once

#include <QColor>
#include <QSplitter>

// The split view of the notes side: the notes list beside the editor, parted by a faint light line.
class NVNotesSplitView : public QSplitter
{
    Q_OBJECT

public:
    explicit NVNotesSplitView(QWidget *parent = nullptr);

    // White at alpha 0.03.
    static QColor dividerColor();

protected:
    QSplitterHandle *createHandle() override;
};
