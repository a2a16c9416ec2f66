#pragma once

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>

class NVItem;
class NVSwitchButton;

// One item of the tray panel's list: its name and folder, and its hide/unhide switch bound to the item. Under
// the pointer the row lights up in blue (drawn), its texts turn white and the switch takes its hover look; a
// row that comes to lie under a resting pointer lights up at once. A click on the row, outside the switch,
// is the row's action; the switch's action is the owner's.
class NVMenuTableCellView : public QWidget
{
    Q_OBJECT

public:
    explicit NVMenuTableCellView(QWidget *parent = nullptr);
    ~NVMenuTableCellView() override;

    NVSwitchButton *processButton() const { return m_processButton; }
    QLabel *textField() const { return m_textField; }
    QLabel *detailField() const { return m_detailField; }

    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);

    // `text` with each line break as a space: a name may hold breaks, the row has room for one line (as the
    // depot's list shows it).
    static QString oneLine(QString text);

    // The row's item: its texts and the switch's bindings follow it; null unbinds.
    std::shared_ptr<NVItem> objectValue() const { return m_item; }
    void setObjectValue(const std::shared_ptr<NVItem> &item);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateTexts();

    NVSwitchButton *m_processButton = nullptr;
    QLabel *m_icon = nullptr;
    QLabel *m_textField = nullptr;
    QLabel *m_detailField = nullptr;
    std::shared_ptr<NVItem> m_item;
    bool m_hovered = false;
};

class NVMenuAppRowView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 36;

    explicit NVMenuAppRowView(QWidget *parent = nullptr);

    NVMenuTableCellView *cellView() const { return m_cell; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);
    // Follows a pointer that rests while the row moves or appears under it.
    void updateTrackingAreas();
    // A click on the row outside its switch.
    void setClickHandler(std::function<void()> handler) { m_click = std::move(handler); }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    NVMenuTableCellView *m_cell = nullptr;
    bool m_hovered = false;
    std::function<void()> m_click;
};

// The blue look under the pointer shared by the rows and the button under the list.
namespace NVMenuHoverLook {
void draw(QPainter &painter, const QRectF &bounds);
}
