// An item's hidden state: its changes, written through to the index and told to the item's listeners in the order
// they were made, and the mark of an unfinished unhide.
#include "NVItem.h"

#include "NVItemChangeChannel.h"
#include "NVItemHiddenStateListener.h"
#include "NVItemManagedObject.h"
#include "NVItemShared.h"
#include "foundation/ChangeNotices.h"
#include "vault/crypto/NVValueCryptor.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

using namespace nvitemparts;

bool NVItem::setIsHidden(bool hidden)
{
    std::unique_lock stateChange(m_hiddenStateMutex);
    postWillChangeOnMainThread(SELECTOR_KEY(NVItem, isHidden));
    bool changed = false;
    QList<std::shared_ptr<NVItemHiddenStateListener>> told;
    {
        std::lock_guard listenersLock(m_listenersMutex);
        {
            std::lock_guard lock(m_mutex);
            changed = m_isHidden != hidden;
            m_isHidden = hidden;
            m_movedBack = false;
        }
        for (const ListenerEntry &entry : std::as_const(m_listeners)) {
            if (auto strong = entry.listener.lock())
                told << strong;
        }
    }
    postDidChangeOnMainThread(SELECTOR_KEY(NVItem, isHidden));
    NVItemChangeChannel::announce(*this, SELECTOR_KEY(NVItem, isHidden));
    // Listeners keep counts: telling them about a state the item already had would make the counts drift, and so
    // would telling them in another order than the changes were made (a hide heard before the unhide it followed).
    if (changed) {
        for (const auto &listener : std::as_const(told)) {
            if (hidden)
                listener->didHideItem(this);
            else
                listener->didUnhideItem(this);
        }
    }
    stateChange.unlock();
    return writeThrough("Error saving hidden state of %@ to local context %@",
        "Error saving hidden state of %@ to main context %@",
        [hidden](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            return setSealed(record, kHiddenState, cryptor.encryptObject(hidden));
        });
}

bool NVItem::markMovedBack(platform::Error *error)
{
    return stageMovedBack(error) && commitMovedBack(error);
}

bool NVItem::stageMovedBack(platform::Error *error)
{
    const bool written = writeThrough("Error saving hidden state of %@ to local context %@",
        "Error saving hidden state of %@ to main context %@",
        [](NVItemManagedObject &record, const NVValueCryptor &cryptor) {
            return setSealed(record, kHiddenState, cryptor.encryptObject(kMovedBackState));
        });
    if (!written && error)
        *error = platform::Error::make(512, QStringLiteral("The unhide could not be recorded."));
    return written;
}

bool NVItem::commitMovedBack(platform::Error *error)
{
    // The write-through pushed the change to the vault's context; it is on disk once that context is saved.
    if (!commitFilesRecordsToStore(error))
        return false;
    std::lock_guard lock(m_mutex);
    m_movedBack = true;
    return true;
}

bool NVItem::isMovedBack() const
{
    std::lock_guard lock(m_mutex);
    return m_movedBack;
}

QList<NVItem::ListenerEntry> NVItem::sharedListeners(QList<ListenerEntry> listeners)
{
    // The items of a vault are heard by the same few listeners (their vault, the vault manager, a group): equal
    // lists are one list, shared, instead of one each. A few lists made last are kept to be handed on; they hold
    // their listeners weakly, and a dead listener's entry still names its own control block, never a new one's.
    // Never destroyed: items let go at exit, after static objects, still unregister.
    static QBasicMutex mutex;
    static auto &recent = *new QList<QList<ListenerEntry>>;
    constexpr qsizetype kRecentLists = 8;
    if (listeners.isEmpty())
        return {};
    const auto same = [](const QList<ListenerEntry> &a, const QList<ListenerEntry> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ListenerEntry &x, const ListenerEntry &y) {
            return x.key == y.key && !x.listener.owner_before(y.listener) && !y.listener.owner_before(x.listener);
        });
    };
    std::lock_guard lock(mutex);
    for (qsizetype i = 0; i < recent.size(); ++i) {
        if (same(recent.at(i), listeners)) {
            if (i > 0)
                recent.move(i, 0);
            return recent.first();
        }
    }
    if (recent.size() == kRecentLists)
        recent.removeLast();
    recent.prepend(listeners);
    return listeners;
}

bool NVItem::registerHiddenStateListener(const std::weak_ptr<NVItemHiddenStateListener> &listener)
{
    std::lock_guard lock(m_listenersMutex);
    const auto strong = listener.lock();
    bool known = !strong;
    for (const ListenerEntry &entry : std::as_const(m_listeners))
        known = known || entry.key == strong.get();
    if (!known) {
        QList<ListenerEntry> grown;
        grown.reserve(m_listeners.size() + 1);
        grown << m_listeners << ListenerEntry { strong.get(), listener };
        m_listeners = sharedListeners(std::move(grown));
    }
    return isHidden();
}

bool NVItem::unregisterHiddenStateListener(const NVItemHiddenStateListener *listener)
{
    std::lock_guard lock(m_listenersMutex);
    const auto heard = [listener](const ListenerEntry &entry) { return entry.key == listener; };
    if (std::any_of(m_listeners.cbegin(), m_listeners.cend(), heard)) {
        QList<ListenerEntry> kept;
        std::copy_if(m_listeners.cbegin(), m_listeners.cend(), std::back_inserter(kept),
            [&heard](const ListenerEntry &entry) { return !heard(entry); });
        m_listeners = sharedListeners(std::move(kept));
    }
    return isHidden();
}

QList<std::shared_ptr<NVItemHiddenStateListener>> NVItem::listeners() const
{
    QList<std::shared_ptr<NVItemHiddenStateListener>> alive;
    std::lock_guard lock(m_listenersMutex);
    for (const ListenerEntry &entry : m_listeners) {
        if (auto strong = entry.listener.lock())
            alive << strong;
    }
    return alive;
}

void NVItem::notifyAttributesUpdated()
{
    for (const auto &listener : listeners())
        listener->didUpdateAttributes(this);
}
