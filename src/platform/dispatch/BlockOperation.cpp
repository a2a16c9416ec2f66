/*
 * Runs its block, then drops it, so the captures go before the operation does.
 */
#include "platform/dispatch/BlockOperation.h"

namespace platform {

BlockOperation::BlockOperation(std::function<void()> block)
    : m_block(std::move(block))
{ }

void BlockOperation::main()
{
    if (m_block)
        m_block();
    m_block = nullptr;
}

} // namespace platform
