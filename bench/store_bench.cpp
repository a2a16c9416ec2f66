// Throughput of the object store over a vault-index-like entity: inserting and saving 10,000 records, reopening
// and fetching them all, and looking one up by an indexed equality predicate.
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <random>

using namespace platform;

namespace {

constexpr int kRecords = 10000;
const QString kEntity = QStringLiteral("NVFileRecord");

std::shared_ptr<const ObjectModel> indexModel()
{
    static const auto model = ObjectModel::create(QStringLiteral("Vault"),
        { { kEntity,
            { { QStringLiteral("hiddenSubPath"), AttributeType::String, QString(), true },
                { QStringLiteral("binaryAttributes"), AttributeType::Binary },
                { QStringLiteral("finderInfo"), AttributeType::Binary },
                { QStringLiteral("resourceFork"), AttributeType::Binary },
                { QStringLiteral("extendedSecurityOptions"), AttributeType::Binary } } } });
    return model;
}

QString subPath(int i)
{
    return QStringLiteral("Documents/Projects/%1/file-%2.txt").arg(i / 100).arg(i);
}

// Keyed: the notes database's format; unkeyed: a vault index.
std::shared_ptr<ObjectContext> open(const QString &path, bool keyed)
{
    auto coordinator = PersistentStoreCoordinator::create(indexModel());
    QVariantMap options;
    if (keyed)
        options.insert(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey), QStringLiteral("benchmark"));
    if (!coordinator->addPersistentStore(
            QString::fromLatin1(keyed ? EncryptedStore::EncryptedStoreType : kSQLiteStoreType), QString(), path,
            options))
        return nullptr;
    auto context = ObjectContext::create(QStringLiteral("bench"));
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

void close(const std::shared_ptr<ObjectContext> &context)
{
    auto coordinator = context->persistentStoreCoordinator();
    (void)coordinator->removePersistentStore(coordinator->store()); // the benchmark's scratch store
}

void fill(const std::shared_ptr<ObjectContext> &context)
{
    const QByteArray attributes(200, 'a');
    const QByteArray finderInfo(32, 'f');
    const QByteArray security(64, 's');
    for (int i = 0; i < kRecords; ++i) {
        auto record = context->insertNewObject(kEntity);
        record->setValue(QStringLiteral("hiddenSubPath"), subPath(i));
        record->setValue(QStringLiteral("binaryAttributes"), attributes);
        record->setValue(QStringLiteral("finderInfo"), finderInfo);
        record->setValue(QStringLiteral("resourceFork"), QByteArray());
        record->setValue(QStringLiteral("extendedSecurityOptions"), security);
    }
}

// A database of kRecords records made once per run.
const QString &filledDatabase(bool keyed)
{
    static QTemporaryDir dir;
    static QString paths[2];
    QString &path = paths[keyed ? 1 : 0];
    if (path.isEmpty()) {
        path = dir.path() + (keyed ? QStringLiteral("/keyed.db") : QStringLiteral("/plain.db"));
        auto context = open(path, keyed);
        fill(context);
        if (!context->save())
            qFatal("Cannot save the benchmark's store");
        close(context);
    }
    return path;
}

void BM_InsertAndSave(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    QTemporaryDir dir;
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto context = open(dir.path() + QStringLiteral("/insert-%1.db").arg(run++), keyed);
        state.ResumeTiming();
        fill(context);
        if (!context->save())
            state.SkipWithError("save failed");
        state.PauseTiming();
        close(context);
        state.ResumeTiming();
    }
    state.counters["records/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ReopenAndFetchAll(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    const QString path = filledDatabase(keyed);
    for (auto _ : state) {
        auto context = open(path, keyed);
        const auto records = context->executeFetchRequest(FetchRequest(kEntity));
        qsizetype bytes = 0;
        for (const auto &record : *records)
            bytes += record->value(QStringLiteral("hiddenSubPath")).toString().size();
        benchmark::DoNotOptimize(bytes);
        if (records->size() != kRecords)
            state.SkipWithError("records missing");
        close(context);
    }
    state.counters["records/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_FetchByIndexedEquality(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    auto context = open(filledDatabase(keyed), keyed);
    std::mt19937 random(42);
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    for (auto _ : state) {
        FetchRequest request(kEntity);
        request.setPredicate(Predicate::withFormat(QStringLiteral("(hiddenSubPath == %@)"), { subPath(pick(random)) }));
        const auto records = context->executeFetchRequest(request);
        if (!records || records->size() != 1)
            state.SkipWithError("lookup failed");
        else
            benchmark::DoNotOptimize(records->first()->value(QStringLiteral("binaryAttributes")));
    }
    state.counters["lookups/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    close(context);
}

} // namespace

BENCHMARK(BM_InsertAndSave)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReopenAndFetchAll)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FetchByIndexedEquality)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    EncryptedStore::setSQLDebugSource([] { return false; });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
