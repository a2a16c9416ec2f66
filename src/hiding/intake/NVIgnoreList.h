#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <mutex>

// The paths that are never hidden: the system's own places, listed in the resource "IgnoreList.plist"
// (a dictionary with the string lists "SystemPath", exact paths, and "SystemSubPath", whole subtrees; a leading
// "~" stands for the home folder), and a fixed set the application must never lose (vault bundles and what
// lies inside them, drive roots, the application itself, its own data folders, trash folders).
//
// Paths are compared as they are, by whole components: Linux names are case-sensitive, so nothing is
// lowercased. A path is also tested with its folder's linked components resolved, so a link to a system
// folder does not open it. Safe from any thread; the lists are loaded once, on first use.
class NVIgnoreList
{
public:
    static NVIgnoreList &sharedIgnoreList();

    NVIgnoreList() = default;
    NVIgnoreList(const NVIgnoreList &) = delete;
    NVIgnoreList &operator=(const NVIgnoreList &) = delete;

    QVariantMap ignoreList();
    QStringList systemPaths();
    QStringList systemSubPaths();

    bool isSystemFileAtPath(const QString &path);
    bool isSystemFileAtURL(const QUrl &url) { return isSystemFileAtPath(url.toLocalFile()); }
    // The fixed part, whatever the resource says.
    bool forceIgnore(const QString &path) const;

    void setIgnoreList(const QVariantMap &list);
    void setSystemPaths(const QStringList &paths);
    void setSystemSubPaths(const QStringList &paths);

    // Where the list is read from; tests point it elsewhere.
    void setResourcePathForTesting(const QString &path) { m_resourcePath = path; }

private:
    // The test of the path as written, without following linked folders.
    bool isListedPath(const QString &path);
    QVariantMap ignoreListLocked();
    QStringList expanded(const QString &key);

    std::recursive_mutex m_mutex;
    QString m_resourcePath = QStringLiteral(":/hiding/IgnoreList.plist");
    QVariantMap m_ignoreList;
    QStringList m_systemPaths;
    QStringList m_systemSubPaths;
    bool m_systemSubPathsBuilt = false;
};
