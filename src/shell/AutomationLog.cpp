#include "shell/AutomationLog.h"

#include <QFile>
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

} // namespace AutomationLog
