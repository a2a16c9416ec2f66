// What one item costs: resident memory while its vault is loaded, and bytes of the index on disk.
//
// Vaults of 1,000 and 100,000 one-file items, as the intake and a hide leave them: the first item is registered
// through the engine's own set-up (its picture drawn and stored as the set-up stores it), given its main file
// record and hidden; every other item is written with the same values, encrypted anew, straight into the index
// (the set-up of 100,000 items one by one would take most of an hour).
//
// Each measurement runs in a child process of its own, so one never inherits the heap of another:
//   memory   resident memory (RSS) after the vault is opened and loaded as an unlock loads it, minus RSS before
//   lock     RSS after the vault is unloaded and let go (the objects freed, then malloc_trim), minus RSS before
//   disk     the size of the index file "tabula"
// Per item: (figure at 100,000 - figure at 1,000) / 99,000; min / median of the runs (3 unless given), beside the
// figure the code had before the index and the items were made lean (measured by this benchmark on that code).
//
//   item_cost_bench [runs]
//   item_cost_bench --make-vault <folder> <items>     makes such a vault, prints its path (password "bench password")

#include "vault/NVFileMetaData.h"
#include "vault/NVVault.h"
#include "vault/NVVaultConstants.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemManagedObject.h"

#include "platform/objectstore/ObjectContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kPassword = QStringLiteral("bench password");
const char kMakeVaultArgument[] = "--make-vault";
const char kMeasureArgument[] = "--measure"; // <bundle>: child; prints "before loaded unloaded" RSS in bytes

// Per item, before the items kept their pictures on disk only and the pictures were stored smaller: this benchmark's
// medians of 3 runs on that code (an item held its decrypted picture, about 8 KB, and stored it so).
constexpr double kOldMemoryPerItem = 9950;
constexpr double kOldDiskPerItem = 9910;

double residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) : 0;
}

// The values of one one-file hidden item, decrypted, as the engine stored them.
struct ItemTemplate
{
    QByteArray icon; // decrypted stored picture; empty when the set-up stores none
    QString sample; // the file the main record's metadata is captured from
};

