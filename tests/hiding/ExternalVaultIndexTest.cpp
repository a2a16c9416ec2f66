// "external.dat": what is written reads back, and a file that is not exactly an index is kept aside and
// reported instead of being taken for an empty one (which the next write would make permanent).
#include "hiding/vaults/ExternalVaultIndex.h"

#include "FakeShellServices.h"
#include "TestSupport.h"
#include "hiding/vaults/NVExternalVaultMonitor.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The first volume has a UUID and two vaults, the second neither, so a round trip covers filled
// and empty fields alike. QString compares null and empty as equal, so the comparison doesn't tell
// which of the two came back.
const QList<ExternalVaultIndex::Volume> kTwoVolumes {
    { QByteArray("volume-a"), QStringLiteral("5A1B-2C3D"), { QByteArray("vault-1"), QByteArray("vault-2") } },
    { QByteArray("volume-b"), QString(), {} },
};

// A file that can't be opened reads as empty, just like an empty file. In the "Empty" case it is
// therefore keptAside() that proves the kept file exists, not the comparison of bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Gives bare names without the folder. The wildcard leaves the suffix after "damaged-" open, so
// the tests don't depend on how it is formed.
QStringList keptAside(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("external.dat.damaged-*") }, QDir::Files);
}

// Starts from a valid encoding, changes the decoded map and encodes it again, so the reader can
// only object to what `change` did. Inserting under a key that exists replaces its value and
// doesn't add a second one.
QByteArray withRoot(const std::function<void(QCborMap &)> &change)
{
    QCborMap root = QCborValue::fromCbor(ExternalVaultIndex::encode(kTwoVolumes)).toMap();
    change(root);
    return root.toCborValue().toCbor();
}

TEST(ExternalVaultIndex, WhatIsWrittenReadsBackOwnerOnly)
{
    const QString path = testsupport::testHome() + QStringLiteral("/external.dat");
    ExternalVaultIndex index(path);
    // volumes() gives access to the list in memory; the file changes only with write().
    index.volumes() = kTwoVolumes;
    ASSERT_TRUE(index.write());

    // A second object on the same path has to take its volumes from the file, not from what the
    // first one still holds.
    ExternalVaultIndex again(path);
    ASSERT_TRUE(again.read());
    EXPECT_EQ(again.volumes(), kTwoVolumes);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Replaced whole, never appended to: no temporary file is left beside it.
    EXPECT_EQ(QDir(testsupport::testHome()).entryList({ QStringLiteral("external.dat*") }, QDir::Files),
        QStringList { QStringLiteral("external.dat") });
}

TEST(ExternalVaultIndex, AMissingFileIsAnEmptyIndex)
{
    // Relies on testHome() holding no index yet. A missing file counts as a successful read,
    // unlike the file of zero bytes in the "Empty" case below.
    ExternalVaultIndex index(testsupport::testHome() + QStringLiteral("/external.dat"));
    EXPECT_TRUE(index.read());
    EXPECT_TRUE(index.volumes().isEmpty());
}

struct DamagedCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char *name;
    // Called in the test body, so nothing is encoded while the cases are being registered.
    std::function<QByteArray()> bytes;
};

class DamagedIndex : public ::testing::TestWithParam<DamagedCase>
{
};

TEST_P(DamagedIndex, IsKeptAsideAndNeverOverwritten)
{
    const QString folder = testsupport::testHome();
    const QString path = folder + QStringLiteral("/external.dat");
    const QByteArray damaged = GetParam().bytes();
    ASSERT_TRUE(writeAll(path, damaged));

    ExternalVaultIndex index(path);
    platform::Error error;
    QString aside;
    EXPECT_FALSE(index.read(&error, &aside));
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(index.volumes().isEmpty());
    // Asserted, not just expected, because first() below needs a list that isn't empty.
    ASSERT_EQ(keptAside(folder).size(), 1);
    EXPECT_EQ(aside, folder + QLatin1Char('/') + keptAside(folder).first());
    EXPECT_EQ(readAll(aside), damaged);

    // The next index written starts afresh beside the kept file.
    index.volumes() = kTwoVolumes;
    // The failed read moved the damaged file away, so this write finds the path free and must
    // leave the kept bytes as they are.
    ASSERT_TRUE(index.write());
    EXPECT_EQ(readAll(aside), damaged);
    ExternalVaultIndex again(path);
    ASSERT_TRUE(again.read());
    EXPECT_EQ(again.volumes(), kTwoVolumes);
}

