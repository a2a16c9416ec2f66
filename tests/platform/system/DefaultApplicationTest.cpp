// Which application the desktop opens a file with, found in a fixture XDG tree, and whether it is running.
#include "platform/system/DefaultApplication.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace platform;

namespace {

// Makes the missing parent folders and replaces what the file held; empty permissions leave those
// the file system gives. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes, QFile::Permissions permissions = {})
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (permissions) {
        ASSERT_TRUE(file.setPermissions(permissions));
    }
}

constexpr QFile::Permissions kExecutable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// An XDG tree below `root`: config home "config", config dirs "etc1:etc2", data home "data", data dirs
// "share1:share2" (then the system's, where the MIME database lives), desktop "Fixture". Installed in every
// tree: a, b, c (share1), vendor-d (share2/applications/vendor/d.desktop), e hidden by the data home.
void makeTree(const QString &root)
{
    ::setenv("XDG_CONFIG_HOME", QFile::encodeName(root + "/config").constData(), 1);
    ::setenv("XDG_CONFIG_DIRS", QFile::encodeName(root + "/etc1:" + root + "/etc2").constData(), 1);
    ::setenv("XDG_DATA_HOME", QFile::encodeName(root + "/data").constData(), 1);
    ::setenv("XDG_DATA_DIRS",
        QFile::encodeName(root + "/share1:" + root + "/share2:/usr/local/share:/usr/share").constData(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "Fixture", 1);
    for (const char *name : { "a", "b", "c" })
        writeFile(root + "/share1/applications/" + name + ".desktop",
            QByteArray("[Desktop Entry]\nType=Application\nName=App ") + name + "\nExec=true %F\n");
    // The ID of an entry in a subfolder joins the folders with hyphens, so vendor/d.desktop is
    // known as vendor-d.desktop.
    writeFile(root + "/share2/applications/vendor/d.desktop", "[Desktop Entry]\nName=App d\nExec=true\n");
    writeFile(root + "/share2/applications/e.desktop", "[Desktop Entry]\nName=App e\nExec=true\n");
    // The data home comes before the data dirs, so this entry is the one that counts for
    // e.desktop, and Hidden=true makes it as good as not installed.
    writeFile(root + "/data/applications/e.desktop", "[Desktop Entry]\nName=App e\nHidden=true\n");
}

// Turns no application into a text that cannot be a desktop ID, so that a table of cases can
// expect it like any other answer.
QString defaultId(const QString &mimeType)
{
    const std::optional<DesktopApplication> application = defaultApplicationForMimeType(mimeType);
    return application ? application->desktopId : QStringLiteral("(none)");
}

// A whole list file with one group and one association; `ids` holds desktop IDs separated by
// semicolons, with or without one at the end.
QByteArray list(const char *group, const QByteArray &type, const QByteArray &ids)
{
    return QByteArray("[") + group + "]\n" + type + "=" + ids + "\n";
}

} // namespace

