#pragma once

#include <QList>
#include <QPointer>
#include <QTableView>

class NVDropFeedbackView;
class NVItemsTableView;
class QMimeData;
class QPainter;

// What an item table asks of its owner for drags of its rows and drops on it. Main thread.
class NVItemsTableDataSource
{
public:
    virtual ~NVItemsTableDataSource() = default;
    // The data of a drag of `rows` (ascending); null when they cannot be dragged.
    virtual QMimeData *tableViewWriteRowsWithIndexes(NVItemsTableView *table, const QList<int> &rows) = 0;
    // The operation a drop of `data` on the table would be; none refuses it.
    virtual Qt::DropAction tableViewValidateDrop(NVItemsTableView *table, const QMimeData *data) = 0;
    virtual bool tableViewAcceptDrop(NVItemsTableView *table, const QMimeData *data) = 0;
};

// The depot window's item table and notes list. Rows are dragged with the data their data source writes, and
// drags the data source validates are taken for the whole table, with the item-area frame of the drop highlight
// lit while they hover; the table draws no drop marker of its own. Other drags (files from other applications)
// pass to the window behind it. While its context menu is open, the row it was opened on is outlined. Nothing
// is taken while the application runs a modal window.
class NVItemsTableView : public QTableView
{
    Q_OBJECT

public:
    explicit NVItemsTableView(QWidget *parent = nullptr);

    NVDropFeedbackView *feedbackView() const;
    void setFeedbackView(NVDropFeedbackView *feedbackView);
    // Not owned.
    NVItemsTableDataSource *dragDataSource() const { return m_dataSource; }
    void setDragDataSource(NVItemsTableDataSource *dataSource) { m_dataSource = dataSource; }

    // The row a context menu is open on; -1 for none.
    int contextMenuRow() const { return m_contextMenuRow; }
    void setContextMenuRow(int row);
    void drawContextMenuHighlightForRow(QPainter &painter, int row) const;

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // The data source's answer, none while a modal window runs.
    Qt::DropAction validateDrop(const QMimeData *data);
    void setDraggingInsideItems(bool inside);

    QPointer<NVDropFeedbackView> m_feedbackView;
    NVItemsTableDataSource *m_dataSource = nullptr;
    int m_contextMenuRow = -1;
    // Draws the outline above the rows' cell widgets, which cover the viewport's own painting.
    QWidget *m_contextMenuOutline = nullptr;
};
