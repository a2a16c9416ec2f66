// The vault doctor on real bundles: states that a hide or unhide cut short leaves on disk are built with real
// hides and then damaged the way a kill leaves them; after the check and the repair every file is at its
// origin or hidden and readable, and nothing that may be the only copy of a file is deleted.
#include "HidingTestSupport.h"

#include "hiding/vaults/NVVaultDoctorAdapter.h"
#include "vault/NVVaultDoctor.h"
#include "vault/crypto/NVPathCryptor.h"
#include "vault/eraser/NVVaultCopyRemover.h"

#include <QProcess>

#include <thread>

namespace {

using namespace hidingtest;

QString temporaryRoot()
{
    return platform::AppFolders::temporaryRoot();
}

bool copyTree(const QString &from, const QString &to)
{
    return QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), QStringLiteral("-T"), from, to }) == 0;
}

// A rename, or a copy and removal where the two lie on different file systems.
bool moveTree(const QString &from, const QString &to)
{
    if (::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (!copyTree(from, to))
        return false;
    datapath::removeTree(native(from));
    return true;
}

class VaultDoctor : public HidingFixture
{
protected:
    void hideFully(const std::shared_ptr<NVItem> &item)
    {
        ASSERT_EQ(runRequest({ item }, true), QList { NVHideOperationResultStateDone });
        ASSERT_TRUE(item->isHidden());
        ASSERT_TRUE(waitForEraser());
    }

    void unhideFully(const std::shared_ptr<NVItem> &item)
    {
        ASSERT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });
        ASSERT_FALSE(item->isHidden());
        ASSERT_TRUE(waitForEraser());
    }

    // What a later start sees: the bundle opened and loaded again, with the temporary locations installed.
    void reload()
    {
        const QUrl url = QUrl::fromLocalFile(m_vault->vaultPath());
        m_vault->unload();
        m_vault = NVVault::vaultAtURL(url);
        ASSERT_TRUE(
            m_vault && m_vault->openWithPassword(vaulttest::kPassword, nullptr) && m_vault->loadWithDelegate(nullptr));
        installTemporaryLocations(*m_vault);
    }

    std::shared_ptr<NVItem> itemAt(const QString &origin) const
    {
        for (const auto &item : m_vault->items()) {
            if (item->originPath() == origin)
                return item;
        }
        return nullptr;
    }

    QString vaultCopyOf(const std::shared_ptr<NVItem> &item) const
    {
        return m_vault->hiddenResourceURLForItem(item).toLocalFile();
    }

    // The repair as the vault manager runs it: through the doctor's interface, on a worker thread, while the
    // main thread serves its loop.
    void repair(const std::function<bool()> &serviceWindow = {}, QList<double> *steps = nullptr)
    {
        NVVaultDoctorAdapter doctor(m_vault);
        std::mutex mutex;
        doctor.setProgressBlock([&](double step) {
            std::lock_guard lock(mutex);
            if (steps)
                *steps << step;
        });
        std::atomic<bool> done = false;
        std::thread worker([&] {
            doctor.treatVault(serviceWindow ? serviceWindow : [] { return true; });
            done = true;
        });
        EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(120)));
        worker.join();
        EXPECT_TRUE(waitForEraser());
    }

    // A file of `size` random bytes in the work area.
    QString makeFile(const QString &name, qsizetype size, quint32 seed)
    {
        const QString path = m_area + QLatin1Char('/') + name;
        datapath::writeBytes(native(path), datapath::randomBytes(size, seed), 0640);
        return path;
    }
};

// The item is back where it was, with the same bytes and metadata, once it has been unhidden.
#define EXPECT_UNHIDES_TO(item, path, before)                                                                          \
    do {                                                                                                               \
        ASSERT_TRUE((item)->isHidden());                                                                               \
        unhideFully(item);                                                                                             \
        EXPECT_EQ(describe(path), before);                                                                             \
    } while (false)

} // namespace

TEST_F(VaultDoctor, AVaultCopyGoesOnlyWhenTheOriginHoldsTheItem)
{
    enum class AtOrigin { TheItem, AnotherFileOfTheName, AFolderOfTheName };
    struct Case
    {
        const char *name;
        AtOrigin atOrigin;
        bool vaultCopyGoes;
    };
    const Case cases[] = {
        { "the item itself", AtOrigin::TheItem, true },
        { "another file of the same name", AtOrigin::AnotherFileOfTheName, false },
        { "a folder of the same name", AtOrigin::AFolderOfTheName, false },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeFile(QStringLiteral("doc%1.bin").arg(n), 50000, quint32(n + 1));
        ++n;
        const QStringList before = describe(path);
        const QString spare = path + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(path, spare));
        auto item = addItem(path);
        hideFully(item);
        // An unhide cut short after the index said "visible", with something at the origin.
        ASSERT_TRUE(item->setIsHidden(false));
        if (c.atOrigin == AtOrigin::TheItem)
            ASSERT_TRUE(moveTree(spare, path));
        else if (c.atOrigin == AtOrigin::AnotherFileOfTheName)
            datapath::writeBytes(native(path), datapath::randomBytes(49999, 99));
        else
            datapath::makeFolder(native(path));
        reload();
        item = itemAt(path);
        ASSERT_TRUE(item);
        const QString copy = vaultCopyOf(item);

        EXPECT_TRUE(m_vault->healthCheck());
        EXPECT_EQ(m_vault->doctor()->inconsistentItems(), QList { item });
        repair();

        EXPECT_FALSE(m_vault->needTreatment());
        EXPECT_EQ(QFileInfo::exists(copy), !c.vaultCopyGoes);
        if (c.vaultCopyGoes) {
            EXPECT_FALSE(item->isHidden());
            EXPECT_EQ(describe(path), before);
        } else {
            // Kept as a hidden item: the user moves the other entry away and unhides it.
            datapath::removeTree(native(path));
            EXPECT_UNHIDES_TO(item, path, before);
        }
        datapath::removeTree(native(spare));
    }
}

