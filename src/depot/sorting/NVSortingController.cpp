/*
 * Ties the sort menu, the stored preferences and the published sort together through integer menu
 * tags. The kSortTypes table supplies the titles, keys and list membership from which menu, button
 * title and sort are derived. Choosing a type changes the fields of the active list, stores them
 * in the preferences, refreshes the checks and the title, and emits the new key and direction.
 * Call setSortingButton() before setupLastUsedSorting(), which otherwise has neither a button to
 * title nor a menu to check.
 */
#include "NVSortingController.h"

#include "KTSortingPopUpButton.h"
#include "foundation/KTLocalizationHelper.h"
#include "hiding/NVPreferences.h"
#include "platform/core/Format.h"
#include "platform/observation/NotificationCenter.h"
#include "platform/system/StringTable.h"

#include <QAction>
#include <QMenu>

namespace {

QString localized(const char *key)
{
    return platform::localizedString(QString::fromLatin1(key));
}

// Two tags may share a key: Date Created and Date Added both sort by "creationDate" and differ in
// title and list. The tag, not the key, therefore identifies a choice.
struct SortType
{
    int tag;
    const char *title;
    const char *key;
    bool forFiles;
    bool forNotes;
};

// The menu's order; the items of the list not shown are hidden.
constexpr SortType kSortTypes[] = {
    { NVSortingController::DateCreated, "Date Created", "creationDate", false, true },
    { NVSortingController::DateAdded, "Date Added", "creationDate", true, false },
    { NVSortingController::Name, "Name", "title", true, false },
    { NVSortingController::Title, "Title", "title", false, true },
    { NVSortingController::Path, "Path", "originPath", true, false },
    { NVSortingController::Size, "Size", "size", true, false },
    { NVSortingController::VisibilityState, "Visibility State", "isHidden", true, false },
    { NVSortingController::DateLastUsed, "Date Last Used", "lastUsedDate", true, false },
    { NVSortingController::DateEdited, "Date Edited", "lastUsedDate", false, true },
};

// Null for the direction tags and for 0, which lets callers tell sort types from the menu's other
// entries.
const SortType *sortType(int tag)
{
    for (const SortType &type : kSortTypes) {
        if (type.tag == tag)
            return &type;
    }
    return nullptr;
}

} // namespace

NVSortingController::NVSortingController(NVPreferences &preferences, QObject *parent)
    : QObject(parent)
    , m_preferences(preferences)
{ }

NVSortingController::~NVSortingController()
{
    // The menu is created without a parent, so it is deleted here, and the actions it owns go with
    // it.
    delete m_menu;
}

void NVSortingController::setSortingButton(KTSortingPopUpButton *button)
{
    m_sortingButton = button;
    // Must come before setMenu(), which would otherwise hand over a null menu. A button set later
    // gets the same menu.
    buildMenu();
    if (m_sortingButton)
        m_sortingButton->setMenu(m_menu);
}

void NVSortingController::buildMenu()
{
    if (m_menu)
        return;
    m_menu = new QMenu();
    for (const SortType &type : kSortTypes) {
        QAction *item = m_menu->addAction(localized(type.title));
        item->setCheckable(true);
        // The slots and menuItemWithTag() recognise an action by this property. The separator has
        // none and reads as 0, which is no valid tag.
        item->setProperty("tag", type.tag);
        // Uses triggered, which setChecked() does not emit, so checkItems() can change the checks
        // without starting another sort.
        connect(item, &QAction::triggered, this, [this, item] { changeSortingAction(item); });
    }
    m_menu->addSeparator();
    for (const auto &[tag, title] : { std::pair { int(Ascending), "Ascending" }, { int(Descending), "Descending" } }) {
        QAction *item = m_menu->addAction(localized(title));
        item->setCheckable(true);
        item->setProperty("tag", tag);
        connect(item, &QAction::triggered, this, [this, item] { changeSortingDirection(item); });
    }
}

QAction *NVSortingController::menuItemWithTag(int tag) const
{
    if (!m_menu)
        return nullptr;
    for (QAction *item : m_menu->actions()) {
        if (item->property("tag").toInt() == tag)
            return item;
    }
    return nullptr;
}

void NVSortingController::checkItems(int typeTag, bool ascending)
{
    if (!m_menu)
        return;
    for (QAction *item : m_menu->actions()) {
        const int tag = item->property("tag").toInt();
        // Type 1024 with ascending false checks Size and Descending (1029) and clears the rest. It
        // also restores the check that Qt toggles off when the item already checked is clicked.
        item->setChecked(tag == typeTag || tag == directionFromBOOL(ascending));
        // The direction items and the separator have no sort type, so they stay visible for both
        // lists.
        if (const SortType *type = sortType(tag))
            item->setVisible(m_notesAreActive ? type->forNotes : type->forFiles);
    }
}

