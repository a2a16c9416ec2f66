/*
 * Holds the presenter shared by the whole process behind a mutex, starting with one that drops
 * errors.
 */
#include "NVErrorPresenter.h"

#include <mutex>

namespace {

class SilentPresenter final : public NVErrorPresenter
{
public:
    void presentError(const platform::Error &) override { }
};

std::mutex presenterMutex;
std::shared_ptr<NVErrorPresenter> &installedPresenter()
{
    static std::shared_ptr<NVErrorPresenter> presenter = std::make_shared<SilentPresenter>();
    return presenter;
}

} // namespace

std::shared_ptr<NVErrorPresenter> NVErrorPresenter::current()
{
    std::lock_guard lock(presenterMutex);
    // The caller shares ownership, so its presenter survives a later install().
    return installedPresenter();
}

void NVErrorPresenter::install(std::shared_ptr<NVErrorPresenter> presenter)
{
    std::lock_guard lock(presenterMutex);
    // Null brings the silent presenter back, so current() never answers null.
    installedPresenter() = presenter ? std::move(presenter) : std::make_shared<SilentPresenter>();
}
