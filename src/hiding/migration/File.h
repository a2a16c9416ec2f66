#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// One item an earlier product knew, as its data file lists it: a record archived under the class name "File"
// with one coded key, "properties", holding the table below. The table is kept whole, so a record written back
// carries every entry it was read with.
//
//   "GroupID" integer, "Name" string (last component of "OriginalPath"), "Path" string (where the item is now),
//   "Size" unsigned 64-bit (all bits set for a folder), "OriginalPath" string, "State" integer (0 visible,
//   1 hidden, -1 missing), "IsFile" Boolean, "Alias" data or the null object.
//
// "Alias" held the other platform's alias record of "Path". Linux has no alias records: the entry is carried
// as opaque bytes, new records get the null object, and nothing is resolved from it.
class File
{
public:
    // Defaults of a record made from nothing: "Some path", "OriginalPath", sizes and state 0, empty alias.
    File();
    // A record of the item at `path` in `state`: size and kind from the file system, name from the path.
    File(const QString &path, int state);
    explicit File(const QString &path)
        : File(path, 0)
    { }
    // As above, with "Path", "Size", "IsFile" and "Alias" from `currentPath`, "OriginalPath" and "Name" from
    // `originalPath`.
    File(const QString &originalPath, const QString &currentPath, int state);

    File(const File &) = delete;
    File &operator=(const File &) = delete;

    static std::shared_ptr<File> fileWithPath(const QString &path);
    static std::shared_ptr<File> fileWithPath(const QString &path, const QString &andOriginalPath, int andState);

    // The record of an archived object: a "File" whose "properties" is a dictionary. Null for anything else.
    static std::shared_ptr<File> fromArchivedObject(const QVariant &object);
    // The record as the keyed archiver codes it (a KeyedArchive::Object of class "File").
    QVariant archivedObject() const;

    // The records of a data file's bytes: a keyed archive whose root is {"files": [File...]}. None when the
    // bytes are not such an archive or any entry of the list is not a record.
    static std::optional<QList<std::shared_ptr<File>>> filesFromDataFile(const QByteArray &data);
    // The bytes of a data file listing `files`, in their order.
    static std::optional<QByteArray> dataFileWithFiles(const QList<std::shared_ptr<File>> &files);

    // The original path.
    QString description() const { return originalPath(); }

    QVariantMap properties() const { return m_properties; }
    // Takes the table; one without "Alias" gets one made from its "Path" (here: the null object).
    void setProperties(const QVariantMap &properties);

    qlonglong groupID() const;
    void setGroupID(qlonglong groupID);
    void moveToGroup(qlonglong groupID) { setGroupID(groupID); }
    quint64 size() const;
    void setSize(quint64 size);
    int state() const;
    // 1 when the path's parent folder is a ".SYS_INDEX", else 0.
    int stateFromPath() const;
    int prevState() const { return m_prevState; }
    void setState(int state);
    QString name() const;
    void setName(const QString &name);
    // The alias bytes; a null array when the entry holds the null object.
    QByteArray alias() const;
    void updateAlias();
    QString path() const;
    QString pathWithoutSync() const { return path(); }
    void setPath(const QString &path);
    QString originalPath() const;
    void setOriginalPath(const QString &path);
    // What the alias resolves to: nothing, since alias records are not resolved here.
    QString recreatePathWithMount(bool mount) const;
    QString recreatePath() const { return recreatePathWithMount(false); }
    // Settles "Path", "State", "OriginalPath" and "Name" on `path` (null: the record's own path).
    void syncPathWithNewPath(const QString &path);
    void syncPathWithAlias() { syncPathWithNewPath(recreatePath()); }
    bool checkPathesConsistencyWithMount(bool mount);
    bool checkPathesConsistency() { return checkPathesConsistencyWithMount(false); }
    // The path through the component after the last ".SYS_INDEX", when another component follows it.
    QString closestHiddenDir() const;

    // The earlier product the record came from; not archived.
    QString app() const { return m_app; }
    void setApp(const QString &app) { m_app = app; }

private:
    QString stringValue(const QString &key) const;

    QVariantMap m_properties;
    int m_prevState = 0;
    QString m_app;
};

// 0 for an empty path or one where nothing exists, -1 for a folder, else the byte size. A final symbolic link
// is not followed.
qint64 fileSizeAtPath(const QString &path);
// The same as the unsigned number a record stores (all bits set for a folder).
quint64 fileSizeNumberAtPath(const QString &path);
