#pragma once

// The store work that the shutdown probes leave queued when their process ends.

#include "platform/objectstore/EncryptedStore.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/objectstore/ObjectContext.h"
#include "platform/objectstore/ObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"

#include <QString>
#include <QVariantMap>

#include <memory>

namespace shutdownprobe {

inline constexpr int kRecords = 40;

inline std::shared_ptr<const platform::ObjectModel> model()
{
    static const auto model = platform::ObjectModel::create(QStringLiteral("Probe"),
        { { QStringLiteral("Entry"), { { QStringLiteral("text"), platform::AttributeType::String } }, {} } });
    return model;
}

// A top-level context over a new encrypted store at `path`; nothing when it cannot be opened.
inline std::shared_ptr<platform::ObjectContext> openStore(const QString &path)
{
    auto coordinator = platform::PersistentStoreCoordinator::create(model());
    const QVariantMap options { { QString::fromLatin1(EncryptedStore::EncryptedStorePassphraseKey),
        QStringLiteral("probe") } };
    if (!coordinator->addPersistentStore(
            QString::fromLatin1(EncryptedStore::EncryptedStoreType), QString(), path, options))
        return nullptr;
    auto context = platform::ObjectContext::create(QStringLiteral("probe"));
    context->setPersistentStoreCoordinator(coordinator);
    return context;
}

// Writes every record through a child context of its own, then leaves the top-level save of each queued on
// the top-level context, as the vault's item and group setters do.
inline void queueWriteThroughSaves(const std::shared_ptr<platform::ObjectContext> &top)
{
    for (int i = 0; i < kRecords; ++i) {
        auto child = platform::ObjectContext::create(QStringLiteral("item"));
        child->setParentContext(top);
        bool pushed = false;
        child->performBlockAndWait([&] {
            if (auto record = child->insertNewObject(QStringLiteral("Entry"))) {
                record->setValue(QStringLiteral("text"), QStringLiteral("record %1").arg(i));
                pushed = child->save();
            }
        });
        if (pushed)
            top->performBlock([top] { (void)top->save(); });
    }
}

// The records stored at `path`, or -1 when the store cannot be read.
inline int storedRecords(const QString &path)
{
    const auto context = openStore(path);
    if (!context)
        return -1;
    const auto count = context->countForFetchRequest(platform::FetchRequest(QStringLiteral("Entry")));
    const auto coordinator = context->persistentStoreCoordinator();
    (void)coordinator->removePersistentStore(coordinator->store());
    return count ? static_cast<int>(*count) : -1;
}

} // namespace shutdownprobe