TEST(DefaultApplication, TheMimeAppsListsDecideInTheirOrderOfPrecedence)
{
    // A made-up type, because the system's data dirs are searched too and their lists could answer
    // for a real one.
    const QByteArray t = "application/x-fixture";
    const QByteArray defaults = "Default Applications";
    const QByteArray added = "Added Associations";
    struct File
    {
        const char *path; // below the tree; "fifo:" makes a named pipe there instead
        QByteArray text;
    };
    // Each case writes its lists into a tree of its own and asks once. In the case of the
    // uninstalled ID, missing.desktop has no entry and ../a.desktop is not an ID, so b.desktop is
    // the answer although a.desktop is installed as well.
    const struct
    {
        const char *what;
        QList<File> files;
        QString expected;
    } cases[] = {
        { "nothing listed", {}, "(none)" },
        { "config home before config dirs",
            { { "config/mimeapps.list", list(defaults, t, "a.desktop") },
                { "etc1/mimeapps.list", list(defaults, t, "b.desktop") } },
            "a.desktop" },
        { "config dirs in their order",
            { { "etc2/mimeapps.list", list(defaults, t, "c.desktop") },
                { "etc1/mimeapps.list", list(defaults, t, "b.desktop") } },
            "b.desktop" },
        { "config dirs before the data home",
            { { "data/applications/mimeapps.list", list(defaults, t, "a.desktop") },
                { "etc2/mimeapps.list", list(defaults, t, "c.desktop") } },
            "c.desktop" },
        { "data home before data dirs",
            { { "share1/applications/mimeapps.list", list(defaults, t, "b.desktop") },
                { "data/applications/mimeapps.list", list(defaults, t, "a.desktop") } },
            "a.desktop" },
        { "the desktop's own list first",
            { { "config/mimeapps.list", list(defaults, t, "a.desktop") },
                { "config/fixture-mimeapps.list", list(defaults, t, "b.desktop") } },
            "b.desktop" },
        { "an ID that is not installed is passed over",
            { { "config/mimeapps.list", list(defaults, t, "missing.desktop;../a.desktop;b.desktop;a.desktop;") } },
            "b.desktop" },
        { "a later file's installed default beats an uninstalled one",
            { { "config/mimeapps.list", list(defaults, t, "missing.desktop") },
                { "share2/applications/mimeapps.list", list(defaults, t, "c.desktop") } },
            "c.desktop" },
        { "any default beats every added association",
            { { "config/mimeapps.list", list(added, t, "a.desktop") },
                { "share2/applications/mimeapps.list", list(defaults, t, "c.desktop") } },
            "c.desktop" },
        { "the first installed added association",
            { { "config/mimeapps.list", list(added, t, "missing.desktop;b.desktop;a.desktop") } }, "b.desktop" },
        { "the desktop database last",
            { { "share2/applications/mimeinfo.cache", list("MIME Cache", t, "c.desktop;a.desktop;") } }, "c.desktop" },
        { "added associations before the desktop database",
            { { "share2/applications/mimeinfo.cache", list("MIME Cache", t, "c.desktop;") },
                { "etc2/mimeapps.list", list(added, t, "b.desktop") } },
            "b.desktop" },
        { "an ID in a vendor folder", { { "config/mimeapps.list", list(defaults, t, "vendor-d.desktop") } },
            "vendor-d.desktop" },
        { "a hidden entry hides the one it shadows",
            { { "config/mimeapps.list", list(defaults, t, "e.desktop;a.desktop") } }, "a.desktop" },
        { "another type's default does not count",
            { { "config/mimeapps.list", list(defaults, "application/x-other", "a.desktop") } }, "(none)" },
        { "lists that cannot be read are passed over",
            { { "fifo:config/mimeapps.list", {} }, { "config/fixture-mimeapps.list/x", "not a list" },
                { "etc1/mimeapps.list",
                    "garbage\n[Default Applications\n=\n[Default Applications]\nno equals\n" + t + "=b.desktop\n" } },
            "b.desktop" },
    };
    // A new number for each case keeps the lists of one case out of the next; makeTree points the
    // XDG variables at the new tree, so each lookup has to follow the current environment.
    int tree = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = testsupport::testHome() + "/tree" + QString::number(++tree);
        makeTree(root);
        for (const File &file : c.files) {
            QString path = QString::fromUtf8(file.path);
            if (path.startsWith("fifo:")) {
                path = root + "/" + path.mid(5);
                ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
                // Opening a pipe that nobody writes to blocks an ordinary reader, so this case
                // would hang if the lookup opened it like a plain list.
                ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                // For "config/fixture-mimeapps.list/x" the parent folders are made first, which
                // puts a folder where the desktop's own list is looked for.
                writeFile(root + "/" + path, file.text);
            }
        }
        EXPECT_EQ(defaultId(QString::fromLatin1(t)), c.expected);
    }
}

