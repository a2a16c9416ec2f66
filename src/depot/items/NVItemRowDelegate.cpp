/*
 * Computes the geometry, texts and pictures of item rows in itemrow, and paints item and note rows
 * from them. For an item row, paint draws the selection, stops if a live cell covers the row, and
 * otherwise measures the date and tags, asks layout for the rectangles and fills them. Icons and
 * tag dots come from two bounded caches shared through static functions, while each item delegate
 * keeps its own pictures of the two buttons. The caches are emptied when the application object is
 * destroyed or when clearPictureCaches is called.
 */
#include "NVItemRowDelegate.h"

#include "NVContentArrayController.h"
#include "NVRevealButton.h"
#include "depot/drawn/NVFileTableRowView.h"
#include "depot/drawn/ValueTransformers.h"
#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/switch/NVSwitchButton.h"
#include "foundation/ImageThumbs.h"
#include "notes/NVNote.h"
#include "vault/items/NVItem.h"
#include "vault/items/NVItemIconProvider.h"

#include <QAbstractItemView>
#include <QCache>
#include <QCoreApplication>
#include <QDir>
#include <QFontMetrics>
#include <QHashFunctions>
#include <QPainter>

namespace itemrow {

namespace {

constexpr int kLeftMargin = 12;
constexpr int kRightMargin = 12;
constexpr int kGap = 10;
constexpr int kLineGap = 2;
constexpr qreal kHiddenIconOpacity = 0.45;
// Icons of one kind share one picture: the cache holds the kinds on screen and a few stored icons.
constexpr int kIconCacheEntries = 256;
constexpr int kTagsCacheEntries = 64;

// A picture of an item's own (set, made or stored) by the item's address, checked against the item itself; a
// type's icon by its extension, shared by every item of that type.
struct IconKey
{
    // Used only for comparing and hashing, not followed. An address can be reused after its item
    // is gone, which is why the entry also records its owner.
    const NVItem *item;
    // Empty for an item's own picture, "/" for a folder, otherwise the file's extension.
    QString type;
    bool hidden;
    // An integer compares and hashes exactly, as a floating-point ratio might not: 1.25 becomes
    // 125.
    int scale; // device pixel ratio in hundredths

