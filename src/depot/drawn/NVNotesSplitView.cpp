/*
 * Gives the splitter one-pixel handles that fill themselves with a single flat colour. QSplitter
 * calls createHandle itself when it needs a handle.
 */
#include "NVNotesSplitView.h"

#include "depot/controls/ControlPalette.h"

#include <QPainter>

namespace {

class DividerHandle final : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), NVNotesSplitView::dividerColor());
    }
};

} // namespace

NVNotesSplitView::NVNotesSplitView(QWidget *parent)
    : QSplitter(parent)
{
    setHandleWidth(1);
}

QColor NVNotesSplitView::dividerColor()
{
    return controlpalette::deviceWhite(1.0, 0.03);
}

QSplitterHandle *NVNotesSplitView::createHandle()
{
    // The splitter becomes the handle's parent and so deletes it.
    return new DividerHandle(orientation(), this);
}