// Types are matched by what the MIME database knows of them: aliases, and the types they inherit from.
TEST(DefaultApplication, AliasesAndParentTypesFindTheApplication)
{
    const QMimeDatabase database;
    // What follows rests on the installed MIME database knowing this alias and this parent type;
    // without them the later checks would fail for a reason of their own.
    ASSERT_EQ(database.mimeTypeForName("application/x-pdf").name(), "application/pdf");
    ASSERT_TRUE(database.mimeTypeForName("text/x-csrc").inherits("text/plain"));
    const QString root = testsupport::testHome() + "/tree";
    makeTree(root);
    // The list names the PDF type by its alias while the lookup below asks for application/pdf, so
    // the two have to be brought to one name.
    writeFile(root + "/config/mimeapps.list",
        "[Default Applications]\napplication/x-pdf=a.desktop\ntext/plain=b.desktop\nimage/png=c.desktop\n");
    EXPECT_EQ(defaultId("application/pdf"), "a.desktop");
    EXPECT_EQ(defaultId("text/x-csrc"), "b.desktop");

    // A type's own association beats its parent's.
    writeFile(root + "/etc2/mimeapps.list", "[Added Associations]\ntext/x-csrc=c.desktop\n");
    // c.desktop is only an added association in a config dir and b.desktop a default in the config
    // home, yet c.desktop wins: all lists are asked for the type itself before its parent gets a
    // turn.
    EXPECT_EQ(defaultId("text/x-csrc"), "c.desktop");
    EXPECT_EQ(defaultId("text/plain"), "b.desktop");

    // A file's type comes from its name and contents; a missing file by its name.
    writeFile(root + "/notes.txt", "plain words\n");
    // Without a suffix, only the contents can show that this is image/png, the type given to
    // c.desktop.
    writeFile(root + "/picture", QByteArray::fromHex("89504e470d0a1a0a0000000d49484452"));
    // notes.txt is text/plain and goes to b.desktop, and picture is recognised by its bytes.
    // missing.c has no contents to read, so its suffix makes it text/x-csrc, which is c.desktop's
    // own type.
    const struct
    {
        QString path;
        QString expected;
    } files[] = {
        { root + "/notes.txt", "b.desktop" },
        { root + "/picture", "c.desktop" },
        { root + "/missing.c", "c.desktop" },
    };
    for (const auto &f : files) {
        const std::optional<DesktopApplication> application = defaultApplicationForFile(f.path);
        ASSERT_TRUE(application) << f.path.toStdString();
        EXPECT_EQ(application->desktopId, f.expected) << f.path.toStdString();
    }
    EXPECT_EQ(defaultApplicationForFile(root + "/notes.txt")->name, "App b");
}

TEST(DefaultApplication, ExecLinesNameTheirProgramWhateverTheirForm)
{
    const QString bin = testsupport::testHome() + "/bin";
    writeFile(bin + "/tool", "#!/bin/sh\n", kExecutable);
    writeFile(bin + "/my tool", "#!/bin/sh\n", kExecutable);
    // Written without the executable bit, so an Exec that names it must give no program.
    writeFile(bin + "/plain", "not a program\n");
    ASSERT_TRUE(QFile::link(bin + "/tool", bin + "/linked"));
    ::setenv("PATH", QFile::encodeName(bin + ":" + qEnvironmentVariable("PATH")).constData(), 1);
    // Expected paths are canonical because links are resolved in the answer: "linked" must come
    // out as the tool it leads to. This also covers a test home that is itself reached through a
    // link.
    const QString tool = QFileInfo(bin + "/tool").canonicalFilePath();
    const QString myTool = QFileInfo(bin + "/my tool").canonicalFilePath();

    const struct
    {
        QString exec;
        // Empty where no program can be named: a line with only field codes, an open quote, a
        // trailing backslash, or env with nothing to start. With env, its options, their arguments
        // and the assignments are passed over: "-u HOME -C / LANG=C --" all go before "linked" is
        // reached. "bin/tool" has a slash, so PATH is not searched for it.
        QString expected;
    } cases[] = {
        { "tool", tool },
        { "tool %U", tool },
        { "%U tool", tool },
        { "linked --new-window %f", tool },
        { "\"" + bin + "/my tool\" --flag %F", myTool },
        { "'" + bin + "/my tool' %F", myTool },
        { bin + "/my\\\\ tool", myTool },
        { bin + "/my\\stool", QString() }, // "\s" is a blank in the value: the program is ".../my"
        { "env FOO=1 \"BAR=a b\" tool %u", tool },
        { "/usr/bin/env -i -u HOME -C / LANG=C -- linked", tool },
        { "env - A=1 \"" + bin + "/my tool\"", myTool },
        { "", QString() },
        { "   ", QString() },
        { "%U %F", QString() },
        { "env", QString() },
        { "env FOO=1 -u", QString() },
        { "\"unterminated", QString() },
        { "\"", QString() },
        { "tool\\", QString() },
        { "nosuchprogram %f", QString() },
        { "bin/tool", QString() },
        { bin + "/plain", QString() },
        { bin, QString() },
    };
    for (const auto &c : cases)
        EXPECT_EQ(executableForExec(c.exec), c.expected) << c.exec.toStdString();
}

