/*
 * Checks how NVErrorsHandler turns a failed step of a hide or unhide into alerts and, for the
 * moves, into answers the operation acts on. Each test walks a table whose rows give an error and
 * the exact list of shell calls expected, so a surplus alert fails a row just as a missing one
 * does. A row has a FakeShellServices of its own, while handler, vault and item are shared by the
 * rows of a test. The handler runs on a second thread, and its results are read after that thread
 * is joined.
 */
#include "hiding/operations/NVErrorsHandler.h"
#include "../vault/VaultTestSupport.h"
#include "FakeShellServices.h"
#include "TestSupport.h"
#include "vault/crypto/NVResourceCryptor.h"
#include "vault/items/NVItem.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::Error;

Error codeError(qint64 code)
{
    return Error::make(code, QStringLiteral("code %1").arg(code));
}

class ErrorsHandler : public vaulttest::VaultFixture
{
protected:
    // The vault is checked before it is dereferenced to add the item. A fatal failure here makes
    // gtest skip the test body, so the tests use vault and item without checking them again.
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        ASSERT_TRUE(vault);
        origin = vaulttest::makeFile(vaulttest::workFolder() + "/docs/report.txt");
        item = addStoredItem(*vault, origin);
        ASSERT_TRUE(item);
    }

    // Makes the call on a thread of its own, as an operation does, while the main thread serves alerts.
    void onOperationThread(const std::function<void()> &call)
    {
        std::atomic<bool> done = false;
        std::thread thread([&] {
            call();
            done = true;
        });
        // Polling before the join leaves the main thread free to answer an alert the call is
        // waiting for; a bare join would block both threads. This is EXPECT and not ASSERT so that
        // a timeout still reaches the join: destroying a joinable std::thread ends the process.
        EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
        thread.join();
    }

    std::shared_ptr<NVVault> vault;
    std::shared_ptr<NVItem> item;
    QString origin;
    FakeShellServices shell;
    NVErrorsHandler handler;
};

} // namespace

TEST_F(ErrorsHandler, AFailedMoveIntoTheTemporaryFolderAsksWhatTheCodeCallsFor)
{
    const struct
    {
        const char *name;
        qint64 code;
        bool askGrant;
        bool missing, repeat;
        QStringList calls;
    } cases[] = {
        { "missing", 4, true, true, false, { "missing: report.txt" } },
        { "missing on reading", 260, true, true, false, { "missing: report.txt" } },
        // The folder is one this process may write: its grant is implied, so the move is tried again at once,
        // without a question; a second failure is told.
        { "no permission, folder writable", 257, true, false, true, {} },
        { "no permission, second try", 513, false, false, false, { "not permitted: " + origin } },
        { "read-only volume", 642, true, false, false, {} },
        { "no error", 0, true, false, false, {} },
    };
    for (const auto &c : cases) {
        FakeShellServices fake;
        // Both flags start as the opposite of what the row expects, so the handler has to write
        // each of them in every row, also when there is no error or no alert.
        bool missing = !c.missing, repeat = !c.repeat;
        const Error error = c.code ? codeError(c.code) : Error();
        onOperationThread([&] {
            handler.hideOperationDidFailMovingItemToTempFolder(nullptr, item, error, c.askGrant, &missing, &repeat);
        });
        EXPECT_EQ(missing, c.missing) << c.name;
        EXPECT_EQ(repeat, c.repeat) << c.name;
        EXPECT_EQ(fake.calls(), c.calls) << c.name;
    }
}

