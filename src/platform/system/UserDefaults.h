#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtGlobal>

#include <mutex>

namespace platform {

// The application's defaults: a persistent domain in a QSettings file (~/.config/<org>/<app>.conf) over an
// in-memory registration domain. A key set in the persistent domain wins; a key in neither is absent:
// `objectForKey` answers an invalid QVariant and `stringForKey` a null QString, both distinct from NO and
// from "". Values keep their types across restarts (strings are stored as text, other values in a typed
// encoding). Every change is written through at once; a value the file already holds is not written again. The
// file is 0600. Every member is thread-safe.
class UserDefaults
{
public:
    // A defaults store in the given file.
    explicit UserDefaults(const QString &filePath);
    Q_DISABLE_COPY_MOVE(UserDefaults)

    // The application's store, in the QSettings location of the organisation and application names.
    static UserDefaults &standardUserDefaults();
    // Test-only: forgets the registration domain of the standard store (its file is read on every access) and
    // finds its file again, so the store follows a HOME that changed since the first use.
    static void resetStandardUserDefaultsForTesting();

    // Merges `defaults` into the registration domain.
    void registerDefaults(const QVariantMap &defaults);

    QVariant objectForKey(const QString &key) const;
    // NO when absent; numbers are YES when not 0; the strings "YES" and "true" (any case) are YES,
    // other strings by their numeric value.
    bool boolForKey(const QString &key) const;
    // 0 when absent or not a number; strings by their numeric value.
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    // A null QString when absent or neither text nor number; numbers as their text.
    QString stringForKey(const QString &key) const;
    // A null QByteArray unless the value is data.
    QByteArray dataForKey(const QString &key) const;
    // Empty unless the value is a list / a map.
    QVariantList arrayForKey(const QString &key) const;
    QVariantMap dictionaryForKey(const QString &key) const;

    // An invalid value removes the key.
    void setObject(const QVariant &value, const QString &key);
    void setBool(bool value, const QString &key);
    void setInteger(qint64 value, const QString &key);
    void setDouble(double value, const QString &key);
    void removeObjectForKey(const QString &key);
    // Sets every key of `values` (an invalid value removes its key) in one write of the file.
    void setObjects(const QVariantMap &values);

    // Writes pending changes and reads changes made by other processes. False when the file cannot be
    // read or written.
    bool synchronize();

    QString filePath() const;

private:
    void resetForTesting(const QString &filePath);
    // Each key to its encoded value; an invalid value removes the key. One sync for all.
    bool writeValues(const QVariantMap &encoded);

    QString m_filePath; // changes only in tests, under the mutex
    mutable std::mutex m_mutex;
    QVariantMap m_registration;
};

} // namespace platform
