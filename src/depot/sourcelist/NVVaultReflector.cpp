/*
 * Presents one vault, of files or of notes, as a source-list group. The factories register the
 * reflector with its vault and build the list in a fixed shape: the overall row, the vault's
 * groups, then the row for adding a group. Later calls from the vault insert or remove single
 * group rows between these two, each edit framed by indexed notices. The vault is held weakly, and
 * calls that come from another vault or from the other kind of vault are ignored.
 */
#include "NVVaultReflector.h"

#include "NVCategoryNode.h"
#include "NVNewCategoryReflector.h"
#include "NVOverallCategory.h"
#include "foundation/ChangeNotices.h"
#include "notes/NVNoteCategory.h"
#include "notes/NVNotesVault.h"
#include "platform/system/StringTable.h"
#include "vault/NVVault.h"
#include "vault/groups/NVCategory.h"

#include <QDir>
#include <QFileInfo>

using platform::KeyValueChangeKind;

NVVaultReflector::NVVaultReflector(Private, const QString &title, const QString &iconName, bool isNotesVault)
    : m_title(title.toUpper())
    , m_iconName(iconName)
    , m_isNotesVault(isNotesVault)
{ }

NVVaultReflector::~NVVaultReflector() = default;

std::shared_ptr<NVVaultReflector> NVVaultReflector::vaultReflectorFromVault(const std::shared_ptr<NVVault> &vault)
{
    if (!vault)
        return nullptr;
    QString title;
    QString iconName;
    if (vault->isDefault()) {
        title = platform::localizedString(QStringLiteral("Primary Vault"));
        iconName = QStringLiteral("LocalVaultIcon");
    } else {
        // The bundle is the data folder's parent; its name loses only the last extension.
        const QString bundle = QFileInfo(QDir::cleanPath(vault->vaultDataURL().toLocalFile())).path();
        // With a data folder "/Volumes/Disk/My.Box.vault/Data/", cleanPath drops the trailing
        // slash, path() gives "/Volumes/Disk/My.Box.vault" and completeBaseName() gives "My.Box".
        // Without cleanPath, path() would stop at the data folder itself.
        title = platform::localizedString(QStringLiteral("Vault on ")) + QFileInfo(bundle).completeBaseName();
        iconName = QStringLiteral("ExternalVaultIcon");
    }
    auto reflector = std::make_shared<NVVaultReflector>(Private(), title, iconName, false);
    // isOwnVault() compares against this pointer, so until it is set the vault's calls would be
    // ignored.
    reflector->m_vault = vault;
    vault->setReflector(reflector);
    QList<std::shared_ptr<NVSourceListNode>> groups;
    for (const auto &category : vault->categories()) {
        if (auto row = NVCategoryNode::nodeWithCategory(category))
            groups << row;
    }
    // The overall row is made separately from the groups because it stands for the whole vault,
    // not for one of its categories.
    reflector->initCategoriesArrayController(NVOverallCategory::overallCategoryWithVault(vault), groups);
    return reflector;
}

std::shared_ptr<NVVaultReflector> NVVaultReflector::vaultReflectorWithNoteVault(
    const std::shared_ptr<NVNotesVault> &vault)
{
    if (!vault)
        return nullptr;
    auto reflector = std::make_shared<NVVaultReflector>(
        Private(), platform::localizedString(QStringLiteral("Secure Notes")), QStringLiteral("SecureNotesIcon"), true);
    reflector->m_vault = vault;
    vault->setReflector(reflector);
    QList<std::shared_ptr<NVSourceListNode>> groups;
    for (const auto &category : vault->categories()) {
        if (auto row = NVCategoryNode::nodeWithNoteCategory(category))
            groups << row;
    }
    reflector->initCategoriesArrayController(NVOverallCategory::overallCategoryWithNotesVault(vault), groups);
    return reflector;
}

void NVVaultReflector::initCategoriesArrayController(
    const std::shared_ptr<NVOverallCategory> &overall, const QList<std::shared_ptr<NVSourceListNode>> &groups)
{
    m_allFilesCategory = overall;
    // The list is replaced without any notice, so this belongs to the construction of the
    // reflector, before anything observes it.
    m_categories.clear();
    // The add row must stay last: insertRow() counts on it when it works out where a new group
    // goes.
    m_categories << overall << groups << std::make_shared<NVNewCategoryReflector>();
}

// Takes a plain address so that the calls of both vault kinds can share the test. A vault that no
// longer exists matches nothing.
bool NVVaultReflector::isOwnVault(const void *model) const
{
    const auto vault = m_vault.lock();
    return vault && static_cast<const void *>(vault.get()) == model;
}

qsizetype NVVaultReflector::indexOfRow(const platform::Observable *object) const
{
    for (qsizetype i = 0; i < m_categories.size(); ++i) {
        // The null test matters because rows that stand for no engine object answer null here;
        // without it, a null argument would match the first of them.
        if (object && m_categories.at(i)->representedObject().get() == object)
            return i;
    }
    return -1;
}

// Adds a group's row just before the add row. A null row is ignored.
void NVVaultReflector::insertRow(const std::shared_ptr<NVSourceListNode> &row)
{
    // A group already listed is not listed twice.
    if (!row || indexOfRow(row->representedObject().get()) >= 0)
        return;
    // With the overall row, two groups and the add row the size is 4, so the new row goes to index
    // 3 and the add row moves to 4. An empty list gives 0 instead of -1.
    const int index = m_categories.isEmpty() ? 0 : int(m_categories.size() - 1);
    const QString key = SELECTOR_KEY(NVVaultReflector, categories);
    // The list must change between the two notices, and both name the index at which the row ends
    // up.
    willChange(KeyValueChangeKind::Insertion, platform::IndexSet(index), key);
    m_categories.insert(index, row);
    didChange(KeyValueChangeKind::Insertion, platform::IndexSet(index), key);
}

void NVVaultReflector::removeRow(const platform::Observable *object)
{
    const qsizetype index = indexOfRow(object);
    // An object without a row is ignored with no notice, so a repeated removal does nothing.
    if (index < 0)
        return;
    const QString key = SELECTOR_KEY(NVVaultReflector, categories);
    // Both notices give the place the row had before it was taken out.
    willChange(KeyValueChangeKind::Removal, platform::IndexSet(int(index)), key);
    m_categories.removeAt(index);
    didChange(KeyValueChangeKind::Removal, platform::IndexSet(int(index)), key);
}

void NVVaultReflector::vaultDidAddCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category)
{
    // The two overloads divide the work by vault kind: this one acts only in a reflector made from
    // a file vault.
    if (!m_isNotesVault && isOwnVault(vault))
        insertRow(NVCategoryNode::nodeWithCategory(category));
}

void NVVaultReflector::vaultDidRemoveCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category)
{
    // The row is found by the category's address, so this must be the same object that was added,
    // not an equal copy.
    if (!m_isNotesVault && isOwnVault(vault))
        removeRow(category.get());
}

void NVVaultReflector::vaultDidAddCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category)
{
    // Acts only in a reflector made from a notes vault, and builds the row with the note variant
    // of the factory.
    if (m_isNotesVault && isOwnVault(vault))
        insertRow(NVCategoryNode::nodeWithNoteCategory(category));
}

void NVVaultReflector::vaultDidRemoveCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category)
{
    // Removal goes through the same lookup as for file groups, since a row answers either kind of
    // category as its represented object.
    if (m_isNotesVault && isOwnVault(vault))
        removeRow(category.get());
}
