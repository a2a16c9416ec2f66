/*
 * Plays drags onto the depot's main window and checks three things: the operation the window
 * answers with, the frame or row it lights meanwhile, and where the dropped files, items or notes
 * end up. A test fills the primary vault, calls load() to build and show the window, turns a
 * source-list row or the content view into a window point, and hands that point to a WindowDrag,
 * which sends Qt's drag events to the native window. Some checks call the controller's validate
 * and accept methods directly, or use the open dialog in place of a drag. Dropped files are hidden
 * in the background, so the tests collect the new items through addedFrom(), and tear-down waits
 * for those before the fixture goes. Two tests at the end check painting by reading pixels from a
 * rendered image.
 */
#include "DepotWindowTestSupport.h"
#include "FakeShellServices.h"
#include "depot/dragdrop/LocalDragData.h"
#include "depot/dragdrop/NVDepotDropView.h"
#include "depot/dragdrop/NVDropFeedbackView.h"
#include "depot/items/NVItemsTableView.h"
#include "depot/sourcelist/NVDisclosuretrianglelessOutlineView.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/sourcelist/NVSourceListModel.h"
#include "depot/sourcelist/NVTagsReflector.h"
#include "depot/sourcelist/NVVaultReflector.h"
#include "depot/window/NVMainWindowController.h"
#include "hiding/NVPreferences.h"
#include "hiding/operations/NVHideManager.h"
#include "hiding/operations/NVHideManagerDelegate.h"
#include "hiding/vaults/NVVaultManager.h"
#include "notes/NVNoteCategory.h"
#include "vault/groups/NVCategory.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDirIterator>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScopeGuard>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <unistd.h>

using namespace sourcelisttest;
using namespace std::chrono_literals;

namespace {

// Both operations are offered in each event, so the one that comes back is the window's own
// choice: copy for files from outside, move for rows of the depot's own tables.
constexpr Qt::DropActions kOffered = Qt::CopyAction | Qt::MoveAction;

// A drag as the window system hands it to the window: it enters at the first point, moves (each move carrying the
// window's last answer, as the system repeats it), and ends with the drop or by leaving.
class WindowDrag
{
public:
    // The window must have been shown, since windowHandle() is null until the widget has a native
    // window; load() sees to that. The data is borrowed and has to outlive the drag, which is why
    // the tests declare it before the WindowDrag.
    WindowDrag(QWidget *window, const QMimeData *data)
        : m_window(window->windowHandle())
        , m_data(data)
    { }
    // Ends a drag that a scope or a failed ASSERT leaves hovering, so that no highlight or hover
    // state reaches the next drag. After drop() or leave() there is nothing left to send.
    ~WindowDrag()
    {
        if (m_inside)
            leave();
    }
    WindowDrag(const WindowDrag &) = delete;
    WindowDrag &operator=(const WindowDrag &) = delete;

