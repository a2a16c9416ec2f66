// Which processes hold a file open, and which of them can write to it.
#include "platform/system/OpenFiles.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <memory>

using namespace platform;

namespace {

void writeFile(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("contents\n");
}

} // namespace

// A process holding a file with a descriptor open for writing is marked as a writer, also when the file lies
// inside a folder that is asked about; one that only reads it is listed but not marked.
TEST(OpenFiles, AHolderIsAWriterOnlyWithADescriptorOpenForWriting)
{
    const QString root = testsupport::testHome() + "/open";
    const struct
    {
        const char *name;
        QString file;
        QString asked;
        bool writes;
        bool appends;
    } cases[] = {
        { "appending", root + "/log", root + "/log", true, true },
        { "writing from the start", root + "/data", root + "/data", true, false },
        { "reading", root + "/notes", root + "/notes", false, false },
        { "writing a file inside the folder asked about", root + "/Folder/inner/state", root + "/Folder", true, true },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file);
        EXPECT_TRUE(processesHoldingOpen(c.asked).isEmpty());
        QProcess holder;
        if (c.writes)
            holder.setStandardOutputFile(c.file, c.appends ? QIODevice::Append : QIODevice::Truncate);
        else
            holder.setStandardInputFile(c.file);
        holder.start(QStandardPaths::findExecutable("sleep"), { "60" });
        ASSERT_TRUE(holder.waitForStarted());

        const QList<OpenFileHolder> holders = processesHoldingOpen(c.asked);
        ASSERT_EQ(holders.size(), 1);
        EXPECT_EQ(holders.first().pid, holder.processId());
        EXPECT_EQ(holders.first().name, "sleep");
        EXPECT_EQ(holders.first().writing, c.writes);

        holder.kill();
        ASSERT_TRUE(holder.waitForFinished());
    }
}
