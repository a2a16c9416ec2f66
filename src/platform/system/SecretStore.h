#pragma once

#include "platform/core/Error.h"

#include <QString>

#include <memory>

namespace platform {

// One item of the user's secret store, named by service and account.
struct SecretItem
{
    QString service;
    QString account;
};

// The user's secret store (on Linux the Secret Service of the desktop session). Items are generic
// passwords named by service and account; the secret is kept as the UTF-8 bytes of a text.
//
// Calls block until the store has answered. Failures come back as errors in the application's domain
// whose codes are the status codes below, which logs print as numbers.
class SecretStore
{
public:
    enum Status : qint64 {
        ItemNotFound = -25300,
        NotAvailable = -25291, // no secret store in this session
        AuthorizationFailed = -25293, // the store refused access
        UserCanceled = -128, // the user refused access
        InvalidParameter = -50, // refused before reaching the store
        InternalFailure = -26276,
    };

    enum class Lookup { Found, NotFound, Failed };

    virtual ~SecretStore() = default;

    // Whether the item exists. No secret leaves the store through this call.
    [[nodiscard]] virtual Lookup find(const SecretItem &item, Error *error = nullptr) = 0;

    // Adds the item, or replaces the secret of the existing one, so one item remains.
    [[nodiscard]] virtual bool store(const SecretItem &item, const QString &secret, Error *error = nullptr) = 0;

    // Deletes the item; an absent item fails with ItemNotFound.
    [[nodiscard]] virtual bool remove(const SecretItem &item, Error *error = nullptr) = 0;

    // The store of the desktop session.
    static std::shared_ptr<SecretStore> systemStore();
};

} // namespace platform
