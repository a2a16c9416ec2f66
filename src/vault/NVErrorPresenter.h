#pragma once

#include "platform/core/Error.h"

#include <memory>

// Shows an error to the user in the platform's standard modal alert. The application shell installs its
// presenter at start-up; until then (and in engine tests) errors are only logged by their callers, so nothing
// here ever waits for a dialog.
class NVErrorPresenter
{
public:
    virtual ~NVErrorPresenter() = default;
    // Called on the main thread.
    virtual void presentError(const platform::Error &error) = 0;

    // The installed presenter; a presenter that does nothing when none is installed.
    static std::shared_ptr<NVErrorPresenter> current();
    // Installs `presenter`; null restores the silent one.
    static void install(std::shared_ptr<NVErrorPresenter> presenter);
};
