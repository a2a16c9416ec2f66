/*
 * Links the scopes of a thread into a stack through m_outer, with the innermost in t_scope, and
 * passes gathered contexts outwards until the outermost scope saves them.
 */
#include "NVSharedSaves.h"

#include "foundation/logging/DDLog.h"
#include "platform/objectstore/ObjectContext.h"

#include <algorithm>

namespace {
thread_local NVSharedSaves *t_scope = nullptr;
}

NVSharedSaves::NVSharedSaves()
    : m_outer(t_scope)
{
    t_scope = this;
}

NVSharedSaves::~NVSharedSaves()
{
    // Comes first, so that putOff() below adds to the outer scope and not to the one being
    // destroyed.
    t_scope = m_outer;
    if (m_outer) {
        for (const auto &context : m_contexts)
            (void)putOff(context);
        return;
    }
    for (const auto &context : m_contexts) {
        platform::Error error;
        if (!context->saveChangesThrough(context->changeCount(), &error))
            DDLogError("Failed to save DB error: %@", error);
    }
}

bool NVSharedSaves::putOff(const std::shared_ptr<platform::ObjectContext> &context)
{
    // False leaves the save to the caller.
    if (!t_scope || !context)
        return false;
    auto &contexts = t_scope->m_contexts;
    if (std::find(contexts.cbegin(), contexts.cend(), context) == contexts.cend())
        contexts.push_back(context);
    return true;
}