    bool operator==(const IconKey &other) const = default;
};

// Must mix the same members that operator== compares, so that equal keys land in the same bucket
// of the cache.
size_t qHash(const IconKey &key, size_t seed = 0)
{
    return qHashMulti(seed, quintptr(key.item), key.type, key.hidden, key.scale);
}

struct IconEntry
{
    // Weak, so a cached picture does not keep its item alive.
    std::weak_ptr<const NVItem> owner; // none for a type's icon
    QPixmap picture;
};

// Declared ahead because the caches register this routine and the routine itself uses the caches.
void dropPictures();

// Pictures go with the application, not after it.
void dropPicturesWithTheApplication()
{
    // The static initialiser runs once, so the routine is registered a single time although both
    // caches ask for it. Pixmaps need the GUI application, so they must not wait for static
    // destruction.
    static const bool registered = [] {
        qAddPostRoutine(dropPictures);
        return true;
    }();
    Q_UNUSED(registered);
}

QCache<IconKey, IconEntry> &iconCache()
{
    // Entries are inserted at the default cost of 1, so this limit counts pictures; the least
    // recently used go first.
    static QCache<IconKey, IconEntry> cache(kIconCacheEntries);
    dropPicturesWithTheApplication();
    return cache;
}

QCache<QList<int>, QPixmap> &tagsCache()
{
    // The key is an ordered list: the same colours in another order make a separate picture.
    static QCache<QList<int>, QPixmap> cache(kTagsCacheEntries);
    dropPicturesWithTheApplication();
    return cache;
}

void dropPictures()
{
    iconCache().clear();
    tagsCache().clear();
}

} // namespace

// pixelSize() is -1 for a font sized in points, so each unit has its own branch and lower limit.
// 13 px gives 11 and 10 px gives 9; 12 pt gives 10.2 and 8 pt gives 7.
QFont subtitleFont(const QFont &font)
{
    QFont smaller = font;
    if (font.pixelSize() > 0)
        smaller.setPixelSize(qMax(9, font.pixelSize() - 2));
    else
        smaller.setPointSizeF(qMax(7.0, font.pointSizeF() * 0.85));
    return smaller;
}

QColor titleColor()
{
    return QColor::fromRgbF(0.88f, 0.88f, 0.9f);
}

QColor subtitleColor()
{
    return QColor::fromRgbF(0.58f, 0.59f, 0.64f);
}

// Places the fixed parts from both ends and gives the texts what remains. For a 400x44 row at the
// origin, a 40x20 switch, tags of 30, a date of 70 and line heights of 16 and 14: the icon starts
// at x 12, the switch at 348, the reveal button at 322, and text runs from 53 to 312. The tags
// start at 282, leaving the title 219 wide; the date starts at 242, leaving the folder 179.
Layout layout(const QRect &row, const QSize &switchSize, int tagsWidth, int dateWidth, const QFont &font)
{
    Layout parts;
    const int centre = row.top() + row.height() / 2;
    parts.icon = QRect(row.left() + kLeftMargin, centre - kIconSide / 2, kIconSide, kIconSide);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 here and in textLeft.
    parts.processSwitch = QRect(QPoint(row.right() - kRightMargin - switchSize.width() + 1,
                                    row.top() + (row.height() - switchSize.height()) / 2),
        switchSize);
    parts.reveal
        = QRect(QPoint(parts.processSwitch.left() - kGap - kRevealSize.width(), centre - kRevealSize.height() / 2),
            kRevealSize);
    // The tag dots end the title's line, the date the second line, both before the reveal button.
    const int textLeft = parts.icon.right() + 1 + 9;
    const int textRight = parts.reveal.left() - kGap;
    // In a row too narrow for text the width stops at 0, and drawText then paints nothing.
    const int width = qMax(0, textRight - textLeft);
    const int titleHeight = QFontMetrics(font).height();
    const int subtitleHeight = QFontMetrics(subtitleFont(font)).height();
    const int top = centre - (titleHeight + kLineGap + subtitleHeight) / 2;
    int titleWidth = width;
    // Without tags the rectangle stays null and the title takes the whole width.
    if (tagsWidth > 0) {
        parts.tags = QRect(textRight - tagsWidth, top + (titleHeight - 11) / 2, tagsWidth, 11);
        titleWidth = qMax(0, parts.tags.left() - kGap - textLeft);
    }
    parts.title = QRect(textLeft, top, titleWidth, titleHeight);
    const int lineTop = top + titleHeight + kLineGap;
    // The date takes its width before the folder does. With 60 pixels available and a date of 70,
    // the date is cut to 60 and the folder gets 0.
    const int shownDate = qMin(dateWidth, width);
    parts.date = QRect(textRight - shownDate, lineTop, shownDate, subtitleHeight);
    parts.subtitle = QRect(textLeft, lineTop, qMax(0, width - shownDate - (shownDate > 0 ? kGap : 0)), subtitleHeight);
    return parts;
}

QString parentFolderText(const NVItem &item)
{
    // Folders in the home folder read from "~", as a shell shows them.
    const QString parent = NVPathToParentPath::transformedValue(item.originPath()).toString();
    const QString home = QDir::homePath();
    // The slash keeps sibling folders apart: with home "/home/me", "/home/me/Docs" becomes
    // "~/Docs" but "/home/me2" stays as it is. The size test leaves paths unshortened when the
    // home folder is just "/".
    if (home.size() > 1 && (parent == home || parent.startsWith(home + QLatin1Char('/'))))
        return QLatin1Char('~') + parent.mid(home.size());
    return parent;
}

QString dateText(const NVItem &item)
{
    // The last hide or unhide, else the day the item was added.
    const QDateTime used = item.lastUsedDate();
    const QDateTime date = used.isValid() ? used : item.creationDate();
    // With neither date valid the text is empty, so the layout reserves no room for it.
    if (!date.isValid())
        return {};
    // NVDateValueTransformer's text, with the locale's medium format worked out once rather than for every row
    // painted.
    static QLocale formatLocale;
    static QString format;
    const QLocale locale;
    // The default locale is read on each call, so a change of it renews the kept format at the
    // next painting.
    if (format.isNull() || locale != formatLocale) {
        formatLocale = locale;
        format = mediumformats::mediumDateFormat(locale);
    }
    // The day is taken in local time: late evening in UTC can already be the next day here.
    return locale.toString(date.toLocalTime().date(), format);
}

void drawText(QPainter &painter, const QRect &rect, const QString &text, const QFont &font, const QColor &colour,
    Qt::TextElideMode mode, Qt::Alignment horizontal)
{
    if (text.isEmpty() || rect.width() <= 0)
        return;
    const QFontMetrics metrics(font);
    // The painter may be the view's own, shared with the rows painted next, so the font and pen
    // must not stay changed.
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(
        rect, int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, metrics.elidedText(text, mode, rect.width()));
    painter.restore();
}

// Looks first for the item's own picture, then works out whether it has one, then looks for its
// type's icon, and only then scales and stores a new picture. The hidden state and the scale are
// part of the key, so a dimmed and a plain copy can be cached side by side.
QPixmap iconPicture(const std::shared_ptr<NVItem> &item, bool hidden, qreal devicePixelRatio)
{
    if (!item)
        return {};
    // NVItem::icon() would keep a full-size picture in every item painted: a long list scrolled through would
    // hold one per item. The rows read the picture without keeping it and keep only their small copies here.
    const int scale = qRound(devicePixelRatio * 100);
    // A row painted before finds its own picture here without reading the index again (the stored picture is
    // read from the index and decrypted on every call).
    if (const IconEntry *cached = iconCache().object(IconKey { item.get(), QString(), hidden, scale });
        cached && cached->owner.lock() == item)
        return cached->picture;
    // A made icon takes precedence; the stored data is read only when there is none.
    QImage image = item->madeIcon();
    QByteArray stored;
    if (image.isNull())
        stored = item->storedIconData();
    const bool ownPicture = !image.isNull() || !stored.isEmpty();
    const QString type = ownPicture ? QString()
        : item->isFolder()          ? QStringLiteral("/")
                                    : ImageThumbs::pathExtension(item->originPath());
    // A null item in the key is what lets files of one type share an entry.
    const IconKey key { ownPicture ? item.get() : nullptr, type, hidden, scale };
    // Serves type icons, since an own picture has the key already tried above. A type's entry has
    // no owner to check.
    if (const IconEntry *cached = iconCache().object(key); cached && (!ownPicture || cached->owner.lock() == item))
        return cached->picture;
    if (image.isNull() && !stored.isEmpty())
        image = QImage::fromData(stored);
    if (image.isNull() && !ownPicture)
        image = NVItemIconProvider::current()->iconForFileType(item->isFolder() ? QString() : type, item->isFolder());
    // A failure is not cached, so the next painting tries again. This includes stored data that
    // does not decode, for which no type icon is requested.
    if (image.isNull())
        return {};
    // Device pixels: 32 at ratio 1.5 makes 48.
    const int side = qRound(kIconSide * devicePixelRatio);
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPixmap picture(side, side);
    // A new pixmap's content is undefined, and an image that is not square leaves bands uncovered.
    // At side 64, a 200x100 image scales to 64x32 and is drawn 16 pixels down.
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setOpacity(hidden ? kHiddenIconOpacity : 1.0);
        painter.drawImage(QPoint((side - scaled.width()) / 2, (side - scaled.height()) / 2), scaled);
    }
    // Set after painting, because the drawing above counts in device pixels; set earlier, the
    // painter would scale those coordinates by the ratio.
    picture.setDevicePixelRatio(devicePixelRatio);
    // The cache owns the entry and may delete it at any later insertion. The returned pixmap is a
    // separate, implicitly shared handle and stays valid.
    iconCache().insert(key, new IconEntry { ownPicture ? item : nullptr, picture });
    return picture;
}