TEST_F(VaultDoctor, EveryStateOfAHideCutShortEndsHiddenAndReadable)
{
    enum class State {
        MovedToHolding, // H1: the item lies in a fresh holding folder, the index knows nothing yet
        EncryptingKeyStored, // H2: the vault copy is partial, the index has the item's key
        EncryptingNoKey, // H2: the vault copy is partial and unclaimed, the index has no key yet
        CommittedErasing, // H3: the vault copy and records are whole, the holding folder partly erased
    };
    struct Case
    {
        const char *name;
        State state;
    };
    const Case cases[] = {
        { "moved to the holding folder", State::MovedToHolding },
        { "encrypting, key stored", State::EncryptingKeyStored },
        { "encrypting, no key stored", State::EncryptingNoKey },
        { "committed, erasing", State::CommittedErasing },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeTree(QStringLiteral("tree%1").arg(n++));
        const QStringList before = describe(root);
        const QString name = QFileInfo(root).fileName();
        const QString spare = root + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(root, spare));
        auto item = addItem(root);
        if (c.state == State::MovedToHolding) {
            platform::Error error;
            const QString holding = m_vault->tempPathFunction()(name, QString(), &error).toLocalFile();
            ASSERT_FALSE(holding.isEmpty());
            ASSERT_TRUE(moveTree(root, holding));
        } else {
            hideFully(item);
            const QString key = item->vaultResourceKey();
            const QString copy = vaultCopyOf(item);
            const QString holding = temporaryRoot() + QLatin1Char('/') + key.section(QLatin1Char('/'), 0, 0);
            QDir().mkpath(holding);
            ASSERT_TRUE(moveTree(spare, holding + QLatin1Char('/') + name));
            if (c.state == State::CommittedErasing) {
                datapath::writeBytes(native(holding + '/' + name + QStringLiteral("/f1.bin")), QByteArray());
            } else {
                const QString file = copy + QLatin1Char('/') + NVPathCryptor::encodeString(QStringLiteral("f2.bin"));
                ASSERT_TRUE(QFile::remove(file));
            }
            if (c.state == State::EncryptingNoKey)
                item->clearPersistentFileRecords();
            ASSERT_TRUE(item->setIsHidden(false));
        }
        reload();
        item = itemAt(root);
        ASSERT_TRUE(item);
        const qsizetype itemCount = m_vault->items().size();

        EXPECT_TRUE(m_vault->healthCheck());
        QList<double> steps;
        repair({}, &steps);

        EXPECT_FALSE(m_vault->needTreatment());
        EXPECT_EQ(m_vault->items().size(), itemCount) << "nothing dropped, nothing adopted";
        EXPECT_FALSE(m_vault->healthCheck());
        EXPECT_EQ(temporaryLeftovers(), QStringList()) << "the plain copy is erased once hidden";
        if (c.state != State::CommittedErasing) {
            EXPECT_FALSE(steps.isEmpty()) << "the re-encryption reports progress";
        }
        EXPECT_UNHIDES_TO(item, root, before);
        datapath::removeTree(native(spare));
    }
}

TEST_F(VaultDoctor, AnUnhideCutShortAfterTheItemWasBackLeavesItVisible)
{
    const QString root = makeTree(QStringLiteral("tree"));
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    unhideFully(item);
    // The vault copy and records are gone; the index still says "hidden".
    ASSERT_TRUE(item->setIsHidden(true));
    reload();
    item = itemAt(root);
    ASSERT_TRUE(item);

    EXPECT_TRUE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->doctor()->lostItems(), QList { item });
    repair();

    EXPECT_EQ(itemAt(root), item);
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(describe(root), before);
    EXPECT_FALSE(m_vault->healthCheck());
}

TEST_F(VaultDoctor, AnUnhideCutShortWhileDecryptingLeavesNoPlainCopyBehind)
{
    const QString root = makeTree(QStringLiteral("tree"));
    const QStringList before = describe(root);
    auto item = addItem(root);
    hideFully(item);
    // Part of the tree decrypted into the holding folder named after the item's protector.
    const QString holding
        = temporaryRoot() + QLatin1Char('/') + item->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
    datapath::writeBytes(native(holding + QStringLiteral("/tree/f0.bin")), "the first bytes", 0600);
    // Other damage makes the vault need its repair.
    const QString gonePath = makeFile(QStringLiteral("gone.bin"), 3000, 7);
    auto gone = addItem(gonePath);
    hideFully(gone);
    datapath::removeTree(native(vaultCopyOf(gone)));
    reload();
    item = itemAt(root);
    ASSERT_TRUE(item);

    EXPECT_TRUE(m_vault->healthCheck());
    repair();

    EXPECT_EQ(temporaryLeftovers(), QStringList());
    EXPECT_UNHIDES_TO(item, root, before);
}

TEST_F(VaultDoctor, AHiddenItemWithoutAnyCopyIsRemoved)
{
    const QString path = makeFile(QStringLiteral("gone.bin"), 3000, 7);
    auto item = addItem(path);
    hideFully(item);
    datapath::removeTree(native(QFileInfo(vaultCopyOf(item)).absolutePath()));
    reload();

    EXPECT_TRUE(m_vault->healthCheck());
    repair();

    EXPECT_EQ(itemAt(path), nullptr);
    EXPECT_FALSE(m_vault->needTreatment());
}

TEST_F(VaultDoctor, AnUnclaimedVaultEntryBecomesABrokenHiddenItemInAnyVault)
{
    ASSERT_FALSE(m_vault->isDefault()) << "the rule holds beyond the primary vault";
    const QString data = m_vault->vaultDataURL().toLocalFile();
    datapath::writeBytes(native(data + QStringLiteral("/P/xy")), vaulttest::sealedWithKeyOf(*m_vault, "one"), 0600);
    datapath::writeBytes(
        native(data + QStringLiteral("/Q/ofdlre/a")), vaulttest::sealedWithKeyOf(*m_vault, "another"), 0600);

    EXPECT_TRUE(m_vault->healthCheck());
    EXPECT_EQ(
        m_vault->doctor()->lostVaultFiles(), (QStringList { QStringLiteral("P/xy"), QStringLiteral("Q/ofdlre") }));
    repair();

    struct Expected
    {
        const char *title;
        const char *key;
        bool isFolder;
    };
    for (const Expected &e : { Expected { "yx", "P/xy", false }, Expected { "folder", "Q/ofdlre", true } }) {
        SCOPED_TRACE(e.title);
        const auto item = itemAt(QString::fromLatin1(e.title));
        ASSERT_TRUE(item);
        EXPECT_TRUE(item->isHidden());
        EXPECT_EQ(item->isFolder(), e.isFolder);
        EXPECT_EQ(item->vaultResourceKey(), QString::fromLatin1(e.key));
        EXPECT_TRUE(QFileInfo::exists(data + QLatin1Char('/') + QString::fromLatin1(e.key)));
    }
    reload();
    EXPECT_FALSE(m_vault->healthCheck()) << "the adopted entries are claimed in the index";
}