// The first case gives its length, 2 + 7 = 9 bytes, because the zero byte would otherwise end the
// string. "Truncated" and "TrailingBytes" differ from a valid index only at the end: three bytes
// fewer, or one more.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedIndex,
    ::testing::Values(DamagedCase { "NotCbor", [] { return QByteArray("\xff\x00garbage", 9); } },
        DamagedCase { "Empty", [] { return QByteArray(); } },
        DamagedCase { "Truncated", [] { return ExternalVaultIndex::encode(kTwoVolumes).chopped(3); } },
        DamagedCase { "TrailingBytes", [] { return ExternalVaultIndex::encode(kTwoVolumes) + QByteArray(1, '\0'); } },
        DamagedCase { "UnknownVersion",
            [] { return withRoot([](QCborMap &root) { root.insert(QStringLiteral("version"), 2); }); } },
        DamagedCase { "ForeignFormat",
            [] {
                return withRoot([](QCborMap &root) { root.insert(QStringLiteral("format"), QStringLiteral("x")); });
            } },
        DamagedCase { "VaultNotBytes",
            [] {
                // The entry has its three keys, and the text string among the vaults is what the
                // case is about: a vault has to be a byte string.
                return withRoot([](QCborMap &root) {
                    QCborMap entry;
                    entry.insert(QStringLiteral("volume"), QByteArray("v"));
                    entry.insert(QStringLiteral("uuid"), QString());
                    entry.insert(QStringLiteral("vaults"), QCborArray { QStringLiteral("not bytes") });
                    root.insert(QStringLiteral("volumes"), QCborArray { entry });
                });
            } }),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ExternalVaultIndex, AMonitorReportsADamagedIndex)
{
    // Must be installed before the monitor is created, which already reports from create(). As the
    // first local it is also destroyed last, after the monitor.
    FakeShellServices shell;
    const QString path = testsupport::testHome() + QStringLiteral("/external.dat");
    ASSERT_TRUE(writeAll(path, QByteArray("damaged")));
    platform::VolumeService volumes;
    const auto monitor = NVExternalVaultMonitor::create(nullptr, volumes, path);
    ASSERT_EQ(shell.calls().size(), 1);
    EXPECT_TRUE(shell.calls().first().startsWith(QStringLiteral("error: "))) << shell.calls().first().toStdString();
    EXPECT_TRUE(shell.calls().first().contains(QStringLiteral("external.dat.damaged-")));
    EXPECT_EQ(keptAside(testsupport::testHome()).size(), 1);
}

// Work on a volume runs one piece at a time: a notice for the volume that arrives while its work runs (from
// the event loop of a window that work shows) runs after it; a notice for another volume is not held up.
TEST(VolumeNoticeQueue, ANoticeArrivingDuringWorkOnItsVolumeRunsAfterIt)
{
    VolumeNoticeQueue queue;
    QStringList log;
    // Nothing runs for A yet, so this piece starts at once, inside perform(). The two later pieces
    // for A wait until it has returned, while the one for B runs on the spot.
    queue.perform(QStringLiteral("A"), [&] {
        log << QStringLiteral("mount A begins");
        // Inside the password window's loop:
        queue.perform(QStringLiteral("A"), [&] {
            log << QStringLiteral("unmount A");
            // Queued by a piece that itself came from the queue, so the queue must be drained
            // until it is empty, not just once.
            queue.perform(QStringLiteral("A"), [&] { log << QStringLiteral("mount A again"); });
        });
        queue.perform(QStringLiteral("B"), [&] { log << QStringLiteral("unmount B"); });
        {
            // A scope for a volume already being worked on enters without waiting. Its end must
            // not release A: "unmount A" still comes after "mount A ends".
            VolumeNoticeQueue::Scope nested(queue, QStringLiteral("A")); // the monitor's own call, re-entered
            log << QStringLiteral("nested work on A");
        }
        log << QStringLiteral("mount A ends");
    });
    EXPECT_EQ(log,
        QStringList(
            { "mount A begins", "unmount B", "nested work on A", "mount A ends", "unmount A", "mount A again" }));
    EXPECT_FALSE(queue.isRunning(QStringLiteral("A")));
}

} // namespace
