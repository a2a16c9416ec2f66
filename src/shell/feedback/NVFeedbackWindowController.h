#pragma once

#include <QObject>
#include <QPointer>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// The feedback window: the log files the program keeps (newest first, as the feedback controller holds them)
// and "Open Log Folder". Only a build with a report address (platform::ReportEndpoint) shows a message field and
// "Send", which posts the message and the log files there; otherwise nothing leaves the machine. Main thread.
class NVFeedbackWindowController : public QObject
{
    Q_OBJECT

public:
    explicit NVFeedbackWindowController(QObject *parent = nullptr);
    ~NVFeedbackWindowController() override;
    Q_DISABLE_COPY_MOVE(NVFeedbackWindowController)

    // The window, built on first call.
    QWidget *window();
    // Lists the current log files and brings the window up.
    void showWindow();

    // The folder of the log files, through the desktop (WebLinks::openURL).
    void openLogFolder();
    // Posts the message and the log files to the report address; does nothing without one.
    void sendFeedback();

    // The window's parts (building the window).
    QListWidget *logFilesList();
    QPushButton *openLogFolderButton();
    QPushButton *sendButton();
    QPlainTextEdit *messageField();
    QLabel *statusLabel();

private:
    void loadWindow();
    void reloadLogFiles();

    QPointer<QWidget> m_window;
    QListWidget *m_logFiles = nullptr;
    QPushButton *m_openFolder = nullptr;
    QPushButton *m_send = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QLabel *m_status = nullptr;
    // The request under way; deleting it cancels it.
    QPointer<QObject> m_reply;
};