// A hide cut short before its key reached the index leaves a vault copy no item claims. Only a whole one (each
// object decrypting whole under the vault key) that holds what is nowhere else is adopted; one cut short while
// written, or one whose item's origin holds the same, goes, and the item stays visible at its origin.
TEST_F(VaultDoctor, AnUnclaimedVaultCopyIsAdoptedOnlyWhenWholeAndHeldNowhereElse)
{
    enum class Copy { Whole, Truncated, Empty, ZeroFilled };
    enum class AtOrigin { TheItem, AnotherFileOfTheName };
    struct Case
    {
        const char *name;
        bool folder;
        Copy copy;
        AtOrigin atOrigin;
        bool adopted;
    };
    const Case cases[] = {
        { "a truncated object, the item at its origin", false, Copy::Truncated, AtOrigin::TheItem, false },
        { "an empty object, the item at its origin", false, Copy::Empty, AtOrigin::TheItem, false },
        { "an object of zeros, the item at its origin", false, Copy::ZeroFilled, AtOrigin::TheItem, false },
        { "a truncated object, another file at the origin", false, Copy::Truncated, AtOrigin::AnotherFileOfTheName,
            false },
        { "a whole object, the item at its origin", false, Copy::Whole, AtOrigin::TheItem, false },
        { "a whole object, another file at the origin", false, Copy::Whole, AtOrigin::AnotherFileOfTheName, true },
        { "a folder with a truncated object, the item at its origin", true, Copy::Truncated, AtOrigin::TheItem, false },
        { "a whole folder, the item at its origin", true, Copy::Whole, AtOrigin::TheItem, false },
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString path = c.folder ? makeTree(QStringLiteral("tree%1").arg(n), 3, 5000)
                                      : makeFile(QStringLiteral("doc%1.bin").arg(n), 70000, quint32(n));
        const QString spare = path + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(path, spare));
        auto item = addItem(path);
        hideFully(item);
        const QString copy = vaultCopyOf(item);
        // The index never got the key: the item is visible, and what is at its origin is what the cut left there.
        item->clearPersistentFileRecords();
        ASSERT_TRUE(item->setIsHidden(false));
        if (c.atOrigin == AtOrigin::TheItem)
            ASSERT_TRUE(moveTree(spare, path));
        else
            datapath::writeBytes(native(path), datapath::randomBytes(500, 77));
        datapath::removeTree(native(spare));
        const QStringList atOrigin = describe(path);
        const QString object
            = c.folder ? copy + QLatin1Char('/') + NVPathCryptor::encodeString(QStringLiteral("f1.bin")) : copy;
        const QByteArray sealed = datapath::readBytes(native(object));
        ASSERT_FALSE(sealed.isEmpty());
        switch (c.copy) {
        case Copy::Whole:
            break;
        case Copy::Truncated:
            datapath::writeBytes(native(object), sealed.left(sealed.size() / 2));
            break;
        case Copy::Empty:
            datapath::writeBytes(native(object), QByteArray());
            break;
        case Copy::ZeroFilled:
            datapath::writeBytes(native(object), QByteArray(sealed.size(), '\0'));
            break;
        }
        const QStringList copyBefore = describe(copy);
        reload();
        const qsizetype itemCount = m_vault->items().size();

        EXPECT_TRUE(m_vault->healthCheck());
        EXPECT_EQ(m_vault->doctor()->lostVaultFiles().size(), c.adopted ? 1 : 0);
        repair();

        EXPECT_FALSE(m_vault->needTreatment());
        EXPECT_EQ(describe(path), atOrigin) << "the origin is left as it is";
        item = itemAt(path);
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->isHidden());
        EXPECT_EQ(m_vault->items().size(), itemCount + (c.adopted ? 1 : 0));
        if (c.adopted) {
            EXPECT_EQ(describe(copy), copyBefore) << "the only copy stays";
        } else {
            EXPECT_FALSE(QFileInfo::exists(copy));
            EXPECT_FALSE(QFileInfo::exists(QFileInfo(copy).absolutePath())) << "its protector folder goes with it";
        }
        reload();
        EXPECT_FALSE(m_vault->healthCheck());
    }
}

TEST_F(VaultDoctor, TemporaryLeftoversAloneAreNoDamage)
{
    datapath::writeBytes(native(temporaryRoot() + QStringLiteral("/H/partial.bin")), "half", 0600);

    EXPECT_FALSE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->doctor()->tempJunkFiles(), QStringList { QStringLiteral("H/partial.bin") });
}

TEST_F(VaultDoctor, ACancelWhileDroppingStopsBeforeAnyReencryption)
{
    const QString gonePath = makeFile(QStringLiteral("gone.bin"), 3000, 7);
    auto gone = addItem(gonePath);
    hideFully(gone);
    datapath::removeTree(native(vaultCopyOf(gone)));
    const QString movedPath = makeFile(QStringLiteral("moved.bin"), 3000, 8);
    auto moved = addItem(movedPath);
    platform::Error error;
    const QString holding = m_vault->tempPathFunction()(QStringLiteral("moved.bin"), QString(), &error).toLocalFile();
    ASSERT_TRUE(moveTree(movedPath, holding));

    EXPECT_TRUE(m_vault->healthCheck());
    int asked = 0;
    repair([&] {
        ++asked;
        return false;
    });

    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_vault->needTreatment());
    EXPECT_EQ(itemAt(gonePath), gone) << "not dropped";
    EXPECT_FALSE(moved->isHidden());
    EXPECT_TRUE(QFileInfo::exists(holding)) << "the only copy stays where it is";
}