void clearPictureCaches()
{
    dropPictures();
}

int tagsWidth(qsizetype count)
{
    return count > 0 ? qCeil(NVTagsToImageTransformer::imageSizeForTagsCount(count).width()) : 0;
}

QPixmap tagsPicture(const NVItem &item)
{
    const QList<quint64> indexes = item.tagColorIndexes();
    if (indexes.isEmpty())
        return {};
    QList<int> tags;
    tags.reserve(indexes.size());
    // Indexes above 8 count as 8, which also makes the narrowing to int safe: tags 2 and 12 give
    // the key 2, 8 and share the picture of tags 2 and 8.
    for (quint64 index : indexes)
        tags.append(int(qMin<quint64>(index, 8)));
    if (const QPixmap *cached = tagsCache().object(tags))
        return *cached;
    auto *picture = new QPixmap(QPixmap::fromImage(
        NVTagsToImageTransformer::transformedValue(QVariant::fromValue(QVariantList(tags.begin(), tags.end())))
            .value<QImage>()));
    // Copied before the insertion, since the cache takes ownership of the pointer and may delete
    // the object.
    const QPixmap result = *picture;
    tagsCache().insert(tags, picture);
    return result;
}

} // namespace itemrow

// ---- item rows ----

NVItemRowDelegate::NVItemRowDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_switch(std::make_unique<NVSwitchButton>())
    , m_reveal(std::make_unique<NVRevealButton>())
{
    m_switch->setupLayer();
    // The switch is not placed by any parent layout, so its size is fixed here. paint passes that
    // size to the row layout and switchPicture sizes its pixmap from it.
    m_switch->setFixedSize(m_switch->sizeHint());
    m_reveal->setupAsRevealButton();
    m_reveal->setFixedSize(itemrow::kRevealSize);
}

