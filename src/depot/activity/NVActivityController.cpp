/*
 * Drives the strip that slides open while the hide manager works. Notices from the manager set the
 * state, the progress bar and the text. Two single-shot timers delay opening and closing, so work
 * shorter than the opening delay never shows the strip. Both end in animateHeight, which moves the
 * strip's maximum height, and once the strip has closed fully a third timer clears the progress.
 */
#include "NVActivityController.h"

#include "depot/switch/NVProgressLayer.h"
#include "foundation/KTLocalizationHelper.h"
#include "hiding/operations/NVHideManager.h"
#include "platform/core/Format.h"
#include "platform/system/StringTable.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QVBoxLayout>

namespace {

QString localized(const char *key)
{
    return platform::localizedString(QString::fromLatin1(key));
}

} // namespace

NVActivityController::NVActivityController(QWidget *strip, QObject *parent)
    : QObject(parent)
    , m_strip(strip)
{
    for (QTimer *timer : { &m_openTimer, &m_closeTimer, &m_clearTimer })
        timer->setSingleShot(true);
    m_openTimer.setInterval(kOpenDelay);
    m_closeTimer.setInterval(kCloseDelay);
    m_clearTimer.setInterval(kClearDelay);
    connect(&m_openTimer, &QTimer::timeout, this, &NVActivityController::reallySetActive);
    connect(&m_closeTimer, &QTimer::timeout, this, &NVActivityController::dismiss);

    auto *layout = new QVBoxLayout(strip);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(6);
    m_progressLayer = new NVProgressLayer(strip);
    m_progressLayer->setIsInActivity(true);
    m_progressLayer->setCurrentProgress(0, false);
    m_progressLayer->setFixedHeight(12);
    layout->addWidget(m_progressLayer);
    m_remainingLabel = new QLabel(strip);
    m_remainingLabel->setTextFormat(Qt::PlainText);
    m_remainingLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_remainingLabel);
    // The strip starts closed; a minimum of 0 lets the maximum height alone decide how much of it
    // shows.
    strip->setMaximumHeight(0);
    strip->setMinimumHeight(0);

    m_animation = new QPropertyAnimation(strip, "maximumHeight", this);
    m_animation->setDuration(250);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        // Stopping an animation early doesn't emit finished, so the clearing starts only after a
        // complete close.
        if (m_height == 0)
            m_clearTimer.start();
    });
    connect(&m_clearTimer, &QTimer::timeout, this, [this] { m_progressLayer->nullCurrentProgress(); });
}

NVActivityController::~NVActivityController()
{
    m_tokens.clear();
    m_animation->stop();
}

void NVActivityController::setupWithHideManager(NVHideManager *manager)
{
    // Dropping the tokens detaches the previous manager; passing null does just that. The
    // callbacks keep a bare pointer to the manager.
    m_tokens.clear();
    if (!manager)
        return;
    // The manager announces these on the main thread; the tokens go with the controller.
    m_tokens.push_back(manager->addObserver(QStringLiteral("processing"), [this, manager](const auto &change) {
        if (!change.isPrior)
            setActive(manager->isProcessing());
    }));
    m_tokens.push_back(manager->addObserver(QStringLiteral("progress"), [this, manager](const auto &change) {
        if (!change.isPrior)
            setProgressValue(manager->progress());
    }));
    m_tokens.push_back(manager->addObserver(QStringLiteral("remainingTime"), [this, manager](const auto &change) {
        if (!change.isPrior)
            setRemainingTime(manager->remainingTime());
    }));
}

void NVActivityController::setDelays(int openDelay, int closeDelay, int clearDelay, int animationDuration)
{
    m_openTimer.setInterval(openDelay);
    m_closeTimer.setInterval(closeDelay);
    m_clearTimer.setInterval(clearDelay);
    m_animation->setDuration(animationDuration);
}

// A running animation counts too, since its end may start the clear timer.
bool NVActivityController::hasPendingTimers() const
{
    return m_openTimer.isActive() || m_closeTimer.isActive() || m_clearTimer.isActive()
        || m_animation->state() == QAbstractAnimation::Running;
}

// Each call cancels the opposite timer and restarts its own, so the latest state wins. The text
// changes at once, so "Completed!" can be read until the close delay is over.
void NVActivityController::setActive(bool active)
{
    m_remainingLabel->setText(localized(active ? "Processing..." : "Completed!"));
    if (active) {
        m_closeTimer.stop();
        m_openTimer.start();
    } else {
        m_openTimer.stop();
        m_closeTimer.start();
    }
    m_active = active;
}

void NVActivityController::reallySetActive()
{
    // Checked again when the timer fires, as the state may have changed meanwhile.
    if (m_active)
        animateHeight(kOpenHeight);
}

void NVActivityController::dismiss()
{
    if (m_active)
        return;
    animateHeight(0);
}

void NVActivityController::animateHeight(int height)
{
    m_height = height;
    // Keeps a clearing left from an earlier close from wiping the progress of a strip that is
    // opening again.
    m_clearTimer.stop();
    m_animation->stop();
    if (!m_strip)
        return;
    // Starting from the present height lets a strip that is half open turn round without a jump.
    m_animation->setStartValue(m_strip->maximumHeight());
    m_animation->setEndValue(height);
    m_animation->start();
}

void NVActivityController::setProgressValue(double progress)
{
    m_progressLayer->setCurrentProgress(progress);
}

// Replaces the text set by setActive, as both write to the same label.
void NVActivityController::setRemainingTime(quint64 seconds)
{
    m_remainingTime = seconds;
    m_remainingLabel->setText(transformedTimeFromSeconds(seconds));
}

// Names one unit, rounded down after adding a second: 0 gives 1 second, 59 gives 1 minute and 7300
// gives 2 hours. Days stop at kMaximumDays.
QString NVActivityController::transformedTimeFromSeconds(quint64 seconds)
{
    // Saturates rather than wraps for an absurd estimate.
    const quint64 n = seconds == std::numeric_limits<quint64>::max() ? seconds : seconds + 1;
    const char *unit = "second";
    quint64 count = n;
    if (n >= 86400) {
        unit = "day";
        count = std::min<quint64>(n / 86400, kMaximumDays);
    } else if (n >= 3600) {
        unit = "hour";
        count = n / 3600;
    } else if (n >= 60) {
        unit = "minute";
        count = n / 60;
    }
    const QString amount
        = KTLocalizationHelper::sharedInstance().pluralFormFromString(QString::fromLatin1(unit), count);
    return platform::format(localized("About %@").toUtf8().constData(), amount);
}