TEST_F(VaultDoctor, HidesWaitUntilTheRepairIsOver)
{
    const QString gonePath = makeFile(QStringLiteral("gone.bin"), 3000, 7);
    auto gone = addItem(gonePath);
    hideFully(gone);
    datapath::removeTree(native(vaultCopyOf(gone)));
    const QString otherPath = makeFile(QStringLiteral("other.bin"), 3000, 8);
    auto other = addItem(otherPath);
    const int askedBefore = m_delegate->askedCount();

    EXPECT_TRUE(m_vault->healthCheck());
    bool repairing = false;
    repair([&] {
        repairing = m_vault->isRepairing();
        NVHideManager::sharedInstance().hideItems({ other });
        return true;
    });

    EXPECT_TRUE(repairing);
    EXPECT_FALSE(m_vault->isRepairing());
    EXPECT_EQ(m_delegate->askedCount(), askedBefore) << "the hide was refused before the delegate was asked";
    EXPECT_FALSE(other->isHidden());
    hideFully(other);
}

TEST_F(VaultDoctor, AnUnhideCutShortWhileRemovingTheVaultCopyIsFinishedNeverHandedOut)
{
    // What comes after the kill: the repair at the next start, or (with the repair declined) the user's next
    // unhide of the item, which must not offer the partial copy in place of the item at the origin.
    enum class Next { Repair, UnhideRequest };
    const struct
    {
        const char *name;
        Next next;
    } cases[] = { { "the repair", Next::Repair }, { "an unhide request", Next::UnhideRequest } };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeTree(QStringLiteral("tree%1").arg(n++));
        const QStringList before = describe(root);
        const QString spare = root + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(root, spare));
        auto item = addItem(root);
        hideFully(item);
        // The unhide had put the item back, recorded that, and removed part of the vault copy.
        ASSERT_TRUE(moveTree(spare, root));
        platform::Error error;
        ASSERT_TRUE(item->markMovedBack(&error)) << qPrintable(error.description());
        const QString copy = vaultCopyOf(item);
        ASSERT_TRUE(QFile::remove(copy + QLatin1Char('/') + NVPathCryptor::encodeString(QStringLiteral("f1.bin"))));
        reload();
        item = itemAt(root);
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isHidden());
        ASSERT_TRUE(item->isMovedBack()) << "the mark is in the index";

        EXPECT_TRUE(m_vault->healthCheck());
        EXPECT_EQ(m_vault->doctor()->movedBackItems(), QList { item });
        if (c.next == Next::Repair)
            repair();
        else
            EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateDone });

        EXPECT_EQ(m_shell.calls().filter(QStringLiteral("exists: ")), QStringList())
            << "nothing asked about the item at the origin";
        EXPECT_FALSE(item->isHidden());
        EXPECT_FALSE(item->isMovedBack());
        EXPECT_FALSE(QFileInfo::exists(copy));
        EXPECT_EQ(describe(root), before);
        reload();
        item = itemAt(root);
        ASSERT_TRUE(item);
        EXPECT_FALSE(item->isHidden()) << "stored";
        EXPECT_FALSE(m_vault->healthCheck());
    }
}

// Where an unhide was cut short after its vault copy was put aside: before the item's records were cleared, or
// after (a file's own metadata goes with them).
struct PutAsideCase
{
    const char *name;
    bool folder;
    bool recordsCleared;
};

class VaultDoctorPutAside : public VaultDoctor, public ::testing::WithParamInterface<PutAsideCase>
{
};

TEST_P(VaultDoctorPutAside, AnUnhideCutShortAfterItsCopyWasPutAsideEndsVisibleAndTheNextLoadRemovesWhatWasPutAside)
{
    // The kill came after the unhide had put the item back, recorded that and renamed the vault copy into the
    // removal folder; the removal folder also holds a copy whose background removal an earlier run did not finish.
    const PutAsideCase &c = GetParam();
    const QString root = c.folder ? makeTree(QStringLiteral("tree")) : makeFile(QStringLiteral("file.bin"), 70000, 40);
    const QStringList before = describe(root);
    const QString spare = root + QStringLiteral(".spare");
    ASSERT_TRUE(copyTree(root, spare));
    auto item = addItem(root);
    hideFully(item);
    ASSERT_TRUE(moveTree(spare, root));
    platform::Error error;
    ASSERT_TRUE(item->markMovedBack(&error)) << qPrintable(error.description());
    const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
    ASSERT_TRUE(QDir().mkpath(removal + QStringLiteral("/earlier/a/b")));
    datapath::writeBytes(native(removal + QStringLiteral("/earlier/a/b/object")), "ciphertext", 0600);
    const QString protector = QFileInfo(vaultCopyOf(item)).absolutePath();
    ASSERT_EQ(::rename(native(protector).constData(), native(removal + QStringLiteral("/cut-short")).constData()), 0);
    ASSERT_EQ(vaultContents(), QStringList());
    if (c.recordsCleared) {
        item->clearStoredFileRecords();
        m_vault->save();
    }

    reload();
    item = itemAt(root);
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isMovedBack());
    EXPECT_TRUE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->doctor()->movedBackItems(), QList { item });
    EXPECT_EQ(m_vault->doctor()->lostItems(), QList<std::shared_ptr<NVItem>>());
    repair();
    EXPECT_FALSE(item->isHidden());
    EXPECT_EQ(describe(root), before);
    EXPECT_EQ(m_vault->items(), QList { item }) << "nothing adopted as lost files";
    EXPECT_EQ(m_shell.calls().filter(QStringLiteral("exists: ")), QStringList());

    ASSERT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60))));
    EXPECT_FALSE(QFileInfo::exists(removal)) << "what was put aside is removed after the load";
    reload();
    EXPECT_FALSE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->items().size(), 1);
}

constexpr PutAsideCase kPutAsideCases[] = {
    { "Folder", true, false },
    { "FolderWithoutRecords", true, true },
    { "File", false, false },
    { "FileWithoutRecords", false, true },
};
INSTANTIATE_TEST_SUITE_P(Cases, VaultDoctorPutAside, ::testing::ValuesIn(kPutAsideCases),
    [](const ::testing::TestParamInfo<PutAsideCase> &info) { return std::string(info.param.name); });

