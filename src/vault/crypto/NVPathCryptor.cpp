/*
 * Swaps neighbouring UTF-16 units, over a whole string or component by component so that
 * separators stay between the same components.
 */
#include "NVPathCryptor.h"

#include <QList>

#include <utility>

QString NVPathCryptor::encodeString(const QString &string)
{
    QString result = string;
    QChar *units = result.data();
    // Stops before an odd last unit: in "abc" units 0 and 1 swap, then 2 + 1 < 3 fails, giving
    // "bac".
    for (qsizetype i = 0; i + 1 < result.size(); i += 2)
        std::swap(units[i], units[i + 1]);
    return result;
}

QString NVPathCryptor::encodePath(const QString &path)
{
    QString result;
    if (path.startsWith(QLatin1Char('/')))
        result = QStringLiteral("/");
    for (const QStringView component : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!result.isEmpty() && !result.endsWith(QLatin1Char('/')))
            result += QLatin1Char('/');
        result += encodeString(component.toString());
    }
    return result;
}
