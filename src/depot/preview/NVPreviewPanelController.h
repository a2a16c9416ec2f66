#pragma once

#include "NVPreviewPanelProtocols.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class NVPreviewPanel;
class QWidget;

namespace Ui {
class QuickLookPanel;
}

// The preview panel: one item's icon, title, size, location and hidden state at a time, taken from the data
// source at each reload, with stepping through them (wrapping at both ends). It never reads an item's file:
// only what the item already knows. The panel is built from "QuickLookPanel" on first use; key presses it does
// not handle and its closing go to the delegate. Main thread.
class NVPreviewPanelController : public QObject
{
    Q_OBJECT

public:
    enum PanelType {
        RegularPanel = 1,
        NoSelectionPanel = 2,
    };

    explicit NVPreviewPanelController(QObject *parent = nullptr);
    ~NVPreviewPanelController() override;

    // Not owned.
    void setDataSource(NVPreviewPanelDataSource *dataSource) { m_dataSource = dataSource; }
    void setDelegate(NVPreviewPanelDelegate *delegate) { m_delegate = delegate; }

    // The panel, built on first use.
    NVPreviewPanel *window();
    bool isVisible() const;
    // Centres the panel on its screen's available area, then shows it.
    void showWindow();
    void betterCenter();
    void reloadData();
    void close();

    void switchToPreviousItem();
    void switchToNextItem();

    int panelType() const { return m_panelType; }
    void setPanelType(int type);
    bool multipleItemsAvailable() const { return m_multipleItemsAvailable; }
    std::shared_ptr<NVPreviewItem> currentItem() const { return m_currentItem; }
    QList<std::shared_ptr<NVPreviewItem>> previewItems() const { return m_previewItems; }
    // The texts on show: title, size, location, state.
    QStringList shownTexts() const;

private:
    void setCurrentView(QWidget *view);
    void setCurrentItem(const std::shared_ptr<NVPreviewItem> &item);
    void windowDidClose();

    std::unique_ptr<Ui::QuickLookPanel> m_ui;
    QPointer<NVPreviewPanel> m_panel;
    NVPreviewPanelDataSource *m_dataSource = nullptr;
    NVPreviewPanelDelegate *m_delegate = nullptr;
    QList<std::shared_ptr<NVPreviewItem>> m_previewItems;
    std::shared_ptr<NVPreviewItem> m_currentItem;
    int m_panelType = 0;
    bool m_multipleItemsAvailable = false;
};
