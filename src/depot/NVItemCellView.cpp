#include "NVItemCellView.h"

#include "NVSwitchButton.h"
#include "vault/NVItem.h"

#include <QHBoxLayout>
#include <QLabel>

NVItemCellView::NVItemCellView(const std::shared_ptr<NVItem> &item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
{
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    m_titleField = new QLabel(this);
    m_titleField->setTextFormat(Qt::PlainText); // a file name is never rich text
    m_titleField->setText(item ? item->title() : QString());
    layout->addWidget(m_titleField, 1);
    m_processButton = new NVSwitchButton(this);
    m_processButton->setupLayer();
    m_processButton->setFixedSize(m_processButton->sizeHint());
    layout->addWidget(m_processButton, 0, Qt::AlignVCenter);
    if (item)
        m_processButton->bind(item);
}

NVItemCellView::~NVItemCellView()
{
    m_processButton->unbind();
}
