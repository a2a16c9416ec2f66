#pragma once

#include "platform/core/Error.h"
#include "platform/core/FileDescriptor.h"
#include "platform/crypto/SecureBytes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>
#include <sys/types.h>

// Result of a stream cryptor's run.
enum NVStreamCryptorResultState : quint64 {
    // Decrypting only: the input does not start with the format's header (a foreign file, or an empty one).
    NVStreamCryptorResultStateNotEncrypted = 0,
    NVStreamCryptorResultStateDone = 1,
    NVStreamCryptorResultStateCancelled = 2,
    // No key, a read or write error, an authentication mismatch, a damaged or truncated file of the format,
    // or any engine error while encrypting.
    NVStreamCryptorResultStateFailed = 3,
};

// A new regular file that appears at its path only when it is complete. It is written as an unnamed file in
// the destination's folder (O_TMPFILE) and linked into place by commit(); on a file system without unnamed
// files, as a hidden "._<random>.part" file beside the destination that commit() renames. An existing file at
// the path is replaced only by a committed one; with `replaces` false it is never replaced: the file fails with
// EEXIST instead (made at its name, or once committed). Dropped without commit(), nothing is left behind (the hidden
// file of the fallback is removed). Made with `mode` (0600 unless the caller asks for other permission bits; the
// umask applies). Move-only.
//
// With `folderFd` (a descriptor of the path's folder, O_PATH is enough, kept open by the caller until the file is
// committed or dropped), the unnamed file is made and linked relative to it: no walk of the folder's path per file.
//
// `AtItsName` makes the file at its path at once (never replacing anything: where a file is in the way it is made
// the usual way) and removes it when dropped without commit(). It saves the unnamed file's cost (on ext4 every
// unnamed file is added to and taken off the file system's orphan list, under one lock) for a caller whose whole
// contents are ready and authenticated before the file is made, writing into a folder nobody reads until the run
// ends: only a crash in the middle of its one write can leave a short file there.
class NVOutputFile
{
public:
    enum class Placement { Unnamed, AtItsName };
    static std::optional<NVOutputFile> create(const QByteArray &path, platform::Error *error, int folderFd = -1,
        Placement placement = Placement::Unnamed, mode_t mode = 0600, bool replaces = true);

    NVOutputFile(NVOutputFile &&other) noexcept;
    NVOutputFile &operator=(NVOutputFile &&other) = delete;
    NVOutputFile(const NVOutputFile &) = delete;
    ~NVOutputFile();

    // Writes all of `bytes`.
    [[nodiscard]] bool write(QByteArrayView bytes, platform::Error *error);
    // Flushes the contents to the storage device first when `synchronize`, then puts the file in place. `placed`
    // is called with the complete file: an unnamed one open as its descriptor right before it is linked, the
    // fallback's with -1 once it is at its path.
    [[nodiscard]] bool commit(bool synchronize, platform::Error *error, const std::function<void(int fd)> &placed = {});

    // Test hook: when false, files are made the fallback way even where unnamed files are possible.
    static void setUsesUnnamedFilesForTesting(bool uses);
    // Test hook: when false, unnamed files are linked through /proc/self/fd, as where the kernel refuses to link
    // a descriptor directly.
    static void setLinksByDescriptorForTesting(bool links);

private:
    NVOutputFile(const QByteArray &path, platform::FileDescriptor fd, const QByteArray &temporaryPath);
    platform::Error writeError(int err) const;
    // Gives the unnamed file the name `path` (relative to `m_folderFd` when there is one); errno on failure.
    bool linkUnnamedAs(const QByteArray &path) const;

    // Starts write-back of what was written since the last start (asynchronously).
    void startWriteBack(bool all);

    QByteArray m_path;
    platform::FileDescriptor m_fd;
    qint64 m_written = 0;
    qint64 m_writeBackStart = 0;
    QByteArray m_temporaryPath; // the fallback's hidden file; empty for an unnamed file
    int m_folderFd = -1; // not owned
    bool m_atItsName = false; // made at m_path (Placement::AtItsName)
    bool m_replaces = true;
    bool m_committed = false;
};

