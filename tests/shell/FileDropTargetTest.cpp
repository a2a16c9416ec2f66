/*
 * Sends drag and drop events straight to a window and its two text fields, and checks which of
 * them the drop target takes before the widget under the pointer can. Each row builds its own drag
 * data, sends an enter and then a drop, and compares the target's state and its dropped signal
 * with the paths the row expects. A drag counts as taken only when all its addresses are local
 * files.
 */
#include "shell/FileDropTarget.h"

#include "TestSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// A window with a text field, as the gate and the tray panel are: a drag of files is taken anywhere over it, the
// field included; every other drag is left to the field.
TEST(FileDropTargetTest, TakesDragsOfLocalFilesOnlyAndLeavesTheRestToTheWidgetUnderThePointer)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *field = new QLineEdit(&window);
    layout->addWidget(field);
    // Created between the two fields, so one exists before it and one is added after. The window
    // owns all three.
    auto *target = new FileDropTarget(&window);
    // A widget added later takes part too.
    auto *later = new QLineEdit(&window);
    layout->addWidget(later);
    window.show();

    const QUrl b = QUrl::fromLocalFile(QStringLiteral("/home/ana/b.txt"));
    const QUrl a = QUrl::fromLocalFile(QStringLiteral("/home/ana/ä ß.txt"));
    struct Case
    {
        const char *name;
        QList<QUrl> urls;
        QString text;
        QWidget *over;
        QStringList dropped; // empty: the drag is not taken
    };
    const std::vector<Case> cases {
        { "files, in the drag's order, over the window", { b, a }, {}, &window,
            { QStringLiteral("/home/ana/b.txt"), QStringLiteral("/home/ana/ä ß.txt") } },
        { "a file over the text field", { a }, QStringLiteral("/home/ana/ä ß.txt"), field,
            { QStringLiteral("/home/ana/ä ß.txt") } },
        { "a file over a field added later", { b }, {}, later, { QStringLiteral("/home/ana/b.txt") } },
        { "a file and a web address", { b, QUrl(QStringLiteral("https://example.org/a.txt")) }, {}, &window, {} },
        { "a web address alone", { QUrl(QStringLiteral("https://example.org/")) }, {}, &window, {} },
        { "text alone over the field", {}, QStringLiteral("plain words"), field, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so what the field holds after the loop comes from the last one.
        // The row with plain text therefore has to stay last.
        field->clear();
        later->clear();
        // A new spy per row, so its count covers this row's drop alone.
        QSignalSpy dropped(target, &FileDropTarget::dropped);
        QMimeData data;
        if (!c.urls.isEmpty())
            data.setUrls(c.urls);
        // A file drag can carry its path as text as well; the field would insert that text if the
        // drop reached it.
        if (!c.text.isEmpty())
            data.setText(c.text);
        // Offers both copy and move, so the copy expected below is the target's own choice.
        QDragEnterEvent enter(QPoint(4, 4), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.over, &enter);
        const bool taken = !c.dropped.isEmpty();
        EXPECT_EQ(target->isTargeted(), taken);
        if (taken) {
            EXPECT_TRUE(enter.isAccepted());
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        } else if (c.over == &window) {
            // Checked over the window only, as a text field may accept a drag of text for itself.
            EXPECT_FALSE(enter.isAccepted()) << "no copy cursor";
        }
        QDropEvent drop(QPointF(4, 4), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(c.over, &drop);
        EXPECT_FALSE(target->isTargeted());
        if (taken) {
            ASSERT_EQ(dropped.size(), 1);
            EXPECT_EQ(dropped.first().first().toStringList(), c.dropped);
            EXPECT_TRUE(field->text().isEmpty()) << "a dropped file is not typed into the field";
            EXPECT_TRUE(later->text().isEmpty());
        } else {
            EXPECT_TRUE(dropped.isEmpty());
        }
    }
    // The field still takes dropped text as its own.
    EXPECT_EQ(field->text(), QStringLiteral("plain words"));
}

} // namespace
