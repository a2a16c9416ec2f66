/*
 * Tests how source list rows look and respond, at three levels. The outline view runs over a
 * hand-built model, to check menus, the context outline and the selection; single cells are drawn
 * or driven alone, with a clock the test moves by hand; and the depot window is loaded over real
 * vaults, to check renaming and the hiding of groups. Drawing is checked by rendering a widget and
 * comparing chosen pixels with a colour blended over the background. Events and layouts are
 * processed explicitly before a check, since focus, geometry and the closing of editors do not
 * settle by themselves.
 */
#include "ControlTesting.h"
#include "DepotWindowTestSupport.h"

#include "depot/drawn/NVHiddenCounterControl.h"
#include "depot/sourcelist/NVAddButtonCellView.h"
#include "depot/sourcelist/NVAddGroupCell.h"
#include "depot/sourcelist/NVCategoryCellView.h"
#include "depot/sourcelist/NVCategoryRowView.h"
#include "depot/sourcelist/NVDisclosuretrianglelessOutlineView.h"
#include "depot/sourcelist/NVShowHideButton.h"
#include "depot/sourcelist/NVSourceListDelegate.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVSourceListRowCells.h"
#include "depot/sourcelist/NVVaultCellView.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "vault/NVVault.h"
#include "vault/groups/NVCategory.h"

#include <QContextMenuEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <algorithm>
#include <vector>

using namespace controltesting;
using namespace sourcelisttest;

namespace {

// The item is allocated here and belongs to nobody until it is appended to a parent or to the
// model, which then deletes it.
QStandardItem *row(const QString &title, const QString &identifier)
{
    auto *item = new QStandardItem(title);
    item->setData(identifier, NVSourceListModel::CellIdentifierRole);
    return item;
}

// A source list of each kind of row: a vault with its all-items row, a group and its add row; the tags with
// a tag; the notes with their all-notes row, a notes group and their add row.
class OutlineFixture : public ::testing::Test
{
protected:
    // Once expanded, the ten rows run from the vault header at 0, with its members at 1 to 3,
    // through the tags header at 4 and its tag at 5, to the notes header at 6 and its members at 7
    // to 9.
    void SetUp() override
    {
        auto *vault = row(QStringLiteral("Primary"), QStringLiteral("HeaderCell"));
        vault->appendRow(row(QStringLiteral("All Files"), QStringLiteral("DataCell")));
        vault->appendRow(row(QStringLiteral("Trips"), QStringLiteral("DataCell")));
        vault->appendRow(row(QString(), QStringLiteral("NewGroupCell")));
        auto *tags = row(QStringLiteral("Tags"), QStringLiteral("TagsHeaderCell"));
        tags->appendRow(row(QStringLiteral("Red"), QStringLiteral("TagDataCell")));
        auto *notes = row(QStringLiteral("Notes"), QStringLiteral("NotesCell"));
        notes->appendRow(row(QStringLiteral("All Notes"), QStringLiteral("NoteDataCell")));
        notes->appendRow(row(QStringLiteral("Ideas"), QStringLiteral("NoteDataCell")));
        notes->appendRow(row(QString(), QStringLiteral("NewGroupCell")));
        for (QStandardItem *group : { vault, tags, notes }) {
            // Group headers cannot be selected, so the selection stays on member rows.
            group->setSelectable(false);
            m_model.appendRow(group);
        }
        m_outline = new NVDisclosuretrianglelessOutlineView;
        m_outline->setFrameShape(QFrame::NoFrame);
        m_outline->setHeaderHidden(true);
        m_outline->setModel(&m_model);
        m_outline->setItemDelegate(new NVSourceListDelegate(m_outline));
        // Without a fill of its own the viewport lets the host's background through, and the pixel
        // checks can compare against that.
        m_outline->viewport()->setAutoFillBackground(false);
        m_outline->setMenu(&m_menu);
        // Rows inside a collapsed group have no place on screen, so centreOf() needs every group
        // open.
        m_outline->expandAll();
        m_host = std::make_unique<Host>(m_outline, QSize(185, 320));
    }

    // Without a member number this gives the group's header; otherwise the member is looked up
    // under that header.
    QModelIndex at(int group, int member = -1) const
    {
        const QModelIndex header = m_model.index(group, 0);
        return member < 0 ? header : m_model.index(member, 0, header);
    }