// Turns one file into another, encrypting (direction 0) or decrypting (any other direction) it in chunks of
// 1 MiB through the cipher component's synchronous core, with the vault key as encryption and HMAC key. The
// format is the cipher component's key message. One chunk is in flight: a chunk is read, passed through the
// cipher, written and reported before the next is read, so memory stays flat whatever the file's size.
//
// process() runs on the caller's thread and returns when the run has ended. The input must be a regular file
// (a final symbolic link is not followed; FIFOs and devices are refused without blocking). The output
// appears only when the run ends with 1 (see NVOutputFile): on every other state nothing is left at the
// output path, so a damaged file never leaves unauthenticated plaintext behind.
//
// Configure the handlers before process(); they are called on the thread that runs process().
class NVStreamCryptor
{
public:
    using ProgressHandler = std::function<void(quint64 bytes)>;
    using CancellationHandler = std::function<bool()>;
    using PlacedHandler = std::function<void(int fd)>;
    using InputOpenedHandler = std::function<void(int fd)>;

    static constexpr qsizetype kChunkSize = 1048576;

    // Paths are as platform::stringWithFileSystemRepresentation gives them. The HMAC key is kept but the
    // run uses `key` in both roles.
    NVStreamCryptor(const QString &inputPath, const QString &outputPath,
        const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey,
        quint64 direction);
    static NVStreamCryptor forEncryption(const QString &inputPath, const QString &outputPath,
        const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey);
    static NVStreamCryptor forDecryption(const QString &inputPath, const QString &outputPath,
        const std::optional<platform::SecureBytes> &key, const std::optional<platform::SecureBytes> &HMACKey);
    // The same with paths in the file system's own bytes, as a walk gives them: no conversion per file. `key`
    // serves in both roles and no second copy of it is kept.
    static NVStreamCryptor forEncryptionOfNativePaths(
        const QByteArray &inputPath, const QByteArray &outputPath, const std::optional<platform::SecureBytes> &key);
    static NVStreamCryptor forDecryptionOfNativePaths(
        const QByteArray &inputPath, const QByteArray &outputPath, const std::optional<platform::SecureBytes> &key);

    // Runs the whole conversion and answers the result state. Without a key it answers 3 and opens nothing.
    quint64 process();

    // Told the byte count of each output chunk written (0 for an empty one); optional.
    const ProgressHandler &progressHandler() const { return m_progressHandler; }
    void setProgressHandler(ProgressHandler handler) { m_progressHandler = std::move(handler); }
    // Asked before each read and before each write; a run without one is never cancelled.
    const CancellationHandler &cancellationHandler() const { return m_cancellationHandler; }
    void setCancellationHandler(CancellationHandler handler) { m_cancellationHandler = std::move(handler); }
    // With it set, the output is flushed to the storage device (fdatasync) before it is put in place.
    bool synchronizesOutput() const { return m_synchronizesOutput; }
    void setSynchronizesOutput(bool synchronizes) { m_synchronizesOutput = synchronizes; }

    // Called once the output is complete, before the run ends with 1: with a descriptor open on it right before it
    // gets its name, or with -1 once it is at its path where the file system has no unnamed files. Metadata set
    // through the descriptor is there when the file appears.
    const PlacedHandler &placedHandler() const { return m_placedHandler; }
    void setPlacedHandler(PlacedHandler handler) { m_placedHandler = std::move(handler); }
    // Called with a descriptor of the input once it is open and known to be a regular file, before any of it is
    // read: what the caller reads of the input there needs no look-up of its path.
    const InputOpenedHandler &inputOpenedHandler() const { return m_inputOpenedHandler; }
    void setInputOpenedHandler(InputOpenedHandler handler) { m_inputOpenedHandler = std::move(handler); }

