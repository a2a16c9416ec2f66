#pragma once

#include "platform/dispatch/Operation.h"

#include <functional>

namespace platform {

// An operation that runs one block.
class BlockOperation : public Operation
{
public:
    explicit BlockOperation(std::function<void()> block);

    void main() override;

private:
    std::function<void()> m_block;
};

} // namespace platform
