#pragma once

#include "platform/core/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The index of the vaults made on other volumes, the file "external.dat" in the Library folder: per volume,
// the volume's bookmark and file-system UUID, and the bookmarks of its vault bundles in the order they were
// made. Entries are never removed; a bundle that is gone is skipped where it is looked up.
//
// On disk: CBOR, one map {"format": "NivelloExternalVaults", "version": 1, "volumes": [{"volume": bytes,
// "uuid": text, "vaults": [bytes, ...]}, ...]}. Written whole and atomically (new file, fsync, rename, 0600).
// A file that cannot be read as exactly that is never taken for an empty index: it is moved aside to
// "external.dat.damaged-<UTC time>" and reported, so the next write cannot overwrite what it held.
class ExternalVaultIndex
{
public:
    struct Volume
    {
        QByteArray volumeBookmark;
        QString uuid; // empty when the file system has none
        QList<QByteArray> vaultBookmarks;

        bool operator==(const Volume &other) const = default;
    };

    explicit ExternalVaultIndex(const QString &path = defaultPath());

    // "external.dat" in the Library folder.
    static QString defaultPath();

    // Reads the file. A missing file gives an empty index and true. A damaged or unreadable one gives an
    // empty index and false, with the error set and, when it could be moved aside, its new path in
    // `keptAside`; when it could not, `write` refuses for the life of this object.
    [[nodiscard]] bool read(platform::Error *error = nullptr, QString *keptAside = nullptr);
    [[nodiscard]] bool write(platform::Error *error = nullptr) const;

    QList<Volume> &volumes() { return m_volumes; }
    const QList<Volume> &volumes() const { return m_volumes; }
    QString path() const { return m_path; }

    static QByteArray encode(const QList<Volume> &volumes);
    // None for anything but a well-formed index of a known version.
    static std::optional<QList<Volume>> decode(const QByteArray &data);

private:
    QString m_path;
    QList<Volume> m_volumes;
    bool m_writable = true; // false while a damaged file could not be moved aside
};
