#pragma once

#include <QImage>
#include <QString>

#include <memory>

class NVItem;
class NVPreviewPanelController;
class QKeyEvent;

// What the preview panel shows of an item: metadata only, never the item's contents.
class NVPreviewItem
{
public:
    virtual ~NVPreviewItem() = default;
    virtual bool isHidden() const = 0;
    virtual QString title() const = 0;
    virtual QImage icon() const = 0;
    virtual quint64 size() const = 0;
    // "Size: %@" with the display size.
    virtual QString previewDescription() const = 0;
    // The origin path while visible, "Was in %@" with it while hidden.
    virtual QString previewLocation() const = 0;
};

// An NVItem as a preview item. The icon is the stored one or the type's (never drawn from the file).
class NVItemPreview : public NVPreviewItem
{
public:
    explicit NVItemPreview(std::shared_ptr<NVItem> item);
    const std::shared_ptr<NVItem> &item() const { return m_item; }
    bool isHidden() const override;
    QString title() const override;
    QImage icon() const override;
    quint64 size() const override;
    QString previewDescription() const override;
    QString previewLocation() const override;

private:
    std::shared_ptr<NVItem> m_item;
};

class NVPreviewPanelDataSource
{
public:
    virtual ~NVPreviewPanelDataSource() = default;
    virtual qsizetype numberOfPreviewItemsInPreviewPanel(NVPreviewPanelController *panel) = 0;
    virtual std::shared_ptr<NVPreviewItem> previewItemAtIndex(NVPreviewPanelController *panel, qsizetype index) = 0;
};

class NVPreviewPanelDelegate
{
public:
    virtual ~NVPreviewPanelDelegate() = default;
    // The panel is about to close (by any means); called once per close.
    virtual void previewPanelDidClose(NVPreviewPanelController *panel) = 0;
    // A key press the panel did not handle.
    virtual void previewPanelHandleEvent(NVPreviewPanelController *panel, QKeyEvent *event) = 0;
};
