// The floor uses the low-level SHA-256 state, marked deprecated in OpenSSL 3; set before any OpenSSL header.
#define OPENSSL_SUPPRESS_DEPRECATED

// Unlocking a vault: opening it with the password and loading every item and group.
//
// The index is a realistic one: every item has a main file record whose attribute dictionary carries a size,
// dates and Finder tags, every tenth item is a folder with five more file records, two items in three are
// hidden, four in five belong to one of 100 groups. Printed in one run, each beside its peer as a ratio:
//   BM_Unlock            a warm unlock (the process has unlocked before), wall time; bytes_per_item is the heap
//                        the loaded vault holds (mallinfo2) divided by the items
//   BM_FirstUnlock       the first unlock in a new process (one child process per iteration)
//   BM_Floor             what any implementation pays: PBKDF2 of the password, reading the same rows with plain
//                        SQLite and decrypting the same values with OpenSSL
// and a summary: unlock / floor, first unlock / floor, 50,000 items / 10,000 items (linear is 5), and unlock / floor
// at 100,000 items with its heap per item.

#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/NVVaultConstants.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVCategoryManagedObject.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"
#include "vault/items/NVItemManagedObject.h"

#include "platform/objectstore/ObjectContext.h"

#include "CollectingReporter.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <benchmark/benchmark.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sqlcipher/sqlite3.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");
constexpr int kGroups = 100;
const char kFirstUnlockArgument[] = "--first-unlock"; // <vault>: one unlock, its seconds on standard output
const char kMakeVaultArgument[] = "--make-vault"; // <folder> <items>: makes a vault there, for profiling
const char kWarmUnlocksArgument[] = "--warm-unlocks"; // <vault> <n>: one unlock, then n timed ones, for profiling

// Items are made from paths that do not exist; their pictures are not what is measured.
class FlatIconProvider : public NVItemIconProvider
{
public:
    QImage thumbnailWithPath(const QString &, bool *drawnFromFile, bool) override
    {
        *drawnFromFile = false;
        return QImage();
    }
    QImage iconForFileType(const QString &, bool) override { return QImage(); }
};

// The attribute dictionary of a real file, as a hide stores it, with the size and tags of item `i`.
QVariantMap attributesForItem(const QVariantMap &base, int i)
{
    static const QStringList tags { QStringLiteral("Red"), QStringLiteral("Work"), QStringLiteral("Blue"),
        QStringLiteral("Project Alpha"), QStringLiteral("Green") };
    QVariantMap attributes = base;
    attributes.insert(QStringLiteral("NSFileSize"), QVariant::fromValue<qulonglong>(4096ULL * (i % 5000) + 17));
    attributes = NVFileMetaData::addTag(tags.at(i % tags.size()), attributes);
    if (i % 3 == 0)
        attributes = NVFileMetaData::addTag(tags.at((i + 2) % tags.size()), attributes);
    return attributes;
}

