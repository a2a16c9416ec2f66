#pragma once

#include "platform/hotkeys/GlobalHotKeys.h"
#include "shell/NVAlertManager.h"
#include "shell/shortcuts/SRRecorderCell.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <vector>

namespace srtest {

// A hot-key back-end that keeps no grabs: it answers the system-wide question from a set and counts suspends.
class FakeHotKeys final : public platform::GlobalHotKeys
{
public:
    // Taken system-wide; `hasList` false answers "cannot tell" like the portal.
    QSet<QPair<qint64, quint64>> taken;
    bool hasList = true;
    int probes = 0;

    // A desktop that gives programs no system-wide shortcuts at all.
    bool windowsOnly = false;

    Backend backend() const override
    {
        return windowsOnly ? Backend::None : hasList ? Backend::X11 : Backend::Portal;
    }
    QString backendName() const override { return hasList ? QStringLiteral("X11") : QStringLiteral("portal"); }
    // Registrations refused as held by another program.
    QSet<QPair<qint64, quint64>> refused;
    QHash<QString, platform::HotKeyCombo> registered;
    std::optional<platform::Error> registerHotKey(
        const QString &id, const QString &, platform::HotKeyCombo combo) override
    {
        if (refused.contains({ combo.keyCode, combo.cocoaFlags }))
            return platform::Error::make(1, QStringLiteral("Another program already uses this shortcut."));
        registered.insert(id, combo);
        return std::nullopt;
    }
    void unregisterHotKey(const QString &id) override { registered.remove(id); }
    void suspend() override { ++m_suspendCount; }
    void resume() override { --m_suspendCount; }
    int suspendCount() const { return m_suspendCount; }
    std::optional<bool> isTakenBySystem(platform::HotKeyCombo combo) override
    {
        ++probes;
        if (!hasList)
            return std::nullopt;
        return taken.contains({ combo.keyCode, combo.cocoaFlags });
    }
};

// The cell's view in tests: records what the cell asked of it; ticks run when the test says so.
class RecordingView final : public SRRecorderCellView
{
public:
    std::vector<NVAlert> alerts;
    int beeps = 0;
    int ticksScheduled = 0;
    bool firstResponder = true;

    bool isFirstResponder() const override { return firstResponder; }
    void scheduleTransitionTick(double) override { ++ticksScheduled; }
    void beep() override { ++beeps; }
    void runAlert(const NVAlert &alert) override { alerts.push_back(alert); }
};

// Hears the combinations and refuses those listed.
class RecordingDelegate final : public SRRecorderCellDelegate
{
public:
    std::vector<_KeyCombo> changes;
    QSet<QPair<qint64, quint64>> refused;
    QString reason;

    void shortcutRecorderCellKeyComboDidChange(SRRecorderCell &, _KeyCombo combo) override { changes.push_back(combo); }
    bool shortcutRecorderCellIsKeyCodeAndFlagsTaken(SRRecorderCell &, qint64 code, quint64 flags, QString *why) override
    {
        if (!refused.contains({ code, flags }))
            return false;
        if (why)
            *why = reason;
        return true;
    }
};

} // namespace srtest
