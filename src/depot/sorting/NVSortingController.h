#pragma once

#include <QObject>
#include <QString>

class KTSortingPopUpButton;
class NVPreferences;
class QAction;
class QMenu;

// The sort types of the depot window's two lists, chosen in the sort button's menu: each type (a menu tag) names
// a key of the listed objects and a default direction; the direction items (1028 ascending, 1029 descending)
// turn it. A type and a direction per list are stored in the preferences. The sort of the shown list is
// published with sortDescriptorsChanged(); the depot window sorts its rows by it. Main thread.
//
// "NVNotesDateTypeChanged" is posted (object none) whenever the notes list starts or stops sorting by creation
// date, so that note rows show that date instead of the edit date.
class NVSortingController : public QObject
{
    Q_OBJECT

public:
    enum Tag {
        DateCreated = 1019,
        DateAdded = 1020,
        Name = 1021,
        Title = 1022,
        Path = 1023,
        Size = 1024,
        VisibilityState = 1025,
        DateLastUsed = 1026,
        DateEdited = 1027,
        Ascending = 1028,
        Descending = 1029,
    };

    explicit NVSortingController(NVPreferences &preferences, QObject *parent = nullptr);
    ~NVSortingController() override;

    // The button, its menu built on first use.
    KTSortingPopUpButton *sortingButton() const { return m_sortingButton; }
    void setSortingButton(KTSortingPopUpButton *button);

    // Reads the stored choices, titles the button, checks the menu items and publishes the sort.
    void setupLastUsedSorting();

    QString sortButtonTitleForType(int tag) const;
    static bool keyNeedsInsensitiveCompare(const QString &key);
    // The key of the type; an unknown type has none. The default direction goes to `defaultAscending`.
    QString sortingKeyForType(int tag, bool *defaultAscending = nullptr) const;
    static int directionFromBOOL(bool ascending) { return ascending ? Ascending : Descending; }

    void changeSortingAction(QAction *item);
    void changeSortingDirection(QAction *item);

    bool notesAreActive() const { return m_notesAreActive; }
    void setNotesAreActive(bool active);

    bool shouldShowCreationNotesDate() const { return m_shouldShowCreationNotesDate; }
    void setShouldShowCreationNotesDate(bool show);
    QString currentNoteViewIdentifier() const;

    QString filesSortingKey() const { return m_filesSortingKey; }
    bool filesSortingAscending() const { return m_filesSortingAscending; }
    QString notesSortingKey() const { return m_notesSortingKey; }
    bool notesSortingAscending() const { return m_notesSortingAscending; }

    // The key and direction of the shown list.
    QString sortKey() const { return m_notesAreActive ? m_notesSortingKey : m_filesSortingKey; }
    bool sortAscending() const { return m_notesAreActive ? m_notesSortingAscending : m_filesSortingAscending; }
    void updateSortingDescriptors();

    QMenu *menu() const { return m_menu; }
    QAction *menuItemWithTag(int tag) const;

signals:
    void sortDescriptorsChanged(const QString &key, bool ascending);

private:
    void buildMenu();
    void checkItems(int typeTag, bool ascending);

    NVPreferences &m_preferences;
    KTSortingPopUpButton *m_sortingButton = nullptr;
    QMenu *m_menu = nullptr;
    bool m_notesAreActive = false;
    QString m_filesSortingKey;
    bool m_filesSortingAscending = true;
    QString m_notesSortingKey;
    bool m_notesSortingAscending = false;
    bool m_shouldShowCreationNotesDate = false;
};
