/*
 * Takes a snapshot of the data source's items at reloadData() and shows one of them at a time in a
 * panel built on demand. A reload chooses between the regular and the empty view and starts at the
 * first item; the previous and next buttons then step through the snapshot without asking the data
 * source again. Item texts and icon reach the widgets through setCurrentItem(), and
 * setCurrentView() swaps the two views inside the content view. Key presses and closing travel
 * from the panel's signals to the delegate.
 */
#include "NVPreviewPanelController.h"

#include "NVPreviewPanel.h"
#include "foundation/WindowAdditions.h"
#include "foundation/logging/DDLog.h"
#include "platform/system/StringTable.h"
#include "vault/items/NVItem.h"

#include "ui_QuickLookPanel.h"

#include <QScreen>

// The item must not be null, as no getter checks it. Each getter asks the item at the time of the
// call, so a changed item shows its new values once it is made current again.
NVItemPreview::NVItemPreview(std::shared_ptr<NVItem> item)
    : m_item(std::move(item))
{ }

bool NVItemPreview::isHidden() const
{
    return m_item->isHidden();
}

QString NVItemPreview::title() const
{
    return m_item->title();
}

QImage NVItemPreview::icon() const
{
    return m_item->icon();
}

quint64 NVItemPreview::size() const
{
    return m_item->size();
}

QString NVItemPreview::previewDescription() const
{
    return m_item->previewDescription();
}

QString NVItemPreview::previewLocation() const
{
    return m_item->previewLocation();
}

NVPreviewPanelController::NVPreviewPanelController(QObject *parent)
    : QObject(parent)
{ }

NVPreviewPanelController::~NVPreviewPanelController()
{
    if (m_panel) {
        // Cuts the connections first, so no signal of the panel reaches this controller or its
        // delegate during destruction. The pointer clears itself if the panel was deleted
        // elsewhere, which rules out a second delete.
        m_panel->disconnect(this);
        delete m_panel;
    }
}

NVPreviewPanel *NVPreviewPanelController::window()
{
    if (!m_panel) {
        m_panel = new NVPreviewPanel();
        m_ui = std::make_unique<Ui::QuickLookPanel>();
        m_ui->setupUi(m_panel);
        m_panel->setWindowTitle(platform::localizedString(QStringLiteral("Preview")));
        QPalette light = m_panel->palette();
        light.setColor(QPalette::WindowText, QColor(235, 235, 240));
        light.setColor(QPalette::ButtonText, QColor(235, 235, 240));
        m_ui->contentView->setPalette(light);
        m_ui->regularView->setPalette(light);
        m_ui->noSelectionView->setPalette(light);
        m_ui->regularView->hide();
        m_ui->noSelectionView->hide();
        m_ui->noSelectionLabel->setText(platform::localizedString(QStringLiteral("No Selection")));
        connect(m_ui->previousButton, &QToolButton::clicked, this, &NVPreviewPanelController::switchToPreviousItem);
        connect(m_ui->nextButton, &QToolButton::clicked, this, &NVPreviewPanelController::switchToNextItem);
        connect(m_ui->closeButton, &QToolButton::clicked, this, &NVPreviewPanelController::close);
        connect(m_panel, &NVPreviewPanel::willClose, this, &NVPreviewPanelController::windowDidClose);
        WindowAdditions::closeWithEscapeAndCloseKey(m_panel);
        // The event is passed on in a direct call and is valid only until that returns, so the
        // delegate must not keep the pointer.
        connect(m_panel, &NVPreviewPanel::keyPressed, this, [this](QKeyEvent *event) {
            if (m_delegate)
                m_delegate->previewPanelHandleEvent(this, event);
        });
        // Has to follow setupUi(), since swapping views needs the built widgets. Until the first
        // reload the panel shows "No Selection".
        setPanelType(NoSelectionPanel);
    }
    return m_panel;
}

bool NVPreviewPanelController::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