    QPoint centreOf(const QModelIndex &index) const { return m_outline->visualRect(index).center(); }

    QStandardItemModel m_model;
    QMenu m_menu;
    NVDisclosuretrianglelessOutlineView *m_outline = nullptr;
    // Declared last and so destroyed first, while the model and the menu that the outline uses
    // still exist.
    std::unique_ptr<Host> m_host;
};

TEST_F(OutlineFixture, OffersItsMenuOnDataRowsOnly)
{
    struct Case
    {
        const char *name;
        int group;
        int member;
        bool menu;
    };
    // What decides is the kind of cell: data, tag and note rows have the menu, while headers and
    // add rows do not, in whichever group they stand.
    const Case cases[] = {
        { "vault header", 0, -1, false },
        { "all-items row", 0, 0, true },
        { "group row", 0, 1, true },
        { "add row of the vault", 0, 2, false },
        { "tags header", 1, -1, false },
        { "tag row", 1, 0, true },
        { "notes header", 2, -1, false },
        { "all-notes row", 2, 0, true },
        { "notes group row", 2, 1, true },
        { "add row of the notes", 2, 2, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QPoint point = centreOf(at(c.group, c.member));
        EXPECT_EQ(m_outline->menuForEvent(point), c.menu ? &m_menu : nullptr);
    }

    // Below the last row: no row, no menu.
    EXPECT_FALSE(m_outline->menuForEvent(QPoint(90, m_outline->viewport()->height() - 2)));
    // A disabled list offers nothing, not even on a data row.
    m_outline->setEnabled(false);
    EXPECT_FALSE(m_outline->menuForEvent(centreOf(at(0, 1))));
    m_outline->setEnabled(true);
    // The first row offers nothing, whatever its cell.
    m_model.item(0)->setData(QStringLiteral("DataCell"), NVSourceListModel::CellIdentifierRole);
    // The cell now has the identifier that gives row 1 its menu, so only its place at the top can
    // refuse it.
    EXPECT_FALSE(m_outline->menuForEvent(centreOf(at(0))));
    EXPECT_EQ(m_outline->menuForEvent(centreOf(at(0, 0))), &m_menu);
}

TEST_F(OutlineFixture, AContextClickOutlinesItsRowWhileTheMenuRuns)
{
    std::vector<int> outlined;
    // The slot stands in for the running menu. The outlined row has to be read here, since it is
    // back to -1 once the signal has been handled.
    QObject::connect(
        m_outline, &NVDisclosuretrianglelessOutlineView::menuRequested, m_outline, [&](QMenu *menu, const QPoint &) {
            EXPECT_EQ(menu, &m_menu);
            outlined.push_back(m_outline->contextMenuRow());
        });
    const auto contextClick = [&](const QModelIndex &index) {
        const QPoint point = centreOf(index);
        // A scroll area gets its context clicks through its viewport, so the event carries
        // viewport coordinates and is sent there. sendEvent returns only after it is handled, so
        // the recorded rows can be read right away.
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, m_outline->viewport()->mapToGlobal(point));
        QApplication::sendEvent(m_outline->viewport(), &event);
    };
    contextClick(at(0)); // a header: no menu
    contextClick(at(0, 2)); // the add row: no menu
    contextClick(at(1, 0)); // the tag, row 5
    // One entry shows that the header and the add row did not even ask for a menu.
    EXPECT_EQ(outlined, std::vector<int>({ 5 }));
    EXPECT_EQ(m_outline->contextMenuRow(), -1); // the outline goes with the menu
}

TEST_F(OutlineFixture, TheSelectionIsBrighterWhileTheListHasFocusInTheActiveWindow)
{
    using NVCategoryRowView::SelectionHighlightStyle;
    const QColor tint = QColor::fromRgbF(0.86f, 0.87f, 0.99f);
    struct Case
    {
        const char *name;
        bool active;
        bool focused;
        SelectionHighlightStyle style;
        qreal alpha; // of the fill; 0: nothing drawn
    };
    // The stronger fill needs both focus and an active window; losing either one gives the same
    // weaker 0.07.
    const Case cases[] = {
        { "focused in the active window", true, true, SelectionHighlightStyle::SourceList, 0.15 },
        { "not focused", true, false, SelectionHighlightStyle::SourceList, 0.07 },
        { "in an inactive window", false, true, SelectionHighlightStyle::SourceList, 0.07 },
        { "highlight style none", true, true, SelectionHighlightStyle::None, 0.0 },
    };
    // Something else in the window has to take the focus for the unfocused case; the field is kept
    // tiny, in the corner.
    auto *other = new QLineEdit(m_host->window());
    other->setGeometry(0, 0, 10, 10);
    other->show();
    // The selection is made once and kept, so the cases differ only in activation, focus and
    // style.
    m_outline->selectionModel()->select(at(0, 1), QItemSelectionModel::ClearAndSelect);
    const QRect trips = m_outline->visualRect(at(0, 1));
    // Inside the box, right of the title: the fill over the background.
    const QPoint inside(m_outline->viewport()->width() - 12, trips.center().y());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_outline->setSelectionHighlightStyle(c.style);
        m_host->setActive(c.active);
        if (c.focused)
            m_outline->setFocus();
        else
            other->setFocus();
        // Lets the changes of activation and focus reach the list before it is drawn.
        QApplication::processEvents();
        const QImage image = render(*m_outline->viewport());
        // With an alpha of 0 the blend is the plain background, so the same line also checks that
        // the style without highlight draws nothing.
        EXPECT_TRUE(near(image, inside, over(background(), tint, c.alpha), 2));
        // No style's bar beside the box either.
        EXPECT_TRUE(near(image, QPoint(2, trips.center().y()), background(), 2));
    }
}