// Registers one item through the engine's set-up in a scratch vault and reads back the picture it stored.
bool makeTemplate(const QString &folder, ItemTemplate &out)
{
    out.sample = folder + QStringLiteral("/report.txt");
    QFile sample(out.sample);
    if (!sample.open(QIODevice::WriteOnly) || sample.write("contents of a small file\n") < 0)
        return false;
    sample.close();
    auto vault = NVVault::createVaultAtURL(
        QUrl::fromLocalFile(folder + QStringLiteral("/Scratch.qvault")), kPassword, nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return false;
    const auto item
        = NVItem::itemWithOriginPath(out.sample, 25, false, vault->context(), vault, QString(), vault->valueCryptor());
    if (!item || !item->setupAndSaveToParentContext(false))
        return false;
    const auto ctx = vault->context();
    ctx->performBlockAndWait([] {});
    const auto values = ctx->snapshotOfObjectWithID(item->managedObjectID());
    const QByteArray sealed = values ? values->value(QStringLiteral("icon")).toByteArray() : QByteArray();
    out.icon = sealed.isEmpty() ? QByteArray() : vault->valueCryptor()->decryptData(sealed).value_or(QByteArray());
    vault->unload();
    return true;
}

QString makeVault(const QString &folder, int count)
{
    QDir().mkpath(folder);
    ItemTemplate model;
    if (!makeTemplate(folder, model))
        return QString();
    const QUrl url = QUrl::fromLocalFile(folder + QStringLiteral("/Items%1.qvault").arg(count));
    auto vault = NVVault::createVaultAtURL(url, kPassword, nullptr);
    if (!vault || !vault->loadWithDelegate(nullptr))
        return QString();
    const NVFileMetaData metadata(model.sample);
    const auto ctx = vault->context();
    const auto cryptor = vault->valueCryptor();
    const auto sealed = [&](const QVariant &value) { return cryptor->encryptObject(value).value_or(QByteArray()); };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    bool saved = false;
    ctx->performBlockAndWait([&] {
        for (int i = 0; i < count; ++i) {
            auto record = ctx->insertNewObject<NVItemManagedObject>(NVItemManagedObject::entityName());
            const QString origin = QStringLiteral("/home/bench/Documents/Projects/%1/report-%2.txt").arg(i % 97).arg(i);
            record->setBytes(QStringLiteral("originPath"), sealed(origin));
            record->setBytes(QStringLiteral("hiddenState"), sealed(true));
            record->setBytes(QStringLiteral("creationDate"), sealed(now.addSecs(-i)));
            record->setBytes(QStringLiteral("lastUsedDate"), sealed(now.addSecs(-i / 2)));
            record->setBytes(QStringLiteral("isFolder"), sealed(false));
            record->setBytes(QStringLiteral("size"), sealed(QVariant::fromValue<qulonglong>(25)));
            if (!model.icon.isEmpty())
                record->setBytes(QStringLiteral("icon"), sealed(model.icon));
            const QString protector = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            auto main = NVFileRecord::insertFileRecordWithSubPath(
                protector + QStringLiteral("/tropre-%1.fdp").arg(i), metadata, cryptor.get(), *ctx);
            main->setRelatedObject(QStringLiteral("parent"), record);
            record->setRepresentedFileRecord(main);
        }
        platform::Error error;
        saved = ctx->save(&error);
    });
    const QString path = vault->vaultPath();
    vault->unload();
    return saved ? path : QString();
}

int measureChild(const QString &bundle)
{
    malloc_trim(0);
    const double before = residentBytes();
    auto vault = NVVault::vaultAtURL(QUrl::fromLocalFile(bundle));
    if (!vault || !vault->openWithPassword(kPassword, nullptr))
        return 1;
    if (const auto ctx = vault->context())
        ctx->performBlockAndWait([] {});
    const double loaded = residentBytes();
    const qsizetype items = vault->items().size();
    vault->unload();
    vault.reset();
    malloc_trim(0);
    const double unloaded = residentBytes();
    std::printf("%.0f %.0f %.0f %lld\n", before, loaded, unloaded, static_cast<long long>(items));
    return 0;
}

struct Sample
{
    double loaded = 0, unloaded = 0;
};

bool measure(const QString &bundle, Sample &sample)
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(kMeasureArgument), bundle });
    if (!child.waitForFinished(600000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return false;
    const QStringList fields = QString::fromLatin1(child.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (fields.size() != 4)
        return false;
    sample.loaded = fields.at(1).toDouble() - fields.at(0).toDouble();
    sample.unloaded = fields.at(2).toDouble() - fields.at(0).toDouble();
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values.at(values.size() / 2);
}

void printRow(const char *what, std::vector<double> values, double old)
{
    std::sort(values.begin(), values.end());
    const double low = values.empty() ? 0 : values.front();
    const double mid = median(values);
    if (old > 0)
        std::printf(
            "  %-34s min %8.0f  median %8.0f   before %8.0f   (x before: %.2f)\n", what, low, mid, old, mid / old);
    else
        std::printf("  %-34s min %8.0f  median %8.0f\n", what, low, mid);
}

int runAll(int runs)
{
    QTemporaryDir folder;
    const QString small = makeVault(folder.path() + QStringLiteral("/small"), 1000);
    const QString large = makeVault(folder.path() + QStringLiteral("/large"), 100000);
    if (small.isEmpty() || large.isEmpty()) {
        std::fprintf(stderr, "the vaults could not be made\n");
        return 1;
    }
    const auto indexSize = [](const QString &bundle) {
        return double(QFileInfo(bundle + QLatin1Char('/') + QLatin1String(kNVVaultIndexFileName)).size());
    };
    const double disk1 = indexSize(small), disk100 = indexSize(large);
    std::vector<double> memory, lock, memory1, memory100;
    for (int run = 0; run < runs; ++run) {
        Sample a, b;
        if (!measure(small, a) || !measure(large, b)) {
            std::fprintf(stderr, "a measuring child failed\n");
            return 1;
        }
        memory1.push_back(a.loaded);
        memory100.push_back(b.loaded);
        memory.push_back((b.loaded - a.loaded) / 99000.0);
        lock.push_back((b.unloaded - a.unloaded) / 99000.0);
    }
    std::printf("What one-file items cost (%d runs)\n", runs);
    std::printf("  index on disk: 1,000 items %.0f bytes, 100,000 items %.0f bytes\n", disk1, disk100);
    printRow("disk per item (bytes)", { (disk100 - disk1) / 99000.0 }, kOldDiskPerItem);
    printRow("RSS of the loaded vault, 1,000", memory1, 0);
    printRow("RSS of the loaded vault, 100,000", memory100, 0);
    printRow("memory per item, loaded (bytes)", memory, kOldMemoryPerItem);
    printRow("memory per item, unloaded (bytes)", lock, 0);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The pictures are drawn as in the program, through Qt's image plug-ins.
    QGuiApplication app(argc, argv);
    if (argc == 3 && qstrcmp(argv[1], kMeasureArgument) == 0)
        return measureChild(QString::fromLocal8Bit(argv[2]));
    if (argc == 4 && qstrcmp(argv[1], kMakeVaultArgument) == 0) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(folder);
        const QString path = makeVault(folder, QString::fromLocal8Bit(argv[3]).toInt());
        std::printf("%s\n", qPrintable(path));
        return path.isEmpty() ? 1 : 0;
    }
    const int runs = argc > 1 ? std::max(3, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    return runAll(runs);
}
