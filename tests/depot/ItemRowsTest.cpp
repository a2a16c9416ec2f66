/*
 * Checks what a row of the depot window's item and note lists looks like and how its controls
 * react. Some tests paint a delegate into a QImage and compare pixels; others go through
 * ItemRowsTest, where load() builds and shows a window over the vault's contents and cellAt()
 * fetches the live cell laid over a row. Items go into the vault before load(), except where a
 * test adds to the running window. The hide manager's delegate, the icon provider and the picture
 * caches are process-wide, so a test that relies on one installs or clears it first.
 */
#include "ControlTesting.h"
#include "DepotWindowTestSupport.h"

#include "depot/controls/ControlPalette.h"
#include "depot/drawn/KTDraggableImageView.h"
#include "depot/drawn/ValueTransformers.h"
#include "depot/items/NVItemCellView.h"
#include "depot/items/NVItemRowDelegate.h"
#include "depot/items/NVRevealButton.h"
#include "depot/sorting/NVSortingController.h"
#include "notes/NVNote.h"
#include "notes/NVNotesVault.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"

#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

using namespace controltesting;
using namespace controlpalette;
using namespace sourcelisttest;

namespace {

// ---- the selection of both lists ----

TEST(ItemRows, TheSelectionOfBothListsIsBrighterOnlyWhileTheirTableHasFocusInTheActiveWindow)
{
    QStandardItemModel model(1, 1);
    model.setItem(0, 0, new QStandardItem());
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *table = new QTableView;
    auto *other = new QLineEdit;
    layout->addWidget(table);
    layout->addWidget(other);
    table->setModel(&model);
    window.resize(300, 200);
    window.show();
    QApplication::processEvents();

    // Both delegates go through the same cases below, so the item list and the note list are held
    // to one selection colour and one pair of strengths.
    NVItemRowDelegate items;
    NVNoteRowDelegate notes([] { return false; });
    const QColor tint = deviceRGB(0.83, 0.85, 1.0);
    struct Case
    {
        const char *name;
        bool active;
        bool tableFocused;
        qreal alpha;
    };
    // The stronger 0.15 needs both flags at once; losing either the focus or the active window
    // gives the same 0.07.
    const Case cases[] = {
        { "focused table, active window", true, true, 0.15 },
        { "another control focused", true, false, 0.07 },
        { "inactive window", false, true, 0.07 },
    };
    for (QStyledItemDelegate *delegate : std::initializer_list<QStyledItemDelegate *> { &items, &notes }) {
        for (const Case &c : cases) {
            QApplication::setActiveWindow(c.active ? &window : nullptr);
            (c.tableFocused ? static_cast<QWidget *>(table) : other)->setFocus();
            // Activation and focus changes have to be delivered before initFrom() reads the
            // table's state, or a case would be painted with the state of the one before it.
            QApplication::processEvents();
            QStyleOptionViewItem option;
            option.initFrom(table);
            option.widget = table;
            option.rect = QRect(0, 0, 300, 40);
            // initFrom() copies the widget's state but knows nothing of rows, so the selection is
            // added by hand.
            option.state |= QStyle::State_Selected;
            QImage image(300, 40, QImage::Format_ARGB32);
            image.fill(background());
            {
                // The inner block ends the painter before the image is read; the pixels are
                // complete only once painting has finished.
                QPainter painter(&image);
                delegate->paint(&painter, option, model.index(0, 0));
            }
            // The sample is taken at the middle of the 300 by 40 row, away from the edges of the
            // box. Blending rounds, so 2 is passed here as slack, while the bare background
            // further down is compared with 0.
            EXPECT_TRUE(near(image, QPoint(150, 20), over(background(), tint, c.alpha), 2))
                << c.name << (delegate == &items ? " (items)" : " (notes)");
            // An unselected row has no box.
            option.state &= ~QStyle::State_Selected;
            // The image still holds the selection box from the first paint; without a new fill the
            // check for a bare background would read the old pixels.
            image.fill(background());
            {
                QPainter painter(&image);
                delegate->paint(&painter, option, model.index(0, 0));
            }
            EXPECT_TRUE(near(image, QPoint(150, 20), background(), 0)) << c.name;
        }
    }
    // The active window is application-wide state, and this window is about to be destroyed with
    // the test.
    QApplication::setActiveWindow(nullptr);
}

// ---- rows of the depot window ----

class ItemRowsTest : public DepotWindowFixture
{
protected:
    // Builds the controller, records revealed paths in m_revealed in place of opening a file
    // manager, then shows the window and runs the event loop so that the rows are laid out before
    // a test asks for their cells. The reference belongs to m_controller and dies with it.
    NVMainWindowController &load()
    {
        m_controller = std::make_unique<NVMainWindowController>();
        m_controller->setRevealFunction([this](const QStringList &paths) { m_revealed << paths; });
        m_controller->loadContents();
        m_controller->window()->resize(820, 500);
        m_controller->window()->show();
        QApplication::processEvents();
        return *m_controller;
    }

