/*
 * Drives the reveal of paths over real D-Bus connections and checks both ways it can go: the file
 * manager selects the items, or a launcher opens their folders. The suite starts its buses and the
 * mock once, and `ready` decides whether the tests run or skip. Each test builds its own revealer
 * from a connection and a launcher path, and waits in reveal() for the outcome. It then reads the
 * effect from the mock's record of calls or from the launcher's log. setShowItems() has to run
 * before a reveal through the mock, since it decides how the mock answers.
 */
#include "../PrivateBus.h"
#include "platform/system/FileManagerReveal.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <optional>

using platform::FileManagerReveal;
using platform::FileManagerRevealDBus;
using platformtest::PrivateBus;
using Outcome = FileManagerReveal::Outcome;

namespace {

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");

// Two private session buses: one where python-dbusmock plays the file manager, and one without any. The
// launcher that opens folders is a script that writes each folder it is given to a log.
class FileManagerRevealOverDBus : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        withFileManager = new PrivateBus;
        withoutFileManager = new PrivateBus;
        // On an early return `ready` stays false and `fileManager` stays null, so the tests skip
        // and the teardown has to cope with the null pointer.
        if (!withFileManager->start() || !withoutFileManager->start())
            return;
        fileManager = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The address goes into the child's environment only: `--session` then leads the mock to
        // this bus, while the test process keeps its own session bus.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), withFileManager->address);
        fileManager->setProcessEnvironment(environment);
        fileManager->start(QStringLiteral("/usr/bin/python3"),
            { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"), kFileManager,
                kFileManagerPath, kFileManager });
        // Qt keeps a connection under its name until disconnectFromBus(), so the tests can fetch
        // both again by name after these handles are gone.
        QDBusConnection bus = QDBusConnection::connectToBus(withFileManager->address, QStringLiteral("fm-bus"));
        QDBusConnection::connectToBus(withoutFileManager->address, QStringLiteral("empty-bus"));
        // Python needs time to start and claim its name, and calls made before that would fail. A
        // timeout leaves `ready` false.
        ready = testsupport::waitFor([&] { return bus.interface()->isServiceRegistered(kFileManager).value(); });
    }
    static void TearDownTestSuite()
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("fm-bus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("empty-bus"));
        if (fileManager) {
            fileManager->kill();
            fileManager->waitForFinished(2000);
        }
        delete fileManager;
        delete withFileManager;
        delete withoutFileManager;
    }

    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << "no private D-Bus with a mock file manager here (dbus-daemon, python3-dbusmock)";
        // The log is not created here. It appears with the launcher's first run, so a missing log
        // means that no folder was opened.
        m_log = testsupport::testHome() + QStringLiteral("/opened.log");
        m_launcher = testsupport::testHome() + QStringLiteral("/launcher");
        QFile script(m_launcher);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // printf repeats its format for each argument, giving one line per folder, and `>>` keeps
        // the lines of earlier runs. The log's path stands in single quotes and so must not
        // contain one.
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_log.toUtf8() + "'\n");
        script.close();
        // Comes after close(), because Linux refuses to execute a file that is still open for
        // writing.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The mock lives as long as the suite and remembers calls across tests. Without this,
        // showItemsCalls() would also count those of an earlier test.
        ASSERT_TRUE(callMock(QStringLiteral("ClearCalls"), {}));
    }

    static QDBusConnection fileManagerBus() { return QDBusConnection(QStringLiteral("fm-bus")); }

    // Blocks until the mock answers. An error reply or a timeout gives false.
    static bool callMock(const QString &method, const QVariantList &arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kMock, method);
        call.setArguments(arguments);
        return fileManagerBus().call(call).type() == QDBusMessage::ReplyMessage;
    }

    // The file manager's ShowItems: answering, or failing with an error.
    static bool setShowItems(bool answers)
    {
        const QString code = answers ? QString()
                                     : QStringLiteral("raise dbus.exceptions.DBusException('no window', "
                                                      "name='org.freedesktop.DBus.Error.Failed')");
        // The signature "ass" is an array of strings followed by one string: the addresses and the
        // start-up ID. The code is Python that the mock runs on each call, so raising there sends
        // a D-Bus error back to the revealer.
        return callMock(QStringLiteral("AddMethod"),
            { QString(), QStringLiteral("ShowItems"), QStringLiteral("ass"), QString(), code });
    }

    // The arguments of every ShowItems call the file manager received: the addresses, then the start-up ID.
    static QList<std::pair<QStringList, QString>> showItemsCalls()
    {
        QDBusMessage call
            = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kMock, QStringLiteral("GetMethodCalls"));
        call << QStringLiteral("ShowItems");
        const QDBusMessage reply = fileManagerBus().call(call);
        QList<std::pair<QStringList, QString>> calls;
        // A failed query looks the same as no calls, so a test that expects calls must check the
        // size before it indexes the list.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return calls;
        const auto list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            quint64 timestamp = 0;
            QVariantList arguments;
            // QDBusArgument is read strictly in sequence: each structure is entered, its timestamp
            // and arguments are taken in that order, and it is left again before the next one.
            list.beginStructure();
            list >> timestamp >> arguments;
            list.endStructure();
            QStringList uris;
            QString startupId;
            // A call with another number of arguments is still appended, with both parts empty, so
            // the number of calls stays right.
            if (arguments.size() == 2) {
                QVariant first = arguments[0];
                // The array inside the variant may still be packed as a QDBusArgument or already
                // be a string list; both forms are accepted.
                if (first.canConvert<QDBusArgument>())
                    first.value<QDBusArgument>() >> uris;
                else
                    uris = first.toStringList();
                startupId = arguments[1].toString();
            }
            calls.append({ uris, startupId });
        }
        list.endArray();
        return calls;
    }

    // Reveals and waits for the outcome.
    static std::optional<Outcome> reveal(FileManagerRevealDBus &revealer, const QStringList &paths)
    {
        // Stays empty until the callback runs. After 20 seconds without one the result is nullopt,
        // which equals no Outcome and so fails the caller's comparison.
        std::optional<Outcome> outcome;
        revealer.revealPaths(paths, [&](Outcome o) { outcome = o; });
        if (!testsupport::waitFor([&] { return outcome.has_value(); }, std::chrono::seconds(20)))
            return std::nullopt;
        return outcome;
    }

    // The folders the launcher was given, once it has been given `count` of them.
    QStringList opened(int count) const
    {
        // The launcher is a process of its own and may write after the outcome is known, so the
        // log is read afresh on each poll. A timeout is not reported: the caller gets the lines
        // found so far, and may also get more than `count`.
        QStringList lines;
        testsupport::waitFor([&] {
            QFile log(m_log);
            lines = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)
                                                  : QStringList();
            return lines.size() >= count;
        });
        return lines;
    }

    QString m_log;
    QString m_launcher;

    static inline PrivateBus *withFileManager = nullptr;
    static inline PrivateBus *withoutFileManager = nullptr;
    static inline QProcess *fileManager = nullptr;
    static inline bool ready = false;
};

} // namespace

