#pragma once

#include "DDAbstractLogger.h"

#include <QDateTime>

#include <memory>

class LogTimer;

// Base of loggers that keep records in a database. A subclass buffers each record in `db_log` and writes
// the buffer in `db_save`; this class decides when: after `saveThreshold` records, `saveInterval` seconds
// after the first unsaved one, on flush and on removal. Entries older than `maxAge` are deleted every
// `deleteInterval` seconds through `db_delete`.
//
// Getters are guarded accessors; setters are guarded actions (at once on the logger's queue). Hooks and
// timers run on the logger's queue.
class DDAbstractDatabaseLogger : public DDAbstractLogger
{
public:
    DDAbstractDatabaseLogger();
    ~DDAbstractDatabaseLogger() override;

    quint64 saveThreshold();
    void setSaveThreshold(quint64 threshold);
    double saveInterval();
    void setSaveInterval(double interval);
    double maxAge();
    void setMaxAge(double maxAge);
    double deleteInterval();
    void setDeleteInterval(double interval);
    bool deleteOnEverySave();
    void setDeleteOnEverySave(bool flag);

    // Save or delete now, on the logger's queue (at once when already there).
    void savePendingLogEntries();
    void deleteOldLogEntries();

    void logMessage(const DDLogMessage &message) override;
    void didAddLogger() override;
    void willRemoveLogger() override;
    void flush() override;

protected:
    // Buffers one record; false when it was not taken.
    virtual bool db_log(const DDLogMessage &message) { return false; }
    virtual void db_save() { }
    virtual void db_delete() { }
    virtual void db_saveAndDelete() { }

    void performSaveAndSuspendSaveTimer();
    void performDelete();

    // Fields, read and written on the logger's queue.
    quint64 m_saveThreshold = 500;
    double m_saveInterval = 60.0;
    double m_maxAge = 604800.0;
    double m_deleteInterval = 300.0;
    bool m_deleteOnEverySave = false;
    bool m_saveTimerSuspended = false;
    quint64 m_unsavedCount = 0;
    QDateTime m_unsavedTime; // null when nothing is pending
    QDateTime m_lastDeleteTime; // null before the first deletion

private:
    void destroySaveTimer();
    void updateAndResumeSaveTimer();
    void createSuspendedSaveTimer();
    void destroyDeleteTimer();
    void updateDeleteTimer();
    void createAndStartDeleteTimer();
    void onLoggerQueue(std::function<void()> job);

    std::unique_ptr<LogTimer> m_saveTimer;
    std::unique_ptr<LogTimer> m_deleteTimer;
};
