#pragma once

#include "platform/observation/Observable.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

class NVHideManager;
class NVProgressLayer;
class QLabel;
class QPropertyAnimation;
class QWidget;

// The activity strip under the depot window's lists while the hide manager runs: one progress bar for the
// whole run and a line of text, "Processing..." at the start, "About %@" while it runs and "Completed!" at the
// end. The strip opens 0.7 s after a run starts (a run ended by then never opens it) and shuts 1 s after it
// ends, unless a new run began meanwhile; 0.3 s after shutting the bar is cleared. The timers belong to the
// controller: dropping it (the depot window at lock) stops them. Main thread.
class NVActivityController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kOpenDelay = 700; // ms
    static constexpr int kCloseDelay = 1000; // ms
    static constexpr int kClearDelay = 300; // ms
    static constexpr int kOpenHeight = 65;
    // The count of days never exceeds this in the time text.
    static constexpr quint64 kMaximumDays = 365;

    // Builds the strip's parts into `strip` (shut).
    explicit NVActivityController(QWidget *strip, QObject *parent = nullptr);
    ~NVActivityController() override;

    // Follows the manager's "processing", "progress" and "remainingTime".
    void setupWithHideManager(NVHideManager *manager);

    bool isActive() const { return m_active; }
    void setActive(bool active);
    void setProgressValue(double progress);
    quint64 remainingTime() const { return m_remainingTime; }
    void setRemainingTime(quint64 seconds);
    static QString transformedTimeFromSeconds(quint64 seconds);

    // The strip's height as set (the target of a running animation).
    int stripHeight() const { return m_height; }
    QWidget *strip() const { return m_strip; }
    QLabel *remainingLabel() const { return m_remainingLabel; }
    NVProgressLayer *progressLayer() const { return m_progressLayer; }
    // Timers still to fire (none once the strip has settled).
    bool hasPendingTimers() const;
    // Delays and animation length; tests shorten them.
    void setDelays(int openDelay, int closeDelay, int clearDelay, int animationDuration);

private:
    void reallySetActive();
    void dismiss();
    void animateHeight(int height);

    QPointer<QWidget> m_strip;
    QLabel *m_remainingLabel = nullptr;
    NVProgressLayer *m_progressLayer = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    QTimer m_openTimer;
    QTimer m_closeTimer;
    QTimer m_clearTimer;
    bool m_active = false;
    quint64 m_remainingTime = 0;
    int m_height = 0;
    std::vector<platform::ObservationToken> m_tokens;
};