TEST(NVCategoryRowView, OutlinesADropTargetWithoutFillingIt)
{
    QImage image(185, 24, QImage::Format_ARGB32);
    image.fill(background());
    QPainter painter(&image);
    NVCategoryRowView::drawDraggingDestinationFeedbackInRect(painter, QRectF(0, 0, 185, 24));
    // The painter has to finish before the image's pixels are read.
    painter.end();
    const QColor gold = QColor::fromRgbF(0.84f, 0.75f, 0.47f);
    EXPECT_TRUE(near(image, QPoint(92, 1), gold, 6)); // the 2-point stroke at the top, inset by 1
    EXPECT_TRUE(near(image, QPoint(5, 12), gold, 6)); // and at the left, inset by 5
    EXPECT_TRUE(near(image, QPoint(92, 12), background(), 0)); // nothing filled
}

// Only a truly empty text is replaced; the text is not trimmed first. The end of editing is called
// directly, so no window or focus is needed.
TEST(NVCategoryCellView, EndingARenamingGivesAnEmptyTitleTheDefaultName)
{
    struct Case
    {
        QString typed;
        QString shown;
    };
    const Case cases[] = {
        { QString(), QStringLiteral("New Group") },
        { QStringLiteral("   "), QStringLiteral("   ") }, // blanks stay as typed
        { QStringLiteral("Receipts"), QStringLiteral("Receipts") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        NVCategoryCellView field;
        field.setText(c.typed);
        field.controlTextDidEndEditing();
        EXPECT_EQ(field.text(), c.shown);
        EXPECT_TRUE(field.isReadOnly());
    }
}

// A clock of the test's own for the add row's delayed widening.
class FakeClock
{
public:
    // The returned function refers to this clock, so the clock must outlive the cell using it; the
    // tests declare it first. The context object is ignored, so a task is not dropped when that
    // object goes away, and the cell must still exist whenever time is advanced.
    NVAddButtonCellView::Scheduler scheduler()
    {
        return [this](int delay, QObject *, std::function<void()> task) {
            m_tasks.push_back({ m_now + delay, std::move(task) });
        };
    }

    // Runs, in order, every task due by `time`.
    void advanceTo(int time)
    {
        // A stable sort keeps tasks due at the same time in the order they were scheduled.
        std::stable_sort(m_tasks.begin(), m_tasks.end(), [](const auto &a, const auto &b) { return a.due < b.due; });
        while (!m_tasks.empty() && m_tasks.front().due <= time) {
            // The task is taken out of the list before it runs, because it may schedule another
            // one, and adding to the vector would invalidate a reference into it.
            auto task = std::move(m_tasks.front());
            m_tasks.erase(m_tasks.begin());
            // Time stands at the task's own due moment while it runs, so a follow-up is counted
            // from there and not from the target. On the way to 2000, a task due at 350 that asks
            // for 100 more gets 450.
            m_now = task.due;
            task.run();
        }
        // Moves on to the requested time even when nothing was due, so later delays start from it.
        m_now = time;
    }

private:
    struct Task
    {
        int due;
        std::function<void()> run;
    };
    int m_now = 0;
    std::vector<Task> m_tasks;
};

TEST(NVAddButtonCellView, WidensOnlyWhenThePointerStillRestsOnTheRowAfterTheDelay)
{
    // The first two kinds act on the cell; the other two only check its width at that time.
    enum Kind { Enter, Leave, Expanded, Collapsed };
    struct Step
    {
        int time; // ms
        Kind kind;
    };
    struct Case
    {
        const char *name;
        std::vector<Step> steps;
    };
    // The widening is due 350 ms after the pointer enters, so 349 and 350 are the last narrow and
    // the first wide moment. In the third case it still comes at 350, not at 650: leaving does not
    // cancel the task from the first entry, which only asks whether the pointer is on the row when
    // it runs. Collapsing has no delay, so at 400 the row is narrow in the same step.
    const std::vector<Case> cases = {
        { "resting", { { 0, Enter }, { 349, Collapsed }, { 350, Expanded } } },
        { "leaving within the delay", { { 0, Enter }, { 200, Leave }, { 350, Collapsed }, { 2000, Collapsed } } },
        { "leaving at 0.1 s and coming back at 0.3 s",
            { { 0, Enter }, { 100, Leave }, { 300, Enter }, { 349, Collapsed }, { 350, Expanded } } },
        { "leaving after the widening", { { 0, Enter }, { 350, Expanded }, { 400, Leave }, { 400, Collapsed } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        NVAddButtonCellView cell;
        cell.setScheduler(clock.scheduler());
        cell.resize(185, 24);
        const int plusOnly = NVAddGroupCell::kPlusWidth;
        const int whole = cell.addButton()->sizeHint().width();
        // If the two widths were close, the wide and narrow checks could hardly tell the states
        // apart.
        ASSERT_GT(whole, plusOnly + 40); // the title needs room
        for (const Step &step : c.steps) {
            // Time moves before the step acts, so a task due at exactly 350 has run when the check
            // at 350 is made.
            clock.advanceTo(step.time);
            switch (step.kind) {
            case Enter:
                cell.mouseEntered();
                break;
            case Leave:
                cell.mouseExited();
                break;
            case Expanded:
                // Both the width the cell reports and the button's real width are compared, so the
                // button must have been resized as well.
                EXPECT_EQ(cell.addButtonWidth(), whole) << "at " << step.time;
                EXPECT_EQ(cell.addButton()->width(), whole);
                break;
            case Collapsed:
                EXPECT_EQ(cell.addButtonWidth(), plusOnly) << "at " << step.time;
                EXPECT_EQ(cell.addButton()->width(), plusOnly);
                break;
            }
        }
    }
}

TEST(NVAddButtonCellView, ARowSlidingUnderARestingPointerFollowsIt)
{
    FakeClock clock;
    auto *cell = new NVAddButtonCellView;
    cell->setScheduler(clock.scheduler());
    Host host(cell, QSize(185, 24));
    host.setActive(true);
    // The pointer rests 30 points below the row.
    const QPoint resting = cell->mapToGlobal(QPoint(40, 12 + 30));
    QCursor::setPos(resting);
    QApplication::processEvents();
    // Brings the hover state in line with the cursor's new place, so the test is sure to begin
    // with the pointer outside.
    cell->updateTrackingAreas();
    ASSERT_FALSE(cell->isHovered());

    // A row inserted above pushes the add row down under the pointer.
    cell->move(cell->pos() + QPoint(0, 30));
    // No pointer event is sent between the move and this check, so the cell has to find out from
    // its own change of place.
    EXPECT_TRUE(cell->isHovered());
    // The clock still stood at 0 when the row slid under the pointer, so the widening is due at
    // 350.
    clock.advanceTo(350);
    EXPECT_GT(cell->addButtonWidth(), NVAddGroupCell::kPlusWidth);

    // It moves on: collapsed at once, without a pointer move.
    cell->move(cell->pos() + QPoint(0, 30));
    EXPECT_FALSE(cell->isHovered());
    EXPECT_EQ(cell->addButtonWidth(), NVAddGroupCell::kPlusWidth);
}

TEST(NVAddGroupCell, APressedButtonDrawsItsPlusAndTitleFainter)
{
    auto *button = new NVAddGroupCell;
    Host host(button, button->sizeHint());
    const QRect title(NVAddGroupCell::kPlusWidth, 0, button->width() - NVAddGroupCell::kPlusWidth, button->height());
    // Text edges are smoothed, so no fixed pixel is sure to have the full text colour. The
    // brightest one in the title's area stands for it, and one channel is enough for white text.
    const auto brightest = [&](const QImage &image) {
        int most = 0;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x)
                most = std::max(most, image.pixelColor(x, y).red());
        return most;
    };
    const QColor white(255, 255, 255);
    // A point on the plus sign's horizontal arm only.
    const QPoint arm(4, NVAddGroupCell::kHeight / 2);

    const QImage normal = render(*button);
    EXPECT_TRUE(near(normal, arm, over(background(), white, 0.3), 2));
    EXPECT_NEAR(brightest(normal), over(background(), white, 0.3).red(), 3);

    // Gives the button its pressed look without a click, so no action is triggered.
    button->setDown(true);
    const QImage pressed = render(*button);
    // The two parts fade by different amounts: the plus goes from 0.3 to 0.3 × 0.7 = 0.21 and the
    // title from 0.3 to 0.2.
    EXPECT_TRUE(near(pressed, arm, over(background(), white, 0.3 * 0.7), 2));
    EXPECT_NEAR(brightest(pressed), over(background(), white, 0.2).red(), 3);
}

TEST(NVVaultCellView, ShowsItsButtonOnlyWhileThePointerIsOverTheRowInTheActiveWindow)
{
    auto *cell = new NVVaultCellView;
    cell->showHideButton()->setTitle(QStringLiteral("Hide"));
    Host host(cell, QSize(185, 28));
    // Showing or hiding the button reaches its width only when the layout runs, so pending layout
    // work is done before the width is read.
    const auto buttonWidth = [&] {
        cell->layout()->activate();
        return cell->showHideButton()->width();
    };
    host.setActive(true);
    // A real enter event is sent instead of calling mouseEntered(), so the path through the
    // widget's event handling is covered too.
    QEnterEvent enter(QPointF(20, 14), QPointF(20, 14), cell->mapToGlobal(QPointF(20, 14)));
    QApplication::sendEvent(cell, &enter);
    EXPECT_GT(buttonWidth(), 20);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_EQ(buttonWidth(), 0);

    // In an inactive window the pointer shows nothing; the window's activation shows the button under it.
    host.setActive(false);
    QApplication::sendEvent(cell, &enter);
    EXPECT_EQ(buttonWidth(), 0);
    host.setActive(true);
    // No second enter event was sent after the activation, so the cell has to know that the
    // pointer is still over it.
    EXPECT_GT(buttonWidth(), 20);
}

// The depot window over a primary vault with the group "Trips" and the notes group "Ideas". Rows: the vault's
// header 0, All Files 1, Trips 2, its add row 3, the notes header 4, All Notes 5, Ideas 6, their add row 7.
class SourceListRowsTest : public DepotWindowFixture
{
protected:
    // The groups are added before the controller exists, so they are part of its first load and
    // the row numbers above hold from the start. Call this before outline() or startRenaming(),
    // which both use the controller.
    NVMainWindowController &load()
    {
        m_trips = m_primary->addCategoryWithTitle(QStringLiteral("Trips"));
        m_ideas = manager().notesVault()->addCategoryWithTitle(QStringLiteral("Ideas"));
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->loadContents();
        QWidget *window = m_controller->window();
        window->resize(820, 520);
        window->show();
        QApplication::setActiveWindow(window);
        // An EXPECT and not an ASSERT, because the ASSERT macros return without a value and this
        // function has to return a reference.
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        QApplication::processEvents();
        return *m_controller;
    }

    NVDisclosuretrianglelessOutlineView *outline() const
    {
        // The controller gives out the table under a more general type; the cast is unchecked and
        // relies on this being the view it creates.
        return static_cast<NVDisclosuretrianglelessOutlineView *>(m_controller->categoriesTable());
    }

    // Starts renaming `row` from the list's menu, as a context click on it would.
    NVCategoryCellView *startRenaming(int row)
    {
        QAction *rename = nullptr;
        for (QAction *item : outline()->menu()->actions()) {
            // The item is found by the action name stored on it, so the test does not depend on
            // its text or its place in the menu.
            if (item->property("menuAction").toString() == QLatin1String("renameGroupAction"))
                rename = item;
        }
        if (!rename)
            return nullptr;
        // The action works on the clicked row, which a real context click would have set. It is
        // put back to -1 at once, so later actions do not see a stale click.
        m_controller->setClickedRow(row);
        rename->trigger();
        m_controller->setClickedRow(-1);
        QApplication::processEvents();
        // Editors are children of the viewport. The result is null when no renaming has started,
        // which callers must check.
        return outline()->viewport()->findChild<NVCategoryCellView *>();
    }

    // Both groups are empty until load() fills them.
    std::shared_ptr<NVCategory> m_trips;
    std::shared_ptr<NVNoteCategory> m_ideas;
};

TEST_F(SourceListRowsTest, RenamingEndsWithTheTypedTitleOnReturnAndTheFormerOneOnEscape)
{
    struct Case
    {
        const char *name;
        int row;
        QString typed;
        Qt::Key key;
        QString title;
    };
    // Row 2 is the vault's group and row 6 the notes group. Return stores the typed text, with the
    // default name in place of an empty one; Escape stores nothing, even when the field was
    // emptied.
    const Case cases[] = {
        { "a group, typed", 2, QStringLiteral("Receipts"), Qt::Key_Return, QStringLiteral("Receipts") },
        { "a group, emptied", 2, QString(), Qt::Key_Return, QStringLiteral("New Group") },
        { "a group, blanks", 2, QStringLiteral("  "), Qt::Key_Return, QStringLiteral("  ") },
        { "a group, escaped", 2, QStringLiteral("Receipts"), Qt::Key_Escape, QStringLiteral("Trips") },
        { "a notes group, emptied", 6, QString(), Qt::Key_Return, QStringLiteral("New Group") },
        { "a notes group, escaped", 6, QString(), Qt::Key_Escape, QStringLiteral("Ideas") },
    };
    auto &controller = load();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one window, so the titles changed by the case before are set back first.
        m_trips->setTitle(QStringLiteral("Trips"));
        m_ideas->setTitle(QStringLiteral("Ideas"));
        NVCategoryCellView *field = startRenaming(c.row);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->text(), c.row == 2 ? QStringLiteral("Trips") : QStringLiteral("Ideas"));
        field->setText(c.typed);
        QTest::keyClick(field, c.key);
        QApplication::processEvents();
        // A closed editor is deleted later, and processEvents() does not carry out such deletions
        // here. Without this line the old field would still be found below, and by the next case's
        // startRenaming().
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The title is checked in the group itself and then in the list's node, so a rename that
        // reached only one of them fails.
        EXPECT_EQ(c.row == 2 ? m_trips->title() : m_ideas->title(), c.title);
        EXPECT_EQ(controller.nodeAtRow(c.row)->title(), c.title);
        EXPECT_FALSE(outline()->viewport()->findChild<NVCategoryCellView *>()); // the renaming has ended
    }
}

