// The identity of a FAT file system read from its boot sector, as blkid shows it, so a FAT drive is known again
// where udev's links are missing. Needs root and loop devices (the image is attached, never mounted).
#include "TestSupport.h"
#include "platform/system/VolumeService.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

QString tool(const QString &name)
{
    const QString path = QStandardPaths::findExecutable(name);
    return path.isEmpty() ? QStandardPaths::findExecutable(name, { "/usr/sbin", "/sbin" }) : path;
}

QString run(const QString &program, const QStringList &arguments, bool *ok)
{
    QProcess process;
    process.start(tool(program), arguments);
    *ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

struct FatCase
{
    const char *name;
    QStringList mkfsOptions;
    QString size;
};

class FatIdentity : public ::testing::TestWithParam<FatCase>
{
};

TEST_P(FatIdentity, SerialAndLabelComeFromTheBootSector)
{
    if (!testsupport::isRoot() || tool("losetup").isEmpty() || tool("mkfs.vfat").isEmpty())
        GTEST_SKIP() << "needs root, losetup and mkfs.vfat (dosfstools)";
    const QString image = testsupport::testHome() + "/fat.img";
    bool ok = false;
    run("truncate", { "-s", GetParam().size, image }, &ok);
    ASSERT_TRUE(ok);
    run("mkfs.vfat", GetParam().mkfsOptions + QStringList { "-i", "1A2B3C4D", "-n", "HOLIDAY", image }, &ok);
    ASSERT_TRUE(ok);
    const QString device = run("losetup", { "-f", "--show", image }, &ok);
    if (!ok)
        GTEST_SKIP() << "no free loop device";
    platform::Volume volume;
    volume.mountId = 1;
    volume.source = device;
    volume.fileSystemType = "vfat";
    platform::VolumeSources sources;
    sources.diskFolder = testsupport::testHome() + "/no-udev"; // as where udev keeps no links
    const platform::VolumeService service(sources);
    EXPECT_EQ(service.volumeUUID(volume), "1A2B-3C4D");
    EXPECT_EQ(service.volumeLabel(volume), "HOLIDAY");
    run("losetup", { "-d", device }, &ok);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatIdentity,
    ::testing::Values(FatCase { "Fat16", { "-F", "16" }, "16M" }, FatCase { "Fat32", { "-F", "32" }, "40M" }),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
