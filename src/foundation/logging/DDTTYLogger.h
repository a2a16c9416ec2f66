#pragma once

#include "DDAbstractLogger.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QVariant>

#include <memory>

// The colours of records with a flag mask and context, or with a tag, and their terminal codes.
class DDTTYLoggerColorProfile
{
public:
    // An invalid colour means none.
    DDTTYLoggerColorProfile(const QColor &foregroundColor, const QColor &backgroundColor, int flag, int context);

    QString description() const;

    int mask;
    int context;
    quint8 fg_r = 0, fg_g = 0, fg_b = 0;
    quint8 bg_r = 0, bg_g = 0, bg_b = 0;
    quint64 fgCodeIndex = 0;
    QString fgCodeRaw;
    quint64 bgCodeIndex = 0;
    QString bgCodeRaw;
    QByteArray fgCode;
    QByteArray bgCode;
    QByteArray resetCode;
};

// Writes records to standard error, in colour when enabled and the terminal ("TERM") supports it. A record
// without a formatter's text gets the native line
// "yyyy-MM-dd HH:mm:ss:SSS <process>[<pid>:<thread id>] <message>". Only the shared instance exists.
class DDTTYLogger : public DDAbstractLogger
{
public:
    static std::shared_ptr<DDTTYLogger> sharedInstance();

    // Guarded accessors. Enabling colours on a logger without profiles loads the defaults for errors and
    // warnings.
    bool colorsEnabled();
    void setColorsEnabled(bool enabled);

    // Guarded actions: at once on the logger's queue, else queued behind the records already queued.
    void setForegroundColor(const QColor &foregroundColor, const QColor &backgroundColor, int flag, int context = 0);
    void setForegroundColor(const QColor &foregroundColor, const QColor &backgroundColor, const QVariant &tag);
    void clearColorsForFlag(int flag, int context = 0);
    void clearColorsForTag(const QVariant &tag);
    void clearColorsForAllFlags();
    void clearColorsForAllTags();
    void clearAllColors();

    void logMessage(const DDLogMessage &message) override;
    QString loggerName() override;

    // The index of the nearest colour of the terminal's table (the first of equally near ones).
    static quint64 codeIndexForColor(const QColor &color);
    static bool isaColorTTY();
    static bool isaXcodeColorTTY();

private:
    DDTTYLogger();
    void loadDefaultColorProfiles();
    const DDTTYLoggerColorProfile *profileFor(const DDLogMessage &message) const;

    QByteArray m_app;
    QByteArray m_pid;
    bool m_colorsEnabled = false;
    QList<std::shared_ptr<DDTTYLoggerColorProfile>> m_colorProfilesArray;
    QList<QPair<QVariant, std::shared_ptr<DDTTYLoggerColorProfile>>> m_colorProfilesDict;
};
