// The desktop entry, MIME type and icon written into the XDG data folder: the entry starts the running program
// with the files and addresses it is asked to open, and files are written only where missing or different.
#include "platform/system/DesktopIntegration.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using platform::DesktopIntegration::desktopEntry;
using platform::DesktopIntegration::installDesktopFiles;

QByteArray execLine(const QByteArray &entry)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line;
    }
    return QByteArray();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(DesktopIntegration, TheEntryStartsThisProgramWithWhatItIsAskedToOpen)
{
    const struct
    {
        const char *program;
        QByteArray exec;
    } cases[] = {
        { "/opt/nivello/nivello", "Exec=/opt/nivello/nivello %U" },
        { "/home/u/My Apps/nivello", "Exec=\"/home/u/My Apps/nivello\" %U" },
        // Field codes and the quoting and string escapes of the Desktop Entry rules.
        { "/opt/100%/nivello", "Exec=/opt/100%%/nivello %U" },
        { "/opt/$HOME/`x`/nivello", "Exec=\"/opt/\\\\$HOME/\\\\`x\\\\`/nivello\" %U" },
        { "/opt/a\\b/nivello", "Exec=\"/opt/a\\\\\\\\b/nivello\" %U" },
        // A path holding the placeholder's own text is inserted once, as it is.
        { "/opt/@EXEC@/nivello", "Exec=/opt/@EXEC@/nivello %U" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const QByteArray entry = desktopEntry(QString::fromUtf8(c.program));
        EXPECT_EQ(execLine(entry), c.exec);
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
        EXPECT_TRUE(entry.contains("\nMimeType=application/x-nivello-vault;x-scheme-handler/zorvanenivello2;\n"));
    }
    // No Exec line can carry a control character.
    EXPECT_TRUE(desktopEntry(QStringLiteral("/opt/a\nExec=/bin/evil")).isEmpty());
}

TEST(DesktopIntegration, FilesAreWrittenWhereMissingOrDifferentOnly)
{
    const QString data = testsupport::testHome() + QStringLiteral("/data");
    const QString entry = data + QStringLiteral("/applications/com.zorvane.Nivello2.desktop");
    const QString mime = data + QStringLiteral("/mime/packages/com.zorvane.Nivello2.xml");
    const QString icon = data + QStringLiteral("/icons/hicolor/scalable/apps/com.zorvane.Nivello2.svg");

    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/nivello"), data), (QStringList { entry, mime, icon }));
    EXPECT_EQ(contents(entry), desktopEntry(QStringLiteral("/opt/nivello")));
    EXPECT_TRUE(contents(mime).contains("<glob pattern=\"*.qvault\"/>"));
    EXPECT_TRUE(contents(icon).startsWith("<svg"));
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/nivello"), data), QStringList());

    // The program moved: only the entry changes.
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/usr/bin/nivello"), data), QStringList { entry });
    EXPECT_EQ(execLine(contents(entry)), "Exec=/usr/bin/nivello %U");

    // A file changed by someone else is put right.
    {
        QFile file(mime);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<mime-info/>");
    }
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/usr/bin/nivello"), data), QStringList { mime });
    EXPECT_TRUE(contents(mime).contains("application/x-nivello-vault"));
}