// Defined here, where the button classes are complete, as the unique_ptr members need for
// deletion.
NVItemRowDelegate::~NVItemRowDelegate() = default;

// Keeps one picture per state, for one ratio at a time. Painting on a screen with another ratio
// renders the picture again in place of the old one.
QPixmap NVItemRowDelegate::switchPicture(bool hidden, qreal devicePixelRatio) const
{
    QPixmap &picture = m_pictures[hidden ? 1 : 0];
    if (picture.isNull() || !qFuzzyCompare(picture.devicePixelRatio(), devicePixelRatio)) {
        m_switch->performBlockDisablingActions([this, hidden] { m_switch->setItemIsHidden(hidden); });
        // The pixmap is sized in device pixels, then given the ratio so that it draws at the
        // switch's logical size: 40x20 at ratio 1.5 holds 60x30 pixels.
        picture = QPixmap(m_switch->size() * devicePixelRatio);
        picture.setDevicePixelRatio(devicePixelRatio);
        picture.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves out the widget's background, so the
        // row's selection shows around the switch.
        m_switch->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return picture;
}

QPixmap NVItemRowDelegate::revealPicture(bool enabled, qreal devicePixelRatio) const
{
    QPixmap &picture = m_revealPictures[enabled ? 1 : 0];
    if (picture.isNull() || !qFuzzyCompare(picture.devicePixelRatio(), devicePixelRatio)) {
        // The one button is switched between its enabled and disabled looks before each rendering;
        // slot 1 holds the enabled picture.
        m_reveal->setEnabled(enabled);
        picture = QPixmap(m_reveal->size() * devicePixelRatio);
        picture.setDevicePixelRatio(devicePixelRatio);
        picture.fill(Qt::transparent);
        m_reveal->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return picture;
}

// Rows of another model, and rows whose object is not an item, give null, which paint shows as
// plain text.
std::shared_ptr<NVItem> NVItemRowDelegate::itemAt(const QModelIndex &index)
{
    std::shared_ptr<platform::Observable> object;
    if (const auto *arranged = qobject_cast<const NVContentArrayController *>(index.model()))
        object = arranged->objectAt(index.row());
    else if (const auto *listed = qobject_cast<const NVSourceListItemsModel *>(index.model()))
        object = listed->objectAt(index.row());
    // This test must come before the static cast below, which checks nothing itself. The cast
    // pointer shares ownership with the model's object.
    if (!object || !NVSourceListItemsModel::itemOf(object.get()))
        return nullptr;
    return std::static_pointer_cast<NVItem>(object);
}

void NVItemRowDelegate::paintSelection(QPainter *painter, const QStyleOptionViewItem &option)
{
    if (!(option.state & QStyle::State_Selected))
        return;
    const QWidget *view = option.widget;
    // Without a view in the option the selection is drawn unemphasized.
    const bool emphasized = view && view->hasFocus() && view->isActiveWindow();
    NVFileTableRowView::drawSelectionInRect(*painter, QRectF(option.rect), emphasized);
}

void NVItemRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    paintSelection(painter, option);
    // Comes after the selection because the live cell's background is clear; painting further
    // would show the texts twice.
    if (m_hasLiveCell && m_hasLiveCell(index))
        return;
    const auto item = itemAt(index);
    if (!item) {
        itemrow::drawText(*painter, option.rect.adjusted(12, 0, -12, 0), index.data().toString(), option.font,
            itemrow::titleColor(), Qt::ElideRight);
        return;
    }
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Read once from the model's role and used for the icon, the reveal button and the switch, so
    // the three agree within one painting.
    const bool hidden = index.data(NVSourceListItemsModel::IsHiddenRole).toBool();
    const QPixmap tags = itemrow::tagsPicture(*item);
    const QString date = itemrow::dateText(*item);
    const QFont small = itemrow::subtitleFont(option.font);
    // Measures the date in the small font it is drawn with, as the live cell does, so the parts do
    // not shift when a cell appears.
    const itemrow::Layout parts = itemrow::layout(option.rect, m_switch->size(),
        tags.isNull() ? 0 : qCeil(tags.deviceIndependentSize().width()), QFontMetrics(small).horizontalAdvance(date),
        option.font);

    const QPixmap icon = itemrow::iconPicture(item, hidden, ratio);
    if (!icon.isNull())
        painter->drawPixmap(parts.icon.topLeft(), icon);
    itemrow::drawText(*painter, parts.title, item->title(), option.font, itemrow::titleColor(), Qt::ElideRight);
    itemrow::drawText(
        *painter, parts.subtitle, itemrow::parentFolderText(*item), small, itemrow::subtitleColor(), Qt::ElideMiddle);
    itemrow::drawText(*painter, parts.date, date, small, itemrow::subtitleColor(), Qt::ElideRight, Qt::AlignRight);
    if (!tags.isNull()) {
        // Restores the smoothing hint, since this painter goes on to other rows.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawPixmap(QRectF(parts.tags.topLeft(), tags.deviceIndependentSize()), tags, QRectF(tags.rect()));
        painter->restore();
    }
    // The states are opposite: a hidden row takes the disabled reveal picture and the hidden
    // switch picture.
    painter->drawPixmap(parts.reveal.topLeft(), revealPicture(!hidden, ratio));
    painter->drawPixmap(parts.processSwitch.topLeft(), switchPicture(hidden, ratio));
}

// ---- note rows ----

NVNoteRowDelegate::NVNoteRowDelegate(std::function<bool()> showsCreationDate, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_showsCreationDate(std::move(showsCreationDate))
{ }

QString NVNoteRowDelegate::dateText(const NVNote &note, bool creationDate)
{
    return NVDateValueTransformer::transformedValue(creationDate ? note.creationDate() : note.lastUsedDate())
        .toString();
}

void NVNoteRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    NVItemRowDelegate::paintSelection(painter, option);
    std::shared_ptr<platform::Observable> object;
    if (const auto *arranged = qobject_cast<const NVContentArrayController *>(index.model()))
        object = arranged->objectAt(index.row());
    // Null both for a missing object and for one that is not a note; the title is still painted
    // from the model's data.
    const auto *note = dynamic_cast<const NVNote *>(object.get());
    const QFont small = itemrow::subtitleFont(option.font);
    const int titleHeight = QFontMetrics(option.font).height();
    const int subtitleHeight = QFontMetrics(small).height();
    const QRect text = option.rect.adjusted(12, 0, -12, 0);
    // Centres the two lines and the 2 pixels between them: a 44-pixel row with heights 16 and 14
    // leaves 12, so the title starts 6 down.
    const int top = text.top() + (text.height() - titleHeight - 2 - subtitleHeight) / 2;
    itemrow::drawText(*painter, QRect(text.left(), top, text.width(), titleHeight), index.data().toString(),
        option.font, itemrow::titleColor(), Qt::ElideRight);
    if (!note)
        return;
    // With no callback set, the last-used date is shown.
    itemrow::drawText(*painter, QRect(text.left(), top + titleHeight + 2, text.width(), subtitleHeight),
        dateText(*note, m_showsCreationDate && m_showsCreationDate()), small, itemrow::subtitleColor(), Qt::ElideRight);
}