void NVSortingController::setupLastUsedSorting()
{
    const int filesType = int(m_preferences.filesSortingType());
    const int notesType = int(m_preferences.notesSortingType());
    m_filesSortingKey = sortingKeyForType(filesType);
    m_filesSortingAscending = m_preferences.filesSortingAscending();
    m_notesSortingKey = sortingKeyForType(notesType);
    m_notesSortingAscending = m_preferences.notesSortingAscending();
    // Title and checks follow the files list, which is the active one until setNotesAreActive()
    // says otherwise.
    if (m_sortingButton)
        m_sortingButton->setButtonTitle(sortButtonTitleForType(filesType));
    checkItems(filesType, m_filesSortingAscending);
    setShouldShowCreationNotesDate(notesType == DateCreated);
    updateSortingDescriptors();
}

QString NVSortingController::sortButtonTitleForType(int tag) const
{
    // An unknown tag passes an empty text to the "Sort by" pattern.
    const SortType *type = sortType(tag);
    QString text = type ? localized(type->title) : QString();
    if (KTLocalizationHelper::sharedInstance().currentLanguage() != 0)
        text = text.toLower();
    return platform::format(localized("Sort by %@").toUtf8().constData(), text);
}

bool NVSortingController::keyNeedsInsensitiveCompare(const QString &key)
{
    // Depends on the key alone, so Name and Title, which share "title", are compared alike.
    return key == QLatin1String("title") || key == QLatin1String("originPath");
}

QString NVSortingController::sortingKeyForType(int tag, bool *defaultAscending) const
{
    const SortType *type = sortType(tag);
    if (defaultAscending) {
        // The creation dates default by the active list, not by the tag: ascending for files,
        // descending for notes. Size and the last-used dates start descending, so the largest or
        // latest comes first; everything else, unknown tags included, starts ascending.
        switch (tag) {
        case DateCreated:
        case DateAdded:
            *defaultAscending = !m_notesAreActive;
            break;
        case Size:
        case DateLastUsed:
        case DateEdited:
            *defaultAscending = false;
            break;
        default:
            *defaultAscending = true;
        }
    }
    return type ? QString::fromLatin1(type->key) : QString();
}

void NVSortingController::updateSortingDescriptors()
{
    emit sortDescriptorsChanged(sortKey(), sortAscending());
}

void NVSortingController::changeSortingAction(QAction *item)
{
    const int tag = item ? item->property("tag").toInt() : 0;
    bool ascending = true;
    // Choosing a type resets its direction, even if it was already chosen: Size turned to
    // ascending goes back to descending when picked again.
    const QString key = sortingKeyForType(tag, &ascending);
    if (m_notesAreActive) {
        m_notesSortingKey = key;
        m_notesSortingAscending = ascending;
        setShouldShowCreationNotesDate(tag == DateCreated);
        m_preferences.setNotesSortingType(quint64(tag));
        m_preferences.setNotesSortingAscending(ascending);
    } else {
        m_filesSortingKey = key;
        m_filesSortingAscending = ascending;
        m_preferences.setFilesSortingType(quint64(tag));
        m_preferences.setFilesSortingAscending(ascending);
    }
    checkItems(tag, ascending);
    if (m_sortingButton)
        m_sortingButton->setButtonTitle(sortButtonTitleForType(tag));
    updateSortingDescriptors();
}

void NVSortingController::changeSortingDirection(QAction *item)
{
    // Anything but the Ascending tag counts as descending, a null item included.
    const bool ascending = item && item->property("tag").toInt() == Ascending;
    // The two directions are not in an action group, so their exclusiveness is kept by hand here.
    if (QAction *opposite = menuItemWithTag(directionFromBOOL(!ascending)))
        opposite->setChecked(false);
    if (m_notesAreActive) {
        m_notesSortingAscending = ascending;
        m_preferences.setNotesSortingAscending(ascending);
    } else {
        m_filesSortingAscending = ascending;
        m_preferences.setFilesSortingAscending(ascending);
    }
    // Clicking the direction already in force makes Qt uncheck it; this checks it again.
    if (item)
        item->setChecked(true);
    updateSortingDescriptors();
}

void NVSortingController::setNotesAreActive(bool active)
{
    // Set first, because sortKey(), sortAscending() and checkItems() below all read it.
    m_notesAreActive = active;
    const int type = int(active ? m_preferences.notesSortingType() : m_preferences.filesSortingType());
    const bool ascending = active ? m_preferences.notesSortingAscending() : m_preferences.filesSortingAscending();
    if (m_sortingButton)
        m_sortingButton->setButtonTitle(sortButtonTitleForType(type));
    // Publishes the fields, while title and checks come from the preferences. The two change slots
    // write both together, but setupLastUsedSorting() must have filled the fields once, or the key
    // is empty.
    updateSortingDescriptors();
    checkItems(type, ascending);
}

void NVSortingController::setShouldShowCreationNotesDate(bool show)
{
    // Only a real change is announced: going from Title to Date Edited posts nothing, from Date
    // Created to Title posts once.
    if (show == m_shouldShowCreationNotesDate)
        return;
    // Changed before posting, so an observer that asks for currentNoteViewIdentifier() gets the
    // new one.
    m_shouldShowCreationNotesDate = show;
    platform::NotificationCenter::defaultCenter().postNotificationName(QStringLiteral("NVNotesDateTypeChanged"));
}

QString NVSortingController::currentNoteViewIdentifier() const
{
    return m_shouldShowCreationNotesDate ? QStringLiteral("ItemCellViewNoteCreation")
                                         : QStringLiteral("ItemCellViewNote");
}