    // Gives null when the row does not exist, has no widget or has one of another type. It reads
    // m_controller, so load() must have run. A change to the item may bring another widget, so
    // fetch the cell again after one.
    NVItemCellView *cellAt(int row) const
    {
        return qobject_cast<NVItemCellView *>(
            m_controller->contentsTable()->indexWidget(m_controller->contentModel()->index(row, 0)));
    }

    // Holds the paths of all reveals one after another, not one list per call.
    QStringList m_revealed;
};

TEST_F(ItemRowsTest, ARowShowsItsParentFolderFromHomeAndItsDateAndTheLiveCellMatchesThePaintedRow)
{
    // The texts with a tilde below hold only if the home folder is the one that the test support
    // set up.
    ASSERT_EQ(QDir::homePath(), testsupport::testHome());
    const QString origin = vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/Documents/Trip/plan.txt"));
    const auto used = addStoredItem(*m_primary, origin, nullptr, 8);
    const QDateTime lastUsed(QDate(2026, 3, 4), QTime(10, 30));
    used->setLastUsedDate(lastUsed);
    used->setTagColorIndexes({ 6, 4 });
    const auto fresh = addStoredItem(
        *m_primary, vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/b.txt")), nullptr, 8);
    auto &controller = load();
    ASSERT_EQ(controller.contentModel()->rowCount(), 2);
    // The row order is left to the sort, so the item is looked up. With two rows the other one is
    // 1 - usedRow: 0 gives 1, and 1 gives 0.
    const int usedRow = controller.contentModel()->rowOfObject(used.get());
    NVItemCellView *cell = cellAt(usedRow);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleField()->text(), QStringLiteral("plan.txt"));
    EXPECT_EQ(cell->subTitle()->text(), QStringLiteral("~/work/Documents/Trip"));
    // Running the expected date through the same transformer keeps the check independent of the
    // date format. The next line makes sure that the two are not equal merely because both are
    // empty.
    EXPECT_EQ(cell->dateField()->text(), NVDateValueTransformer::transformedValue(lastUsed).toString());
    EXPECT_FALSE(cell->dateField()->text().isEmpty());
    // Without a last use the date is the day the item was added.
    NVItemCellView *other = cellAt(1 - usedRow);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->subTitle()->text(), QStringLiteral("~/work"));
    EXPECT_EQ(other->dateField()->text(), NVDateValueTransformer::transformedValue(fresh->creationDate()).toString());

