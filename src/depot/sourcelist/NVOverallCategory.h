#pragma once

#include "NVSourceListNode.h"

#include <QList>

class NVNotesVault;
class NVVault;

// The first row of a vault or notes group: "All Files" or "All Notes". It keeps a mirror of the vault's `items`
// in step with the vault's indexed notices and, for a vault, follows the vault's `unhiddenItemsCount` (a notes
// row answers 0). The row holds its vault, so the vault stays in memory while the row exists.
//
// A notice that does not fit the mirror (indexes out of range, or a count that differs from the vault's after
// the change) is logged at error level and the mirror is read again from the vault, announced as a plain
// "items" notice.
class NVOverallCategory : public NVSourceListNode
{
    struct Private
    {
    };

public:
    NVOverallCategory(Private, std::shared_ptr<platform::Observable> vault, bool isNotes);
    ~NVOverallCategory() override;

    static std::shared_ptr<NVOverallCategory> overallCategoryWithVault(const std::shared_ptr<NVVault> &vault);
    static std::shared_ptr<NVOverallCategory> overallCategoryWithNotesVault(
        const std::shared_ptr<NVNotesVault> &notesVault);

    QString title() const override { return m_title; }
    bool isNotesVault() const override { return m_isNotesVault; }
    QList<std::shared_ptr<platform::Observable>> items() const override { return m_items; }
    quint64 unhiddenItemsCount() const override { return m_unhiddenItemsCount; }
    std::shared_ptr<platform::Observable> vault() const { return m_vault; }

private:
    void startObserving(
        std::function<QList<std::shared_ptr<platform::Observable>>()> readItems, std::function<quint64()> readCount);
    void vaultItemsDidChange(const platform::KeyValueChange &change);
    void readItemsAgain();
    void vaultCountDidChange();

    QString m_title;
    bool m_isNotesVault = false;
    std::shared_ptr<platform::Observable> m_vault;
    QList<std::shared_ptr<platform::Observable>> m_items;
    quint64 m_unhiddenItemsCount = 0;
    std::function<QList<std::shared_ptr<platform::Observable>>()> m_readVaultItems;
    std::function<quint64()> m_readVaultCount;
    platform::ObservationToken m_itemsToken;
    platform::ObservationToken m_countToken;
};
