/*
 * Combines child widgets with direct painting: the labels, the switch and the reveal button draw
 * themselves, while paintEvent draws the icon and the tag dots. reloadFromItem copies the item's
 * state into the labels, m_tags and m_hidden, then placeParts turns those widths into positions.
 * Observers set up by the constructor lead back to reloadFromItem on the cell's own thread.
 * Resizing and font changes only place the parts again, without reading the item.
 */
#include "NVItemCellView.h"

#include "NVItemRowDelegate.h"
#include "NVRevealButton.h"
#include "depot/switch/NVSwitchButton.h"
#include "vault/items/NVItem.h"

#include <QEvent>
#include <QPainter>

NVItemRowTextField::NVItemRowTextField(Qt::TextElideMode mode, Qt::Alignment horizontal, QWidget *parent)
    : QLabel(parent)
    , m_mode(mode)
    , m_horizontal(horizontal)
{
    setTextFormat(Qt::PlainText); // a file name is never rich text
    // Mouse events pass through the text to the cell beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Replaces QLabel's own painting, which does not elide. text() keeps the full string, and the
// colour comes from WindowText, where the cell puts it.
void NVItemRowTextField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor colour = palette().color(QPalette::WindowText);
    itemrow::drawText(painter, rect(), text(), font(), colour, m_mode, m_horizontal);
}

NVItemCellView::NVItemCellView(const std::shared_ptr<NVItem> &item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
{
    m_titleField = new NVItemRowTextField(Qt::ElideRight, Qt::AlignLeft, this);
    m_subTitle = new NVItemRowTextField(Qt::ElideMiddle, Qt::AlignLeft, this);
    m_dateField = new NVItemRowTextField(Qt::ElideRight, Qt::AlignRight, this);
    for (auto [field, colour] :
        { std::pair { m_titleField, itemrow::titleColor() }, std::pair { m_subTitle, itemrow::subtitleColor() },
            std::pair { m_dateField, itemrow::subtitleColor() } }) {
        QPalette colours = field->palette();
        colours.setColor(QPalette::WindowText, colour);
        field->setPalette(colours);
    }
    // The second line's fonts are set explicitly, so they no longer take their size from the cell;
    // changeEvent derives them again.
    m_subTitle->setFont(itemrow::subtitleFont(font()));
    m_dateField->setFont(itemrow::subtitleFont(font()));
    m_revealButton = new NVRevealButton(this);
    m_revealButton->setupAsRevealButton();
    m_revealButton->setFixedSize(itemrow::kRevealSize);
    // The action is looked up at the click, so it may be set or replaced after construction.
    connect(m_revealButton, &QAbstractButton::clicked, this, [this] {
        if (m_revealAction && m_item)
            m_revealAction(m_item);
    });
    m_processButton = new NVSwitchButton(this);
    m_processButton->setupLayer();
    m_processButton->setFixedSize(m_processButton->sizeHint());
    // A click on a row's controls leaves the keyboard with the table, whose selection stays emphasized.
    m_processButton->setFocusPolicy(Qt::NoFocus);
    // Needs the child widgets made above, since it fills and places them.
    reloadFromItem();
    if (!item)
        return;
    m_processButton->bind(item);
    // Changes may be announced on any thread: the cell follows on this one.
    const auto follow = [this, weak = std::weak_ptr<NVItem>(item)](const auto &change) {
        if (change.isPrior)
            return;
        // Runs at once when the change is announced on the cell's thread and is queued otherwise.
        // A queued call is dropped if the cell is destroyed first.
        QMetaObject::invokeMethod(this, [this, weak] {
            if (weak.lock())
                reloadFromItem();
        });
    };
    // These keys cover values that reloadFromItem reads, such as originPath for the folder text.
    for (const char *key : { "title", "isHidden", "originPath", "lastUsedDate", "tagColorIndexes" })
        m_tokens.push_back(item->addObserver(QString::fromLatin1(key), follow));
}

NVItemCellView::~NVItemCellView()
{
    // The observers capture this, so their tokens go while the cell is still whole. The switch is
    // a child, deleted later by QWidget's destructor, so it can still be unbound here.
    m_tokens.clear();
    m_processButton->unbind();
}

void NVItemCellView::setRevealAction(std::function<void(const std::shared_ptr<NVItem> &)> action)
{
    m_revealAction = std::move(action);
}

void NVItemCellView::reloadFromItem()
{
    if (!m_item) {
        m_revealButton->setEnabled(false);
        return;
    }
    m_titleField->setText(m_item->title());
    m_subTitle->setText(itemrow::parentFolderText(*m_item));
    m_dateField->setText(itemrow::dateText(*m_item));
    m_tags = itemrow::tagsPicture(*m_item);
    m_hidden = m_item->isHidden();
    // A hidden item's origin holds nothing to show.
    m_revealButton->setEnabled(!m_hidden);
    // New date text or tag dots change the widths the layout depends on, so the parts move even
    // though the cell keeps its size.
    placeParts();
    update();
}

void NVItemCellView::placeParts()
{
    const QFont small = itemrow::subtitleFont(font());
    // Widths are in logical pixels: a tag picture 37 pixels wide at ratio 2 measures 18.5 and
    // reserves 19.
    const itemrow::Layout parts = itemrow::layout(rect(), m_processButton->size(),
        m_tags.isNull() ? 0 : qCeil(m_tags.deviceIndependentSize().width()),
        QFontMetrics(small).horizontalAdvance(m_dateField->text()), font());
    m_titleField->setGeometry(parts.title);
    m_subTitle->setGeometry(parts.subtitle);
    m_dateField->setGeometry(parts.date);
    m_revealButton->setGeometry(parts.reveal);
    m_processButton->setGeometry(parts.processSwitch);
}

void NVItemCellView::resizeEvent(QResizeEvent *)
{
    placeParts();
}

void NVItemCellView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_subTitle->setFont(itemrow::subtitleFont(font()));
        m_dateField->setFont(itemrow::subtitleFont(font()));
        placeParts();
    }
}

void NVItemCellView::paintEvent(QPaintEvent *)
{
    if (!m_item)
        return;
    QPainter painter(this);
    // The label's placed width can stand for the date's text width here, because the icon and tag
    // rectangles do not depend on it.
    const itemrow::Layout parts = itemrow::layout(rect(), m_processButton->size(),
        m_tags.isNull() ? 0 : qCeil(m_tags.deviceIndependentSize().width()), m_dateField->width(), font());
    const QPixmap icon = itemrow::iconPicture(m_item, m_hidden, devicePixelRatioF());
    if (!icon.isNull())
        painter.drawPixmap(parts.icon.topLeft(), icon);
    if (!m_tags.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(QRectF(parts.tags.topLeft(), m_tags.deviceIndependentSize()), m_tags, QRectF(m_tags.rect()));
    }
}
