/*
 * Builds the schema once and hands the same shared, immutable object to every caller. Two entities
 * are described in a single create call, each with its attributes, its relationship to the other
 * and a factory for its managed-object class.
 */
#include "NVNotesVaultModel.h"

#include "NVNoteCategoryManagedObject.h"
#include "NVNoteManagedObject.h"

using platform::AttributeType;

std::shared_ptr<const platform::ObjectModel> NVNotesVaultModel::model()
{
    static const std::shared_ptr<const platform::ObjectModel> model = [] {
        // Each name serves twice, as an entity's own name and as the target of the other's
        // relationship, so both uses must stay the same string.
        const QString note = NVNoteManagedObject::entityName();
        const QString category = NVNoteCategoryManagedObject::entityName();
        QString problem;
        auto made = platform::ObjectModel::create(QStringLiteral("NotesVault"),
            {
                { note,
                    { { QStringLiteral("title"), AttributeType::String },
                        { QStringLiteral("content"), AttributeType::Binary },
                        { QStringLiteral("lastUsedDate"), AttributeType::Date },
                        { QStringLiteral("creationDate"), AttributeType::Date } },
                    { { QStringLiteral("category"), category, QStringLiteral("items") } }, {},
                    platform::objectFactory<NVNoteManagedObject>() },
                { category, { { QStringLiteral("title"), AttributeType::String } },
                    { { QStringLiteral("items"), note, QStringLiteral("category"), true } }, {},
                    platform::objectFactory<NVNoteCategoryManagedObject>() },
            },
            &problem);
        // A rejected schema is a programming error, so the reason reported by create becomes the
        // assertion's text.
        Q_ASSERT_X(made, "NVNotesVaultModel", qPrintable(problem));
        return made;
    }();
    return model;
}