    // The painted row and the live cell over it show the same pixels.
    const QModelIndex index = controller.contentModel()->index(usedRow, 0);
    QTableView *table = controller.contentsTable();
    QStyleOptionViewItem option;
    option.initFrom(table->viewport());
    option.widget = table;
    option.font = table->font();
    // The rectangle starts at the origin and has the cell's size, so the painted row and the
    // rendered cell cover the same pixels of two equally large images.
    option.rect = QRect(QPoint(0, 0), cell->size());
    // Renders both sides anew at each call, so the same comparison can be repeated after the item
    // has changed. A count says more than a yes or no when the test fails.
    const auto differingPixels = [&] {
        QImage painted(cell->size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            // A fresh delegate paints the complete row here. The table's own delegate cannot stand
            // in for it, because it leaves the contents to the live cell, as the end of this test
            // shows.
            NVItemRowDelegate().paint(&painter, option, index);
        }
        QImage live(cell->size(), QImage::Format_ARGB32_Premultiplied);
        live.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, which would otherwise fill the
        // transparent image and make it differ from the painted one.
        cell->render(&live, QPoint(), QRegion(), QWidget::DrawChildren);
        int differing = 0;
        for (int y = 0; y < live.height(); ++y) {
            for (int x = 0; x < live.width(); ++x)
                differing += live.pixel(x, y) != painted.pixel(x, y);
        }
        return differing;
    };
    EXPECT_EQ(differingPixels(), 0);
    // The cell follows the item's tags and dates as the painted rows do.
    used->setTagColorIndexes({ 7, 3, 5 });
    used->setLastUsedDate(QDateTime(QDate(2025, 11, 20), QTime(8, 0)));
    QApplication::processEvents();
    EXPECT_EQ(differingPixels(), 0);
    // The row's own delegate paints nothing under a live cell but the selection, so nothing shows twice.
    QImage under(cell->size(), QImage::Format_ARGB32_Premultiplied);
    under.fill(Qt::transparent);
    {
        QPainter painter(&under);
        // The option carries no selected state, so the table's delegate has nothing at all to draw
        // and the image must stay as transparent as the reference.
        table->itemDelegate()->paint(&painter, option, index);
    }
    QImage clear(cell->size(), QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    EXPECT_EQ(under, clear);
}

TEST_F(ItemRowsTest, OnlyFoldersInsideTheHomeFolderReadFromTilde)
{
    const QString home = QDir::homePath();
    // The third path only begins with the same letters as the home folder: with a home of /home/u
    // it lies in /home/ux, so a plain prefix test would wrongly give a tilde. A file directly in
    // the home folder reads "~" without a slash, and one in the root keeps "/".
    const struct
    {
        QString origin;
        QString shown;
    } cases[] = {
        { home + QStringLiteral("/Documents/a.txt"), QStringLiteral("~/Documents") },
        { home + QStringLiteral("/a.txt"), QStringLiteral("~") },
        { home + QStringLiteral("x/Documents/a.txt"), home + QStringLiteral("x/Documents") },
        { QStringLiteral("/srv/data/a.txt"), QStringLiteral("/srv/data") },
        { QStringLiteral("/a.txt"), QStringLiteral("/") },
    };
    for (const auto &c : cases) {
        const auto item = NVItem::itemWithOriginPath(c.origin, 1, false, nullptr, nullptr, QString(), nullptr);
        EXPECT_EQ(itemrow::parentFolderText(*item), c.shown) << c.origin.toStdString();
    }
}

TEST_F(ItemRowsTest, TheRevealButtonRevealsAVisibleItemAndIsOffWhileTheItemIsHidden)
{
    // Held in a local variable for the whole test, since the hide started further down still needs
    // it.
    const auto delegate = std::make_shared<AcceptingDelegate>();
    NVHideManager::sharedInstance().setDelegate(delegate);
    const QString origin = vaulttest::makeFile(vaulttest::workFolder() + QStringLiteral("/report.txt"));
    const auto item = addStoredItem(*m_primary, origin, nullptr, 8);
    auto &controller = load();
    NVItemCellView *cell = cellAt(0);
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->revealButton()->isEnabled());
    QTest::mouseClick(cell->revealButton(), Qt::LeftButton);
    EXPECT_EQ(m_revealed, QStringList { origin });

    controller.processItem(item);
    // isHidden() alone does not mark the end of a hide; the item must also be unlocked. The button
    // follows the item separately, hence the second wait, which fetches the cell anew on each try.
    ASSERT_TRUE(testsupport::waitFor([&] { return item->isHidden() && !item->locked(); }));
    ASSERT_TRUE(testsupport::waitFor([&] { return cellAt(0) && !cellAt(0)->revealButton()->isEnabled(); }));
    QTest::mouseClick(cellAt(0)->revealButton(), Qt::LeftButton);
    // The list still holds the single path of the first click, so the click on the disabled button
    // revealed nothing.
    EXPECT_EQ(m_revealed, QStringList { origin });
}

// ---- icons ----

class CountingIconProvider : public NVItemIconProvider
{
public:
    // Offers no thumbnail, so the picture has to come from iconForFileType(), where the calls are
    // counted. The flag is written without a check: callers must pass a valid pointer.
    QImage thumbnailWithPath(const QString &, bool *drawnFromFile, bool) override
    {
        *drawnFromFile = false;
        return QImage();
    }
    // The colour tells which type was asked for: red for pdf, green for the rest. The tests can
    // thus see from one pixel whether a picture was shared with the wrong type.
    QImage iconForFileType(const QString &extension, bool) override
    {
        ++calls;
        QImage image(250, 250, QImage::Format_ARGB32);
        image.fill(extension == QLatin1String("pdf") ? Qt::red : Qt::green);
        return image;
    }
    // Rises only when a picture is really requested, so an answer from the cache leaves it
    // unchanged.
    int calls = 0;
};

