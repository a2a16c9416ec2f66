#pragma once

#include "platform/observation/Observable.h"

#include <memory>

// How a hide or unhide ended: 0 not finished (also the idle placeholder), 1 done, 2 cancelled, 3 failed,
// 4 a hide cancelled before encryption whose item could not be moved back (it stays in the temporary folder).
enum NVHideOperationResultState : int {
    NVHideOperationResultStateNotFinished = 0,
    NVHideOperationResultStateDone = 1,
    NVHideOperationResultStateCancelled = 2,
    NVHideOperationResultStateFailed = 3,
    NVHideOperationResultStateCancelledInTemporaryFolder = 4,
};

// What an item and its observers see of the operation in charge of it: the hide operation implements it, and
// an idle placeholder stands in while no operation is. Observers watch the keys "isWaiting", "isExecuting",
// "progress" and "resultState".
class NVHideOperationState : public platform::Observable
{
public:
    virtual bool isWaiting() const = 0;
    virtual bool isExecuting() const = 0;
    // 0 to 1.
    virtual double progress() const = 0;
    virtual NVHideOperationResultState resultState() const = 0;

    // The shared idle placeholder: not waiting, not running, no progress, not finished.
    static std::shared_ptr<NVHideOperationState> dummyOperation();
};
