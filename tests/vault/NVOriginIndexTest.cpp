#include "VaultTestSupport.h"

#include "vault/NVOriginIndex.h"

#include <memory>

using namespace vaulttest;

namespace {

class NVOriginIndexTest : public VaultFixture
{
protected:
    void SetUp() override
    {
        VaultFixture::SetUp();
        vault = createLoadedVault();
        ASSERT_TRUE(vault);
        for (const char *path : { "/home/u/Docs", "/home/u/Pictures/a.png", "/home/u/Pictures/b.png", "/srv/x" })
            items << NVItem::itemWithOriginPath(
                QString::fromLatin1(path), 0, false, vault->context(), vault, QString(), vault->valueCryptor());
    }

    static QList<int> answers(const NVOriginIndex &index)
    {
        QList<int> found;
        for (const char *path : { "/home/u/Docs", "/home/u", "/home/u/Docs/inner.txt", "/home/u/Pictures", "/srv",
                 "/srv/y", "/home/u/Pictures/a.png/x" }) {
            const NVOriginIndex::Matches m = index.matches(QString::fromLatin1(path), nullptr);
            found << (int(m.equal) | int(m.containsItem) << 1 | int(m.insideItem) << 2);
        }
        return found;
    }

    std::shared_ptr<NVVault> vault;
    QList<std::shared_ptr<NVItem>> items;
};

// Items filed on a worker answer as items filed at once, also to calls made before the worker has run, and a later
// change of the index comes after them.
TEST_F(NVOriginIndexTest, ItemsFiledOnAWorkerAnswerAsFiledAtOnce)
{
    NVOriginIndex atOnce;
    atOnce.insert(items);
    NVOriginIndex onWorker;
    onWorker.insertOnWorker(items);
    EXPECT_EQ(answers(onWorker), answers(atOnce));

    NVOriginIndex removedAfter;
    removedAfter.insertOnWorker(items);
    removedAfter.remove({ items.first() });
    atOnce.remove({ items.first() });
    EXPECT_EQ(answers(removedAfter), answers(atOnce));
    EXPECT_FALSE(removedAfter.matches(QStringLiteral("/home/u/Docs"), nullptr).equal);
}

// An index that goes while its items are being filed waits for the worker, which holds the items meanwhile.
TEST_F(NVOriginIndexTest, AnIndexGoneWhileFilingWaitsForItsWorker)
{
    for (int i = 0; i < 20; ++i) {
        auto index = std::make_unique<NVOriginIndex>();
        index->insertOnWorker(items);
        index.reset();
    }
    NVOriginIndex kept;
    kept.insertOnWorker(items);
    items.clear(); // the worker's own references keep them until they are filed
    EXPECT_TRUE(kept.matches(QStringLiteral("/srv/x"), nullptr).equal);
}

} // namespace
