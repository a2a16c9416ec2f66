#pragma once

// The console table, and each finished run's wall time and counters kept for a summary printed at the end.
// Runs are keyed by family and size: "BM_Unlock/items:10000".
#include <QMap>
#include <QString>

#include <benchmark/benchmark.h>

#include <vector>

class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            const QString name = QString::fromStdString(run.benchmark_name()).section(QLatin1Char('/'), 0, 1);
            m_seconds[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto &[counter, value] : run.counters)
                m_counters[QString::fromStdString(counter)][name] = value.value;
        }
    }

protected:
    // The wall seconds of one run; -1 when it did not run.
    double seconds(const char *name) const { return m_seconds.value(QString::fromLatin1(name), -1); }
    // A counter's value in every run that reported it, by run.
    QMap<QString, double> counter(const char *counter) const { return m_counters.value(QString::fromLatin1(counter)); }

private:
    QMap<QString, double> m_seconds;
    QMap<QString, QMap<QString, double>> m_counters;
};
