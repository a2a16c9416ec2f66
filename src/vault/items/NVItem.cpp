/*
 * Keeps one item as decrypted values in memory and mirrors changes into its encrypted record. An
 * item starts either from an origin path, with no record until setupAndSaveToParentContext makes
 * one, or from stored values that loadFromRecord decrypts. The write-through setters change memory
 * under m_mutex, send notices with the lock free, then encrypt into the item's own child context
 * and queue a save of the parent context. The item's context and record object are made at first
 * need. What items of one vault have in common sits in a shared, constant VaultTies, and rarely
 * needed fields sit in the extras.
 */
#include "NVItem.h"

#include "NVItemChangeChannel.h"

#include "NVItemIconProvider.h"
#include "NVItemManagedObject.h"
#include "NVItemShared.h"
#include "foundation/ChangeNotices.h"
#include "foundation/ImageThumbs.h"
#include "foundation/NVStringAdditions.h"
#include "foundation/RWFileSizer.h"
#include "foundation/logging/DDLog.h"
#include "platform/core/ContainedPath.h"
#include "platform/core/Format.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/Sqlite.h"
#include "platform/system/Bookmark.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "vault/FileAttributes.h"
#include "vault/NVFileMetaData.h"
#include "vault/NVSharedSaves.h"
#include "vault/NVVault.h"
#include "vault/archive/PackedArchive.h"
#include "vault/archive/ValueArchive.h"
#include "vault/crypto/NVValueCryptor.h"
#include "vault/groups/NVCategory.h"
#include "vault/groups/NVCategoryManagedObject.h"
#include "vault/groups/NVTag.h"

#include <QList>

#include <cstring>
#include <utility>

using namespace nvitemparts;

namespace {

// Sizes strictly below the limit count as quick. An item of 2000000 is quick without a volume
// prefix and not quick with one.
constexpr quint64 kQuickHideLimit = 15000000;
constexpr quint64 kQuickHideLimitOtherVolume = 1000000;
constexpr quint64 kHugeItemSize = 5000000000ULL;

// The picture as a baseline TIFF: one strip of 8-bit RGB or RGBA (alpha premultiplied, as drawn), compressed with
// Deflate (after horizontal differencing where that helps). A third of what Qt's LZW writer gives for the pictures
// items show (flat areas and soft edges), and read by any TIFF reader; pictures stored before read as they were.
QByteArray tiffData(const QImage &image)
{
    if (image.isNull())
        return QByteArray();
    const bool alpha = image.hasAlphaChannel();
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGB888);
    const int width = pixels.width();
    const int height = pixels.height();
    const int samples = alpha ? 4 : 3;
    const qsizetype rowBytes = qsizetype(width) * samples;
    QByteArray plain(rowBytes * height, Qt::Uninitialized);
    QByteArray differenced(rowBytes * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        const auto *source = pixels.constScanLine(y);
        // Rows are copied one by one because a QImage scan line is padded to a multiple of four
        // bytes. An RGB row 5 pixels wide has 15 bytes of samples in a 16-byte line, and the
        // padding must not get into the strip.
        std::memcpy(plain.data() + y * rowBytes, source, size_t(rowBytes));
        // Horizontal differencing (predictor 2): each sample minus the same sample of the pixel before it.
        auto *row = reinterpret_cast<uchar *>(differenced.data()) + y * rowBytes;
        // One channel with the values 10, 12, 12 becomes 10, 2, 0, and a fall from 7 to 5 is
        // stored as 254, since the difference wraps in 8 bits. The differences come from the
        // untouched source line, and the first pixel, which has no neighbour, is copied by the
        // loop below.
        for (qsizetype i = rowBytes - 1; i >= samples; --i)
            row[i] = uchar(source[i] - source[i - samples]);
        for (int i = 0; i < samples && i < rowBytes; ++i)
            row[i] = source[i];
    }
    // Differencing helps photographs and hurts drawn icons with flat areas: the smaller of the two is kept.
    // qCompress answers the length (4 bytes) and then a zlib stream, which is what Deflate compression stores.
    QByteArray strip = qCompress(plain, 9).mid(4);
    QByteArray differencedStrip = qCompress(differenced, 9).mid(4);
    // An empty result means the compression failed. It is not taken for the smaller strip, and if
    // the plain strip is empty too, the answer is no picture at all.
    const bool predicted = !differencedStrip.isEmpty() && differencedStrip.size() < strip.size();
    if (predicted)
        strip = std::move(differencedStrip);
    if (strip.isEmpty())
        return QByteArray();

    QByteArray tiff;
    const auto put16 = [&tiff](quint16 value) { tiff.append(char(value & 0xff)).append(char(value >> 8)); };
    const auto put32 = [&tiff](quint32 value) {
        for (int shift = 0; shift < 32; shift += 8)
            tiff.append(char((value >> shift) & 0xff));
    };
    struct Entry
    {
        quint16 tag, type;
        quint32 count, value;
    };
    constexpr quint16 kShort = 3, kLong = 4;
    constexpr quint32 kDeflate = 8, kRGB = 2, kChunky = 1, kAssociatedAlpha = 1;
    constexpr quint32 kNoPrediction = 1, kHorizontalDifferencing = 2;
    const quint32 stripOffset = 8;
    // The strip follows the 8-byte header. An RGBA strip of 1001 bytes ends at 1009, so the sample
    // sizes start at 1010 and the directory at 1018, after four 16-bit values. These offsets must
    // match what is appended below, including the one padding byte after an odd strip.
    quint32 bitsOffset = stripOffset + quint32(strip.size());
    bitsOffset += bitsOffset & 1; // word aligned
    const quint32 ifdOffset = bitsOffset + 2 * samples;
    // In ascending order of tags: width, length, bits per sample, compression, photometric interpretation, strip
    // offsets, samples per pixel, rows per strip, strip byte counts, planar configuration, predictor, extra samples.
    QList<Entry> entries { { 256, kLong, 1, quint32(width) }, { 257, kLong, 1, quint32(height) },
        { 258, kShort, quint32(samples), bitsOffset }, { 259, kShort, 1, kDeflate }, { 262, kShort, 1, kRGB },
        { 273, kLong, 1, stripOffset }, { 277, kShort, 1, quint32(samples) }, { 278, kLong, 1, quint32(height) },
        { 279, kLong, 1, quint32(strip.size()) }, { 284, kShort, 1, kChunky },
        { 317, kShort, 1, predicted ? kHorizontalDifferencing : kNoPrediction } };
    // Tag 338 is higher than 317, so adding it last keeps the ascending order the format asks for.
    if (alpha)
        entries.append({ 338, kShort, 1, kAssociatedAlpha });
    tiff.append("II", 2);
    put16(42);
    put32(ifdOffset);
    tiff.append(strip);
    if (tiff.size() & 1)
        tiff.append('\0');
    // Three or four 16-bit values do not fit the four bytes of a directory entry, so they are
    // written here and entry 258 holds their offset.
    for (int i = 0; i < samples; ++i)
        put16(8);
    put16(quint16(entries.size()));
    for (const Entry &entry : std::as_const(entries)) {
        put16(entry.tag);
        put16(entry.type);
        put32(entry.count);
        if (entry.type == kShort && entry.count == 1) {
            put16(quint16(entry.value)); // a short value sits in the first half of the field
            put16(0);
        } else {
            put32(entry.value);
        }
    }
    put32(0); // no further image
    return tiff;
}

// A missing or unreadable number counts as false, the same as a stored zero. Callers that must
// tell these apart test the optional themselves.
bool boolFromNumber(const std::optional<QVariant> &number)
{
    return number && number->toBool();
}

} // namespace

