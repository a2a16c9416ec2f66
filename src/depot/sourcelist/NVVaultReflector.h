#pragma once

#include "NVSourceListNode.h"
#include "notes/NVNotesVaultReflectorDelegate.h"
#include "vault/NVVaultReflectorDelegate.h"

#include <QList>

class NVNewCategoryReflector;
class NVOverallCategory;

// The source-list group of one vault or of the notes vault. Its rows (`categories`) are the overall row, the
// model's groups in the order the model listed them followed by those added later, and the new-group row last.
// The group is the model object's reflector: the vault tells it of groups added and removed, and it announces
// each change as an indexed notice of "categories". It holds its vault weakly; its overall row holds it strongly.
class NVVaultReflector : public NVSourceListNode, public NVVaultReflectorDelegate, public NVNotesVaultReflectorDelegate
{
    struct Private
    {
    };

public:
    NVVaultReflector(Private, const QString &title, const QString &iconName, bool isNotesVault);
    ~NVVaultReflector() override;

    static std::shared_ptr<NVVaultReflector> vaultReflectorFromVault(const std::shared_ptr<NVVault> &vault);
    static std::shared_ptr<NVVaultReflector> vaultReflectorWithNoteVault(const std::shared_ptr<NVNotesVault> &vault);

    QString title() const override { return m_title; }
    QString iconName() const override { return m_iconName; }
    bool isGroup() const override { return true; }
    bool isNotesVault() const override { return m_isNotesVault; }
    QList<std::shared_ptr<NVSourceListNode>> categories() const override { return m_categories; }

    // The NVVault or NVNotesVault this group shows; null once it is gone.
    std::shared_ptr<platform::Observable> vault() const { return m_vault.lock(); }
    std::shared_ptr<NVOverallCategory> allFilesCategory() const { return m_allFilesCategory; }

    void vaultDidAddCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category) override;
    void vaultDidRemoveCategory(NVVault *vault, const std::shared_ptr<NVCategory> &category) override;
    void vaultDidAddCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category) override;
    void vaultDidRemoveCategory(NVNotesVault *vault, const std::shared_ptr<NVNoteCategory> &category) override;

private:
    void initCategoriesArrayController(
        const std::shared_ptr<NVOverallCategory> &overall, const QList<std::shared_ptr<NVSourceListNode>> &groups);
    bool isOwnVault(const void *model) const;
    qsizetype indexOfRow(const platform::Observable *object) const;
    void insertRow(const std::shared_ptr<NVSourceListNode> &row);
    void removeRow(const platform::Observable *object);

    const QString m_title;
    const QString m_iconName;
    const bool m_isNotesVault;
    std::weak_ptr<platform::Observable> m_vault;
    std::shared_ptr<NVOverallCategory> m_allFilesCategory;
    QList<std::shared_ptr<NVSourceListNode>> m_categories;
};