// Writes `count` items straight into the index of a new vault, as hides would have left them.
QString makeVault(const QString &folder, int count)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Bench%1.qvault").arg(count));
    auto vault = NVVault::createVaultAtURL(url, kPassword, nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return QString();
    QList<std::shared_ptr<NVCategory>> groups;
    for (int g = 0; g < kGroups; ++g)
        groups << vault->addCategoryWithTitle(QStringLiteral("Group %1").arg(g));
    vault->save();

    QFile sample(folder + QStringLiteral("/sample.txt"));
    if (sample.open(QIODevice::WriteOnly))
        sample.write("sample");
    sample.close();
    const QVariantMap baseAttributes = NVFileMetaData(sample.fileName()).attributes();
    const QByteArray finderInfo(32, '\0');

    const auto ctx = vault->context();
    const auto cryptor = vault->valueCryptor();
    const auto encrypted = [&](const QVariant &value) { return cryptor->encryptObject(value).value_or(QByteArray()); };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool saved = false;
    ctx->performBlockAndWait([&] {
        QList<std::shared_ptr<platform::ManagedObject>> groupRecords;
        for (const auto &group : std::as_const(groups))
            groupRecords << ctx->existingObjectWithID(group->managedObjectID());
        for (int i = 0; i < count; ++i) {
            auto record = ctx->insertNewObject<NVItemManagedObject>(NVItemManagedObject::entityName());
            const bool folderItem = i % 10 == 0;
            const bool hidden = i % 3 != 0;
            const QString origin = QStringLiteral("/home/bench/Documents/Projects/%1/report-%2.pdf").arg(i % 97).arg(i);
            record->setBytes(QStringLiteral("originPath"), encrypted(origin));
            record->setBytes(QStringLiteral("hiddenState"), encrypted(hidden));
            record->setBytes(QStringLiteral("creationDate"), encrypted(now.addSecs(-i)));
            record->setBytes(QStringLiteral("isFolder"), encrypted(folderItem));
            record->setBytes(QStringLiteral("size"), encrypted(QVariant::fromValue<qulonglong>(4096ULL * (i % 5000))));
            if (hidden)
                record->setBytes(QStringLiteral("lastUsedDate"), encrypted(now.addSecs(-i / 2)));
            const QString protector = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const NVFileMetaData metadata(attributesForItem(baseAttributes, i), finderInfo, QByteArray(), QByteArray());
            auto main = NVFileRecord::insertFileRecordWithSubPath(
                protector + QStringLiteral("/tropre-%1.fdp").arg(i), metadata, cryptor.get(), *ctx);
            main->setRelatedObject(QStringLiteral("parent"), record);
            record->setRepresentedFileRecord(main);
            if (folderItem) {
                for (int c = 0; c < 5; ++c) {
                    auto child = NVFileRecord::insertFileRecordWithSubPath(
                        protector + QStringLiteral("/tropre-%1.fdp/lfie-%2").arg(i).arg(c), metadata, cryptor.get(),
                        *ctx);
                    child->setRelatedObject(QStringLiteral("parent"), record);
                }
            }
            if (i % 5 != 0)
                record->setRelatedObject(QStringLiteral("category"), groupRecords.at(i % kGroups));
        }
        platform::Error error;
        saved = ctx->save(&error);
    });
    const QString path = vault->vaultPath();
    vault->unload();
    return saved ? path : QString();
}

// One vault per size, made once per run.
QString vaultPath(int count)
{
    static QTemporaryDir folder;
    static std::map<int, QString> made;
    auto it = made.find(count);
    if (it == made.end())
        it = made.emplace(count, makeVault(folder.path(), count)).first;
    return it->second;
}

// Opens and loads the vault; the number of items loaded, or -1.
qsizetype unlock(const QString &path, std::shared_ptr<NVVault> *keep = nullptr)
{
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(path));
    if (!vault || !vault->openWithPassword(kPassword, nullptr))
        return -1;
    const qsizetype items = vault->items().size();
    if (keep)
        *keep = vault;
    else
        vault->unload();
    return items;
}

// Heap bytes in use, over every arena.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_Unlock(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QString path = vaultPath(count);
    if (path.isEmpty() || unlock(path) != count) { // also warms the process up
        state.SkipWithError("the vault did not unlock");
        return;
    }
    for (auto _ : state) {
        std::shared_ptr<NVVault> vault;
        if (unlock(path, &vault) != count) {
            state.SkipWithError("the vault did not unlock");
            return;
        }
        state.PauseTiming();
        vault->unload();
        vault.reset();
        state.ResumeTiming();
    }
    // The heap a loaded vault holds: measured after everything queued by the load has run.
    malloc_trim(0);
    const size_t before = heapInUse();
    std::shared_ptr<NVVault> vault;
    unlock(path, &vault);
    if (const auto ctx = vault->context())
        ctx->performBlockAndWait([] {});
    const size_t after = heapInUse();
    state.counters["bytes_per_item"] = (static_cast<double>(after) - static_cast<double>(before)) / count;
    state.counters["items"] = count;
    vault->unload();
}

// The first unlock of a new process, timed inside the child so that process start-up is not counted.
void BM_FirstUnlock(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QString path = vaultPath(count);
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kFirstUnlockArgument), path });
        const bool ran
            = child.waitForFinished(600000) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
        bool ok = false;
        const double seconds = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
        if (!ran || !ok) {
            state.SkipWithError("the child did not unlock the vault");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["items"] = count;
}

int firstUnlockChild(const QString &path)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    QElapsedTimer timer;
    timer.start();
    std::shared_ptr<NVVault> vault;
    const qsizetype items = unlock(path, &vault);
    const qint64 nanoseconds = timer.nsecsElapsed();
    if (items < 0)
        return 1;
    std::printf("%.6f\n", static_cast<double>(nanoseconds) / 1e9);
    std::fflush(stdout);
    return 0;
}