NVItem::NVItem(Private) { }

NVItem::~NVItem()
{
    // Ends the access that synchronizeOriginLocationAvoidFolderPath started and left open, so each
    // start has its stop.
    if (m_extras && !m_extras->accessOriginURL.isEmpty())
        platform::Bookmark::stopAccessingSecurityScopedResource(m_extras->accessOriginURL);
}

// Takes no lock itself. The callers here hold m_mutex or work on an item that no other thread has
// yet.
NVItem::Extras &NVItem::extras()
{
    if (!m_extras)
        m_extras = std::make_unique<Extras>();
    return *m_extras;
}

namespace {

// Compares the owners and not the pointers, without locking either side. References to an object
// that is already gone still match each other, and a new object at the same address does not match
// the old one.
template <typename T> bool sameOwner(const std::weak_ptr<T> &a, const std::weak_ptr<T> &b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

// Looks for an equal set before making one, first the item's own and then the last one made on
// this thread. A thread that loads a thousand items of one vault in a row, and keeps them, ends up
// with one set. Sets are constant once shared, so a change for one item means another set for it
// and leaves the others as they were.
std::shared_ptr<const NVItem::VaultTies> NVItem::sharedTies(
    VaultTies ties, const std::shared_ptr<const VaultTies> &current)
{
    const auto same = [&ties](const VaultTies &other) {
        return sameOwner(ties.vault, other.vault) && sameOwner(ties.valueCryptor, other.valueCryptor)
            && ties.parentContext == other.parentContext && ties.volumePrefix == other.volumePrefix
            && ties.recordEntity == other.recordEntity && ties.recordStore == other.recordStore;
    };
    if (current && same(*current))
        return current;
    // Held weakly: the ties of an unloaded vault, and the context in them, go with its last item.
    thread_local std::weak_ptr<const VaultTies> last;
    if (auto held = last.lock(); held && same(*held))
        return held;
    auto made = std::make_shared<const VaultTies>(std::move(ties));
    last = made;
    return made;
}

// Copies the ties, applies the change and swaps the result in. After the swap the returned pointer
// is the former set, which the caller should let go after unlocking m_mutex. The change must leave
// recordEntity and recordStore alone, because m_recordRow has a meaning only together with them.
std::shared_ptr<const NVItem::VaultTies> NVItem::changeTies(const std::function<void(VaultTies &ties)> &change)
{
    VaultTies ties = m_ties ? *m_ties : VaultTies();
    change(ties);
    auto changed = sharedTies(std::move(ties), m_ties);
    std::swap(changed, m_ties);
    return changed;
}

// Call with m_mutex held. The ID is put together again from the row number and the ties, or taken
// whole from the extras when it did not fit that form.
platform::ObjectID NVItem::recordID() const
{
    if (m_hasRecordRow)
        return platform::ObjectID(m_ties->recordEntity, m_ties->recordStore, m_recordRow);
    return m_extras ? m_extras->recordID : platform::ObjectID();
}

void NVItem::setLoadedIDs(const platform::ObjectID &record, const platform::ObjectID &category)
{
    // A stored ID is its row number, its table and its store; the ties hold the last two once for every item. The
    // group's table follows from the relation, which names groups only.
    if (!record.isNull() && !record.isTemporary() && m_ties->recordEntity == record.sharedEntity()
        && m_ties->recordStore == record.storeIdentifier()) {
        // The short form is used just when table and store equal those in the ties, so recordID()
        // can rebuild the same ID. A temporary ID or one from another store is kept whole in the
        // extras.
        m_hasRecordRow = true;
        m_recordRow = record.referenceObject();
    } else if (!record.isNull()) {
        extras().recordID = record;
    }
    if (category.isNull())
        return;
    // The row number alone is enough for a stored group in the item's own store. m_hasRecordRow is
    // required because it shows that the ties name that store.
    if (m_hasRecordRow && !category.isTemporary() && category.storeIdentifier() == m_ties->recordStore
        && category.entity()->rootEntity()->name() == NVCategoryManagedObject::entityName()) {
        m_hasLoadedCategoryRow = true;
        m_loadedCategoryRow = category.referenceObject();
    } else {
        extras().loadedCategoryID = category;
    }
}

// Lets setCategory find out that a loaded relation already names the group, without making a
// context. Both forms written by setLoadedIDs are handled. An item loaded without a group is
// compared with a null ID.
bool NVItem::isLoadedCategory(const platform::ObjectID &category) const
{
    if (m_hasLoadedCategoryRow) {
        return !category.isNull() && !category.isTemporary() && category.referenceObject() == m_loadedCategoryRow
            && category.storeIdentifier() == m_ties->recordStore
            && category.entity()->rootEntity()->name() == NVCategoryManagedObject::entityName();
    }
    return (m_extras ? m_extras->loadedCategoryID : platform::ObjectID()) == category;
}

// "/docs/a.txt" gives "a.txt". "a.txt" gives itself, since the missing slash is answered as -1 and
// the cut starts at 0. "/docs/" has an empty last part and gives the whole path, so a title is
// empty only for an empty path.
QString NVItem::displayName(const QString &path)
{
    // The last component, as QFileInfo names it (none for a path ending in a slash), without a QFileInfo: titles
    // are made from the origin each time they are asked for.
    const QString name = path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? path : name;
}

// Fills the members directly and sends no notices, as nobody can observe the item yet. It is fresh
// and has no record: setters change memory alone until setupAndSaveToParentContext has stored it.
// The quick-hide flag is not worked out here; updateQuickHide does that.
std::shared_ptr<NVItem> NVItem::itemWithOriginPath(const QString &originPath, quint64 size, bool isFolder,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    auto item = std::make_shared<NVItem>(Private());
    item->m_isFolder = isFolder;
    item->m_size = size;
    item->m_fresh = true;
    item->m_originPath = originPath;
    item->m_creationDate = platform::Clock::now();
    // The prefix is kept just for an origin below it. With the prefix "/Volumes/Disk" the origin
    // "/Volumes/Disk/a.txt" is later stored as "a.txt", while "/Users/me/a.txt" gets no prefix, is
    // stored whole and is measured against the larger quick-hide limit.
    const bool onVolume = !volumePrefix.isEmpty() && originPath.size() > volumePrefix.size()
        && NVString::isSubpathOf(originPath, volumePrefix);
    item->m_ties
        = sharedTies({ parentVault, valueCryptor, parentContext, onVolume ? volumePrefix : QString(), {}, {} });
    return item;
}

// Reads the item's record and its main file record through the parent context, so loading makes no
// context for the item here. A closed vault, an ID of another table or a failed read is logged and
// gives null.
std::shared_ptr<NVItem> NVItem::itemWithManagedObjectID(const platform::ObjectID &objectID,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    platform::Error error;
    std::optional<QVariantMap> values;
    if (!parentContext)
        error = platform::Error::make(256, QStringLiteral("The vault is not open"));
    else if (!objectID.entity() || objectID.entity()->name() != NVItemManagedObject::entityName())
        error = platform::Error::make(256, QStringLiteral("The record is not an item"));
    else
        values = parentContext->snapshotOfObjectWithID(objectID, &error);
    if (!values) {
        DDLogError("Item Error: fetching MO failed %@", error);
        return nullptr;
    }
    // Stays empty when the relation is empty or its record cannot be read. The item is then loaded
    // without a hidden subpath and without attributes.
    QVariantMap mainFileRecord;
    if (const auto mainID = values->value(QStringLiteral("representedFileRecord")).value<platform::ObjectID>();
        !mainID.isNull())
        mainFileRecord = parentContext->snapshotOfObjectWithID(mainID).value_or(QVariantMap());
    return itemWithStoredValues(
        objectID, *values, mainFileRecord, parentContext, parentVault, volumePrefix, valueCryptor);
}

// Sorts the snapshot into StoredValues without decrypting anything. An empty main file map is
// passed on as having no main file, so loadFromRecord leaves that part alone.
std::shared_ptr<NVItem> NVItem::itemWithStoredValues(const platform::ObjectID &objectID, const QVariantMap &values,
    const QVariantMap &mainFileRecord, const std::shared_ptr<platform::ObjectContext> &parentContext,
    const std::shared_ptr<NVVault> &parentVault, const QString &volumePrefix,
    const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    const auto bytes = [&values](const QString &key) { return values.value(key).toByteArray(); };
    StoredValues stored { bytes(kOriginPath), bytes(kHiddenState), bytes(kLastUsedDate), bytes(kCreationDate),
        bytes(kIsFolder), bytes(kSize), bytes(kBookmark),
        values.value(QStringLiteral("category")).value<platform::ObjectID>(), !mainFileRecord.isEmpty(),
        mainFileRecord.value(QStringLiteral("hiddenSubPath")).toString(),
        mainFileRecord.value(QStringLiteral("binaryAttributes")).toByteArray() };
    return itemWithStoredValues(objectID, stored, parentContext, parentVault, volumePrefix, valueCryptor);
}

// The order is a contract with takeStoredValues, which reads these columns by number from 0 to 9.
// A name that is added, removed or moved needs the same change there.
const QStringList &NVItem::storedValueNames()
{
    // The picture is not among them: it is read when a list shows the item (storedIconData()).
    static const QStringList names { kOriginPath, kHiddenState, kLastUsedDate, kCreationDate, kIsFolder, kSize,
        kBookmark, QStringLiteral("category"), QStringLiteral("representedFileRecord.hiddenSubPath"),
        QStringLiteral("representedFileRecord.binaryAttributes") };
    return names;
}

void NVItem::takeStoredValues(platform::ObjectRows &rows, qsizetype row, StoredValues &values)
{
    // Moves the value out and leaves an empty cell behind, so a column can be taken once and the
    // row is used up afterwards.
    const auto take = [&](qsizetype column) { return std::exchange(rows.value(row, column), QVariant()); };
    values.originPath = take(0).toByteArray();
    values.hiddenState = take(1).toByteArray();
    values.lastUsedDate = take(2).toByteArray();
    values.creationDate = take(3).toByteArray();
    values.isFolder = take(4).toByteArray();
    values.size = take(5).toByteArray();
    values.bookmark = take(6).toByteArray();
    // Moved out of its cell: IDs share one count, which every copy and release touches from every thread.
    if (QVariant category = take(7); category.metaType() == QMetaType::fromType<platform::ObjectID>())
        values.category = std::move(*static_cast<platform::ObjectID *>(category.data()));
    else
        values.category = platform::ObjectID();
    const QVariant subpath = take(8);
    const QVariant attributes = take(9);
    // An item without a main file record has neither column, and one valid column is enough to
    // count as having one. Each field is assigned in this method, so a StoredValues reused for the
    // next row carries nothing over.
    values.hasMainFileValues = subpath.isValid() || attributes.isValid();
    // Read with a buffer, text comes as its stored bytes, decoded here on the thread that makes the item.
    values.hiddenSubPath = subpath.metaType() == QMetaType::fromType<QByteArray>()
        ? platform::sqlite::textFromBytes(*static_cast<const QByteArray *>(subpath.constData()))
        : subpath.toString();
    values.binaryAttributes = attributes.toByteArray();
}

std::shared_ptr<NVItem> NVItem::itemWithStoredValues(const platform::ObjectID &objectID, const StoredValues &values,
    const std::shared_ptr<platform::ObjectContext> &parentContext, const std::shared_ptr<NVVault> &parentVault,
    const QString &volumePrefix, const std::shared_ptr<NVValueCryptor> &valueCryptor)
{
    auto item = std::make_shared<NVItem>(Private());
    const bool storedID = !objectID.isNull() && !objectID.isTemporary();
    // The ties must hold the record's table and store before setLoadedIDs runs, because it reads
    // them to decide on the short form. A temporary or null ID leaves both empty.
    item->m_ties = sharedTies({ parentVault, valueCryptor, parentContext, volumePrefix,
        storedID ? objectID.sharedEntity() : nullptr, storedID ? objectID.storeIdentifier() : QString() });
    item->setLoadedIDs(objectID, values.category);
    if (!item->loadFromRecord(values, volumePrefix))
        return nullptr;
    return item;
}

// Decrypts each value on its own, so an unreadable one marks the item damaged but does not stop
// the load; false comes back just when the cryptor is gone. Fields are written without m_mutex
// because no other thread has the item yet. The lock must not be taken around this method either,
// as context(), managedObject() and description() take it themselves.
bool NVItem::loadFromRecord(const StoredValues &record, const QString &volumePrefix)
{
    const auto cryptor = m_ties->valueCryptor.lock();
    if (!cryptor)
        return false;
    std::optional<QByteArray> rewrittenOrigin;
    bool damagedOrigin = false;
    QString damagedSubpath;
    const std::optional<QString> stored = cryptor->decryptStringFromData(record.originPath);
    // An origin that cannot be decrypted, or a relative one that would leave the volume, is no origin at all
    // (never the volume's root): the item then has no place to go back to until it is given one.
    if (!volumePrefix.isEmpty()) {
        // With the prefix "/Volumes/Disk", a stored "docs/a.txt" becomes
        // "/Volumes/Disk/docs/a.txt" and "/Users/me/a.txt" is taken as it is. A stored
        // "/Volumes/Disk/docs/a.txt" gives the same path in memory and is scheduled to be stored
        // again as "docs/a.txt".
        if (!stored) {
            damagedOrigin = true;
        } else if (*stored == volumePrefix || !NVString::isSubpathOf(*stored, volumePrefix)) {
            // A relative origin is joined onto the volume and must stay on it; a whole path elsewhere (an item
            // that was not on the volume when it was registered) is taken as it is.
            if (stored->startsWith(QLatin1Char('/')))
                m_originPath = *stored;
            else if (const auto joined = platform::containedPath(volumePrefix, *stored))
                m_originPath = *joined;
            else
                damagedOrigin = true;
        } else if (const auto joined = platform::containedPath(volumePrefix, storedOriginPath(*stored))) {
            // A record written with the whole path is rewritten to the relative form.
            m_originPath = *joined;
            // If this encryption fails there is no rewrite: the record keeps its whole path, which
            // loads the same way next time.
            rewrittenOrigin = cryptor->encryptObject(storedOriginPath(*stored));
        } else {
            damagedOrigin = true;
        }
    } else {
        m_originPath = stored.value_or(QString());
    }
    // A value that is stored but cannot be read marks the item damaged; an absent one is a default.
    const auto unreadable = [](const QByteArray &stored, bool read) { return !read && !stored.isEmpty(); };
    // An empty column gives the default and no damage. A column with bytes that do not decrypt
    // gives the same default and marks the item damaged.
    bool damagedValue = unreadable(record.originPath, stored.has_value());
    const std::optional<QVariant> hiddenState = cryptor->decryptNumberFromData(record.hiddenState);
    damagedValue = damagedValue || unreadable(record.hiddenState, hiddenState.has_value());
    m_isHidden = boolFromNumber(hiddenState);
    m_movedBack = hiddenState && hiddenState->toLongLong() == kMovedBackState;
    // Dates, like the bookmark further down, are not part of the damage check: one that cannot be
    // read is left unset.
    if (const auto date = cryptor->decryptDateFromData(record.lastUsedDate))
        m_lastUsedDate = *date;
    if (const auto date = cryptor->decryptDateFromData(record.creationDate))
        m_creationDate = *date;
    QVariantMap tagSource;
    if (record.hasMainFileValues) {
        const QString &subpath = record.hiddenSubPath;
        // An empty subpath is accepted as no file. One that fails the check is logged at the end
        // and never reaches m_vaultResourceKey, so nothing that goes by the key follows it.
        if (subpath.isEmpty() || isUsableHiddenSubpath(subpath))
            m_vaultResourceKey = subpath;
        else
            damagedSubpath = subpath;
        // Kept as its archive, packed, and decoded when asked for, so that a loaded vault holds no dictionary per
        // item; of it only the extended attributes are read now, for the tags.
        const QByteArray &storedAttributes = record.binaryAttributes;
        const std::optional<QByteArray> decryptedAttributes = cryptor->decryptData(storedAttributes);
        damagedValue = damagedValue || (!decryptedAttributes && !storedAttributes.isEmpty());
        QByteArray archive = decryptedAttributes.value_or(QByteArray());
        const QString extendedKey = QString::fromLatin1(FileAttributes::NSFileExtendedAttributes);
        // An archive without extended attributes answers an invalid value: it is still kept, and
        // the item has no tags. No answer at all keeps nothing, and attributes() is then empty.
        if (const auto extended = ValueArchive::dictionaryEntry(archive, extendedKey)) {
            if (extended->isValid())
                tagSource.insert(extendedKey, *extended);
            m_attributesArchive = PackedArchive::pack(archive);
        }
    }
    const auto isFolder = cryptor->decryptNumberFromData(record.isFolder);
    damagedValue = damagedValue || unreadable(record.isFolder, isFolder.has_value());
    m_isFolder = boolFromNumber(isFolder);
    const auto size = cryptor->decryptNumberFromData(record.size);
    damagedValue = damagedValue || unreadable(record.size, size.has_value());
    if (size)
        m_size = size->toULongLong();
    m_bookmark
        = record.bookmark.isEmpty() ? QByteArray() : cryptor->decryptData(record.bookmark).value_or(QByteArray());
    // The one case in which loading makes the item's own context and record object. The lambda can
    // capture local variables by reference because the call waits for it.
    if (rewrittenOrigin) {
        const auto ctx = context();
        const auto storedRecord = managedObject();
        ctx->performBlockAndWait([&] {
            platform::Error error;
            if (storedRecord)
                storedRecord->setBytes(kOriginPath, *rewrittenOrigin);
            if (!ctx->save(&error))
                DDLogError("Error saving origin path of %@ inside local context %@", m_originPath, error);
        });
    }
    const QStringList tags = NVFileMetaData::tagNamesFromAttributes(tagSource).value_or(QStringList());
    // One index for each tag in the same order, so the two lists can be read side by side. A
    // negative colour becomes 0, since -1 in an unsigned list would turn into a huge number.
    QList<quint64> indexes;
    for (const QString &tag : tags)
        indexes << static_cast<quint64>(qMax<qint64>(0, NVTag::colorIndexFromTagString(tag)));
    setExtra(&Extras::tagNames, tags);
    setExtra(&Extras::tagColorIndexes, indexes);
    m_quickHide = m_size < (volumePrefix.isEmpty() ? kQuickHideLimit : kQuickHideLimitOtherVolume);
    // The record exists already, so a later setupAndSaveToParentContext has nothing to do.
    m_setted = true;
    // Damaged records are the vault doctor's business; here they are only never followed.
    m_damaged = damagedValue || damagedOrigin || !damagedSubpath.isNull();
    if (m_damaged)
        DDLogError("Item Error: a stored value of %@ cannot be read, the item is marked damaged", description());
    if (damagedOrigin)
        DDLogError("Item Error: damaged origin path of %@", description());
    if (!damagedSubpath.isNull())
        DDLogError("Item Error: damaged hidden subpath %@ of %@", damagedSubpath, description());
    return true;
}

// With the prefix "/Volumes/Disk", "/Volumes/Disk//docs/a.txt" becomes "docs/a.txt". The leading
// slashes have to go because loadFromRecord tells a whole path by its first slash. The prefix
// itself and paths outside it come back unchanged. This reads volumePrefix(), so m_mutex must be
// free.
QString NVItem::storedOriginPath(const QString &originPath) const
{
    const QString prefix = volumePrefix();
    if (prefix.isEmpty() || originPath.size() <= prefix.size() || !NVString::isSubpathOf(originPath, prefix))
        return originPath;
    QString relative = originPath.mid(prefix.size());
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    return relative;
}

// ---- write-through ----

platform::Error NVItem::closedVaultError() const
{
    // A null error means open. The item's context is asked for last, because context() makes one
    // when there is none, and a closed vault should not cause that.
    const auto vault = parentVault();
    if (!vault || !vault->context() || !valueCryptor() || !context())
        return platform::Error::make(512, QStringLiteral("The vault of the item is not open."));
    return platform::Error();
}

// The callback puts the encrypted value into the record on the context's queue, and its answer
// decides the rest. Changed saves locally and queues the parent's save, LocalOnly saves locally,
// and Unsealed saves nothing. True covers the local save alone, as a failure in the parent comes
// later and is just logged. Call with m_mutex free, since managedObject() and description() take
// it.
bool NVItem::writeThrough(const char *localText, const char *mainText,
    const std::function<RecordChange(NVItemManagedObject &record, const NVValueCryptor &cryptor)> &change)
{
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError(localText, description(), closed);
        return false;
    }
    const auto ctx = context();
    const auto cryptor = valueCryptor();
    RecordChange changed = RecordChange::Changed;
    bool saved = false;
    ctx->performBlockAndWait([&] {
        // A fresh item that is not set up has no record. The callback is then skipped and the
        // value stays in memory, where setupAndSaveToParentContext finds it.
        if (const auto record = managedObject())
            changed = change(*record, *cryptor);
        if (changed == RecordChange::Unsealed) {
            DDLogError(localText, description(), unsealedError());
            return;
        }
        platform::Error error;
        saved = ctx->save(&error);
        if (!saved)
            DDLogError(localText, description(), error);
    });
    if (saved && changed == RecordChange::Changed)
        saveParentContextAsync(mainText);
    return saved;
}

NVItem::RecordChange NVItem::setSealed(
    NVItemManagedObject &record, const QString &key, const std::optional<QByteArray> &value)
{
    // The record is left untouched, so the old value remains and a later save of the context
    // cannot store half a change.
    if (!value)
        return RecordChange::Unsealed;
    record.setBytes(key, *value);
    return RecordChange::Changed;
}

void NVItem::saveParentContextAsync(const char *mainText)
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        parent = m_ties->parentContext;
    }
    // When the push is put off, nothing is queued here.
    if (!parent || NVSharedSaves::putOff(parent))
        return;
    // The name is made now because the block does not hold the item, which may be gone when it
    // runs. mainText is captured as a bare pointer, so callers must pass a string literal.
    const QString name = description();
    // A save that began after this push (another item's, a commit waited for) has written it already: items
    // changing together share the index's write instead of queueing one each.
    const quint64 pushed = parent->changeCount();
    parent->performBlock([parent, mainText, name, pushed] {
        platform::Error error;
        if (!parent->saveChangesThrough(pushed, &error))
            DDLogError(mainText, name, error);
    });
}

