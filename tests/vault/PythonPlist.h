#pragma once

// Python's plistlib as an independent reader and writer of property lists.
#include "TestSupport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

namespace pythonplist {

inline bool available()
{
    return !QStandardPaths::findExecutable("python3").isEmpty();
}

// Runs a Python script with `input` on its standard input; none unless it exits with 0.
inline std::optional<QByteArray> run(const QString &script, const QByteArray &input = QByteArray())
{
    // Generous waits: an interpreter's start on a loaded machine can take many seconds.
    QProcess process;
    process.start("python3", { "-c", script });
    if (!process.waitForStarted(60000))
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The property list plistlib writes for a Python expression, in "binary" or "xml".
inline QByteArray dump(const QString &pythonValue, const QString &format)
{
    const QString script = "import plistlib, sys, datetime\n"
                           "value = "
        + pythonValue
        + "\n"
          "sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_"
        + format.toUpper() + "))\n";
    return run(script).value_or(QByteArray());
}

// The array of strings plistlib reads from `data`; none when it does not read it as one.
inline std::optional<QStringList> loadStrings(const QByteArray &data)
{
    const auto out = run("import plistlib, sys, json\n"
                         "value = plistlib.loads(sys.stdin.buffer.read())\n"
                         "assert isinstance(value, list) and all(isinstance(v, str) for v in value)\n"
                         "sys.stdout.write(json.dumps(value))\n",
        data);
    if (!out)
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue &value : QJsonDocument::fromJson(*out).array())
        strings.append(value.toString());
    return strings;
}

} // namespace pythonplist
