#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// One log file. Everything but the path is read from the file system on first use and kept; the archived
// mark is read and written on every use.
class DDLogFileInfo
{
public:
    // The archived mark: an extended attribute with an empty value.
    static constexpr char kArchivedAttributeName[] = "user.lumberjack.log.archived";

    explicit DDLogFileInfo(const QString &filePath);
    static std::shared_ptr<DDLogFileInfo> logFileWithPath(const QString &filePath);

    const QString &filePath() const { return m_filePath; }
    QString fileName();
    // Keys "fileSize", "creationDate", "modificationDate", "posixPermissions", "fileType"; empty when the
    // file cannot be read.
    QVariantMap fileAttributes();
    // The birth time where the file system keeps one, else the last status change.
    QDateTime creationDate();
    QDateTime modificationDate();
    quint64 fileSize();
    // Seconds from the creation date to now (platform::Clock).
    double age();

    bool isArchived();
    void setIsArchived(bool archived);

    // Forgets the kept name, attributes and dates (the kept size stays).
    void reset();
    // Moves the file to `newName` in the same folder, never over an existing item.
    void renameFile(const QString &newName);

    bool hasExtendedAttributeWithName(const char *attrName) const;
    void addExtendedAttributeWithName(const char *attrName);
    void removeExtendedAttributeWithName(const char *attrName);

    bool operator==(const DDLogFileInfo &other) const { return m_filePath == other.m_filePath; }
    // 1 when this file was created before `other`, -1 when after, 0 when at the same time: sorting by it
    // puts the newest first.
    int reverseCompareByCreationDate(DDLogFileInfo &other);
    int reverseCompareByModificationDate(DDLogFileInfo &other);

    QString description();

private:
    QString m_filePath;
    std::optional<QString> m_fileName;
    std::optional<QVariantMap> m_fileAttributes;
    std::optional<QDateTime> m_creationDate;
    std::optional<QDateTime> m_modificationDate;
    quint64 m_fileSize = 0;
};