// ---- set-up and removal ----

bool NVItem::setupAndSaveToParentContext(bool saveParent)
{
    // Loaded items and items already set up have nothing to store. After a failed set-up m_setted
    // is still false, so the call can be made again.
    if (!isFresh() || isSetted())
        return true;
    // Stays set while the picture is drawn and the record saved. Each way out below has to clear
    // it again.
    setLocked(true);
    bool drawnFromFile = true;
    const QImage picture = NVItemIconProvider::current()->thumbnailWithPath(originPath(), &drawnFromFile, isFolder());
    setIcon(picture);

    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error saving of %@ setup into local context %@", description(), closed);
        setLocked(false);
        return false;
    }
    const auto ctx = context();
    const auto cryptor = valueCryptor();
    // A picture that was not drawn from the file is just its type's icon. It is not stored,
    // because icon() can make it again from the path's extension.
    const QByteArray iconData = drawnFromFile ? tiffData(picture) : QByteArray();
    // Every value is encrypted before the record is made: a value that cannot be leaves no record behind.
    const auto origin = cryptor->encryptObject(storedOriginPath(originPath()));
    const auto hidden = cryptor->encryptObject(isHidden());
    const auto created = cryptor->encryptObject(creationDate());
    const auto folder = cryptor->encryptObject(isFolder());
    // Empty bytes stand for having no picture, and a missing optional stands for a failed
    // encryption. The difference matters below, where a missing value prevents the record.
    const auto sealedIcon
        = iconData.isEmpty() ? std::optional<QByteArray>(QByteArray()) : cryptor->encryptObject(iconData);
    bool saved = false;
    ctx->performBlockAndWait([&] {
        platform::Error error;
        auto record = origin && hidden && created && folder && sealedIcon
            ? ctx->insertNewObject<NVItemManagedObject>(NVItemManagedObject::entityName(), &error)
            : nullptr;
        if (!record && error.isNull())
            error = unsealedError();
        if (record) {
            {
                // The lock covers just the assignment, because category() and description()
                // further down take it again.
                std::lock_guard lock(m_mutex);
                m_managedObject = record;
            }
            record->setBytes(kOriginPath, *origin);
            record->setBytes(kHiddenState, *hidden);
            record->setBytes(kCreationDate, *created);
            record->setBytes(kIsFolder, *folder);
            if (!sealedIcon->isEmpty())
                record->setBytes(kIcon, *sealedIcon);
            // A group chosen before set-up had no record to be written to, and setCategory left it
            // in memory. The relation is written here with the first save.
            if (const auto group = category())
                writeCategoryRelation(*record, group);
            saved = ctx->save(&error);
        }
        if (saved) {
            // The picture is in the record now (or is its type's icon, made again when asked for): a drop of
            // thousands of items would otherwise keep a full-size picture for each.
            std::lock_guard lock(m_mutex);
            m_setted = true;
            if (m_extras)
                m_extras->icon = QImage();
        } else {
            DDLogError("Error saving of %@ setup into local context %@", description(), error);
        }
    });
    setLocked(false);
    if (saved && saveParent)
        saveParentContextAsync("Error saving of %@ setup into main context %@");
    return saved;
}

