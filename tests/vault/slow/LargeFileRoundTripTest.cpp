// A 100 MiB file through a real vault and back, compared byte for byte.
#include "DataPathTestSupport.h"
#include "vault/crypto/NVStreamCryptor.h"

#include <gtest/gtest.h>

using namespace datapath;

namespace {

// Hides one large file in a vault, reloads its item and unhides it into a second folder, then
// compares the restored bytes with the array kept in memory.
class LargeFileRoundTrip : public DataPathFixture
{
};

TEST_F(LargeFileRoundTrip, HundredMebibytesComeBackExactly)
{
    const QString source = holdingFolder();
    const QByteArray path = native(source) + "/large.bin";
    // The extra 12345 bytes keep the size off a chunk boundary, so the last chunk is a partial
    // one.
    const QByteArray plain = randomBytes(100 * NVStreamCryptor::kChunkSize + 12345, 100);
    writeBytes(path, plain, 0640);
    setTime(path, 1600000000, 250000000);

    Reports hidden;
    quint64 encryptedBytes = 0;
    auto item = hide(fromNative(path), hidden, [&](NVResourceEncryptor &encryptor) {
        // Adds up the first argument of each call, so the total matches the stored file's size
        // only if calls report increments, not running totals.
        encryptor.setProgressHandler([&](quint64 bytes, quint64) { encryptedBytes += bytes; });
    });
    ASSERT_TRUE(item);
    ASSERT_EQ(hidden.failures, 0);
    EXPECT_EQ(encryptedBytes, quint64(QFileInfo(dataFolder() + '/' + item->vaultResourceKey()).size()));
    item = reloadItem(item);
    ASSERT_TRUE(item);

    const QString destination = holdingFolder();
    Reports restored;
    unhide(item, destination, restored);
    ASSERT_EQ(restored.failures, 0);
    // A plain == keeps a mismatch from printing both huge arrays, as EXPECT_EQ would.
    EXPECT_TRUE(readBytes(native(destination) + "/large.bin") == plain);
    EXPECT_EQ(describeTree(native(destination), "large.bin"), describeTree(native(source), "large.bin"));
}

} // namespace