    // The operation the window takes the drag with at `at` (window coordinates); none when it refuses it there.
    Qt::DropAction moveTo(const QPoint &at)
    {
        // The enter event goes out once per drag and its answer is not read. The move that follows
        // at the same point gives the answer, so the first call reports in the same way as later
        // ones.
        if (!m_inside) {
            QDragEnterEvent enter(at, kOffered, m_data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(m_window, &enter);
            m_inside = true;
        }
        QDragMoveEvent move(at, kOffered, m_data, Qt::LeftButton, Qt::NoModifier);
        // A move after an accepted one arrives already accepted with the former operation, so the
        // window has to refuse actively. Going from the item area (copy) to a row that takes
        // nothing, the event starts as an accepted copy, and moveTo() returns none only if the
        // window ignores it.
        if (m_answer != Qt::IgnoreAction) {
            move.setDropAction(m_answer);
            move.accept();
        }
        QCoreApplication::sendEvent(m_window, &move);
        m_at = at;
        // A refused event still carries a drop action, so acceptance is checked first and a
        // refusal becomes IgnoreAction. The result is also what the next move starts with.
        m_answer = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
        return m_answer;
    }

    // The operation the drop was taken with; none when it was refused.
    Qt::DropAction drop()
    {
        // The drop lands where the last moveTo() ended, with no button held because the release is
        // what causes it. Call moveTo() first; without it the point is (0, 0) and the window has
        // seen no enter event.
        QDropEvent drop(m_at, kOffered, m_data, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &drop);
        m_inside = false;
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    // Clears the inside flag, so the destructor does not send a second leave event after an
    // explicit one.
    void leave()
    {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(m_window, &leave);
        m_inside = false;
    }

private:
    QWindow *m_window;
    const QMimeData *m_data;
    QPoint m_at;
    bool m_inside = false;
    Qt::DropAction m_answer = Qt::IgnoreAction;
};

// Builds the kind of data a file manager offers: a list of local file URLs in the given order. The
// order matters to the tests in which a link comes before a file.
std::unique_ptr<QMimeData> filesData(const QStringList &paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Sorted, so a comparison does not depend on the order in which the vault lists its items. The
// expected list must be in sorted order too, as "first.txt" before "second.jpg" is.
QStringList originsOf(const QList<std::shared_ptr<NVItem>> &items)
{
    QStringList origins;
    for (const auto &item : items)
        origins << item->originPath();
    origins.sort();
    return origins;
}

// Hidden, and no longer worked on.
bool allHidden(const QList<std::shared_ptr<NVItem>> &items)
{
    // Polls for up to 60 seconds. An item can count as hidden while its operation is still
    // finishing, so the lock and the operation's state are checked as well. The operation is
    // dereferenced, so pass items that went through an intake. An empty list passes at once.
    return testsupport::waitFor(
        [&] {
            return std::all_of(items.cbegin(), items.cend(), [](const auto &item) {
                const auto operation = item->hideOperation();
                return item->isHidden() && !item->locked() && !operation->isExecuting() && !operation->isWaiting();
            });
        },
        60s);
}

// Counts files at any depth, dot files included, but no folders. Tests compare the count before
// and after an intake to see that data has arrived in the vault.
int filesIn(const QString &folder)
{
    int count = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++count;
    }
    return count;
}

// Looks through the group's direct members and returns the first with this title, or null when
// there is none. Callers get the live node, whose identity selectNode() and indexOf() then rely
// on.
std::shared_ptr<NVSourceListNode> memberNamed(const std::shared_ptr<NVSourceListNode> &group, const QString &title)
{
    for (const auto &member : group->categories()) {
        if (member->title() == title)
            return member;
    }
    return nullptr;
}

// Adds to the window fixture what drops need: a hiding delegate, points in window coordinates, and
// a list of the items taken in. The window accessors below dereference the controller, so they can
// be used only after load().
class DepotDropTest : public DepotWindowFixture
{
protected:
    void SetUp() override
    {
        DepotWindowFixture::SetUp();
        NVHideManager::sharedInstance().setDelegate(m_hideDelegate);
        // The preferences' defaults as the application registers them at launch (each test's user defaults start
        // without them).
        NVPreferences registered;
    }

    // Waits for the items in m_added and no others. A test whose files are taken therefore has to
    // pass them through addedFrom() or wait for their hiding itself; otherwise the base tear-down
    // could remove folders that are still being worked on.
    void TearDown() override
    {
        // Every intake of the test has hidden its items before the HOME goes.
        EXPECT_TRUE(allHidden(m_added));
        DepotWindowFixture::TearDown();
    }

    // Shows the window at a fixed size and waits until it is exposed, so that row rectangles and
    // mapped points are those of a laid-out window and the native handle exists for WindowDrag.
    NVMainWindowController &load()
    {
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->loadContents();
        QWidget *window = m_controller->window();
        window->resize(820, 520);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return *m_controller;
    }

    QWidget *window() const { return m_controller->window(); }
    NVDropFeedbackView *highlight() const { return m_controller->dropFeedbackView(); }
    // The cast skips groups that are not vault groups, such as the tags. Null means that the vault
    // has no group in the list, which a test uses to confirm that an unmount took effect.
    std::shared_ptr<NVVaultReflector> groupOf(const std::shared_ptr<NVVault> &vault) const
    {
        for (const auto &group : m_controller->vaultReflectorsArray()) {
            const auto reflector = std::dynamic_pointer_cast<NVVaultReflector>(group);
            if (reflector && reflector->vault() == vault)
                return reflector;
        }
        return nullptr;
    }
    // Relies on the notes group standing last. Taking it from the end keeps this right when a
    // second vault or the tags group comes in before it.
    std::shared_ptr<NVSourceListNode> notesGroup() const { return m_controller->vaultReflectorsArray().last(); }

    // The middle of the right-hand area, in window coordinates.
    QPoint itemArea() const
    {
        // Asks for the content view in use at the moment of the call, so the same helper points at
        // the items or, once the notes are selected, at the notes view.
        QWidget *area = m_controller->currentContentView();
        return area->mapTo(window(), area->rect().center());
    }

    // The model finds a node by its address, so the index belongs to this very node and not to
    // another with the same title. It has to be fetched again after the list changes.
    QModelIndex indexOf(const std::shared_ptr<NVSourceListNode> &node) const
    {
        return static_cast<const NVSourceListModel *>(m_controller->categoriesTable()->model())
            ->indexForNode(node.get());
    }

    // The middle of the source-list row of `node`, in window coordinates.
    QPoint rowPoint(const std::shared_ptr<NVSourceListNode> &node) const
    {
        QTreeView *outline = m_controller->categoriesTable();
        // The rectangle is in viewport coordinates, hence the mapping from the viewport and not
        // from the tree itself. An invalid or collapsed index gives an empty rectangle, which is
        // reported here because the drag would otherwise go to an unrelated point.
        const QRect row = outline->visualRect(indexOf(node));
        EXPECT_FALSE(row.isEmpty()) << node->title().toStdString();
        return outline->viewport()->mapTo(window(), row.center());
    }

    // Finds the row by walking the list, since row numbers shift with the vaults, groups and tags
    // present. A missing node is recorded as a failure, but the test goes on with the old
    // selection.
    void selectNode(const std::shared_ptr<NVSourceListNode> &node)
    {
        for (int row = 0; row < m_controller->numberOfRows(); ++row) {
            if (m_controller->nodeAtRow(row) == node) {
                m_controller->selectRow(row);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << node->title().toStdString();
    }

    // A file to drop, in a folder of its own below the work folder.
    static QString fileToDrop(const QString &name)
    {
        return vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/drop/") + name);
    }

    // The primary vault's items with these origins; remembered, so that tear-down waits for their hiding.
    QList<std::shared_ptr<NVItem>> addedFrom(const QStringList &origins)
    {
        // Looks in the primary vault and matches the full origin path, so a test needs a new file
        // name for each drop to tell its items apart. An empty result is a normal answer, used to
        // show that nothing was taken.
        QList<std::shared_ptr<NVItem>> found;
        for (const auto &item : m_primary->items()) {
            if (origins.contains(item->originPath()))
                found << item;
        }
        m_added << found;
        return found;
    }

    // A second vault, registered as a mount of another volume would register it, then announced.
    std::shared_ptr<NVVault> mountVault(const QString &name)
    {
        // Returns null before anything is registered when the vault cannot be created or loaded,
        // so callers assert on the result. The controller is told by a direct call, which means
        // its list already has the new group when this returns.
        auto vault = NVVault::createVaultAtURL(vaulttest::bundleURL(name), kPassword, nullptr);
        if (!vault || !vault->loadWithDelegate(nullptr))
            return nullptr;
        manager().addVaultToStorage(vault);
        m_controller->vaultManagerDidMountVault(&manager(), vault);
        return vault;
    }

    // One delegate per test, owned by the fixture, so it lives as long as the test that handed it
    // to the shared hide manager.
    std::shared_ptr<AcceptingDelegate> m_hideDelegate = std::make_shared<AcceptingDelegate>();
    QList<std::shared_ptr<NVItem>> m_added;
};

} // namespace

// Follows one drop to its end: hover, highlight, new items, then the hiding. The group is added
// before load() and selected before the drag, because a drop on the item area takes its target
// from the selection.
TEST_F(DepotDropTest, FilesDroppedOnTheItemAreaAreHiddenIntoTheSelectedGroup)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    auto &controller = load();
    selectNode(memberNamed(groupOf(m_primary), QStringLiteral("Photos")));
    const QString first = fileToDrop(QStringLiteral("first.txt"));
    const QString second = fileToDrop(QStringLiteral("second.jpg"));
    // Counted before the drop. The later check asks for at least two more files, one for each
    // dropped file, and leaves room for others written along with them.
    const int vaultFiles = filesIn(m_primary->vaultDataURL().toLocalFile());

    const auto files = filesData({ first, second });
    WindowDrag drag(window(), files.get());
    // The answer is copy even though the originals disappear later. A move would tell the drag's
    // source to remove the files itself, while here the hiding does so once it has run.
    EXPECT_EQ(drag.moveTo(itemArea()), Qt::CopyAction);
    EXPECT_TRUE(highlight()->draggingInsideItems());
    EXPECT_FALSE(highlight()->draggingInsideApp());
    EXPECT_EQ(drag.drop(), Qt::CopyAction);
    EXPECT_FALSE(highlight()->isSomethingDragging());

    // The items exist as soon as drop() returns, while hiding may still be going on. Group and row
    // count are therefore checked first, and the missing originals only after allHidden().
    const auto items = addedFrom({ first, second });
    ASSERT_EQ(originsOf(items), (QStringList { first, second }));
    for (const auto &item : items)
        EXPECT_EQ(item->category(), photos);
    EXPECT_EQ(controller.contentModel()->rowCount(), 2);
    ASSERT_TRUE(allHidden(items));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_GE(filesIn(m_primary->vaultDataURL().toLocalFile()), vaultFiles + 2);
}

TEST_F(DepotDropTest, FilesDroppedOnASourceListRowGoWhereTheRowSays)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    // Without a tagged item there would be no tags group to drop on. The collector processes the
    // item before load(), so the window already shows that group when it comes up.
    const auto tagged = addStoredItem(*m_primary, QStringLiteral("/home/u/tagged.txt"));
    tagged->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    manager().tagsCollector()->processItemsInArray({ tagged });
    auto &controller = load();
    ASSERT_TRUE(controller.isTagsReflectorMounted());
    const auto primary = groupOf(m_primary);
    // With one vault mounted the groups are the vault at 0, the tags at 1 and the notes last. With
    // a second vault the tags move to 2, as later tests use them.
    const auto tags = controller.vaultReflectorsArray().at(1);
    ASSERT_TRUE(std::dynamic_pointer_cast<NVTagsReflector>(tags));

    const struct
    {
        const char *row;
        // The node to drop on, whether its row takes files, and the group the new item must then
        // have. A null group on a taken row means that the item belongs to the vault but to no
        // group, as for "All Files" and the vault's header.
        std::shared_ptr<NVSourceListNode> node;
        bool taken;
        std::shared_ptr<NVCategory> category;
    } cases[] = {
        { "a group", memberNamed(primary, QStringLiteral("Photos")), true, photos },
        { "All Files", primary->categories().first(), true, nullptr },
        { "the vault's header", primary, true, nullptr },
        { "the new-group row", primary->categories().last(), false, nullptr },
        { "a tag", tags->categories().first(), false, nullptr },
        { "the tags header", tags, false, nullptr },
        { "All Notes", notesGroup()->categories().first(), false, nullptr },
    };
    const auto *outline = static_cast<const NVDisclosuretrianglelessOutlineView *>(controller.categoriesTable());
    int number = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        ASSERT_TRUE(c.node);
        // Puts the selection back to the same row each time, so the item's group can come only
        // from the row under the drop and not from what an earlier case left selected.
        controller.selectRow(1);
        // Each case gets a name of its own, file1.txt to file7.txt. With one shared name,
        // addedFrom() would also find the items of earlier cases and the count of 0 or 1 would be
        // wrong.
        const QString file = fileToDrop(QStringLiteral("file%1.txt").arg(++number));
        const auto files = filesData({ file });
        WindowDrag drag(window(), files.get());
        const Qt::DropAction expected = c.taken ? Qt::CopyAction : Qt::IgnoreAction;
        EXPECT_EQ(drag.moveTo(rowPoint(c.node)), expected);
        // The list takes drops row by row and outlines the row that takes it; nothing lights the window.
        EXPECT_FALSE(highlight()->isSomethingDragging());
        // A row that refuses must leave no outline, which shows as an invalid index. After the
        // drop the outline has to be gone in both cases, whether the file was taken or not.
        EXPECT_EQ(outline->dropTargetIndex(), c.taken ? indexOf(c.node) : QModelIndex());
        EXPECT_EQ(drag.drop(), expected);
        EXPECT_FALSE(outline->dropTargetIndex().isValid());

        const auto added = addedFrom({ file });
        // An ASSERT, because the next step reads the first element. The first three cases give one
        // item each, the other four none, and there the file must still be on disk.
        ASSERT_EQ(added.size(), c.taken ? 1 : 0);
        if (c.taken)
            EXPECT_EQ(added.first()->category(), c.category);
        else
            EXPECT_TRUE(QFileInfo::exists(file));
    }
    EXPECT_TRUE(allHidden(m_added));
}

// Covers a modal window that appears in mid-drag, one that is already up when a drag starts, and
// the replaceable check alone. The last drag repeats the first one without a modal window, which
// shows that the refusals came from the modal state.
TEST_F(DepotDropTest, NothingIsTakenWhileAModalWindowRunsAndTheHighlightGoesOff)
{
    auto &controller = load();
    const QString file = fileToDrop(QStringLiteral("kept.txt"));
    const auto files = filesData({ file });
    const auto allFilesRow = [&] { return rowPoint(groupOf(m_primary)->categories().first()); };

    {
        // A modal dialog comes up while the drag hovers: its drop is refused.
        WindowDrag drag(window(), files.get());
        ASSERT_EQ(drag.moveTo(itemArea()), Qt::CopyAction);
        ASSERT_TRUE(highlight()->draggingInsideItems());
        QDialog dialog;
        dialog.setWindowModality(Qt::ApplicationModal);
        // show() returns at once where exec() would run its own event loop, so the test can go on
        // sending drag events while the dialog is up.
        dialog.show();
        EXPECT_EQ(drag.drop(), Qt::IgnoreAction);
        EXPECT_FALSE(highlight()->isSomethingDragging());

        // A drag that starts while it is up is refused everywhere, and nothing lights.
        WindowDrag later(window(), files.get());
        EXPECT_EQ(later.moveTo(itemArea()), Qt::IgnoreAction);
        EXPECT_EQ(later.moveTo(allFilesRow()), Qt::IgnoreAction);
        EXPECT_FALSE(highlight()->isSomethingDragging());
        EXPECT_EQ(later.drop(), Qt::IgnoreAction);
    }
    {
        // The application delegate's answer is the one asked.
        NVDepotDropView::setApplicationIsRunningModal([] { return true; });
        WindowDrag drag(window(), files.get());
        EXPECT_EQ(drag.moveTo(itemArea()), Qt::IgnoreAction);
        EXPECT_FALSE(highlight()->isSomethingDragging());
        EXPECT_EQ(drag.drop(), Qt::IgnoreAction);
        NVDepotDropView::setApplicationIsRunningModal(nullptr);
    }
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_TRUE(m_primary->items().isEmpty());
    EXPECT_EQ(controller.contentModel()->rowCount(), 0);

    // With no modal window the same drag is taken.
    WindowDrag drag(window(), files.get());
    EXPECT_EQ(drag.moveTo(itemArea()), Qt::CopyAction);
    EXPECT_EQ(drag.drop(), Qt::CopyAction);
    EXPECT_EQ(addedFrom({ file }).size(), 1);
}

// Validation returns 0 for nothing to light, 1 for the item area and 2 for the whole window. The
// test calls it directly, compares it with what a real drag lights, then changes the selection and
// the mounted vaults to reach the remaining answers. No file is dropped, so the original must
// still exist at the end.
TEST_F(DepotDropTest, ValidationAnswersByTheFirstPathThatIsNotALinkAndLightsItsFrame)
{
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    auto &controller = load();
    const QString file = fileToDrop(QStringLiteral("plain.txt"));
    const QString link = vaulttest::workFolder() + QStringLiteral("/drop/link.txt");
    const QString dangling = vaulttest::workFolder() + QStringLiteral("/drop/dangling");
    const QString folderLink = vaulttest::workFolder() + QStringLiteral("/drop/folder-link");
    // The links need the drop folder to exist, which the fileToDrop() call above has ensured. They
    // stand for three kinds: a link to a file, one to nothing, and one to a folder. All three
    // count as links, whatever they point to.
    ASSERT_EQ(::symlink(file.toUtf8().constData(), link.toUtf8().constData()), 0);
    ASSERT_EQ(::symlink("nowhere", dangling.toUtf8().constData()), 0);
    ASSERT_EQ(::symlink(vaulttest::workFolder().toUtf8().constData(), folderLink.toUtf8().constData()), 0);
    const QString missing = vaulttest::workFolder() + QStringLiteral("/drop/missing.txt");

    const struct
    {
        const char *name;
        QStringList paths;
        // Links are passed over until another path is found. For { link, file } the file decides
        // and gives 1; for three links nothing is left and the answer is 0. A missing path is no
        // link, so it gives 1 just as a readable file does.
        unsigned code;
    } cases[] = {
        { "nothing", {}, 0 },
        { "a link", { link }, 0 },
        { "links only", { link, dangling, folderLink }, 0 },
        { "a link, then a file", { link, file }, 1 },
        { "a path that cannot be read", { missing }, 1 },
        { "a file", { file }, 1 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(controller.validateDraggingPaths(c.paths), c.code);
        // The empty case is checked by the direct call alone, as there would be no file for a drag
        // to carry.
        if (c.paths.isEmpty())
            continue;
        // Over the window the answer lights the item-area frame, or nothing at all; links alone are taken unlit, so
        // that their drop can say why they are refused.
        const auto files = filesData(c.paths);
        WindowDrag drag(window(), files.get());
        EXPECT_EQ(drag.moveTo(itemArea()), Qt::CopyAction);
        EXPECT_EQ(highlight()->draggingInsideItems(), c.code == 1);
        EXPECT_FALSE(highlight()->draggingInsideApp());
        drag.leave();
        EXPECT_FALSE(highlight()->isSomethingDragging());
    }

    // While the files hover, the window shows the vault that takes them: the primary vault's "All Files" replaces
    // another vault's group, but never the notes.
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    // Validation does more than answer: it can change the selection. Starting from the other
    // vault's group, one call has to bring the primary vault's "All Files" (row 1) to the front.
    controller.selectVaultIfNeeded(other);
    ASSERT_EQ(controller.selectedVault(), groupOf(other));
    EXPECT_EQ(controller.validateDraggingPaths({ file }), 1u);
    EXPECT_EQ(controller.selectedVault(), groupOf(m_primary));
    EXPECT_EQ(controller.selectedRow(), 1);
    controller.selectNotesVault();
    // Remembered so the next call can be shown to leave the selection alone: with the notes
    // selected the answer is still 1, but the row does not change.
    const int notesRow = controller.selectedRow();
    EXPECT_EQ(controller.validateDraggingPaths({ file }), 1u);
    EXPECT_EQ(controller.selectedRow(), notesRow);
    {
        // The notes view takes no files; the source list still does.
        const auto files = filesData({ file });
        WindowDrag drag(window(), files.get());
        // itemArea() now lies on the notes view, because that is the current content view. The
        // same drag is then accepted over a source-list row, so a refusal at one point does not
        // end the drag.
        EXPECT_EQ(drag.moveTo(itemArea()), Qt::IgnoreAction);
        EXPECT_FALSE(highlight()->isSomethingDragging());
        EXPECT_EQ(drag.moveTo(rowPoint(groupOf(m_primary)->categories().first())), Qt::CopyAction);
        drag.leave();
    }

    // With no group of the vault that takes them (its group gone), the whole window takes the files, also over the
    // source list.
    controller.selectRow(1);
    // Takes the group out of the list while the vault object itself lives on. That is the state in
    // which files have a vault to go to but no row to show it, and validation answers 2.
    controller.vaultManagerDidUnmountVault(&manager(), m_primary);
    ASSERT_FALSE(groupOf(m_primary));
    EXPECT_EQ(controller.validateDraggingPaths({ file }), 2u);
    const auto files = filesData({ file });
    // One point on the content view and one on the source list. The second would be answered row
    // by row in the normal state; here both have to light the whole window.
    for (const QPoint at : { itemArea(), rowPoint(notesGroup()->categories().first()) }) {
        WindowDrag drag(window(), files.get());
        EXPECT_EQ(drag.moveTo(at), Qt::CopyAction);
        EXPECT_TRUE(highlight()->draggingInsideApp());
        EXPECT_FALSE(highlight()->draggingInsideItems());
        drag.leave();
        EXPECT_FALSE(highlight()->isSomethingDragging());
    }
    EXPECT_TRUE(QFileInfo::exists(file));
}

// A drop holding links is accepted as a copy, so that it can be answered with a message about
// them. The three drops together must add exactly one item, the plain file of the last case, and
// leave the link where it was.
TEST_F(DepotDropTest, DroppedLinksAreRefusedAsLinksAloneOrWithFiles)
{
    FakeShellServices shell;
    auto &controller = load();
    const QString file = fileToDrop(QStringLiteral("plain.txt"));
    const QString link = vaulttest::workFolder() + QStringLiteral("/drop/link.txt");
    ASSERT_EQ(::symlink(file.toUtf8().constData(), link.toUtf8().constData()), 0);
    const auto allFiles = groupOf(m_primary)->categories().first();

    const struct
    {
        const char *name;
        QStringList paths;
        bool onSourceList;
    } cases[] = {
        { "a link alone on the items", { link }, false },
        { "a link alone on the source list", { link }, true },
        { "a link with a file", { link, file }, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The fake keeps its calls across the cases, so only those made since this point are
        // compared. Each drop must make a single call that names the link, also when a file came
        // with it.
        const auto before = shell.calls().size();
        const auto files = filesData(c.paths);
        WindowDrag drag(window(), files.get());
        EXPECT_EQ(drag.moveTo(c.onSourceList ? rowPoint(allFiles) : itemArea()), Qt::CopyAction);
        EXPECT_FALSE(highlight()->draggingInsideApp());
        EXPECT_EQ(drag.drop(), Qt::CopyAction);
        EXPECT_EQ(shell.calls().mid(before), QStringList { "links: " + link });
    }
    EXPECT_EQ(addedFrom({ file }).size(), 1);
    EXPECT_EQ(m_primary->items().size(), 1);
    // Still true after the link's target has been taken away, because the test is for the link
    // itself and not for what it points to.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(controller.contentModel()->rowCount(), 1);
}

// Adds files without a drag and checks the selection that results. A stored item is selected
// beforehand, so a selection of exactly two items shows that the new rows replaced the old one
// instead of joining it.
TEST_F(DepotDropTest, AddedFilesAreHiddenIntoTheSelectedGroupAndTheirRowsSelected)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    addStoredItem(*m_primary, vaulttest::workFolder() + QStringLiteral("/earlier.txt"), photos);
    auto &controller = load();
    selectNode(memberNamed(groupOf(m_primary), QStringLiteral("Photos")));
    controller.contentsTable()->selectRow(0);
    const QString first = fileToDrop(QStringLiteral("a.txt"));
    const QString second = fileToDrop(QStringLiteral("b.txt"));

    controller.addFiles({ QUrl::fromLocalFile(first), QUrl::fromLocalFile(second) });
    const auto items = addedFrom({ first, second });
    ASSERT_EQ(items.size(), 2);
    for (const auto &item : items)
        EXPECT_EQ(item->category(), photos);
    EXPECT_EQ(controller.selectedItems().size(), 2);
    for (const auto &item : items)
        EXPECT_TRUE(controller.selectedItems().contains(item));
    EXPECT_TRUE(controller.freshDriveMounted());
    ASSERT_TRUE(allHidden(items));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

// The search text matches "earlier.txt" and none of the "added-N.txt" files. If the filter stayed,
// the new rows would be invisible, so each way of adding has to clear it. The four ways run one
// after another in the same window.
TEST_F(DepotDropTest, FilesAddedUnderASearchAreShownAndSelected)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    addStoredItem(*m_primary, vaulttest::workFolder() + QStringLiteral("/earlier.txt"), photos);
    auto &controller = load();
    const auto photosRow = memberNamed(groupOf(m_primary), QStringLiteral("Photos"));
    selectNode(photosRow);

    // Both drop ways share this; they differ only in the point. The point is worked out when the
    // way runs, against the layout of that moment.
    const auto drop = [&](const QString &file, const QPoint &at) {
        const auto files = filesData({ file });
        WindowDrag drag(window(), files.get());
        EXPECT_EQ(drag.moveTo(at), Qt::CopyAction);
        EXPECT_EQ(drag.drop(), Qt::CopyAction);
    };
    struct Way
    {
        const char *name;
        std::function<void(const QString &file)> add;
    };
    const Way ways[] = {
        // The command Ctrl+O runs: the open dialog.
        { "Ctrl+O",
            [&](const QString &file) {
                controller.addFileAction();
                auto *dialog = window()->findChild<QFileDialog *>();
                ASSERT_TRUE(dialog);
                dialog->setDirectory(QFileInfo(file).absolutePath());
                // "fileNameEdit" is the object name of the line edit in Qt's own file dialog, so
                // this works only while the dialog is not the platform's native one. An ASSERT in
                // here leaves the lambda alone; the wait after the call then fails the test.
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                ASSERT_TRUE(name);
                name->setText(QFileInfo(file).fileName());
                QTest::keyClick(name, Qt::Key_Return);
            } },
        { "a drop on the item area", [&](const QString &file) { drop(file, itemArea()); } },
        { "a drop on the group's row", [&](const QString &file) { drop(file, rowPoint(photosRow)); } },
        // As the application hands over files dropped on the tray or opened with Nivello.
        { "files handed over", [&](const QString &file) { controller.addFiles({ QUrl::fromLocalFile(file) }); } },
    };
    // The rows expected in the group without a search: 1 for the stored item, then one more for
    // each way, ending at 5. It also numbers the files, added-1.txt to added-4.txt, since it is
    // raised only after the file has been made.
    int shown = 1;
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        QLineEdit *search = controller.searchFieldView();
        search->setFocus();
        search->selectAll(); // typed over whatever an earlier way left there
        QTest::keyClicks(search, QStringLiteral("earlier"));
        // From the second way on the group holds more than one item, so a single row proves that
        // the typed search is in force before the file is added.
        ASSERT_EQ(controller.contentModel()->rowCount(), 1);
        const QString file = fileToDrop(QStringLiteral("added-%1.txt").arg(shown));

        way.add(file);
        // The dialog hands over its files only after it has closed, while a drop adds them at
        // once. Waiting for the item covers both, and makes the first() below valid.
        ASSERT_TRUE(testsupport::waitFor([&] {
            const auto items = m_primary->items();
            return std::any_of(
                items.cbegin(), items.cend(), [&](const auto &item) { return item->originPath() == file; });
        }));
        const auto item = addedFrom({ file }).first();
        EXPECT_EQ(item->category(), photos);
        // The search is gone: the group's rows are all shown, the new one selected alone.
        EXPECT_TRUE(search->text().isEmpty());
        EXPECT_TRUE(controller.filterPredicateString().isEmpty());
        EXPECT_EQ(controller.contentModel()->rowCount(), ++shown);
        EXPECT_EQ(controller.selectedItems(), QList<std::shared_ptr<NVItem>> { item });
    }
}

// A tag is not a place to store items in, so the new item goes to the primary vault without a
// group and gets the selected tag's name. The tag is checked before the wait for hiding.
TEST_F(DepotDropTest, FilesAddedWhileATagIsSelectedCarryTheTag)
{
    const auto tagged = addStoredItem(*m_primary, QStringLiteral("/home/u/tagged.txt"));
    tagged->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    manager().tagsCollector()->processItemsInArray({ tagged });
    auto &controller = load();
    const auto tags = controller.vaultReflectorsArray().at(1);
    selectNode(tags->categories().first());
    ASSERT_TRUE(controller.isTagsVaultSelected());

    const QString file = fileToDrop(QStringLiteral("report.txt"));
    controller.addFiles({ QUrl::fromLocalFile(file) });
    const auto items = addedFrom({ file });
    ASSERT_EQ(items.size(), 1);
    EXPECT_FALSE(items.first()->category());
    EXPECT_EQ(items.first()->externalTagBuffer(), QStringLiteral("Work"));
    ASSERT_TRUE(allHidden(items));
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Picks a file and a folder by name in the dialog, then reads Qt's settings file to see that the
// chosen folder's name was not kept. The folder has an unusual name so that a plain text search
// can find it.
TEST_F(DepotDropTest, TheOpenDialogAddsChosenFilesAndFoldersAndKeepsNoTraceOfTheirFolder)
{
    auto &controller = load();
    const QString place = vaulttest::workFolder() + QStringLiteral("/secret-papers");
    const QString file = vaulttest::makeFile(place + QStringLiteral("/letter.txt"));
    const QString folder = place + QStringLiteral("/album");
    vaulttest::makeFile(folder + QStringLiteral("/photo.jpg"));

    controller.addFileAction();
    auto *dialog = window()->findChild<QFileDialog *>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(place);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    // Quoted names side by side are how Qt's file dialog takes several entries typed into one
    // field.
    name->setText(QStringLiteral("\"letter.txt\" \"album\""));
    QTest::keyClick(name, Qt::Key_Return);

    // The files are taken once the dialog has closed.
    EXPECT_TRUE(m_primary->items().isEmpty());
    ASSERT_TRUE(testsupport::waitFor([&] { return m_primary->items().size() == 2; }));
    // The folder comes in as one item with its own path as origin. The photo inside it is not an
    // item of its own, hence two and not three.
    const auto items = addedFrom({ file, folder });
    ASSERT_EQ(items.size(), 2);
    ASSERT_TRUE(allHidden(items));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Qt writes what its dialog remembers when the dialog goes.
    ASSERT_TRUE(testsupport::waitFor([&] { return !window()->findChild<QFileDialog *>(); }));
    QFile settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/QtProject.conf"));
    // The file must exist and open, or the check below would pass without having looked at
    // anything.
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains("secret-papers"));
}

// The open dialog starts in the home folder, not in the folder the program was started from, and then where
// files were last chosen.
TEST_F(DepotDropTest, TheOpenDialogStartsAtHomeThenWhereFilesWereLastChosen)
{
    auto &controller = load();
    const QString startedIn = vaulttest::workFolder() + QStringLiteral("/started-here");
    ASSERT_TRUE(QDir().mkpath(startedIn));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startedIn));
    // The current folder belongs to the whole process, so it is put back on every way out of the
    // test, including a failed ASSERT.
    const auto restoreCurrent = qScopeGuard([&] { QDir::setCurrent(previous); });

    // Returns the dialog found under the window, or null. A former dialog must be deleted before
    // this is called again, since the search could otherwise return the old one.
    const auto openDialog = [&] {
        controller.addFileAction();
        return window()->findChild<QFileDialog *>();
    };
    auto *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());

    const QString place = vaulttest::workFolder() + QStringLiteral("/papers");
    const QString file = vaulttest::makeFile(place + QStringLiteral("/letter.txt"));
    dialog->setDirectory(place);
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_TRUE(name);
    name->setText(QStringLiteral("letter.txt"));
    QTest::keyClick(name, Qt::Key_Return);
    // Waits for two things: the old dialog is gone, so the next search finds the new one, and the
    // original is gone, which means the hiding has got that far. The item does not pass through
    // addedFrom() here, so tear-down does not wait for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return !window()->findChild<QFileDialog *>() && !QFileInfo::exists(file); }));

    dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->directory().absolutePath(), place);
    dialog->reject();
}

