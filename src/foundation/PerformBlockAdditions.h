#pragma once

#include <QRectF>

#include <functional>
#include <utility>

// Block performers: delayed runs, main-thread runs and a run bounded by a timeout.

using PerformBlock = std::function<void()>;

// Runs the block. The other performers schedule this.
void fireBlockAfterDelay(const PerformBlock &block);

// Runs the block on the calling thread's event loop after `delay` seconds; from a thread without an event
// loop it runs on the main thread instead.
void performBlockAfterDelay(PerformBlock block, double delay);

// On the main thread with `waitUntilDone` the block runs at once; otherwise it is queued on the main thread
// behind the work already waiting there (also while a modal loop runs), and with `waitUntilDone` the caller
// waits for it. Answers false when the main loop has ended and the block was not run.
bool performBlockOnMainThread(PerformBlock block, bool waitUntilDone);

// Starts the block at once on a background thread of its own and serves the caller's event loop in 10 ms
// steps until it has returned. Once `timeout` seconds have passed without that, writes the console line
// "Operation timed out %@" with the caller's call stack and returns false; the block goes on running in the
// background.
bool performBlockWithTimeout(PerformBlock block, double timeout);

// Sends `action(member, first, second)` to every member of `set`.
template <typename Set, typename Action, typename A, typename B>
void makeObjectPerformSelector(const Set &set, Action &&action, const A &first, const B &second)
{
    for (const auto &member : set)
        std::forward<Action>(action)(member, first, second);
}

// The frame rule of text fields: every edge moved to the nearest whole point.
QRect integralRectNearest(const QRectF &frame);
