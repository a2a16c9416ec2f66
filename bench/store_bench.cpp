// Throughput of the object store over a vault-index-like entity: inserting and saving 10,000 records, reopening
// and fetching them all, and looking one up by an indexed equality predicate; and the members of 100 groups of
// 10,000 records read through their to-many relationship. Wall times. Beside them, plain SQLite reading the same
// rows from the same files (BM_PlainSQLite*), the peer the ratios are taken against. And one change saved beside
// 1,000 and 100,000 cached records, the second taken against the first.
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

using namespace platform;

namespace {

// Builds scratch databases through the object store, times the store and plain SQLite on them, and
// compares the two sides at the end of the run. The read benchmarks share databases that are built
// on first use and kept in function statics, while the writing ones make their own files, so no
// write disturbs what a reader counts. Nearly every loop checks its result against this count,
// which also feeds the per-second rates, so fills, checks and rates must keep using the same
// constant. PeerReporter gathers the times under the benchmarks' full names and prints the ratios
// once all runs are over.
constexpr int kRecords = 10000;
// Also the table name spelled out in the SQL of BM_PlainSQLiteFetchAll; renaming the entity means
// changing that query too.
const QString kEntity = QStringLiteral("NVFileRecord");

std::shared_ptr<const ObjectModel> indexModel()
{
    // Built on the first call and shared by every coordinator after that, so building the model is
    // not paid again at each timed open. Of the attributes, hiddenSubPath alone has the extra
    // true; it is the one BM_FetchByIndexedEquality searches on.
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
    // Integer division puts 100 files in each folder: 1234 gives
    // Documents/Projects/12/file-1234.txt. The file name holds the whole of i, so no two records
    // share a path and an equality lookup can insist on exactly one match.
    return QStringLiteral("Documents/Projects/%1/file-%2.txt").arg(i / 100).arg(i);
}

// Keyed: the notes database's format; unkeyed: a vault index.
std::shared_ptr<ObjectContext> open(const QString &path, bool keyed)
{
    auto coordinator = PersistentStoreCoordinator::create(indexModel());
    QVariantMap options;
    if (keyed)
        options.insert(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey), QStringLiteral("benchmark"));
    // Both the store type and the options depend on keyed: the passphrase goes in only with the
    // encrypted type. The result is null when the store cannot be added.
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
    // Held in a local so that the coordinator outlives the call that takes its store away.
    // Removing the store here ends its use at a known point, inside or outside the timed part as
    // each benchmark chooses, rather than whenever the last reference goes.
    auto coordinator = context->persistentStoreCoordinator();
    (void)coordinator->removePersistentStore(coordinator->store()); // the benchmark's scratch store
}

void fill(const std::shared_ptr<ObjectContext> &context)
{
    // The byte arrays are made once, outside the loop, so the time per record goes to the store's
    // work and not to building test data. Nothing is saved here; the caller decides when to save.
    const QByteArray attributes(200, 'a');
    const QByteArray finderInfo(32, 'f');
    const QByteArray security(64, 's');
    for (int i = 0; i < kRecords; ++i) {
        auto record = context->insertNewObject(kEntity);
        record->setValue(QStringLiteral("hiddenSubPath"), subPath(i));
        record->setValue(QStringLiteral("binaryAttributes"), attributes);
        record->setValue(QStringLiteral("finderInfo"), finderInfo);
        // Present but empty, unlike the other binary attributes.
        record->setValue(QStringLiteral("resourceFork"), QByteArray());
        record->setValue(QStringLiteral("extendedSecurityOptions"), security);
    }
}

