#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

class NVValueCryptor;

// Extended-attribute keys of the metadata, as NVFileManager maps them into the "user." namespace.
inline constexpr char kNVFinderInfoAttributeKey[] = "com.apple.FinderInfo";
inline constexpr char kNVResourceForkAttributeKey[] = "com.apple.ResourceFork";
// The tag list: a property list whose root is an array of tag strings (a name, optionally a line feed and a
// colour digit).
inline constexpr char kNVUserTagsAttributeKey[] = "com.apple.metadata:_kMDItemUserTags";

// A snapshot of everything an entry carries besides its contents: its attribute dictionary (see
// FileAttributes.h, extended attributes and the tag list included), its Finder info, its resource fork and
// its extended security block (access-control list, owner, group), plus the measured size of an item's
// root. A value: copy it freely; one snapshot is not shared between threads while it is built or applied.
//
// Empty parts stand for absent ones: an empty attribute dictionary, null bytes.
class NVFileMetaData
{
public:
    // Called with encrypted bytes; answers the plain bytes, or none (or empty) when they do not decrypt.
    using Decryptor = std::function<std::optional<QByteArray>(const QByteArray &)>;

    NVFileMetaData() = default;

    // Snapshot of the entry at `path` (a final symbolic link is not followed). A part that cannot be read
    // stays absent; nothing is reported. The extended security block is kept only when it holds an
    // access-control list: without one it would restore nothing (owner and group are in the attributes).
    explicit NVFileMetaData(const QString &path);
    // The same for the entry at `path` that `fd` is open on, read through the descriptor where it can be.
    NVFileMetaData(const QString &path, int fd);

    // Snapshot from parts, each possibly absent.
    NVFileMetaData(const QVariantMap &attributes, const QByteArray &finderInfo, const QByteArray &resourceFork,
        const QByteArray &extendedSecurityOptions);

    // The snapshot archived in the entry's extended attribute "SUGS", decrypted with `decrypt`. None, with an
    // error logged, when the entry's attributes, its extended attributes or that attribute are missing, and
    // none when the decrypted bytes are not an archive; an empty snapshot when they decrypt to nothing.
    static std::optional<NVFileMetaData> createWithFilePath(const QString &path, const Decryptor &decrypt);
    static std::optional<NVFileMetaData> createWithFilePath(const QString &path, const NVValueCryptor &valueCryptor);

    // The archive of the four parts (not the calculated size), and a snapshot read back from one; none
    // unless the bytes are a complete archive of this kind.
    QByteArray encodeWithCoder() const;
    static std::optional<NVFileMetaData> createWithCoder(const QByteArray &archive);

    // Writes the snapshot back to the entry at `path`, never through a final symbolic link, each part only
    // when present and every failure ignored: the attribute dictionary, the Finder info, the resource fork,
    // the extended security block; the modification date and the immutable and append-only flags come
    // last, so the steps before them can still write.
    void applyToFileAtPath(const QString &path) const;

    // The same for a regular file just made and held open as `fd`, through that descriptor, when the snapshot
    // holds nothing that needs the file's path (extended attributes, Finder info, resource fork, security block,
    // immutable or append-only flags): then true. Otherwise false, having done nothing. `status`, when given, is
    // the file's status as it was made (see FileAttributes::setAttributesOfNewFile).
    bool applyToNewFile(int fd, const struct stat *status = nullptr) const;
    // The permission bits (without set-user-ID, set-group-ID and sticky) a new file can be made with, when
    // applyToNewFile() will set the rest through its descriptor: it then needs no further change of mode. None
    // when the snapshot records no permissions, or holds metadata set by the path afterwards (extended attributes
    // of the user's namespace need a writable file, so such a file stays writable until they are set).
    std::optional<mode_t> newFileMode() const;

    // Does nothing: metadata is stored in the vault's index instead of beside the file.
    void applyToFileAtPath(const QString &path, const NVValueCryptor &valueCryptor) const;

    // Replaces the attribute dictionary; an empty one is ignored.
    void updateAttributes(const QVariantMap &attributes);

    // tagNamesFromAttributes() of the own attributes.
    std::optional<QStringList> tagNames() const;

    const QVariantMap &attributes() const { return m_attributes; }
    void setAttributes(const QVariantMap &attributes) { m_attributes = attributes; }
    const QByteArray &finderInfo() const { return m_finderInfo; }
    void setFinderInfo(const QByteArray &finderInfo) { m_finderInfo = finderInfo; }
    const QByteArray &resourceFork() const { return m_resourceFork; }
    void setResourceFork(const QByteArray &resourceFork) { m_resourceFork = resourceFork; }
    const QByteArray &extendedSecurityOptions() const { return m_extendedSecurityOptions; }
    void setExtendedSecurityOptions(const QByteArray &options) { m_extendedSecurityOptions = options; }
    quint64 calculatedSize() const { return m_calculatedSize; }
    void setCalculatedSize(quint64 size) { m_calculatedSize = size; }

    // The tag strings of an attribute dictionary's tag list; none when it has no tag list or the list does
    // not parse as an array. Members that are not strings are left out.
    static std::optional<QStringList> tagNamesFromAttributes(const QVariantMap &attributes);

    // A copy of `attributes` whose tag list lost `tagToRemove` and gained `tagToAdd` (a null string for
    // neither). The list keeps its property-list format (binary when it had none, did not parse or cannot
    // be written back in its format); each tag is listed once, in the order first seen; an emptied list
    // stays as an empty array. Other extended attributes are kept.
    static QVariantMap removeTag(const QString &tagToRemove, const QString &tagToAdd, const QVariantMap &attributes);
    static QVariantMap addTag(const QString &tag, const QVariantMap &toAttributes);
    static QVariantMap removeTag(const QString &tag, const QVariantMap &fromAttributes);

private:
    bool appliesToNewFile() const;

    QVariantMap m_attributes;
    QByteArray m_finderInfo;
    QByteArray m_resourceFork;
    QByteArray m_extendedSecurityOptions;
    quint64 m_calculatedSize = 0;
};