// Unlocks once to warm the process up, then `times` more, each unloaded before the next; prints the seconds of each
// timed unlock, so that a profiler sees the warm unlock the benchmark measures without making a vault first.
int warmUnlocks(const QString &path, int times)
{
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    if (unlock(path) < 0)
        return 1;
    for (int i = 0; i < times; ++i) {
        QElapsedTimer timer;
        timer.start();
        std::shared_ptr<NVVault> vault;
        if (unlock(path, &vault) < 0)
            return 1;
        std::printf("%.6f\n", static_cast<double>(timer.nsecsElapsed()) / 1e9);
        vault->unload();
    }
    return 0;
}

// ---- the floor ----

// The cheapest way OpenSSL offers to read many short messages under one key pair: HMAC from the SHA-256 states of
// the padded key, copied per message, and one AES context keyed once, never restarted (no padding; the IV goes in
// as one more ciphertext block whose output is dropped), the padding checked by hand.
struct Floor
{
    Floor()
        : cipher(EVP_CIPHER_CTX_new())
    { }
    ~Floor()
    {
        EVP_CIPHER_CTX_free(cipher);
        OPENSSL_cleanse(&inner, sizeof inner);
        OPENSSL_cleanse(&outer, sizeof outer);
    }

    bool setKeys(const unsigned char *aesKey, const unsigned char *hmacKey)
    {
        unsigned char pad[64] = {};
        for (int i = 0; i < 64; ++i)
            pad[i] = static_cast<unsigned char>((i < 32 ? hmacKey[i] : 0) ^ 0x36);
        SHA256_Init(&inner);
        SHA256_Update(&inner, pad, sizeof pad);
        for (int i = 0; i < 64; ++i)
            pad[i] = static_cast<unsigned char>((i < 32 ? hmacKey[i] : 0) ^ 0x5c);
        SHA256_Init(&outer);
        SHA256_Update(&outer, pad, sizeof pad);
        OPENSSL_cleanse(pad, sizeof pad);
        return EVP_DecryptInit_ex2(cipher, EVP_aes_256_cbc(), aesKey, aesKey, nullptr) == 1
            && EVP_CIPHER_CTX_set_padding(cipher, 0) == 1;
    }

    // Authenticates and decrypts one message of the stored format; `headerSize` 18 for key messages.
    bool decrypt(const unsigned char *message, int size, int headerSize, QByteArray &out)
    {
        const int cipherSize = size - 32 - headerSize;
        if (cipherSize < 16 || cipherSize % 16 != 0)
            return false;
        unsigned char tag[32];
        SHA256_CTX ctx = inner;
        SHA256_Update(&ctx, message, size_t(size - 32));
        SHA256_Final(tag, &ctx);
        ctx = outer;
        SHA256_Update(&ctx, tag, sizeof tag);
        SHA256_Final(tag, &ctx);
        if (CRYPTO_memcmp(tag, message + size - 32, 32) != 0)
            return false;
        out.resize(16 + cipherSize);
        int written = 0;
        auto *plain = reinterpret_cast<unsigned char *>(out.data());
        if (EVP_DecryptUpdate(cipher, plain, &written, message + headerSize - 16, 16 + cipherSize) != 1
            || written != 16 + cipherSize)
            return false;
        const int padding = plain[written - 1];
        if (padding < 1 || padding > 16)
            return false;
        for (int i = 1; i <= padding; ++i)
            if (plain[written - i] != padding)
                return false;
        out.remove(0, 16);
        out.chop(padding);
        return true;
    }

    EVP_CIPHER_CTX *cipher;
    SHA256_CTX inner {};
    SHA256_CTX outer {};
};

