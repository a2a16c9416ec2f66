#pragma once

#include "platform/system/SecretStore.h"

#include <functional>

namespace platform {

// The secret store over QtKeychain, which speaks to the Secret Service (libsecret) of the session.
// The secret is written as text, so the store holds exactly its UTF-8 bytes; QtKeychain's plain-text
// fallback file is never used.
//
// Threads: QtKeychain jobs are QObjects whose replies arrive through the main thread's event loop.
// Called on the main thread, a call runs its job in a local event loop that leaves user input queued,
// so the rest of the application keeps being served while the store answers (an unlock prompt may take
// as long as the user does). Called on another thread, the call hops to the main thread and waits
// there; that thread must not itself be waiting for the caller. Without a running Qt application, and from
// another thread once the main loop has ended, the calls fail with NotAvailable.
class SecretStoreQtKeychain final : public SecretStore
{
public:
    [[nodiscard]] Lookup find(const SecretItem &item, Error *error = nullptr) override;
    [[nodiscard]] bool store(const SecretItem &item, const QString &secret, Error *error = nullptr) override;
    [[nodiscard]] bool remove(const SecretItem &item, Error *error = nullptr) override;

private:
    static Error onMainThread(const std::function<Error()> &body);
};

} // namespace platform
