/*
 * Adds up the disk space of a tree in a post-order walk and formats byte counts by rounding
 * decimal text. The measuring calls by path or URL end in measure(), which sums what ownSize()
 * gives for each counted entry and turns blocks into bytes once at the end. The display calls pick
 * a unit with scaled() and then build the number and the unit apart. The uncompressed switch and
 * the stop list are shared by all callers, so the first is atomic and the second is guarded by a
 * mutex.
 */
#include "RWFileSizer.h"

#include "platform/core/Console.h"
#include "platform/core/FileSystemRepresentation.h"
#include "platform/system/StringTable.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace {

constexpr quint64 kBlockSize = 512;
// Above this status size, the size itself stands in for the allocated blocks.
constexpr qint64 kLargeFileSize = 0x1FFFFFFFFFF;
// The last index of both unit tables. scaled() reads units[index + 1] only while index is below
// it, so a larger count stays in the last unit.
constexpr int kLargestUnitIndex = 4;
constexpr quint64 kDecimalUnits[] = { 1000ULL, 1000000ULL, 1000000000ULL, 1000000000000ULL, 1000000000000000ULL };
constexpr quint64 kBinaryUnits[] = { 1024ULL, 1048576ULL, 1073741824ULL, 1099511627776ULL, 1125899906842624ULL };
constexpr char kUnitLetters[] = "KMGTPE";
constexpr char16_t kNoBreakSpace = 0x00A0;

std::atomic<bool> g_uncompressed { false };

// Guards the list, which one thread may extend while a walk on another takes its path off.
std::mutex g_stopMutex;
QStringList g_pathsToBeStopped;

QString zeroText()
{
    return platform::localizedString(QStringLiteral("Zero") + QChar(kNoBreakSpace) + QStringLiteral("KB"));
}

// The entry's own size in the unit of the walk's total: 512-byte blocks, or bytes with the uncompressed switch.
quint64 ownSize(const FTSENT *entry, bool uncompressed)
{
    const struct stat *st = entry->fts_statp;
    if (uncompressed) {
        if (S_ISDIR(st->st_mode) || st->st_size <= 0)
            return 0;
        // Rounds up to whole preferred blocks: 5000 bytes with a block of 4096 make (5000 + 4095)
        // / 4096 = 2 blocks, so 8192.
        const quint64 block = st->st_blksize > 0 ? quint64(st->st_blksize) : kBlockSize;
        return (quint64(st->st_size) + block - 1) / block * block;
    }
    if (st->st_size > kLargeFileSize) {
        const quint64 size = quint64(st->st_size);
        // A folder rounds up and any other entry rounds down: a size of 2^41 + 1 gives 2^32 + 1
        // blocks for a folder and 2^32 for a file.
        return entry->fts_info == FTS_DP ? (size + kBlockSize - 1) / kBlockSize : size / kBlockSize;
    }
    return quint64(st->st_blocks); // st_blocks counts 512-byte units on Linux
}

void logUnreadable(const FTSENT *entry)
{
    platform::consoleLog("%s: %s", entry->fts_path, std::strerror(entry->fts_errno));
}

bool takeFromStopList(const QString &path)
{
    std::lock_guard lock(g_stopMutex);
    // Test and removal happen under one lock, so one request stops one walk and the next
    // measurement of the same path runs through.
    return g_pathsToBeStopped.removeOne(path);
}

