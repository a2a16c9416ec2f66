// The depot window controller's frame: the window's title bar with the lock button, the sort button and the
// search field, the counters at the end of the source list's item rows, and the lists' scrollers and edge fades.
#include "NVMainWindowController.h"
#include "NVMainWindowControllerShared.h"

#include "NVMainWindow.h"
#include "depot/controls/NVTitleLockButton.h"
#include "depot/drawn/DrawnArt.h"
#include "depot/drawn/NVHiddenCounterControl.h"
#include "depot/drawn/NVScrollFadeView.h"
#include "depot/sorting/KTSortingPopUpButton.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVSourceListNode.h"
#include "foundation/ChangeNotices.h"

#include "ui_MainWindow.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

using namespace nvdepotwindow;

namespace {

// The lock button's padlock, drawn at whatever size and scale it is asked for.
class PadlockIconEngine final : public drawnart::PaintedIconEngine
{
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const qreal unit = std::min(rect.width(), rect.height()) / 14.0;
        painter->translate(rect.x() + (rect.width() - 14 * unit) / 2, rect.y() + (rect.height() - 14 * unit) / 2);
        painter->scale(unit, unit);
        const QColor colour = QColor::fromRgbF(0.78f, 0.78f, 0.8f);
        painter->setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        QPainterPath shackle;
        shackle.moveTo(4.3, 6.5);
        shackle.lineTo(4.3, 4.6);
        shackle.arcTo(QRectF(4.3, 1.3, 5.4, 6.6), 180, -180);
        shackle.lineTo(9.7, 6.5);
        painter->drawPath(shackle);
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawRoundedRect(QRectF(2.5, 6.2, 9, 7), 1.5, 1.5);
        painter->restore();
    }

    QIconEngine *clone() const override { return new PadlockIconEngine; }
};

// The counter at the end of an item row of the source list, bound to the row's node. Clicks pass through to
// the row.
class CounterCell final : public QWidget
{
public:
    CounterCell(const std::shared_ptr<NVSourceListNode> &node, QWidget *parent)
        : QWidget(parent)
        , m_node(node)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("counterCell"));
        m_counter = new NVHiddenCounterControl(this);
        m_counter->setObjectName(QStringLiteral("hiddenCounter"));
        // The visible count is one number; the total counts the row's list, once per turn of the event loop however
        // many items arrive or go in it.
        node->addObserver(
            SELECTOR_KEY(NVSourceListNode, unhiddenItemsCount), this, [this](const platform::KeyValueChange &change) {
                if (const auto row = m_node.lock(); row && !change.isPrior)
                    m_counter->setVisibleCount(row->unhiddenItemsCount());
            });
        node->addObserver(SELECTOR_KEY(NVSourceListNode, items), this, [this](const platform::KeyValueChange &change) {
            if (change.isPrior || m_totalScheduled)
                return;
            m_totalScheduled = true;
            QMetaObject::invokeMethod(
                this, [this] { refresh(); }, Qt::QueuedConnection);
        });
        refresh();
    }

    NVHiddenCounterControl *counter() const { return m_counter; }
    bool shows(const NVSourceListNode *node) const { return m_node.lock().get() == node; }

    // Right-aligned in `row`, 8 from its end, vertically centred.
    void placeIn(const QRect &row)
    {
        m_row = row;
        const QSize size = m_counter->sizeHint();
        setGeometry(row.right() + 1 - 8 - size.width(), row.top() + (row.height() - size.height()) / 2, size.width(),
            size.height());
        m_counter->setGeometry(rect());
    }

    void refresh()
    {
        m_totalScheduled = false;
        if (const auto node = m_node.lock()) {
            m_counter->setTotalCount(quint64(node->items().size()));
            m_counter->setVisibleCount(node->unhiddenItemsCount());
        }
        if (auto *view = qobject_cast<QWidget *>(parent()))
            view->update();
    }

protected:
    // The counter's size changes with its mode and its counts ("2/24" is wider than the dot).
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::LayoutRequest && m_row.isValid())
            placeIn(m_row);
        return QWidget::event(event);
    }

private:
    std::weak_ptr<NVSourceListNode> m_node;
    NVHiddenCounterControl *m_counter;
    QRect m_row;
    bool m_totalScheduled = false;
};

} // namespace