TEST_F(VaultDoctor, APlainCopyInTheTemporaryRootIsErasedOnlyWhenItIsWholeElsewhere)
{
    enum class State {
        HiddenNeverErased, // the hide committed; the eraser never began
        HiddenPartlyDecrypted, // an unhide cut short while decrypting
        HiddenPartlyDecryptedUnnamed, // the same in a fresh holding folder (the named one was taken)
        HiddenWithAnEntryTheVaultLacks, // the holding copy holds more than the vault copy records
        HiddenUnfinishedFile, // an unhide cut short while a file was written, before it had its name
        HiddenUnfinishedFileUnnamed, // the same in a fresh holding folder (a batch's)
        VisibleWholeAtOrigin, // a move across volumes had completed; its copy was not removed yet
        VisibleOriginLacksAFile, // the origin is partial: the holding copy is the only copy of a file
        VisibleOriginGone, // the holding copy is the item
        Unclaimed, // no item of this vault claims the holding folder
    };
    const struct
    {
        const char *name;
        State state;
        bool erased;
    } cases[] = {
        { "hidden, the eraser never began", State::HiddenNeverErased, true },
        { "hidden, partly decrypted", State::HiddenPartlyDecrypted, true },
        { "hidden, partly decrypted in a fresh holding folder", State::HiddenPartlyDecryptedUnnamed, true },
        { "hidden, an entry the vault lacks", State::HiddenWithAnEntryTheVaultLacks, false },
        { "hidden, a file cut short before its name", State::HiddenUnfinishedFile, true },
        { "hidden, a file cut short before its name in a fresh holding folder", State::HiddenUnfinishedFileUnnamed,
            true },
        { "visible, whole at the origin", State::VisibleWholeAtOrigin, true },
        { "visible, the origin lacks a file", State::VisibleOriginLacksAFile, false },
        { "visible, the origin is gone", State::VisibleOriginGone, false },
        { "claimed by no item", State::Unclaimed, false },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = makeTree(QStringLiteral("tree%1").arg(n++));
        const QString name = QFileInfo(root).fileName();
        auto item = addItem(root);
        QString holding;
        switch (c.state) {
        case State::HiddenNeverErased:
        case State::HiddenPartlyDecrypted:
        case State::HiddenPartlyDecryptedUnnamed:
        case State::HiddenWithAnEntryTheVaultLacks: {
            const QString spare = root + QStringLiteral(".spare");
            ASSERT_TRUE(copyTree(root, spare));
            hideFully(item);
            holding = temporaryRoot() + QLatin1Char('/') + item->vaultResourceKey().section(QLatin1Char('/'), 0, 0);
            if (c.state == State::HiddenPartlyDecryptedUnnamed) {
                platform::Error error;
                holding = QFileInfo(m_vault->tempPathFunction()(name, QString(), &error).toLocalFile()).absolutePath();
            }
            QDir().mkpath(holding);
            ASSERT_TRUE(moveTree(spare, holding + QLatin1Char('/') + name));
            if (c.state == State::HiddenPartlyDecrypted || c.state == State::HiddenPartlyDecryptedUnnamed)
                datapath::removeTree(native(holding + QLatin1Char('/') + name + QStringLiteral("/sub")));
            if (c.state == State::HiddenWithAnEntryTheVaultLacks)
                datapath::writeBytes(native(holding + QLatin1Char('/') + name + QStringLiteral("/new.bin")), "new");
            break;
        }
        case State::HiddenUnfinishedFile:
        case State::HiddenUnfinishedFileUnnamed: {
            hideFully(item);
            platform::Error error;
            holding = c.state == State::HiddenUnfinishedFile
                ? temporaryRoot() + QLatin1Char('/') + item->vaultResourceKey().section(QLatin1Char('/'), 0, 0)
                : QFileInfo(m_vault->tempPathFunction()(name, QString(), &error).toLocalFile()).absolutePath();
            datapath::writeBytes(native(holding + QStringLiteral("/._3fa9c01d77e2b4a1.part")), "the first bytes", 0600);
            break;
        }
        case State::VisibleWholeAtOrigin:
        case State::VisibleOriginLacksAFile:
        case State::VisibleOriginGone:
        case State::Unclaimed: {
            platform::Error error;
            const QString entry = m_vault->tempPathFunction()(name, QString(), &error).toLocalFile();
            holding = QFileInfo(entry).absolutePath();
            ASSERT_TRUE(copyTree(root, entry));
            if (c.state == State::VisibleOriginLacksAFile) {
                ASSERT_TRUE(QFile::remove(root + QStringLiteral("/f2.bin")));
            } else if (c.state == State::VisibleOriginGone) {
                datapath::removeTree(native(root));
            } else if (c.state == State::Unclaimed) {
                ASSERT_TRUE(QFile::rename(entry, holding + QStringLiteral("/somebody else's")));
            }
            break;
        }
        }
        const QStringList held = datapath::describeTree(native(holding), native(name));
        reload();

        m_vault->doctor()->eraseAccountedTemporaryEntries();
        ASSERT_TRUE(waitForEraser());

        EXPECT_EQ(QFileInfo::exists(holding), !c.erased);
        if (!c.erased && c.state != State::Unclaimed) {
            EXPECT_EQ(datapath::describeTree(native(holding), native(name)), held) << "untouched";
        }
        datapath::removeTree(native(holding));
    }
}

