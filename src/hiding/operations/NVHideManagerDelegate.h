#pragma once

#include <memory>

class NVHideManager;
class NVItem;

// The application shell's last word on each item of a request and what it hears of the items' progress.
class NVHideManagerDelegate
{
public:
    virtual ~NVHideManagerDelegate() = default;

    // 1. During the hide filter, main thread. Setting `cancel` with a NO drops the rest of the request.
    virtual bool hideManagerAllowItemHide(NVHideManager *manager, const std::shared_ptr<NVItem> &item, bool *cancel)
        = 0;
    // 2. During the unhide filter, main thread.
    virtual bool hideManagerAllowItemUnhide(NVHideManager *manager, const std::shared_ptr<NVItem> &item) = 0;
    // 3. A hide operation begins its work, on the operation's thread.
    virtual void hideManagerDidStartHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) = 0;
    // 4. After call 1 answered NO, main thread.
    virtual void hideManagerDidRefusedHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) = 0;
    // 5. A hide ended with another result than done, on a background thread.
    virtual void hideManagerDidFailHideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) = 0;
    // 6. An unhide ended done, on a background thread.
    virtual void hideManagerDidFinishUnhideItem(NVHideManager *manager, const std::shared_ptr<NVItem> &item) = 0;
};

// Whoever sent a request hears of each item the manager does not take (a row switch moves its knob back).
class NVHideRequestSender
{
public:
    virtual ~NVHideRequestSender() = default;
    virtual void processingRefused() = 0;
};
