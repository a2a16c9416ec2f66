#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Removing vault copies that no item needs any more. They are ciphertext: plain removal, no overwrite.
//
// An unhide whose item is back at its origin (and marked so in the index) renames the item's vault copy in one
// step into the bundle's removal folder, "<bundle>/.removing/<unique name>", outside the data folder, so that no
// check of the data folder ever sees a copy that is being removed, and a later hide of the same item makes its
// copy afresh beside it. The removal itself runs here, in the background, on one process-wide set of threads that
// quit does not wait for. A vault that unloads stops its removals; what is left stays in the removal folder and
// goes at the next load of the vault (removeLeftovers).
//
// Every member may be called from any thread.
class NVVaultCopyRemover
{
public:
    // The removal folder's name inside a bundle.
    static constexpr char kRemovalFolderName[] = ".removing";

    static NVVaultCopyRemover &sharedInstance();

    // Removes the tree (or file) at `path` at once, on a few threads, waiting for it: every folder is read once
    // through its descriptor and its files unlinked by name relative to it. Answers the first errno met (0:
    // everything is gone; ENOENT: nothing was there). It goes on after a failure, never follows a link and makes
    // a folder it cannot read or write into 0700 first.
    static int removeTreeNow(const QByteArray &path);

    // "<bundlePath>/.removing".
    static QString removalFolderPath(const QString &bundlePath);

    // Renames `path` (an entry of the bundle's data folder) into the bundle's removal folder under a new name,
    // durably (both folders flushed), and queues its removal once the folder it left is flushed. Answers 0, or the
    // errno that stopped it; then nothing has moved.
    int moveAsideForRemoval(const QString &bundlePath, const QString &path);
    // The same for many entries of one bundle, renamed in turn and made durable by one flush of the removal
    // folder and one of each folder they left. Answers an errno (or 0) for each path, in order.
    QList<int> moveAsideForRemoval(const QString &bundlePath, const QStringList &paths);

    // Queues the removal of every entry of the bundle's removal folder not queued or being removed already.
    void removeLeftovers(const QString &bundlePath);

    // Drops the bundle's queued removals and stops its running one; returns once none of them runs.
    void stopRemovals(const QString &bundlePath);

    // Waits until no removal is queued or running, or `deadline` passes; answers whether none is.
    bool waitUntilIdle(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) const;

    struct State;

    // While one lives, queued removals wait to start (one already running goes on). An unhide holds one from its
    // start to its end, so that removing the copies unhides put aside does not compete for the disk and the
    // processor with the unhides the user waits for; the removals start once the last one is let go.
    class Deferral
    {
    public:
        explicit Deferral(NVVaultCopyRemover &remover);
        ~Deferral();
        Deferral(const Deferral &) = delete;
        Deferral &operator=(const Deferral &) = delete;

    private:
        std::shared_ptr<State> m_state;
    };

private:
    NVVaultCopyRemover();

    std::shared_ptr<State> d;
};