// Rows travel as a marker type with an empty payload; the items themselves are held by a
// LocalDragData object inside the process. Data that merely claims the type must therefore be
// refused while hovering, on the drop and in the accept method.
TEST_F(DepotDropTest, RowsOfTheItemTableMoveIntoAGroupOnlyWithDataOfThisProcess)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    const QString origin = vaulttest::workFolder() + QStringLiteral("/private-name.txt");
    const auto item = addStoredItem(*m_primary, origin);
    auto &controller = load();
    const auto photosRow = memberNamed(groupOf(m_primary), QStringLiteral("Photos"));

    // The method returns a new object that the caller has to delete, or null when it writes
    // nothing.
    std::unique_ptr<QMimeData> rows(
        controller.tableViewWriteRowsWithIndexes(static_cast<NVItemsTableView *>(controller.contentsTable()), { 0 }));
    ASSERT_TRUE(rows);
    // Another application reading the drag learns nothing of the item.
    EXPECT_EQ(rows->formats(), QStringList { QString::fromLatin1(LocalDragData::kItemsType) });
    EXPECT_TRUE(rows->data(QString::fromLatin1(LocalDragData::kItemsType)).isEmpty());

    // Data of the same types from elsewhere, however it is filled, moves nothing.
    const QByteArray claims = item->managedObjectID().URIRepresentation().toEncoded() + '\n' + origin.toUtf8();
    for (const char *type : { LocalDragData::kItemsType, LocalDragData::kNotesType }) {
        SCOPED_TRACE(type);
        QMimeData forged;
        forged.setData(QString::fromLatin1(type), claims);
        WindowDrag drag(window(), &forged);
        EXPECT_EQ(drag.moveTo(rowPoint(photosRow)), Qt::IgnoreAction);
        EXPECT_EQ(drag.moveTo(itemArea()), Qt::IgnoreAction);
        EXPECT_EQ(drag.drop(), Qt::IgnoreAction);
        // Calls the accept step without the hover before it, so the refusal is shown to be made
        // there as well and not to depend on validation having run.
        EXPECT_FALSE(controller.outlineViewAcceptDrop(&forged, indexOf(photosRow)));
        EXPECT_FALSE(item->category());
    }

    WindowDrag drag(window(), rows.get());
    // The same point that refused the forged data now answers with a move. Afterwards both sides
    // of the relation are checked: the item's group, and the group's list of items.
    EXPECT_EQ(drag.moveTo(rowPoint(photosRow)), Qt::MoveAction);
    EXPECT_EQ(drag.drop(), Qt::MoveAction);
    EXPECT_EQ(item->category(), photos);
    EXPECT_TRUE(photos->items().contains(item));
}

