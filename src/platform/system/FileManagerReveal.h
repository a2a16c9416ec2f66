#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Shows files to the user in the desktop's file manager. The rest of the program asks for paths to be shown and
// hears how far that went; how the file manager is reached is the implementation's business (D-Bus on a Linux
// desktop, a fake in tests). Main thread.
class FileManagerReveal : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        Selected, // the file manager shows the paths, selected
        FolderOpened, // no file manager took the paths; their folders were opened instead
        Failed, // nothing could be opened: neither a file manager nor a launcher is there
    };
    using Completion = std::function<void(Outcome)>;

    // The process's revealer: the D-Bus one on the session bus, made on first use on the main thread, unless a
    // test installed another.
    static FileManagerReveal &sharedInstance();
    // Installs `reveal` (not owned) as the shared revealer; null returns to the D-Bus one.
    static void setSharedInstanceForTesting(FileManagerReveal *reveal);

    // Shows `paths` (absolute local paths) selected. `completion`, when given, runs once on the main thread with
    // the outcome, possibly before this returns.
    virtual void revealPaths(const QStringList &paths, Completion completion = {}) = 0;

protected:
    explicit FileManagerReveal(QObject *parent = nullptr)
        : QObject(parent)
    { }
};

// Asks the file manager to select the paths through org.freedesktop.FileManager1.ShowItems on the session bus
// (one call for all of them; the bus starts a file manager that is installed but not running). When no file
// manager answers (no such service, an error, no answer in time, no bus), each distinct folder holding the paths
// is opened once with the desktop's launcher (xdg-open).
class FileManagerRevealDBus final : public FileManagerReveal
{
    Q_OBJECT

public:
    // How long a file manager may take to answer, starting included.
    static constexpr int kShowItemsTimeoutMs = 10000;

    // `launcher` is the program that opens a folder (its name is looked up in PATH).
    explicit FileManagerRevealDBus(const QDBusConnection &bus = QDBusConnection::sessionBus(),
        const QString &launcher = QStringLiteral("xdg-open"), QObject *parent = nullptr);

    void revealPaths(const QStringList &paths, Completion completion = {}) override;

    // The addresses ShowItems is given for `paths`: encoded file URLs, in order.
    static QStringList itemURIs(const QStringList &paths);
    // The folders holding `paths`, each once, in the order first met.
    static QStringList foldersOf(const QStringList &paths);

private:
    Outcome openFolders(const QStringList &paths) const;

    QDBusConnection m_bus;
    QString m_launcher;
};

// Records the requests and answers a scripted outcome; for tests.
class FileManagerRevealFake final : public FileManagerReveal
{
    Q_OBJECT

public:
    using FileManagerReveal::FileManagerReveal;

    void revealPaths(const QStringList &paths, Completion completion = {}) override
    {
        m_requests << paths;
        if (completion)
            completion(m_outcome);
    }
    void setOutcome(Outcome outcome) { m_outcome = outcome; }
    // Each request's paths, in order.
    const QList<QStringList> &requests() const { return m_requests; }

private:
    Outcome m_outcome = Outcome::Selected;
    QList<QStringList> m_requests;
};

} // namespace platform
