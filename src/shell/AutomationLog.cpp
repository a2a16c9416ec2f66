/*
 * Traces what the application shows as text lines in a log file. logPath() is the one switch: it
 * is empty unless the build defines the automation macro and the environment names a file, and
 * write() then does nothing. The watch functions attach to a live widget and stay with it until it
 * is destroyed. Rows and notes are polled by a timer in writeChanges(), which keeps the last line
 * per key and passes on changed ones, while menus are traced from their own opening signal.
 */
#include "shell/AutomationLog.h"

#include "depot/items/NVItemCellView.h"
#include "depot/switch/NVSwitchButton.h"
#include "vault/items/NVItem.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace AutomationLog {

namespace {

// Read from the environment at each call, with nothing cached; without the macro the path is empty
// and every guard below closes.
QString logPath()
{
#ifdef NIVELLO_AUTOMATION
    return qEnvironmentVariable("NIVELLO_AUTOMATION_LOG");
#else
    return QString();
#endif
}

} // namespace

bool isEnabled()
{
    return !logPath().isEmpty();
}

// Opens the file anew for each line in append mode, so earlier lines survive. A file that cannot
// be opened loses the line without an error.
void write(const QString &line)
{
    const QString path = logPath();
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8() + '\n');
    file.flush();
}

void windowShown(const QString &name, QWidget *window)
{
    if (!isEnabled())
        return;
    // winId() creates the native window if there is none yet, so call this after showing. An id of
    // 255 is written as "0xff".
    const quintptr id = window ? static_cast<quintptr>(window->winId()) : 0;
    write(QStringLiteral("shown %1 0x%2").arg(name, QString::number(id, 16)));
}

namespace {

// Every 250 ms while `owner` lives: the lines `current` gives, by key, and each one written when it differs from
// what was written last for its key.
void writeChanges(QObject *owner, std::function<QHash<QString, QString>()> current)
{
    // The timer is a child of `owner` and stops with it, so `current` may hold `owner` as a plain
    // pointer.
    auto *timer = new QTimer(owner);
    // `written` lives inside the mutable lambda, so it carries over from tick to tick.
    QObject::connect(
        timer, &QTimer::timeout, owner, [current = std::move(current), written = QHash<QString, QString>()]() mutable {
            const QHash<QString, QString> lines = current();
            for (auto it = lines.constBegin(); it != lines.constEnd(); ++it) {
                // Keys missing from `lines` stay in `written`: a row that scrolls away and returns
                // unchanged is not written again. Hash order decides the order of lines within one
                // tick.
                if (written.value(it.key()) != it.value()) {
                    written.insert(it.key(), it.value());
                    write(it.value());
                }
            }
        });
    timer->start(250);
}

} // namespace

void watchItemRows(QTableView *table, QWidget *window)
{
    if (!isEnabled() || !table || !window)
        return;
    // `table` owns the timer and can be held plainly; `window` may be destroyed first, hence the
    // QPointer tested on each tick.
    writeChanges(table, [table, window = QPointer<QWidget>(window)] {
        QHash<QString, QString> lines;
        const QAbstractItemModel *model = table->model();
        if (!model || !window || !window->isVisible())
            return lines;
        for (int row = 0; row < model->rowCount(); ++row) {
            auto *cell = qobject_cast<NVItemCellView *>(table->indexWidget(model->index(row, 0)));
            if (!cell || !cell->isVisible() || !cell->objectValue() || !cell->processButton())
                continue;
            const QWidget *knob = cell->processButton();
            // A 40x20 switch at (300, 50) in `window` gives "319 59", as its rect's centre is (19,
            // 9).
            const QPoint centre = knob->mapTo(window, knob->rect().center());
            const QString title = cell->objectValue()->title();
            lines.insert(title,
                QStringLiteral("row %1 %2 %3 %4")
                    .arg(title)
                    .arg(centre.x())
                    .arg(centre.y())
                    .arg(cell->objectValue()->isHidden() ? QStringLiteral("hidden") : QStringLiteral("visible")));
        }
        return lines;
    });
}

void watchNoteEditor(QWidget *window)
{
    if (!isEnabled() || !window)
        return;
    writeChanges(window, [window] {
        // Looked up on each tick, so an editor created after the watch began is found too.
        const auto *title = window->findChild<QLineEdit *>(QStringLiteral("noteTitleField"));
        const auto *body = window->findChild<QTextEdit *>(QStringLiteral("noteTextView"));
        if (!title || !body || !window->isVisible() || !body->isEnabled())
            return QHash<QString, QString>();
        bool bold = false;
        // Stops at the first bold fragment; text without one is scanned to its end every tick.
        for (QTextBlock block = body->document()->begin(); block.isValid() && !bold; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd() && !bold; ++it)
                bold = it.fragment().charFormat().fontWeight() >= QFont::Bold;
        }
        return QHash<QString, QString> { { QStringLiteral("note"),
            QStringLiteral("note %1 %2")
                .arg(title->text(), bold ? QStringLiteral("bold") : QStringLiteral("plain")) } };
    });
}

void watchMenu(QMenu *menu, const QString &name)
{
    if (!isEnabled() || !menu)
        return;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, name] {
        // Written once the menu is on screen, with its entries where they are drawn.
        QTimer::singleShot(0, menu, [menu, name] {
            if (!menu->isVisible())
                return;
            windowShown(name, menu);
            for (QAction *action : menu->actions()) {
                if (action->isSeparator() || action->objectName().isEmpty() || !action->isVisible())
                    continue;
                // Relative to the menu, so a reader needs the window id written just before to
                // place the click.
                const QPoint centre = menu->actionGeometry(action).center();
                write(QStringLiteral("menu entry %1 %2 %3 %4")
                          .arg(action->objectName())
                          .arg(centre.x())
                          .arg(centre.y())
                          .arg(action->isEnabled() ? QStringLiteral("enabled") : QStringLiteral("disabled")));
            }
        });
    });
}

} // namespace AutomationLog