// Starts a drag with real mouse events instead of calling the write method. The second row is
// used, so a drag that wrongly carried the first row would be noticed.
TEST_F(DepotDropTest, DraggingSelectedRowsOfTheItemTableCarriesThoseItems)
{
    addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    const auto second = addStoredItem(*m_primary, QStringLiteral("/home/u/b.txt"));
    auto &controller = load();
    auto *table = static_cast<NVItemsTableView *>(controller.contentsTable());
    // Built from the row's position and height in viewport coordinates, the same ones in which the
    // mouse events are sent.
    const QRect row(0, table->rowViewportPosition(1), table->viewport()->width(), table->rowHeight(1));

    QWidget *viewport = table->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, row.center());
    // The test platform ends every drag at once; the drag object stays until the event loop next deletes objects.
    QTest::mouseMove(viewport, row.center() + QPoint(0, -2));
    // Goes past the distance at which Qt starts a drag; with a start distance of 10 this is 20
    // points above the press. The move of 2 points before it stays below that limit.
    QTest::mouseMove(viewport, row.center() + QPoint(0, -QApplication::startDragDistance() - 10));
    QList<std::shared_ptr<NVItem>> carried;
    auto *drag = table->findChild<QDrag *>();
    const bool started = drag != nullptr;
    // A drag without the depot's own data gives null and leaves the list empty. The entries hold
    // weak references to the items, so each is locked to get a pointer that can be compared.
    if (const auto *data = drag ? LocalDragData::fromMimeData(drag->mimeData()) : nullptr) {
        for (const auto &entry : data->items())
            carried << entry.item.lock();
    }
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, row.center());

    EXPECT_TRUE(started);
    EXPECT_EQ(carried, QList<std::shared_ptr<NVItem>> { second });
}