// Links planted in the bundle lead to a folder outside it shaped like a data folder. Neither the check, the
// repair, an unhide nor a hide reads, adopts, copies or removes anything there.
TEST_F(VaultDoctor, NoWalkOfTheBundleFollowsALinkOutOfIt)
{
    enum Link { DataFolder, ProtectorOfAHiddenItem, EntryInAProtector };
    const struct
    {
        const char *name;
        Link link;
    } cases[] = {
        { "the data folder as a link", DataFolder },
        { "a hidden item's protector folder as a link", ProtectorOfAHiddenItem },
        { "an entry of a protector folder as a link", EntryInAProtector },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        const QString data = m_vault->vaultDataURL().toLocalFile();
        const QString path = makeFile(QStringLiteral("kept%1.bin").arg(n), 5000, quint32(n));
        const QStringList itemBefore = describe(path);
        auto item = addItem(path);
        hideFully(item);
        const QString protector = QFileInfo(QFileInfo(vaultCopyOf(item)).absolutePath()).fileName();

        // Outside: entries an adoption would take, and for the protector case the item's own vault copy.
        const QString outside = m_area + QStringLiteral("/outside%1").arg(n);
        datapath::writeBytes(native(outside + QStringLiteral("/P/xy")), "system file", 0600);
        datapath::writeBytes(native(outside + QStringLiteral("/Q/ofdlre/a")), "system file", 0600);
        const QString realData = data + QStringLiteral(".real");
        switch (c.link) {
        case DataFolder:
            ASSERT_EQ(::rename(native(data).constData(), native(realData).constData()), 0);
            datapath::makeLink(native(outside), native(data));
            break;
        case ProtectorOfAHiddenItem:
            ASSERT_TRUE(moveTree(data + QLatin1Char('/') + protector, outside + QLatin1Char('/') + protector));
            datapath::makeLink(
                native(outside + QLatin1Char('/') + protector), native(data + QLatin1Char('/') + protector));
            break;
        case EntryInAProtector:
            datapath::makeFolder(native(data + QStringLiteral("/R")), 0700);
            datapath::makeLink(native(outside + QStringLiteral("/Q/ofdlre")), native(data + QStringLiteral("/R/xy")));
            break;
        }
        const QStringList outsideBefore = describe(outside);
        const qsizetype itemsBefore = m_vault->items().size();

        (void)m_vault->healthCheck();
        EXPECT_EQ(m_vault->doctor()->lostVaultFiles(), QStringList()) << "nothing outside is adopted";
        if (c.link != ProtectorOfAHiddenItem) {
            repair();
            EXPECT_EQ(m_vault->items().size(), itemsBefore);
            EXPECT_TRUE(item->isHidden());
        }

        // The unhide refuses a vault copy that is not inside the bundle, and so never removes it.
        if (c.link != EntryInAProtector) {
            EXPECT_EQ(runRequest({ item }, false), QList { NVHideOperationResultStateFailed });
            EXPECT_TRUE(item->isHidden());
            EXPECT_FALSE(QFileInfo::exists(path));
            EXPECT_TRUE(testsupport::waitFor([&] {
                return m_shell.calls().contains(QStringLiteral("unhide error: ") + path);
            })) << "the user is told";
        }
        // A hide never writes through a data folder that leads elsewhere.
        if (c.link == DataFolder) {
            const QString another = makeFile(QStringLiteral("another%1.bin").arg(n), 4000, 99);
            const QStringList anotherBefore = describe(another);
            EXPECT_EQ(runRequest({ addItem(another) }, true), QList { NVHideOperationResultStateFailed });
            EXPECT_EQ(describe(another), anotherBefore);
            ASSERT_TRUE(waitForEraser());
        }
        EXPECT_EQ(describe(outside), outsideBefore) << "nothing outside is written or removed";

        // Put right, the bundle gives the item back whole.
        switch (c.link) {
        case DataFolder:
            ASSERT_EQ(::unlink(native(data).constData()), 0);
            ASSERT_EQ(::rename(native(realData).constData(), native(data).constData()), 0);
            break;
        case ProtectorOfAHiddenItem:
            ASSERT_EQ(::unlink(native(data + QLatin1Char('/') + protector).constData()), 0);
            ASSERT_TRUE(moveTree(outside + QLatin1Char('/') + protector, data + QLatin1Char('/') + protector));
            break;
        case EntryInAProtector:
            datapath::removeTree(native(data + QStringLiteral("/R")));
            break;
        }
        unhideFully(item);
        EXPECT_EQ(describe(path), itemBefore);
    }
}

// An item whose stored attributes cannot be read would come back without them: an unhide request passes it
// over and its vault copy stays, while the doctor reports the vault for repair.
TEST_F(VaultDoctor, AnItemWithADamagedValueIsNotUnhiddenAndTheDoctorIsCalled)
{
    const QString path = makeFile(QStringLiteral("damaged.bin"), 3000, 5);
    auto item = addItem(path);
    hideFully(item);
    const QString copy = vaultCopyOf(item);
    const QUrl url = QUrl::fromLocalFile(m_vault->vaultPath());
    const QString index = m_vault->vaultIndexURL().toLocalFile();
    m_vault->unload();
    ASSERT_EQ(QProcess::execute(QStringLiteral("sqlcipher"),
                  { index, QStringLiteral("UPDATE NVFileRecord SET binaryAttributes = X'0011223344';") }),
        0);
    m_vault = NVVault::vaultAtURL(url);
    ASSERT_TRUE(
        m_vault && m_vault->openWithPassword(vaulttest::kPassword, nullptr) && m_vault->loadWithDelegate(nullptr));
    installTemporaryLocations(*m_vault);
    ASSERT_EQ(m_vault->items().size(), 1);
    item = m_vault->items().first();
    EXPECT_TRUE(item->isDamaged());

    EXPECT_EQ(runRequest({ item }, false), QList<NVHideOperationResultState>());
    EXPECT_TRUE(item->isHidden());
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(m_vault->healthCheck());
}

// The check runs beside the depot window: an item whose hide or unhide is under way (the item is locked from the
// request to its end) is half moved, and that is not damage.
TEST_F(VaultDoctor, ACheckPassesOverAnItemWhoseOperationIsUnderWay)
{
    const QString path = makeFile(QStringLiteral("moving.bin"), 3000, 3);
    const auto item = addItem(path);
    // Its origin is gone, as when a hide has moved it into its holding folder.
    ASSERT_TRUE(QFile::remove(path));

    item->setLocked(true);
    EXPECT_FALSE(m_vault->healthCheck());
    EXPECT_TRUE(m_vault->doctor()->lostItems().isEmpty());

    item->setLocked(false);
    EXPECT_TRUE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->doctor()->lostItems(), QList { item });
}

// The offer comes from a check made before the user agreed, perhaps at an earlier unlock: the repair acts on the
// vault as it is when it runs. A file that came back meanwhile keeps its item.
TEST_F(VaultDoctor, TheRepairWorksFromTheVaultAsItIsWhenItRuns)
{
    const QString path = makeFile(QStringLiteral("back.bin"), 3000, 4);
    const auto item = addItem(path);
    const QString aside = m_area + QStringLiteral("/aside.bin");
    ASSERT_TRUE(copyTree(path, aside));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(m_vault->healthCheck());
    ASSERT_EQ(m_vault->doctor()->lostItems(), QList { item });

    ASSERT_TRUE(moveTree(aside, path));
    repair();

    EXPECT_EQ(itemAt(path), item) << "an item whose file is back is not dropped";
    EXPECT_FALSE(m_vault->needTreatment());
    EXPECT_TRUE(QFileInfo::exists(path));
}