// The file records are cleared and committed before the item's own record is deleted. The item
// counts as removed at the end even when the vault was closed or the save failed, and
// setLastUsedDate then changes memory alone.
void NVItem::removeFromContext()
{
    clearFilesRecords();
    commitFilesRecordsToLocalContext();
    const platform::Error closed = closedVaultError();
    if (!closed.isNull()) {
        DDLogError("Error removing %@ from local context %@", description(), closed);
    } else {
        const auto ctx = context();
        ctx->performBlockAndWait([&] {
            if (const auto record = managedObject())
                ctx->deleteObject(record);
            platform::Error error;
            if (!ctx->save(&error))
                DDLogError("Error removing %@ from local context %@", description(), error);
        });
    }
    std::lock_guard lock(m_mutex);
    m_removed = true;
}

// setSize does not touch this flag, so call this after a new size for the flag to follow it.
// Observers are told even if the flag comes out the same.
void NVItem::updateQuickHide()
{
    willChangeValueForKey(SELECTOR_KEY(NVItem, quickHide));
    {
        std::lock_guard lock(m_mutex);
        m_quickHide = m_size < (m_ties->volumePrefix.isEmpty() ? kQuickHideLimit : kQuickHideLimitOtherVolume);
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, quickHide));
}

QString NVItem::description() const
{
    // category() and title() lock m_mutex, so no log line that uses this text may be written with
    // the lock held.
    const auto group = category();
    return platform::format("<Class %@ : %p %@ of %@>", QStringLiteral("NVItem"), static_cast<const void *>(this),
        title(), group ? group->title() : QString());
}