// PBKDF2 and unwrapping of "one", the rows an unlock reads with plain SQLite, every encrypted value decrypted.
// Answers the number of values decrypted, or -1.
qint64 floorUnlock(const QString &path)
{
    Floor floor;
    QFile file(path + QLatin1Char('/') + QLatin1String(kNVVaultKeyFileName));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray wrapped = file.readAll();
    if (wrapped.size() < 34 + 16 + 32)
        return -1;
    const auto *w = reinterpret_cast<const unsigned char *>(wrapped.constData());
    const QByteArray password = kPassword.toUtf8();
    unsigned char encryptionKey[32], hmacKey[32];
    if (PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), w + 2, 8, 10000, EVP_sha1(), 32, encryptionKey)
            != 1
        || PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()), w + 10, 8, 10000, EVP_sha1(), 32, hmacKey)
            != 1)
        return -1;
    QByteArray vaultKey;
    if (!floor.setKeys(encryptionKey, hmacKey) || !floor.decrypt(w, int(wrapped.size()), 34, vaultKey)
        || vaultKey.size() != 32)
        return -1;
    const auto *key = reinterpret_cast<const unsigned char *>(vaultKey.constData());
    if (!floor.setKeys(key, key))
        return -1;

    sqlite3 *db = nullptr;
    const QByteArray index = (path + QLatin1Char('/') + QLatin1String(kNVVaultIndexFileName)).toUtf8();
    if (sqlite3_open_v2(index.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    const char *queries[] = {
        "SELECT * FROM NVItemManagedObject;",
        "SELECT f.hiddenSubPath, f.binaryAttributes FROM NVItemManagedObject i JOIN NVFileRecord f "
        "ON f.id = i.representedFileRecord_id;",
        "SELECT * FROM NVCategoryManagedObject;",
    };
    qint64 decrypted = 0;
    QByteArray plain;
    bool failed = false;
    for (const char *query : queries) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) != SQLITE_OK) {
            failed = true;
            break;
        }
        const int columns = sqlite3_column_count(st);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(st, c) != SQLITE_BLOB)
                    continue;
                const auto *bytes = static_cast<const unsigned char *>(sqlite3_column_blob(st, c));
                const int size = sqlite3_column_bytes(st, c);
                if (size == 0)
                    continue;
                if (!floor.decrypt(bytes, size, 18, plain))
                    failed = true;
                ++decrypted;
            }
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    OPENSSL_cleanse(encryptionKey, sizeof encryptionKey);
    OPENSSL_cleanse(hmacKey, sizeof hmacKey);
    return failed ? -1 : decrypted;
}

void BM_Floor(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const QString path = vaultPath(count);
    qint64 values = 0;
    for (auto _ : state) {
        values = floorUnlock(path);
        if (values < 0) {
            state.SkipWithError("the floor could not read the vault");
            return;
        }
    }
    state.counters["values"] = static_cast<double>(values);
    state.counters["items"] = count;
}

BENCHMARK(BM_Floor)->ArgName("items")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unlock)->ArgName("items")->Arg(10000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unlock)->ArgName("items")->Arg(50000)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor)->ArgName("items")->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unlock)->ArgName("items")->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstUnlock)->ArgName("items")->Arg(10000)->Iterations(7)->Unit(benchmark::kMillisecond)->UseManualTime();

// Prints the usual table and, at the end, the figures beside their peers.
class SummaryReporter : public CollectingReporter
{
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const double floor10 = seconds("BM_Floor/items:10000");
        const double floor50 = seconds("BM_Floor/items:50000");
        const double warm10 = seconds("BM_Unlock/items:10000");
        const double warm50 = seconds("BM_Unlock/items:50000");
        const double first10 = seconds("BM_FirstUnlock/items:10000");
        const double floor100 = seconds("BM_Floor/items:100000");
        const double warm100 = seconds("BM_Unlock/items:100000");
        std::printf("\nSummary (seconds)\n");
        std::printf("  floor            10k %8.3f   50k %8.3f\n", floor10, floor50);
        std::printf("  warm unlock      10k %8.3f   50k %8.3f   (x floor: %.1f, %.1f)\n", warm10, warm50,
            warm10 / floor10, warm50 / floor50);
        std::printf("  first unlock     10k %8.3f              (x floor: %.1f, x warm: %.2f)\n", first10,
            first10 / floor10, first10 / warm10);
        std::printf("  50k / 10k        warm %.2f  (floor %.2f; linear is 5)\n", warm50 / warm10, floor50 / floor10);
        std::printf("  100k             floor %8.3f   warm unlock %8.3f   (x floor: %.2f)\n", floor100, warm100,
            warm100 / floor100);
        const QMap<QString, double> bytesPerItem = counter("bytes_per_item");
        for (auto it = bytesPerItem.constBegin(); it != bytesPerItem.constEnd(); ++it)
            std::printf(
                "  heap per item    %s: %.0f bytes\n", qPrintable(it.key().section(QLatin1Char(':'), 1)), it.value());
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kFirstUnlockArgument) == 0)
        return firstUnlockChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && qstrcmp(argv[1], kWarmUnlocksArgument) == 0)
        return warmUnlocks(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
    if (argc == 4 && qstrcmp(argv[1], kMakeVaultArgument) == 0) {
        const QString path = makeVault(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]).toInt());
        std::printf("%s\n", qPrintable(path));
        return path.isEmpty() ? 1 : 0;
    }
    NVItemIconProvider::install(std::make_shared<FlatIconProvider>());
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
