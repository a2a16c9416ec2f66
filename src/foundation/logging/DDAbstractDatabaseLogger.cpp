/*
 * Decides when buffered records are saved and old entries deleted, while the db_ hooks do the
 * storage work. logMessage() counts the records the subclass takes; the threshold, the save timer,
 * a flush or removal then leads to performSaveAndSuspendSaveTimer(), which resets the count. A
 * second timer leads to performDelete(). The counters and times have no lock, because the work on
 * them belongs on the logger's queue.
 */
#include "DDAbstractDatabaseLogger.h"

#include "LogTimer.h"

#include "platform/dispatch/Clock.h"

DDAbstractDatabaseLogger::DDAbstractDatabaseLogger() = default;

DDAbstractDatabaseLogger::~DDAbstractDatabaseLogger()
{
    destroySaveTimer();
    destroyDeleteTimer();
}

quint64 DDAbstractDatabaseLogger::saveThreshold()
{
    return guardedGet<quint64>([this] { return m_saveThreshold; });
}

void DDAbstractDatabaseLogger::setSaveThreshold(quint64 threshold)
{
    guardedAction([this, threshold] {
        if (threshold == m_saveThreshold)
            return;
        m_saveThreshold = threshold;
        // A lowered threshold may already be met: with 150 records pending, going from 500 to 100
        // saves them now instead of at the next record.
        if (m_saveThreshold > 0 && m_unsavedCount >= m_saveThreshold)
            performSaveAndSuspendSaveTimer();
    });
}

double DDAbstractDatabaseLogger::saveInterval()
{
    return guardedGet<double>([this] { return m_saveInterval; });
}

void DDAbstractDatabaseLogger::setSaveInterval(double interval)
{
    guardedAction([this, interval] {
        if (interval == m_saveInterval)
            return;
        m_saveInterval = interval;
        if (m_saveInterval > 0) {
            createSuspendedSaveTimer();
            updateAndResumeSaveTimer();
        } else {
            destroySaveTimer();
        }
    });
}

double DDAbstractDatabaseLogger::maxAge()
{
    return guardedGet<double>([this] { return m_maxAge; });
}

void DDAbstractDatabaseLogger::setMaxAge(double maxAge)
{
    guardedAction([this, maxAge] {
        if (maxAge == m_maxAge)
            return;
        const double oldMaxAge = m_maxAge;
        m_maxAge = maxAge;
        // Switching deletion on or shortening the age, say from 604800 to 86400 seconds, deletes
        // at once and then sets the timer from that deletion. Raising the age from 86400 to 604800
        // matches neither branch and leaves the timer as it is.
        if (oldMaxAge > 0 && maxAge <= 0) {
            destroyDeleteTimer();
        } else if ((oldMaxAge <= 0 && maxAge > 0) || (oldMaxAge > maxAge && maxAge > 0)) {
            performDelete();
            if (m_deleteTimer)
                updateDeleteTimer();
            else
                createAndStartDeleteTimer();
        }
    });
}

double DDAbstractDatabaseLogger::deleteInterval()
{
    return guardedGet<double>([this] { return m_deleteInterval; });
}

void DDAbstractDatabaseLogger::setDeleteInterval(double interval)
{
    guardedAction([this, interval] {
        if (interval == m_deleteInterval)
            return;
        m_deleteInterval = interval;
        if (m_deleteInterval > 0) {
            if (m_deleteTimer)
                updateDeleteTimer();
            else
                createAndStartDeleteTimer();
        } else {
            destroyDeleteTimer();
        }
    });
}

bool DDAbstractDatabaseLogger::deleteOnEverySave()
{
    return guardedGet<bool>([this] { return m_deleteOnEverySave; });
}

void DDAbstractDatabaseLogger::setDeleteOnEverySave(bool flag)
{
    guardedAction([this, flag] { m_deleteOnEverySave = flag; });
}

void DDAbstractDatabaseLogger::onLoggerQueue(std::function<void()> job)
{
    if (isOnInternalLoggerQueue()) {
        job();
        return;
    }
    // The captured self keeps the logger alive until the job, which holds only a bare this, has
    // run. Records still waiting on the logging queue may be logged only after it.
    queue().async([self = shared_from_this(), job = std::move(job)] { job(); });
}

void DDAbstractDatabaseLogger::savePendingLogEntries()
{
    onLoggerQueue([this] { performSaveAndSuspendSaveTimer(); });
}

void DDAbstractDatabaseLogger::deleteOldLogEntries()
{
    onLoggerQueue([this] { performDelete(); });
}