// ---- write-through setters ----

bool NVItem::setOriginPath(const QString &originPath)
{
    // The preview's location is made from the origin path.
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, originPath));
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, previewLocation));
    // The title is normally made from the origin, so it changes with it. Its notices go out on the
    // calling thread, while those of the two paths are posted to the main thread.
    willChangeValueForKey(SELECTOR_KEY(NVItem, title));
    {
        std::lock_guard lock(m_mutex);
        m_originPath = originPath;
        // A title given with setTitle ends here, and the name follows the path again.
        m_ownTitle = false;
        if (m_extras)
            m_extras->title.clear();
    }
    // The vault's path tests look items up by origin.
    if (const auto vault = parentVault())
        vault->itemOriginDidChange(*this);
    didChangeValueForKey(SELECTOR_KEY(NVItem, title));
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, previewLocation));
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, originPath));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, title));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, originPath));
    const QString stored = storedOriginPath(originPath);
    // Memory keeps the whole path while the record gets the relative form. A failed write gives
    // false but does not take the new path in memory back.
    return writeThrough("Error saving origin path of %@ to local context %@",
        "Error saving origin path of %@ to main context %@",
        [&stored](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            return setSealed(record, kOriginPath, cryptor.encryptObject(stored));
        });
}

// Runs on the queue of the item's context. The group's record is looked up there by ID because the
// group's own record object belongs to another context. If it is not found, the answer is false
// and the old relation stays.
bool NVItem::writeCategoryRelation(NVItemManagedObject &record, const std::shared_ptr<NVCategory> &category)
{
    if (!category) {
        record.setRelatedObject(QStringLiteral("category"), nullptr);
        return true;
    }
    const auto ctx = context();
    const auto stored = ctx->existingObjectWithID(category->managedObjectID());
    if (!stored)
        return false;
    record.setRelatedObject(QStringLiteral("category"), stored);
    return true;
}

