/*
 * Takes a test from a schema to a working context in one call. openContext puts a coordinator over
 * the model, adds one store to it and attaches a context; storeOf and closeStore later reach that
 * store by going back from the context through its coordinator. The schemas are function-local
 * statics in inline functions, so one immutable instance of each is built on first use and shared
 * by the whole test program.
 */
#pragma once

// Models and helpers shared by the object-store tests.

#include "TestSupport.h"
#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/ObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

#include <ostream>

namespace objectstoretest {

using namespace platform;

// The notes model: notes in at most one group.
inline std::shared_ptr<const ObjectModel> notesModel()
{
    // The two relationships must name each other as inverse, or the model is refused and this
    // pointer is null. The trailing true makes items to-many, while category stays to-one, which
    // limits a note to one group.
    static const auto model = ObjectModel::create(QStringLiteral("NotesVault"),
        {
            { QStringLiteral("NVNoteManagedObject"),
                { { QStringLiteral("title"), AttributeType::String },
                    { QStringLiteral("content"), AttributeType::Binary },
                    { QStringLiteral("lastUsedDate"), AttributeType::Date },
                    { QStringLiteral("creationDate"), AttributeType::Date } },
                { { QStringLiteral("category"), QStringLiteral("NVNoteCategoryManagedObject"),
                    QStringLiteral("items") } } },
            { QStringLiteral("NVNoteCategoryManagedObject"), { { QStringLiteral("title"), AttributeType::String } },
                { { QStringLiteral("items"), QStringLiteral("NVNoteManagedObject"), QStringLiteral("category"),
                    true } } },
        });
    return model;
}

// One entity with an attribute of every type.
inline std::shared_ptr<const ObjectModel> allTypesModel()
{
    // Attributes only, so value storage can be tested with no relationship involved. A new
    // attribute type needs a line here to be covered.
    static const auto model = ObjectModel::create(QStringLiteral("AllTypes"),
        { { QStringLiteral("Record"),
            { { QStringLiteral("i16"), AttributeType::Integer16 }, { QStringLiteral("i32"), AttributeType::Integer32 },
                { QStringLiteral("i64"), AttributeType::Integer64 }, { QStringLiteral("dbl"), AttributeType::Double },
                { QStringLiteral("flt"), AttributeType::Float }, { QStringLiteral("str"), AttributeType::String },
                { QStringLiteral("flag"), AttributeType::Boolean }, { QStringLiteral("date"), AttributeType::Date },
                { QStringLiteral("data"), AttributeType::Binary },
                { QStringLiteral("archived"), AttributeType::Transformable } } } });
    return model;
}

// A root entity with a sub-entity, and a to-one relationship to another root.
inline std::shared_ptr<const ObjectModel> hierarchyModel()
{
    // B names A as its super-entity and adds only z. Its attribute must not reuse x or y, since a
    // name repeated between an entity and its super-entity is refused. The relationship r is
    // declared on A alone, with Owner's to-many as for its inverse.
    static const auto model = ObjectModel::create(QStringLiteral("Hierarchy"),
        {
            { QStringLiteral("A"),
                { { QStringLiteral("x"), AttributeType::String }, { QStringLiteral("y"), AttributeType::Integer64 } },
                { { QStringLiteral("r"), QStringLiteral("Owner"), QStringLiteral("as") } } },
            { QStringLiteral("B"), { { QStringLiteral("z"), AttributeType::String } }, {}, QStringLiteral("A") },
            { QStringLiteral("Owner"), { { QStringLiteral("name"), AttributeType::String } },
                { { QStringLiteral("as"), QStringLiteral("A"), QStringLiteral("r"), true } } },
        });
    return model;
}

inline QString databasePath(const QString &name = QStringLiteral("store.db"))
{
    // Calls with the same name give the same path, which lets a test reopen its store; a test with
    // two stores must pass two names. The folder is not created here.
    return testsupport::testHome() + QStringLiteral("/stores/") + name;
}

// A top-level context over a new coordinator with one store; nothing when the store cannot be opened.
inline std::shared_ptr<ObjectContext> openContext(const std::shared_ptr<const ObjectModel> &model, const QString &path,
    const QString &passphrase = QStringLiteral("secret"), Error *error = nullptr)
{
    auto coordinator = PersistentStoreCoordinator::create(model);
    // Set before the store type is chosen, so plain and encrypted stores both get the migration
    // options.
    QVariantMap options { { QString::fromLatin1(kMigratePersistentStoresAutomaticallyOption), true },
        { QString::fromLatin1(kInferMappingModelAutomaticallyOption), true } };
    QString type = QString::fromLatin1(kSQLiteStoreType);
    // The test is for null, not for empty: passing QString() selects the plain SQLite store, while
    // a passphrase that is empty but not null still selects the encrypted one. The type and the
    // passphrase option change together.
    if (!passphrase.isNull()) {
        options.insert(QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey), passphrase);
        type = QString::fromLatin1(EncryptedStore::EncryptedStoreType);
    }
    // The context is made only once the store is in place, so a caller gets either a usable
    // context or null, and must check before using it.
    if (!coordinator->addPersistentStore(type, QString(), path, options, error))
        return nullptr;
    auto context = ObjectContext::create(QStringLiteral("test"));
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

inline std::shared_ptr<EncryptedStore> storeOf(const std::shared_ptr<ObjectContext> &context)
{
    // The context must have a coordinator, as one from openContext does.
    return context->persistentStoreCoordinator()->store();
}

inline void closeStore(const std::shared_ptr<ObjectContext> &context)
{
    auto coordinator = context->persistentStoreCoordinator();
    // A fatal assertion leaves only this helper, which is also why it returns void. The calling
    // test carries on after a failure unless it checks for one.
    ASSERT_TRUE(coordinator->removePersistentStore(coordinator->store()));
}

inline QList<std::shared_ptr<ManagedObject>> fetchAll(const std::shared_ptr<ObjectContext> &context,
    const QString &entity, const Predicate::Pointer &predicate = nullptr, Error *error = nullptr)
{
    FetchRequest request(entity);
    request.setPredicate(predicate);
    const auto result = context->executeFetchRequest(request, error);
    // A failed fetch and a fetch with no matches both give an empty list, so a test that must tell
    // them apart has to pass error.
    return result ? *result : QList<std::shared_ptr<ManagedObject>>();
}

} // namespace objectstoretest