// A tag's list can mix items of several vaults, and a drop has to settle whose rows count. The
// vault of the first carried item decides: its rows accept and move its own items, while the other
// vault's rows refuse. Dropping on a tag applies to all the items instead.
TEST_F(DepotDropTest, RowsOfATagListMoveOnlyTheItemsOfTheTargetRowsVault)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    const auto mine = addStoredItem(*m_primary, QStringLiteral("/home/u/mine.txt"), photos);
    auto &controller = load();
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    const auto docs = other->addCategoryWithTitle(QStringLiteral("Docs"));
    const auto theirs = addStoredItem(*other, QStringLiteral("/home/u/theirs.txt"), docs);
    const auto home = addStoredItem(*m_primary, QStringLiteral("/home/u/home.txt"));
    mine->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    theirs->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    home->setAttributes(NVFileMetaData::addTag(QStringLiteral("Home"), {}));
    const auto collector = manager().tagsCollector();
    collector->processItemsInArray({ mine, theirs, home });
    // The tags came up after the window was loaded, so the controller has to be told about them.
    // Its list then holds the primary vault, the other vault, the tags and the notes, which puts
    // the tags at index 2.
    controller.vaultManagerDidMountTagsCollector(&manager(), collector);
    ASSERT_TRUE(controller.isTagsReflectorMounted());
    const auto tags = controller.vaultReflectorsArray().at(2);
    const auto work = memberNamed(tags, QStringLiteral("Work"));
    const auto homeTag = memberNamed(tags, QStringLiteral("Home"));
    ASSERT_TRUE(work && homeTag);

    selectNode(work);
    // The order is part of the set-up: the primary vault's item comes first, and the answers below
    // follow from that.
    ASSERT_EQ(controller.arrangedItems(), (QList<std::shared_ptr<NVItem>> { mine, theirs }));
    std::unique_ptr<QMimeData> rows(controller.tableViewWriteRowsWithIndexes(
        static_cast<NVItemsTableView *>(controller.contentsTable()), { 0, 1 }));
    // One data object serves several drops, since a drop does not use it up. What the window
    // promised while hovering must be what the drop then does.
    const auto dropOn = [&](const std::shared_ptr<NVSourceListNode> &row) {
        WindowDrag drag(window(), rows.get());
        const Qt::DropAction hover = drag.moveTo(rowPoint(row));
        const Qt::DropAction dropped = drag.drop();
        EXPECT_EQ(hover, dropped);
        return dropped;
    };

    // The rows of the first item's vault take the drop, for that vault's items only.
    EXPECT_EQ(dropOn(groupOf(m_primary)->categories().first()), Qt::MoveAction);
    // "All Files" takes the item out of its group, and the drop on "Photos" puts it back. The
    // other vault's item was carried both times and has to stay in "Docs".
    EXPECT_FALSE(mine->category());
    EXPECT_EQ(theirs->category(), docs);
    EXPECT_EQ(dropOn(memberNamed(groupOf(m_primary), QStringLiteral("Photos"))), Qt::MoveAction);
    EXPECT_EQ(mine->category(), photos);
    EXPECT_EQ(theirs->category(), docs);
    EXPECT_EQ(dropOn(memberNamed(groupOf(other), QStringLiteral("Docs"))), Qt::IgnoreAction);
    EXPECT_EQ(dropOn(groupOf(m_primary)), Qt::IgnoreAction); // a header
    EXPECT_EQ(dropOn(notesGroup()->categories().first()), Qt::IgnoreAction);
    EXPECT_EQ(mine->category(), photos);

    // A tag goes to every item.
    EXPECT_EQ(dropOn(homeTag), Qt::MoveAction);
    const auto homeItems = std::dynamic_pointer_cast<NVTag>(homeTag->representedObject())->items();
    EXPECT_TRUE(homeItems.contains(mine));
    EXPECT_TRUE(homeItems.contains(theirs));
    EXPECT_TRUE(NVFileMetaData::tagNamesFromAttributes(theirs->attributes())
                    .value_or(QStringList())
                    .contains(QStringLiteral("Home")));

    // Once their vault is gone, its items are skipped.
    manager().removeVaultFromStorage(other);
    controller.vaultManagerDidUnmountVault(&manager(), other);
    // Uses the rows written before the unmount. The result is still true, because the primary
    // vault's item can be moved; the other one is passed over and keeps its group.
    EXPECT_TRUE(controller.outlineViewAcceptDrop(rows.get(), indexOf(groupOf(m_primary)->categories().first())));
    EXPECT_FALSE(mine->category());
    EXPECT_EQ(theirs->category(), docs);
}

