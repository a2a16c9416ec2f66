#pragma once

#include "platform/observation/Observable.h"

#include <QWidget>

#include <memory>

class NVItem;
class NVSwitchButton;
class QLabel;

// The cell of one item-table row: the item's name and its hide switch. The switch is set up when the cell is
// made and bound to the item while the cell exists, and the name follows the item's "title"; the cell's owner
// gives the switch its action.
class NVItemCellView : public QWidget
{
    Q_OBJECT

public:
    explicit NVItemCellView(const std::shared_ptr<NVItem> &item, QWidget *parent = nullptr);
    ~NVItemCellView() override;

    std::shared_ptr<NVItem> objectValue() const { return m_item; }
    NVSwitchButton *processButton() const { return m_processButton; }
    QLabel *titleField() const { return m_titleField; }

private:
    const std::shared_ptr<NVItem> m_item;
    NVSwitchButton *m_processButton = nullptr;
    QLabel *m_titleField = nullptr;
    platform::ObservationToken m_titleToken;
};