quint64 measure(const QString &path, bool ableToStop)
{
    if (path.isEmpty())
        return 0;
    // Read once for the whole walk: a switch flipped halfway would otherwise mix blocks and bytes
    // in one total.
    const bool uncompressed = g_uncompressed;
    QByteArray encoded = platform::fileSystemRepresentation(path); // a name that is not UTF-8 is measured too
    // The pointer refers to the bytes owned by `encoded`, and the list ends with null as fts_open
    // expects. FTS_NOCHDIR in the call keeps the working directory unchanged, which matters
    // because all threads of the process share it.
    char *roots[] = { encoded.data(), nullptr };
    // Links are not followed and other devices not entered: a size never counts what lies outside the item.
    FTS *fts = ::fts_open(roots, FTS_NOCHDIR | FTS_PHYSICAL | FTS_XDEV, nullptr);
    if (!fts) {
        platform::consoleLog("Error openning file %@", path);
        return 0;
    }

    // Like du, a file reached through several hard links counts once.
    std::set<std::pair<dev_t, ino_t>> seen;
    // Counts 512-byte blocks, or bytes with the switch on; the last line of this function converts
    // blocks to bytes.
    quint64 total = 0;
    bool stopped = false;
    while (const FTSENT *entry = ::fts_read(fts)) {
        // Asked once for each entry read, and the text must match exactly: listing "/a/" does not
        // stop a walk of "/a".
        if (ableToStop && takeFromStopList(path)) {
            stopped = true;
            break;
        }
        switch (entry->fts_info) {
        case FTS_DC:
        case FTS_D: // a folder counts at its post-order visit
            continue;
        // The walk goes on after a logged entry, so an unreadable item costs its own part of the
        // total and not the whole result.
        case FTS_DNR:
        case FTS_ERR:
        case FTS_NS:
            logUnreadable(entry);
            continue;
        default:
            break;
        }
        const struct stat *st = entry->fts_statp;
        // Only folders and files with several links are remembered. A file with a single link
        // needs no record, which keeps the set small in large trees.
        if (entry->fts_info == FTS_DP || st->st_nlink > 1) {
            if (!seen.emplace(st->st_dev, st->st_ino).second)
                continue;
        }
        total += ownSize(entry, uncompressed);
    }
    // Reached after a stop too, so the walk's resources are released either way. A failed close is
    // logged and leaves the result as it is.
    if (::fts_close(fts) != 0)
        platform::consoleLog("fts_close exception = %@", QString::fromLocal8Bit(std::strerror(errno)));
    if (stopped)
        return 0;
    return uncompressed ? total : total * kBlockSize;
}

// The unit index and the value in that unit for a non-zero byte count.
std::pair<int, double> scaled(quint64 bytes, bool base2)
{
    const quint64 *units = base2 ? kBinaryUnits : kDecimalUnits;
    int index = 0;
    // Moves up while the next unit still fits: 2,500,000 bytes in decimal units reach index 1 and
    // the value 2.5. Index 0 is the floor, so 700 bytes become 0.7 of the first unit.
    while (index < kLargestUnitIndex && bytes >= units[index + 1])
        ++index;
    return { index, double(bytes) / double(units[index]) };
}

QString numberText(int unitIndex, double value)
{
    RWFileSizer::SizeFormatter formatter = RWFileSizer::defaultSizeFormatter();
    // The unit index doubles as the number of fraction digits: none for KB, one for MB, two for
    // GB. So 700 bytes show as "1" and 1,234,567,890 bytes as "1.23".
    formatter.maximumFractionDigits = unitIndex;
    return formatter.stringFromNumber(value);
}

QString unitText(int unitIndex)
{
    return platform::localizedString(platform::format("%cB", kUnitLetters[unitIndex]));
}

// Adds one to the decimal digits in `digits` (most significant first); true when a digit carried out.
bool incrementDigits(QString &digits)
{
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        if (digits[i] != QLatin1Char('9')) {
            digits[i] = QChar(digits[i].unicode() + 1);
            return false;
        }
        digits[i] = QLatin1Char('0');
    }
    return true;
}

} // namespace

