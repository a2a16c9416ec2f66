#pragma once

class NVItem;

// Hears an item's hidden state. Items hold their listeners without ownership (weak references) and call them
// on the thread that changes the state, so implementations guard their own counters.
class NVItemHiddenStateListener
{
public:
    virtual ~NVItemHiddenStateListener() = default;
    // The item has just become hidden.
    virtual void didHideItem(NVItem *item) = 0;
    // The item has just become visible.
    virtual void didUnhideItem(NVItem *item) = 0;
    // The item's attribute dictionary (and so its tags) has just changed.
    virtual void didUpdateAttributes(NVItem *item) { (void)item; }
};