// Changes memory first and then writes just when the stored relation names another group. Two
// checks avoid the write: one against the loaded IDs, for an item that has no context yet, and one
// against the record itself.
bool NVItem::setCategory(const std::shared_ptr<NVCategory> &category)
{
    willChangeValueForKey(SELECTOR_KEY(NVItem, category));
    {
        std::lock_guard lock(m_mutex);
        m_category = category;
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, category));
    // Nothing to write when the stored relation already names this group (a group loading its own items); a
    // loaded item that has not written yet knows its stored group without making its context.
    const platform::ObjectID wanted = category ? category->managedObjectID() : platform::ObjectID();
    {
        std::lock_guard lock(m_mutex);
        // When a group with 500 loaded items takes them in, each returns here, and no contexts are
        // made and nothing is saved.
        if (!m_context && hasRecordID() && isLoadedCategory(wanted))
            return true;
    }
    const auto record = managedObject();
    const auto ctx = context();
    // Without a record the relation waits for setupAndSaveToParentContext, so this counts as
    // success.
    if (!record || !ctx)
        return true;
    bool stored = false;
    // The record belongs to the context's queue and is read there. A deleted record does not count
    // as holding the relation.
    ctx->performBlockAndWait([&] { stored = !record->isDeleted() && record->categoryID() == wanted; });
    if (stored)
        return true;
    bool related = true;
    const bool saved = writeThrough("Error saving category of %@ to local context %@",
        "Error saving category of %@ to main context %@",
        [this, &category, &related](NVItemManagedObject &record, const NVValueCryptor &) {
            related = writeCategoryRelation(record, category);
            // When the group has no record in this context there is no change to push, so the
            // parent is not saved. The related flag then turns the result into false although the
            // local save may have worked.
            return related ? RecordChange::Changed : RecordChange::LocalOnly;
        });
    return saved && related;
}

bool NVItem::setLastUsedDate(const QDateTime &date)
{
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, lastUsedDate));
    {
        std::lock_guard lock(m_mutex);
        m_lastUsedDate = date;
    }
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, lastUsedDate));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, lastUsedDate));
    // The record is gone after removeFromContext, so the date lives in memory alone and no error
    // is reported.
    if (removed())
        return true;
    return writeThrough("Error saving last used date of %@ to local context %@",
        "Error saving last used date of %@ to main context %@",
        [&date](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            // An invalid date is stored as empty bytes, which clears the value. A valid date that
            // does not encrypt gives no bytes at all, and the stored date remains.
            return setSealed(
                record, kLastUsedDate, date.isValid() ? cryptor.encryptObject(date) : std::optional(QByteArray()));
        });
}

// ---- equality, previews, icon ----

bool NVItem::isEqual(const NVItem &other) const
{
    if (this == &other)
        return true;
    // Two objects for the same record are equal, while two items without a record are not, unless
    // they are one object. Each ID is fetched under its own item's lock, one after the other, so
    // two threads comparing the same pair in opposite order cannot block each other.
    const platform::ObjectID mine = managedObjectID();
    const platform::ObjectID theirs = other.managedObjectID();
    return !mine.isNull() && !theirs.isNull() && mine == theirs;
}

QString NVItem::previewDescription() const
{
    // The translated text is itself the format string, so each translation needs its one %@.
    const QByteArray text = platform::localizedString(QStringLiteral("Size: %@")).toUtf8();
    return platform::format(text.constData(), RWFileSizer::displayItemSizeFromSize(size()));
}

QString NVItem::previewLocation() const
{
    if (!isHidden())
        return originPath();
    const QByteArray text = platform::localizedString(QStringLiteral("Was in %@")).toUtf8();
    return platform::format(text.constData(), originPath());
}

// Answers the picture already held, then the stored one, then the icon of the file type. Whatever
// is found is kept in the extras, so later calls are cheap but the item holds a picture from then
// on. storedIconData() and madeIcon() give the picture without that effect.
QImage NVItem::icon()
{
    bool folder = false;
    QString path;
    {
        std::lock_guard lock(m_mutex);
        if (m_extras && !m_extras->icon.isNull())
            return m_extras->icon;
        folder = m_isFolder;
        path = m_originPath;
    }
    // Reading, decrypting and decoding run without the lock, so two threads may both make a
    // picture. The first one stored is kept, and both callers get it.
    const QByteArray stored = storedIconData();
    QImage made;
    if (!stored.isEmpty())
        made = QImage::fromData(stored);
    // Reached both when nothing is stored and when the stored bytes do not decode.
    if (made.isNull())
        made = NVItemIconProvider::current()->iconForFileType(
            folder ? QString() : ImageThumbs::pathExtension(path), folder);
    std::lock_guard lock(m_mutex);
    Extras &held = extras();
    if (held.icon.isNull())
        held.icon = made;
    return held.icon;
}

QImage NVItem::madeIcon() const
{
    // Answers what is held and makes nothing, so a null image here does not mean that none is
    // stored.
    std::lock_guard lock(m_mutex);
    return m_extras ? m_extras->icon : QImage();
}

QByteArray NVItem::storedIconData() const
{
    // Read from the index each time it is asked for: kept by every item, the pictures would be most of what a
    // loaded vault holds, and a list keeps its own small copies of the few it shows.
    platform::ObjectID id;
    std::shared_ptr<platform::ObjectContext> ctx;
    {
        std::lock_guard lock(m_mutex);
        id = m_managedObject ? m_managedObject->objectID() : recordID();
        // An item without its own context reads through the parent, so showing a list of loaded
        // items does not make a context for each.
        ctx = m_context ? m_context : m_ties->parentContext;
    }
    const auto vault = parentVault();
    const auto cryptor = valueCryptor();
    if (id.isNull() || !ctx || !cryptor || !vault || !vault->context())
        return QByteArray();
    const std::optional<QVariantMap> values = ctx->snapshotOfObjectWithID(id);
    const QByteArray sealed = values ? values->value(kIcon).toByteArray() : QByteArray();
    if (sealed.isEmpty())
        return QByteArray();
    return cryptor->decryptData(sealed).value_or(QByteArray());
}

void NVItem::setIcon(const QImage &icon)
{
    willChangeValueForKey(SELECTOR_KEY(NVItem, icon));
    {
        std::lock_guard lock(m_mutex);
        // Clearing the picture of an item that has no extras does not create them.
        if (m_extras || !icon.isNull())
            extras().icon = icon;
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, icon));
}

// ---- attributes and tags ----

bool NVItem::updateAttributes(const QVariantMap &attributes)
{
    // Attributes are stored on the main file record and not on the item's. They are encrypted
    // before that record is looked up, so a failure changes nothing stored.
    const bool saved = writeThrough("Error saving attributes of %@ to local context %@",
        "Error saving attributes of %@ to main context %@",
        [&attributes](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            const auto sealed = cryptor.encryptObject(attributes);
            if (!sealed)
                return RecordChange::Unsealed;
            if (const auto main = record.representedFileRecord())
                main->setBinaryAttributes(*sealed);
            return RecordChange::Changed;
        });
    // The order counts: setAttributes drops the loaded archive, and updateTagNames then reads the
    // new dictionary. Memory and tags take the new values even when the save failed.
    setAttributes(attributes);
    updateTagNames();
    notifyAttributesUpdated();
    return saved;
}

void NVItem::updateTagNames()
{
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, tagNames));
    // A loaded item's archive gives only its extended attributes, all the tags need, without decoding the rest
    // (as at loading): re-collecting the tags of a whole vault stays cheap.
    QByteArray archive;
    QVariantMap tagSource;
    {
        // The archive or the dictionary is copied under the lock, and the decoding runs after it
        // is released. A non-empty archive is the current source; setAttributes clears it when a
        // dictionary takes its place.
        std::lock_guard lock(m_mutex);
        archive = m_attributesArchive;
        if (archive.isEmpty())
            tagSource = m_attributes;
    }
    if (!archive.isEmpty()) {
        const QString extendedKey = QString::fromLatin1(FileAttributes::NSFileExtendedAttributes);
        if (const auto extended = ValueArchive::dictionaryEntry(PackedArchive::unpack(archive), extendedKey);
            extended && extended->isValid())
            tagSource.insert(extendedKey, *extended);
    }
    const QStringList tags = NVFileMetaData::tagNamesFromAttributes(tagSource).value_or(QStringList());
    {
        std::lock_guard lock(m_mutex);
        setExtra(&Extras::tagNames, tags);
    }
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, tagNames));
    // Has to come after the names are stored, since the colours are worked out from tagNames().
    resetTagColorIndexes();
}

