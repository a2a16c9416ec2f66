#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>

class NVItem;
class NVNote;
class NVRevealButton;
class NVSwitchButton;
class QAbstractItemView;

// What an item row shows and where: shared by the painted rows (NVItemRowDelegate) and the live cells
// (NVItemCellView), so that a row looks the same with or without its cell.
//
//   [icon] title                                    [tag dots] [reveal] [switch]
//          parent folder                     date
namespace itemrow {

struct Layout
{
    QRect icon;
    QRect title;
    QRect subtitle; // the parent folder
    QRect date;
    QRect tags;
    QRect reveal;
    QRect processSwitch;
};

constexpr int kIconSide = 32;
constexpr QSize kRevealSize(16, 20);

// The geometry of a row of `row` whose date reads `dateWidth` pixels wide and whose tag dots take `tagsWidth`
// (0 for none).
Layout layout(const QRect &row, const QSize &switchSize, int tagsWidth, int dateWidth, const QFont &font);

QFont subtitleFont(const QFont &font);
QColor titleColor();
QColor subtitleColor();

// The texts of an item's second line.
QString parentFolderText(const NVItem &item);
QString dateText(const NVItem &item);

// Text in `rect`, vertically centred, elided at `mode` when it does not fit.
void drawText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, const QColor &colour,
    Qt::TextElideMode mode, Qt::Alignment horizontal = Qt::AlignLeft);

// The item's icon at `kIconSide`, dimmed while the item is hidden: its own picture (set, made or stored) or its
// type's icon. Decoded when first painted and kept only in a bounded cache shared by every row.
QPixmap iconPicture(const std::shared_ptr<NVItem> &item, bool hidden, qreal devicePixelRatio);
// Drops the cached pictures (after the icon provider changed).
void clearPictureCaches();
// The tag dots of the item's tag colours; none for an item without tags. Cached per set of colours.
QPixmap tagsPicture(const NVItem &item);
// The width in pixels the tag dots of `count` tags take.
int tagsWidth(qsizetype count);

} // namespace itemrow

// Paints an item-table row without a widget: the rounded selection, the item's icon, title, parent folder, date,
// tag dots, reveal button and hide switch, as NVItemCellView shows them. The rows on screen carry a live
// NVItemCellView over this painting; for those (`hasLiveCell`) only the selection is painted here.
class NVItemRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit NVItemRowDelegate(QObject *parent = nullptr);
    ~NVItemRowDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Answers whether the row of `index` carries a live cell; none by default.
    void setLiveCellTest(std::function<bool(const QModelIndex &)> test) { m_hasLiveCell = std::move(test); }

    // The pictures of a switch and of a reveal button at rest.
    QPixmap switchPicture(bool hidden, qreal devicePixelRatio) const;
    QPixmap revealPicture(bool enabled, qreal devicePixelRatio) const;

    // The row's item: through the depot's list models, else none.
    static std::shared_ptr<NVItem> itemAt(const QModelIndex &index);
    // The selection of a row of `view`, painted first: brighter while the view has focus in the active window.
    static void paintSelection(QPainter *painter, const QStyleOptionViewItem &option);

private:
    std::unique_ptr<NVSwitchButton> m_switch; // never shown: drawn into the pictures
    std::unique_ptr<NVRevealButton> m_reveal;
    mutable QPixmap m_pictures[2];
    mutable QPixmap m_revealPictures[2];
    std::function<bool(const QModelIndex &)> m_hasLiveCell;
};

// Paints a notes-list row: the selection, the note's title and, below it, its creation date or its edit date.
class NVNoteRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `showsCreationDate` answers, at each painting, which date the rows show.
    explicit NVNoteRowDelegate(std::function<bool()> showsCreationDate, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The date a row shows for `note`.
    static QString dateText(const NVNote &note, bool creationDate);

private:
    std::function<bool()> m_showsCreationDate;
};