    // A descriptor of the output path's folder (see NVOutputFile::create), or -1 (the default) to go by the path.
    // The caller keeps it open until process() returns.
    int outputFolderDescriptor() const { return m_outputFolderFd; }
    void setOutputFolderDescriptor(int fd) { m_outputFolderFd = fd; }
    // The same for the input path's folder: the input is opened by its name relative to it.
    int inputFolderDescriptor() const { return m_inputFolderFd; }
    void setInputFolderDescriptor(int fd) { m_inputFolderFd = fd; }
    // An input read whole by its first read, so converted (when decrypting, authenticated) before anything is
    // written, is written straight to a file made at the output path (NVOutputFile::Placement::AtItsName), for
    // a run into a folder of its own that nobody reads until the run has ended. Larger inputs, and every
    // output where a file is in the way, are made the usual way.
    bool createsOutputAtItsName() const { return m_createsOutputAtItsName; }
    void setCreatesOutputAtItsName(bool creates) { m_createsOutputAtItsName = creates; }
    // The permission bits the output is made with (0600, the default; the umask applies). A restore into a folder
    // of its own makes each file with the permissions it is to have, so setting them after the write is mostly
    // not needed.
    mode_t outputMode() const { return m_outputMode; }
    void setOutputMode(mode_t mode) { m_outputMode = mode & 0777; }
    // Whether the output replaces what is at its path (the default); when not, such a run fails with EEXIST and
    // leaves what is there as it was.
    bool replacesOutput() const { return m_replacesOutput; }
    void setReplacesOutput(bool replaces) { m_replacesOutput = replaces; }

    // Decrypting only: the authentication tag (the last 32 bytes) the input must end with; empty for any. A
    // mismatch fails the run before anything is written, and again at the end should the input change while
    // it is read. The tag is the HMAC of every byte before it under the key, so it names exactly one file.
    const QByteArray &expectedTag() const { return m_expectedTag; }
    void setExpectedTag(const QByteArray &tag) { m_expectedTag = tag; }
    // Decrypting with an expected tag only: the input's size as the listing of its folder found it, a regular file
    // (-1, the default, for none). For an input read whole by its first read, the run then reads no status of its
    // own: whatever it opens must be read whole by that read and end with the expected tag before any of it is
    // decrypted, so another file opened in its place fails as a substitute does. Larger inputs read their status.
    qint64 listedInputSize() const { return m_listedInputSize; }
    void setListedInputSize(qint64 size) { m_listedInputSize = size; }
    // After a run that ended with 1: the authentication tag of the message written (encrypting) or read and
    // verified (decrypting); empty otherwise.
    const QByteArray &authenticationTag() const { return m_authenticationTag; }

    // The file-system error that ended the run with 3; none for a missing key or an engine error.
    const std::optional<platform::Error> &streamError() const { return m_streamError; }
    const std::optional<platform::SecureBytes> &key() const { return m_key; }
    const std::optional<platform::SecureBytes> &HMACKey() const { return m_HMACKey; }
    quint64 direction() const { return m_direction; }
    // The result of the last run; 0 until a run has ended.
    quint64 resultState() const { return m_resultState; }

private:
    NVStreamCryptor(QByteArray inputPath, QByteArray outputPath, const std::optional<platform::SecureBytes> &key,
        const std::optional<platform::SecureBytes> &HMACKey, quint64 direction);
    quint64 run();
    bool isCancelled() const { return m_cancellationHandler && m_cancellationHandler(); }

    QByteArray m_inputPath; // the file system's bytes
    QByteArray m_outputPath;
    std::optional<platform::SecureBytes> m_key;
    std::optional<platform::SecureBytes> m_HMACKey;
    quint64 m_direction = 0;
    ProgressHandler m_progressHandler;
    CancellationHandler m_cancellationHandler;
    PlacedHandler m_placedHandler;
    InputOpenedHandler m_inputOpenedHandler;
    bool m_synchronizesOutput = false;
    bool m_createsOutputAtItsName = false;
    int m_outputFolderFd = -1;
    mode_t m_outputMode = 0600;
    bool m_replacesOutput = true;
    int m_inputFolderFd = -1;
    QByteArray m_expectedTag;
    qint64 m_listedInputSize = -1;
    QByteArray m_authenticationTag;
    std::optional<platform::Error> m_streamError;
    quint64 m_resultState = 0;
};