void DDAbstractDatabaseLogger::logMessage(const DDLogMessage &message)
{
    if (!db_log(message))
        return;
    ++m_unsavedCount;
    if (m_saveThreshold > 0 && m_unsavedCount >= m_saveThreshold) {
        performSaveAndSuspendSaveTimer();
    } else if (m_unsavedCount == 1) {
        // Only the first pending record sets the time, so a steady stream of records cannot keep
        // pushing the save back.
        m_unsavedTime = platform::Clock::now();
        updateAndResumeSaveTimer();
    }
}

void DDAbstractDatabaseLogger::didAddLogger()
{
    createSuspendedSaveTimer();
    createAndStartDeleteTimer();
}

void DDAbstractDatabaseLogger::willRemoveLogger()
{
    performSaveAndSuspendSaveTimer();
    destroySaveTimer();
    destroyDeleteTimer();
}

void DDAbstractDatabaseLogger::flush()
{
    performSaveAndSuspendSaveTimer();
}

void DDAbstractDatabaseLogger::performSaveAndSuspendSaveTimer()
{
    if (m_unsavedCount > 0) {
        if (m_deleteOnEverySave)
            db_saveAndDelete();
        else
            db_save();
    }
    m_unsavedCount = 0;
    m_unsavedTime = QDateTime();
    // The flag makes suspend and resume take strict turns: flush() may come here with the timer
    // already suspended.
    if (m_saveTimer && !m_saveTimerSuspended) {
        m_saveTimer->suspend();
        m_saveTimerSuspended = true;
    }
}

void DDAbstractDatabaseLogger::performDelete()
{
    if (m_maxAge > 0) {
        db_delete();
        m_lastDeleteTime = platform::Clock::now();
    }
}

void DDAbstractDatabaseLogger::destroySaveTimer()
{
    m_saveTimer.reset();
    m_saveTimerSuspended = false;
}

void DDAbstractDatabaseLogger::updateAndResumeSaveTimer()
{
    if (!m_saveTimer || m_saveInterval <= 0 || m_unsavedTime.isNull())
        return;
    // Counted from the first unsaved record, not from now: one taken at 12:00:00 with an interval
    // of 60.0 gives 60000 ms, so 12:01:00.
    m_saveTimer->setTimer(m_unsavedTime.addMSecs(qint64(m_saveInterval * 1000.0)), m_saveInterval);
    if (m_saveTimerSuspended) {
        m_saveTimer->resume();
        m_saveTimerSuspended = false;
    }
}

void DDAbstractDatabaseLogger::createSuspendedSaveTimer()
{
    if (m_saveTimer || m_saveInterval <= 0)
        return;
    // The logger owns the timer, so a strong pointer in the handler would form a cycle and keep
    // both alive. weak_from_this() is empty until a shared_ptr owns the logger, so this cannot
    // work from a constructor.
    std::weak_ptr<DDLogger> weakSelf = weak_from_this();
    m_saveTimer = std::make_unique<LogTimer>(queue(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            static_cast<DDAbstractDatabaseLogger *>(self.get())->performSaveAndSuspendSaveTimer();
    });
    m_saveTimerSuspended = true;
}

void DDAbstractDatabaseLogger::destroyDeleteTimer()
{
    m_deleteTimer.reset();
}

void DDAbstractDatabaseLogger::updateDeleteTimer()
{
    if (!m_deleteTimer || m_deleteInterval <= 0 || m_maxAge <= 0)
        return;
    // A changed interval counts from the last deletion: with 300 seconds and a deletion 200
    // seconds ago, the timer is set for 100 seconds from now. Before the first deletion a full
    // interval passes.
    const QDateTime from = m_lastDeleteTime.isNull() ? platform::Clock::now() : m_lastDeleteTime;
    m_deleteTimer->setTimer(from.addMSecs(qint64(m_deleteInterval * 1000.0)), m_deleteInterval);
}

void DDAbstractDatabaseLogger::createAndStartDeleteTimer()
{
    if (m_deleteTimer || m_deleteInterval <= 0 || m_maxAge <= 0)
        return;
    std::weak_ptr<DDLogger> weakSelf = weak_from_this();
    m_deleteTimer = std::make_unique<LogTimer>(queue(), [weakSelf] {
        if (const auto self = weakSelf.lock())
            static_cast<DDAbstractDatabaseLogger *>(self.get())->performDelete();
    });
    updateDeleteTimer();
    m_deleteTimer->resume();
}