// Notes have a drag type of their own and move within the notes group only. Rows of the other
// vault, and the row for a new group, must leave the note where it is.
TEST_F(DepotDropTest, NotesMoveBetweenNoteGroups)
{
    const auto notesVault = manager().notesVault();
    const auto ideas = notesVault->addCategoryWithTitle(QStringLiteral("Ideas"));
    const auto note = notesVault->addNoteWithTitle(QStringLiteral("Plan"), ideas);
    m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    auto &controller = load();
    controller.selectNotesVault();
    ASSERT_TRUE(controller.isNotesVaultSelected());
    std::unique_ptr<QMimeData> rows(
        controller.tableViewWriteRowsWithIndexes(static_cast<NVItemsTableView *>(controller.notesTable()), { 0 }));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->formats(), QStringList { QString::fromLatin1(LocalDragData::kNotesType) });
    // The item table writes no notes.
    EXPECT_FALSE(
        controller.tableViewWriteRowsWithIndexes(static_cast<NVItemsTableView *>(controller.contentsTable()), { 0 }));

    // Returns the note's group after the drop, so each line below is one step of a chain. From
    // "Ideas" the note goes to no group, then back to "Ideas", and the last three drops must not
    // change that.
    const auto dropOn = [&](const std::shared_ptr<NVSourceListNode> &row) {
        WindowDrag drag(window(), rows.get());
        const Qt::DropAction hover = drag.moveTo(rowPoint(row));
        EXPECT_EQ(drag.drop(), hover);
        return note->category();
    };
    EXPECT_EQ(dropOn(notesGroup()->categories().first()), nullptr); // "All Notes"
    EXPECT_EQ(dropOn(memberNamed(notesGroup(), QStringLiteral("Ideas"))), ideas);
    EXPECT_EQ(dropOn(memberNamed(groupOf(m_primary), QStringLiteral("Photos"))), ideas);
    EXPECT_EQ(dropOn(groupOf(m_primary)->categories().first()), ideas); // "All Files"
    EXPECT_EQ(dropOn(notesGroup()->categories().last()), ideas); // the new-group row
}

