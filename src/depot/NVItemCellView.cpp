/*
 * Builds one row's widget, with a stretching name label on the left and a fixed-size switch on the
 * right. The switch is bound to the item and an observer is attached to its title. A title change
 * is posted to the widget's thread, which reads the title afresh there.
 */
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
    if (!item)
        return;
    m_processButton->bind(item);
    // Titles may be announced on any thread: the text follows on this one.
    m_titleToken
        = item->addObserver(QStringLiteral("title"), [this, weak = std::weak_ptr<NVItem>(item)](const auto &change) {
              if (change.isPrior)
                  return;
              QMetaObject::invokeMethod(this, [this, weak] {
                  if (const auto shown = weak.lock())
                      m_titleField->setText(shown->title());
              });
          });
}

NVItemCellView::~NVItemCellView()
{
    // The observer captures a raw `this`, so its token goes first, while the label and the switch
    // still exist.
    m_titleToken.reset();
    m_processButton->unbind();
}