TEST_F(SourceListRowsTest, TheRenamingFieldEndsBeforeTheRowsCounter)
{
    auto &controller = load();
    QApplication::processEvents(); // the counters are placed once the rows are laid out
    NVHiddenCounterControl *counter = controller.counterAtRow(2);
    ASSERT_TRUE(counter);
    NVCategoryCellView *field = startRenaming(2);
    ASSERT_TRUE(field);
    // The counter's place is converted to viewport coordinates, in which the field's geometry and
    // the row's rectangle are given.
    const QRect counterPlace(counter->mapTo(outline()->viewport(), QPoint(0, 0)), counter->size());
    EXPECT_TRUE(counter->isVisible());
    // right() is the last pixel column inside the field, so being less than the counter's left
    // edge means that they do not overlap.
    EXPECT_LT(field->geometry().right(), counterPlace.left());
    // Keeps the field usable: one squeezed to almost nothing would also end before the counter.
    EXPECT_GT(field->width(), 60);
    const QRect row = outline()->visualRect(outline()->indexAtRow(2));
    EXPECT_TRUE(row.contains(field->geometry()));
    EXPECT_TRUE(row.contains(counterPlace));
}

TEST_F(SourceListRowsTest, AHeadersButtonHidesAndShowsItsGroup)
{
    load();
    const QModelIndex header = outline()->model()->index(0, 0);
    NVVaultCellView *cell = m_controller->sourceListRowCells()->vaultCellAt(header);
    ASSERT_TRUE(cell);
    NVShowHideButton *button = cell->showHideButton();
    EXPECT_EQ(button->text(), QStringLiteral("Hide"));

    // A click on the header beside its button leaves the group as it is.
    QTest::mouseClick(cell, Qt::LeftButton, Qt::NoModifier, QPoint(20, cell->height() / 2));
    EXPECT_TRUE(outline()->isExpanded(header));

    // The button has no width until the pointer is over the header, so there would be nothing to
    // click. The layout has to run before its centre is known.
    cell->mouseEntered();
    cell->layout()->activate();
    ASSERT_GT(button->width(), 0);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    // Collapsing takes rows 1 to 3 out of the list, which moves the notes header from row 4 to row
    // 1.
    EXPECT_FALSE(outline()->isExpanded(header));
    EXPECT_EQ(button->text(), QStringLiteral("Show"));
    // The notes header follows the vault's at once.
    EXPECT_TRUE(m_controller->nodeAtRow(1)->isGroup() && m_controller->nodeAtRow(1)->isNotesVault());

    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    EXPECT_TRUE(outline()->isExpanded(header));
    EXPECT_EQ(button->text(), QStringLiteral("Hide"));
    // The vault's members are back in their places, so row 2 is the group again.
    EXPECT_EQ(m_controller->nodeAtRow(2)->title(), QStringLiteral("Trips"));
}