// Clearing the caches after installing the provider matters: a picture left by an earlier test
// would answer the first request and the count would stay at 0. The same two steps at the end keep
// the red and green pictures from reaching later tests.
TEST(ItemRows, RowIconsAreKeptSmallAndSharedByTypeNeverInTheItems)
{
    const auto provider = std::make_shared<CountingIconProvider>();
    NVItemIconProvider::install(provider);
    itemrow::clearPictureCaches();
    const auto item = [](const QString &path) {
        return NVItem::itemWithOriginPath(path, 1, false, nullptr, nullptr, QString(), nullptr);
    };
    const auto first = item(QStringLiteral("/srv/a.pdf"));
    const auto second = item(QStringLiteral("/srv/b.pdf"));
    const auto other = item(QStringLiteral("/srv/c.txt"));
    const QPixmap picture = itemrow::iconPicture(first, false, 2.0);
    ASSERT_FALSE(picture.isNull());
    // The side is measured in logical units. At a ratio of 2.0 the pixmap has twice as many device
    // pixels each way, and the pixel checks below use device pixels.
    EXPECT_EQ(picture.deviceIndependentSize(), QSizeF(itemrow::kIconSide, itemrow::kIconSide));
    EXPECT_EQ(picture.toImage().pixelColor(32, 32), QColor(Qt::red));
    itemrow::iconPicture(second, false, 2.0);
    EXPECT_EQ(provider->calls, 1); // one picture per type
    EXPECT_EQ(itemrow::iconPicture(other, false, 2.0).toImage().pixelColor(32, 32), QColor(Qt::green));
    // A hidden item's icon is dimmed.
    EXPECT_NEAR(itemrow::iconPicture(first, true, 2.0).toImage().pixelColor(32, 32).alphaF(), 0.45, 0.01);
    // Painting keeps no full-size picture in the items.
    for (const auto &painted : { first, second, other })
        EXPECT_TRUE(painted->madeIcon().isNull());
    NVItemIconProvider::install(nullptr);
    itemrow::clearPictureCaches();
}

// ---- notes ----

TEST_F(ItemRowsTest, ANoteRowShowsTheDateTheSortChoseAndTheEditorShowsALongTitleFromItsBeginning)
{
    auto &controller = load();
    controller.selectNotesVault();
    const QString title = QStringLiteral("Passport numbers and a rather long title that runs on past the field");
    const auto note = manager().notesVault()->addNoteWithTitle(title, nullptr);
    ASSERT_TRUE(note);
    // The list takes up a new note with a delay, and the content model may still be null while the
    // view changes, so both are checked on each try.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return controller.contentModel() && controller.contentModel()->rowCount() == 1; }));
    controller.notesTable()->selectRow(0);
    QApplication::processEvents();
    auto *titleField = controller.window()->findChild<QLineEdit *>(QStringLiteral("noteTitleField"));
    ASSERT_TRUE(titleField);
    ASSERT_EQ(titleField->text(), title);
    // QLineEdit::setText() leaves the cursor at the end, which scrolls a long title to its tail;
    // position 0 keeps the beginning in view.
    EXPECT_EQ(titleField->cursorPosition(), 0);

    // The row shows the edit date, or the creation date once the notes sort by it.
    note->setLastUsedDate(QDateTime(QDate(2020, 1, 2), QTime(9, 0)));
    QTableView *table = controller.notesTable();
    // Paints the note's row with the date that the sorting controller chooses at that moment. The
    // edit date was set to 2020 and the note was created just now, so the two dates give different
    // pictures.
    const auto row = [&] {
        QStyleOptionViewItem option;
        option.initFrom(table->viewport());
        option.widget = table;
        option.font = table->font();
        option.rect = QRect(0, 0, 300, 40);
        QImage image(300, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        table->itemDelegate()->paint(&painter, option, controller.contentModel()->index(0, 0));
        return image;
    };
    const QImage edited = row();
    controller.sortingController()->setShouldShowCreationNotesDate(true);
    const QImage created = row();
    EXPECT_NE(created, edited);
    controller.sortingController()->setShouldShowCreationNotesDate(false);
    // Switching back gives the first picture again, so the difference came from the chosen date
    // and not from some other change to the row.
    EXPECT_EQ(row(), edited);
}

// ---- image views ----

TEST(ItemRows, AnUndroppableImageViewRefusesADroppedImageThatADraggableOneTakes)
{
    QImage shown(8, 8, QImage::Format_ARGB32);
    shown.fill(Qt::red);
    QImage dropped(8, 8, QImage::Format_ARGB32);
    dropped.fill(Qt::blue);
    QMimeData data;
    data.setImageData(dropped);
    struct Case
    {
        const char *name;
        std::unique_ptr<KTDraggableImageView> view;
        bool takes;
    };
    Case cases[] = {
        { "draggable", std::make_unique<KTDraggableImageView>(), true },
        { "undroppable", std::make_unique<KTUndroppableImageView>(), false },
    };
    for (Case &c : cases) {
        c.view->setImage(shown);
        c.view->resize(40, 40);
        EXPECT_EQ(c.view->acceptDrops(), c.takes) << c.name;
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starting from an ignored event means that an accepted one was accepted by the view
        // itself. The same is done for the drop.
        enter.ignore();
        QApplication::sendEvent(c.view.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), c.takes) << c.name;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        // The drop is sent even to the view that refused the drag, which a real drag would not do,
        // so the refusal is checked for both events separately.
        QApplication::sendEvent(c.view.get(), &drop);
        EXPECT_EQ(drop.isAccepted(), c.takes) << c.name;
        EXPECT_EQ(c.view->image().pixelColor(0, 0), c.takes ? QColor(Qt::blue) : QColor(Qt::red)) << c.name;
    }
}

} // namespace
