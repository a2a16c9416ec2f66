/*
 * Describes the entities of the vault index in code, with their attributes and relationships, and
 * hands out one shared, constant description of them. Each entity takes its name from the class
 * that represents it, and the same class is given as the type its object factory makes.
 * NVVault::makeContext() builds the store coordinator from the result.
 */
#include "NVVaultModel.h"

#include "NVVaultConstants.h"
#include "vault/groups/NVCategoryManagedObject.h"
#include "vault/items/NVFileRecord.h"
#include "vault/items/NVItemManagedObject.h"

using platform::AttributeType;
using platform::DeleteRule;

std::shared_ptr<const platform::ObjectModel> NVVaultModel::model()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together, and later calls return the same pointer. A null from a failed creation is kept as
    // well, so creation is not tried again.
    static const std::shared_ptr<const platform::ObjectModel> model = [] {
        const auto data = [](const char *name) {
            return platform::AttributeDefinition { QString::fromLatin1(name), AttributeType::Binary };
        };
        const QString item = NVItemManagedObject::entityName();
        const QString record = NVFileRecord::entityName();
        const QString category = NVCategoryManagedObject::entityName();
        QString problem;
        auto made = platform::ObjectModel::create(QString::fromLatin1(kNVVaultModelName),
            {
                { item,
                    { data("originPath"), data("hiddenState"), data("icon"), data("size"), data("lastUsedDate"),
                        data("creationDate"), data("isFolder"), data("quickHide"), data("bookmark") },
                    { { QStringLiteral("representedFileRecord"), record },
                        { QStringLiteral("childrenRecords"), record, QStringLiteral("parent"), true,
                            DeleteRule::Cascade },
                        { QStringLiteral("category"), category, QStringLiteral("items") } },
                    {}, platform::objectFactory<NVItemManagedObject>() },
                { record,
                    { { QStringLiteral("hiddenSubPath"), AttributeType::String, {}, true }, data("binaryAttributes"),
                        data("finderInfo"), data("resourceFork"), data("extendedSecurityOptions") },
                    { { QStringLiteral("parent"), item, QStringLiteral("childrenRecords") } }, {},
                    platform::objectFactory<NVFileRecord>() },
                { category, { data("title") }, { { QStringLiteral("items"), item, QStringLiteral("category"), true } },
                    {}, platform::objectFactory<NVCategoryManagedObject>() },
            },
            &problem);
        // The assertion is compiled out of release builds, where a refused model is returned as
        // null: makeContext() then sets no coordinator and attachStore() returns false.
        Q_ASSERT_X(made, "NVVaultModel", qPrintable(problem));
        return made;
    }();
    return model;
}