TEST_F(SourceListRowsTest, HeadersReadHideAgainWhenAChangeOfGroupsExpandsThemAll)
{
    load();
    const QModelIndex header = outline()->model()->index(0, 0);
    // The group at row 0 is open after loading, so the action closes it; the later checks need a
    // closed group to see it opened again.
    m_controller->expandCategoryAction(0);
    QApplication::processEvents();
    ASSERT_FALSE(outline()->isExpanded(header));
    // The header index and the button are taken once and read through both changes, so the test
    // expects the header to keep its cell.
    NVShowHideButton *button = m_controller->sourceListRowCells()->vaultCellAt(header)->showHideButton();
    EXPECT_EQ(button->text(), QStringLiteral("Show"));

    // A second vault comes and goes; each time every group is expanded again.
    auto second = NVVault::createVaultAtURL(vaulttest::bundleURL(QStringLiteral("Second.qvault")), kPassword, nullptr);
    ASSERT_TRUE(second && second->loadWithDelegate(nullptr));
    // The manager's storage is changed first and the controller told afterwards by a direct call,
    // here and for the removal below.
    manager().addVaultToStorage(second);
    m_controller->vaultManagerDidMountVault(&manager(), second);
    QApplication::processEvents();
    EXPECT_TRUE(outline()->isExpanded(header));
    EXPECT_EQ(button->text(), QStringLiteral("Hide"));

    // Closed once more, or the check after the removal would pass on the state left by the first
    // expansion.
    m_controller->expandCategoryAction(0);
    QApplication::processEvents();
    EXPECT_EQ(button->text(), QStringLiteral("Show"));
    manager().removeVaultFromStorage(second);
    m_controller->vaultManagerDidUnmountVault(&manager(), second);
    QApplication::processEvents();
    EXPECT_TRUE(outline()->isExpanded(header));
    EXPECT_EQ(button->text(), QStringLiteral("Hide"));
}

} // namespace
