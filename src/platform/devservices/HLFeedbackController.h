#pragma once

#include <QList>
#include <QUrl>

#include <mutex>

// The feedback reporter. So far it only keeps the log files, newest first, for the feedback window that will
// attach them when the user asks for it.
class HLFeedbackController
{
public:
    HLFeedbackController() = default;
    Q_DISABLE_COPY_MOVE(HLFeedbackController)

    // The process's controller, made on first use.
    static HLFeedbackController &sharedInstance();

    // From any thread (the log-file manager tells it on the file logger's queue).
    void setLogURLs(const QList<QUrl> &urls);
    QList<QUrl> logURLs() const;

private:
    mutable std::mutex m_mutex;
    QList<QUrl> m_logURLs;
};
