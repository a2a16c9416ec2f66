#pragma once

#include <QString>

class QMenu;
class QTableView;
class QWidget;

// A trace of what the application shows and hears, for the end-to-end test that drives the whole program.
// Built only into test builds (NIVELLO_AUTOMATION) and written only while the environment variable
// NIVELLO_AUTOMATION_LOG names a file: one line per event, appended and flushed at once. Main thread only.
namespace AutomationLog {

bool isEnabled();

// Appends `line` and a line feed.
void write(const QString &line);

// "shown <name> 0x<native window id in hex>", after the window was shown; "0x0" when there is no window.
void windowShown(const QString &name, QWidget *window);

// While `table` lives: every item row whose cell is on screen, as "row <title> <x> <y> hidden|visible" with the
// centre of its switch in the pixels of `window`, each time one of these changes.
void watchItemRows(QTableView *table, QWidget *window);

// While `window` lives: the note its editor shows, as "note <title> bold|plain" (whether any of its text is
// bold), each time that changes.
void watchNoteEditor(QWidget *window);

// While `menu` lives: each time it opens, "shown <name> 0x<window id>" and then every named entry as
// "menu entry <object name> <x> <y> enabled|disabled" with its centre in the menu's pixels.
void watchMenu(QMenu *menu, const QString &name);

} // namespace AutomationLog
