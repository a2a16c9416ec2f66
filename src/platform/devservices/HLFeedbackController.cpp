/*
 * Keeps one list of log URLs for the process; setter and getter lock the same mutex and copy the
 * list.
 */
#include "platform/devservices/HLFeedbackController.h"

HLFeedbackController &HLFeedbackController::sharedInstance()
{
    static HLFeedbackController shared;
    return shared;
}

void HLFeedbackController::setLogURLs(const QList<QUrl> &urls)
{
    std::lock_guard lock(m_mutex);
    m_logURLs = urls;
}

QList<QUrl> HLFeedbackController::logURLs() const
{
    std::lock_guard lock(m_mutex);
    return m_logURLs;
}