// Works on digits as text: splits at the point, rounds, trims zeros, pads the integer part and
// adds the locale's signs last, so the rounding depends on no locale.
QString RWFileSizer::SizeFormatter::stringFromNumber(double value, const QLocale &locale) const
{
    // The shortest decimal text that reads back as `value` is what gets rounded, so 1.015 rounds as the
    // decimal 1.015 and not as its slightly smaller binary neighbour.
    QString text = QString::number(std::abs(value), 'f', QLocale::FloatingPointShortest);
    const bool negative = value < 0;
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    QString integer = point < 0 ? text : text.left(point);
    QString fraction = point < 0 ? QString() : text.mid(point + 1);

    const int keep = std::max(0, maximumFractionDigits);
    if (fraction.size() > keep) {
        const QString dropped = fraction.mid(keep);
        fraction.truncate(keep);
        const QChar first = dropped.at(0);
        const bool restIsZero = dropped.mid(1).count(QLatin1Char('0')) == dropped.size() - 1;
        bool roundUp = first > QLatin1Char('5') || (first == QLatin1Char('5') && !restIsZero);
        // An exact half goes to the even neighbour. With one fraction digit 2.25 stays 2.2, as the
        // kept 2 is even, and 2.35 becomes 2.4, as the 3 is odd.
        if (first == QLatin1Char('5') && restIsZero) {
            const QChar last = fraction.isEmpty() ? integer.back() : fraction.back();
            roundUp = (last.unicode() - '0') % 2 == 1; // half to even
        }
        if (roundUp) {
            // Both parts are rounded as one number so that a carry can cross the point. 9.96 with
            // one digit gives "99", which turns into "00" with a carry and then "100"; split again
            // it is "10" and "0", and the zero is trimmed below.
            QString digits = integer + fraction;
            if (incrementDigits(digits))
                digits.prepend(QLatin1Char('1'));
            integer = digits.left(digits.size() - fraction.size());
            fraction = digits.right(fraction.size());
        }
    }
    while (fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    while (integer.size() > 1 && integer.startsWith(QLatin1Char('0')))
        integer.remove(0, 1);
    if (integer.size() < minimumIntegerDigits)
        integer.prepend(QString(minimumIntegerDigits - integer.size(), QLatin1Char('0')));

    QString result = integer;
    if (!fraction.isEmpty())
        result += locale.decimalPoint() + fraction;
    // Checked on the rounded text, so that -0.001 with two fraction digits reads "0" and not "-0".
    const bool nonZero
        = std::any_of(result.cbegin(), result.cend(), [](QChar c) { return c.isDigit() && c != QLatin1Char('0'); });
    if (negative && nonZero)
        result.prepend(locale.negativeSign());
    return result;
}

void RWFileSizer::setReturnUncompressedFileSize(bool flag)
{
    g_uncompressed = flag;
}

RWFileSizer::SizeFormatter RWFileSizer::defaultSizeFormatter()
{
    return SizeFormatter { 1, 2 };
}

// Keeps no record of earlier entries, unlike measure(). A caller that sums its own walk has to
// count each folder at just one of its two visits and handle hard links itself.
quint64 RWFileSizer::itemSizeWithFTSEntry(const FTSENT *entry)
{
    if (!entry)
        return 0;
    switch (entry->fts_info) {
    case FTS_DC:
        return 0;
    case FTS_DNR:
    case FTS_ERR:
    case FTS_NS:
        logUnreadable(entry);
        return 0;
    default:
        break;
    }
    const bool uncompressed = g_uncompressed;
    const quint64 own = ownSize(entry, uncompressed);
    return uncompressed ? own : own * kBlockSize;
}

quint64 RWFileSizer::itemSizeAtURL(const QUrl &url)
{
    return itemSizeAtPath(platform::localFilePath(url));
}

quint64 RWFileSizer::itemSizeAtPath(const QString &path)
{
    return measure(path, false);
}

void RWFileSizer::restorePathsToBeStopped()
{
    std::lock_guard lock(g_stopMutex);
    g_pathsToBeStopped.clear();
}

void RWFileSizer::stopScanningForPath(const QString &path)
{
    std::lock_guard lock(g_stopMutex);
    // Listed once at most, since a walk removes a single copy and a second would stop the next
    // one. A request with no walk running stays listed until such a walk takes it or the list is
    // cleared.
    if (!g_pathsToBeStopped.contains(path))
        g_pathsToBeStopped.append(path);
}

quint64 RWFileSizer::itemSizeAtPathAbleToStop(const QString &path)
{
    // A stopped walk and an item without any size both answer 0, so the result alone does not tell
    // them apart.
    return measure(path, true);
}

QString RWFileSizer::displayItemSizeAtPath(const QString &path)
{
    return displayItemSizeFromSize(itemSizeAtPath(path));
}

QString RWFileSizer::displayItemSizeFromSize(quint64 bytes)
{
    return displayItemSizeFromSize(bytes, false);
}

QString RWFileSizer::displayItemSizeFromSizeInBase2(quint64 bytes)
{
    return displayItemSizeFromSize(bytes, true);
}

QString RWFileSizer::displayItemSizeFromSize(quint64 bytes, bool base2)
{
    if (bytes == 0)
        return zeroText();
    const auto [index, value] = scaled(bytes, base2);
    return numberText(index, value) + QChar(kNoBreakSpace) + unitText(index);
}

QString RWFileSizer::displayItemSizeNumberFromSize(quint64 bytes)
{
    if (bytes == 0)
        return zeroText();
    const auto [index, value] = scaled(bytes, false);
    return numberText(index, value);
}

QString RWFileSizer::displayItemSizeDimensionFromSize(quint64 bytes)
{
    // The number call already returns the whole zero text with its unit, so an empty unit keeps a
    // caller that joins both from showing it twice.
    if (bytes == 0)
        return QString();
    return unitText(scaled(bytes, false).first);
}
