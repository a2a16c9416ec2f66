// The desktop entry, MIME type, icon and file-manager actions written into the XDG data folder: each entry
// starts the running program with the files it is given, and files are written only where missing or different.
#include "platform/system/DesktopIntegration.h"
#include "TestSupport.h"
#include "platform/system/DefaultApplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using platform::DesktopIntegration::desktopEntry;
using platform::DesktopIntegration::installDesktopFiles;
using platform::DesktopIntegration::nautilusScript;
using platform::DesktopIntegration::serviceMenu;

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

// The raw value of `key` in `group` of a key file.
QByteArray keyValue(const QByteArray &file, const QByteArray &group, const QByteArray &key)
{
    bool inGroup = false;
    for (const QByteArray &line : file.split('\n')) {
        if (line.startsWith('['))
            inGroup = line == '[' + group + ']';
        else if (inGroup && line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return QByteArray();
}

mode_t permissions(const QString &path)
{
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// An executable at `path` that records its arguments, NUL-terminated, in the file named by NIVELLO_TEST_RECORD.
void writeRecorder(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$NIVELLO_TEST_RECORD\"\n");
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A program path with every character that means something to a shell or to the Exec rules.
QString oddProgramPath()
{
    return testsupport::testHome() + QStringLiteral("/My Apps/it's \"q\" $HOME `x` 100% a\\b;*/nivello");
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

    const QString script = data + QStringLiteral("/nautilus/scripts/Hide with Nivello");
    const QString menu = data + QStringLiteral("/kio/servicemenus/com.zorvane.Nivello2.hide.desktop");

    // A program path no Exec line can carry: nothing that would start it is written.
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/a\nb"), data), (QStringList { mime, icon }));
    EXPECT_FALSE(QFileInfo::exists(entry) || QFileInfo::exists(script) || QFileInfo::exists(menu));

    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/nivello"), data), (QStringList { entry, script, menu }));
    EXPECT_EQ(contents(entry), desktopEntry(QStringLiteral("/opt/nivello")));
    EXPECT_TRUE(contents(mime).contains("<glob pattern=\"*.qvault\"/>"));
    EXPECT_TRUE(contents(icon).startsWith("<svg"));
    EXPECT_EQ(contents(script), nautilusScript(QStringLiteral("/opt/nivello")));
    EXPECT_EQ(contents(menu), serviceMenu(QStringLiteral("/opt/nivello")));
    // Both file managers run only executable actions.
    const struct
    {
        QString path;
        mode_t mode;
    } modes[] = { { entry, 0644 }, { mime, 0644 }, { icon, 0644 }, { script, 0755 }, { menu, 0755 } };
    for (const auto &m : modes)
        EXPECT_EQ(permissions(m.path), m.mode) << m.path.toStdString();
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/nivello"), data), QStringList());
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/opt/a\x7f"), data), QStringList());
    EXPECT_EQ(contents(entry), desktopEntry(QStringLiteral("/opt/nivello")));

    // The program moved: only what starts it changes.
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/usr/bin/nivello"), data), (QStringList { entry, script, menu }));
    EXPECT_EQ(execLine(contents(entry)), "Exec=/usr/bin/nivello %U");

    // An action that lost its executable bit is put right.
    ASSERT_TRUE(QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/usr/bin/nivello"), data), QStringList { script });
    EXPECT_EQ(permissions(script), 0755);

    // A file changed by someone else is put right.
    {
        QFile file(mime);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("<mime-info/>");
    }
    EXPECT_EQ(installDesktopFiles(QStringLiteral("/usr/bin/nivello"), data), QStringList { mime });
    EXPECT_TRUE(contents(mime).contains("application/x-nivello-vault"));
}

// The file managers' actions come and go on their own; the desktop entry, MIME type and icon stay.
TEST(DesktopIntegration, TheFileManagerActionsComeAndGoAsAskedAndTheRestStays)
{
    using namespace platform::DesktopIntegration;
    const QString data = testsupport::testHome() + QStringLiteral("/data");
    const QString entry = data + QStringLiteral("/applications/com.zorvane.Nivello2.desktop");
    const QString script = data + QStringLiteral("/nautilus/scripts/Hide with Nivello");
    const QString menu = data + QStringLiteral("/kio/servicemenus/com.zorvane.Nivello2.hide.desktop");
    const QString program = QStringLiteral("/opt/nivello");
    EXPECT_EQ(fileManagerActionPaths(data), (QStringList { script, menu }));
    EXPECT_FALSE(hasFileManagerActions(data));

    // A start without them writes the rest and removes them where they are.
    ASSERT_TRUE(installFileManagerActions(program, data));
    EXPECT_TRUE(hasFileManagerActions(data));
    EXPECT_EQ(
        installDesktopFiles(program, data, false).filter(QStringLiteral("/applications/")), QStringList { entry });
    EXPECT_FALSE(QFileInfo::exists(script) || QFileInfo::exists(menu));
    EXPECT_FALSE(hasFileManagerActions(data));
    EXPECT_EQ(installDesktopFiles(program, data, false), QStringList());

    // Either one left makes the file manager offer it; removing takes both.
    ASSERT_TRUE(installFileManagerActions(program, data));
    EXPECT_EQ(contents(script), nautilusScript(program));
    EXPECT_EQ(permissions(menu), 0755);
    ASSERT_TRUE(QFile::remove(script));
    EXPECT_TRUE(hasFileManagerActions(data));
    EXPECT_TRUE(removeFileManagerActions(data));
    EXPECT_FALSE(QFileInfo::exists(menu));
    EXPECT_TRUE(removeFileManagerActions(data)); // nothing left to remove is no failure

    // A place the service menu cannot be written: the script is written, the answer says the rest failed.
    ASSERT_TRUE(QDir(data + QStringLiteral("/kio")).removeRecursively());
    QFile blocker(data + QStringLiteral("/kio"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(installFileManagerActions(program, data));
    EXPECT_TRUE(QFileInfo::exists(script));
    // A program no Exec line can carry gives no actions at all.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    ASSERT_TRUE(removeFileManagerActions(data));
    EXPECT_FALSE(installFileManagerActions(QStringLiteral("/opt/a\nb"), data));
    EXPECT_FALSE(hasFileManagerActions(data));
}

// Every Exec the desktop reads starts exactly the program, whatever its path holds: read back by the Exec rules.
TEST(DesktopIntegration, EveryExecLineStartsTheProgramWithItsFiles)
{
    const QString ordinary = testsupport::testHome() + QStringLiteral("/bin/nivello");
    for (const QString &program : { ordinary, oddProgramPath() }) {
        SCOPED_TRACE(program.toStdString());
        writeRecorder(program);
        const QString canonical = QFileInfo(program).canonicalFilePath();
        ASSERT_FALSE(canonical.isEmpty());

        const QByteArray entry = desktopEntry(program);
        EXPECT_EQ(keyValue(entry, "Desktop Entry", "Actions"), "open;");
        EXPECT_EQ(keyValue(entry, "Desktop Action open", "Name"), "Open with Nivello");
        const QByteArray menu = serviceMenu(program);
        EXPECT_EQ(keyValue(menu, "Desktop Entry", "Type"), "Service");
        EXPECT_EQ(keyValue(menu, "Desktop Entry", "MimeType"), "all/all;");
        EXPECT_EQ(keyValue(menu, "Desktop Entry", "Actions"), "hide;");
        EXPECT_EQ(keyValue(menu, "Desktop Action hide", "Name"), "Hide with Nivello");

        const struct
        {
            QByteArray exec;
            const char *fieldCode;
        } execs[] = {
            { keyValue(entry, "Desktop Entry", "Exec"), " %U" },
            { keyValue(entry, "Desktop Action open", "Exec"), " %F" },
            { keyValue(menu, "Desktop Action hide", "Exec"), " %F" },
        };
        for (const auto &exec : execs) {
            SCOPED_TRACE(exec.exec.toStdString());
            EXPECT_TRUE(exec.exec.endsWith(exec.fieldCode));
            EXPECT_EQ(platform::executableForExec(QString::fromUtf8(exec.exec)), canonical);
        }
    }
    for (const auto &make : { &desktopEntry, &serviceMenu, &nautilusScript })
        EXPECT_TRUE(make(QStringLiteral("/opt/a\nExec=/bin/evil")).isEmpty());
}

// The script hands Nautilus's selection (one path a line) to the program as one argument per path, never
// evaluated, whether the desktop runs it by its first line or through bash.
TEST(DesktopIntegration, TheNautilusScriptPassesTheSelectedPathsAsTheyAre)
{
    const QString data = testsupport::testHome() + QStringLiteral("/data");
    const QString record = testsupport::testHome() + QStringLiteral("/record");
    const QString script = data + QStringLiteral("/nautilus/scripts/Hide with Nivello");
    for (const QString &program : { testsupport::testHome() + QStringLiteral("/bin/nivello"), oddProgramPath() }) {
        SCOPED_TRACE(program.toStdString());
        writeRecorder(program);
        (void)installDesktopFiles(program, data); // what was written is checked below
        ASSERT_EQ(contents(script), nautilusScript(program));

        const struct
        {
            QByteArray selection;
            QList<QByteArray> arguments; // empty: the program does not start
        } cases[] = {
            { "/home/u/My Files/a b.txt\n", { "/home/u/My Files/a b.txt" } },
            { "/h/it's \"q\" $HOME `id` $(id) \\n \\\\ *.txt\n/h/ lead and trail "
              "\n/h/-f\n/h/%F\n/h/$NIVELLO_TEST_RECORD",
                { "/h/it's \"q\" $HOME `id` $(id) \\n \\\\ *.txt", "/h/ lead and trail ", "/h/-f", "/h/%F",
                    "/h/$NIVELLO_TEST_RECORD" } },
            // Only absolute paths: nothing the program could read as an option or an address.
            { "relative.txt\n-platform\nzorvanenivello2://launchedAtLogin\n\n/h/kept\n", { "/h/kept" } },
            { "", {} },
            { "\n", {} },
        };
        for (const auto &c : cases) {
            for (const QString &interpreter : { QString(), QStringLiteral("bash") }) {
                SCOPED_TRACE(c.selection.toStdString() + " via " + (interpreter.isEmpty() ? "#!" : "bash"));
                QFile::remove(record);
                QProcess run;
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(
                    QStringLiteral("NAUTILUS_SCRIPT_SELECTED_FILE_PATHS"), QString::fromUtf8(c.selection));
                environment.insert(QStringLiteral("NIVELLO_TEST_RECORD"), record);
                run.setProcessEnvironment(environment);
                if (interpreter.isEmpty())
                    run.start(script, {});
                else
                    run.start(interpreter, { script });
                ASSERT_TRUE(run.waitForFinished(10000));
                EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
                EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
                if (c.arguments.isEmpty()) {
                    EXPECT_FALSE(QFileInfo::exists(record));
                    continue;
                }
                QList<QByteArray> recorded = contents(record).split('\0');
                ASSERT_EQ(recorded.takeLast(), QByteArray());
                EXPECT_EQ(recorded, c.arguments);
            }
        }
    }
}
