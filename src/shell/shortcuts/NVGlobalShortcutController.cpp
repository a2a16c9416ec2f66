/*
 * Keeps two system-wide hot keys registered from the combinations in the user defaults and passes
 * their presses to the application delegate. An update writes the new combination to the store
 * first and then registers both shortcuts from what the store returns, so the store is the one
 * source for them. The outcome of a registration and a later loss both go through setRefusal, so
 * one map answers why a shortcut does not work. The back-end is made at the first call that needs
 * it, unless the constructor was given one.
 */
#include "shell/shortcuts/NVGlobalShortcutController.h"

#include "foundation/logging/DDLog.h"
#include "platform/system/UserDefaults.h"
#include "shell/delegate/NVAppDelegate.h"

#include <QVariantMap>

namespace {

// Only resetSharedInstanceForTesting deletes it, so no destructor of the controller runs at
// process exit.
NVGlobalShortcutController *g_instance = nullptr;
// The back-end the next instance takes (tests).
std::unique_ptr<platform::GlobalHotKeys> g_nextHotKeys;

// The stored combination; a value missing from the store (its registration gone with a new store) is the default,
// never 0, which would be the key A without modifiers.
_KeyCombo comboFromDefaults(const char *codeKey, const char *modifierKey, qint64 defaultCode)
{
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // The two halves fall back separately: a stored modifier mask with no stored code gives that
    // mask with defaultCode.
    _KeyCombo combo { NVGlobalShortcutController::kDefaultModifiers, defaultCode };
    if (defaults.objectForKey(QLatin1String(modifierKey)).isValid())
        combo.flags = quint64(defaults.integerForKey(QLatin1String(modifierKey)));
    // Signed: -1 is a cleared combination, never a key code.
    if (defaults.objectForKey(QLatin1String(codeKey)).isValid())
        combo.code = defaults.integerForKey(QLatin1String(codeKey));
    return combo;
}

void storeCombo(_KeyCombo combo, const char *codeKey, const char *modifierKey)
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setInteger(combo.code, QLatin1String(codeKey));
    // Stored as an unsigned 64-bit value, the type the constructor also registers for the modifier
    // defaults.
    defaults.setObject(QVariant::fromValue<qulonglong>(combo.flags), QLatin1String(modifierKey));
}

} // namespace

// The move empties g_nextHotKeys, so a back-end handed in for a test serves one instance and the
// one after it makes its own.
NVGlobalShortcutController &NVGlobalShortcutController::sharedInstance()
{
    // Main thread only, so a plain first-use check is enough.
    if (!g_instance)
        g_instance = new NVGlobalShortcutController(std::move(g_nextHotKeys));
    return *g_instance;
}

void NVGlobalShortcutController::resetSharedInstanceForTesting(std::unique_ptr<platform::GlobalHotKeys> hotKeys)
{
    // References from an earlier sharedInstance() call dangle from here on.
    delete g_instance;
    g_instance = nullptr;
    g_nextHotKeys = std::move(hotKeys);
}

NVGlobalShortcutController::NVGlobalShortcutController(std::unique_ptr<platform::GlobalHotKeys> hotKeys)
    : m_hotKeys(std::move(hotKeys))
{
    platform::UserDefaults::standardUserDefaults().registerDefaults({
        { QLatin1String(kHideCodeKey), kDefaultHideCode },
        { QLatin1String(kHideModifierKey), QVariant::fromValue<qulonglong>(kDefaultModifiers) },
        { QLatin1String(kLockCodeKey), kDefaultLockCode },
        { QLatin1String(kLockModifierKey), QVariant::fromValue<qulonglong>(kDefaultModifiers) },
    });
    // A given back-end is connected here because hotKeys() connects only one it has made itself.
    if (m_hotKeys)
        connectHotKeys();
}

// Call it once for each back-end: a second connection would deliver every press twice.
void NVGlobalShortcutController::connectHotKeys()
{
    connect(m_hotKeys.get(), &platform::GlobalHotKeys::activated, this, &NVGlobalShortcutController::hotKeyActivated);
    // m_registered stays true after a loss, so the next registration still unregisters the lost id
    // first.
    connect(m_hotKeys.get(), &platform::GlobalHotKeys::lost, this,
        [this](const QString &id, const platform::Error &reason) {
            DDLogError("The global shortcut \"%@\" was lost: %@", id, reason.description());
            setRefusal(id, reason);
        });
}

NVGlobalShortcutController::~NVGlobalShortcutController() = default;

platform::GlobalHotKeys &NVGlobalShortcutController::hotKeys()
{
    // Callers get a back-end even where the desktop offers none: Backend::None is still an object,
    // so they need no null check.
    if (!m_hotKeys) {
        m_hotKeys = platform::GlobalHotKeys::create();
        connectHotKeys();
        if (m_hotKeys->backend() == platform::GlobalHotKeys::Backend::None)
            DDLogInfo("Global shortcuts work only while a window of Nivello is active: this desktop offers no "
                      "system-wide shortcuts to applications.");
        else
            DDLogInfo("Global shortcuts are registered through %@.", m_hotKeys->backendName());
    }
    return *m_hotKeys;
}

