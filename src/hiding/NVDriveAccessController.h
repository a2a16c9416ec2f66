#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The one keeper of the access grants that hiding and unhiding need: a grant of the whole disk ("/") or
// grants of single folders and volumes. It asks the user when an operation needs a grant, stores the
// grants and starts access to them after each unlock.
//
// Linux has no sandbox, so the file system is the only authority: whether the running user can reach a place is
// a real probe (search and write permission on the nearest existing folder). A folder or a volume the process may
// write is granted without a question when a grant is asked for, and the grant is recorded as a confirmed one would
// be; a place the file system refuses is never answered as accessible, and no grant is asked for it (its caller
// offers another folder or gives up). Only the whole disk (the migration) still shows the grant panel.
//
// Stores: the whole-disk bookmark under the user default "NVDriveBookmarkData"; folder bookmarks as an XML
// property list (an array of data items) in "Preferences/marks.plist" of the Library folder, read only while
// no whole-disk grant exists.
//
// Main thread only: the alert and the panel are modal.
class NVDriveAccessController
{
public:
    static NVDriveAccessController &sharedInstance();
    // Forgets the shared controller, which holds paths of the Library folder it was made with.
    static void resetSharedInstanceForTesting();

    NVDriveAccessController();
    ~NVDriveAccessController();
    NVDriveAccessController(const NVDriveAccessController &) = delete;
    NVDriveAccessController &operator=(const NVDriveAccessController &) = delete;

    bool isAccessing() const { return m_accessing; }
    QByteArray rootBookmark() const { return m_rootBookmark; }
    QString rootURL() const { return m_rootURL; }
    // The folder and volume grants of this process: granted path → bookmark; none until read or granted.
    const std::optional<QMap<QString, QByteArray>> &bookmarksStorage() const { return m_bookmarksStorage; }
    // The file of folder grants; empty when a whole-disk grant was found at creation.
    QString bookmarksStorageURL() const { return m_bookmarksStorageURL; }
    QString currentAllowedURL() const { return m_currentAllowedURL; }
    bool rootAccess() const { return !m_rootBookmark.isEmpty(); }

    // Starts access to the stored grants, once per process (the shell calls it at every unlock).
    void startAccess();
    void stopAccess();

    bool askRootAccess();
    // Before a vault is created on another volume.
    bool askDriveAccess(const QString &volumePath);
    bool hasAccessToURL(const QString &path, bool ask);
    // `external` (a volume asked for a new vault) is answered as any other place: the file system decides.
    bool hasAccessToURL(const QString &path, bool ask, bool external, const QString &prompt, const QString &message);
    void save();

    // The grant panel's filter: only the place asked for can be chosen.
    bool panelShouldEnableURL(const QString &path) const { return path == m_currentAllowedURL; }

    // Whether the running user may search and write the nearest existing folder at or above `path`.
    static bool fileSystemAllowsWriting(const QString &path);

private:
    bool isGranted(const QString &path) const;
    // Stores a grant of `place` (the whole disk or one folder) and starts counting it.
    void record(const QString &place, bool wholeDisk);

    bool m_accessing = false;
    QByteArray m_rootBookmark;
    QString m_rootURL;
    std::optional<QMap<QString, QByteArray>> m_bookmarksStorage;
    QString m_bookmarksStorageURL;
    QString m_currentAllowedURL;
};
