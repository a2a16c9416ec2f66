// The keychain copy against a real Secret Service: gnome-keyring in a private session bus of its own, so the
// user's keyring is never touched.
#include "vault/crypto/NVKeysMaster.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

constexpr char kInsideSessionVariable[] = "NIVELLO_PRIVATE_SECRET_SERVICE";

// Starts a keyring on a new session bus, then runs `filter` of this test binary inside it. With "login" as
// `$2` the keyring has its login collection, unlocked with a known password; with "fresh" it has none, as on
// a first start without a login keyring, and no prompt for a new keyring can be shown.
const char kSessionScript[] = R"SH(
if [ "$2" = login ]; then
    printf '%s' nivello-test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
else
    mkdir -p "$XDG_DATA_HOME" && gnome-keyring-daemon --foreground --components=secrets >/dev/null 2>&1 &
fi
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

// Inside the private session: whether its Secret Service has come up (else the test is skipped).
bool secretServiceUp()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected()
        && testsupport::waitFor(
            [&] { return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); },
            std::chrono::seconds(10));
}

// Runs inside the private session.
void checkKeychainCopy()
{
    if (!secretServiceUp())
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

// Runs the current test again inside a private session with a keyring of `kind` ("login" or "fresh").
void runInsidePrivateSession(const QString &kind)
{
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
    // No display: a prompt of the keyring could never be answered.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // A keyring folder of this test's own.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), testsupport::testHome() + QStringLiteral("/keyring-") + kind);
    session.setProcessEnvironment(environment);
    session.setProcessChannelMode(QProcess::MergedChannels);
    session.start(dbusRunSession,
        { QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), QString::fromLatin1(kSessionScript),
            QCoreApplication::applicationFilePath(), filter, kind });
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

// Inside a private session whose keyring has no login collection: the copy fails with the keyring's reason,
// promptly, and nothing is claimed.
void checkFreshKeyring()
{
    if (!secretServiceUp())
        GTEST_SKIP() << "gnome-keyring-daemon did not provide org.freedesktop.secrets";
    platform::Error error;
    EXPECT_FALSE(NVKeysMaster::backupPasswordToKeychain(QStringLiteral("a password"), &error));
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(error.description().isEmpty());
    EXPECT_FALSE(NVKeysMaster::keychainPassword().has_value());
    EXPECT_TRUE(NVKeysMaster::removePasswordFromKeychain(&error)) << error.description().toStdString();
}

} // namespace

TEST(KeychainSecretService, BackupLeavesOneItemWithTheNewestPasswordAndRemovalCleansUp)
{
    if (qEnvironmentVariableIsSet(kInsideSessionVariable)) {
        checkKeychainCopy();
        return;
    }
    runInsidePrivateSession(QStringLiteral("login"));
}

TEST(KeychainSecretService, AKeyringWithoutALoginCollectionRefusesTheCopyWithItsReason)
{
    if (qEnvironmentVariableIsSet(kInsideSessionVariable)) {
        checkFreshKeyring();
        return;
    }
    runInsidePrivateSession(QStringLiteral("fresh"));
}