void NVPreviewPanelController::showWindow()
{
    window();
    // Placed before it is shown, so the panel does not appear in one spot and then jump. A panel
    // already visible is centred again.
    betterCenter();
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void NVPreviewPanelController::betterCenter()
{
    // The middle of the available area of its screen (of the screen it opens on while hidden), with the frame the
    // window manager adds around it inside that area.
    NVPreviewPanel *panel = window();
    WindowAdditions::centreOnScreen(panel, panel->isVisible() ? panel->screen() : nullptr);
}

void NVPreviewPanelController::close()
{
    // Closing a hidden widget would still send it a close event, and the delegate would be told of
    // a close that did not happen.
    if (m_panel && m_panel->isVisible())
        m_panel->close();
}

void NVPreviewPanelController::windowDidClose()
{
    if (m_delegate)
        m_delegate->previewPanelDidClose(this);
}

void NVPreviewPanelController::reloadData()
{
    window();
    QList<std::shared_ptr<NVPreviewItem>> items;
    const qsizetype count = m_dataSource ? m_dataSource->numberOfPreviewItemsInPreviewPanel(this) : 0;
    for (qsizetype i = 0; i < count; ++i) {
        // Null items are dropped and the rest are kept: a count of 3 with one null item logs the
        // mismatch and leaves 2 items to step through.
        if (auto item = m_dataSource->previewItemAtIndex(this, i))
            items << item;
    }
    if (items.size() != count)
        DDLogError("Items count provided by delegate doesn't match real items count.");
    m_previewItems = items;
    if (items.isEmpty()) {
        setPanelType(NoSelectionPanel);
        return;
    }
    setPanelType(RegularPanel);
    m_multipleItemsAvailable = items.size() > 1;
    m_ui->previousButton->setEnabled(m_multipleItemsAvailable);
    m_ui->nextButton->setEnabled(m_multipleItemsAvailable);
    setCurrentItem(items.first());
}

void NVPreviewPanelController::switchToPreviousItem()
{
    if (m_previewItems.isEmpty())
        return;
    // Finds the item by pointer, not by content. With three items, index 0 goes to 2 and index 2
    // to 1; a current item no longer in the list (-1) also goes to the last.
    const qsizetype at = m_previewItems.indexOf(m_currentItem);
    setCurrentItem(m_previewItems.at(at <= 0 ? m_previewItems.size() - 1 : at - 1));
}

void NVPreviewPanelController::switchToNextItem()
{
    if (m_previewItems.isEmpty())
        return;
    const qsizetype at = m_previewItems.indexOf(m_currentItem);
    // With three items, index 0 goes to 1 and index 2 wraps to 0; an item not found starts at 0.
    setCurrentItem(m_previewItems.at(at < 0 || at + 1 >= m_previewItems.size() ? 0 : at + 1));
}

void NVPreviewPanelController::setCurrentItem(const std::shared_ptr<NVPreviewItem> &item)
{
    m_currentItem = item;
    if (!m_ui || !item)
        return;
    const QImage icon = item->icon();
    // A null icon clears the label, so the former item's picture does not stay. Others are fitted
    // into 128 by 128, small ones enlarged: 256 by 128 becomes 128 by 64.
    m_ui->iconLabel->setPixmap(icon.isNull()
            ? QPixmap()
            : QPixmap::fromImage(icon.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_ui->titleLabel->setText(item->title());
    m_ui->sizeLabel->setText(item->previewDescription());
    m_ui->locationLabel->setText(item->previewLocation());
    m_ui->stateLabel->setText(
        platform::localizedString(item->isHidden() ? QStringLiteral("Hidden") : QStringLiteral("Visible")));
}

QStringList NVPreviewPanelController::shownTexts() const
{
    if (!m_ui)
        return {};
    return { m_ui->titleLabel->text(), m_ui->sizeLabel->text(), m_ui->locationLabel->text(), m_ui->stateLabel->text() };
}

void NVPreviewPanelController::setPanelType(int type)
{
    // Recorded even before the panel exists, but window() sets NoSelectionPanel when it builds. A
    // value other than the two types leaves the view as it is.
    m_panelType = type;
    if (!m_ui)
        return;
    if (type == RegularPanel)
        setCurrentView(m_ui->regularView);
    else if (type == NoSelectionPanel)
        setCurrentView(m_ui->noSelectionView);
}

void NVPreviewPanelController::setCurrentView(QWidget *view)
{
    if (!view)
        return;
    QLayout *layout = m_ui->contentView->layout();
    for (QWidget *other : { m_ui->regularView, m_ui->noSelectionView }) {
        if (other != view) {
            layout->removeWidget(other);
            other->hide();
            // The unused view is parked under the panel, so it stays owned and is deleted with it.
            other->setParent(m_panel);
            other->hide();
        }
    }
    // Qt hides a widget that gets a new parent, so show() has to come last.
    view->setParent(m_ui->contentView);
    layout->addWidget(view);
    view->show();
}
