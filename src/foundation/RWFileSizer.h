#pragma once

#include <QLocale>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <fts.h>

// Measures the disk space a file or folder tree takes (allocated blocks, not content length) and turns a
// byte count into the short text the windows show ("2.5 MB"). Class operations only; all may run on any
// thread.
class RWFileSizer
{
public:
    RWFileSizer() = delete;

    // Number formatting of the display texts: half-even rounding, at least one integer digit, trailing zero
    // fraction digits dropped, no grouping, the locale's decimal separator.
    struct SizeFormatter
    {
        int minimumIntegerDigits = 1;
        int maximumFractionDigits = 2;
        QString stringFromNumber(double value, const QLocale &locale = QLocale()) const;
    };

    // With the switch on, an entry counts its logical size rounded up to its file system's preferred block
    // size (folders count 0), and results are not rounded to 512-byte blocks. Off at start.
    static void setReturnUncompressedFileSize(bool flag);

    static SizeFormatter defaultSizeFormatter();

    // Bytes on disk of one walk entry: 0 for a folder cycle or an entry that cannot be read.
    static quint64 itemSizeWithFTSEntry(const FTSENT *entry);

    static quint64 itemSizeAtURL(const QUrl &url);
    // Bytes on disk of the file or tree at `path`, symbolic links not followed; each file (device and inode)
    // counts once however many hard links reach it. 0 for an empty path or an unreadable root.
    static quint64 itemSizeAtPath(const QString &path);

    // The stop list: a measurement made with `itemSizeAtPathAbleToStop` whose path is listed stops at its
    // next entry, takes the path off the list and answers 0.
    static void restorePathsToBeStopped();
    static void stopScanningForPath(const QString &path);
    static quint64 itemSizeAtPathAbleToStop(const QString &path);

    static QString displayItemSizeAtPath(const QString &path);
    // "2.5 MB": decimal units, the number and the unit joined by a no-break space; 0 is the localized
    // "Zero KB".
    static QString displayItemSizeFromSize(quint64 bytes);
    static QString displayItemSizeFromSizeInBase2(quint64 bytes);
    static QString displayItemSizeFromSize(quint64 bytes, bool base2);
    // The number part alone (the "Zero KB" text for 0) and the unit part alone (empty for 0).
    static QString displayItemSizeNumberFromSize(quint64 bytes);
    static QString displayItemSizeDimensionFromSize(quint64 bytes);
};
