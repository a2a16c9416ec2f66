/*
 * Builds one row of the panel: an outer widget that tracks the pointer, paints the highlight and
 * reports clicks, around a cell that shows the item and holds its switch. Hover state starts in
 * the row, from enter and leave events or from updateTrackingAreas(), and is passed down to the
 * cell, which recolours its texts and the switch. The item goes straight to the cell through
 * setObjectValue(), which rebinds the switch, picks the icon and fills the texts.
 */
#include "shell/menuapp/NVMenuAppRowView.h"

#include "depot/controls/ControlPalette.h"
#include "depot/switch/NVSwitchButton.h"
#include "vault/items/NVItem.h"

#include <QCursor>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace controlpalette;

QString NVMenuTableCellView::oneLine(QString text)
{
    // The pair goes first, so that a Windows line break becomes one space instead of two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    for (const QChar lineBreak : { u'\n', u'\r', u'\u2028', u'\u2029' })
        text.replace(lineBreak, QLatin1Char(' '));
    return text;
}

void NVMenuHoverLook::draw(QPainter &painter, const QRectF &bounds)
{
    // One pixel wider on each side: when the bounds are the widget's whole rectangle, the
    // outline's left and right edges fall outside and are clipped, leaving lines at the top and
    // bottom only.
    const QRectF lit = bounds.adjusted(-1, 0, 1, 0);
    QLinearGradient gradient(lit.topLeft(), lit.bottomLeft());
    gradient.setColorAt(0, deviceRGB(0.38, 0.54, 0.96));
    gradient.setColorAt(1, deviceRGB(0.16, 0.40, 0.95));
    painter.fillRect(lit, gradient);
    painter.setPen(QPen(deviceRGB(0.09, 0.35, 0.91), 1));
    painter.drawRect(lit.adjusted(0.5, 0.5, -0.5, -0.5));
}

NVMenuTableCellView::NVMenuTableCellView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ItemCellView"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 2, 6, 2);
    layout->setSpacing(8);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(20, 20);
    layout->addWidget(m_icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    m_textField = new QLabel(this);
    m_textField->setObjectName(QStringLiteral("textField"));
    m_textField->setFont(systemFont(13));
    m_detailField = new QLabel(this);
    m_detailField->setObjectName(QStringLiteral("detailField"));
    m_detailField->setFont(systemFont(10));
    texts->addWidget(m_textField);
    texts->addWidget(m_detailField);
    layout->addLayout(texts, 1);
    m_processButton = new NVSwitchButton(this);
    m_processButton->setObjectName(QStringLiteral("processButton"));
    m_processButton->setIsInMenu(true);
    m_processButton->setFixedSize(m_processButton->sizeHint());
    m_processButton->setupLayer();
    layout->addWidget(m_processButton);
    // The labels let the mouse through to the cell, which handles no clicks itself, so a click on
    // a text or the icon travels up to the row's mouseReleaseEvent().
    for (QLabel *label : { m_textField, m_detailField })
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    setHovered(false);
}

NVMenuTableCellView::~NVMenuTableCellView()
{
    // The button is a child widget, destroyed after this class's own members; unbinding here ends
    // its bindings while m_item is still held.
    m_processButton->unbind();
}

void NVMenuTableCellView::setHovered(bool hovered)
{
    m_hovered = hovered;
    QPalette palette = m_textField->palette();
    palette.setColor(QPalette::WindowText, hovered ? deviceWhite(1.0) : deviceWhite(0.0));
    m_textField->setPalette(palette);
    palette.setColor(QPalette::WindowText, hovered ? deviceWhite(1.0, 0.85) : deviceWhite(0.45));
    m_detailField->setPalette(palette);
    m_processButton->setHovered(hovered);
}

void NVMenuTableCellView::setObjectValue(const std::shared_ptr<NVItem> &item)
{
    // The same item again skips the rebinding, the icon's file lookup and the texts.
    if (item == m_item)
        return;
    m_item = item;
    m_processButton->performBlockDisablingActions([&] {
        // The old bindings end before the new ones begin, so the switch is not left tied to two
        // items; with null it stays unbound.
        m_processButton->unbind();
        if (item)
            m_processButton->bind(item);
    });
    if (item) {
        static QFileIconProvider provider;
        const QFileInfo info(item->originPath());
        // isDir() asks the disk and is false for a path that does not exist there at the moment,
        // so the item's own isFolder() can also choose the folder picture.
        const QIcon icon
            = provider.icon(info.isDir() || item->isFolder() ? QFileIconProvider::Folder : QFileIconProvider::File);
        m_icon->setPixmap(icon.pixmap(QSize(20, 20), devicePixelRatioF()));
    } else {
        m_icon->clear();
    }
    updateTexts();
}

void NVMenuTableCellView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The texts are shortened to the field's width, so each new size needs them cut again from the
    // full path.
    updateTexts();
}

void NVMenuTableCellView::updateTexts()
{
    if (!m_item) {
        m_textField->clear();
        m_detailField->clear();
        return;
    }
    const QString path = m_item->originPath();
    const QFileInfo info(path);
    // Both fields share one column, so one width serves both; the floor of 40 keeps some text
    // while the field is still very narrow.
    const int width = std::max(40, m_textField->width());
    m_textField->setText(m_textField->fontMetrics().elidedText(oneLine(info.fileName()), Qt::ElideMiddle, width));
    const QString folder = QDir::toNativeSeparators(info.path()).replace(QDir::homePath(), QStringLiteral("~"));
    m_detailField->setText(m_detailField->fontMetrics().elidedText(oneLine(folder), Qt::ElideMiddle, width));
    m_textField->setToolTip(path);
}

NVMenuAppRowView::NVMenuAppRowView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CategoryRowView"));
    setFixedHeight(kHeight);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_cell = new NVMenuTableCellView(this);
    layout->addWidget(m_cell);
    setAttribute(Qt::WA_Hover);
}

void NVMenuAppRowView::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    m_cell->setHovered(hovered);
    update();
}

void NVMenuAppRowView::updateTrackingAreas()
{
    // A hidden row keeps its state; showEvent() comes back here once it is visible.
    if (!isVisible())
        return;
    // Asks for the pointer's place instead of waiting for an event, and can also turn the
    // highlight off when the row has moved away from the pointer or its window is not active.
    setHovered(rect().contains(mapFromGlobal(QCursor::pos())) && window()->isActiveWindow());
}

void NVMenuAppRowView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void NVMenuAppRowView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void NVMenuAppRowView::paintEvent(QPaintEvent *)
{
    // Rows are never selected: the only look is the hover.
    if (!m_hovered)
        return;
    QPainter painter(this);
    // A parent is painted before its children, so the cell's texts and switch appear over the
    // blue.
    NVMenuHoverLook::draw(painter, QRectF(rect()));
}

void NVMenuAppRowView::mouseReleaseEvent(QMouseEvent *event)
{
    // The release reaches the widget that took the press even when the pointer has left it, so
    // dragging off the row before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_click)
        m_click();
}

void NVMenuAppRowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateTrackingAreas();
}

void NVMenuAppRowView::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    updateTrackingAreas();
}
