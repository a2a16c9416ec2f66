#pragma once

#include "platform/observation/IndexSet.h"
#include "platform/observation/Observable.h"

#include <QString>

// Change notices that any observable object posts for one of its keys.
//
// A key is the name of the property's getter; SELECTOR_KEY(Class, getter) spells it and checks at compile
// time that the getter exists. The main-thread forms reach the observers on the main thread: at once when
// called there, else queued in posting order and delivered after the value has changed, holding the object
// until delivered. The other forms notify at once on the caller's thread. A null key posts nothing.

#define SELECTOR_KEY(Class, getter) (static_cast<void>(&Class::getter), QStringLiteral(#getter))

void willChangeValueForKeyOnMainThread(platform::Observable &receiver, const QString &key);
void didChangeValueForKeyOnMainThread(platform::Observable &receiver, const QString &key);

void willChangeValueForKeySelector(platform::Observable &receiver, const QString &keySelector);
void didChangeValueForKeySelector(platform::Observable &receiver, const QString &keySelector);

void willChangeValueOnMainThreadForKeySelector(platform::Observable &receiver, const QString &keySelector);
void didChangeValueOnMainThreadForKeySelector(platform::Observable &receiver, const QString &keySelector);

// The will-change and then the did-change notice, both on the main thread.
void fireUpdateOnMainThreadForKeySelector(platform::Observable &receiver, const QString &keySelector);

// Indexed notices (insertion 2, removal 3), at once on the caller's thread.
void willChange(platform::Observable &receiver, platform::KeyValueChangeKind change, const platform::IndexSet &indexes,
    const QString &keySelector);
void didChange(platform::Observable &receiver, platform::KeyValueChangeKind change, const platform::IndexSet &indexes,
    const QString &keySelector);
void willChange(
    platform::Observable &receiver, platform::KeyValueChangeKind change, int index, const QString &keySelector);
void didChange(
    platform::Observable &receiver, platform::KeyValueChangeKind change, int index, const QString &keySelector);