// The counters of the source list's item rows: child widgets of the list's viewport (not index widgets, which
// the list would take for editors and so refuse renaming), placed at their rows after every change of rows,
// scrolling or size, once the list has laid its rows out.
class NVMainWindowController::GroupCounters final : public QObject
{
public:
    GroupCounters(QTreeView *outline, NVSourceListModel *model, QObject *parent)
        : QObject(parent)
        , m_outline(outline)
        , m_model(model)
    {
        connect(model, &QAbstractItemModel::modelReset, this, &GroupCounters::schedule);
        connect(model, &QAbstractItemModel::layoutChanged, this, &GroupCounters::schedule);
        connect(model, &QAbstractItemModel::rowsInserted, this, &GroupCounters::schedule);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &GroupCounters::schedule);
        connect(model, &QAbstractItemModel::rowsMoved, this, &GroupCounters::schedule);
        connect(model, &QAbstractItemModel::dataChanged, this, &GroupCounters::schedule);
        connect(outline, &QTreeView::expanded, this, &GroupCounters::schedule);
        connect(outline, &QTreeView::collapsed, this, &GroupCounters::schedule);
        connect(outline->verticalScrollBar(), &QScrollBar::valueChanged, this, &GroupCounters::place);
        outline->viewport()->installEventFilter(this);
        schedule();
    }

    NVHiddenCounterControl *counterAt(const QModelIndex &index) const
    {
        const auto node = m_model->nodeForIndex(index);
        for (const QPointer<CounterCell> &cell : m_cells) {
            if (cell && node && cell->shows(node.get()) && cell->isVisible())
                return cell->counter();
        }
        return nullptr;
    }

    // Makes the counters of the rows that need one and places them.
    void update()
    {
        m_scheduled = false;
        if (!m_outline)
            return;
        QList<QPointer<CounterCell>> kept;
        m_rows.clear();
        for (int group = 0; group < m_model->rowCount(); ++group) {
            const QModelIndex groupIndex = m_model->index(group, 0);
            // Notes rows count no items, and the add row is no set of items.
            if (groupIndex.data(NVSourceListModel::IsNotesVaultRole).toBool())
                continue;
            for (int member = 0; member < m_model->rowCount(groupIndex); ++member) {
                const QModelIndex index = m_model->index(member, 0, groupIndex);
                const auto node = m_model->nodeForIndex(index);
                if (!node || isNewGroupRow(index))
                    continue;
                CounterCell *cell = nullptr;
                for (const QPointer<CounterCell> &old : std::as_const(m_cells)) {
                    if (old && old->shows(node.get()))
                        cell = old;
                }
                if (!cell)
                    cell = new CounterCell(node, m_outline->viewport());
                else
                    m_cells.removeAll(cell);
                kept << cell;
                m_rows << QPersistentModelIndex(index);
            }
        }
        for (const QPointer<CounterCell> &gone : std::as_const(m_cells))
            delete gone.data();
        m_cells = kept;
        place();
    }

    void place()
    {
        if (!m_outline)
            return;
        for (int i = 0; i < m_cells.size(); ++i) {
            CounterCell *cell = m_cells.at(i);
            const QModelIndex index = i < m_rows.size() ? QModelIndex(m_rows.at(i)) : QModelIndex();
            const QRect row = index.isValid() ? m_outline->visualRect(index) : QRect();
            if (!cell)
                continue;
            if (row.isEmpty()) {
                cell->hide();
                continue;
            }
            cell->placeIn(QRect(0, row.top(), m_outline->viewport()->width(), row.height()));
            cell->show();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            schedule();
        return QObject::eventFilter(watched, event);
    }

private:
    // After the list has laid its rows out, which it does later in the same turn of the event loop.
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &GroupCounters::update, Qt::QueuedConnection);
    }

    QPointer<QTreeView> m_outline; // goes with the window, which may go first
    NVSourceListModel *m_model;
    QList<QPointer<CounterCell>> m_cells;
    QList<QPersistentModelIndex> m_rows;
    bool m_scheduled = false;
};

NVMainWindow *NVMainWindowController::mainWindow() const
{
    return qobject_cast<NVMainWindow *>(m_window.data());
}

NVTitleLockButton *NVMainWindowController::lockButton() const
{
    return m_lockButton;
}

void NVMainWindowController::loadFrame()
{
    NVMainWindow *frame = mainWindow();
    if (!frame)
        return;
    frame->setupFrame();

    // The controls of the bar above the lists move into the title bar; the bar goes.
    QWidget *listsBar = m_window->findChild<QWidget *>(QStringLiteral("listsBar"));
    m_lockButton = new NVTitleLockButton(localized("Lock"));
    m_lockButton->setObjectName(QStringLiteral("lockButton"));
    m_lockButton->setFocusPolicy(Qt::NoFocus);
    m_lockButton->setIcon(QIcon(new PadlockIconEngine));
    m_lockButton->setIconSize(QSize(14, 14));
    m_lockButton->setFixedSize(26 + m_lockButton->fontMetrics().horizontalAdvance(m_lockButton->text()) + 10, 24);
    connect(m_lockButton, &QAbstractButton::clicked, this, [this] { lockAction(m_lockButton); });
    if (m_searchField)
        m_searchField->setFixedSize(m_searchField->sizeHint());
    frame->setupSearchField(m_searchField);
    frame->setupLockButton(m_lockButton);
    if (m_sortingButton) {
        // Light text on the dark bar, as the lock button's title.
        QPalette colours = m_sortingButton->palette();
        colours.setColor(QPalette::ButtonText, QColor::fromRgbF(0.78f, 0.78f, 0.8f));
        m_sortingButton->setPalette(colours);
    }
    frame->setupSortingButton(m_sortingButton);
    delete listsBar;

    // The source list lies on the background's darker column; its text is light.
    QTreeView *outline = m_ui->categoriesTable;
    outline->setAttribute(Qt::WA_TranslucentBackground);
    outline->viewport()->setAutoFillBackground(false);
    QPalette colours = outline->palette();
    colours.setColor(QPalette::Base, Qt::transparent);
    colours.setColor(QPalette::Window, Qt::transparent);
    colours.setColor(QPalette::Text, QColor::fromRgbF(0.86f, 0.86f, 0.88f));
    colours.setColor(QPalette::WindowText, QColor::fromRgbF(0.86f, 0.86f, 0.88f));
    colours.setColor(QPalette::PlaceholderText, QColor::fromRgbF(0.6f, 0.6f, 0.63f));
    outline->setPalette(colours);

    for (QAbstractScrollArea *area :
        std::initializer_list<QAbstractScrollArea *> { outline, m_ui->contentsTable, m_ui->notesTable }) {
        NVNiceScrollerScrollView::applyTo(area);
        new NVItemsScrollView(area);
    }

    m_groupCounters = new GroupCounters(outline, m_sourceList, this);
}

NVHiddenCounterControl *NVMainWindowController::counterAtRow(int row) const
{
    const QModelIndex index = indexAtRow(row);
    return m_groupCounters && index.isValid() ? m_groupCounters->counterAt(index) : nullptr;
}
