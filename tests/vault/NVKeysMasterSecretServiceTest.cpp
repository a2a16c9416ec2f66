// The keychain copy against a real Secret Service: gnome-keyring in a private session bus of its own, so the
// user's keyring is never touched.
#include "vault/NVKeysMaster.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

constexpr char kInsideSessionVariable[] = "NIVELLO_PRIVATE_SECRET_SERVICE";

// Starts an unlocked keyring with a known password on a new session bus, then runs `filter` of this test
// binary inside it.
const char kSessionScript[] = R"SH(
printf '%s' nivello-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
"$0" --gtest_filter="$1"
status=$?
kill "$keyring" 2>/dev/null
wait "$keyring" 2>/dev/null
exit $status
)SH";

struct SecretToolResult
{
    int exitCode = -1;
    QByteArray output;
};

SecretToolResult secretTool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("secret-tool"), arguments);
    SecretToolResult result;
    if (process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
        result.output = process.readAllStandardOutput();
    }
    return result;
}

const QStringList kItemAttributes { QStringLiteral("server"), QStringLiteral("Nivello 2"), QStringLiteral("user"),
    QStringLiteral("Password") };

// Runs inside the private session.
void checkKeychainCopy()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus inside dbus-run-session";
    const bool serviceUp = testsupport::waitFor(
        [&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); },
        std::chrono::seconds(10));
    if (!serviceUp)
        GTEST_SKIP() << "gnome-keyring-daemon did not provide org.freedesktop.secrets";
    const bool haveSecretTool = !QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty();

    platform::Error error;
    ASSERT_TRUE(NVKeysMaster::removePasswordFromKeychain(&error)) << error.description().toStdString();
    EXPECT_FALSE(NVKeysMaster::keychainPassword().has_value());

    const QString first = QString::fromUtf8("first pässword");
    const QString second = QString::fromUtf8("zweites Passwört 🔑");
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(first, &error)) << error.description().toStdString();
    ASSERT_TRUE(NVKeysMaster::backupPasswordToKeychain(second, &error)) << error.description().toStdString();
    EXPECT_TRUE(NVKeysMaster::keychainPassword().has_value());

    if (haveSecretTool) {
        const SecretToolResult lookup = secretTool(QStringList { QStringLiteral("lookup") } + kItemAttributes);
        EXPECT_EQ(lookup.exitCode, 0);
        EXPECT_EQ(lookup.output.toStdString(), second.toUtf8().toStdString()); // the whole UTF-8, not re-encoded
        const SecretToolResult search
            = secretTool(QStringList { QStringLiteral("search"), QStringLiteral("--all") } + kItemAttributes);
        EXPECT_EQ(search.output.count("\nlabel = ") + (search.output.startsWith("label = ") ? 1 : 0), 1)
            << search.output.toStdString();
    }

    ASSERT_TRUE(NVKeysMaster::removePasswordFromKeychain(&error)) << error.description().toStdString();
    EXPECT_FALSE(NVKeysMaster::keychainPassword().has_value());
    EXPECT_TRUE(NVKeysMaster::removePasswordFromKeychain(&error)); // nothing left: quietly done
    if (haveSecretTool) {
        EXPECT_NE(secretTool(QStringList { QStringLiteral("lookup") } + kItemAttributes).exitCode, 0);
    }
}

} // namespace

TEST(KeychainSecretService, BackupLeavesOneItemWithTheNewestPasswordAndRemovalCleansUp)
{
    if (qEnvironmentVariableIsSet(kInsideSessionVariable)) {
        checkKeychainCopy();
        return;
    }
    const QString dbusRunSession = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusRunSession.isEmpty() || keyringDaemon.isEmpty())
        GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon for a private Secret Service";

    const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString filter
        = QStringLiteral("%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInsideSessionVariable), QStringLiteral("1"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(dbusRunSession,
        { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(kSessionScript),
            QCoreApplication::applicationFilePath(), filter });
    if (!session.waitForFinished(90000)) {
        session.kill();
        session.waitForFinished();
        FAIL() << "the private session did not end:\n" << session.readAll().toStdString();
    }
    const QByteArray output = session.readAll();
    if (output.contains("[  SKIPPED ]") && session.exitCode() == 0)
        GTEST_SKIP() << "no private Secret Service could be started:\n" << output.toStdString();
    EXPECT_EQ(session.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}
