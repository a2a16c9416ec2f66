#pragma once

#include <memory>
#include <vector>

namespace platform {
class ObjectContext;
}

// The index writes of many items finishing on one thread, made as one. While a scope lives on a thread, the saves
// that item changes made on that thread would start or wait for (a write-through's save of its vault's context,
// NVVault::saveSharingWrites) are put off; the scope's end saves each context it put off once, through every change
// made by then. A thread finishing items one after another would otherwise write the index once per item.
//
// The changes are in the vault's context at once, so every reader sees them; only their write to disk waits for the
// scope's end. Scopes nest: the outermost one saves.
class NVSharedSaves
{
public:
    NVSharedSaves();
    ~NVSharedSaves();
    NVSharedSaves(const NVSharedSaves &) = delete;
    NVSharedSaves &operator=(const NVSharedSaves &) = delete;

    // True when a scope lives on this thread: the save of `context` is then left to it.
    static bool putOff(const std::shared_ptr<platform::ObjectContext> &context);

private:
    NVSharedSaves *m_outer;
    std::vector<std::shared_ptr<platform::ObjectContext>> m_contexts;
};
