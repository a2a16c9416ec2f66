#pragma once

#include "platform/observation/Observable.h"

#include <QLabel>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class NVItem;
class NVRevealButton;
class NVSwitchButton;

// The text of an item row: the full text, painted elided as the painted rows paint it.
class NVItemRowTextField : public QLabel
{
    Q_OBJECT

public:
    NVItemRowTextField(Qt::TextElideMode mode, Qt::Alignment horizontal, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
    Qt::Alignment m_horizontal;
};

// The live cell of one item-table row, laid out and drawn as NVItemRowDelegate paints a row: the item's icon
// (dimmed while hidden), title, parent folder, date, tag dots, the reveal button (disabled while the item is
// hidden) and the hide switch. The switch is set up when the cell is made and bound to the item while the cell
// exists; the texts, icon, tag dots and reveal button follow the item's changes. The cell's background is
// clear: the table paints the row's selection beneath it. Its owner gives the switch and the reveal button their
// actions.
class NVItemCellView : public QWidget
{
    Q_OBJECT

public:
    explicit NVItemCellView(const std::shared_ptr<NVItem> &item, QWidget *parent = nullptr);
    ~NVItemCellView() override;

    std::shared_ptr<NVItem> objectValue() const { return m_item; }
    NVSwitchButton *processButton() const { return m_processButton; }
    QLabel *titleField() const { return m_titleField; }
    QLabel *subTitle() const { return m_subTitle; }
    QLabel *dateField() const { return m_dateField; }
    NVRevealButton *revealButton() const { return m_revealButton; }
    // Called with the cell's item when its reveal button is clicked.
    void setRevealAction(std::function<void(const std::shared_ptr<NVItem> &)> action);

    // Reads the item's texts, tags and hidden state again.
    void reloadFromItem();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void placeParts();

    const std::shared_ptr<NVItem> m_item;
    NVSwitchButton *m_processButton = nullptr;
    NVRevealButton *m_revealButton = nullptr;
    NVItemRowTextField *m_titleField = nullptr;
    NVItemRowTextField *m_subTitle = nullptr;
    NVItemRowTextField *m_dateField = nullptr;
    QPixmap m_tags;
    bool m_hidden = false;
    std::function<void(const std::shared_ptr<NVItem> &)> m_revealAction;
    std::vector<platform::ObservationToken> m_tokens;
};
