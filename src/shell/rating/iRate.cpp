/*
 * Decides when to ask the user about satisfaction and then for a rating, and acts on the answers.
 * applicationLaunched must run with the final version set, since it dates the first use that every
 * later check counts from. promptIfNeeded then takes one step per call: the satisfaction question
 * first, and on a later call the rating sheet. Dates, counts and answers live in the user defaults
 * and survive a restart, while the prompting and waiting flags live only in the object. The
 * sheet's answer is stored as a rated version, a declined version or a reminder date, which
 * shouldPromptForRating reads back.
 */
#include "shell/rating/iRate.h"

#include "depot/sourcelist/NVSourceListItemsModel.h"
#include "depot/window/NVMainWindowController.h"
#include "foundation/logging/DDLog.h"
#include "platform/dispatch/Clock.h"
#include "platform/system/StringTable.h"
#include "platform/system/UserDefaults.h"
#include "shell/NVAlertManager.h"
#include "shell/delegate/NVAppDelegate.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <utility>

#ifndef NIVELLO_RATINGS_URL
#define NIVELLO_RATINGS_URL ""
#endif

namespace {

constexpr double kSecondsPerDay = 24 * 60 * 60;
constexpr int kPromptWindowRetryMs = 500;

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Days from `date` to now; none for no date.
std::optional<double> daysSince(const QDateTime &date)
{
    if (!date.isValid())
        return std::nullopt;
    // Whole seconds divided by a double keep the fraction: 36 hours are 129600 / 86400 = 1.5 days.
    // A date in the future gives a negative number, which the callers treat as not yet due.
    return date.secsTo(platform::Clock::now()) / kSecondsPerDay;
}

QString localized(const char *name)
{
    return platform::localizedString(QString::fromLatin1(name));
}

QUrl builtInRatingsURL()
{
    const QUrl url(QString::fromUtf8(NIVELLO_RATINGS_URL), QUrl::StrictMode);
    const bool web = url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
    // Anything but a valid http(s) address with a host becomes an empty URL, the one value
    // openRatingsPageInAppStore tests for.
    return url.isValid() && web && !url.host().isEmpty() ? url : QUrl();
}

QWidget *depotWindow()
{
    NVAppDelegate *delegate = NVAppDelegate::sharedDelegate();
    NVMainWindowController *controller = delegate ? delegate->mainWindowController() : nullptr;
    QWidget *window = controller ? controller->window() : nullptr;
    // A hidden window counts as none, so the sheet waits until the user can see its parent.
    return window && window->isVisible() ? window : nullptr;
}

} // namespace

iRate &iRate::sharedInstance()
{
    // Never deleted, so the timer and sheet callbacks that capture the object cannot outlive it.
    // Name and version are copied from the Qt application at this first call and must be set
    // before it.
    static iRate *shared = new iRate;
    return *shared;
}

iRate::iRate()
{
    configureDefaults();
}

// Resets the members only; the statistics in the user defaults stay as they are.
void iRate::configureDefaults()
{
    m_appStoreID = 0;
    m_applicationName = QGuiApplication::applicationDisplayName();
    if (m_applicationName.isEmpty())
        m_applicationName = QCoreApplication::applicationName();
    m_applicationVersion = QCoreApplication::applicationVersion();
    usesUntilPrompt = 1;
    eventsUntilPrompt = 10;
    daysUntilPrompt = 2.0f;
    remindPeriod = 2.0f;
    daysUntilAskScatisfaction = 1.0f;
    disabled = false;
    debug = false;
    m_messageTitle.clear();
    m_message.clear();
    m_ratingsURL = builtInRatingsURL();
    m_promptingNow = false;
    m_waitingForWindow = false;
    m_delegate = nullptr;
    m_opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    m_contactSupport = nullptr;
    m_promptWindow = depotWindow;
}

void iRate::resetForTesting()
{
    configureDefaults();
}

QString iRate::messageTitle() const
{
    // Only the string table's text has its "%@" replaced by the application name; a title set by
    // the owner is returned unchanged.
    return m_messageTitle.isEmpty()
        ? localized("iRateMessageTitle_RateQuestion").replace(QStringLiteral("%@"), m_applicationName)
        : m_messageTitle;
}