// A copy of sleep started by the fixture application's Exec is found among this user's processes, and no longer
// once it has ended; another program's process never is.
TEST(DefaultApplication, RunningInstancesAreTheProcessesOfItsExecutable)
{
    const QString root = testsupport::testHome() + "/tree";
    makeTree(root);
    const QString napper = root + "/bin/napper";
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    // A copy rather than a link, because processes are told apart by their executable file: a link
    // would lead to the system's sleep, which also runs below as the other program.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), napper));
    ASSERT_TRUE(QFile::setPermissions(napper, kExecutable));
    ::setenv("PATH", QFile::encodeName(root + "/bin:" + qEnvironmentVariable("PATH")).constData(), 1);
    // The program stands behind env and an assignment, so env itself must not be taken for the
    // application's executable.
    writeFile(root + "/data/applications/napper.desktop",
        "[Desktop Entry]\nType=Application\nName=Napper\nExec=env LC_ALL=C napper %F\n");
    writeFile(root + "/config/mimeapps.list", "[Default Applications]\ntext/plain=napper.desktop\n");
    writeFile(root + "/notes.txt", "plain words\n");

    const std::optional<DesktopApplication> application = defaultApplicationForFile(root + "/notes.txt");
    ASSERT_TRUE(application);
    EXPECT_EQ(application->desktopId, "napper.desktop");
    EXPECT_EQ(application->desktopFile, root + "/data/applications/napper.desktop");
    EXPECT_EQ(application->executablePath, QFileInfo(napper).canonicalFilePath());
    EXPECT_TRUE(runningInstances(*application).isEmpty());

    // Started through a link, as PATH may hold one: the process's executable is the file itself.
    ASSERT_TRUE(QFile::link(napper, root + "/bin/napper-link"));
    // Both processes belong to these objects, whose destructors kill them, so an ASSERT that ends
    // the test early leaves no sleeper behind.
    QProcess nap;
    QProcess other;
    nap.start(root + "/bin/napper-link", { "60" });
    other.start(QStandardPaths::findExecutable("sleep"), { "60" });
    // Returns once the child has started its program; before that it may still show the test's own
    // executable and would not be counted.
    ASSERT_TRUE(nap.waitForStarted());
    ASSERT_TRUE(other.waitForStarted());

    QList<RunningApplication> running = runningInstances(*application);
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().pid, nap.processId());
    EXPECT_EQ(running.first().name, "Napper");
    // Without a name in its entry the process's own name is shown: the name it was started by.
    DesktopApplication unnamed = *application;
    unnamed.name.clear();
    running = runningInstances(unnamed);
    ASSERT_EQ(running.size(), 1);
    // The process carries the link's name although its executable is napper. At 11 bytes it is
    // within the 15 that Linux keeps of a process name.
    EXPECT_EQ(running.first().name, "napper-link");

    // Its executable replaced while it runs (an upgrade): still the application.
    ASSERT_TRUE(QFile::remove(napper));
    // Linux now shows the path of the process's executable with " (deleted)" after it, so a plain
    // comparison with executablePath would miss it. The application was looked up before the
    // removal and still holds the path.
    EXPECT_EQ(runningInstances(*application).size(), 1);
    // An application without an executable must match nothing, not even processes whose own
    // executable cannot be read.
    EXPECT_TRUE(runningInstances(DesktopApplication {}).isEmpty());

    nap.kill();
    // Waiting also collects the ended child, so no zombie is left in the process table when the
    // instances are listed again below.
    ASSERT_TRUE(nap.waitForFinished());
    other.kill();
    ASSERT_TRUE(other.waitForFinished());
    EXPECT_TRUE(runningInstances(*application).isEmpty());
}