_KeyCombo NVGlobalShortcutController::hideAllCombo() const
{
    return comboFromDefaults(kHideCodeKey, kHideModifierKey, kDefaultHideCode);
}

_KeyCombo NVGlobalShortcutController::lockCombo() const
{
    return comboFromDefaults(kLockCodeKey, kLockModifierKey, kDefaultLockCode);
}

void NVGlobalShortcutController::updateHideAllCombo(_KeyCombo combo)
{
    storeCombo(combo, kHideCodeKey, kHideModifierKey);
    registerGlobalHotKeys();
}

void NVGlobalShortcutController::updateLockCombo(_KeyCombo combo)
{
    storeCombo(combo, kLockCodeKey, kLockModifierKey);
    registerGlobalHotKeys();
}

void NVGlobalShortcutController::restoreDefaults()
{
    // Each update below registers both shortcuts, so the first one still uses the old hide
    // combination. If that was Super+Ctrl+L, both ids ask for the same keys for a moment; the
    // second update unregisters both and registers the final pair, which also replaces any refusal
    // from the first.
    unregisterPreviousHotKeys();
    updateLockCombo({ kDefaultModifiers, kDefaultLockCode });
    updateHideAllCombo({ kDefaultModifiers, kDefaultHideCode });
}

void NVGlobalShortcutController::unregisterPreviousHotKeys()
{
    // Without this check, the first registration or a restore would ask the back-end to drop ids
    // it never had.
    if (!m_registered)
        return;
    hotKeys().unregisterHotKey(QLatin1String(kHideAllId));
    hotKeys().unregisterHotKey(QLatin1String(kLockId));
    m_registered = false;
}

void NVGlobalShortcutController::registerGlobalHotKeys()
{
    // Both go before either is registered, so a combination moved from one shortcut to the other
    // is not still held by this program.
    unregisterPreviousHotKeys();
    registerOne(QLatin1String(kHideAllId), QStringLiteral("Hide all items"), hideAllCombo());
    registerOne(QLatin1String(kLockId), QStringLiteral("Lock Nivello"), lockCombo());
    // Set even when a shortcut was refused, so the next pass unregisters both ids whatever
    // happened to them.
    m_registered = true;
}

void NVGlobalShortcutController::registerOne(const QString &id, const QString &description, _KeyCombo combo)
{
    // The two structs order their members differently: HotKeyCombo takes the code first, _KeyCombo
    // the flags.
    std::optional<platform::Error> refusal
        = hotKeys().registerHotKey(id, description, platform::HotKeyCombo { combo.code, combo.flags });
    if (refusal)
        DDLogError("The global shortcut \"%@\" (%@) was refused: %@", id,
            SRReadableStringForCocoaModifierFlagsAndKeyCode(combo.flags, combo.code), refusal->description());
    // Called on success too: an empty refusal removes the one left from an earlier attempt.
    setRefusal(id, std::move(refusal));
}

void NVGlobalShortcutController::setRefusal(const QString &id, std::optional<platform::Error> refusal)
{
    // A copy taken before the map changes, to compare with afterwards.
    const std::optional<platform::Error> before = lastRefusal(id);
    if (refusal)
        m_refusals.insert(id, *refusal);
    else
        m_refusals.remove(id);
    // The first test settles the cases where just one of the two is set, so *refusal is read only
    // when both are. The same error with the same description again, or success after success,
    // counts as no change.
    const bool changed = before.has_value() != refusal.has_value()
        || (before && (!(*before == *refusal) || before->description() != refusal->description()));
    // Emitted after the map is updated, so a slot that calls lastRefusal sees the new state.
    if (changed)
        emit refusalChanged(id);
}

std::optional<platform::Error> NVGlobalShortcutController::lastRefusal(const QString &id) const
{
    const auto found = m_refusals.constFind(id);
    if (found == m_refusals.cend())
        return std::nullopt;
    return *found;
}

QString NVGlobalShortcutController::assignedTrigger(const QString &id) const
{
    // Asks only a back-end that exists already; a query does not create one.
    return m_hotKeys ? m_hotKeys->assignedTrigger(id) : QString();
}

void NVGlobalShortcutController::suspend()
{
    // Each call needs its own resume(), since suspensions are counted: after two suspends, one
    // resume leaves the shortcuts off.
    hotKeys().suspend();
}

void NVGlobalShortcutController::resume()
{
    hotKeys().resume();
}

std::optional<bool> NVGlobalShortcutController::isTakenBySystem(_KeyCombo combo)
{
    return hotKeys().isTakenBySystem(platform::HotKeyCombo { combo.code, combo.flags });
}

void NVGlobalShortcutController::hotKeyActivated(const QString &id)
{
    NVAppDelegate *delegate = NVAppDelegate::sharedDelegate();
    // A press that arrives while there is no delegate is dropped, as is an id other than the two
    // below.
    if (!delegate)
        return;
    if (id == QLatin1String(kHideAllId))
        delegate->gotHideGlobalShortcut();
    else if (id == QLatin1String(kLockId))
        delegate->gotLockGlobalShortcut();
}