QString iRate::message() const
{
    return m_message.isEmpty()
        ? localized("iRateMessage_AskingForFeedback").replace(QStringLiteral("%@"), m_applicationName)
        : m_message;
}

QString iRate::cancelButtonLabel() const
{
    return localized("iRateCancelButtonLable_NoThanks");
}

QString iRate::remindButtonLabel() const
{
    return localized("iRateRemindButtonLable_RemindLater");
}

QString iRate::rateButtonLabel() const
{
    return localized("iRateRateButtonLable_RateNow");
}

QUrl iRate::ratingsURL() const
{
    return m_ratingsURL;
}

QDateTime iRate::firstUsed() const
{
    return defaults().objectForKey(key(kiRateFirstUsedKey)).toDateTime();
}

void iRate::setFirstUsed(const QDateTime &date)
{
    defaults().setObject(date, key(kiRateFirstUsedKey));
}

QDateTime iRate::lastReminded() const
{
    return defaults().objectForKey(key(kiRateLastRemindedKey)).toDateTime();
}

void iRate::setLastReminded(const QDateTime &date)
{
    // An invalid date removes the key, so lastReminded is invalid again and shouldPromptForRating
    // sees no reminder.
    if (date.isValid())
        defaults().setObject(date, key(kiRateLastRemindedKey));
    else
        defaults().removeObjectForKey(key(kiRateLastRemindedKey));
}

unsigned iRate::usesCount() const
{
    // A negative stored value is raised to 0 before the cast; -1 would otherwise turn into a huge
    // count.
    return static_cast<unsigned>(std::max<qint64>(0, defaults().integerForKey(key(kiRateUseCountKey))));
}

void iRate::setUsesCount(unsigned count)
{
    defaults().setInteger(count, key(kiRateUseCountKey));
}

unsigned iRate::eventCount() const
{
    return static_cast<unsigned>(std::max<qint64>(0, defaults().integerForKey(key(kiRateEventCountKey))));
}

void iRate::setEventCount(unsigned count)
{
    defaults().setInteger(count, key(kiRateEventCountKey));
}

bool iRate::declinedThisVersion() const
{
    // Comparing versions lets a refusal lapse by itself: one stored for 1.2 no longer holds when
    // 1.3 runs.
    return defaults().stringForKey(key(kiRateDeclinedVersionKey)) == m_applicationVersion;
}

void iRate::setDeclinedThisVersion(bool declined)
{
    if (declined)
        defaults().setObject(m_applicationVersion, key(kiRateDeclinedVersionKey));
    else
        defaults().removeObjectForKey(key(kiRateDeclinedVersionKey));
}

bool iRate::ratedThisVersion() const
{
    return defaults().stringForKey(key(kiRateRatedVersionKey)) == m_applicationVersion;
}

void iRate::setRatedThisVersion(bool rated)
{
    if (rated)
        defaults().setObject(m_applicationVersion, key(kiRateRatedVersionKey));
    else
        defaults().removeObjectForKey(key(kiRateRatedVersionKey));
}

std::optional<bool> iRate::userEnjoysApplication() const
{
    const QVariant answer = defaults().objectForKey(key(kiRateUserEnjoysKey));
    // A missing value must stay distinct from a stored NO, because shouldAskSatisfaction asks only
    // while there is no answer.
    if (!answer.isValid())
        return std::nullopt;
    return answer.toBool();
}

QDateTime iRate::enjoyAskDate() const
{
    return defaults().objectForKey(key(kiRateEnjoyAskDateKey)).toDateTime();
}

void iRate::applicationLaunched()
{
    platform::UserDefaults &store = defaults();
    // Any difference restarts the statistics, a downgrade included. The rated and declined keys
    // are left alone, as they carry their own version.
    if (store.stringForKey(key(kiRateLastVersionUsedKey)) != m_applicationVersion) {
        store.setObject(m_applicationVersion, key(kiRateLastVersionUsedKey));
        setFirstUsed(platform::Clock::now());
        setUsesCount(0);
        setEventCount(0);
        setLastReminded(QDateTime());
        store.removeObjectForKey(key(kiRateUserEnjoysKey));
        store.removeObjectForKey(key(kiRateEnjoyAskDateKey));
    }
    // Comes after the reset, so the first launch of a version counts as use 1.
    setUsesCount(usesCount() + 1);
}

