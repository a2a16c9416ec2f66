#pragma once

#include <QDateTime>

#include <functional>

namespace platform {

// The wall clock the engine reads, replaceable in tests (log rolling by age, timers' notion of "now").
namespace Clock {

QDateTime now(); // UTC

// Replaces the clock until `reset()`; pass a function returning UTC times.
void setForTesting(std::function<QDateTime()> source);
void reset();

} // namespace Clock

} // namespace platform
