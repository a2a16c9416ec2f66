#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QWidget;

// The rating component's defaults.
inline constexpr char kiRateFirstUsedKey[] = "iRateFirstUsed";
inline constexpr char kiRateLastRemindedKey[] = "iRateLastReminded";
inline constexpr char kiRateUseCountKey[] = "iRateUseCount";
inline constexpr char kiRateEventCountKey[] = "iRateEventCount";
inline constexpr char kiRateDeclinedVersionKey[] = "iRateDeclinedVersion";
inline constexpr char kiRateRatedVersionKey[] = "iRateRatedVersionChecked";
inline constexpr char kiRateLastVersionUsedKey[] = "iRateLastVersionUsed";
inline constexpr char kiRateUserEnjoysKey[] = "UserEnjoysNivello2";
inline constexpr char kiRateEnjoyAskDateKey[] = "EnjoyAskDate";

// What the owner of the rating component may decide. Both are optional: the defaults prompt and ignore.
class iRateDelegate
{
public:
    virtual ~iRateDelegate() = default;
    virtual bool iRateShouldPromptForRating() { return true; }
    virtual void iRateCouldNotConnectToAppStore([[maybe_unused]] const QString &error) { }
};

// Asks the user to rate the application and opens its ratings page: the address fixed at build time (the CMake
// cache variable NIVELLO_RATINGS_URL, empty by default: then nothing opens and a log line says so). Linux has no
// store application to wait for: the page goes to the desktop's browser once. The statistics live in the user
// defaults and every change is written at once. Main thread only.
class iRate : public QObject
{
    Q_OBJECT

public:
    // Made on first use with the defaults below.
    static iRate &sharedInstance();

    unsigned appStoreID() const { return m_appStoreID; }
    void setAppStoreID(unsigned identifier) { m_appStoreID = identifier; }
    // The application's display name, else its name.
    QString applicationName() const { return m_applicationName; }
    void setApplicationName(const QString &name) { m_applicationName = name; }
    // The version "rated" and "declined" are recorded against.
    QString applicationVersion() const { return m_applicationVersion; }
    void setApplicationVersion(const QString &version) { m_applicationVersion = version; }

    unsigned usesUntilPrompt = 1;
    unsigned eventsUntilPrompt = 10;
    float daysUntilPrompt = 2.0f;
    float remindPeriod = 2.0f;
    float daysUntilAskScatisfaction = 1.0f;
    bool disabled = false;
    bool debug = false;

    // The prompt's texts; an empty one means the string table's text.
    QString messageTitle() const;
    void setMessageTitle(const QString &title) { m_messageTitle = title; }
    QString message() const;
    void setMessage(const QString &message) { m_message = message; }
    QString cancelButtonLabel() const;
    QString remindButtonLabel() const;
    QString rateButtonLabel() const;

    // The page opened by openRatingsPageInAppStore: the build's ratings page unless set; empty when there is
    // none, or when the build's address is no http(s) address.
    QUrl ratingsURL() const;
    void setRatingsURL(const QUrl &url) { m_ratingsURL = url; }

    bool isPromptingNow() const { return m_promptingNow; }

    iRateDelegate *delegate() const { return m_delegate; }
    // Not owned.
    void setDelegate(iRateDelegate *delegate) { m_delegate = delegate; }

    // The statistics in the user defaults.
    QDateTime firstUsed() const;
    void setFirstUsed(const QDateTime &date);
    QDateTime lastReminded() const;
    void setLastReminded(const QDateTime &date);
    unsigned usesCount() const;
    void setUsesCount(unsigned count);
    unsigned eventCount() const;
    void setEventCount(unsigned count);
    // YES stores the current version, NO removes the value.
    bool declinedThisVersion() const;
    void setDeclinedThisVersion(bool declined);
    bool ratedThisVersion() const;
    void setRatedThisVersion(bool rated);
    // The satisfaction answer and its date; none until the question was answered.
    std::optional<bool> userEnjoysApplication() const;
    QDateTime enjoyAskDate() const;

    // A launch: a new version starts the statistics again (first use now, counts 0, reminder and satisfaction
    // answer removed); every launch adds a use.
    void applicationLaunched();
    // One significant event of the user's.
    void logEvent();

    // Whether the rating prompt is due now: this version neither rated nor declined, at least daysUntilPrompt
    // days since first use, a satisfaction answer at least (daysUntilPrompt − daysUntilAskScatisfaction) days
    // old, and no reminder within remindPeriod days. Never while disabled.
    bool shouldPromptForRating() const;
    // Whether the satisfaction question is due: never answered and more than daysUntilAskScatisfaction days
    // since first use. Never while disabled.
    bool shouldAskSatisfaction() const;

    // The satisfaction question when due (its answer and date stored; a NO runs the support contact), else
    // the rating prompt when the user is satisfied, the prompt is due and the delegate agrees.
    void promptIfNeeded();
    // The prompt as a sheet on the depot window (looked for again every 0.5 s while there is none): rate
    // opens the page, cancel declines this version, remind records the date.
    void promptForRating();

    // Opens the ratings page in the browser; only a page handed to the desktop records this version as rated.
    void openRatingsPageInAppStore();

    // How a page is opened (the desktop's default browser unless replaced); answers whether it was handed on.
    using URLOpener = std::function<bool(const QUrl &url)>;
    void setURLOpener(URLOpener opener);
    // What a NO to the satisfaction question runs.
    void setContactSupportAction(std::function<void()> action) { m_contactSupport = std::move(action); }
    // The window the prompt is a sheet on; the depot window unless replaced.
    void setPromptWindowProvider(std::function<QWidget *()> provider) { m_promptWindow = std::move(provider); }

    // Tests only: the state of a fresh process.
    void resetForTesting();

private:
    iRate();
    void configureDefaults();

    unsigned m_appStoreID = 0;
    QString m_applicationName;
    QString m_applicationVersion;
    QString m_messageTitle;
    QString m_message;
    QUrl m_ratingsURL;
    bool m_promptingNow = false;
    bool m_waitingForWindow = false;
    iRateDelegate *m_delegate = nullptr;
    URLOpener m_opener;
    std::function<void()> m_contactSupport;
    std::function<QWidget *()> m_promptWindow;
};