// Dropping rows on the table itself means joining the group whose list is shown. The same data
// object is used on "All Files" and on "Photos", so the effect comes from the list and not from
// the data.
TEST_F(DepotDropTest, RowsDroppedOnTheirTableJoinItsGroupAndLightTheItemArea)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    const auto loose = addStoredItem(*m_primary, QStringLiteral("/home/u/loose.txt"));
    const auto grouped = addStoredItem(*m_primary, QStringLiteral("/home/u/grouped.txt"), photos);
    auto &controller = load();
    auto *table = static_cast<NVItemsTableView *>(controller.contentsTable());
    const QPoint onTable = table->viewport()->mapTo(window(), table->viewport()->rect().center());

    // On "All Files", a list of no group, the rows leave their groups.
    std::unique_ptr<QMimeData> all(controller.tableViewWriteRowsWithIndexes(table, { 0, 1 }));
    {
        // The first drag only hovers and leaves, to check that leaving puts the light out; the
        // second one drops. Nothing has moved in between.
        WindowDrag drag(window(), all.get());
        EXPECT_EQ(drag.moveTo(onTable), Qt::MoveAction);
        EXPECT_TRUE(highlight()->draggingInsideItems());
        drag.leave();
        EXPECT_FALSE(highlight()->isSomethingDragging());
    }
    {
        WindowDrag drag(window(), all.get());
        drag.moveTo(onTable);
        EXPECT_EQ(drag.drop(), Qt::MoveAction);
        EXPECT_FALSE(highlight()->isSomethingDragging());
    }
    // The grouped item has lost its group and the loose one had none to lose. Both now start from
    // the same state for the drop on the group's list.
    EXPECT_FALSE(grouped->category());
    EXPECT_FALSE(loose->category());

    // On a group's list they join that group.
    selectNode(memberNamed(groupOf(m_primary), QStringLiteral("Photos")));
    WindowDrag drag(window(), all.get());
    EXPECT_EQ(drag.moveTo(onTable), Qt::MoveAction);
    EXPECT_EQ(drag.drop(), Qt::MoveAction);
    EXPECT_EQ(loose->category(), photos);
    EXPECT_EQ(grouped->category(), photos);

    // The notes list takes no item rows.
    controller.selectNotesVault();
    // Asked directly, with item rows against the notes table: the answer depends on the table as
    // well as on the data.
    EXPECT_EQ(controller.tableViewValidateDrop(static_cast<NVItemsTableView *>(controller.notesTable()), all.get()),
        Qt::IgnoreAction);
}

// Unlike a drop on a source-list row, which moves the items of one vault, a drop on the list of a
// tag or of all notes takes every carried item out of its group, whichever vault it belongs to.
TEST_F(DepotDropTest, RowsDroppedOnATagsOrAllNotesListLeaveTheirGroupsInEveryVault)
{
    const auto photos = m_primary->addCategoryWithTitle(QStringLiteral("Photos"));
    const auto mine = addStoredItem(*m_primary, QStringLiteral("/home/u/mine.txt"), photos);
    const auto notesVault = manager().notesVault();
    const auto ideas = notesVault->addCategoryWithTitle(QStringLiteral("Ideas"));
    const auto note = notesVault->addNoteWithTitle(QStringLiteral("Plan"), ideas);
    auto &controller = load();
    const auto other = mountVault(QStringLiteral("Other.qvault"));
    ASSERT_TRUE(other);
    const auto docs = other->addCategoryWithTitle(QStringLiteral("Docs"));
    const auto theirs = addStoredItem(*other, QStringLiteral("/home/u/theirs.txt"), docs);
    for (const auto &item : { mine, theirs })
        item->setAttributes(NVFileMetaData::addTag(QStringLiteral("Work"), {}));
    const auto collector = manager().tagsCollector();
    collector->processItemsInArray({ mine, theirs });
    controller.vaultManagerDidMountTagsCollector(&manager(), collector);
    const auto work = memberNamed(controller.vaultReflectorsArray().at(2), QStringLiteral("Work"));
    ASSERT_TRUE(work);

    // Writes the rows of the given table and drops them on its own middle, so source and target
    // are the same list.
    const auto dropOnTable = [&](QTableView *table) {
        std::unique_ptr<QMimeData> rows(
            controller.tableViewWriteRowsWithIndexes(static_cast<NVItemsTableView *>(table), { 0, 1 }));
        WindowDrag drag(window(), rows.get());
        EXPECT_EQ(drag.moveTo(table->viewport()->mapTo(window(), table->viewport()->rect().center())), Qt::MoveAction);
        return drag.drop();
    };
    selectNode(work);
    ASSERT_EQ(controller.arrangedItems().size(), 2);
    EXPECT_EQ(dropOnTable(controller.contentsTable()), Qt::MoveAction);
    EXPECT_FALSE(mine->category());
    EXPECT_FALSE(theirs->category());
    // The groups' own lists are checked too, since an item without a group could still be listed
    // by the group it left.
    EXPECT_FALSE(photos->items().contains(mine));
    EXPECT_FALSE(docs->items().contains(theirs));

    controller.selectNotesVault(); // "All Notes"
    EXPECT_EQ(dropOnTable(controller.notesTable()), Qt::MoveAction);
    EXPECT_FALSE(note->category());
}

