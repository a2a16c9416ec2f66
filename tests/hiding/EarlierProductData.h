#pragma once

// An earlier product's data as it left it in the test's HOME: items hidden its way under reversed names in
// ".SYS_INDEX" folders, its data file written by plistlib (tests/hiding/data/earlier_data_file.py, independent of
// our reader), and its preferences with the digest of its password.
#include "../vault/PythonPlist.h"
#include "hiding/migration/BaseNivelloLogic.h"
#include "hiding/migration/NVMigrationAssistant.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace earlierdata {

struct Record
{
    QString path;
    QString originalPath;
    int state = 1;
    bool isFile = true;
    int groupID = 0;
    QByteArray alias {}; // written as the record's "Alias" unless null
};

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QString dataFile(const QString &app)
{
    return NVMigrationAssistant::pathForDataFileForApp(app);
}

// The data file of `app` listing `records`, in their order.
inline bool writeDataFile(const QString &app, const QList<Record> &records)
{
    QFile script(QString::fromUtf8(NIVELLO_EARLIER_DATA_SCRIPT));
    if (!script.open(QIODevice::ReadOnly))
        return false;
    QJsonArray list;
    for (const Record &r : records) {
        QJsonObject record { { "Path", r.path }, { "OriginalPath", r.originalPath }, { "State", r.state },
            { "IsFile", r.isFile }, { "GroupID", r.groupID } };
        if (!r.alias.isNull())
            record.insert("AliasHex", QString::fromLatin1(r.alias.toHex()));
        list.append(record);
    }
    const auto data = pythonplist::run(QString::fromUtf8(script.readAll()), QJsonDocument(list).toJson());
    return data && writeFile(dataFile(app), *data);
}

// A file hidden the earlier way: under its reversed name in ".SYS_INDEX" beside where it was. An empty path when
// it could not be written.
inline Record hideTheEarlierWay(const QString &original, const QByteArray &contents)
{
    const QFileInfo info(original);
    const QString hidden = info.path() + "/.SYS_INDEX/" + BaseNivelloLogic::encryptFileName(info.fileName());
    if (!writeFile(hidden, contents))
        return {};
    return { .path = hidden, .originalPath = original };
}

// The earlier `app` asked for `password`, kept as plistlib writes the digest hashlib makes.
inline bool requirePassword(const QString &app, const QString &password)
{
    const QString preferences
        = NVMigrationAssistant::preferencesPathForBundleIdentifier(NVMigrationAssistant::bundleIdentifierForApp(app));
    const auto data
        = pythonplist::run("import plistlib, hashlib, sys\nsys.stdout.buffer.write(plistlib.dumps("
                           "{'UPW': True, 'Password': hashlib.md5(sys.stdin.buffer.read()).hexdigest()}))\n",
            password.toUtf8());
    return data && writeFile(preferences, *data);
}

} // namespace earlierdata
