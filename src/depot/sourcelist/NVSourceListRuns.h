#pragma once

#include "platform/observation/IndexSet.h"

#include <QList>

#include <algorithm>

// A stretch of consecutive indexes, first to last inclusive: one begin/end pair of a Qt model.
struct IndexRun
{
    int first;
    int last;
};

// The runs of an index set, lowest first (insertions: each run lands where the notice says).
inline QList<IndexRun> ascendingRuns(const platform::IndexSet &indexes)
{
    QList<IndexRun> runs;
    for (const int index : indexes) {
        if (!runs.isEmpty() && runs.last().last + 1 == index)
            runs.last().last = index;
        else
            runs.append({ index, index });
    }
    return runs;
}

// The runs highest first (removals: earlier runs keep their places while later ones go).
inline QList<IndexRun> descendingRuns(const platform::IndexSet &indexes)
{
    QList<IndexRun> runs = ascendingRuns(indexes);
    std::reverse(runs.begin(), runs.end());
    return runs;
}
