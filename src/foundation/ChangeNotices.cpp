/*
 * Posts change notices for one key of an observable object, either on the main thread or directly
 * on the calling thread. The main-thread selector forms pass through to the key forms, and the
 * single-index forms to the index-set forms, so the check for a null key sits only in the
 * functions that call the Observable.
 */
#include "ChangeNotices.h"

using platform::IndexSet;
using platform::KeyValueChangeKind;
using platform::Observable;

void willChangeValueForKeyOnMainThread(Observable &receiver, const QString &key)
{
    // Only a null key is dropped; an empty string that is not null is still posted.
    if (!key.isNull())
        receiver.postWillChangeOnMainThread(key);
}

void didChangeValueForKeyOnMainThread(Observable &receiver, const QString &key)
{
    if (!key.isNull())
        receiver.postDidChangeOnMainThread(key);
}

void willChangeValueForKeySelector(Observable &receiver, const QString &keySelector)
{
    if (!keySelector.isNull())
        receiver.willChangeValueForKey(keySelector);
}

void didChangeValueForKeySelector(Observable &receiver, const QString &keySelector)
{
    if (!keySelector.isNull())
        receiver.didChangeValueForKey(keySelector);
}

void willChangeValueOnMainThreadForKeySelector(Observable &receiver, const QString &keySelector)
{
    willChangeValueForKeyOnMainThread(receiver, keySelector);
}

void didChangeValueOnMainThreadForKeySelector(Observable &receiver, const QString &keySelector)
{
    didChangeValueForKeyOnMainThread(receiver, keySelector);
}

void fireUpdateOnMainThreadForKeySelector(Observable &receiver, const QString &keySelector)
{
    // Will-change goes first so that the notices form a proper pair; no value is changed between
    // the two calls.
    willChangeValueOnMainThreadForKeySelector(receiver, keySelector);
    didChangeValueOnMainThreadForKeySelector(receiver, keySelector);
}

void willChange(Observable &receiver, KeyValueChangeKind change, const IndexSet &indexes, const QString &keySelector)
{
    if (!keySelector.isNull())
        receiver.willChange(change, indexes, keySelector);
}

void didChange(Observable &receiver, KeyValueChangeKind change, const IndexSet &indexes, const QString &keySelector)
{
    if (!keySelector.isNull())
        receiver.didChange(change, indexes, keySelector);
}

void willChange(Observable &receiver, KeyValueChangeKind change, int index, const QString &keySelector)
{
    // The one index becomes a set, so the null check and the posting are shared with the overload
    // above.
    willChange(receiver, change, IndexSet(index), keySelector);
}

void didChange(Observable &receiver, KeyValueChangeKind change, int index, const QString &keySelector)
{
    didChange(receiver, change, IndexSet(index), keySelector);
}