TEST_F(FileManagerRevealOverDBus, TheFileManagerSelectsEveryPathInOneCall)
{
    ASSERT_TRUE(setShowItems(true));
    FileManagerRevealDBus revealer(fileManagerBus(), m_launcher);
    // Names that an address must encode: a blank, a hash, a percent sign, letters beyond ASCII.
    const QStringList paths = { QStringLiteral("/home/u/Tax return #3.pdf"),
        QString::fromUtf8("/home/u/Fotos/Größe 100%.jpg"), QStringLiteral("/home/u/Tax return #3.pdf.bak") };

    EXPECT_EQ(reveal(revealer, paths), Outcome::Selected);
    const auto calls = showItemsCalls();
    ASSERT_EQ(calls.size(), 1);
    // A blank becomes %20, the hash %23 and the percent sign %25; "ö" and "ß" are two UTF-8 bytes
    // each, %C3%B6 and %C3%9F. A bare hash would start a fragment and cut the path short.
    EXPECT_EQ(calls[0].first,
        (QStringList { QStringLiteral("file:///home/u/Tax%20return%20%233.pdf"),
            QStringLiteral("file:///home/u/Fotos/Gr%C3%B6%C3%9Fe%20100%25.jpg"),
            QStringLiteral("file:///home/u/Tax%20return%20%233.pdf.bak") }));
    EXPECT_EQ(calls[0].second, QString());
    // Each address leads back to its path.
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(QUrl(calls[0].first.value(i)).toLocalFile(), paths[i]);
    // Gives a launcher started by mistake time to write its log before the check that there is
    // none.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_FALSE(QFile::exists(m_log)); // no folder opened besides
}

TEST_F(FileManagerRevealOverDBus, WithoutAFileManagerEachFolderIsOpenedOnce)
{
    const QStringList paths = { QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/Photos/b.jpg"),
        QStringLiteral("/home/u/c.txt"), QStringLiteral("/home/u/Photos") };
    // Four paths lead to two folders, in the order of their first appearance: a.txt gives /home/u,
    // b.jpg gives /home/u/Photos, and the last two paths add nothing new.
    const QStringList folders = { QStringLiteral("/home/u"), QStringLiteral("/home/u/Photos") };
    const struct
    {
        const char *name;
        QDBusConnection bus;
        bool fileManagerAnswers;
    } cases[] = {
        { "no file manager on the bus", QDBusConnection(QStringLiteral("empty-bus")), true },
        { "the file manager fails", fileManagerBus(), false },
        { "no bus", QDBusConnection(QStringLiteral("no-such-connection")), true },
    };
    int expected = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second case reaches the mock; in the other two the setting has no effect on the
        // revealer.
        ASSERT_TRUE(setShowItems(c.fileManagerAnswers));
        FileManagerRevealDBus revealer(c.bus, m_launcher);
        EXPECT_EQ(reveal(revealer, paths), Outcome::FolderOpened);
        // The log grows across the cases, so `expected` runs 2, 4, 6 and mid() picks the two lines
        // that the current case added.
        expected += 2;
        EXPECT_EQ(opened(expected).mid(expected - 2), folders);
    }
    // opened() returns as soon as six lines are there, so a surplus seventh could be missed
    // without this pause.
    testsupport::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(opened(expected).size(), expected);
}

TEST_F(FileManagerRevealOverDBus, WithNeitherAFileManagerNorALauncherTheRevealFails)
{
    FileManagerRevealDBus revealer(
        QDBusConnection(QStringLiteral("empty-bus")), testsupport::testHome() + QStringLiteral("/no-launcher"));
    // Both ways are closed here: nobody owns the file manager's name on this bus, and the
    // launcher's path names no program.
    EXPECT_EQ(reveal(revealer, { QStringLiteral("/home/u/a.txt") }), Outcome::Failed);

    // Nothing to show is no failure.
    EXPECT_EQ(reveal(revealer, {}), Outcome::Selected);
}