// Tests the highlight view alone, on a plain window of known size, by its rectangle and by single
// pixels. The two frames exclude each other: lighting one puts the other out.
TEST_F(DepotDropTest, TheHighlightFramesTheItemAreaOrTheWholeWindow)
{
    QWidget window;
    window.resize(400, 300);
    window.show();
    // A plain black background makes the frame easy to tell apart, and filling it covers each
    // pixel of the rendered image, which QImage leaves uninitialised.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    // The window owns the view. No layout is involved, so the size checked next is one the view
    // has taken from its parent itself.
    auto *view = new NVDropFeedbackView(&window);
    EXPECT_EQ(view->size(), QSize(400, 300));
    const QColor stroke = QColor::fromRgbF(0.84f, 0.75f, 0.47f);
    const auto render = [&] {
        QImage image(window.size(), QImage::Format_ARGB32);
        window.render(&image);
        return image;
    };
    // Allows a difference below 8 in each colour channel, for rounding and smoothed edges. The
    // background check has no such margin, as untouched pixels stay exactly black.
    const auto isStroke = [&](const QImage &image, int x, int y) {
        const QColor pixel = image.pixelColor(x, y);
        return std::abs(pixel.red() - stroke.red()) < 8 && std::abs(pixel.green() - stroke.green()) < 8
            && std::abs(pixel.blue() - stroke.blue()) < 8;
    };
    const auto isBackground = [&](const QImage &image, int x, int y) { return image.pixelColor(x, y) == Qt::black; };

    // Unlit, it hides nothing of the window.
    EXPECT_TRUE(view->highlightRect().isNull());
    QImage image = render();
    for (const QPoint at : { QPoint(2, 150), QPoint(188, 150), QPoint(200, 150) })
        EXPECT_TRUE(isBackground(image, at.x(), at.y()));

    // The item area: from 188 points at the left, 2 at the top, to 3 at the right and 52 at the bottom.
    view->setDraggingInsideItems(true);
    // For a window of 400 by 300 this is 209 wide and 246 high, so the right edge lies at 188 +
    // 209 = 397 and the bottom edge at 2 + 246 = 248. The pixels below are read on these edges,
    // inside the frame, and outside it.
    EXPECT_EQ(view->highlightRect(), QRectF(188, 2, 400 - 191, 300 - 54));
    image = render();
    EXPECT_TRUE(isStroke(image, 188, 150));
    EXPECT_TRUE(isStroke(image, 397, 150));
    EXPECT_TRUE(isStroke(image, 300, 2));
    EXPECT_TRUE(isStroke(image, 300, 248));
    EXPECT_TRUE(isBackground(image, 2, 150));
    EXPECT_TRUE(isBackground(image, 300, 150));
    EXPECT_TRUE(isBackground(image, 300, 290));

    // The whole window, inset by 2; lighting it puts the item area out.
    view->setDraggingInsideApp(true);
    EXPECT_FALSE(view->draggingInsideItems());
    EXPECT_EQ(view->highlightRect(), QRectF(2, 2, 396, 296));
    image = render();
    EXPECT_TRUE(isStroke(image, 2, 150));
    EXPECT_TRUE(isStroke(image, 300, 297));
    // The left edge of the former frame ran through this pixel; it is black again, so the old
    // frame is no longer painted.
    EXPECT_TRUE(isBackground(image, 188, 150));
    view->setDraggingInsideItems(true);
    EXPECT_FALSE(view->draggingInsideApp());

    view->removeDraggingHighlights();
    EXPECT_FALSE(view->isSomethingDragging());

    // It follows its window's size and stays above what is added to the window later.
    window.resize(500, 320);
    EXPECT_EQ(view->size(), QSize(500, 320));
    auto *later = new QWidget(&window);
    // Qt keeps children in stacking order, so the last one lies on top. The view has to get back
    // there by itself after another child has been added.
    EXPECT_EQ(window.children().last(), view);
    EXPECT_NE(window.children().last(), later);
}

// In the depot the item-area frame lies on the item list itself: below the sort button and the search field, down to
// the list's own bottom edge, at any window size.
TEST_F(DepotDropTest, TheItemAreaFrameLiesOnTheItemList)
{
    auto &controller = load();
    QWidget *list = controller.contentsTable();
    // The sort button and the search field lie in the window's top bar.
    QList<QWidget *> above;
    for (const char *name : { "sortingButton", "searchField" })
        above << window()->findChild<QWidget *>(QLatin1String(name));
    // A control that cannot be found would be a null pointer in the list, and the loop below
    // dereferences each of them.
    ASSERT_FALSE(above.contains(nullptr));
    for (const QSize size : { QSize(820, 520), QSize(1000, 700) }) {
        window()->resize(size);
        // Lets the layout settle after the resize; otherwise the list's geometry could still be
        // that of the previous size.
        QCoreApplication::processEvents();
        highlight()->setDraggingInsideItems(true);
        // The list's rectangle in window coordinates, made smaller by 1 on each side. The
        // highlight's rectangle is in its own coordinates, so the view's position is added before
        // the two are compared.
        const QRectF onList = QRectF(QRect(list->mapTo(window(), QPoint(0, 0)), list->size())).adjusted(1, 1, -1, -1);
        const QRectF frame = highlight()->highlightRect().translated(highlight()->pos());
        EXPECT_EQ(frame, onList) << size.width();
        for (QWidget *control : above)
            EXPECT_GE(frame.top(), control->mapTo(window(), QPoint(0, control->height())).y()) << size.width();
        highlight()->removeDraggingHighlights();
    }
}

// Sending the event does not return while the menu is open, so a timer set beforehand looks at the
// table in the meantime. It records the row, takes a picture of the table and closes the menu,
// which lets the test go on.
TEST_F(DepotDropTest, TheRowOfAnOpenContextMenuIsOutlined)
{
    addStoredItem(*m_primary, QStringLiteral("/home/u/a.txt"));
    addStoredItem(*m_primary, QStringLiteral("/home/u/b.txt"));
    auto &controller = load();
    auto *table = static_cast<NVItemsTableView *>(controller.contentsTable());
    const QRect second(0, table->rowViewportPosition(1), table->viewport()->width(), table->rowHeight(1));
    const QColor outline = QColor::fromRgbF(0.1f, 0.61f, 0.91f);

    // Neither a row nor the -1 that means no menu, so a timer that never ran shows up as a
    // failure.
    int rowWhileOpen = -2;
    QImage picture;
    QTimer::singleShot(0, [&] {
        rowWhileOpen = table->contextMenuRow();
        picture = table->viewport()->grab().toImage();
        if (QWidget *menu = QApplication::activePopupWidget())
            menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, second.center(), table->viewport()->mapToGlobal(second.center()));
    QApplication::sendEvent(table->viewport(), &event);

    EXPECT_EQ(rowWhileOpen, 1);
    EXPECT_EQ(table->contextMenuRow(), -1);
    ASSERT_FALSE(picture.isNull());
    // The picture is in device pixels, while positions are in points. At a scale of 2, the
    // outline's edge 3 points in is read at pixel 6.
    const qreal scale = picture.devicePixelRatio();
    // The left edge of the outline: 3 points in, one point higher than the row's middle would put it.
    const QColor edge = picture.pixelColor(int(3 * scale), int((second.center().y() - 1) * scale));
    EXPECT_LT(std::abs(edge.red() - outline.red()), 24);
    EXPECT_LT(std::abs(edge.green() - outline.green()), 24);
    EXPECT_LT(std::abs(edge.blue() - outline.blue()), 24);
}