// Hides and unhides of the vault are held back while it is repaired, and the repair waits for one that was
// already under way before it looks at the vault.
TEST_F(VaultDoctor, TheRepairWaitsForAnOperationAlreadyUnderWay)
{
    const QString busyPath = makeFile(QStringLiteral("busy.bin"), 3000, 5);
    const auto busy = addItem(busyPath);
    const QString gonePath = makeFile(QStringLiteral("gone.bin"), 3000, 6);
    const auto gone = addItem(gonePath);
    ASSERT_TRUE(QFile::remove(gonePath));
    ASSERT_TRUE(m_vault->healthCheck());
    busy->setLocked(true);

    NVVaultDoctorAdapter doctor(m_vault);
    std::atomic<bool> done = false;
    std::thread worker([&] {
        doctor.treatVault([] { return true; });
        done = true;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return m_vault->isRepairing(); }));
    // Time for a repair that would not wait (it needs the main thread to drop an item) to run to its end.
    testsupport::spinEventLoop(std::chrono::milliseconds(500));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(itemAt(gonePath), gone) << "nothing is repaired while the operation runs";

    busy->setLocked(false);
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(60)));
    worker.join();
    EXPECT_FALSE(itemAt(gonePath)) << "an item with no copy anywhere is dropped";
    EXPECT_EQ(itemAt(busyPath), busy);
    EXPECT_FALSE(m_vault->isRepairing());
}

// An unhide whose "moved back" mark reached the disk while the move back did not (or not whole): the repair hands
// the vault copy out only where the origin holds the item. A plain copy still in a holding folder goes to an empty
// origin; otherwise the item stays hidden with its vault copy, taken back from the removal folder where the unhide
// had put it, and the next load leaves that folder alone until then.
TEST_F(VaultDoctor, AnUnhideMarkedBackWhoseItemIsNotAtItsOriginLosesNothing)
{
    enum class State {
        PlainCopyInHolding, // the move back was lost: the item whole in the batch's holding folder
        OriginEmpty, // nothing at the origin, nothing held; the vault copy still in the data folder
        OriginPartial, // a shorter file at the origin
        CopyPutAside, // nothing at the origin, nothing held; the vault copy in the removal folder
    };
    const struct
    {
        const char *name;
        State state;
        bool visible; // else hidden with its vault copy
    } cases[] = {
        { "its plain copy in a holding folder", State::PlainCopyInHolding, true },
        { "an empty origin", State::OriginEmpty, false },
        { "a partial file at the origin", State::OriginPartial, false },
        { "its copy put aside for removal", State::CopyPutAside, false },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = makeFile(QStringLiteral("doc%1.bin").arg(n), 50000, quint32(n + 1));
        ++n;
        const QStringList before = describe(path);
        const QString spare = path + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(path, spare));
        auto item = addItem(path);
        hideFully(item);
        const QString copy = vaultCopyOf(item);
        QString held;
        switch (c.state) {
        case State::PlainCopyInHolding: {
            platform::Error error;
            held = m_vault->tempPathFunction()(QFileInfo(path).fileName(), QString(), &error).toLocalFile();
            ASSERT_FALSE(held.isEmpty()) << qPrintable(error.description());
            ASSERT_TRUE(moveTree(spare, held));
            break;
        }
        case State::OriginEmpty:
            break;
        case State::OriginPartial:
            datapath::writeBytes(native(path), datapath::randomBytes(20000, 99));
            break;
        case State::CopyPutAside: {
            const QString removal = NVVaultCopyRemover::removalFolderPath(m_vault->vaultPath());
            ASSERT_TRUE(QDir().mkpath(removal));
            ASSERT_EQ(::rename(native(QFileInfo(copy).absolutePath()).constData(),
                          native(removal + QStringLiteral("/put-aside")).constData()),
                0);
            break;
        }
        }
        const QStringList atOrigin = describe(path);
        platform::Error error;
        ASSERT_TRUE(item->markMovedBack(&error)) << qPrintable(error.description());
        reload();
        item = itemAt(path);
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isMovedBack());

        EXPECT_TRUE(m_vault->healthCheck());
        ASSERT_TRUE(NVVaultCopyRemover::sharedInstance().waitUntilIdle(QDeadlineTimer(std::chrono::seconds(60))));
        repair();

        EXPECT_EQ(m_vault->items().size(), n) << "nothing dropped, nothing adopted";
        EXPECT_FALSE(item->isMovedBack());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        if (c.visible) {
            EXPECT_FALSE(item->isHidden());
            EXPECT_FALSE(QFileInfo::exists(copy));
            EXPECT_EQ(describe(path), before);
        } else {
            EXPECT_TRUE(item->isHidden());
            EXPECT_TRUE(QFileInfo::exists(copy)) << "the vault copy is kept";
            EXPECT_EQ(describe(path), atOrigin) << "what is at the origin is left alone";
            reload();
            item = itemAt(path);
            ASSERT_TRUE(item);
            EXPECT_FALSE(m_vault->healthCheck());
            datapath::removeTree(native(path));
            EXPECT_UNHIDES_TO(item, path, before);
        }
    }
}

