/*
 * Builds the feedback window on first use and keeps it for later showings, with the list of log
 * files read again each time it is shown. Sending collects the message and the readable logs into
 * one form and posts it; a single handler takes the outcome, whether it comes from the network or
 * from a failure to get web access. The reply pointer marks a request under way and blocks a
 * second one. The raw widget pointers are set only once the window is built, so code that uses
 * them calls window() first.
 */
#include "shell/feedback/NVFeedbackWindowController.h"

#include "foundation/logging/DDLog.h"
#include "foundation/logging/DDLogFileManagerDefault.h"
#include "platform/devservices/HLFeedbackController.h"
#include "platform/devservices/ReportEndpoint.h"
#include "platform/devservices/WebAccess.h"
#include "platform/system/StringTable.h"
#include "shell/WebLinks.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

QString localized(const char *key)
{
    return platform::localizedString(QString::fromUtf8(key));
}

// Appends "/feedback" to the base address's path after dropping its trailing slashes: "/api//"
// becomes "/api/feedback", and an empty path becomes "/feedback". An empty result means that there
// is nowhere to send to.
QUrl feedbackURL()
{
    QUrl url = platform::ReportEndpoint::baseURL();
    if (url.isEmpty())
        return {};
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/feedback"));
    return url;
}

} // namespace

NVFeedbackWindowController::NVFeedbackWindowController(QObject *parent)
    : QObject(parent)
{ }

NVFeedbackWindowController::~NVFeedbackWindowController()
{
    // The request goes first, as its handler writes to widgets of the window. The window has no
    // parent, so it is deleted here.
    delete m_reply.data();
    delete m_window.data();
}

QWidget *NVFeedbackWindowController::window()
{
    if (!m_window)
        loadWindow();
    return m_window;
}

void NVFeedbackWindowController::loadWindow()
{
    m_window = new QWidget(nullptr, Qt::Dialog);
    m_window->setObjectName(QStringLiteral("FeedbackWindow"));
    m_window->setWindowTitle(localized("Send Feedback"));
    auto *column = new QVBoxLayout(m_window);
    auto *intro = new QLabel(localized("The program keeps these log files. They stay on this computer unless you "
                                       "send them."),
        m_window);
    intro->setWordWrap(true);
    column->addWidget(intro);
    m_logFiles = new QListWidget(m_window);
    m_logFiles->setSelectionMode(QAbstractItemView::NoSelection);
    column->addWidget(m_logFiles);

    // Decided once, when the window is built. The message field and the Send button exist in
    // either case and are only hidden, so their accessors have a widget to return.
    const bool canSend = !feedbackURL().isEmpty();
    m_message = new QPlainTextEdit(m_window);
    m_message->setPlaceholderText(localized("Your message"));
    m_message->setVisible(canSend);
    column->addWidget(m_message);
    m_status = new QLabel(m_window);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    m_openFolder = new QPushButton(localized("Open Log Folder"), m_window);
    buttons->addWidget(m_openFolder);
    buttons->addStretch();
    m_send = new QPushButton(localized("Send"), m_window);
    m_send->setVisible(canSend);
    buttons->addWidget(m_send);
    auto *close = new QPushButton(localized("Close"), m_window);
    buttons->addWidget(close);
    column->addLayout(buttons);
    m_window->resize(460, canSend ? 380 : 260);

    connect(m_openFolder, &QPushButton::clicked, this, &NVFeedbackWindowController::openLogFolder);
    connect(m_send, &QPushButton::clicked, this, &NVFeedbackWindowController::sendFeedback);
    // Closing only hides the window, since it is not set to delete itself; a typed message is
    // still there at the next showing.
    connect(close, &QPushButton::clicked, m_window, &QWidget::close);
}

// Needs a built window, as it fills the list directly.
void NVFeedbackWindowController::reloadLogFiles()
{
    m_logFiles->clear();
    for (const QUrl &url : HLFeedbackController::sharedInstance().logURLs())
        m_logFiles->addItem(QFileInfo(url.toLocalFile()).fileName());
}

void NVFeedbackWindowController::showWindow()
{
    window();
    reloadLogFiles();
    // Removes the outcome of an earlier sending.
    m_status->clear();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void NVFeedbackWindowController::openLogFolder()
{
    const QList<QUrl> logs = HLFeedbackController::sharedInstance().logURLs();
    // The folder is taken from the first log; with no logs yet, the default directory is opened
    // instead.
    const QString folder = logs.isEmpty() ? DDLogFileManagerDefault::defaultLogsDirectory()
                                          : QFileInfo(logs.first().toLocalFile()).path();
    (void)WebLinks::openURL(QUrl::fromLocalFile(folder));
}

void NVFeedbackWindowController::sendFeedback()
{
    const QUrl url = feedbackURL();
    // A reply still held means that a request is running, so a second call does not post twice.
    if (url.isEmpty() || m_reply)
        return;
    QList<platform::WebFormPart> parts;
    // Calling window() first builds the message field if sending is asked for before the window
    // was ever shown; the text is then empty.
    parts.append({ "form-data; name=\"message\"", window() ? m_message->toPlainText().toUtf8() : QByteArray() });
    for (const QUrl &log : HLFeedbackController::sharedInstance().logURLs()) {
        QFile file(log.toLocalFile());
        // A log that cannot be opened is left out, and the rest are still sent.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Each log is a part of the same name, "log", told apart by its file name.
        parts.append(
            { QStringLiteral("form-data; name=\"log\"; filename=\"%1\"").arg(QFileInfo(file).fileName()).toUtf8(),
                file.readAll() });
    }
    // Ends every attempt: it drops the reply, which lets sendFeedback run again, shows the outcome
    // and enables the button. An answer without an HTTP status is logged with 0.
    const auto finished = [this](const platform::WebAnswer &answer) {
        m_reply = nullptr;
        const bool sent = answer.succeeded();
        if (!sent)
            DDLogError("The feedback could not be sent: %@ (HTTP %@).", answer.errorString,
                QString::number(answer.httpStatus.value_or(0)));
        m_status->setText(
            sent ? localized("Thank you: your feedback was sent.") : localized("The feedback could not be sent."));
        m_send->setEnabled(true);
    };
    m_send->setEnabled(false);
    m_status->setText(localized("Sending…"));
    QString reason;
    platform::WebAccess *web = platform::webaccess::shared(&reason);
    if (!web) {
        // With no web access the handler runs at once, with the reason as its error text, so the
        // button does not stay disabled.
        finished(platform::WebAnswer { true, std::nullopt, reason });
        return;
    }
    m_reply = web->postForm(url, parts, this, finished);
}

QListWidget *NVFeedbackWindowController::logFilesList()
{
    // The accessors from here on build the window before reading their member, which is null until
    // then.
    window();
    return m_logFiles;
}

QPushButton *NVFeedbackWindowController::openLogFolderButton()
{
    window();
    return m_openFolder;
}

QPushButton *NVFeedbackWindowController::sendButton()
{
    window();
    return m_send;
}

QPlainTextEdit *NVFeedbackWindowController::messageField()
{
    window();
    return m_message;
}

QLabel *NVFeedbackWindowController::statusLabel()
{
    window();
    return m_status;
}