// A database of kRecords records made once per run.
const QString &filledDatabase(bool keyed)
{
    static QTemporaryDir dir;
    // One slot for each format: 0 unkeyed, 1 keyed. An empty slot means that database has not been
    // made yet.
    static QString paths[2];
    QString &path = paths[keyed ? 1 : 0];
    // The library may call a benchmark function several times while it looks for an iteration
    // count, so the fill has to happen once and not once per call. Callers ask for the path before
    // their timed loop, which keeps the fill out of the figures.
    if (path.isEmpty()) {
        path = dir.path() + (keyed ? QStringLiteral("/keyed.db") : QStringLiteral("/plain.db"));
        auto context = open(path, keyed);
        fill(context);
        // Ends the process on failure: the slot already holds the path, and a later call would
        // otherwise take the file for a finished database.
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
        // A new file name for each iteration (insert-0.db, insert-1.db, ...), so each one inserts
        // into an empty store instead of one that grows by 10,000 records a time. Opening it is
        // left out of the time.
        auto context = open(dir.path() + QStringLiteral("/insert-%1.db").arg(run++), keyed);
        state.ResumeTiming();
        fill(context);
        // Inside the timed part along with the inserts, as the figure covers both.
        if (!context->save())
            state.SkipWithError("save failed");
        state.PauseTiming();
        close(context);
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed time, so the value passed is the work of all
    // iterations: 3 iterations give 30,000 records over their combined wall time.
    state.counters["records/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ReopenAndFetchAll(benchmark::State &state)
{
    const bool keyed = state.range(0) != 0;
    const QString path = filledDatabase(keyed);
    for (auto _ : state) {
        // A new context and store for each iteration, so no iteration finds records left in memory
        // by the one before. Opening and closing are part of the time here, unlike in
        // BM_InsertAndSave.
        auto context = open(path, keyed);
        const auto records = context->executeFetchRequest(FetchRequest(kEntity));
        qsizetype bytes = 0;
        // Reads one value from each record, so that the figure includes getting at the data and
        // not just receiving the list of objects.
        for (const auto &record : *records)
            bytes += record->value(QStringLiteral("hiddenSubPath")).toString().size();
        // Keeps the sum, and with it the reads, from being optimised away as unused.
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
    // Opened once, outside the loop: the figure is that of a lookup in a store already open.
    auto context = open(filledDatabase(keyed), keyed);
    // A fixed seed, so every run asks for the same sequence of paths and the keyed and unkeyed
    // figures rest on the same lookups.
    std::mt19937 random(42);
    // Both ends are included, hence kRecords - 1: subPath(kRecords) was never stored and would
    // find nothing.
    std::uniform_int_distribution<int> pick(0, kRecords - 1);
    for (auto _ : state) {
        FetchRequest request(kEntity);
        // Making the path and the predicate is timed with the fetch, as a caller would pay for
        // both.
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

// ---- to-many members ----

constexpr int kGroups = 100;
// The entity name, like the relationship name group, reappears in the SQL of
// BM_PlainSQLiteGroupMembers, there as the table Member and the column group_id.
const QString kMember = QStringLiteral("Member");
const QString kGroup = QStringLiteral("Group");

std::shared_ptr<const ObjectModel> groupsModel()
{
    // The two relationships name each other as inverses, and the trailing true makes members the
    // to-many side. The fill can therefore set just group on each member, and the benchmark reads
    // the other direction.
    static const auto model = ObjectModel::create(QStringLiteral("Groups"),
        { { kMember, { { QStringLiteral("name"), AttributeType::String } },
              { { QStringLiteral("group"), kGroup, QStringLiteral("members") } } },
            { kGroup, { { QStringLiteral("title"), AttributeType::String } },
                { { QStringLiteral("members"), kMember, QStringLiteral("group"), true } } } });
    return model;
}

std::shared_ptr<ObjectContext> openGroups(const QString &path)
{
    auto coordinator = PersistentStoreCoordinator::create(groupsModel());
    if (!coordinator->addPersistentStore(QString::fromLatin1(kSQLiteStoreType), QString(), path, {}))
        return nullptr;
    auto context = ObjectContext::create(QStringLiteral("bench"));
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// kRecords members spread over kGroups groups, made once per run; the group IDs in `groups`.
const QString &groupsDatabase(QList<ObjectID> *groups = nullptr)
{
    static QTemporaryDir dir;
    static QString path;
    // Kept beside the path because the IDs are collected only while the database is being made;
    // later calls copy them from here.
    static QList<ObjectID> groupIDs;
    if (path.isEmpty()) {
        path = dir.path() + QStringLiteral("/groups.db");
        auto context = openGroups(path);
        QList<std::shared_ptr<ManagedObject>> made;
        for (int g = 0; g < kGroups; ++g) {
            made << context->insertNewObject(kGroup);
            made.last()->setValue(QStringLiteral("title"), QStringLiteral("Group %1").arg(g));
            // Taken before the save, yet used later to find the saved groups in other contexts, so
            // this relies on an object's ID not changing when it is saved.
            groupIDs << made.last()->objectID();
        }
        for (int i = 0; i < kRecords; ++i) {
            auto member = context->insertNewObject(kMember);
            member->setValue(QStringLiteral("name"), subPath(i));
            // Deals the members out in turn: members 5, 105, 205 and so on go to group 5, which
            // gives each of the 100 groups 100 members. They lie scattered through the insertion
            // order rather than side by side.
            member->setRelatedObject(QStringLiteral("group"), made.at(i % kGroups));
        }
        if (!context->save())
            qFatal("the benchmark's records could not be saved");
        close(context);
    }
    if (groups)
        *groups = groupIDs;
    return path;
}

void BM_GroupMembers(benchmark::State &state)
{
    QList<ObjectID> groups;
    const QString path = groupsDatabase(&groups);
    for (auto _ : state) {
        // Opened anew in each iteration, so that the members come from the store and not from
        // objects an earlier iteration loaded.
        auto context = openGroups(path);
        qsizetype members = 0;
        // IDs stay the same across openings of a store.
        for (const ObjectID &id : std::as_const(groups)) {
            // A group that cannot be found adds nothing, so it shows up as a short total in the
            // check after the loop.
            if (const auto group = context->existingObjectWithID(id))
                members += group->relatedObjects(QStringLiteral("members")).size();
        }
        if (members != kRecords)
            state.SkipWithError("members missing");
        close(context);
    }
    state.counters["members/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

// One changed record saved while the context holds `cached` records whose values the store caches (a writer that
// has read many records): a save costs what it writes, so the time stays the same from 1,000 to 100,000.
void BM_SaveOneChangeBesideCachedRecords(benchmark::State &state)
{
    // Each size gets its own folder and database, as this benchmark changes its records and must
    // not touch the shared ones.
    const int cached = int(state.range(0));
    QTemporaryDir dir;
    auto context = open(dir.path() + QStringLiteral("/cached.db"), false);
    const QByteArray attributes(200, 'a');
    for (int i = 0; i < cached; ++i) {
        auto record = context->insertNewObject(kEntity);
        record->setValue(QStringLiteral("hiddenSubPath"), subPath(i));
        record->setValue(QStringLiteral("binaryAttributes"), attributes);
    }
    if (!context->save())
        state.SkipWithError("save failed");
    // Closed and opened again so that the fetch below, not the inserts, is what fills the cache:
    // the case of a writer that has read many records.
    close(context);
    context = open(dir.path() + QStringLiteral("/cached.db"), false);
    const auto records = context->executeFetchRequest(FetchRequest(kEntity));
    const auto store = std::dynamic_pointer_cast<EncryptedStore>(context->persistentStoreCoordinator()->store());
    // The comparison means nothing unless the store really caches all the records, so the cache's
    // own count is checked before timing starts.
    if (!records || records->size() != cached || !store || store->cachedNodeCount() != cached)
        state.SkipWithError("records not cached");
    int change = 0;
    for (auto _ : state) {
        // The running number makes every value new, so each save has a real change to write. With
        // 200 iterations and at least 1,000 records, each save touches a different record; the
        // remainder would wrap round only beyond that.
        records->at(change % cached)->setValue(QStringLiteral("hiddenSubPath"), QStringLiteral("changed-%1").arg(change));
        ++change;
        if (!context->save())
            state.SkipWithError("save failed");
    }
    close(context);
}

// ---- the peer: plain SQLite over the same files ----

// Steps `sql` over the file at `path`, touching every column; the number of rows, or -1.
qint64 plainRows(const QString &path, const char *sql, const QList<qint64> &parameters = { -1 })
{
    sqlite3 *db = nullptr;
    // No key is given, so this reads unkeyed files only. The file is opened and closed in each
    // call, to match the store benchmarks that reopen in each iteration.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(db);
        return -1;
    }
    qint64 rows = 0;
    qint64 bytes = 0;
    sqlite3_stmt *st = nullptr;
    // Prepared once and reused for all parameters, so parsing the SQL is not counted a hundred
    // times.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
        for (qint64 parameter : parameters) {
            if (parameter >= 0)
                sqlite3_bind_int64(st, 1, parameter);
            // Any result other than a row ends the loop, an error included; the caller notices
            // through a row count that is too low.
            while (sqlite3_step(st) == SQLITE_ROW) {
                ++rows;
                // Asking for the size makes SQLite fetch each column's value; stepping alone could
                // leave it unread.
                for (int c = 0; c < sqlite3_column_count(st); ++c)
                    bytes += sqlite3_column_bytes(st, c);
            }
            // Needed before the next bind: SQLite refuses to bind to a statement that has been
            // stepped and not reset.
            sqlite3_reset(st);
        }
    } else {
        rows = -1;
    }
    // Also reached when preparing failed; finalizing a null statement does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(bytes);
    return rows;
}

void BM_PlainSQLiteFetchAll(benchmark::State &state)
{
    const QString path = filledDatabase(false);
    for (auto _ : state) {
        // The -1 of a failed open or prepare differs from kRecords too, so one comparison covers
        // failures and missing rows.
        if (plainRows(path, "SELECT * FROM NVFileRecord;") != kRecords)
            state.SkipWithError("records missing");
    }
    state.counters["records/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_PlainSQLiteGroupMembers(benchmark::State &state)
{
    QList<ObjectID> groups;
    const QString path = groupsDatabase(&groups);
    // The store's IDs are turned into row numbers before the loop, so the timed part is SQLite's
    // work alone. A row number that did not match group_id would lower the count and fail the
    // check.
    QList<qint64> rows;
    for (const ObjectID &id : std::as_const(groups))
        rows << static_cast<qint64>(id.referenceObject());
    for (auto _ : state) {
        if (plainRows(path, "SELECT ID FROM Member WHERE group_id = ?;", rows) != kRecords)
            state.SkipWithError("members missing");
    }
    state.counters["members/s"]
        = benchmark::Counter(double(kRecords) * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

// Two runs, keyed:0 and keyed:1. Wall time is used because waiting for the disk during a save
// would not appear in CPU time.
BENCHMARK(BM_InsertAndSave)
    ->ArgName("keyed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
// The argument name, the fixed iteration count and the real-time setting all become part of the
// run's name, which PeerReporter looks up as keyed:0/iterations:3/real_time. A change here must be
// made there too, or the ratio silently disappears.
BENCHMARK(BM_ReopenAndFetchAll)
    ->ArgName("keyed")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PlainSQLiteFetchAll)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchByIndexedEquality)->ArgName("keyed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_GroupMembers)->Unit(benchmark::kMillisecond)->UseRealTime();
// 200 iterations stay below the smaller cache size, so no record is changed twice in a run.
BENCHMARK(BM_SaveOneChangeBesideCachedRecords)
    ->ArgName("cached")
    ->Arg(1000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200)
    ->UseRealTime();
BENCHMARK(BM_PlainSQLiteGroupMembers)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// The usual table, then each object-store figure beside its plain-SQLite peer.
class PeerReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Failed runs and aggregates such as means are left out, so a ratio is never taken
            // from a broken run. If a benchmark is repeated, its last repetition stands.
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_seconds[run.benchmark_name()]
                    = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // Prints nothing when either figure is absent, as happens when a filter leaves a benchmark
        // out. The count calls come first because indexing the map would add a zero entry. For
        // example, 0.030 s against 0.010 s prints 30.0 ms and 3.0.
        const auto ratio = [this](const char *name, const std::string &figure, const std::string &peer) {
            if (m_seconds.count(figure) && m_seconds.count(peer))
                std::printf("  %-40s %8.1f ms  x plain SQLite %.1f\n", name, m_seconds[figure] * 1e3,
                    m_seconds[figure] / m_seconds[peer]);
        };
        std::printf("\nBeside plain SQLite (wall time)\n");
        ratio("reopen and fetch all, unkeyed", "BM_ReopenAndFetchAll/keyed:0/iterations:3/real_time",
            "BM_PlainSQLiteFetchAll/real_time");
        ratio("members of 100 groups", "BM_GroupMembers/real_time", "BM_PlainSQLiteGroupMembers/real_time");
        const std::string few = "BM_SaveOneChangeBesideCachedRecords/cached:1000/iterations:200/real_time";
        const std::string many = "BM_SaveOneChangeBesideCachedRecords/cached:100000/iterations:200/real_time";
        // Compared with its own smaller size and not with SQLite: a ratio near 1 means the cost of
        // a save does not grow with the cache.
        if (m_seconds.count(few) && m_seconds.count(many))
            std::printf("  %-40s %8.2f ms  x beside 1,000 cached %.2f\n", "one change saved, 100,000 cached",
                m_seconds[many] * 1e3, m_seconds[many] / m_seconds[few]);
    }

private:
    // Seconds per iteration under the full benchmark name. The reported time is in the run's own
    // unit, so it is divided by that unit's multiplier: 12.5 ms / 1000 = 0.0125. This lets
    // benchmarks with different units be compared.
    std::map<std::string, double> m_seconds;
};

} // namespace

int main(int argc, char **argv)
{
    // Set before any store is opened, since the databases are made inside the benchmarks.
    EncryptedStore::setSQLDebugSource([] { return false; });
    benchmark::Initialize(&argc, argv);
    // Passed in to replace the library's default console output; it must live until the run
    // returns, as Finalize is called at its end.
    PeerReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