// A hide cut short while a file was written into the data folder, before its key reached the index, leaves a file
// with the name of one being written: no copy of anything. The repair never adopts it, and "Unhide All" works.
TEST_F(VaultDoctor, AFileCutShortInTheDataFolderIsNeverAdopted)
{
    const QString path = makeFile(QStringLiteral("doc.bin"), 3000, 5);
    const QStringList before = describe(path);
    auto item = addItem(path);
    hideFully(item);
    const QString data = m_vault->vaultDataURL().toLocalFile();
    datapath::writeBytes(native(data + QStringLiteral("/P/._9c1e77a0b3d4f2e5.part")), QByteArray(), 0600);
    // Other damage makes the vault need its repair.
    const QString gonePath = makeFile(QStringLiteral("gone.bin"), 3000, 7);
    auto gone = addItem(gonePath);
    hideFully(gone);
    datapath::removeTree(native(vaultCopyOf(gone)));
    reload();

    EXPECT_TRUE(m_vault->healthCheck());
    EXPECT_EQ(m_vault->doctor()->lostVaultFiles(), QStringList());
    repair();

    item = itemAt(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(m_vault->items(), QList { item }) << "the file cut short is no item";
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/P"))) << "removed with its empty folder";
    reload();
    EXPECT_FALSE(m_vault->healthCheck());
    item = itemAt(path);
    ASSERT_TRUE(item);
    EXPECT_UNHIDES_TO(item, path, before);
}

// An unhide cut short between its move back and its mark leaves the item at its origin and still listed hidden
// with its whole vault copy. The check finds it (same kind, size and modification time); the repair finishes the
// unhide only where the restored vault copy matches the origin byte for byte, and otherwise keeps both.
TEST_F(VaultDoctor, AnItemBackAtItsOriginIsNotListedHiddenAndADifferentFileThereIsKept)
{
    enum class AtOrigin { TheFile, TheFolder, OtherBytesSameSizeAndTime };
    const struct
    {
        const char *name;
        AtOrigin atOrigin;
        bool unhidden;
    } cases[] = {
        { "the file itself", AtOrigin::TheFile, true },
        { "the folder itself", AtOrigin::TheFolder, true },
        { "other bytes of the same size and time", AtOrigin::OtherBytesSameSizeAndTime, false },
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.atOrigin == AtOrigin::TheFolder
            ? makeTree(QStringLiteral("tree%1").arg(n))
            : makeFile(QStringLiteral("doc%1.bin").arg(n), 50000, quint32(n + 1));
        ++n;
        const QStringList before = describe(path);
        const QString spare = path + QStringLiteral(".spare");
        ASSERT_TRUE(copyTree(path, spare));
        auto item = addItem(path);
        hideFully(item);
        const QString copy = vaultCopyOf(item);
        if (c.atOrigin == AtOrigin::OtherBytesSameSizeAndTime) {
            datapath::writeBytes(native(path), datapath::randomBytes(50000, 77), 0640);
            ASSERT_EQ(QProcess::execute(QStringLiteral("touch"), { QStringLiteral("-r"), spare, path }), 0);
        } else {
            ASSERT_TRUE(moveTree(spare, path));
        }
        const QStringList atOrigin = describe(path);
        reload();
        item = itemAt(path);
        ASSERT_TRUE(item);
        ASSERT_TRUE(item->isHidden());

        EXPECT_TRUE(m_vault->healthCheck());
        EXPECT_EQ(m_vault->doctor()->backUnmarkedItems(), QList { item });
        repair();

        EXPECT_EQ(temporaryLeftovers(), QStringList()) << "the copy restored to compare is erased";
        EXPECT_EQ(describe(path), atOrigin) << "the origin is left as it is";
        EXPECT_EQ(item->isHidden(), !c.unhidden);
        EXPECT_EQ(QFileInfo::exists(copy), !c.unhidden);
        if (!c.unhidden) {
            datapath::removeTree(native(path));
            EXPECT_UNHIDES_TO(item, path, before);
        } else {
            EXPECT_EQ(describe(path), before);
        }
        reload();
        EXPECT_FALSE(m_vault->healthCheck());
        datapath::removeTree(native(spare));
    }
}

// A data folder of thousands of protector folders is read on several threads; together they find what one reader
// would: every item's copy claimed (one whose name is not ASCII too), an item listed visible beside its copy
// inconsistent, and the unclaimed entries in the order of their names, wherever they lie. A stop in the middle of
// that walk leaves what the last whole check found.
TEST_F(VaultDoctor, ADataFolderOfManyFoldersIsWalkedWholeAndAStopInItChangesNothing)
{
    const QString data = m_vault->vaultDataURL().toLocalFile();
    const QString plain = makeFile(QStringLiteral("plain.bin"), 3000, 1);
    const QString accented = makeFile(QString::fromUtf8("r\xc3\xa9sum\xc3\xa9 \xc3\xbc.bin"), 3000, 2);
    const QString unhidden = makeFile(QStringLiteral("unhidden.bin"), 3000, 3);
    for (const QString &path : { plain, accented, unhidden })
        hideFully(addItem(path));
    ASSERT_TRUE(itemAt(unhidden)->setIsHidden(false));
    for (int i = 0; i < 6000; ++i)
        datapath::makeFolder(native(data + QStringLiteral("/F%1").arg(i, 5, 10, QLatin1Char('0'))), 0700);
    // One in every 500 folders, and two more in one of them.
    QStringList unclaimed;
    for (int i = 0; i < 6000; i += 500) {
        unclaimed << QStringLiteral("F%1/a").arg(i, 5, 10, QLatin1Char('0'));
        if (i == 3000)
            unclaimed << QStringLiteral("F03000/b") << QString::fromUtf8("F03000/\xc3\xbcrk");
    }
    unclaimed << QStringLiteral("F05999/z");
    // Written in another order than the names'.
    for (qsizetype i = unclaimed.size() - 1; i >= 0; --i)
        datapath::writeBytes(native(data + QLatin1Char('/') + unclaimed.at(i)),
            vaulttest::sealedWithKeyOf(*m_vault, unclaimed.at(i).toUtf8()), 0600);
    reload();
    const auto doctor = m_vault->doctor();

    EXPECT_EQ(doctor->checkVault({}), std::optional<bool>(true));
    EXPECT_EQ(doctor->lostVaultFiles(), unclaimed);
    EXPECT_EQ(doctor->inconsistentItems(), QList { itemAt(unhidden) });
    EXPECT_EQ(doctor->lostItems(), QList<std::shared_ptr<NVItem>>());

    // The new entry would be found by a whole walk; the stopped one leaves the lists as they were.
    datapath::writeBytes(native(data + QStringLiteral("/F04000/new")), vaulttest::sealedWithKeyOf(*m_vault, "n"), 0600);
    std::atomic<int> asked = 0;
    EXPECT_EQ(doctor->checkVault([&] { return ++asked > 1000; }), std::nullopt);
    EXPECT_EQ(doctor->lostVaultFiles(), unclaimed);
    EXPECT_EQ(doctor->inconsistentItems(), QList { itemAt(unhidden) });
}
