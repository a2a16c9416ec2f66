#pragma once

// A FUSE file system for power-cut tests: it serves a backing folder (passthrough) and keeps beside it what a power
// cut at this moment would leave, under a strict POSIX model with no ordering between files:
//   - a file's data (writes, truncations) becomes durable at an fsync or fdatasync of that file;
//   - a folder's entries (made, linked, removed, renamed in or out) become durable at an fsync of that folder;
//   - everything becomes durable at a syncfs of the file system.
// A rename is atomic (as on every journalling file system): while neither folder's fsync has made its half durable,
// a rename between two folders survives whole or not at all; each folder's fsync makes its own half durable.
// Anything else may survive the cut in any part. A syncfs reaches the file system as the setting of
// kSyncfsAttribute (SyncfsRequest.h): the preloaded library of SyncfsForwarding.cpp sets it in front of the C
// library's syncfs() and sync().
//
// It counts the mutating requests (everything that changes data, names, attributes or durability) and, cut at N,
// fails the N-th and every later one with EIO, killing a chosen process at that moment. The durable state is
// then written out as images, each one outcome of the unsynced changes.
#include "SyncfsRequest.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <string>
#include <sys/types.h>

namespace powercut {

// What survives of the changes not yet durable at the cut.
enum class Outcome {
    AllKept, // every change kept: what a kill -9 leaves
    AllLost, // only what was durable
    DataKeptNamesLost, // every file's data kept, folders as they were durable
    NamesKeptDataLost, // folders as they were at the cut, file data as it was durable
    RandomMixA, // each unsynced change kept or lost by a seeded coin
    RandomMixB, // the same with another seed
};
inline constexpr Outcome kOutcomes[] = { Outcome::AllKept, Outcome::AllLost, Outcome::DataKeptNamesLost,
    Outcome::NamesKeptDataLost, Outcome::RandomMixA, Outcome::RandomMixB };
const char *outcomeName(Outcome outcome);

class PowerCutFs
{
public:
    PowerCutFs();
    ~PowerCutFs();
    PowerCutFs(const PowerCutFs &) = delete;
    PowerCutFs &operator=(const PowerCutFs &) = delete;

    // Why this machine cannot run the file system (not root, no /dev/fuse, no libfuse); empty when it can.
    static std::string unavailable();

    // Fails the `request`-th mutating request (1-based) and every later one; 0, the default, cuts nothing. Set
    // before mount().
    void setCut(long request);
    // The process killed with SIGKILL when the cut comes (the caller kills it when the cut came before this call).
    void setVictim(pid_t victim);

    // Serves `backing` at `mountPoint` (an empty folder) on a thread of its own; what `backing` holds is durable.
    // The failure's text, empty on success.
    std::string mount(const QString &backing, const QString &mountPoint);
    // Stops serving and detaches the mount; the durable state stays for the images.
    void unmount();

    // The mutating requests seen so far, and whether the cut has happened.
    long mutatingRequests() const;
    bool cutReached() const;

    // The durable state under `outcome`, written into the empty folder `folder`; false with the reason in `why`.
    bool writeImage(Outcome outcome, const QString &folder, std::string *why) const;
    // A digest of that image: equal digests, equal images.
    QByteArray imageDigest(Outcome outcome) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace powercut
