#include "shell/AutomationLog.h"

#include "depot/NVItemCellView.h"
#include "depot/NVSwitchButton.h"
#include "vault/NVItem.h"

#include <QAbstractItemModel>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QWidget>

namespace AutomationLog {

namespace {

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
    const quintptr id = window ? static_cast<quintptr>(window->winId()) : 0;
    write(QStringLiteral("shown %1 0x%2").arg(name, QString::number(id, 16)));
}

void watchItemRows(QTableView *table, QWidget *window)
{
    if (!isEnabled() || !table || !window)
        return;
    auto *timer = new QTimer(table);
    auto *shown = new QHash<QString, QString>;
    QObject::connect(timer, &QObject::destroyed, [shown] { delete shown; });
    QObject::connect(timer, &QTimer::timeout, table, [table, window = QPointer<QWidget>(window), shown] {
        const QAbstractItemModel *model = table->model();
        if (!model || !window || !window->isVisible())
            return;
        for (int row = 0; row < model->rowCount(); ++row) {
            auto *cell = qobject_cast<NVItemCellView *>(table->indexWidget(model->index(row, 0)));
            if (!cell || !cell->isVisible() || !cell->objectValue() || !cell->processButton())
                continue;
            const QWidget *knob = cell->processButton();
            const QPoint centre = knob->mapTo(window, knob->rect().center());
            const QString title = cell->objectValue()->title();
            const QString line = QStringLiteral("row %1 %2 %3 %4")
                                     .arg(title)
                                     .arg(centre.x())
                                     .arg(centre.y())
                                     .arg(cell->objectValue()->isHidden() ? QStringLiteral("hidden")
                                                                           : QStringLiteral("visible"));
            if (shown->value(title) != line) {
                shown->insert(title, line);
                write(line);
            }
        }
    });
    timer->start(250);
}

void watchNoteEditor(QWidget *window)
{
    if (!isEnabled() || !window)
        return;
    auto *timer = new QTimer(window);
    auto *shown = new QString;
    QObject::connect(timer, &QObject::destroyed, [shown] { delete shown; });
    QObject::connect(timer, &QTimer::timeout, window, [window, shown] {
        const auto *title = window->findChild<QLineEdit *>(QStringLiteral("noteTitleField"));
        const auto *body = window->findChild<QTextEdit *>(QStringLiteral("noteTextView"));
        if (!title || !body || !window->isVisible() || !body->isEnabled())
            return;
        bool bold = false;
        for (QTextBlock block = body->document()->begin(); block.isValid() && !bold; block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().fontWeight() >= QFont::Bold) {
                    bold = true;
                    break;
                }
            }
        }
        const QString line
            = QStringLiteral("note %1 %2").arg(title->text(), bold ? QStringLiteral("bold") : QStringLiteral("plain"));
        if (*shown != line) {
            *shown = line;
            write(line);
        }
    });
    timer->start(250);
}

} // namespace AutomationLog