void iRate::logEvent()
{
    setEventCount(eventCount() + 1);
}

bool iRate::shouldPromptForRating() const
{
    if (disabled || declinedThisVersion() || ratedThisVersion())
        return false;
    const std::optional<double> sinceFirstUse = daysSince(firstUsed());
    if (!sinceFirstUse || *sinceFirstUse < daysUntilPrompt)
        return false;
    // With the defaults the answer must be 2 - 1 = 1 day old. If it came 1.5 days after first use,
    // the prompt is due at 2.5 days, not at 2.
    const std::optional<double> sinceAnswer = daysSince(enjoyAskDate());
    if (!sinceAnswer || *sinceAnswer < daysUntilPrompt - daysUntilAskScatisfaction)
        return false;
    const std::optional<double> sinceReminder = daysSince(lastReminded());
    // Unlike the two dates above, a missing reminder lets the prompt through.
    return !sinceReminder || *sinceReminder >= remindPeriod;
}

bool iRate::shouldAskSatisfaction() const
{
    // Tests whether an answer exists, not what it says: a stored NO also ends the question.
    if (disabled || userEnjoysApplication())
        return false;
    const std::optional<double> sinceFirstUse = daysSince(firstUsed());
    return sinceFirstUse && *sinceFirstUse > daysUntilAskScatisfaction;
}

void iRate::promptIfNeeded()
{
    if (m_promptingNow)
        return;
    if (shouldAskSatisfaction()) {
        const bool enjoys = NVAlertManager::showUserEnjoyNivelloAlert();
        defaults().setBool(enjoys, key(kiRateUserEnjoysKey));
        defaults().setObject(platform::Clock::now(), key(kiRateEnjoyAskDateKey));
        if (!enjoys && m_contactSupport)
            m_contactSupport();
        // Ends the call even after a YES, so the question and the rating sheet never follow each
        // other directly.
        return;
    }
    // No answer counts as not satisfied, and the delegate is asked last, only once the prompt is
    // otherwise due.
    if (userEnjoysApplication().value_or(false) && shouldPromptForRating()
        && (!m_delegate || m_delegate->iRateShouldPromptForRating()))
        promptForRating();
}

void iRate::promptForRating()
{
    QWidget *window = m_promptWindow ? m_promptWindow() : nullptr;
    if (!window) {
        // The exchange sets the flag and yields its old value, so repeated calls while waiting
        // share one timer.
        if (!std::exchange(m_waitingForWindow, true)) {
            QTimer::singleShot(kPromptWindowRetryMs, this, [this] {
                // Cleared before the retry, which could not start the next timer otherwise. The
                // retry skips the checks of promptIfNeeded but gives way to a sheet opened
                // meanwhile.
                m_waitingForWindow = false;
                if (!m_promptingNow)
                    promptForRating();
            });
        }
        return;
    }
    m_promptingNow = true;
    NVAlert alert;
    alert.messageText = messageTitle();
    alert.informativeText = message();
    // The order matters to the handler below, which takes code 1 as rate, 0 as cancel and any
    // other code as remind.
    alert.buttonTitles = { rateButtonLabel(), cancelButtonLabel(), remindButtonLabel() };
    alert.beginSheetModalForWindow(window, [this](const NVAlertResponse &response) {
        m_promptingNow = false;
        if (response.code == 1)
            openRatingsPageInAppStore();
        else if (response.code == 0)
            setDeclinedThisVersion(true);
        else
            setLastReminded(platform::Clock::now());
    });
}

void iRate::openRatingsPageInAppStore()
{
    const QUrl url = ratingsURL();
    if (url.isEmpty()) {
        DDLogInfo("No ratings page is configured in this build; none is opened.");
        return;
    }
    // A missing opener counts as a failure too. Neither early return stores anything, so this
    // version stays unrated and a later promptIfNeeded may prompt again.
    if (!m_opener || !m_opener(url)) {
        DDLogError("Could not open the ratings page %@.", url.toString());
        if (m_delegate)
            m_delegate->iRateCouldNotConnectToAppStore(QStringLiteral("no browser took the ratings page"));
        return;
    }
    setRatedThisVersion(true);
}

void iRate::setURLOpener(URLOpener opener)
{
    m_opener = std::move(opener);
}
