/*
 * Supplies one shared idle operation whose answers are constant, so it needs no lock.
 */
#include "NVHideOperationState.h"

namespace {

class IdleOperation final : public NVHideOperationState
{
public:
    bool isWaiting() const override { return false; }
    bool isExecuting() const override { return false; }
    double progress() const override { return 0; }
    NVHideOperationResultState resultState() const override { return NVHideOperationResultStateNotFinished; }
};

} // namespace

std::shared_ptr<NVHideOperationState> NVHideOperationState::dummyOperation()
{
    // Each call answers the same pointer, which lets NVItem::setHideOperation recognize the
    // placeholder by address.
    static const std::shared_ptr<NVHideOperationState> idle = std::make_shared<IdleOperation>();
    return idle;
}