void NVItem::resetTagColorIndexes()
{
    // A tag without a colour gives 0 and keeps its place, so the list stays as long as tagNames().
    QList<quint64> indexes;
    for (const QString &tag : tagNames())
        indexes << static_cast<quint64>(qMax<qint64>(0, NVTag::colorIndexFromTagString(tag)));
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, tagColorIndexes));
    {
        std::lock_guard lock(m_mutex);
        setExtra(&Extras::tagColorIndexes, indexes);
    }
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, tagColorIndexes));
}

// ---- origin access ----

QByteArray NVItem::bookmark()
{
    // Made at the first call for an item that is not hidden, then kept and stored. A hidden item
    // answers what it holds, even if that is empty, and makes no new bookmark.
    QString path;
    {
        std::lock_guard lock(m_mutex);
        if (!m_bookmark.isEmpty() || m_isHidden)
            return m_bookmark;
        path = m_originPath;
    }
    platform::Error error;
    const QByteArray made = platform::Bookmark::create(path, &error);
    if (made.isEmpty()) {
        DDLogError("Error calculating bookmark for path = %@ error = %@", path, error);
        return QByteArray();
    }
    // The bookmark is used from memory even if storing it fails. The write is logged by
    // writeThrough, and its result does not change the answer.
    setBookmark(made);
    (void)writeThrough("Error saving bookmark of %@ to local context %@",
        "Error saving bookmark of %@ to main context %@",
        [&made](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            return setSealed(record, kBookmark, cryptor.encryptObject(made));
        });
    return made;
}

void NVItem::removeBookmark()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_bookmark.isEmpty())
            return;
    }
    // Empty bytes are stored, which loadFromRecord reads as no bookmark. The next bookmark() call
    // on an item that is not hidden makes a new one from the origin path.
    setBookmark(QByteArray());
    (void)writeThrough("Error removing bookmark of %@ from local context %@",
        "Error removing bookmark of %@ from main context %@", [](NVItemManagedObject &record, const NVValueCryptor &) {
            record.setBytes(kBookmark, QByteArray());
            return RecordChange::Changed;
        });
}

// Follows a file that was moved: the bookmark is resolved to where the file is now, and the origin
// path is set to that place. A hidden item is left alone and gives true. False means that the
// bookmark gave no path or that the file now lies below folderPath.
bool NVItem::synchronizeOriginLocationAvoidFolderPath(const QString &folderPath)
{
    if (isHidden())
        return true;
    const QByteArray data = bookmark();
    platform::Error error;
    const QString resolved = data.isEmpty() ? QString() : platform::Bookmark::resolve(data, &error);
    if (resolved.isEmpty()) {
        DDLogError("Error Syncrhonizing origing location %@", error);
        return false;
    }
    // With folderPath "/a/b", a file found at "/a/b/c.txt" gives false and keeps its old origin.
    // The test comes before any access is started or stopped.
    if (!folderPath.isEmpty() && NVString::isSubpathOf(resolved, folderPath))
        return false;
    QString held = accessOriginURL();
    // Access to the former place is ended before the new one begins, because just one path is
    // remembered and the destructor stops just that one.
    if (!held.isEmpty() && held != resolved) {
        platform::Bookmark::stopAccessingSecurityScopedResource(held);
        held.clear();
        std::lock_guard lock(m_mutex);
        if (m_extras)
            m_extras->accessOriginURL.clear();
    }
    // Skipped when access to this very path is held already, so access is not started twice
    // against a single stop.
    if (held.isEmpty()) {
        {
            std::lock_guard lock(m_mutex);
            extras().accessOriginURL = resolved;
        }
        platform::Bookmark::startAccessingSecurityScopedResource(resolved);
        setOriginPath(resolved);
    }
    return true;
}

void NVItem::calculateSize()
{
    // A hidden item keeps the size it has; the origin path is not measured for it.
    if (isHidden())
        return;
    const quint64 measured = RWFileSizer::itemSizeAtPath(originPath());
    setSize(measured);
    // Strictly above the limit: 5000000000 itself does not set the flag. It is a user default and
    // so applies to the whole application, and nothing here clears it.
    if (measured > kHugeItemSize)
        platform::UserDefaults::standardUserDefaults().setBool(true, QStringLiteral("DontPromptBecauseHugeItems"));
}

// ---- plain accessors ----

#define NV_GET(type, name, member)                                                                                     \
    type NVItem::name() const                                                                                          \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        return member;                                                                                                 \
    }
// These setters change memory and tell observers, but write no record; a caller that needs the
// value stored uses writeThrough as well, as bookmark() does. The lock ends before the did-change
// notice, so an observer can call the getter from it.
#define NV_SET(type, name, member, key)                                                                                \
    void NVItem::name(type value)                                                                                      \
    {                                                                                                                  \
        willChangeValueForKey(SELECTOR_KEY(NVItem, key));                                                              \
        {                                                                                                              \
            std::lock_guard lock(m_mutex);                                                                             \
            member = value;                                                                                            \
        }                                                                                                              \
        didChangeValueForKey(SELECTOR_KEY(NVItem, key));                                                               \
        NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, key));                                               \
    }

NV_GET(QString, originPath, m_originPath)

void NVItem::prefetchOriginPath() const
{
    // Brings the path's text into the processor's cache ahead of a later read and has no other
    // effect. The address is used after the lock is released, which a prefetch allows because it
    // does not fault on an address that is no longer valid.
    const char *characters;
    qsizetype bytes;
    {
        std::lock_guard lock(m_mutex);
        characters = reinterpret_cast<const char *>(m_originPath.constData());
        bytes = m_originPath.size() * qsizetype(sizeof(QChar));
    }
    // The text's header (its reference count, which a copy changes) lies right before it.
    constexpr qsizetype kHeader = 32;
    constexpr qsizetype kMostBytes = 512;
    // Steps by 64 bytes, beginning at the header. A path of 20 characters has 40 bytes and takes
    // two steps, at -32 and 32. The cap of 512 bytes limits a long path to nine.
    for (qsizetype offset = -kHeader; offset < std::min(bytes, kMostBytes); offset += 64)
        __builtin_prefetch(characters + offset);
}
// The group, the vault and the cryptor below are held weakly. Their getters answer null once the
// object is gone, so callers have to test the result.
NV_GET(bool, isHidden, m_isHidden)
NV_GET(std::shared_ptr<NVCategory>, category, m_category.lock())
NV_GET(QDateTime, lastUsedDate, m_lastUsedDate)
NV_GET(QDateTime, creationDate, m_creationDate)
NV_GET(bool, quickHide, m_quickHide)
NV_SET(bool, setQuickHide, m_quickHide, quickHide)
NV_GET(quint64, size, m_size)
NV_GET(bool, isFresh, m_fresh)
NV_GET(bool, isSetted, m_setted)
NV_GET(std::shared_ptr<NVVault>, parentVault, m_ties->vault.lock())
#define NV_GET_EXTRA(type, name)                                                                                       \
    type NVItem::name() const                                                                                          \
    {                                                                                                                  \
        std::lock_guard lock(m_mutex);                                                                                 \
        return m_extras ? m_extras->name : type();                                                                     \
    }