TEST_F(ErrorsHandler, AFailedMoveBackAlwaysCallsTheRecoveryBlockWithTheUsersChoice)
{
    const QString elsewhere = vaulttest::workFolder();
    const struct
    {
        const char *name;
        qint64 code;
        // Answers the fake user has ready. With both queues empty the row stands for a user who
        // cancels: code 516 then gives no folder and no overwrite. With overwrite { false } and
        // folders { elsewhere }, the same code gives that folder and no overwrite.
        std::deque<std::optional<QString>> folders;
        std::deque<bool> overwrite;
        std::optional<QString> folder;
        bool overwriteAnswer;
        QStringList calls;
    } cases[] = {
        { "origin folder gone", 4, { elsewhere }, {}, elsewhere, false, { "missing origin: " + origin } },
        { "no rights", 513, { elsewhere }, {}, elsewhere, false, { "no rights: " + origin } },
        { "exists, overwrite", 516, {}, { true }, std::nullopt, true, { "exists: " + origin } },
        { "exists, other folder", 516, { elsewhere }, { false }, elsewhere, false, { "exists: " + origin } },
        { "exists, cancel", 516, {}, {}, std::nullopt, false, { "exists: " + origin } },
        { "out of space, panel cancelled", 640, {}, {}, std::nullopt, false,
            { "no space to unhide: " + origin, "choose folder: " + QFileInfo(origin).absolutePath() } },
        { "not in the table", 99, {}, {}, std::nullopt, false, {} },
        { "no error", 0, {}, {}, std::nullopt, false, {} },
    };
    for (const auto &c : cases) {
        FakeShellServices fake;
        fake.folderAnswers = c.folders;
        fake.overwriteAnswers = c.overwrite;
        // The count proves what the values alone cannot: folder and overwrite start out as the
        // cancelled answer, so a block that was never called would look the same as a cancel. One
        // call is also expected for code 99 and for no error, where no alert is shown.
        int calls = 0;
        std::optional<QString> folder;
        bool overwrite = false;
        const Error error = c.code ? codeError(c.code) : Error();
        onOperationThread([&] {
            handler.hideOperationDidFailMovingItemToOriginLocation(
                nullptr, item, error, [&](const std::optional<QString> &f, bool o) {
                    ++calls;
                    folder = f;
                    overwrite = o;
                });
        });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(folder, c.folder) << c.name;
        EXPECT_EQ(overwrite, c.overwriteAnswer) << c.name;
        EXPECT_EQ(fake.calls(), c.calls) << c.name;
    }
}

TEST_F(ErrorsHandler, EncryptionAndDecryptionFailuresRaiseOnlyTheirAlerts)
{
    const struct
    {
        const char *name;
        // A row holds the whole call because the handler has a separate method for each failing
        // step. The same code can lead to different alerts: 640 is told as no space to hide when
        // encrypting and as no space to unhide when decrypting, while code 4 stays silent in both.
        std::function<void(NVErrorsHandler &, const std::shared_ptr<NVItem> &)> call;
        QStringList calls;
    } cases[] = {
        { "encrypt, denied",
            [](auto &h, auto &i) { h.hideOperationDidFailEncryptingItem(nullptr, i, codeError(100013)); },
            { "not permitted: " + origin } },
        { "encrypt, full", [](auto &h, auto &i) { h.hideOperationDidFailEncryptingItem(nullptr, i, codeError(640)); },
            { "no space to hide: " + origin } },
        { "encrypt, other", [](auto &h, auto &i) { h.hideOperationDidFailEncryptingItem(nullptr, i, codeError(4)); },
            {} },
        { "decrypt, no error", [](auto &h, auto &i) { h.hideOperationDidFailDecryptingItem(nullptr, i, Error()); },
            { "unhide error: " + origin } },
        { "decrypt, full", [](auto &h, auto &i) { h.hideOperationDidFailDecryptingItem(nullptr, i, codeError(640)); },
            { "no space to unhide: " + origin } },
        { "decrypt, missing", [](auto &h, auto &i) { h.hideOperationDidFailDecryptingItem(nullptr, i, codeError(4)); },
            {} },
        { "decrypt, a vault copy unlike its records",
            [](auto &h, auto &i) {
                h.hideOperationDidFailDecryptingItem(
                    nullptr, i, NVResourceCryptor::damageError("Item/a.bin", "Missing from the vault: Item/a.bin"));
            },
            { "unhide error: " + origin } },
        { "vault removal",
            [](auto &h, auto &i) { h.hideOperationDidFailRemoveItemFromVault(nullptr, i, codeError(13)); }, {} },
    };
    for (const auto &c : cases) {
        FakeShellServices fake;
        onOperationThread([&] { c.call(handler, item); });
        testsupport::spinEventLoop(std::chrono::milliseconds(20)); // alerts that do not wait arrive later
        EXPECT_EQ(fake.calls(), c.calls) << c.name;
    }
}
