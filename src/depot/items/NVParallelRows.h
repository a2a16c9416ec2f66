#pragma once

#include "platform/dispatch/WorkerPool.h"

#include <algorithm>
#include <latch>
#include <thread>

// Runs `body(first, last)` over the rows [0, count) of a long list in a few chunks at once: the calling thread takes
// the first chunk, pool threads the others, and it answers when all are done. Meant for reading values of many
// objects that lie apart in memory, which waits on memory far more than it computes: each thread waits on its own.
// `body` must be safe to run on several threads at once for disjoint rows and must never wait for the calling
// thread. A short list is read on the calling thread alone.
template <typename Body> void forRowsInParallel(int count, Body &&body)
{
    constexpr int kRowsPerChunk = 16384;
    constexpr int kMostChunks = 4;
    const int cores = int(std::max(1U, std::thread::hardware_concurrency()));
    const int chunks = std::clamp(count / kRowsPerChunk, 1, std::min(kMostChunks, cores));
    if (chunks == 1) {
        if (count > 0)
            body(0, count - 1);
        return;
    }
    const int size = (count + chunks - 1) / chunks;
    std::latch done(chunks - 1);
    for (int chunk = 1; chunk < chunks; ++chunk) {
        const int first = chunk * size;
        const int last = std::min(count, first + size) - 1;
        const bool handed = platform::WorkerPool::run([&body, &done, first, last] {
            body(first, last);
            done.count_down();
        });
        // A pool shut down at quit runs nothing more: the chunk is read here.
        if (!handed) {
            body(first, last);
            done.count_down();
        }
    }
    body(0, size - 1);
    done.wait();
}