#define NV_SET_EXTRA(type, name, member)                                                                               \
    void NVItem::name(const type &value)                                                                               \
    {                                                                                                                  \
        willChangeValueForKey(SELECTOR_KEY(NVItem, member));                                                           \
        {                                                                                                              \
            std::lock_guard lock(m_mutex);                                                                             \
            setExtra(&Extras::member, value);                                                                          \
        }                                                                                                              \
        didChangeValueForKey(SELECTOR_KEY(NVItem, member));                                                            \
        NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, member));                                            \
    }
NV_GET_EXTRA(QStringList, tagNames)
NV_SET_EXTRA(QStringList, setTagNames, tagNames)
NV_GET_EXTRA(QList<quint64>, tagColorIndexes)
NV_SET_EXTRA(QList<quint64>, setTagColorIndexes, tagColorIndexes)
NV_GET_EXTRA(QString, externalTagBuffer)
NV_SET_EXTRA(QString, setExternalTagBuffer, externalTagBuffer)
NV_GET(QString, vaultResourceKey, m_vaultResourceKey)
NV_SET(const QString &, setVaultResourceKey, m_vaultResourceKey, vaultResourceKey)
NV_SET(const QByteArray &, setBookmark, m_bookmark, bookmark)
NV_GET(bool, locked, m_locked)
NV_SET(bool, setLocked, m_locked, locked)
NV_GET(std::shared_ptr<NVValueCryptor>, valueCryptor, m_ties->valueCryptor.lock())
NV_GET(bool, isFolder, m_isFolder)
NV_SET(bool, setIsFolder, m_isFolder, isFolder)
NV_GET(bool, removed, m_removed)
NV_GET(QString, volumePrefix, m_ties->volumePrefix)
NV_GET_EXTRA(QString, accessOriginURL)

#undef NV_GET
#undef NV_SET
#undef NV_GET_EXTRA
#undef NV_SET_EXTRA

void NVItem::setSize(quint64 size)
{
    willChangeValueForKey(SELECTOR_KEY(NVItem, size));
    // The preview text is made from the size, so its notices are nested inside those of the size.
    willChangeValueForKey(SELECTOR_KEY(NVItem, previewDescription));
    {
        std::lock_guard lock(m_mutex);
        m_size = size;
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, previewDescription));
    didChangeValueForKey(SELECTOR_KEY(NVItem, size));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, size));
}

QString NVItem::title() const
{
    std::lock_guard lock(m_mutex);
    // m_ownTitle is set just after setTitle has made the extras, so they exist whenever the flag
    // is true. Without it the name is worked out from the path at each call.
    return m_ownTitle ? m_extras->title : displayName(m_originPath);
}

void NVItem::setTitle(const QString &title)
{
    willChangeValueForKey(SELECTOR_KEY(NVItem, title));
    {
        std::lock_guard lock(m_mutex);
        extras().title = title;
        m_ownTitle = true;
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, title));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, title));
}

std::shared_ptr<NVHideOperationState> NVItem::hideOperation() const
{
    std::lock_guard lock(m_mutex);
    // A real operation comes first, then the idle placeholder if the flag is set. Null is the
    // answer after setHideOperation was given null.
    if (m_extras && m_extras->hideOperation)
        return m_extras->hideOperation;
    return m_idleOperation ? NVHideOperationState::dummyOperation() : nullptr;
}

void NVItem::setHideOperation(const std::shared_ptr<NVHideOperationState> &operation)
{
    // Most items have only ever the idle placeholder: it is a flag, and only an operation takes the extras.
    static const NVHideOperationState *const placeholder = NVHideOperationState::dummyOperation().get();
    const bool idle = operation && operation.get() == placeholder;
    willChangeValueForKey(SELECTOR_KEY(NVItem, hideOperation));
    {
        std::lock_guard lock(m_mutex);
        m_idleOperation = idle;
        // Existing extras must be written even for null or the placeholder, or the former
        // operation would stay and hideOperation() would still answer it. Without extras there is
        // nothing to clear, and none are made.
        if (m_extras || (operation && !idle))
            extras().hideOperation = idle ? nullptr : operation;
    }
    didChangeValueForKey(SELECTOR_KEY(NVItem, hideOperation));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, hideOperation));
}

void NVItem::setParentVault(const std::shared_ptr<NVVault> &vault)
{
    // Declared before the lock so that it is destroyed after the unlock. It may be the last
    // reference to the old ties, and releasing them can also destroy the context they hold.
    std::shared_ptr<const VaultTies> former;
    std::lock_guard lock(m_mutex);
    former = changeTies([&vault](VaultTies &ties) { ties.vault = vault; });
}

void NVItem::setValueCryptor(const std::shared_ptr<NVValueCryptor> &cryptor)
{
    // Outlives the lock for the same reason as in setParentVault.
    std::shared_ptr<const VaultTies> former;
    std::lock_guard lock(m_mutex);
    former = changeTies([&cryptor](VaultTies &ties) { ties.valueCryptor = cryptor; });
}

QVariantMap NVItem::attributes() const
{
    QByteArray archive;
    {
        std::lock_guard lock(m_mutex);
        if (m_attributesArchive.isEmpty())
            return m_attributes;
        // The archive is copied under the lock and decoded outside it. The result is not kept, so
        // each call on a loaded item decodes again; callers that need several entries should keep
        // the map.
        archive = m_attributesArchive;
    }
    return NVValueCryptor::dictionaryFromArchive(PackedArchive::unpack(archive)).value_or(QVariantMap());
}

void NVItem::setAttributes(const QVariantMap &attributes)
{
    willChangeValueForKey(QStringLiteral("attributes"));
    {
        std::lock_guard lock(m_mutex);
        m_attributes = attributes;
        // attributes() prefers the archive, so a leftover one would hide the new dictionary.
        m_attributesArchive.clear();
    }
    didChangeValueForKey(QStringLiteral("attributes"));
}

platform::ObjectID NVItem::managedObjectID() const
{
    std::lock_guard lock(m_mutex);
    // Null for a fresh item before set-up. For a loaded item the ID is known without making the
    // record object.
    return m_managedObject ? m_managedObject->objectID() : recordID();
}

std::shared_ptr<platform::ObjectContext> NVItem::context() const
{
    std::shared_ptr<platform::ObjectContext> parent;
    {
        std::lock_guard lock(m_mutex);
        // Also answers null when the item has no parent context, so callers have to test the
        // result.
        if (m_context || !m_ties->parentContext)
            return m_context;
        parent = m_ties->parentContext;
    }
    // Made outside the lock, which a context's own locks never nest in; a context made at the same time by another
    // thread wins and this one goes.
    auto made = platform::ObjectContext::create(QStringLiteral("NVItem"));
    // The parent is set before the context is published, so no thread gets one that has no parent
    // yet.
    made->setParentContext(parent);
    std::lock_guard lock(m_mutex);
    if (!m_context)
        m_context = made;
    return m_context;
}

std::shared_ptr<NVItemManagedObject> NVItem::managedObject() const
{
    platform::ObjectID id;
    {
        std::lock_guard lock(m_mutex);
        // A fresh item without a record answers null here and makes no context.
        if (m_managedObject || !hasRecordID())
            return m_managedObject;
        id = recordID();
    }
    const auto ctx = context();
    // Null when the record is no longer in the store or is of another type. A null is not
    // remembered, so the next call looks again. The record belongs to this context, and its values
    // are to be read and changed on that context's queue.
    auto record = ctx ? std::dynamic_pointer_cast<NVItemManagedObject>(ctx->existingObjectWithID(id)) : nullptr;
    std::lock_guard lock(m_mutex);
    if (!m_managedObject)
        m_managedObject = record;
    return m_managedObject;
}
