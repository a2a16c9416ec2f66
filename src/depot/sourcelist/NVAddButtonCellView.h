#pragma once

#include <QWidget>

#include <functional>

class NVAddGroupCell;

// The live cell of a source list's add-group row. Its add button shows only its plus sign; after the pointer
// has rested on the row for 0.35 s the button widens to show its title. Leaving collapses it at once. A
// scheduled widening is not cancelled by leaving: it looks whether the row is hovered when it runs.
class NVAddButtonCellView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kExpansionDelay = 350; // ms
    // Runs `task` after `delay` ms on the main thread, unless `context` is gone by then.
    using Scheduler = std::function<void(int delay, QObject *context, std::function<void()> task)>;

    explicit NVAddButtonCellView(QWidget *parent = nullptr);

    NVAddGroupCell *addButton() const { return m_addButton; }
    // The width given to the add button: its plus sign alone, or all of it.
    int addButtonWidth() const { return m_addButtonWidth; }
    bool isHovered() const { return m_hovered; }
    // Left edge of the add button in the cell.
    void setButtonIndent(int indent);

    // Compares the pointer's position with the cell and enters or leaves accordingly, so that a cell that
    // comes to lie under a resting pointer, or slides away from it, follows without a pointer move.
    void updateTrackingAreas();
    void mouseEntered();
    void mouseExited();
    void expandAddButton();

    // Tests replace the main loop's timer with a clock of their own.
    void setScheduler(Scheduler scheduler);

signals:
    void addClicked();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setAddButtonWidth(int width);

    NVAddGroupCell *m_addButton;
    int m_addButtonWidth;
    int m_indent = 0;
    bool m_hovered = false;
    Scheduler m_scheduler;
};
