/*
 * Gives vault tests their surroundings: a fixture that creates, fills and reopens vaults,
 * delegates that record what they are told, and helpers for files below the test's home.
 * VaultFixture installs a provider with a fixed picture before each test and clears it, along with
 * the default vault, afterwards. A test usually calls createLoadedVault, adds items with
 * addStoredItem and uses reopen to see what reached the disk. Helpers that can fail return null,
 * an empty array or -1, which the test has to check.
 */
#pragma once

// A real vault bundle in the test's private HOME, fakes of the vault's owners, and a digest of a folder tree.

#include "TestSupport.h"
#include "platform/crypto/MessageEncryptor.h"
#include "vault/NVVault.h"
#include "vault/NVVaultDelegate.h"
#include "vault/NVVaultReflectorDelegate.h"
#include "vault/groups/NVCategory.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace vaulttest {

inline const QString kPassword = QStringLiteral("correct horse");

// Draws nothing: a 4×4 picture, "drawn from the file" exactly when the name has an extension.
class TinyIconProvider : public NVItemIconProvider
{
public:
    // Only the last path component counts: "/home/u/added.txt" sets the flag, "/home/u.d/folder"
    // does not. The flag is written unconditionally, so the pointer must be valid.
    QImage thumbnailWithPath(const QString &path, bool *drawnFromFile, bool) override
    {
        *drawnFromFile = QFileInfo(path).fileName().contains(QLatin1Char('.'));
        return picture();
    }
    QImage iconForFileType(const QString &, bool) override { return picture(); }
    static QImage picture()
    {
        // A stored picture may decode to another pixel format, so convert it to ARGB32 before
        // comparing it with this one.
        QImage image(4, 4, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }
};

// Single and array callbacks feed the same lists, in the order of the calls. The shared pointers
// keep removed items alive, so a test can still inspect them.
class RecordingDelegate : public NVVaultDelegate
{
public:
    void vaultDidAddItem(NVVault *, const std::shared_ptr<NVItem> &item) override { added << item; }
    void vaultDidAddItemsArray(NVVault *, const QList<std::shared_ptr<NVItem>> &items) override { added << items; }
    void vaultDidRemovedItem(NVVault *, const std::shared_ptr<NVItem> &item) override { removed << item; }
    void vaultDidRemovedItemsInArray(NVVault *, const QList<std::shared_ptr<NVItem>> &items) override
    {
        removed << items;
        // Counts calls, not items: removing three items in one array adds three to removed and one
        // here.
        ++batches;
    }
    QList<std::shared_ptr<NVItem>> added;
    QList<std::shared_ptr<NVItem>> removed;
    int batches = 0;
};

class RecordingReflector : public NVVaultReflectorDelegate
{
public:
    void vaultDidAddCategory(NVVault *, const std::shared_ptr<NVCategory> &category) override { added << category; }
    void vaultDidRemoveCategory(NVVault *, const std::shared_ptr<NVCategory> &category) override
    {
        removed << category;
    }
    QList<std::shared_ptr<NVCategory>> added;
    QList<std::shared_ptr<NVCategory>> removed;
};

inline QString workFolder()
{
    const QString folder = testsupport::testHome() + QStringLiteral("/work");
    QDir().mkpath(folder);
    return folder;
}

inline QString bundlePath(const QString &name = QStringLiteral("V.qvault"))
{
    return workFolder() + QLatin1Char('/') + name;
}

inline QUrl bundleURL(const QString &name = QStringLiteral("V.qvault"))
{
    return QUrl::fromLocalFile(bundlePath(name));
}

// `plain` as an object of a vault copy: one message under the vault's key.
inline QByteArray sealedWithKeyOf(const NVVault &vault, const QByteArray &plain)
{
    const auto key = vault.key();
    if (!key)
        return QByteArray();
    // The vault's key is passed for both arguments. A failure in either step gives an empty array
    // rather than the part sealed so far.
    platform::MessageEncryptor encryptor(*key, *key);
    QByteArray sealed;
    if (!encryptor.update(plain, sealed) || !encryptor.finish(sealed))
        return QByteArray();
    return sealed;
}

// A file with some bytes, made with its parents.
inline QString makeFile(const QString &path, const QByteArray &bytes = QByteArrayLiteral("contents"))
{
    // The folders must exist first, since opening a file for writing does not create them.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

inline int modeOf(const QString &path)
{
    struct stat st
    {
    };
    // lstat looks at a symbolic link itself, not its target. The mask drops the file type and
    // keeps the permissions with the setuid, setgid and sticky bits, so a 0644 file gives 420 in
    // decimal.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return static_cast<int>(st.st_mode & 07777);
}

// SHA-256 over every entry's relative path, mode and contents.
inline QByteArray treeDigest(const QString &root)
{
    QStringList entries;
    // Hidden and system entries are asked for explicitly, or dot files and broken links would be
    // missed. The root folder itself is not among the entries.
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << it.next();
    // The iterator promises no order, and the hash depends on it.
    entries.sort();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &entry : std::as_const(entries)) {
        // Paths start with root as it was passed, so compare digests taken with the same root.
        hash.addData(entry.toUtf8());
        hash.addData(QByteArray::number(modeOf(entry)));
        QFile file(entry);
        if (QFileInfo(entry).isFile() && file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result();
}

// Installs the tiny icon provider and forgets the primary vault around each test.
class VaultFixture : public ::testing::Test
{
protected:
    // A fixture with its own SetUp must call this one first, as the provider has to be in place
    // before items are made.
    void SetUp() override { NVItemIconProvider::install(std::make_shared<TinyIconProvider>()); }
    void TearDown() override
    {
        NVVault::resetDefaultVaultForTesting();
        NVItemIconProvider::install(nullptr);
    }

    // A new, opened and loaded vault.
    std::shared_ptr<NVVault> createLoadedVault(const QString &name = QStringLiteral("V.qvault"))
    {
        auto vault = NVVault::createVaultAtURL(bundleURL(name), kPassword, nullptr);
        // A failed creation and a failed load both give null.
        if (vault && !vault->loadWithDelegate(nullptr))
            return nullptr;
        return vault;
    }

    // A registered item whose record is stored.
    static std::shared_ptr<NVItem> addStoredItem(NVVault &vault, const QString &origin,
        const std::shared_ptr<NVCategory> &category = nullptr, quint64 size = 10, bool isFolder = false)
    {
        auto item = vault.addItemWithOriginURL(QUrl::fromLocalFile(origin), category, size, isFolder);
        // Adding only registers the item; this second step stores its record, without which reopen
        // would not find it.
        if (item)
            item->setupAndSaveToParentContext(true);
        return item;
    }

    // Unloads and opens again from disk, loaded.
    static std::shared_ptr<NVVault> reopen(const std::shared_ptr<NVVault> &vault, const QString &password = kPassword)
    {
        // The path is read before unloading, and the vault is unloaded before vaultAtURL, so that
        // the new one reads from disk. Use the returned vault from then on.
        const QUrl url = QUrl::fromLocalFile(vault->vaultPath());
        vault->unload();
        auto again = NVVault::vaultAtURL(url);
        if (!again || !again->openWithPassword(password, nullptr))
            return nullptr;
        return again;
    }
};

} // namespace vaulttest
