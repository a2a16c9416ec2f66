/*
 * Keeps a row's own copy of a whole vault's item list and, for a file vault, its unhidden count. A
 * factory creates the row and then calls startObserving, which takes the first values and
 * registers the observers. Vault notices are passed to the main thread, where the handlers compare
 * the copy with the vault, update it and post the row's own will and did notices around the
 * update. An indexed change that does not fit the copy falls back to readItemsAgain, which
 * replaces the list as a whole.
 */
#include "NVOverallCategory.h"

#include "foundation/ChangeNotices.h"
#include "foundation/logging/DDLog.h"
#include "notes/NVNote.h"
#include "notes/NVNotesVault.h"
#include "platform/system/StringTable.h"
#include "vault/NVVault.h"
#include "vault/items/NVItem.h"

#include <algorithm>

using platform::KeyValueChangeKind;

NVOverallCategory::NVOverallCategory(Private, std::shared_ptr<platform::Observable> vault, bool isNotes)
    : m_title(platform::localizedString(isNotes ? QStringLiteral("All Notes") : QStringLiteral("All Files")))
    , m_isNotesVault(isNotes)
    , m_vault(std::move(vault))
{ }

NVOverallCategory::~NVOverallCategory() = default;

std::shared_ptr<NVOverallCategory> NVOverallCategory::overallCategoryWithVault(const std::shared_ptr<NVVault> &vault)
{
    if (!vault)
        return nullptr;
    auto row = std::make_shared<NVOverallCategory>(Private(), vault, false);
    NVVault *object = vault.get(); // held by the row
    // Done after make_shared because startObserving calls shared_from_this, which needs an owning
    // shared_ptr and would throw in the constructor.
    row->startObserving(
        [object] { return observableList(object->items()); }, [object] { return object->unhiddenItemsCount(); });
    return row;
}

std::shared_ptr<NVOverallCategory> NVOverallCategory::overallCategoryWithNotesVault(
    const std::shared_ptr<NVNotesVault> &notesVault)
{
    if (!notesVault)
        return nullptr;
    auto row = std::make_shared<NVOverallCategory>(Private(), notesVault, true);
    NVNotesVault *object = notesVault.get();
    // The null reader makes startObserving return before the count part, so for a notes vault the
    // count is neither read nor observed.
    row->startObserving([object] { return observableList(object->items()); }, nullptr);
    return row;
}

void NVOverallCategory::startObserving(
    std::function<QList<std::shared_ptr<platform::Observable>>()> readItems, std::function<quint64()> readCount)
{
    m_readVaultItems = std::move(readItems);
    m_readVaultCount = std::move(readCount);
    m_items = m_readVaultItems();
    // Weak, so that the observers do not keep alive the row that holds their tokens. A handler
    // that runs after the row is gone finds lock() empty and does nothing.
    const std::weak_ptr<NVOverallCategory> weakSelf = std::static_pointer_cast<NVOverallCategory>(shared_from_this());
    m_itemsToken
        = m_vault->addObserver(SELECTOR_KEY(NVVault, items), [weakSelf](const platform::KeyValueChange &change) {
              // Prior notices are dropped because the row posts its own will notice just before it
              // alters its copy.
              if (change.isPrior)
                  return;
              NVSourceListNode::onMainThread(weakSelf, [weakSelf, change] {
                  if (const auto self = weakSelf.lock())
                      self->vaultItemsDidChange(change);
              });
          });
    if (!m_readVaultCount)
        return;
    // The count follows the vault's from the start, not only from its first change.
    m_unhiddenItemsCount = m_readVaultCount();
    m_countToken = m_vault->addObserver(
        SELECTOR_KEY(NVVault, unhiddenItemsCount), [weakSelf](const platform::KeyValueChange &change) {
            if (change.isPrior)
                return;
            NVSourceListNode::onMainThread(weakSelf, [weakSelf] {
                if (const auto self = weakSelf.lock())
                    self->vaultCountDidChange();
            });
        });
}

// Works from the vault's list as it is when the handler runs, which may already include later
// changes. With 3 items copied and single insertions at 3 and then 4 made before the first handler
// runs, that handler expects 4 items, finds 5 and reads all again. The second expects 6, finds 5
// and reads again too.
void NVOverallCategory::vaultItemsDidChange(const platform::KeyValueChange &change)
{
    const QString key = SELECTOR_KEY(NVOverallCategory, items);
    const platform::IndexSet &indexes = change.indexes;
    switch (change.kind) {
    case KeyValueChangeKind::Setting:
        readItemsAgain();
        return;
    case KeyValueChangeKind::Replacement:
        return;
    case KeyValueChangeKind::Removal: {
        if (indexes.isEmpty())
            return;
        // Removal indexes refer to the list before the change: with 3 items, 0 to 2 are valid. The
        // checks come before willChange, so a rejected change posts no unmatched notice.
        if (indexes.first() < 0 || indexes.last() >= m_items.size()) {
            DDLogError("Overall Cat: Error observing items. Removed items indexes out of range.");
            readItemsAgain();
            return;
        }
        const QList<std::shared_ptr<platform::Observable>> vaultItems = m_readVaultItems();
        if (vaultItems.size() != m_items.size() - indexes.count()) {
            DDLogError("Overall Cat: Error observing items. Items count differs from the vault's.");
            readItemsAgain();
            return;
        }
        willChange(KeyValueChangeKind::Removal, indexes, key);
        for (auto it = indexes.toList().crbegin(); it != indexes.toList().crend(); ++it)
            m_items.removeAt(*it);
        didChange(KeyValueChangeKind::Removal, indexes, key);
        return;
    }
    case KeyValueChangeKind::Insertion: {
        if (indexes.isEmpty())
            return;
        const QList<std::shared_ptr<platform::Observable>> vaultItems = m_readVaultItems();
        // Insertion indexes refer to the finished list. For A, B, C with insertions at {1, 3}, the
        // new count is 5 and 4 is the highest valid index; a vault list of A, X, B, Y, C supplies
        // X at 1 and Y at 3.
        const qsizetype newCount = m_items.size() + indexes.count();
        if (indexes.first() < 0 || indexes.last() >= newCount) {
            DDLogError("Overall Cat: Error observing items. Inserted items indexes out of range.");
            readItemsAgain();
            return;
        }
        if (vaultItems.size() != newCount) {
            DDLogError("Overall Cat: Error observing items. Items count differs from the vault's.");
            readItemsAgain();
            return;
        }
        willChange(KeyValueChangeKind::Insertion, indexes, key);
        for (const int index : indexes) // ascending, so each lands at its final place
            m_items.insert(index, vaultItems.at(index));
        didChange(KeyValueChangeKind::Insertion, indexes, key);
        return;
    }
    }
}

void NVOverallCategory::readItemsAgain()
{
    const QString key = SELECTOR_KEY(NVOverallCategory, items);
    // Posted without indexes, so observers have to take the list as wholly replaced.
    willChangeValueForKey(key);
    m_items = m_readVaultItems();
    didChangeValueForKey(key);
}

void NVOverallCategory::vaultCountDidChange()
{
    const quint64 count = m_readVaultCount();
    // An unchanged count posts nothing. If the vault goes from 5 to 7 before two queued handlers
    // run, the first posts the change to 7 and the second returns here.
    if (count == m_unhiddenItemsCount)
        return;
    const QString key = SELECTOR_KEY(NVOverallCategory, unhiddenItemsCount);
    willChangeValueForKey(key);
    m_unhiddenItemsCount = count;
    didChangeValueForKey(key);
}
