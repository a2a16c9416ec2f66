#pragma once

#include <QtGlobal>

// Adds `delta` to an unhidden-items count, stopping at zero instead of wrapping. Answers false when the count
// would have gone below zero. The caller holds the count's lock.
inline bool addToUnhiddenCount(quint64 &count, qint64 delta)
{
    if (delta >= 0) {
        count += static_cast<quint64>(delta);
        return true;
    }
    const auto decrease = static_cast<quint64>(-delta);
    if (count >= decrease) {
        count -= decrease;
        return true;
    }
    count = 0;
    return false;
}
