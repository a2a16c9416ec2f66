// Opens a notes vault in a process of its own and prints what each note shows, one line per note:
// title|group|plain text (newlines as "\n")|bold fragments|list items|SHA-256 of every picture's ARGB32 pixels.
// Usage: notes_reader <bundle folder> <password>. Exit status 2 when the vault does not open.
#include "notes/NVNote.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"

#include <QCryptographicHash>
#include <QGuiApplication>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextList>
#include <QUrl>

#include <cstdio>

int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is constructed, which is when the platform plugin is
    // chosen; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application is built, because QGuiApplication removes the options it
    // recognises from argc and argv.
    if (argc != 3)
        return 1;
    auto vault = NVNotesVault::create(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    if (!vault->loadWithPassword(QString::fromLocal8Bit(argv[2])))
        return 2;
    for (const auto &note : vault->items()) {
        QStringList fields { note->title(), note->category() ? note->category()->title() : QStringLiteral("-") };
        const auto document = note->content();
        int bold = 0;
        int listItems = 0;
        QStringList pictures;
        if (document) {
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
                // Counts a list once, at its first item: a two-item list adds 2 at item 0 and
                // nothing at item 1.
                if (block.textList() && block.textList()->itemNumber(block) == 0)
                    listItems += block.textList()->count();
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat format = it.fragment().charFormat();
                    // Counts runs of equal format, not characters, so one bold word adds 1.
                    bold += format.fontWeight() == QFont::Bold ? 1 : 0;
                    if (!format.isImageFormat())
                        continue;
                    // One common format makes the hash independent of how the picture was stored.
                    // Pixels take four bytes, so rows have no padding: 7 by 5 pixels hash 140
                    // bytes.
                    const QImage image
                        = document->resource(QTextDocument::ImageResource, QUrl(format.toImageFormat().name()))
                              .value<QImage>()
                              .convertToFormat(QImage::Format_ARGB32);
                    pictures << QString::fromLatin1(QCryptographicHash::hash(
                        QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256)
                                                        .toHex());
                }
            }
        }
        fields << (document ? document->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\\n"))
                            : QStringLiteral("<none>"))
               << QString::number(bold) << QString::number(listItems) << pictures.join(QLatin1Char(','));
        std::printf("%s\n", fields.join(QLatin1Char('|')).toUtf8().constData());
    }
    // Closes the vault while the application object still exists; the early returns come before
    // anything was opened.
    vault->unload();
    return 0;
}
